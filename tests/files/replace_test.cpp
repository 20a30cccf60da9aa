// Atomic replacement, and removal, of the token file.
#include "held.h"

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

using TokenFileWrite = TempDir;

TEST_F(TokenFileWrite, NewFileIsPrivateAndHoldsExactlyTheBytes) {
    std::string reason;
    ASSERT_TRUE(support::replaceAt(path("tokens"), "accessToken:\nA\n\n", reason)) << reason;
    EXPECT_EQ(get("tokens"), "accessToken:\nA\n\n");
    struct stat st;
    ASSERT_EQ(stat(path("tokens").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits,
    // so none of those last three may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(entries(), std::vector<std::string>{"tokens"});
}

TEST_F(TokenFileWrite, LongerOldFileIsReplacedAndKeepsItsMode) {
    // 5000 bytes against 6 new ones: writing over the old content without truncating it would
    // leave a tail of x that the comparison below catches.
    put("tokens", std::string(5000, 'x'));
    // 0640 differs from the 0600 a new file gets, so finding it afterwards shows that the mode was
    // carried over from the old file.
    ASSERT_EQ(chmod(path("tokens").c_str(), 0640), 0);
    std::string reason;
    ASSERT_TRUE(support::replaceAt(path("tokens"), "short\n", reason)) << reason;
    EXPECT_EQ(get("tokens"), "short\n");
    struct stat st;
    ASSERT_EQ(stat(path("tokens").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(TokenFileWrite, SymbolicLinkReplacesTheFileItPointsTo) {
    put("real", "old");
    ASSERT_EQ(symlink("real", path("link").c_str()), 0);
    std::string reason;
    ASSERT_TRUE(support::replaceAt(path("link"), "new", reason)) << reason;
    EXPECT_EQ(get("real"), "new");
    struct stat st;
    // lstat looks at the link itself. stat would follow it and report the regular file, so S_ISLNK
    // could not hold.
    ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(TokenFileWrite, FailuresLeaveTheOldFileAndNoLitter) {
    ASSERT_EQ(mkdir(path("adir").c_str(), 0700), 0);
    put("keep", "old");
    // The reasons are compared whole. For a missing directory the text starts with that
    // directory's path, not the path of the file.
    struct Case {
        std::string target;
        std::string reason;
    } cases[] = {
        {path("missing/tokens"), path("missing") + ": No such file or directory"},
        {path("adir"), "not a regular file"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_FALSE(support::replaceAt(c.target, "new", reason)) << c.target;
        EXPECT_EQ(reason, c.reason);
    }
    EXPECT_EQ(get("keep"), "old");
    auto names = entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"adir", "keep"}));
}

// A run killed between creating its temporary file and renaming it leaves the
// file behind; the next write removes it, but not one that a live writer
// holds, nor anything without this tool's marker (a user's ".tokens.backup").
TEST_F(TokenFileWrite, TemporariesOfKilledRunsAreRemovedByTheNextWrite) {
    // The suffixes AbC123, xyz789 and inuse1 have six characters, while "short" has five and so
    // does not count as a temporary. The ".other" name carries the marker but belongs to a
    // different target file.
    for (const char* name : {".tokens.cogauth-new.AbC123", ".tokens.cogauth-new.xyz789", ".tokens.cogauth-new.inuse1",
                             ".tokens.backup", ".tokens.AbC123", ".tokens.cogauth-new.short",
                             ".other.cogauth-new.AbC123"}) {
        put(name, "accessToken:\nleft\n\n");
    }
    // This descriptor plays the live writer: its lock conflicts with one tried through another
    // open of the same file, even within one process. It has to stay open until the replacement is
    // over, since closing it drops the lock.
    const int held = open(path(".tokens.cogauth-new.inuse1").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::string reason;
    ASSERT_TRUE(support::replaceAt(path("tokens"), "new\n", reason)) << reason;
    close(held);
    auto names = entries();
    // Directory entries come in no fixed order, so they are sorted first. The expected list
    // follows byte order, in which capitals precede small letters: ".tokens.AbC123" comes before
    // ".tokens.backup".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".other.cogauth-new.AbC123", ".tokens.AbC123", ".tokens.backup",
                                               ".tokens.cogauth-new.inuse1", ".tokens.cogauth-new.short", "tokens"}));
    EXPECT_EQ(get("tokens"), "new\n");
    EXPECT_EQ(get(".tokens.backup"), "accessToken:\nleft\n\n");
}

// Users other than root: files are given to them with chown, which needs root.
using TokenFileRemoval = TempDir;

TEST_F(TokenFileRemoval, RemovesTheFileOrWhatALinkPointsToAndKilledRunsTemporaries) {
    put("tokens", "accessToken:\nA\n\n");
    put(".tokens.cogauth-new.Ab12Cd", "cut");
    std::string reason;
    ASSERT_TRUE(support::removeAt(path("tokens"), reason)) << reason;
    // An empty listing shows that the leftover temporary went along with the token file.
    EXPECT_EQ(entries(), std::vector<std::string>{});

    put("real", "credentials");
    ASSERT_EQ(symlink("real", path("link").c_str()), 0);
    ASSERT_TRUE(support::removeAt(path("link"), reason)) << reason;
    // Only the file behind the link is removed; the link stays, now pointing to nothing.
    EXPECT_EQ(entries(), std::vector<std::string>{"link"});
}

TEST_F(TokenFileRemoval, RefusesWhatIsNotARegularFile) {
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {{"missing", "No such file or directory"}, {"dir", "not a regular file"}};
    // Each reason must match exactly and has no path in front. The final listing shows that the
    // refused directory is still there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_FALSE(support::removeAt(path(c.name), reason));
        EXPECT_EQ(reason, c.reason);
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"dir"});
}

}  // namespace
