// The token listing and the token file.
//
// The listing is a sequence of pairs, each written as label, line feed, value,
// line feed, line feed; the full form has six pairs, the renewal form the first
// two. The token file holds a listing and is always replaced as a whole: a new
// file is written beside it and renamed over it, so that a reader (or a run cut
// short) sees either the old or the new listing, never a part of one.
#pragma once

#include "oauth/auth_result.h"

#include <cstddef>
#include <iosfwd>
#include <string>

enum class ListingForm { Full, Renewal };

// Token files larger than this are not read.
constexpr std::size_t maxTokenFileBytes = 1024 * 1024;

// One pair: label, line feed, value, line feed, line feed.
std::string listingPair(const std::string& label, const std::string& value);

std::string tokenListing(const oauth::AuthResult& result, ListingForm form);

// Writes text to out, flushing after every line feed.
void writeLines(std::ostream& out, const std::string& text);

// Replaces the file at path (or, for a symbolic link, the file it points to)
// with bytes: a temporary file ".<name>.cogauth-new.XXXXXX" in the same
// directory, fsync, rename. The links followed and the file replaced obey the
// rules of oauth/shared_dir.h. The new file belongs to the effective user and
// is never given to another; it gets mode 0600, or the old file's mode when
// that file was the user's own. On failure the old file is untouched and
// reason says why. After a success, the temporary files that killed runs of
// this user left beside the file are removed, and nothing else.
bool replaceFile(const std::string& path, const std::string& bytes, std::string& reason);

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

// Reads a listing. The first word must be "accessToken:" or "refreshToken:";
// then every pair is read until the first word that is not a label, or is a
// label seen before. A label followed directly by another label, or by the
// end, has an empty value.
bool parseTokenText(const std::string& text, oauth::AuthResult& out);

// parseTokenText on the file's contents. false for a missing, unreadable or
// empty file or one without a token key first; problem is set, in addition,
// when the path is not a regular file or the file is too large.
bool readTokenFile(const std::string& path, oauth::AuthResult& out, std::string& problem);
