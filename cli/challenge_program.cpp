#include "cli/challenge_program.h"

#include "base/lines.h"
#include "base/owners.h"
#include "base/text.h"
#include "base/wipe.h"
#include "cli/common.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// What is read of the program's standard output: the answer is its first
// line, and an answer goes into one request to the service.
constexpr std::size_t maxOutputBytes = 64 * 1024;
// A line of its standard error longer than this is passed on in parts.
constexpr std::size_t maxErrorLine = 1024;
// How often the wait looks whether the program has ended, when its streams
// stay open (something it started holds them).
constexpr int checkEveryMs = 50;
// Descriptors closed one by one where close_range() is not to be had.
constexpr long maxClosedOneByOne = 65536;

struct Pipe {
    base::Descriptor read;
    base::Descriptor write;
};

bool makePipe(Pipe& pipe, std::string& why) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        why = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    pipe.read.reset(ends[0]);
    pipe.write.reset(ends[1]);
    return true;
}

// In the child, between fork and execve: async-signal-safe calls only.
[[noreturn]] void becomeProgram(char* const argv[], pid_t run, int input, int output, int error, int report,
                                long openMax) {
    setpgid(0, 0);
    // Best effort (an emulator may not pass it on); a run killed before
    // this line has nothing left to answer for.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != run) {
        _exit(127);
    }
    struct sigaction standard;
    std::memset(&standard, 0, sizeof standard);
    standard.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(error, 2) < 0 || dup2(report, 3) < 0 ||
        fcntl(3, F_SETFD, FD_CLOEXEC) != 0) {
        _exit(127);
    }
    // Whatever the run holds open stays out of reach, O_CLOEXEC or not.
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 4U, ~0U, 0U) != 0)
#endif
    {
        for (long fd = 4; fd < openMax; ++fd) {
            close(static_cast<int>(fd));
        }
    }
    execve(argv[0], argv, environ);
    const int failure = errno;
    const ssize_t told = write(3, &failure, sizeof failure);
    (void)told;
    _exit(127);
}

// Ends the program's process group, the program first among them.
void endGroup(pid_t pid) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

void reap(pid_t pid, int& status) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Whether the program has ended (left as a zombie, so that its group id
// cannot be taken by another process meanwhile).
bool ended(pid_t pid) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Its standard error, line by line, each made fit for one line.
class ErrorLines {
public:
    void add(const char* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (bytes[i] == '\n') {
                flush();
            } else {
                pending_.push_back(bytes[i]);
                if (pending_.size() >= maxErrorLine) {
                    flush();
                }
            }
        }
    }
    void flush() {
        if (!pending_.empty() && pending_.back() == '\r') {
            pending_.pop_back();
        }
        if (!pending_.empty()) {
            base::plainLine("challenge program: " + base::oneLine(pending_));
        }
        pending_.clear();
    }

private:
    std::string pending_;
};

// Reads what is there on `fd`; false once it is closed (end of stream or
// failure).
bool readSome(int fd, std::string* into, ErrorLines* lines) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    if (n <= 0) {
        return false;
    }
    const auto size = static_cast<std::size_t>(n);
    if (into != nullptr && into->size() < maxOutputBytes) {
        into->append(buffer, std::min(size, maxOutputBytes - into->size()));
    }
    if (lines != nullptr) {
        lines->add(buffer, size);
    }
    base::wipe(buffer, sizeof buffer);
    return true;
}

std::string statusText(int status) {
    if (WIFSIGNALED(status)) {
        return "was ended by signal " + std::to_string(WTERMSIG(status));
    }
    return "ended with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

bool challengeProgramUsable(const std::string& path, std::string& reason) {
    files::FileProblem problem;
    if (!files::judgeFile(path, secretFileRules(), problem)) {
        reason = problem.reason;
        return false;
    }
    return true;
}

bool runChallengeProgram(const std::string& path, const std::string& input,
                         std::chrono::steady_clock::time_point deadline, std::string& answer, std::string& why) {
    const std::string named = "the challenge program " + shown(path);
    Pipe in;
    Pipe out;
    Pipe err;
    Pipe report;
    if (!makePipe(in, why) || !makePipe(out, why) || !makePipe(err, why) || !makePipe(report, why)) {
        return false;
    }
    struct rlimit files {};
    const long openMax = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                             ? std::min<long>(static_cast<long>(files.rlim_cur), maxClosedOneByOne)
                             : maxClosedOneByOne;
    std::string program = path;
    char* argv[] = {program.data(), nullptr};
    const pid_t run = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        why = "cannot start " + named + ": " + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        becomeProgram(argv, run, in.read.get(), out.write.get(), err.write.get(), report.write.get(), openMax);
    }
    // Either side may come first; the other's call then fails harmlessly.
    setpgid(pid, pid);
    in.read.reset(-1);
    out.write.reset(-1);
    err.write.reset(-1);
    report.write.reset(-1);
    fcntl(in.write.get(), F_SETFL, O_NONBLOCK);

    std::string output;
    const base::WipeOnExit outputWiped(output);
    ErrorLines errorLines;
    std::size_t written = 0;
    bool exited = false;
    bool timedOut = false;
    for (;;) {
        if (!exited && ended(pid)) {
            exited = true;
            // What it started goes with it.
            endGroup(pid);
        }
        if (exited && out.read.get() < 0 && err.read.get() < 0) {
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = !exited;
            break;
        }
        struct pollfd watched[3] = {{in.write.get(), POLLOUT, 0}, {out.read.get(), POLLIN, 0},
                                    {err.read.get(), POLLIN, 0}};
        const int wait = static_cast<int>(std::min<long long>(left.count(), checkEveryMs));
        if (poll(watched, 3, wait) < 0 && errno != EINTR) {
            why = std::string("cannot wait for ") + named + ": " + std::strerror(errno);
            endGroup(pid);
            int status = 0;
            reap(pid, status);
            return false;
        }
        if ((watched[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = write(in.write.get(), input.data() + written, input.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            // All of it, or a program that does not read it.
            if (written == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                in.write.reset(-1);
            }
        }
        if ((watched[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0 && !readSome(out.read.get(), &output, nullptr)) {
            out.read.reset(-1);
        }
        if ((watched[2].revents & (POLLIN | POLLERR | POLLHUP)) != 0 &&
            !readSome(err.read.get(), nullptr, &errorLines)) {
            err.read.reset(-1);
        }
    }
    endGroup(pid);
    int status = 0;
    reap(pid, status);
    errorLines.flush();
    int failure = 0;
    if (read(report.read.get(), &failure, sizeof failure) == static_cast<ssize_t>(sizeof failure)) {
        why = "cannot run " + named + ": " + std::strerror(failure);
        return false;
    }
    if (timedOut) {
        why = named + " did not finish in the time the run had left; it was ended";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = named + " " + statusText(status);
        return false;
    }
    const auto end = output.find('\n');
    answer.assign(output, 0, end == std::string::npos ? output.size() : end);
    if (!answer.empty() && answer.back() == '\r') {
        answer.pop_back();
    }
    if (answer.empty()) {
        why = named + " wrote no answer on the first line of its standard output";
        return false;
    }
    return true;
}
