// Logging of the service layer.
//
// The program installs one log system for the run (InitializeLogging) and
// removes it before shutting the layer down (ShutdownLogging). The layer writes
// what it does at trace level: operation, host, HTTP status, sizes, elapsed
// time and retry decisions. It never logs a password, a token, an auth
// parameter or a request or response body. Every message is one line: the
// console log system replaces line breaks and other control characters.
#pragma once

#include <memory>
#include <string>

namespace idp {
namespace logging {

enum class LogLevel : int { Off = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5, Trace = 6 };

class LogSystem {
public:
    virtual ~LogSystem();
    // The most verbose level this log system takes.
    virtual LogLevel GetLogLevel() const = 0;
    virtual void Log(LogLevel level, const char* tag, const std::string& message) = 0;
};

// Writes each message at or above its level to standard error as one line,
// "[TRACE] 2026-12-16 15:12:00.123 tag: message" (UTC), and flushes.
class ConsoleLogSystem : public LogSystem {
public:
    explicit ConsoleLogSystem(LogLevel level);
    LogLevel GetLogLevel() const override;
    void Log(LogLevel level, const char* tag, const std::string& message) override;

private:
    LogLevel level_;
};

// Installs `logSystem` for the whole process, replacing any earlier one.
void InitializeLogging(std::shared_ptr<LogSystem> logSystem);

// Removes the installed log system. Writes nothing.
void ShutdownLogging();

// The installed log system, or null.
std::shared_ptr<LogSystem> GetLogSystem();

// True when a log system is installed and takes messages of `level`; lets a
// caller skip building a message nobody reads.
bool IsEnabled(LogLevel level);

// Hands `message` to the installed log system if it takes `level`.
void Write(LogLevel level, const char* tag, const std::string& message);

// Name of a level as it appears in a log line ("TRACE", "ERROR", ...).
const char* LevelName(LogLevel level);

// `text` with every control character replaced by a blank, so that it fits on
// one line.
std::string OneLine(const std::string& text);

}  // namespace logging
}  // namespace idp
