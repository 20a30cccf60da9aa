// The services' time: the Date of their answers, the difference kept between
// runs, and when it is learnt and said.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "awsjson/service_clock.h"
#include "stream_capture.h"
#include "temp_dir.h"

namespace {

using awsjson::ServiceClock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// Each text must give the epoch seconds beside it or be refused. The leap second 23:59:60 counts
// as the following midnight, 1483228800, and the 2038 date gives 2^31, one more than 32 signed
// bits hold. 6 November 1994 was a Sunday, so the same date under Mon is refused. 30 February 2023
// carries the weekday of 2 March, so a weekday check after rolling the day over would not catch
// it.
TEST(HttpDate, OnlyTheImfFixdateOfADayThatExists) {
    const struct {
        const char* text;
        std::int64_t seconds;  // -1: not a date
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648},
        {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
        {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228800},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Sunday, 06-Nov-94 08:49:37 GMT", -1},
        {"Sun Nov  6 08:49:37 1994", -1},
        {"Mon, 06 Nov 1994 08:49:37 GMT", -1},
        {"Thu, 30 Feb 2023 10:00:00 GMT", -1},
        {"Sun, 06 Nov 1994 24:00:00 GMT", -1},
        {"Sun, 06 Nov 1994 08:60:00 GMT", -1},
        {"Sun, 06 Nov 1994 08:49:37 UTC", -1},
        {"Sun, 06 nov 1994 08:49:37 GMT", -1},
        {"Sun, 6 Nov 1994 08:49:37 GMT", -1},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", -1},
        {"Sun, 06 Nov 1994 08:4x:37 GMT", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        std::int64_t got = -1;
        EXPECT_EQ(ServiceClock::parseHttpDate(c.text, got), c.seconds >= 0) << c.text;
        // Zero is a real date, the epoch itself, so only a negative number marks a refusal.
        // Nothing is asked of got after a refusal.
        if (c.seconds >= 0) {
            EXPECT_EQ(got, c.seconds) << c.text;
        }
    }
}

// 31622400 s is 366 days, the largest difference taken in either direction. One second more is
// refused outright and gives 0; it is not cut down to the limit.
TEST(KeptDifference, SignedWholeSecondsWithinAYear) {
    const struct {
        const char* kept;
        std::int64_t ahead;
    } cases[] = {
        {"1800", 1800},         {"-1800", -1800},     {"31622400", 31622400}, {"-31622400", -31622400},
        {"31622401", 0},        {"99999999999", 0},   {"", 0},                {"-", 0},
        {"+60", 0},             {"12 ", 0},           {"1.5", 0},             {"ahead", 0},
    };
    for (const auto& c : cases) {
        ServiceClock clock;
        // A difference is in place first, so that a refused text is seen to clear it: after -600,
        // keeping "ahead" must leave 0 and not -600.
        clock.keep("-600");
        clock.keep(c.kept);
        EXPECT_EQ(clock.ahead(), c.ahead) << c.kept;
        // A difference of 0 is given out as an empty text and not as "0"; any other one comes back
        // as the digits that were kept.
        EXPECT_EQ(clock.keptText(), c.ahead == 0 ? std::string() : std::to_string(c.ahead)) << c.kept;
    }
}

class LearntDifference : public support::TempDir {
protected:
    // HTTP-date of `t`.
    static std::string httpDate(system_clock::time_point t) {
        const std::time_t whole = system_clock::to_time_t(t);
        std::tm parts{};
        // UTC parts are needed because the text ends in GMT whatever zone the machine is set to.
        gmtime_r(&whole, &parts);
        char text[40];
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        return text;
    }
};

// A Date after received is measured from received, and one before sent from sent: sent - 61 s
// gives -61, while 60 s beyond either end still counts as 0. A line is written when the new
// difference is not 0 and lies more than 60 s from the kept one: 1800 to 1860 is stored silently,
// 1800 to 1900 is said. A Date over the yearly limit leaves the kept value alone.
TEST_F(LearntDifference, FromTheNearerEndOfTheCallSaidWhenNewOrMovedByMoreThanAMinute) {
    // The call went out at `sent` and its answer came 4 s later.
    const auto sent = system_clock::time_point(seconds(1800000000));
    const auto received = sent + seconds(4);
    const struct {
        const char* label;
        const char* kept;
        system_clock::time_point dated;
        std::int64_t ahead;
        const char* line;
    } cases[] = {
        {"in step", "", received, 0, ""},
        {"a minute ahead of the answer", "", received + seconds(60), 0, ""},
        {"a minute behind the request", "", sent - seconds(60), 0, ""},
        {"just over a minute behind", "", sent - seconds(61), -61, "the service's clock is 61 s behind this device's\n"},
        {"half an hour ahead", "", received + seconds(1800), 1800,
         "the service's clock is 1800 s ahead of this device's\n"},
        {"half an hour behind", "", sent - seconds(1800), -1800,
         "the service's clock is 1800 s behind this device's\n"},
        {"as kept", "1800", received + seconds(1800), 1800, ""},
        {"moved by a minute, silently", "1800", received + seconds(1860), 1860, ""},
        {"moved by more than a minute", "1800", received + seconds(1900), 1900,
         "the service's clock is 1900 s ahead of this device's\n"},
        {"ahead, then behind", "1800", sent - seconds(600), -600,
         "the service's clock is 600 s behind this device's\n"},
        {"back in step: nothing kept", "-1800", received, 0, ""},
        {"beyond a year: not believed", "1800", received + seconds(ServiceClock::maxAheadSeconds + 10), 1800, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ServiceClock clock(path("no-offset-file"));
        clock.keep(c.kept);
        // Capturing starts after keep, so the text holds what learn alone writes to descriptor 2.
        stream_capture err(2);
        clock.learn(httpDate(c.dated), sent, received);
        EXPECT_EQ(clock.ahead(), c.ahead);
        EXPECT_EQ(err.text(), c.line);
    }
}

TEST_F(LearntDifference, ADateThatDoesNotParseTeachesNothing) {
    const auto sent = system_clock::time_point(seconds(1800000000));
    // The last text is the very second of sent without its zone. Taken as a date, it would turn
    // the kept 1200 into 0.
    for (const char* date : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "1800003600", "Fri, 15 Jan 2027 08:00:00"}) {
        ServiceClock clock(path("no-offset-file"));
        clock.keep("1200");
        stream_capture err(2);
        clock.learn(date, sent, sent + milliseconds(300));
        EXPECT_EQ(clock.ahead(), 1200) << date;
        EXPECT_EQ(err.text(), "") << date;
    }
}

TEST_F(LearntDifference, OnTheOffsetCorrectedClockAndFollowedByNow) {
    // The system clock runs an hour ahead of UTC; the service is on UTC.
    put("offset", "60\n");
    ServiceClock clock(path("offset"));
    const auto sent = system_clock::time_point(seconds(1800000000));
    {
        stream_capture err(2);
        // The offset of 60 minutes is taken off the call's times first: sent less 3600 s equals
        // the Date, so the difference is 0. Uncorrected, it would be -3600 and a line would be
        // written.
        clock.learn(httpDate(sent - seconds(3600)), sent, sent + milliseconds(200));
        EXPECT_EQ(err.text(), "");
    }
    EXPECT_EQ(clock.ahead(), 0);
    clock.keep("-1200");
    // now() reads a running clock, so it is held between two readings of the system clock. Offset
    // and kept difference add up: 3600 + 1200 s behind it.
    const auto before = system_clock::now();
    const auto now = clock.now();
    const auto after = system_clock::now();
    EXPECT_LE(before - seconds(3600 + 1200), now);
    EXPECT_GE(after - seconds(3600 + 1200), now);
}

}  // namespace
