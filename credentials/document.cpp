#include "credentials/document.h"

#include "base/json.h"
#include "base/real_time.h"

#include <cstdio>

namespace credentials {

std::string iso8601Utc(std::int64_t seconds) {
    const base::CivilTime c = base::civilTime(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(c.year), c.month,
                  c.day, c.hour, c.minute, c.second);
    return text;
}

std::string credentialDocument(const Credentials& credentials) {
    // picojson writes an object's members in key order; the SDKs read them by
    // name, and Version first is what their documentation shows: build the
    // text in that order.
    const auto quoted = [](const std::string& text) { return base::jsonText(picojson::value(text)); };
    return "{\"Version\":1,\"AccessKeyId\":" + quoted(credentials.accessKeyId) +
           ",\"SecretAccessKey\":" + quoted(credentials.secretKey) +
           ",\"SessionToken\":" + quoted(credentials.sessionToken) +
           ",\"Expiration\":" + quoted(iso8601Utc(credentials.expiration)) + "}";
}

}  // namespace credentials
