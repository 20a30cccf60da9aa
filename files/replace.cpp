#include "files/replace.h"

#include "base/owners.h"

#include <cerrno>
#include <ctime>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

using base::Descriptor;

// A temporary file that is removed unless it was renamed into place.
struct TempPath {
    int directory = -1;
    std::string name;
    bool keep = false;
    TempPath() = default;
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    ~TempPath() {
        if (!name.empty() && !keep) {
            unlinkat(directory, name.c_str(), 0);
        }
    }
};

std::string systemReason() {
    return std::strerror(errno);
}

using Dir = std::unique_ptr<DIR, base::Free<closedir>>;

// The temporary files of replaceEntry() for the token file `base` are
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
void removeStaleTemporaries(int directory, const std::string& base) {
    Descriptor listed(openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listed.get() < 0) {
        return;
    }
    Dir dir(fdopendir(listed.get()));
    if (!dir) {
        return;
    }
    listed.release();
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

// Six characters for the name of a new temporary file.
std::string randomSuffix() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[temporaryRandomChars] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy source: the clock and the process id will do, as
        // O_EXCL refuses a name that is taken.
        const auto seed = static_cast<unsigned long>(getpid()) ^ static_cast<unsigned long>(clock());
        for (std::size_t i = 0; i < sizeof bytes; ++i) {
            bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
        }
    }
    std::string suffix;
    for (unsigned char byte : bytes) {
        suffix += alphabet[byte % (sizeof alphabet - 1)];
    }
    return suffix;
}

// Creates and locks a new temporary file for `base` in `directory`, and gives
// its descriptor (-1 on failure, with the reason). Another run's clean-up may
// take the file for stale in the moment between its creation and its lock;
// the lock then fails, or the file is found unlinked once locked, and a new
// one is made.
int createTemporary(int directory, const std::string& base, TempPath& temp, std::string& reason) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::string name = temporaryPrefix(base) + randomSuffix();
        Descriptor created(openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  S_IRUSR | S_IWUSR));
        if (created.get() < 0) {
            if (errno == EEXIST) {
                continue;
            }
            reason = systemReason();
            return -1;
        }
        struct stat st;
        if (flock(created.get(), LOCK_EX | LOCK_NB) == 0 && fstat(created.get(), &st) == 0 && st.st_nlink > 0) {
            temp.directory = directory;
            temp.name = name;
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

void syncDirectory(int directory) {
    Descriptor synced(openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (synced.get() >= 0) {
        fsync(synced.get());
    }
}

// Whether the new file may keep the read bits of the old one, `held`. The
// new file belongs to this user and nobody else may write it. The read bits
// the user gave a file are kept, but only where they are surely the user's
// word: a file of the user's with no other name (a hard link that someone
// planted could lend the read bits of another of the user's files), in a
// directory that nobody but the user and root can write to.
bool keepsReadBits(int directory, const struct stat& held) {
    struct stat dir;
    if (held.st_uid != geteuid() || held.st_nlink != 1 || fstat(directory, &dir) != 0) {
        return false;
    }
    return (dir.st_uid == geteuid() || dir.st_uid == 0) && (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool stillHeld(int directory, const std::string& name, const struct stat& held, std::string& reason) {
    struct stat now;
    if (fstatat(directory, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        reason = errno == ENOENT ? "removed by another run meanwhile" : systemReason();
        return false;
    }
    if (now.st_dev != held.st_dev || now.st_ino != held.st_ino) {
        reason = "replaced by another run meanwhile";
        return false;
    }
    return true;
}

namespace {

// A new temporary file for `name` in `directory` holding bytes, with `mode`,
// on disk, and locked (createTemporary); -1, with the reason, on failure.
int writtenTemporary(int directory, const std::string& name, const std::string& bytes, mode_t mode, TempPath& temp,
                     std::string& reason) {
    Descriptor fd(createTemporary(directory, name, temp, reason));
    if (fd.get() < 0) {
        return -1;
    }
    if (fchmod(fd.get(), mode) != 0 || !writeAll(fd.get(), bytes) || fsync(fd.get()) != 0) {
        reason = systemReason();
        return -1;
    }
    return fd.release();
}

// The written file's descriptor, with its lock, to `written` when given;
// then the new entry made durable and the killed runs' temporaries removed.
void settle(int directory, const std::string& name, Descriptor& fd, WrittenFile* written) {
    if (written != nullptr && fstat(fd.get(), &written->st) == 0) {
        written->fd.reset(fd.release());
    }
    // Make the new entry itself durable; the file is in place either way.
    syncDirectory(directory);
    removeStaleTemporaries(directory, name);
}

}  // namespace

bool replaceEntry(int directory, const std::string& name, const std::string& bytes, const struct stat* held,
                  std::string& reason, WrittenFile* written) {
    mode_t mode = S_IRUSR | S_IWUSR;
    if (held != nullptr) {
        if (!stillHeld(directory, name, *held, reason)) {
            return false;
        }
        if (keepsReadBits(directory, *held)) {
            mode |= held->st_mode & (S_IRGRP | S_IROTH);
        }
    }

    TempPath temp;
    Descriptor fd(writtenTemporary(directory, name, bytes, mode, temp, reason));
    if (fd.get() < 0) {
        return false;
    }
    // Checked again just before the rename: the wait for the disk is the
    // longest moment of the write.
    if (held != nullptr && !stillHeld(directory, name, *held, reason)) {
        return false;
    }
    // Renamed while it is still open and locked, so that no clean-up can
    // take it for stale before it is in place.
    if (renameat(directory, temp.name.c_str(), directory, name.c_str()) != 0) {
        reason = systemReason();
        return false;
    }
    temp.keep = true;
    settle(directory, name, fd, written);
    return true;
}

bool createEntry(int directory, const std::string& name, const std::string& bytes, bool& taken,
                 std::string& reason, WrittenFile* written) {
    taken = false;
    TempPath temp;
    Descriptor fd(writtenTemporary(directory, name, bytes, S_IRUSR | S_IWUSR, temp, reason));
    if (fd.get() < 0) {
        return false;
    }
    // A link, unlike a rename, never takes a name that is in use: of two
    // runs that create the entry at once, one gets it and the other EEXIST.
    // Made while the temporary file is open and locked, as a rename is.
    if (linkat(directory, temp.name.c_str(), directory, name.c_str(), 0) != 0) {
        taken = errno == EEXIST;
        reason = systemReason();
        return false;
    }
    unlinkat(directory, temp.name.c_str(), 0);
    temp.keep = true;
    settle(directory, name, fd, written);
    return true;
}

bool removeEntry(int directory, const std::string& name, const struct stat& held, std::string& reason) {
    if (!stillHeld(directory, name, held, reason)) {
        return false;
    }
    if (unlinkat(directory, name.c_str(), 0) != 0) {
        reason = systemReason();
        return false;
    }
    syncDirectory(directory);
    removeStaleTemporaries(directory, name);
    return true;
}

}  // namespace files
