#include "app/token_file.h"

#include "oauth/descriptor.h"
#include "oauth/file_text.h"
#include "oauth/shared_dir.h"

#include <cerrno>
#include <climits>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using oauth::Descriptor;

namespace {

struct Label {
    const char* text;
    std::string oauth::AuthResult::*field;
};

// In listing order; the renewal form is the first two.
const Label labels[] = {
    {"accessToken:", &oauth::AuthResult::accessToken}, {"refreshToken:", &oauth::AuthResult::refreshToken},
    {"ownerid:", &oauth::AuthResult::ownerId},         {"phonenum:", &oauth::AuthResult::phoneNumber},
    {"email:", &oauth::AuthResult::email},             {"username:", &oauth::AuthResult::userName},
};

const Label* findLabel(const std::string& word) {
    for (const auto& label : labels) {
        if (word == label.text) {
            return &label;
        }
    }
    return nullptr;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !isSpace(text[i])) {
            ++i;
        }
        if (i > start) {
            result.emplace_back(text, start, i - start);
        }
    }
    return result;
}

// A temporary file that is removed unless it was renamed into place.
struct TempPath {
    std::string path;
    bool keep = false;
    TempPath() = default;
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    ~TempPath() {
        if (!path.empty() && !keep) {
            unlink(path.c_str());
        }
    }
};

std::string systemReason() {
    return std::strerror(errno);
}

struct CloseDir {
    void operator()(DIR* d) const noexcept { closedir(d); }
};
using Dir = std::unique_ptr<DIR, CloseDir>;

// The temporary files of replaceFile() for the token file `base` are
// ".<base>.cogauth-new.XXXXXX"; the marker keeps any other file beside the
// token file (a user's ".tokens.backup") out of the clean-up.
const char* const temporaryMarker = ".cogauth-new.";
constexpr std::size_t temporaryRandomChars = 6;

std::string temporaryPrefix(const std::string& base) {
    return "." + base + temporaryMarker;
}

bool isTemporaryOf(const std::string& name, const std::string& base) {
    const std::string prefix = temporaryPrefix(base);
    return name.size() == prefix.size() + temporaryRandomChars && name.compare(0, prefix.size(), prefix) == 0;
}

// A writer holds a lock on its temporary file from the moment it has made
// sure the file is still there until it has renamed it into place, so a
// temporary file whose lock can be taken belongs to a run that was killed
// (SIGKILL, the run limit, a power cut). Only such files of this user are
// removed, each while its lock is held. Best effort: whatever cannot be
// removed stays for a later run.
void removeStaleTemporaries(const std::string& directory, const std::string& base) {
    Dir dir(opendir(directory.c_str()));
    if (!dir) {
        return;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!isTemporaryOf(name, base)) {
            continue;
        }
        Descriptor file(openat(dirfd(dir.get()), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        unlinkat(dirfd(dir.get()), name.c_str(), 0);
    }
}

// Creates and locks a new temporary file for `base` in `directory`, and gives
// its descriptor (-1 on failure, with the reason). Another run's clean-up may
// take the file for stale in the moment between its creation and its lock;
// the lock then fails, or the file is found unlinked once locked, and a new
// one is made.
int createTemporary(const std::string& directory, const std::string& base, TempPath& temp, std::string& reason) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string pattern = directory + "/" + temporaryPrefix(base) + std::string(temporaryRandomChars, 'X');
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        Descriptor created(mkstemp(name.data()));
        if (created.get() < 0) {
            reason = systemReason();
            return -1;
        }
        struct stat st;
        if (flock(created.get(), LOCK_EX | LOCK_NB) == 0 && fstat(created.get(), &st) == 0 && st.st_nlink > 0) {
            temp.path = name.data();
            return created.release();
        }
    }
    reason = "another run keeps removing the new file";
    return -1;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string listingPair(const std::string& label, const std::string& value) {
    return label + '\n' + value + "\n\n";
}

std::string tokenListing(const oauth::AuthResult& result, ListingForm form) {
    const std::size_t pairs = form == ListingForm::Full ? 6 : 2;
    std::string text;
    for (std::size_t i = 0; i < pairs; ++i) {
        text += listingPair(labels[i].text, result.*labels[i].field);
    }
    return text;
}

void writeLines(std::ostream& out, const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        out.write(text.data() + start, static_cast<std::streamsize>(end - start));
        out.flush();
        start = end;
    }
}

bool replaceFile(const std::string& path, const std::string& bytes, std::string& reason) {
    std::string target;
    if (!oauth::resolveLinks(path, target, reason)) {
        return false;
    }
    const std::string directory = oauth::directoryOf(target);
    const std::string base = oauth::baseNameOf(target);

    // The new file belongs to this user; it keeps the old one's mode only
    // when that was this user's too.
    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat existing;
    if (lstat(target.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            reason = "not a regular file";
            return false;
        }
        if (!oauth::trustedEntry(directory, existing.st_uid, reason)) {
            return false;
        }
        if (existing.st_uid == geteuid()) {
            mode = existing.st_mode & 07777;
        }
    } else if (errno != ENOENT) {
        reason = systemReason();
        return false;
    }

    TempPath temp;
    Descriptor fd(createTemporary(directory, base, temp, reason));
    if (fd.get() < 0) {
        return false;
    }
    if (fchmod(fd.get(), mode) != 0 || !writeAll(fd.get(), bytes) || fsync(fd.get()) != 0) {
        reason = systemReason();
        return false;
    }
    // Renamed while it is still open and locked, so that no clean-up can
    // take it for stale before it is in place.
    if (rename(temp.path.c_str(), target.c_str()) != 0) {
        reason = systemReason();
        return false;
    }
    temp.keep = true;
    close(fd.release());

    // Make the rename itself durable; the new listing is in place either way.
    Descriptor dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        fsync(dir.get());
    }
    removeStaleTemporaries(directory, base);
    return true;
}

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
    if (!oauth::resolveLinks(path, target, reason)) {
        return false;
    }
    const std::string directory = oauth::directoryOf(target);
    const std::string lockPath = directory + "/." + oauth::baseNameOf(target) + lockFileSuffix;
    for (;;) {
        Descriptor fd(open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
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
        if (!oauth::trustedEntry(directory, held.st_uid, reason)) {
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

bool parseTokenText(const std::string& text, oauth::AuthResult& out) {
    const auto list = words(text);
    if (list.empty()) {
        return false;
    }
    const Label* first = findLabel(list[0]);
    if (first == nullptr || (first != &labels[0] && first != &labels[1])) {
        return false;
    }
    // A label seen before ends the reading too: a value that holds blanks (a
    // user attribute is written as the service sent it) must not be able to
    // set a token that came earlier in the file.
    bool seen[std::size(labels)] = {};
    std::size_t i = 0;
    while (i < list.size()) {
        const Label* label = findLabel(list[i]);
        if (label == nullptr || seen[label - labels]) {
            break;
        }
        seen[label - labels] = true;
        ++i;
        if (i < list.size() && findLabel(list[i]) == nullptr) {
            out.*label->field = list[i];
            ++i;
        }
    }
    return true;
}

bool readTokenFile(const std::string& path, oauth::AuthResult& out, std::string& problem) {
    std::string text;
    oauth::FileProblem failure;
    if (!oauth::readRegularFile(path, maxTokenFileBytes, text, failure)) {
        // A file that is simply not there (or not ours to read) is told by the
        // caller's "token not found!!" alone.
        if (!failure.cannotOpen) {
            problem = failure.reason;
        }
        return false;
    }
    return parseTokenText(text, out);
}
