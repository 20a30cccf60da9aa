// The rules for other users' files and links in shared directories, for reading,
// writing and locking alike.
#include "files/lock.h"
#include "files/replace.h"
#include "files/token_file.h"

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
using support::StickyDirectory;
using support::dirOwner;
using support::stranger;

struct StickyCase {
    const char* name;
    mode_t dirMode;
    uid_t fileOwner;  // of the existing token file
    uid_t linkOwner;  // 0: "tokens" is the file itself; else a link to "target"
    bool allowed;
};

void PrintTo(const StickyCase& c, std::ostream* os) {
    *os << c.name;
}

class SharedDirectory : public StickyDirectory, public ::testing::WithParamInterface<StickyCase> {
protected:
    void SetUp() override {
        StickyDirectory::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_EQ(chown(shared.c_str(), dirOwner, dirOwner), 0);
        ASSERT_EQ(chmod(shared.c_str(), GetParam().dirMode), 0);
    }
};

TEST_P(SharedDirectory, ForeignFilesAndLinksAreRefusedForReadingAndWriting) {
    const auto& c = GetParam();
    const std::string old = "accessToken:\nold\n\n";
    const std::string file = shared + (c.linkOwner != 0 ? "/target" : "/tokens");
    const std::string tokens = shared + "/tokens";
    std::ofstream(file) << old;
    ASSERT_EQ(chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    if (c.linkOwner != 0) {
        ASSERT_EQ(symlink("target", tokens.c_str()), 0);
        ASSERT_EQ(lchown(tokens.c_str(), c.linkOwner, c.linkOwner), 0);
    }

    files::AuthResult read;
    std::string problem;
    EXPECT_EQ(files::readTokenFile(tokens, read, problem), c.allowed) << problem;
    EXPECT_EQ(read.accessToken, c.allowed ? "old" : "");
    std::string reason;
    EXPECT_EQ(files::replaceFile(tokens, "accessToken:\nnew\n\n", reason), c.allowed) << reason;

    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    if (c.allowed) {
        // Written by this user, never handed to another, and private.
        EXPECT_EQ(get("shared/" + std::string(c.linkOwner != 0 ? "target" : "tokens")), "accessToken:\nnew\n\n");
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    } else {
        EXPECT_NE(problem.find("owned by another user (uid "), std::string::npos) << problem;
        EXPECT_NE(reason.find("owned by another user (uid "), std::string::npos) << reason;
        EXPECT_EQ(get("shared/" + std::string(c.linkOwner != 0 ? "target" : "tokens")), old);
        EXPECT_EQ(st.st_uid, c.fileOwner);
    }
}

const StickyCase stickyCases[] = {
    {"StrangersFileInStickyDirectory", 01777, stranger, 0, false},
    {"StrangersLinkInStickyDirectory", 01777, dirOwner, stranger, false},
    {"DirectoryOwnersFile", 01777, dirOwner, 0, true},
    {"DirectoryOwnersLink", 01777, dirOwner, dirOwner, true},
    {"StrangersFileWithoutStickyBit", 0777, stranger, 0, true},
    {"StrangersFileInStickyDirectoryOthersCannotWrite", 01775, stranger, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SharedDirectory, ::testing::ValuesIn(stickyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StickyDirectory, ALinkToAStrangersFileInAStickyDirectoryIsRefused) {
    // This user's own link, but what it leads to in the shared directory is not.
    put("shared/theirs", "accessToken:\nplanted\n\n");
    ASSERT_EQ(chown(path("shared/theirs").c_str(), stranger, stranger), 0);
    ASSERT_EQ(symlink((shared + "/theirs").c_str(), path("tokens").c_str()), 0);
    std::string reason;
    EXPECT_FALSE(files::replaceFile(path("tokens"), "new", reason));
    EXPECT_EQ(get("shared/theirs"), "accessToken:\nplanted\n\n");
}

TEST_F(StickyDirectory, AStrangersLockFileOrALinkInItsPlaceIsRefused) {
    put("shared/.planted.cogauth-lock", "");
    ASSERT_EQ(chown(path("shared/.planted.cogauth-lock").c_str(), stranger, stranger), 0);
    ASSERT_EQ(symlink("/etc/passwd", path("shared/.linked.cogauth-lock").c_str()), 0);
    for (const char* name : {"planted", "linked"}) {
        files::TokenFileLock lock;
        std::string reason;
        EXPECT_FALSE(lock.acquire(shared + "/" + name, reason)) << name;
        EXPECT_NE(reason.find(".cogauth-lock: "), std::string::npos) << reason;
    }
}
}  // namespace
