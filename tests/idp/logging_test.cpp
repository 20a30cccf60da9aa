// The console log system and the installed log system.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "idp/logging.h"

namespace {

using idp::logging::LogLevel;

// Two log systems are tested: the console one, by capturing stderr, and a recording one installed
// through the global functions. Both have to drop messages below their level, and the global
// functions must go quiet after shutdown.
TEST(ConsoleLogSystem, OneLinePerMessageAtOrAboveItsLevel) {
    idp::logging::ConsoleLogSystem console(LogLevel::Debug);
    testing::internal::CaptureStderr();
    console.Log(LogLevel::Trace, "Tag", "too verbose");
    console.Log(LogLevel::Off, "Tag", "never");
    // Each control character becomes one space, so the carriage return and the escape give the two
    // spaces before "[2J" in the pattern. A message thus cannot start a line of its own or control
    // the terminal.
    console.Log(LogLevel::Error, "Tag", "first\nsecond\r\x1b[2J");
    console.Log(LogLevel::Debug, "Other", "plain");
    const std::string written = testing::internal::GetCapturedStderr();
    const std::regex expected(
        R"(\[ERROR\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Tag: first second  \[2J\n)"
        R"(\[DEBUG\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Other: plain\n)");
    // regex_match must cover the whole capture, so a line from the Trace or Off message would fail
    // the test.
    EXPECT_TRUE(std::regex_match(written, expected)) << written;
}

// Stores whatever reaches it without looking at the level, so the filtering seen in the test is
// done by Write, before Log is called.
class Recorder : public idp::logging::LogSystem {
public:
    explicit Recorder(LogLevel level) : level_(level) {}
    LogLevel GetLogLevel() const override { return level_; }
    void Log(LogLevel, const char*, const std::string& message) override { messages.push_back(message); }
    std::vector<std::string> messages;

private:
    LogLevel level_;
};

TEST(InstalledLogSystem, FiltersByLevelAndStopsAtShutdown) {
    auto recorder = std::make_shared<Recorder>(LogLevel::Info);
    idp::logging::InitializeLogging(recorder);
    EXPECT_TRUE(idp::logging::IsEnabled(LogLevel::Info));
    EXPECT_FALSE(idp::logging::IsEnabled(LogLevel::Trace));
    idp::logging::Write(LogLevel::Warn, "T", "kept");
    idp::logging::Write(LogLevel::Trace, "T", "dropped");
    idp::logging::ShutdownLogging();
    // Even the Fatal level is off once no system is installed.
    EXPECT_FALSE(idp::logging::IsEnabled(LogLevel::Fatal));
    idp::logging::Write(LogLevel::Error, "T", "after shutdown");
    // The recorder outlives the shutdown through the test's pointer, and the late Error message
    // must not have reached it.
    EXPECT_EQ(recorder->messages, std::vector<std::string>{"kept"});
}

}  // namespace
