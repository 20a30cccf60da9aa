/*
 * Validates an IoT endpoint, finds the region in its host name and builds the presigned WebSocket
 * URL. parseEndpoint() lowers the host's case first, and the later steps rely on it: the name
 * check and the suffix match accept lower case only. mqttUrl() signs the same authority string
 * that it puts in the URL, then appends the encoded session token after the signature.
 */
#include "iot/mqtt_url.h"

#include "base/region.h"
#include "base/wipe.h"
#include "iot/sigv4.h"

#include <vector>

namespace iot {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Upper case is left out on purpose: hosts arrive here already in lower case.
bool isLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || isDigit(c);
}

// Host names of DNS labels (letters, digits, inner hyphens, at most 63 each,
// 253 in all), which covers IPv4 addresses written with dots.
bool isHostName(const std::string& host) {
    if (host.empty() || host.size() > 253) {
        return false;
    }
    std::size_t start = 0;
    // The bound includes the end of the string so that a trailing dot yields one more, empty label
    // and is refused: for "a." the second pass starts at 2, equal to the size.
    while (start <= host.size()) {
        auto end = host.find('.', start);
        if (end == std::string::npos) {
            end = host.size();
        }
        const auto label = host.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (const char c : label) {
            if (!isLetterOrDigit(c) && c != '-') {
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

bool isPort(const std::string& port) {
    // Refusing a leading zero also rules out port 0, and the limit of five digits keeps std::stol
    // from overflowing. "70000" passes both and fails the range check at the end.
    if (port.empty() || port.size() > 5 || port.front() == '0') {
        return false;
    }
    for (const char c : port) {
        if (!isDigit(c)) {
            return false;
        }
    }
    return std::stol(port) <= 65535;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string Endpoint::authority() const {
    return port.empty() ? host : host + ':' + port;
}

bool parseEndpoint(const std::string& text, Endpoint& endpoint, std::string& reason) {
    std::string host = text;
    std::string port;
    // Splits at the last colon. Any earlier colon stays in the host and fails the name check, so
    // "::1" is refused. "host:" fails as well, because its port is empty.
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (!isPort(port)) {
            reason = "the port after the colon must be a number from 1 to 65535";
            return false;
        }
    }
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (!isHostName(host)) {
        reason = "the endpoint must be a host name (letters, digits, hyphens and dots), optionally with :PORT";
        return false;
    }
    // Assigned only after both checks, so a failed parse leaves the caller's endpoint unchanged.
    endpoint = Endpoint{host, port};
    return true;
}

std::string endpointRegion(const std::string& host) {
    std::string rest;
    for (const char* suffix : {".amazonaws.com", ".amazonaws.com.cn"}) {
        if (endsWith(host, suffix)) {
            rest = host.substr(0, host.size() - std::string(suffix).size());
        }
    }
    // rest: PREFIX.iot.REGION
    const auto dot = rest.rfind('.');
    // Also taken when neither suffix matched, since `rest` is then still empty.
    if (dot == std::string::npos) {
        return {};
    }
    const auto region = rest.substr(dot + 1);
    const auto before = rest.substr(0, dot);
    // For "abc.iot.us-east-1" the region is "us-east-1" and `before` is "abc.iot". A size of 4
    // means `before` is just ".iot", with an empty prefix.
    if (!endsWith(before, ".iot") || before.size() == 4 || !base::isValidRegion(region)) {
        return {};
    }
    return region;
}

std::string mqttUrl(const Endpoint& endpoint, const std::string& region, const SessionKeys& keys,
                    std::int64_t seconds) {
    const auto authority = endpoint.authority();
    // The signed host must equal the URL's authority, port included; a difference would make the
    // signature fail.
    const Request request{"GET", "/mqtt", {}, {{"host", authority}}, emptyPayloadHash()};
    std::string token = uriEncode(keys.sessionToken);
    // Declared after `token`, so it is destroyed first, while the string still exists.
    const base::WipeOnExit tokenWiped(token);
    std::string url = "wss://" + authority + "/mqtt?" +
                      presignedQuery(request, SigningKeys{keys.accessKeyId, keys.secretKey},
                                     Presigning{region, mqttService, seconds, mqttUrlLifetimeSeconds});
    // The session token is not signed: IoT Core takes it from the query
    // after checking the signature of the rest. Room for it first, so that
    // no copy of it is left behind in a smaller buffer.
    const std::string tokenParameter = "&X-Amz-Security-Token=";
    url.reserve(url.size() + tokenParameter.size() + token.size());
    url += tokenParameter;
    url += token;
    return url;
}

}  // namespace iot
