// The lines on standard error: diagnostic, plain, empty and trace lines.
#include <gtest/gtest.h>

#include <regex>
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

TEST(Results, TextKeepsItsBytesAndALineGetsItsLineFeed) {
    testing::internal::CaptureStdout();
    base::resultText("a\n\nb\nc");
    base::resultLine("accessToken is  valid");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\n\nb\ncaccessToken is  valid\n");
}

TEST(TraceLine, OneLineWithItsTimeAndTagWhateverItIsGiven) {
    testing::internal::CaptureStderr();
    base::traceLine("Tag", "first\nsecond\r\x1b[2J");
    base::traceLine("Other", "plain");
    const std::string written = testing::internal::GetCapturedStderr();
    const std::regex expected(
        R"(\[TRACE\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Tag: first second  \[2J\n)"
        R"(\[TRACE\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Other: plain\n)");
    EXPECT_TRUE(std::regex_match(written, expected)) << written;
}

}  // namespace
