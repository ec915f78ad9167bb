/*
 * Tests for the shared pageSessions table, using connections that record their frames. Pages are
 * added and removed by id, and messages and pass prompts are sent to those ids. Each test then
 * checks the JSON frames that reached each page and the open count. The global table is measured
 * against its count at the start of each test, so pages left by other tests do not matter. A
 * separate sessionTable is used where the absolute count is checked.
 */
#include "app/sessions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// A connection that keeps what it was asked to send.
class recordingPage : public pageConnection {
public:
    // Each frame is appended in the order it was sent, so a test can compare a page's whole
    // history with one vector.
    void send(std::string frame) override { frames.push_back(std::move(frame)); }
    std::vector<std::string> frames;
};
} // namespace

TEST(sessions, MessagesReachOnlyTheirOwnOpenPage) {
    auto first = std::make_shared<recordingPage>();
    auto second = std::make_shared<recordingPage>();
    const int before = pageSessions.open();
    pageSessions.add(1001, first);
    pageSessions.add(1002, second);
    EXPECT_EQ(pageSessions.open(), before + 2);
    sendMessage(1001, "hello \"page\"");
    sendPassPrompt(1002, 77, "select encrypt(name) from 'a.csv'");
    // Ids 0 and 1003 have no page, so these sends must reach nobody; the exact frame vectors below
    // prove neither recorder got them.
    sendMessage(0, "nobody");
    sendPassPrompt(0, 78, "select 1");
    sendMessage(1003, "closed or never open");
    // Quotes inside the text come out backslash-escaped; type 0 is a message, while the pass
    // prompt below is type 6 and carries its query number 77 with the query text.
    EXPECT_EQ(first->frames, (std::vector<std::string>{R"({"text":"hello \"page\"","type":0})"}));
    EXPECT_EQ(second->frames,
              (std::vector<std::string>{R"({"query":77,"querytext":"select encrypt(name) from 'a.csv'","type":6})"}));
    pageSessions.remove(1001);
    pageSessions.remove(1002);
    // Once removed, the page gets nothing more, so its frame count stays at 1.
    sendMessage(1001, "after the page left");
    EXPECT_EQ(first->frames.size(), 1u);
    EXPECT_EQ(pageSessions.open(), before);
}

TEST(sessions, EmptyHandleCountsAsNoConnection) {
    const int before = pageSessions.open();
    // A null handle is not counted as open, and sending to it neither throws nor delivers; send
    // reports false.
    pageSessions.add(1004, nullptr);
    EXPECT_EQ(pageSessions.open(), before);
    EXPECT_NO_THROW(sendMessage(1004, "x"));
    EXPECT_NO_THROW(sendPassPrompt(1004, 1, "select 1"));
    EXPECT_FALSE(pageSessions.send(1004, "x"));
    pageSessions.remove(1004);
    EXPECT_EQ(pageSessions.open(), before);
}

// The service ends itself when the count is 0: only a page really added or really removed moves it.
TEST(sessions, CountFollowsTheOpenPages) {
    auto first = std::make_shared<recordingPage>();
    auto second = std::make_shared<recordingPage>();
    const int before = pageSessions.open();
    pageSessions.add(1007, first);
    pageSessions.add(1008, second);
    pageSessions.remove(1007);
    // The second removal of 1007 must not lower the count again, or page 1008 would look closed.
    pageSessions.remove(1007); // an error, then the close of the same page
    EXPECT_EQ(pageSessions.open(), before + 1) << "a page is still open";
    pageSessions.add(1008, second); // the same id again replaces its handle
    EXPECT_EQ(pageSessions.open(), before + 1);
    sendMessage(1008, "still here");
    EXPECT_EQ(second->frames, (std::vector<std::string>{R"({"text":"still here","type":0})"}));
    // Re-adding an id with a null handle closes it in the count, and adding a real handle again
    // reopens it.
    pageSessions.add(1008, nullptr); // its handle emptied: no connection any more
    EXPECT_EQ(pageSessions.open(), before);
    pageSessions.add(1008, second);
    EXPECT_EQ(pageSessions.open(), before + 1);
    pageSessions.remove(1008);
    EXPECT_EQ(pageSessions.open(), before);
}

TEST(sessions, TextThatIsNotUtf8IsReplacedNotThrown) {
    auto page = std::make_shared<recordingPage>();
    pageSessions.add(1005, page);
    EXPECT_NO_THROW(sendMessage(1005, "bad \xff byte"));
    ASSERT_EQ(page->frames.size(), 1u);
    // The lone byte 0xff is not valid UTF-8 and is replaced by U+FFFD, whose UTF-8 bytes are ef bf
    // bd.
    EXPECT_EQ(page->frames[0], "{\"text\":\"bad \xef\xbf\xbd byte\",\"type\":0}");
    pageSessions.remove(1005);
}

TEST(sessions, CountNeverGoesBelowZero) {
    // A fresh table starts at 0, so after one add and two removes the count must be exactly 0, not
    // -1.
    sessionTable table;
    table.add(1006, std::make_shared<recordingPage>());
    table.remove(1006);
    table.remove(1006); // an error followed by the close
    EXPECT_EQ(table.open(), 0);
}
