/*
 * Checks a clock that subtracts an offset in minutes, read from a file, from the system time. The
 * fixture gives each test its own offset file; tests write it, read it through readOffset() or
 * now(), and compare both the result and the exact text on stderr. The remaining tests call the
 * arithmetic directly with fixed nanosecond counts, so they need neither file nor current time.
 * Between them they cover parsing, the refusal of files others could control, and corrections too
 * large for 64-bit nanoseconds.
 */
#include "files/utc_clock.h"

#include "stream_capture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::system_clock;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

system_clock::time_point at_ns(std::int64_t ns) {
    return system_clock::time_point(nanoseconds(ns));
}

// The running test's name, usable as a file name.
std::string unique_name() {
    // current_test_info() is null when no test is running, so this may be called only from within
    // one. Parameterized tests have names such as "ShiftsTheSystemTimeByTheFirstNumber/NoFile",
    // whose slash would otherwise be taken for a directory.
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    return name;
}

// An offset file of the test's own, removed afterwards.
class OffsetFile : public testing::Test {
protected:
    // The process id and test name keep tests that run at the same time in separate processes from
    // sharing a file.
    const std::string path = testing::TempDir() + "cogauth_gmt_offset_" + std::to_string(::getpid()) + "_" + unique_name();

    void SetUp() override { std::remove(path.c_str()); }
    void TearDown() override { std::remove(path.c_str()); }

    void write(const std::string& text) const {
        std::ofstream file(path, std::ios::trunc);
        file << text;
        // Closing flushes the buffer, so the check below also catches a write that fails only at
        // that point. A failed ASSERT leaves just this helper, not the calling test.
        file.close();
        ASSERT_TRUE(file) << path;
    }

    // Asks the clock once; expects the system time shifted back by `offset`
    // and the stderr line that reports it.
    void expect_shift(const files::aws_utc_clock& clock, std::int32_t offset) const {
        stream_capture err(2);
        const auto before = system_clock::now();
        const auto got = clock.now();
        const auto after = system_clock::now();
        // The clock is read between two readings of the system time, so its result must lie
        // between both after the same shift. With offset 60 that is one hour earlier; a negative
        // offset gives a later time.
        EXPECT_LE(before - minutes(offset), got);
        EXPECT_GE(after - minutes(offset), got);
        EXPECT_EQ(err.text(), "Time (CLOCK) is: " + std::to_string(files::aws_utc_clock::wholeSeconds(got)) + "\n");
    }
};

// read and applied differ when a number fits in 32 bits but its length in nanoseconds does not fit
// in 64: the number is still returned, yet the time is left unshifted.
struct offset_case {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    std::int32_t read;                // what readOffset gives
    std::int32_t applied;             // the shift now() applies
};

void PrintTo(const offset_case& c, std::ostream* os) {
    *os << c.name;
}

class OffsetFileCases : public OffsetFile, public testing::WithParamInterface<offset_case> {};

TEST_P(OffsetFileCases, ShiftsTheSystemTimeByTheFirstNumber) {
    const auto& c = GetParam();
    if (c.file) {
        write(*c.file);
    }
    EXPECT_EQ(files::aws_utc_clock::readOffset(path), c.read);
    expect_shift(files::aws_utc_clock(path), c.applied);
}

