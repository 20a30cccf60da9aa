/*
 * Takes an exclusive flock() on the file a path leads to and keeps its descriptor in the lock
 * object. Each round walks the path anew, opens what it finds, waits for the lock, and then checks
 * that the name still leads to the same inode.
 */
#include "files/lock.h"

#include "files/shared_dir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

bool TokenFileLock::acquire(const std::string& path, std::string& reason) {
    for (;;) {
        WalkedPath walked;
        int error = 0;
        if (!walkPath(path, true, walked, reason, error)) {
            return false;
        }
        // O_NONBLOCK keeps a FIFO at the name from blocking the open, so the S_ISREG test gets to
        // refuse it.
        base::Descriptor fd(openat(walked.directory.get(), walked.name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (fd.get() < 0) {
            if (errno == ENOENT) {
                return true;
            }
            reason = std::strerror(errno);
            return false;
        }
        struct stat held;
        if (fstat(fd.get(), &held) != 0) {
            reason = std::strerror(errno);
            return false;
        }
        if (!S_ISREG(held.st_mode)) {
            reason = "not a regular file";
            return false;
        }
        // No time-out here: the run limit ends a wait that lasts too long.
        while (flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                reason = std::strerror(errno);
                return false;
            }
        }
        struct stat now;
        // Say this run waits on inode 10 while the holder renames inode 11 into place: the lock
        // won on 10 guards nothing, so the loop starts over.
        if (fstatat(walked.directory.get(), walked.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
            fd_.reset(fd.release());
            return true;
        }
        // The run that held it replaced the file meanwhile: lock the new one.
    }
}

}  // namespace files
