// The services' time as their answers tell it.
//
// Every answer of the user pool and of the identity pool carries a Date
// header. A device whose clock is off (no battery-backed clock, no NTP) would
// otherwise sign URLs, make authenticator codes and judge expiry by a time the
// services do not share. ServiceClock holds how far the services' time lies
// ahead of the offset-corrected clock (files/utc_clock.h; negative: behind),
// in whole seconds: first what the token file kept ("serviceClockAhead:",
// files/listing.h), then what each answer of the run tells.
//
// An answer teaches only when its Date lies more than toleranceSeconds
// outside the moments the request was sent and the answer received (the
// service dated it in between), all in whole seconds on the offset-corrected
// clock: the difference is then taken from the nearer of those moments, the
// smallest one the answer proves; a Date within that window means no
// difference. A Date
// that is not an IMF-fixdate, or a difference beyond maxAheadSeconds, teaches
// nothing. A difference learnt for the first time, or moved by more than
// toleranceSeconds, is said in one line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "files/utc_clock.h"

namespace awsjson {

class ServiceClock {
public:
    // What counts as the same time: the tolerance of the services' own checks
    // is minutes, and a device this close needs no correction.
    static constexpr std::int64_t toleranceSeconds = 60;
    // A larger difference is believed neither from an answer nor from the
    // token file: a device off by more than a year would not get through TLS
    // anyway, and a kept value beyond it is a damaged file.
    static constexpr std::int64_t maxAheadSeconds = 366LL * 24 * 60 * 60;

    // `offsetFile`: the clock-offset file of the offset-corrected clock.
    explicit ServiceClock(std::string offsetFile = files::aws_utc_clock::defaultOffsetFile)
        : offsetFile_(std::move(offsetFile)) {}

    // The difference the token file kept: a decimal number of seconds with an
    // optional minus sign. Anything else, or a value beyond maxAheadSeconds,
    // is no difference.
    void keep(const std::string& kept);

    // The value to keep in the token file: the difference in decimal, or
    // empty when there is none.
    std::string keptText() const;

    // The difference in seconds: the services' time minus the
    // offset-corrected clock; 0 when none is known.
    std::int64_t ahead() const { return ahead_; }

    // The services' time: the offset-corrected clock plus the difference.
    std::chrono::system_clock::time_point now() const;
    // The same in whole seconds since the epoch.
    std::int64_t seconds() const;

    // What one answer tells: its Date header (as received, possibly empty),
    // and the moments on the system clock (base::realTimeNow) just before
    // the request was sent and just after the answer arrived.
    void learn(const std::string& date, std::chrono::system_clock::time_point sent,
               std::chrono::system_clock::time_point received);

    // The seconds since the epoch of an HTTP-date in the IMF-fixdate form
    // (RFC 7231: "Sun, 06 Nov 1994 08:49:37 GMT", the weekday matching the
    // date); false for any other text, the obsolete forms included.
    static bool parseHttpDate(const std::string& text, std::int64_t& seconds);

private:
    // `system` corrected by the clock-offset file, read once, at the first
    // answer or reading of the time, and used for the rest of the run: what
    // an answer teaches and what now() tells stand on the same offset.
    std::chrono::system_clock::time_point corrected(std::chrono::system_clock::time_point system) const;

    std::string offsetFile_;
    std::int64_t ahead_ = 0;
    mutable std::optional<std::int32_t> offsetMinutes_;
};

}  // namespace awsjson
