#include "idp/logging.h"

#include "idp/real_time.h"

#include <date/date.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

namespace idp {
namespace logging {

namespace {

// The one piece of process-wide mutable state of the layer: the log system
// that the program installed for its run.
struct Installed {
    std::mutex mutex;
    std::shared_ptr<LogSystem> logSystem;
};

Installed& installed() {
    static Installed instance;
    return instance;
}

// UTC, "YYYY-MM-DD HH:MM:SS.mmm", from 64-bit counts: no time_t, which is 32
// bits on some targets and would wrap in 2038.
std::string timestamp() {
    const auto now = date::floor<std::chrono::milliseconds>(RealTimeNow());
    return date::format("%F %T", now);
}

}  // namespace

LogSystem::~LogSystem() = default;

ConsoleLogSystem::ConsoleLogSystem(LogLevel level) : level_(level) {}

LogLevel ConsoleLogSystem::GetLogLevel() const {
    return level_;
}

void ConsoleLogSystem::Log(LogLevel level, const char* tag, const std::string& message) {
    if (level == LogLevel::Off || static_cast<int>(level) > static_cast<int>(level_)) {
        return;
    }
    std::string line;
    line.reserve(message.size() + 64);
    line += '[';
    line += LevelName(level);
    line += "] ";
    line += timestamp();
    line += ' ';
    line += OneLine(tag != nullptr ? tag : "");
    line += ": ";
    line += OneLine(message);
    line += '\n';
    // One write per line so that lines from different threads do not mix.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void InitializeLogging(std::shared_ptr<LogSystem> logSystem) {
    auto& state = installed();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.logSystem = std::move(logSystem);
}

void ShutdownLogging() {
    std::shared_ptr<LogSystem> old;
    {
        auto& state = installed();
        std::lock_guard<std::mutex> lock(state.mutex);
        old.swap(state.logSystem);
    }
    // `old` is released here, outside the lock.
}

std::shared_ptr<LogSystem> GetLogSystem() {
    auto& state = installed();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.logSystem;
}

bool IsEnabled(LogLevel level) {
    if (level == LogLevel::Off) {
        return false;
    }
    const auto logSystem = GetLogSystem();
    return logSystem && static_cast<int>(level) <= static_cast<int>(logSystem->GetLogLevel());
}

void Write(LogLevel level, const char* tag, const std::string& message) {
    if (level == LogLevel::Off) {
        return;
    }
    const auto logSystem = GetLogSystem();
    if (logSystem && static_cast<int>(level) <= static_cast<int>(logSystem->GetLogLevel())) {
        logSystem->Log(level, tag, message);
    }
}

const char* LevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Off:
        return "OFF";
    case LogLevel::Fatal:
        return "FATAL";
    case LogLevel::Error:
        return "ERROR";
    case LogLevel::Warn:
        return "WARN";
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Trace:
        return "TRACE";
    }
    return "?";
}

std::string OneLine(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            c = ' ';
        }
    }
    return out;
}

}  // namespace logging
}  // namespace idp
