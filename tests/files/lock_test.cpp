// The lock of the token file.
#include "files/lock.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using support::TempDir;

TEST_F(TempDir, TheLockFileIsBesideTheTokenFileAndGoesWithTheLock) {
    std::string reason;
    {
        files::TokenFileLock lock;
        ASSERT_TRUE(lock.acquire(path("tokens"), reason)) << reason;
        EXPECT_EQ(entries(), std::vector<std::string>{".tokens.cogauth-lock"});
    }
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

}  // namespace
