#include "files/shared_dir.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace files {

namespace {

// As many links as the kernel follows in one path.
constexpr int maxLinks = 40;

}  // namespace

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool trustedEntry(const std::string& directory, uid_t owner, std::string& reason) {
    struct stat dir;
    if (stat(directory.c_str(), &dir) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    if (!shared || owner == geteuid() || owner == dir.st_uid) {
        return true;
    }
    reason = "owned by another user (uid " + std::to_string(owner) +
             ") in a sticky directory that everyone can write to";
    return false;
}

bool resolveLinks(const std::string& path, std::string& target, std::string& reason) {
    std::string current = path;
    for (int depth = 0; depth < maxLinks; ++depth) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = current;
            return true;
        }
        if (!trustedEntry(directoryOf(current), st.st_uid, reason)) {
            reason = "a symbolic link " + reason;
            return false;
        }
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t n = readlink(current.c_str(), buffer.data(), buffer.size() - 1);
        if (n <= 0) {
            reason = n < 0 ? std::strerror(errno) : "an empty symbolic link";
            return false;
        }
        const std::string link(buffer.data(), static_cast<std::size_t>(n));
        current = link[0] == '/' ? link : directoryOf(current) + "/" + link;
    }
    reason = std::strerror(ELOOP);
    return false;
}

}  // namespace files
