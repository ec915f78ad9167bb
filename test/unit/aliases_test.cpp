/*
 * Checks that an alias name maps to alias-<name>.txt inside the configured folder.
 */
#include "files/aliases.h"

#include <gtest/gtest.h>

#include "base/utils.h"

TEST(aliases, AliasFilesLiveInTheConfigurationFolder) {
    auto saved = globalSettings.configdir;
    globalSettings.configdir = "/tmp/cfg/velmarin";
    EXPECT_EQ(aliasPath("people").string(), "/tmp/cfg/velmarin/alias-people.txt");
    // EXPECT_EQ does not abort the test, so this restore runs even after a failed check.
    globalSettings.configdir = saved;
}
