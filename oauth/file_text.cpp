/*
 * Reads a small file in guarded steps, each of which must pass before the next. The path is
 * resolved through its links first, the result is opened once, and type, owner and size are then
 * taken from the open descriptor, so they describe the file that is read. The caller's string
 * changes only on success.
 */
#include "oauth/file_text.h"

#include "oauth/descriptor.h"
#include "oauth/shared_dir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oauth {

namespace {

std::string tooLarge(std::size_t maxBytes) {
    return "larger than " + std::to_string(maxBytes) + " bytes";
}

}  // namespace

bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text, FileProblem& problem) {
    // Links are followed here, one by one, so that each is checked; the file
    // at the end is opened without following any.
    std::string target;
    if (!resolveLinks(path, target, problem.reason)) {
        return false;
    }
    const Descriptor fd(open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (fd.get() < 0) {
        // ELOOP means that a link stood at the end of the resolved path and O_NOFOLLOW refused it,
        // so it counts as a refusal, not as a file that cannot be opened.
        problem.cannotOpen = errno != ELOOP;
        problem.reason = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        problem.reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        problem.reason = "not a regular file";
        return false;
    }
    if (!trustedEntry(directoryOf(target), st.st_uid, problem.reason)) {
        return false;
    }
    // A file of exactly maxBytes passes.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        problem.reason = tooLarge(maxBytes);
        return false;
    }
    std::string read;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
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
        if (read.size() > maxBytes) {
            problem.reason = tooLarge(maxBytes);
            return false;
        }
    }
    text = std::move(read);
    return true;
}

bool readFirstLine(const std::string& path, std::size_t maxBytes, std::string& line, FileProblem& problem) {
    std::string text;
    if (!readRegularFile(path, maxBytes, text, problem)) {
        return false;
    }
    // "ab\r\ncd" has its line feed at 3, the carriage return before it moves the end to 2, and the
    // line is "ab". An empty file gives an empty line and true.
    auto end = text.find('\n');
    if (end == std::string::npos) {
        end = text.size();
    }
    if (end > 0 && text[end - 1] == '\r') {
        --end;
    }
    line = text.substr(0, end);
    return true;
}

}  // namespace oauth
