#include "files/token_file.h"

#include "base/wipe.h"
#include "files/listing.h"
#include "files/replace.h"
#include "files/shared_dir.h"
#include "files/small_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace files {

namespace {

const FileRules tokenFileRules{maxTokenFileBytes, true, false, false, true};
// Four pairs of printable words: far less than this.
const FileRules credentialsFileRules{16 * 1024, false, true, false, true};

// The file at `name`, opened for reading and locking without following a
// link and without blocking (a FIFO in its place cannot block).
int openEntry(int directory, const std::string& name) {
    return openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// Whether the opened file may be locked: a regular file that the sticky
// rule lets this user use. The rest of the rules are the reader's.
bool lockable(const struct stat& st, const struct stat& directory, std::string& reason) {
    if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    return trustedEntry(directory, st.st_uid, reason);
}

}  // namespace

bool TokenFile::open(const std::string& path, std::string& reason, bool& missing) {
    WalkedPath walked;
    int error = 0;
    missing = false;
    if (!walkPath(path, true, walked, reason, error)) {
        missing = error == ENOENT || error == EACCES || error == ENOTDIR;
        return false;
    }
    directory_.reset(walked.directory.release());
    directoryStat_ = walked.directoryStat;
    name_ = walked.name;
    return true;
}

bool TokenFile::lock(std::string& reason) {
    for (;;) {
        base::Descriptor fd(openEntry(directory_.get(), name_));
        if (fd.get() < 0) {
            if (errno == ENOENT) {
                return true;
            }
            reason = errno == ELOOP ? "not a regular file" : std::strerror(errno);
            return false;
        }
        struct stat held;
        if (fstat(fd.get(), &held) != 0) {
            reason = std::strerror(errno);
            return false;
        }
        if (!lockable(held, directoryStat_, reason)) {
            return false;
        }
        while (flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                reason = std::strerror(errno);
                return false;
            }
        }
        std::string moved;
        if (stillHeld(directory_.get(), name_, held, moved)) {
            locked_.reset(fd.release());
            lockedStat_ = held;
            return true;
        }
        // The run that held it replaced or removed the file meanwhile: lock
        // what is there now.
    }
}

bool TokenFile::read(AuthResult& out, std::string& problem) {
    base::Descriptor opened;
    int fd = locked_.get();
    if (fd >= 0) {
        if (lseek(fd, 0, SEEK_SET) != 0) {
            problem = std::strerror(errno);
            return false;
        }
    } else {
        opened.reset(openEntry(directory_.get(), name_));
        if (opened.get() < 0) {
            // A file that is simply not there (or not ours to read) is told
            // by the caller's "token not found!!" alone.
            if (errno != ENOENT && errno != EACCES) {
                problem = errno == ELOOP ? "not a regular file" : std::strerror(errno);
            }
            return false;
        }
        fd = opened.get();
    }
    std::string text;
    const base::WipeOnExit textWiped(text);
    FileProblem failure;
    if (!readOpenedFile(fd, directoryStat_, tokenFileRules, text, failure)) {
        problem = failure.reason;
        return false;
    }
    if (!parseTokenText(text, out)) {
        return false;
    }
    // Credentials that an earlier version kept in the token file are not
    // used: they go with its next write.
    out.dropCredentials();
    return true;
}

bool TokenFile::replace(const std::string& bytes, std::string& reason) {
    WrittenFile written;
    if (!replaceEntry(directory_.get(), name_, bytes, locked_.get() >= 0 ? &lockedStat_ : nullptr, reason,
                      &written)) {
        return false;
    }
    hold(written);
    return true;
}

bool TokenFile::create(const std::string& bytes, bool& taken, std::string& reason) {
    WrittenFile written;
    if (!createEntry(directory_.get(), name_, bytes, taken, reason, &written)) {
        return false;
    }
    hold(written);
    return true;
}

void TokenFile::hold(WrittenFile& written) {
    // The lock moves to the new file, which was locked while it was written:
    // the run still holds the file at the name, for its next write or its
    // removal, and a run waiting for the old file finds the new one held.
    if (written.fd.get() >= 0) {
        locked_.reset(written.fd.release());
        lockedStat_ = written.st;
    }
}

bool TokenFile::remove(std::string& reason) {
    if (locked_.get() < 0) {
        reason = std::strerror(ENOENT);  // lock() found no file
        return false;
    }
    return removeEntry(directory_.get(), name_, lockedStat_, reason);
}

bool TokenFile::readCredentials(AuthResult& out, std::string& problem) {
    base::Descriptor fd(openEntry(directory_.get(), credentialsName()));
    if (fd.get() < 0) {
        if (errno != ENOENT) {
            problem = errno == ELOOP ? "not a regular file" : std::strerror(errno);
        }
        return false;
    }
    std::string text;
    const base::WipeOnExit textWiped(text);
    FileProblem failure;
    struct stat st;
    if (!readOpenedFile(fd.get(), directoryStat_, credentialsFileRules, text, failure)) {
        problem = failure.reason;
        return false;
    }
    if (fstat(fd.get(), &st) != 0 || st.st_uid != geteuid()) {
        problem = "not the user's own file";
        return false;
    }
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        problem = "readable by group or others";
        return false;
    }
    if (!parseCredentialsText(text, out)) {
        problem = "not a listing of kept credentials";
        return false;
    }
    return true;
}

bool TokenFile::replaceCredentials(const AuthResult& result, std::string& reason) {
    std::string text = credentialsListing(result);
    const base::WipeOnExit textWiped(text);
    // Nothing is held: the token file's lock keeps other runs away, and the
    // new file is 0600 whatever was at the name.
    return replaceEntry(directory_.get(), credentialsName(), text, nullptr, reason);
}

bool TokenFile::removeCredentials(std::string& reason) {
    struct stat st;
    if (fstatat(directory_.get(), credentialsName().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        reason = std::strerror(errno);
        return false;
    }
    return removeEntry(directory_.get(), credentialsName(), st, reason);
}

bool readTokenFile(const std::string& path, AuthResult& out, std::string& problem) {
    TokenFile file;
    bool missing = false;
    std::string reason;
    if (!file.open(path, reason, missing)) {
        if (!missing) {
            problem = reason;
        }
        return false;
    }
    return file.read(out, problem);
}

}  // namespace files
