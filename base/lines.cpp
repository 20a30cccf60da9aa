#include "base/lines.h"

#include "base/real_time.h"
#include "base/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <optional>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

const std::string debugPrefix = "DEBUG - ";

namespace base {

namespace {

using Clock = std::chrono::steady_clock;

// See setAnswerInHand().
bool answerInHand = false;
// See setWriteDeadline().
std::optional<Clock::time_point> writeDeadline;
// See decideJournalLines().
bool toJournal = false;

void stopAtPassedLimit() {
    if (!answerInHand) {
        endRunIfLimitPassed();
    }
}

// Writes all of text to fd, waiting for room with poll() no later than the
// write deadline, and at most PIPE_BUF bytes at a time, which a pipe with
// room takes without blocking. false when the text could not all be written.
bool boundedWrite(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        int timeoutMs = -1;
        if (writeDeadline) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(*writeDeadline - Clock::now()).count();
            if (remaining <= 0) {
                return false;
            }
            timeoutMs = static_cast<int>(std::min<long long>(remaining, INT_MAX));
        }
        struct pollfd stream = {fd, POLLOUT, 0};
        const int ready = poll(&stream, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (stream.revents & POLLOUT) == 0) {
            return false;
        }
        const ssize_t n = write(fd, data, std::min<std::size_t>(left, PIPE_BUF));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void errorLine(const std::string& text, Priority priority) {
    stopAtPassedLimit();
    if (toJournal) {
        boundedWrite(2, '<' + std::to_string(static_cast<int>(priority)) + '>' + text + '\n');
    } else {
        boundedWrite(2, text + '\n');
    }
}

// A whole decimal number from `text` up to `end` (or the end of the text):
// digits only, at least one, no overflow.
bool wholeDecimal(const char*& text, char end, std::uintmax_t& value) {
    const char* start = text;
    value = 0;
    for (; *text != end; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
        const auto digit = static_cast<std::uintmax_t>(*text - '0');
        if (value > (UINTMAX_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    return text != start;
}

}  // namespace

void setAnswerInHand(bool inHand) {
    answerInHand = inHand;
}

void setWriteDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    writeDeadline = deadline;
}

void diagnosticLine(const std::string& text, Priority priority) {
    errorLine(debugPrefix + text, priority);
}

void plainLine(const std::string& text, Priority priority) {
    errorLine(text, priority);
}

void emptyLine() {
    errorLine("", Priority::Progress);
}

void traceLine(const char* tag, const std::string& message) {
    // UTC from 64-bit counts: no time_t, which is 32 bits on some targets.
    errorLine("[TRACE] " + dateTimeText(realTimeNow(), 3) + ' ' + oneLine(tag) + ": " + oneLine(message),
              Priority::Trace);
}

bool journalStreamNames(const char* value, std::uintmax_t device, std::uintmax_t inode) {
    std::uintmax_t namedDevice = 0;
    std::uintmax_t namedInode = 0;
    return value != nullptr && wholeDecimal(value, ':', namedDevice) && *value++ == ':' &&
           wholeDecimal(value, '\0', namedInode) && namedDevice == device && namedInode == inode;
}

bool decideJournalLines() {
    struct stat stream;
    toJournal = fstat(2, &stream) == 0 &&
                   journalStreamNames(std::getenv("JOURNAL_STREAM"), static_cast<std::uintmax_t>(stream.st_dev),
                                      static_cast<std::uintmax_t>(stream.st_ino));
    return toJournal;
}

bool journalLines() {
    return toJournal;
}

bool outputText(const std::string& text) {
    stopAtPassedLimit();
    return boundedWrite(1, text);
}

void endRunIfLimitPassed() {
    sigset_t pending;
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGALRM) != 1) {
        return;
    }
    // Letting the alarm through runs its handler, which ends the process.
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
}

}  // namespace base
