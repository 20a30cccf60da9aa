// One run at a time per token file.
#pragma once

#include <string>

namespace files {

// The lock file of the token file "<dir>/<name>" is "<dir>/.<name>.cogauth-lock".
constexpr const char* lockFileSuffix = ".cogauth-lock";

// One run at a time per token file: a run that reads, renews or replaces the
// token file holds its lock from before it reads until it has written. The
// lock is flock() on the lock file beside the token file (the file a link at
// the path leads to), so the kernel drops it when a run ends however it ends;
// the lock file is removed when the lock is let go.
class TokenFileLock {
public:
    TokenFileLock() = default;
    ~TokenFileLock();
    TokenFileLock(const TokenFileLock&) = delete;
    TokenFileLock& operator=(const TokenFileLock&) = delete;

    // Waits, with no time-out of its own, until this run holds the lock of the
    // token file at path. false, with the reason, when the lock file cannot
    // be used (among others, one of another user in a shared directory).
    bool acquire(const std::string& path, std::string& reason);

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace files
