/*
 * Resolves a path one component at a time, checking owners and write bits on the way, and yields
 * an open directory plus the last name in it. walkPath() keeps a queue of components still to go
 * and a stack of open directories from "/" down. Each component is opened relative to the top of
 * the stack and judged by trustedEntry(); a link is then replaced by its target's components,
 * while a directory must pass trustedDirectory() before it is pushed.
 */
#include "files/shared_dir.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace files {

namespace {

// As many links as the kernel follows in one path.
constexpr int maxLinks = 40;

struct Step {
    base::Descriptor fd;
    struct stat st;
    std::string shown;
};

// Empty components vanish, so "/a//b/" gives "a" and "b"; "." and ".." are kept for walkPath() to
// handle.
std::deque<std::string> componentsOf(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.emplace_back(path, start, end - start);
        }
        start = end + 1;
    }
    return parts;
}

std::string joined(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// Whether a directory on the way may be walked through.
bool trustedDirectory(const struct stat& st, std::string& reason) {
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        reason = "a directory of another user (uid " + std::to_string(st.st_uid) + ")";
        return false;
    }
    // Mode 0777 is refused here, but 1777 passes, because trustedEntry() then judges the owner of
    // what is found inside.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
        reason = "a directory that group or others can write to, and not sticky";
        return false;
    }
    return true;
}

}  // namespace

// In a root-owned directory of mode 1777, entries of root and of this user pass, and one of uid
// 1001 is refused. In a directory that is not shared, the owner is not looked at.
bool trustedEntry(const struct stat& directory, uid_t owner, std::string& reason) {
    const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!shared || owner == geteuid() || owner == directory.st_uid) {
        return true;
    }
    reason = "owned by another user (uid " + std::to_string(owner) +
             ") in a sticky directory that everyone can write to";
    return false;
}

bool walkPath(const std::string& path, bool followLastLink, WalkedPath& out, std::string& reason, int& error) {
    error = 0;
    // A refusal by rule leaves error at 0, whereas failed() sets it to the errno value, so a
    // caller can tell the two apart.
    auto refuse = [&](const std::string& shown, const std::string& why) {
        reason = shown == path ? why : shown + ": " + why;
        return false;
    };
    auto failed = [&](const std::string& shown) {
        error = errno;
        return refuse(shown, std::strerror(error));
    };
    if (path.empty()) {
        errno = ENOENT;
        return failed(path);
    }
    std::string start = "/";
    if (path[0] != '/') {
        std::vector<char> cwd(PATH_MAX + 1);
        if (getcwd(cwd.data(), cwd.size()) == nullptr) {
            return failed(".");
        }
        start = cwd.data();
    }
    std::deque<std::string> todo = componentsOf(start);
    // The last of the user's own components, while no link was followed.
    const std::size_t lastGiven = todo.size() + componentsOf(path).size();
    for (auto& part : componentsOf(path)) {
        todo.push_back(std::move(part));
    }
    // Components of the start are not the user's words: messages name the
    // path as given from there on.
    std::size_t walked = 0;

    std::vector<std::unique_ptr<Step>> stack;
    // Clears the stack, so a reference to one of its steps must not be used after this call.
    auto pushRoot = [&]() {
        stack.clear();
        auto root = std::make_unique<Step>();
        root->fd.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        root->shown = "/";
        if (root->fd.get() < 0 || fstat(root->fd.get(), &root->st) != 0) {
            return failed("/");
        }
        std::string why;
        if (!trustedDirectory(root->st, why)) {
            return refuse("/", why);
        }
        stack.push_back(std::move(root));
        return true;
    };
    // The descriptor is duplicated because the stack's own copy goes away when walkPath() returns.
    auto finish = [&](const Step& here, const std::string& name, const std::string& shown) {
        out.directory.reset(fcntl(here.fd.get(), F_DUPFD_CLOEXEC, 0));
        out.directoryStat = here.st;
        out.name = name;
        out.shown = shown;
        return out.directory.get() >= 0 || failed(here.shown);
    };
    if (!pushRoot()) {
        return false;
    }
    int links = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.front());
        todo.pop_front();
        ++walked;
        if (part == ".") {
            continue;
        }
        // Goes back to the directory opened before this one, which has already passed the checks;
        // at "/" it stays there.
        if (part == "..") {
            if (stack.size() > 1) {
                stack.pop_back();
            }
            continue;
        }
        const bool last = todo.empty();
        const Step& here = *stack.back();
        // From /home/u, the path "a/t" makes lastGiven 4, so the fourth component is shown as
        // "a/t" and not as "/home/u/a/t". Once a link was followed, the full place is shown
        // instead.
        const std::string shown = walked == lastGiven && links == 0
                                      ? path
                                      : joined(here.shown, part);
        auto step = std::make_unique<Step>();
        Step& next = *step;
        // With O_PATH and O_NOFOLLOW a link is opened itself, so the owner check and readlinkat()
        // below act on the same object even if the name changes meanwhile.
        next.fd.reset(openat(here.fd.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        next.shown = shown;
        if (next.fd.get() < 0) {
            // A missing last name is a success, so that the caller can create it; a missing
            // directory on the way is a failure.
            if (last && errno == ENOENT) {
                return finish(here, part, shown);
            }
            return failed(shown);
        }
        if (fstat(next.fd.get(), &next.st) != 0) {
            return failed(shown);
        }
        std::string why;
        if (!trustedEntry(here.st, next.st.st_uid, why)) {
            return refuse(shown, S_ISLNK(next.st.st_mode) ? "a symbolic link " + why : why);
        }
        if (S_ISLNK(next.st.st_mode) && (!last || followLastLink)) {
            if (++links > maxLinks) {
                errno = ELOOP;
                return failed(path);
            }
            std::vector<char> buffer(PATH_MAX + 1);
            const ssize_t n = readlinkat(next.fd.get(), "", buffer.data(), buffer.size() - 1);
            if (n <= 0) {
                if (n == 0) {
                    return refuse(shown, "an empty symbolic link");
                }
                return failed(shown);
            }
            const std::string target(buffer.data(), static_cast<std::size_t>(n));
            auto parts = componentsOf(target);
            // The target goes before what is left: with "c" still to go, a link to "x/y" makes the
            // queue x, y, c. A relative target continues from the directory that holds the link,
            // as the link is never pushed.
            todo.insert(todo.begin(), parts.begin(), parts.end());
            if (target[0] == '/' && !pushRoot()) {
                return false;
            }
            continue;
        }
        // The last component is returned whatever its type, without trustedDirectory(); checking
        // what it is falls to the caller.
        if (last) {
            return finish(here, part, shown);
        }
        if (!S_ISDIR(next.st.st_mode)) {
            errno = ENOTDIR;
            return failed(shown);
        }
        if (!trustedDirectory(next.st, why)) {
            return refuse(shown, why);
        }
        stack.push_back(std::move(step));
    }
    // The path names "/" or ends in "." or "..": no name in a directory.
    errno = EISDIR;
    return failed(path);
}

}  // namespace files
