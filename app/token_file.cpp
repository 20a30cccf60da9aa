#include "app/token_file.h"

#include "oauth/file_text.h"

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

// A file descriptor that is closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) {
            close(fd);
        }
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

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

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links at the last component of path, so that the file a
// link points to is the one replaced and the link stays.
bool resolveLinks(std::string& path, std::string& reason) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return true;
        }
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size() - 1);
        if (n < 0) {
            reason = systemReason();
            return false;
        }
        std::string target(buffer.data(), static_cast<std::size_t>(n));
        path = (target[0] == '/') ? target : directoryOf(path) + "/" + target;
    }
    reason = std::strerror(ELOOP);
    return false;
}

struct CloseDir {
    void operator()(DIR* d) const noexcept { closedir(d); }
};
using Dir = std::unique_ptr<DIR, CloseDir>;

// The temporary files of replaceFile() for `base` are ".<base>.XXXXXX".
bool isTemporaryOf(const std::string& name, const std::string& base) {
    const std::string prefix = "." + base + ".";
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

// Removes the temporary files that earlier runs left in `directory` when they
// were killed (SIGKILL, the run limit, a power cut) between creating and
// renaming them. A writer holds a lock on its temporary file for as long as
// it lives, so a file whose lock can be taken has no writer any more. Best
// effort: whatever cannot be removed stays for a later run.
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
        Fd file(openat(dirfd(dir.get()), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        unlinkat(dirfd(dir.get()), name.c_str(), 0);
    }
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
    std::string target = path;
    if (!resolveLinks(target, reason)) {
        return false;
    }

    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat existing;
    const bool exists = lstat(target.c_str(), &existing) == 0;
    if (exists) {
        if (!S_ISREG(existing.st_mode)) {
            reason = "not a regular file";
            return false;
        }
        mode = existing.st_mode & 07777;
    } else if (errno != ENOENT) {
        reason = systemReason();
        return false;
    }

    const auto slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    TempPath temp;
    std::string pattern = directoryOf(target) + "/." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Fd fd(mkstemp(name.data()));
    if (fd.fd < 0) {
        reason = systemReason();
        return false;
    }
    temp.path = name.data();
    // Held until the file is closed: tells removeStaleTemporaries() of other
    // runs that the file is being written. (In the moments before the lock is
    // taken and after it is dropped, another run may take the file for stale
    // and remove it; the rename then fails and the old file stays.)
    flock(fd.fd, LOCK_EX | LOCK_NB);

    if (fchmod(fd.fd, mode) != 0 || (exists && fchown(fd.fd, existing.st_uid, existing.st_gid) != 0 && errno != EPERM) ||
        !writeAll(fd.fd, bytes) || fsync(fd.fd) != 0) {
        reason = systemReason();
        return false;
    }
    if (close(fd.release()) != 0) {
        reason = systemReason();
        return false;
    }
    if (rename(temp.path.c_str(), target.c_str()) != 0) {
        reason = systemReason();
        return false;
    }
    temp.keep = true;

    // Make the rename itself durable; the new listing is in place either way.
    Fd dir(open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) {
        fsync(dir.fd);
    }
    removeStaleTemporaries(directoryOf(target), base);
    return true;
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
