#include "files/replace.h"

#include "base/owners.h"
#include "files/shared_dir.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace files {

namespace {

using base::Descriptor;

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

using Dir = std::unique_ptr<DIR, base::Free<closedir>>;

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

bool replaceFile(const std::string& path, const std::string& bytes, std::string& reason) {
    std::string target;
    if (!resolveLinks(path, target, reason)) {
        return false;
    }
    const std::string directory = directoryOf(target);
    const std::string base = baseNameOf(target);

    // The new file belongs to this user; it keeps the old one's mode only
    // when that was this user's too.
    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat existing;
    if (lstat(target.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            reason = "not a regular file";
            return false;
        }
        if (!trustedEntry(directory, existing.st_uid, reason)) {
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

bool removeFile(const std::string& path, std::string& reason) {
    std::string target;
    if (!resolveLinks(path, target, reason)) {
        return false;
    }
    const std::string directory = directoryOf(target);
    struct stat existing;
    if (lstat(target.c_str(), &existing) != 0) {
        reason = systemReason();
        return false;
    }
    if (!S_ISREG(existing.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    if (!trustedEntry(directory, existing.st_uid, reason)) {
        return false;
    }
    if (unlink(target.c_str()) != 0) {
        reason = systemReason();
        return false;
    }
    Descriptor dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        fsync(dir.get());
    }
    removeStaleTemporaries(directory, baseNameOf(target));
    return true;
}

}  // namespace files
