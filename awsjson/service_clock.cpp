/*
 * Reduces the Date headers of answers to one number, ahead_, and adds it back when the time is
 * asked for. keep() presets it from text, learn() replaces it from a parsed Date, and keptText()
 * writes it in the form keep() reads. learn() and now() both go through corrected(), which does
 * not include ahead_, so a new difference replaces the old one and is not added to it.
 */
#include "awsjson/service_clock.h"

#include "base/lines.h"
#include "base/real_time.h"
#include "base/text.h"

#include <cstring>

namespace awsjson {

namespace {

using std::chrono::system_clock;

// The order matters: the index is compared with the weekday that base::civilTime() gives, and a
// month's index plus one is its number.
constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The index of the three letters at `at` in `names`, or -1.
template <std::size_t N>
int nameAt(const std::string& text, std::size_t at, const char* const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (text.compare(at, 3, names[i]) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The number written by the `length` digits at `at`, or -1.
long digitsAt(const std::string& text, std::size_t at, std::size_t length) {
    // Digits alone cannot make a negative number, so -1 is free to mean failure.
    return static_cast<long>(base::decimalDigits(std::string_view(text).substr(at, length), length).value_or(-1));
}

}  // namespace

// Checks the fixed characters, then the ranges, then whether the date exists; `seconds` is written
// only on success.
bool ServiceClock::parseHttpDate(const std::string& text, std::int64_t& seconds) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": fixed columns.
    static const char form[] = "www, dd mmm yyyy hh:mm:ss GMT";
    if (text.size() != sizeof form - 1) {
        return false;
    }
    // The lower-case letters of the form mark columns that are read later; the rest, "GMT"
    // included, must match exactly.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::strchr("wdmyhs", form[i]) == nullptr && text[i] != form[i]) {
            return false;
        }
    }
    const int weekday = nameAt(text, 0, weekdays);
    const int month = nameAt(text, 8, months);
    const long day = digitsAt(text, 5, 2);
    const long year = digitsAt(text, 12, 4);
    const long hour = digitsAt(text, 17, 2);
    const long minute = digitsAt(text, 20, 2);
    const long second = digitsAt(text, 23, 2);
    // A second of 60 is a leap second, which the grammar allows.
    if (weekday < 0 || month < 0 || day < 1 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60) {
        return false;
    }
    const std::int64_t midnight = base::secondsOfCivil(year, static_cast<unsigned>(month + 1),
                                                       static_cast<unsigned>(day), 0, 0, 0);
    const base::CivilTime named = base::civilTime(midnight);
    // A day that the month does not have comes back as another date.
    if (named.year != year || named.month != static_cast<unsigned>(month + 1) ||
        named.day != static_cast<unsigned>(day) || named.weekday != static_cast<unsigned>(weekday)) {
        return false;
    }
    // A leap second runs into the next day: 23:59:60 adds 86400, the same as the following
    // midnight.
    seconds = midnight + hour * 3600 + minute * 60 + second;
    return true;
}

// The difference is cleared first, so a text that is refused leaves none instead of the earlier
// one.
void ServiceClock::keep(const std::string& kept) {
    ahead_ = 0;
    const bool negative = !kept.empty() && kept[0] == '-';
    const std::size_t first = negative ? 1 : 0;
    // At most the digits of maxAheadSeconds: no overflow on the way.
    if (kept.size() <= first || kept.size() - first > 8) {
        return;
    }
    const long value = digitsAt(kept, first, kept.size() - first);
    if (value < 0 || value > maxAheadSeconds) {
        return;
    }
    ahead_ = negative ? -value : value;
}

std::string ServiceClock::keptText() const {
    return ahead_ == 0 ? std::string() : std::to_string(ahead_);
}

system_clock::time_point ServiceClock::now() const {
    return corrected(base::realTimeNow()) + std::chrono::seconds(ahead_);
}

std::int64_t ServiceClock::seconds() const {
    return files::aws_utc_clock::wholeSeconds(now());
}

system_clock::time_point ServiceClock::corrected(system_clock::time_point system) const {
    // The optional tells an offset not yet read from one that was read as 0.
    if (!offsetMinutes_) {
        offsetMinutes_ = files::aws_utc_clock::readOffset(offsetFile_);
    }
    return files::aws_utc_clock::applyOffset(system, *offsetMinutes_);
}

void ServiceClock::learn(const std::string& date, system_clock::time_point sent, system_clock::time_point received) {
    std::int64_t dated = 0;
    if (!parseHttpDate(date, dated)) {
        return;
    }
    // Whole seconds, as the Date names them.
    const std::int64_t sentAt = files::aws_utc_clock::wholeSeconds(corrected(sent));
    const std::int64_t receivedAt = files::aws_utc_clock::wholeSeconds(corrected(received));
    std::int64_t learnt = 0;
    // With the request sent at 1000 and answered at 1002, a Date of 1100 teaches 98, one of 900
    // teaches -100, and one of 1050 teaches 0.
    if (dated < sentAt - toleranceSeconds) {
        learnt = dated - sentAt;
    } else if (dated > receivedAt + toleranceSeconds) {
        learnt = dated - receivedAt;
    }
    // An unbelievable difference leaves ahead_ as it was, unlike a Date within the window, which
    // clears it.
    if (learnt > maxAheadSeconds || learnt < -maxAheadSeconds) {
        return;
    }
    // This decides only whether a line is written: going from 98 to 120 moves by 22 and is stored
    // silently.
    const std::int64_t moved = learnt > ahead_ ? learnt - ahead_ : ahead_ - learnt;
    if (learnt != 0 && (ahead_ == 0 || moved > toleranceSeconds)) {
        base::plainLine("the service's clock is " + std::to_string(learnt > 0 ? learnt : -learnt) + " s " +
                        (learnt > 0 ? "ahead of" : "behind") + " this device's");
    }
    ahead_ = learnt;
}

}  // namespace awsjson
