#include "credentials/document.h"

#include "base/json.h"
#include "base/real_time.h"

#include <algorithm>
#include <cstdio>

namespace credentials {

std::string iso8601Utc(std::int64_t seconds) {
    const base::CivilTime c = base::civilTime(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(c.year), c.month,
                  c.day, c.hour, c.minute, c.second);
    return text;
}

bool parseIso8601Utc(const std::string& text, std::int64_t& seconds) {
    static const char form[] = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != sizeof form - 1) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (form[i] == 'd' ? !digit : text[i] != form[i]) {
            return false;
        }
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        unsigned value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return value;
    };
    seconds = base::secondsOfCivil(number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2),
                                   number(17, 2));
    // A day or an hour that does not exist comes back as another text.
    return iso8601Utc(seconds) == text;
}

std::string credentialDocument(const Credentials& credentials, std::int64_t serviceAhead) {
    const std::int64_t expiration =
        std::min(lastExpirationSecond, std::max<std::int64_t>(0, credentials.expiration - serviceAhead));
    // picojson writes an object's members in key order; the SDKs read them by
    // name, and Version first is what their documentation shows: build the
    // text in that order.
    const auto quoted = [](const std::string& text) { return base::jsonText(picojson::value(text)); };
    return "{\"Version\":1,\"AccessKeyId\":" + quoted(credentials.accessKeyId) +
           ",\"SecretAccessKey\":" + quoted(credentials.secretKey) +
           ",\"SessionToken\":" + quoted(credentials.sessionToken) +
           ",\"Expiration\":" + quoted(iso8601Utc(expiration)) + "}";
}

}  // namespace credentials
