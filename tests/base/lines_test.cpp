// The lines on standard error: diagnostic, plain, empty and trace lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

#include "base/lines.h"

namespace {

// Only the diagnostic line gets the DEBUG prefix, and the empty line is a bare line feed.
TEST(Lines, EachKindEndsWithALineFeed) {
    testing::internal::CaptureStderr();
    base::diagnosticLine("checking outcome");
    base::plainLine("token not found!!");
    base::emptyLine();
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "DEBUG - checking outcome\ntoken not found!!\n\n");
}

// Nothing is added between calls: the first text ends without a line feed, so the second continues
// its line after "c".
TEST(Output, TextKeepsItsBytes) {
    testing::internal::CaptureStdout();
    base::outputText("a\n\nb\nc");
    base::outputText("accessToken is  valid\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\n\nb\ncaccessToken is  valid\n");
}

// Control characters come out as \x and two hex digits, so a given text can neither start a new
// line nor send the terminal an escape sequence. ESC becomes \x1B and the harmless "[2J" after it
// stays.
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
    // Writes until the pipe refuses a whole block. At 4096 bytes, Linux's PIPE_BUF, a block goes
    // in entirely or not at all.
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
    const int saved = dup(2);
    dup2(ends[1], 2);
    // The deadline is a point in time and not a length per line, so both lines share the same 50
    // ms. With no reader, a write without a deadline would block here for good.
    base::setWriteDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    base::plainLine("lost");
    base::plainLine("lost too");
    // The deadline is process-wide state and would otherwise reach the tests that follow.
    base::setWriteDeadline(std::nullopt);
    dup2(saved, 2);
    close(saved);
    // With the filler closed and descriptor 2 restored, this is the last write end. Were it left
    // open, the read loop below would wait for more instead of meeting the end.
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

// The whole text must match, in order and without signs, spaces or a hex prefix. "2049:131077:5"
// fails although it starts with the right pair.
TEST(JournalStream, NamesTheStreamOnlyAsTwoWholeDecimalNumbers) {
    const struct {
        const char* value;
        bool names;
    } cases[] = {
        {"2049:131077", true},
        {"002049:0131077", true},  // leading zeros are still decimal
        {"18446744073709551615:1", false},
        {"2049:131078", false},
        {"2050:131077", false},
        {"131077:2049", false},
        {"2049", false},
        {"2049:", false},
        {":131077", false},
        {"", false},
        {"2049:131077:", false},
        {"2049:131077:5", false},
        {"2049::131077", false},
        {"2049:131077 ", false},
        {" 2049:131077", false},
        {"+2049:131077", false},
        {"2049:-131077", false},
        {"0x801:131077", false},
        {"2049:131077\n", false},
        {"2049;131077", false},
        {"99999999999999999999999:131077", false},
        {"2049:99999999999999999999999", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::journalStreamNames(c.value, 2049, 131077), c.names) << c.value;
    }
    EXPECT_TRUE(base::journalStreamNames("18446744073709551615:0", UINTMAX_MAX, 0));
    // This number is 2^64, which would wrap to 0 and wrongly match the 0 asked for if overflow
    // went unnoticed.
    EXPECT_FALSE(base::journalStreamNames("18446744073709551616:0", 0, 0));
    // A null pointer is what getenv returns for an unset variable.
    EXPECT_FALSE(base::journalStreamNames(nullptr, 0, 0));
}

// What the lines and the decision write on a standard error that is a file,
// with JOURNAL_STREAM set to `value` (or, for "=", to the file's own st_dev:st_ino).
std::string writtenWithJournalStream(const std::string& value) {
    // An array and not a pointer to a literal, because mkstemp writes the chosen name over the Xs.
    char path[] = "/tmp/cogauth-lines-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    struct stat file;
    EXPECT_EQ(fstat(fd, &file), 0);
    const std::string named = value == "=" ? std::to_string(file.st_dev) + ':' + std::to_string(file.st_ino) : value;
    setenv("JOURNAL_STREAM", named.c_str(), 1);
    const int saved = dup(2);
    dup2(fd, 2);
    // The decision comes after the variable is set and descriptor 2 is redirected, since it
    // depends on both. The lines after it follow the outcome.
    base::decideJournalLines();
    base::diagnosticLine("starting");
    base::plainLine("cannot go on", base::Priority::Failure);
    base::plainLine("ignoring a file", base::Priority::Warning);
    base::emptyLine();
    base::traceLine("Tag", "call");
    dup2(saved, 2);
    close(saved);
    unsetenv("JOURNAL_STREAM");
    // With the variable gone, deciding again turns the prefixes off for later tests and must
    // return false.
    EXPECT_FALSE(base::decideJournalLines());
    std::string written;
    char buffer[4096];
    // Descriptor 2 was a duplicate of fd and shared its offset, which now stands after the written
    // lines.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        written.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    unlink(path);
    return written;
}

// The digit in angle brackets is the syslog level: 3 for a failure, 4 for a warning, 6 for
// diagnostic and empty lines, 7 for traces. Even the empty line carries one.
TEST(JournalStream, EachLineStartsWithItsPriorityWhenStandardErrorIsTheJournal) {
    const std::regex expected(
        R"(<6>DEBUG - starting\n<3>cannot go on\n<4>ignoring a file\n<6>\n)"
        R"(<7>\[TRACE\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Tag: call\n)");
    const std::string written = writtenWithJournalStream("=");
    EXPECT_TRUE(std::regex_match(written, expected)) << written;
}

TEST(JournalStream, NoLineChangesWhenStandardErrorIsNotTheJournal) {
    const std::regex expected(
        R"(DEBUG - starting\ncannot go on\nignoring a file\n\n)"
        R"(\[TRACE\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Tag: call\n)");
    // The first value is well formed but names another file; the other two name none.
    for (const char* value : {"1:1", "", "junk"}) {
        const std::string written = writtenWithJournalStream(value);
        EXPECT_TRUE(std::regex_match(written, expected)) << value << ": " << written;
    }
}

}  // namespace