// 153722867 minutes are 9223372020000000000 ns, just under the 64-bit limit of
// 9223372036854775807; one minute more goes past it, so nothing is applied. 2147483648 is one
// above the 32-bit maximum and already reads as 0. Parsing skips leading white space and stops at
// the first character that is not a digit, so "1.5" gives 1, but a sign must touch its digits.
INSTANTIATE_TEST_SUITE_P(Cases, OffsetFileCases,
                         testing::Values(offset_case{"NoFile", std::nullopt, 0, 0},
                                         offset_case{"Empty", "", 0, 0},
                                         offset_case{"OneHourAhead", "60", 60, 60},
                                         offset_case{"FiveAndAHalfHoursBehind", "-330\n", -330, -330},
                                         offset_case{"BlankLineThenIndented", "\n  45", 45, 45},
                                         offset_case{"PlusSign", "+15", 15, 15},
                                         offset_case{"Letters", "abc", 0, 0},
                                         offset_case{"SignAlone", "- 5", 0, 0},
                                         offset_case{"Fraction", "1.5", 1, 1},
                                         offset_case{"NumberThenWord", "90 minutes", 90, 90},
                                         offset_case{"BeyondInt32", "2147483648", 0, 0},
                                         offset_case{"LargestThatFits", "153722867", 153722867, 153722867},
                                         offset_case{"CorrectionOverflows", "153722868", 153722868, 0},
                                         offset_case{"NegativeCorrectionOverflows", "-2147483648", -2147483647 - 1,
                                                     0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OffsetFile, ReadAfreshOnEveryCall) {
    const files::aws_utc_clock clock(path);
    write("60");
    // The same clock object serves both calls, so an offset remembered from construction or from
    // the first call would fail the second check.
    expect_shift(clock, 60);
    write("-330");
    expect_shift(clock, -330);
}

// Anyone can create files in /tmp: only a regular file of root or this user
// that no one else can change is trusted. Any other gives offset 0 and a line
// that says why.
TEST_F(OffsetFile, AFileOthersCouldHavePutOrChangedIsIgnoredWithALine) {
    // The link case needs a target that would be accepted on its own. If the link were followed,
    // the result would be 60 instead of 0. The fixture does not know this second file, so the test
    // removes it itself.
    const std::string good = path + "_good";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* why;
    } cases[] = {
        {"fifo", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
        {"directory", [&] { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, "not a regular file"},
        {"symbolic link to a good file", [&] { ASSERT_EQ(symlink(good.c_str(), path.c_str()), 0); },
         "a symbolic link"},
        {"group-writable", [&] { write("60"); ASSERT_EQ(chmod(path.c_str(), 0664), 0); },
         "writable by group or others"},
        {"writable by others", [&] { write("60"); ASSERT_EQ(chmod(path.c_str(), 0646), 0); },
         "writable by group or others"},
        {"another user's",
         [&] {
             write("43230");
             // Mode 0644 rules out the complaint about write permission, leaving the owner as the
             // cause.
             ASSERT_EQ(chmod(path.c_str(), 0644), 0);
             ASSERT_EQ(chown(path.c_str(), 54321, 54321), 0);
         },
         // In /tmp the rule for strangers' entries in sticky directories refuses it first.
         "owned by another user (uid 54321) in a sticky directory that everyone can write to"},
    };
    {
        std::ofstream(good) << "60";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's" && geteuid() != 0) {
            std::cout << "skipped \"" << c.name << "\": needs root, to give the file to another user\n";
            // Skips just this case, so the others still run without root.
            continue;
        }
        c.make();
        {
            stream_capture err(2);
            EXPECT_EQ(files::aws_utc_clock::readOffset(path), 0);
            EXPECT_EQ(err.text(), "ignoring clock offset file " + path + ": " + c.why + "\n");
        }
        // rmdir succeeds only for the directory case; std::remove takes the rest. For a symbolic
        // link it deletes the link and not its target. The path must be free again before the next
        // case creates its own entry.
        if (rmdir(path.c_str()) != 0) {
            std::remove(path.c_str());
        }
    }
    std::remove(good.c_str());
}

TEST_F(OffsetFile, ATrustedFileIsReadAndAMissingOneSaysNothing) {
    {
        // The block ends this capture before the second one below starts on the same descriptor.
        stream_capture err(2);
        EXPECT_EQ(files::aws_utc_clock::readOffset(path), 0);
        EXPECT_EQ(err.text(), "");
    }
    write("-330");
    // Sets the mode explicitly, so the result does not depend on the umask. Being readable by
    // everyone is no reason for refusal.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    stream_capture err(2);
    EXPECT_EQ(files::aws_utc_clock::readOffset(path), -330);
    EXPECT_EQ(err.text(), "");
}

// Overflow can arise in two places. For the 32-bit extremes the minutes already fail to convert to
// nanoseconds; for int64_min + 10 with offset 1 the conversion gives 60000000000, but subtracting
// it would pass the lower limit. Either way the system time comes back unchanged.
TEST(AwsUtcClock, ApplyOffsetKeepsTheSystemTimeWhenTheCorrectionDoesNotFit) {
    const struct {
        std::int64_t system_ns;
        std::int32_t offset;
        std::int64_t expected_ns;
    } cases[] = {
        {0, 60, -3600000000000},
        {1000000000, -330, 1000000000 + 330 * 60000000000LL},
        {0, -153722867, 9223372020000000000},
        {int64_min + 10, 1, int64_min + 10},
        {int64_max - 10, -1, int64_max - 10},
        {0, std::numeric_limits<std::int32_t>::max(), 0},
        {0, std::numeric_limits<std::int32_t>::min(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files::aws_utc_clock::applyOffset(at_ns(c.system_ns), c.offset), at_ns(c.expected_ns))
            << c.system_ns << " " << c.offset;
    }
}

// -10.9 s becomes -10, where rounding down would give -11. 4102444800 is above the 32-bit signed
// maximum of 2147483647, so a narrower result would show.
TEST(AwsUtcClock, WholeSecondsTruncateTowardZeroIn64Bits) {
    const struct {
        std::int64_t ns;
        std::int64_t seconds;
    } cases[] = {
        {10900000000, 10},
        {-10900000000, -10},
        {999999999, 0},
        {4102444800500000000, 4102444800},
        {int64_max, 9223372036},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files::aws_utc_clock::wholeSeconds(at_ns(c.ns)), c.seconds) << c.ns;
    }
}

}  // namespace
