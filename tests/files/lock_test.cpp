// The lock of the token file.
#include "files/lock.h"
#include "files/replace.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // A flock lock belongs to the open file description, so this fresh open() competes even with a
    // lock held by this same process. LOCK_NB makes a held lock fail at once instead of blocking
    // the test, and the close() below gives back a lock taken here.
    const bool taken = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return taken;
}

TEST_F(TempDir, TheLockIsOnTheTokenFileItselfAndLeavesNothingBesideIt) {
    put("tokens", "accessToken:\nold\n\n");
    std::string reason;
    {
        files::TokenFileLock lock;
        ASSERT_TRUE(lock.acquire(path("tokens"), reason)) << reason;
        EXPECT_FALSE(lockableNow(path("tokens")));
        EXPECT_EQ(entries(), std::vector<std::string>{"tokens"});
    }
    // The inner scope has ended, so the destructor of lock has run; the same probe that failed
    // inside it must now succeed.
    EXPECT_TRUE(lockableNow(path("tokens")));
    // No file yet: nothing to lock, and nothing made.
    files::TokenFileLock none;
    EXPECT_TRUE(none.acquire(path("new"), reason)) << reason;
    EXPECT_EQ(entries(), std::vector<std::string>{"tokens"});
    // No directory: refused, with the reason.
    files::TokenFileLock missing;
    EXPECT_FALSE(missing.acquire(path("nowhere/tokens"), reason));
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
}

TEST_F(TempDir, AWaitingRunLocksTheFileThatReplacedTheOneItWaitedFor) {
    put("tokens", "accessToken:\nold\n\n");
    std::string reason;
    // Held by pointer so that reset() can release the lock at a chosen point, after the file has
    // been replaced.
    auto first = std::make_unique<files::TokenFileLock>();
    ASSERT_TRUE(first->acquire(path("tokens"), reason)) << reason;
    std::promise<void> done;
    files::TokenFileLock second;
    std::thread waiter([&] {
        std::string why;
        EXPECT_TRUE(second.acquire(path("tokens"), why)) << why;
        done.set_value();
    });
    // The first lock is still held here, so a waiter that opened the old file is left waiting on
    // an inode that the name no longer leads to.
    ASSERT_TRUE(files::replaceFile(path("tokens"), "accessToken:\nnew\n\n", reason)) << reason;
    first.reset();
    done.get_future().wait();
    waiter.join();
    // The probe opens the path afresh and so tests the new file. Had second kept only a lock on
    // the old inode, the probe would succeed.
    EXPECT_FALSE(lockableNow(path("tokens")));
}

TEST_F(StickyDirectory, AStrangersFileAtTheOldLockNameStopsNothing) {
    put("shared/tokens", "accessToken:\nold\n\n");
    put("shared/.tokens.cogauth-lock", "");
    ASSERT_EQ(chown(path("shared/.tokens.cogauth-lock").c_str(), stranger, stranger), 0);
    files::TokenFileLock lock;
    std::string reason;
    EXPECT_TRUE(lock.acquire(shared + "/tokens", reason)) << reason;
}

}  // namespace
