#include "credentials/document.h"

#include <date/date.h>
#include <picojson.h>

#include <chrono>
#include <cstdio>

namespace credentials {

std::string iso8601Utc(std::int64_t seconds) {
    using Seconds = std::chrono::duration<std::int64_t>;
    const date::sys_time<Seconds> time{Seconds{seconds}};
    const auto day = date::floor<date::days>(time);
    const date::year_month_day ymd(day);
    const date::hh_mm_ss<Seconds> clock(time - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::string credentialDocument(const Credentials& credentials) {
    // picojson writes an object's members in key order; the SDKs read them by
    // name, and Version first is what their documentation shows: build the
    // text in that order.
    const auto quoted = [](const std::string& text) { return picojson::value(text).serialize(); };
    return "{\"Version\":1,\"AccessKeyId\":" + quoted(credentials.accessKeyId) +
           ",\"SecretAccessKey\":" + quoted(credentials.secretKey) +
           ",\"SessionToken\":" + quoted(credentials.sessionToken) +
           ",\"Expiration\":" + quoted(iso8601Utc(credentials.expiration)) + "}";
}

}  // namespace credentials
