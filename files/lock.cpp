#include "files/lock.h"

#include "base/owners.h"
#include "files/shared_dir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

std::string systemReason() {
    return std::strerror(errno);
}

}  // namespace

TokenFileLock::~TokenFileLock() {
    if (fd_ >= 0) {
        // Removed while still held: a run that waits on this file finds it
        // gone once it gets the lock, and takes the lock file in its place.
        unlink(path_.c_str());
        close(fd_);
    }
}

bool TokenFileLock::acquire(const std::string& path, std::string& reason) {
    std::string target;
    if (!resolveLinks(path, target, reason)) {
        return false;
    }
    const std::string directory = directoryOf(target);
    const std::string lockPath = directory + "/." + baseNameOf(target) + lockFileSuffix;
    for (;;) {
        base::Descriptor fd(open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                   S_IRUSR | S_IWUSR));
        struct stat held;
        if (fd.get() < 0 || fstat(fd.get(), &held) != 0) {
            reason = lockPath + ": " + systemReason();
            return false;
        }
        if (!S_ISREG(held.st_mode)) {
            reason = lockPath + ": not a regular file";
            return false;
        }
        if (!trustedEntry(directory, held.st_uid, reason)) {
            reason = lockPath + ": " + reason;
            return false;
        }
        // No time-out here: the run limit ends a wait that lasts too long.
        while (flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                reason = lockPath + ": " + systemReason();
                return false;
            }
        }
        struct stat now;
        if (lstat(lockPath.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
            fd_ = fd.release();
            path_ = lockPath;
            return true;
        }
        // The run that held it removed it meanwhile.
    }
}

}  // namespace files
