// The token file of a run: one walk, its lock, and what is done through them.
#include "files/token_file.h"
#include "files/listing.h"
#include "held.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using support::StickyDirectory;
using support::TempDir;
using support::stranger;

// Whether another open file description can take the lock of the file at path now.
bool lockableNow(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << path << " cannot be opened";
        return false;
    }
    const bool taken = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return taken;
}

// The path walked once, then locked.
bool openAndLock(files::TokenFile& file, const std::string& path, std::string& reason) {
    bool missing = false;
    return file.open(path, reason, missing) && file.lock(reason);
}

TEST_F(TempDir, TheLockIsOnTheTokenFileItselfAndLeavesNothingBesideIt) {
    put("tokens", "accessToken:\nold\n\n");
    std::string reason;
    {
        files::TokenFile file;
        ASSERT_TRUE(openAndLock(file, path("tokens"), reason)) << reason;
        EXPECT_FALSE(lockableNow(path("tokens")));
        EXPECT_EQ(entries(), std::vector<std::string>{"tokens"});
    }
    EXPECT_TRUE(lockableNow(path("tokens")));
    // No file yet: nothing to lock, and nothing made.
    files::TokenFile none;
    EXPECT_TRUE(openAndLock(none, path("new"), reason)) << reason;
    EXPECT_EQ(entries(), std::vector<std::string>{"tokens"});
    // No directory: refused, with the reason.
    files::TokenFile missing;
    EXPECT_FALSE(openAndLock(missing, path("nowhere/tokens"), reason));
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
}

TEST_F(TempDir, AWaitingRunLocksTheFileThatReplacedTheOneItWaitedFor) {
    put("tokens", "accessToken:\nold\n\n");
    std::string reason;
    auto first = std::make_unique<files::TokenFile>();
    ASSERT_TRUE(openAndLock(*first, path("tokens"), reason)) << reason;
    std::promise<void> done;
    files::TokenFile second;
    bool missing = false;
    ASSERT_TRUE(second.open(path("tokens"), reason, missing)) << reason;
    std::thread waiter([&] {
        std::string why;
        EXPECT_TRUE(second.lock(why)) << why;
        done.set_value();
    });
    ASSERT_TRUE(first->replace("accessToken:\nnew\n\n", reason)) << reason;
    first.reset();
    done.get_future().wait();
    waiter.join();
    EXPECT_FALSE(lockableNow(path("tokens")));
    files::AuthResult read;
    ASSERT_TRUE(second.read(read, reason)) << reason;
    EXPECT_EQ(read.accessToken, "new");
}

// Everything after the walk happens in the directory it held: a directory
// swapped in at the same path later is never touched.
TEST_F(TempDir, ThePathIsWalkedOnceAndTheHeldDirectoryIsUsedThroughout) {
    ASSERT_EQ(mkdir(path("app").c_str(), 0700), 0);
    put("app/tokens", "accessToken:\nheld\n\n");
    files::TokenFile file;
    std::string reason;
    ASSERT_TRUE(openAndLock(file, path("app/tokens"), reason)) << reason;
    ASSERT_EQ(rename(path("app").c_str(), path("moved").c_str()), 0);
    ASSERT_EQ(mkdir(path("app").c_str(), 0700), 0);
    put("app/tokens", "accessToken:\nswapped\n\n");

    files::AuthResult read;
    ASSERT_TRUE(file.read(read, reason)) << reason;
    EXPECT_EQ(read.accessToken, "held");
    ASSERT_TRUE(file.replace("accessToken:\nnew\n\n", reason)) << reason;
    EXPECT_EQ(get("moved/tokens"), "accessToken:\nnew\n\n");
    EXPECT_EQ(get("app/tokens"), "accessToken:\nswapped\n\n");
}

