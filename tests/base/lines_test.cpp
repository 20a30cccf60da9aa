// The lines on standard error: diagnostic, plain, empty and trace lines.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <regex>
#include <unistd.h>
#include <string>

#include "base/lines.h"

namespace {

TEST(Lines, EachKindEndsWithALineFeed) {
    testing::internal::CaptureStderr();
    base::diagnosticLine("checking outcome");
    base::plainLine("token not found!!");
    base::emptyLine();
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "DEBUG - checking outcome\ntoken not found!!\n\n");
}

TEST(Output, TextKeepsItsBytes) {
    testing::internal::CaptureStdout();
    base::outputText("a\n\nb\nc");
    base::outputText("accessToken is  valid\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\n\nb\ncaccessToken is  valid\n");
}

TEST(TraceLine, OneLineWithItsTimeAndTagWhateverItIsGiven) {
    testing::internal::CaptureStderr();
    base::traceLine("Tag", "first\nsecond\r\x1b[2J");
    base::traceLine("Other", "plain");
    const std::string written = testing::internal::GetCapturedStderr();
    const std::regex expected(
        R"(\[TRACE\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Tag: first\\x0Asecond\\x0D\\x1B\[2J\n)"
        R"(\[TRACE\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Other: plain\n)");
    EXPECT_TRUE(std::regex_match(written, expected)) << written;
}

TEST(OutputText, KeepsTheBytes) {
    testing::internal::CaptureStdout();
    base::outputText("a\n\nb\nc");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\n\nb\nc");
}

TEST(Lines, AStreamWithoutRoomLosesTheLineOnceTheDeadlineHasPassed) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Full: a non-blocking second opening fills it; the descriptor written
    // through stays blocking.
    const int filler = open(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'x');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
    const int saved = dup(2);
    dup2(ends[1], 2);
    base::setWriteDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    base::plainLine("lost");
    base::plainLine("lost too");
    base::setWriteDeadline(std::nullopt);
    dup2(saved, 2);
    close(saved);
    close(ends[1]);
    std::string drained;
    char buffer[65536];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
        drained.append(buffer, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    EXPECT_EQ(drained.find("lost"), std::string::npos);
    EXPECT_FALSE(drained.empty());
}

}  // namespace
