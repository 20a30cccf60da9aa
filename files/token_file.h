// The token file of a run, reached once.
//
// open() walks the file's path by the rules of shared_dir.h once, and holds
// the directory that the walk ends in and the file's name there. Everything
// after it works relative to that directory: the lock, the read, the
// replacement and the removal, so that nothing another user does to the
// path later can redirect the run. Each file is judged by fstat on the
// descriptor that is then used: a regular file, in a sticky directory that
// others can write to one of the user's or the directory owner's, writable
// by neither group nor others, at most maxTokenFileBytes.
//
// One run at a time per token file: a run that reads, renews or replaces it
// holds its lock (flock on the token file itself, so nothing of the lock's
// own lies beside it and no other user can take its name; the kernel drops
// it when a run ends, however it ends) from before it reads until it has
// written. A lock means the inode it locks: the replacement and the removal
// act only while the name still leads to the locked file.
//
// The AWS credentials kept between runs live beside the token file, in a file
// of their own named after it (credentialsSuffix), which only the user may
// read (0600) whatever read bits the token file has: whoever may read tokens
// may not read AWS keys. It is read, replaced and removed in the held
// directory while the token file's lock is held; the token file itself keeps
// none.
#pragma once

#include "base/owners.h"
#include "files/auth_result.h"

#include <cstddef>
#include <string>
#include <sys/stat.h>

namespace files {

struct WrittenFile;

// Token files larger than this are not read.
constexpr std::size_t maxTokenFileBytes = 1024 * 1024;

// The name of the kept credentials' file: the token file's name and this.
constexpr const char* credentialsSuffix = ".aws-credentials";

class TokenFile {
public:
    TokenFile() = default;
    TokenFile(const TokenFile&) = delete;
    TokenFile& operator=(const TokenFile&) = delete;

    // Walks `path` (a symbolic link at its end, and each link it leads to,
    // followed). false, with the reason in words for a user, when a
    // component is refused or missing; `missing` then tells a path that
    // simply leads nowhere (no such file or directory, no permission).
    bool open(const std::string& path, std::string& reason, bool& missing);

    // Waits, with no time-out of its own (the run limit ends a wait that
    // lasts too long), until this run holds the lock of the file; once it
    // does, the name must still lead to the locked file (a run before it
    // may have replaced it), else it locks the new one. No file: nothing to
    // lock (a first sign-in), true. false, with the reason, when the file
    // cannot be opened or is refused by the rules above.
    bool lock(std::string& reason);

    // Whether lock() found a file at the name (and holds it).
    bool found() const { return locked_.get() >= 0; }

    // The listing in the file, parsed (listing.h): from the locked file when
    // the lock is held, else from the file opened now. false for a missing
    // or empty file or one without a token first; `problem` is set, in
    // addition, when the file was found but refused or could not be read.
    bool read(AuthResult& out, std::string& problem);

    // Replaces the file with bytes (replace.h); the locked file must still
    // be the one at the name. The lock then holds the new file.
    bool replace(const std::string& bytes, std::string& reason);

    // Writes the file with bytes (replace.h: createEntry) only where nothing
    // is at the name, whatever lock() found; `taken` tells, on failure, that
    // something was there by then, which stays as it is. The lock then holds
    // the new file.
    bool create(const std::string& bytes, bool& taken, std::string& reason);

    // Removes the locked file, only while it is still the one at the name.
    bool remove(std::string& reason);

    // The kept credentials' pairs of `out` from their file (listing.h). false
    // when there is none (`problem` empty) or it is refused or unreadable
    // (`problem` says why): a regular file of the user's that neither group
    // nor others may read or write, at most a few KiB.
    bool readCredentials(AuthResult& out, std::string& problem);

    // Replaces the credentials' file with the kept pairs of `result`, 0600.
    bool replaceCredentials(const AuthResult& result, std::string& reason);

    // Removes the credentials' file; true when there is none.
    bool removeCredentials(std::string& reason);

private:
    std::string credentialsName() const { return name_ + credentialsSuffix; }

    // The lock of the file just written (replace.h) moves to it.
    void hold(WrittenFile& written);

    base::Descriptor directory_;
    struct stat directoryStat_ {};
    std::string name_;
    base::Descriptor locked_;
    struct stat lockedStat_ {};
};

// One walk and one read: TokenFile::open(), then read().
bool readTokenFile(const std::string& path, AuthResult& out, std::string& problem);

}  // namespace files