// A lock means the inode it locks: a file put at the name by anything that
// did not take the lock is neither replaced nor removed.
TEST_F(TempDir, ANameThatNoLongerLeadsToTheLockedFileIsNeitherReplacedNorRemoved) {
    put("tokens", "accessToken:\nlocked\n\n");
    files::TokenFile file;
    std::string reason;
    ASSERT_TRUE(openAndLock(file, path("tokens"), reason)) << reason;
    put("other", "accessToken:\nother\n\n");
    ASSERT_EQ(rename(path("other").c_str(), path("tokens").c_str()), 0);

    EXPECT_FALSE(file.replace("accessToken:\nnew\n\n", reason));
    EXPECT_EQ(reason, "replaced by another run meanwhile");
    EXPECT_FALSE(file.remove(reason));
    EXPECT_EQ(get("tokens"), "accessToken:\nother\n\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"tokens"});
}

// create() writes only where nothing is at the name, whatever lock() found:
// a file another run put there after the lock stays as it is.
TEST_F(TempDir, ACreatedFileNeverTakesTheNameFromAnotherRunsFile) {
    std::string reason;
    bool taken = true;
    files::TokenFile first;
    ASSERT_TRUE(openAndLock(first, path("secret"), reason)) << reason;
    ASSERT_TRUE(first.create("FIRST\n", taken, reason)) << reason;
    EXPECT_FALSE(taken);
    EXPECT_EQ(get("secret"), "FIRST\n");
    EXPECT_FALSE(lockableNow(path("secret")));

    files::TokenFile late;
    ASSERT_TRUE(openAndLock(late, path("other"), reason)) << reason;
    ASSERT_FALSE(late.found());
    put("other", "OTHER\n");
    EXPECT_FALSE(late.create("LATE\n", taken, reason));
    EXPECT_TRUE(taken);
    EXPECT_EQ(get("other"), "OTHER\n");
    std::vector<std::string> names = entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"other", "secret"}));
}

// Group and others may read a token file where the user said so, never write it.
TEST_F(TempDir, AReplacedFileNeverKeepsWriteBitsForOthersAndSuchAFileIsNotRead) {
    put("tokens", "accessToken:\nold\n\n");
    ASSERT_EQ(chmod(path("tokens").c_str(), 0666), 0);
    files::AuthResult read;
    std::string problem;
    EXPECT_FALSE(files::readTokenFile(path("tokens"), read, problem));
    EXPECT_EQ(problem, "writable by group or others");
    EXPECT_EQ(read.accessToken, "");

    std::string reason;
    ASSERT_TRUE(support::replaceAt(path("tokens"), "accessToken:\nnew\n\n", reason)) << reason;
    struct stat st;
    ASSERT_EQ(stat(path("tokens").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_TRUE(files::readTokenFile(path("tokens"), read, problem)) << problem;

    // A file with a second name may have been linked there by someone else
    // to lend its read bits: the new file is the user's alone.
    ASSERT_EQ(link(path("tokens").c_str(), path("elsewhere").c_str()), 0);
    ASSERT_TRUE(support::replaceAt(path("tokens"), "accessToken:\nnewer\n\n", reason)) << reason;
    ASSERT_EQ(stat(path("tokens").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(get("elsewhere"), "accessToken:\nnew\n\n");
}

TEST_F(StickyDirectory, AStrangersFileAtTheOldLockNameStopsNothing) {
    put("shared/tokens", "accessToken:\nold\n\n");
    put("shared/.tokens.cogauth-lock", "");
    ASSERT_EQ(chown(path("shared/.tokens.cogauth-lock").c_str(), stranger, stranger), 0);
    files::TokenFile file;
    std::string reason;
    EXPECT_TRUE(openAndLock(file, shared + "/tokens", reason)) << reason;
}

// A file that was not there when the path was walked, planted by a stranger
// before it is opened, is judged by what was opened: refused for the lock and
// for the read alike.
TEST_F(StickyDirectory, AStrangersFilePlantedAfterTheWalkIsRefused) {
    files::TokenFile file;
    std::string reason;
    bool missing = false;
    ASSERT_TRUE(file.open(shared + "/tokens", reason, missing)) << reason;
    put("shared/tokens", "accessToken:\nplanted\n\nrefreshToken:\nplanted\n\n");
    ASSERT_EQ(chown(path("shared/tokens").c_str(), stranger, stranger), 0);

    files::AuthResult read;
    std::string problem;
    EXPECT_FALSE(file.read(read, problem));
    EXPECT_EQ(read.refreshToken, "");
    EXPECT_NE(problem.find("owned by another user"), std::string::npos) << problem;
    EXPECT_FALSE(file.lock(reason));
    EXPECT_NE(reason.find("owned by another user"), std::string::npos) << reason;
}

}  // namespace
