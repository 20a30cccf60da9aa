/*
 * Reads small files, or only judges them, by the opened descriptor and not by the path. A read by
 * path goes through openWalked(), which gives the descriptor and the stat of its directory, then
 * readOpenedFile(), where trusted() applies the rules before a byte is read. judgeFile() shares
 * the walk and the judgement but reads nothing. The caller's text is assigned only after the whole
 * read succeeded, and the working buffers are wiped on success and failure alike.
 */
#include "files/small_file.h"

#include "base/owners.h"
#include "base/wipe.h"
#include "files/shared_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

std::string tooLarge(std::size_t maxBytes) {
    return "larger than " + std::to_string(maxBytes) + " bytes";
}

// Whether the opened file `st`, in the directory `directory`, may be read by
// the rules.
bool trusted(const struct stat& st, const struct stat& directory, const FileRules& rules, std::string& reason) {
    if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    if (!trustedEntry(directory, st.st_uid, reason)) {
        return false;
    }
    if (rules.ownerRootOrUser && st.st_uid != 0 && st.st_uid != geteuid()) {
        reason = "owned by uid " + std::to_string(st.st_uid) + ", neither root nor this user";
        return false;
    }
    if ((rules.ownerRootOrUser || rules.othersCannotWrite) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = "writable by group or others";
        return false;
    }
    // The size is judged here from fstat, before reading; readOpenedFile() counts again as the
    // bytes arrive.
    return withinMaxBytes(static_cast<unsigned long long>(st.st_size), rules, reason);
}

}  // namespace

bool withinMaxBytes(unsigned long long bytes, const FileRules& rules, std::string& reason) {
    // The limit itself is allowed: with maxBytes 16384, a file of 16384 bytes passes and one of
    // 16385 is refused.
    if (!rules.cutAtMax && bytes > rules.maxBytes) {
        reason = tooLarge(rules.maxBytes);
        return false;
    }
    return true;
}

namespace {

// Every directory and link on the way is checked by the walk; the file at
// the end is opened (with `flags`) in the directory it checked, without
// following a link.
bool openWalked(const std::string& path, const FileRules& rules, int flags, base::Descriptor& fd,
                WalkedPath& walked, FileProblem& problem) {
    int error = 0;
    if (!walkPath(path, rules.followLinks, walked, problem.reason, error)) {
        // A refusal by the walk's rules leaves error at 0, so cannotOpen stays false and a caller
        // can tell it from a missing path.
        problem.cannotOpen = error == ENOENT || error == EACCES || error == ENOTDIR;
        return false;
    }
    fd.reset(openat(walked.directory.get(), walked.name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        problem.cannotOpen = errno != ELOOP;
        problem.reason = errno == ELOOP && !rules.followLinks ? "a symbolic link" : std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool readSmallFile(const std::string& path, const FileRules& rules, std::string& text, FileProblem& problem) {
    WalkedPath walked;
    base::Descriptor fd;
    return openWalked(path, rules, O_RDONLY | O_NONBLOCK | O_NOCTTY, fd, walked, problem) &&
           readOpenedFile(fd.get(), walked.directoryStat, rules, text, problem);
}

bool judgeFile(const std::string& path, const FileRules& rules, FileProblem& problem) {
    WalkedPath walked;
    base::Descriptor fd;
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing with ELOOP, so a link left at
    // the end is refused later by trusted(), as not a regular file.
    if (!openWalked(path, rules, O_PATH, fd, walked, problem)) {
        return false;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        problem.reason = std::strerror(errno);
        return false;
    }
    FileRules anySize = rules;
    anySize.cutAtMax = true;
    return trusted(st, walked.directoryStat, anySize, problem.reason);
}

bool readOpenedFile(int fd, const struct stat& directory, const FileRules& rules, std::string& text,
                    FileProblem& problem) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        problem.reason = std::strerror(errno);
        return false;
    }
    if (!trusted(st, directory, rules, problem.reason)) {
        return false;
    }
    // Room for the whole file at once: a string that grows leaves copies of
    // what it held in the buffers it frees. The file may hold a secret.
    std::string read;
    // A 100-byte file under a limit of 16384 reserves 101 bytes; the minimum keeps a huge file
    // read with cutAtMax from reserving by its full size.
    read.reserve(static_cast<std::size_t>(std::min<unsigned long long>(
                     static_cast<unsigned long long>(st.st_size), rules.maxBytes)) + 1);
    char buffer[8192];
    const struct Cleared {
        char* bytes;
        std::size_t size;
        ~Cleared() { base::wipe(bytes, size); }
    } cleared{buffer, sizeof buffer};
    base::WipeOnExit readWiped(read);
    for (;;) {
        // With cutAtMax and maxBytes 10000, full reads take 8192 bytes, then 1808, then room is 0
        // and the loop ends. Without it the whole buffer is offered, so that a byte past the limit
        // is seen and refused.
        const std::size_t room = rules.cutAtMax ? std::min(sizeof buffer, rules.maxBytes - read.size()) : sizeof buffer;
        if (room == 0) {
            break;
        }
        const ssize_t n = ::read(fd, buffer, room);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            problem.reason = std::strerror(errno);
            return false;
        }
        if (n == 0) {
            break;
        }
        read.append(buffer, static_cast<std::size_t>(n));
        // The file may grow while it is read.
        if (read.size() > rules.maxBytes) {
            problem.reason = tooLarge(rules.maxBytes);
            return false;
        }
    }
    text = read;
    return true;
}

bool readFirstLine(const std::string& path, const FileRules& rules, std::string& line, FileProblem& problem) {
    std::string text;
    const base::WipeOnExit textWiped(text);
    if (!readSmallFile(path, rules, text, problem)) {
        return false;
    }
    // "abc\r\n" gives end 4, then 3 once the carriage return is dropped, so the line is "abc".
    // Text without a newline is one line, and an empty file gives an empty line and true.
    auto end = text.find('\n');
    if (end == std::string::npos) {
        end = text.size();
    }
    if (end > 0 && text[end - 1] == '\r') {
        --end;
    }
    line.assign(text, 0, end);
    return true;
}

}  // namespace files
