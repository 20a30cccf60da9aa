// One run at a time per token file.
#pragma once

#include "base/owners.h"

#include <string>

namespace files {

// One run at a time per token file: a run that reads, renews or replaces the
// token file holds its lock from before it reads until it has written. The
// lock is flock() on the token file itself (the file that a link at the path
// leads to), found by walkPath() (shared_dir.h), so nothing of the lock's own
// lies beside it and no other user can take its name; the kernel drops the
// lock when a run ends, however it ends. A file that others could read, they
// could also hold locked: token files are written with mode 0600.
class TokenFileLock {
public:
    TokenFileLock() = default;
    TokenFileLock(const TokenFileLock&) = delete;
    TokenFileLock& operator=(const TokenFileLock&) = delete;

    // Waits, with no time-out of its own, until this run holds the lock of the
    // token file at path; once it does, the path must still lead to the
    // locked file (a run before it may have replaced it), else it starts
    // again. No file at the path: nothing to lock (a first sign-in), true.
    // false, with the reason, when the path is refused, its directory is
    // missing, or the file cannot be opened.
    bool acquire(const std::string& path, std::string& reason);

private:
    base::Descriptor fd_;
};

}  // namespace files
