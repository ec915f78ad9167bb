#include "app/sessions.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {
// A connection that keeps what it was asked to send.
class recordingPage : public pageConnection {
public:
    void send(std::string frame) override { frames.push_back(std::move(frame)); }
    std::vector<std::string> frames;
};
} // namespace

TEST(sessions, MessagesReachOnlyTheirOwnOpenPage) {
    auto first = std::make_shared<recordingPage>();
    auto second = std::make_shared<recordingPage>();
    const int before = clientCount;
    addSession(1001, first);
    addSession(1002, second);
    EXPECT_EQ(clientCount, before + 2);
    sendMessage(1001, "hello \"page\"");
    sendPassPrompt(1002);
    sendMessage(0, "nobody");
    sendPassPrompt(0);
    sendMessage(1003, "closed or never open");
    EXPECT_EQ(first->frames, (std::vector<std::string>{R"({"text":"hello \"page\"","type":0})"}));
    EXPECT_EQ(second->frames, (std::vector<std::string>{R"({"type":6})"}));
    removeSession(1001);
    removeSession(1002);
    sendMessage(1001, "after the page left");
    EXPECT_EQ(first->frames.size(), 1u);
    EXPECT_EQ(clientCount, before);
}

TEST(sessions, EmptyHandleCountsAsNoConnection) {
    const int before = clientCount;
    addSession(1004, nullptr);
    EXPECT_EQ(clientCount, before);
    EXPECT_NO_THROW(sendMessage(1004, "x"));
    EXPECT_NO_THROW(sendPassPrompt(1004));
    removeSession(1004);
    EXPECT_EQ(clientCount, before);
    {
        std::lock_guard<std::mutex> guard(seslock);
        EXPECT_EQ(connections.count(1004), 0u);
    }
}

// The service ends itself when the count is 0: only a page really added or really removed moves it.
TEST(sessions, CountFollowsTheOpenPages) {
    auto first = std::make_shared<recordingPage>();
    auto second = std::make_shared<recordingPage>();
    const int before = clientCount;
    addSession(1007, first);
    addSession(1008, second);
    removeSession(1007);
    removeSession(1007); // an error, then the close of the same page
    EXPECT_EQ(clientCount, before + 1) << "a page is still open";
    addSession(1008, second); // the same id again replaces its handle
    EXPECT_EQ(clientCount, before + 1);
    sendMessage(1008, "still here");
    EXPECT_EQ(second->frames, (std::vector<std::string>{R"({"text":"still here","type":0})"}));
    addSession(1008, nullptr); // its handle emptied: no connection any more
    EXPECT_EQ(clientCount, before);
    addSession(1008, second);
    EXPECT_EQ(clientCount, before + 1);
    removeSession(1008);
    EXPECT_EQ(clientCount, before);
}

TEST(sessions, TextThatIsNotUtf8IsReplacedNotThrown) {
    auto page = std::make_shared<recordingPage>();
    addSession(1005, page);
    EXPECT_NO_THROW(sendMessage(1005, "bad \xff byte"));
    ASSERT_EQ(page->frames.size(), 1u);
    EXPECT_EQ(page->frames[0], "{\"text\":\"bad \xef\xbf\xbd byte\",\"type\":0}");
    removeSession(1005);
}

TEST(sessions, CountNeverGoesBelowZero) {
    clientCount = 0;
    addSession(1006, std::make_shared<recordingPage>());
    removeSession(1006);
    removeSession(1006); // an error followed by the close
    EXPECT_EQ(clientCount, 0);
}
