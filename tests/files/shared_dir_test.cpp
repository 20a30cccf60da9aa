// The rules for other users' files and links in shared directories, for reading,
// writing and locking alike.
#include "held.h"
#include "files/listing.h"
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
    uid_t directoryOwner;  // of "shared"
    uid_t fileOwner;       // of the existing token file
    uid_t linkOwner;       // 0: "tokens" is the file itself; else a link to "target"
    const char* refusal;   // nullptr: allowed; else a part of the reason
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
        ASSERT_EQ(chown(shared.c_str(), GetParam().directoryOwner, GetParam().directoryOwner), 0);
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
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    if (c.linkOwner != 0) {
        ASSERT_EQ(symlink("target", tokens.c_str()), 0);
        ASSERT_EQ(lchown(tokens.c_str(), c.linkOwner, c.linkOwner), 0);
    }

    const bool allowed = c.refusal == nullptr;
    files::AuthResult read;
    std::string problem;
    EXPECT_EQ(files::readTokenFile(tokens, read, problem), allowed) << problem;
    EXPECT_EQ(read.accessToken, allowed ? "old" : "");
    std::string reason;
    EXPECT_EQ(support::replaceAt(tokens, "accessToken:\nnew\n\n", reason), allowed) << reason;

    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    if (allowed) {
        // Written by this user, never handed to another, and private.
        EXPECT_EQ(get("shared/" + std::string(c.linkOwner != 0 ? "target" : "tokens")), "accessToken:\nnew\n\n");
        EXPECT_EQ(st.st_uid, geteuid());
        // An own file keeps its read bits where only the user and root can
        // write; any other's, or anywhere else, they are not carried over.
        EXPECT_EQ(st.st_mode & 07777, c.fileOwner == geteuid() && (c.dirMode & 022) == 0 ? 0644u : 0600u);
    } else {
        EXPECT_NE(problem.find(c.refusal), std::string::npos) << problem;
        EXPECT_NE(reason.find(c.refusal), std::string::npos) << reason;
        EXPECT_EQ(get("shared/" + std::string(c.linkOwner != 0 ? "target" : "tokens")), old);
        EXPECT_EQ(st.st_uid, c.fileOwner);
    }
}

const char* const strangersEntry = "owned by another user (uid ";
const char* const strangersDirectory = "shared: a directory of another user (uid ";

const StickyCase stickyCases[] = {
    {"StrangersFileInStickyDirectory", 01777, 0, stranger, 0, strangersEntry},
    {"StrangersLinkInStickyDirectory", 01777, 0, 0, stranger, strangersEntry},
    {"OwnFileInStickyDirectory", 01777, 0, 0, 0, nullptr},
    {"StrangersFileInADirectoryOnlyThisUserWrites", 0755, 0, stranger, 0, nullptr},
    {"StickyDirectoryOfAStranger", 01777, dirOwner, dirOwner, 0, strangersDirectory},
    {"DirectoryOfAStrangerOthersCannotWrite", 0755, dirOwner, dirOwner, 0, strangersDirectory},
    {"DirectoryEveryoneCanWriteWithoutStickyBit", 0777, 0, 0, 0, "shared: a directory that group or others can write to"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SharedDirectory, ::testing::ValuesIn(stickyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StickyDirectory, ALinkToAStrangersFileInAStickyDirectoryIsRefused) {
    // This user's own link, but what it leads to in the shared directory is not.
    put("shared/theirs", "accessToken:\nplanted\n\n");
    ASSERT_EQ(chown(path("shared/theirs").c_str(), stranger, stranger), 0);
    ASSERT_EQ(symlink((shared + "/theirs").c_str(), path("tokens").c_str()), 0);
    std::string reason;
    EXPECT_FALSE(support::replaceAt(path("tokens"), "new", reason));
    EXPECT_EQ(get("shared/theirs"), "accessToken:\nplanted\n\n");
}

TEST_F(StickyDirectory, AStrangersDirectoryOrLinkOnTheWayIsRefused) {
    // Another user's directory in the shared one, and this user's own link
    // through a link of theirs: the file at the end is this user's, but
    // another user could swap it.
    ASSERT_EQ(mkdir((shared + "/app").c_str(), 0755), 0);
    put("shared/app/tokens", "accessToken:\nold\n\n");
    ASSERT_EQ(chown((shared + "/app").c_str(), stranger, stranger), 0);
    ASSERT_EQ(mkdir(path("own").c_str(), 0700), 0);
    put("own/tokens", "accessToken:\nold\n\n");
    ASSERT_EQ(symlink(path("own").c_str(), (shared + "/middle").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/middle").c_str(), stranger, stranger), 0);
    // name, path, part of the reason
    const std::vector<std::vector<std::string>> cases = {
        {"stranger's directory", shared + "/app/tokens", shared + "/app: owned by another user (uid "},
        {"stranger's link in the middle", shared + "/middle/tokens",
         shared + "/middle: a symbolic link owned by another user (uid "},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_FALSE(support::replaceAt(c[1], "new", reason)) << c[0];
        EXPECT_EQ(reason.rfind(c[2], 0), 0u) << c[0] << ": " << reason;
    }
    EXPECT_EQ(get("shared/app/tokens"), "accessToken:\nold\n\n");
    EXPECT_EQ(get("own/tokens"), "accessToken:\nold\n\n");
}

}  // namespace
