#include "app/termos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "front/utils.h"

namespace {
// Sets (or unsets, for nullopt) environment variables for one scope.
class scopedEnv {
public:
    scopedEnv(const char* name, std::optional<std::string> value) : name(name) {
        if (const char* old = std::getenv(name)) saved = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~scopedEnv() {
        if (saved) setenv(name, saved->c_str(), 1);
        else unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> saved;
};
} // namespace

TEST(termos, ConfigurationAndHomeFolders) {
    struct row {
        std::optional<std::string> xdg, home;
        std::string config, homeDir;
    };
    const row rows[] = {
        {"/x/cfg", "/home/ann", "/x/cfg/velmarin", "/home/ann"},
        {std::nullopt, "/home/ann", "/home/ann/.config/velmarin", "/home/ann"},
        {"", "/home/ann", "/home/ann/.config/velmarin", "/home/ann"},
        {"relative/cfg", "/home/ann", "/home/ann/.config/velmarin", "/home/ann"},
        {"/x/cfg", std::nullopt, "/x/cfg/velmarin", ""},
        {std::nullopt, std::nullopt, "", ""},
    };
    for (const row& r : rows) {
        scopedEnv xdg("XDG_CONFIG_HOME", r.xdg);
        scopedEnv home("HOME", r.home);
        EXPECT_EQ(termos::configDir().string(), r.config) << r.xdg.value_or("(unset)");
        EXPECT_EQ(termos::homeDir(), r.homeDir);
        EXPECT_EQ(gethome(), r.homeDir);
    }
}

TEST(termos, AliasFilesLiveInTheConfigurationFolder) {
    auto saved = globalSettings.configdir;
    globalSettings.configdir = "/tmp/cfg/velmarin";
    EXPECT_EQ(termos::aliasPath("people").string(), "/tmp/cfg/velmarin/alias-people.txt");
    globalSettings.configdir = saved;
}
