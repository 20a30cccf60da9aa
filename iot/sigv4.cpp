/*
 * Turns a request and a pair of keys into a signed query string, built up from small text
 * functions. presignedQuery() drives them: it formats the time once, takes the day and the scope
 * from that text, adds the X-Amz parameters to a copy of the request, and then runs
 * canonicalRequest(), stringToSign() and signature() in that order. The query goes through
 * canonicalQueryString() both when it is signed and when it is returned, so the two texts agree
 * byte for byte. canonicalHeaders() plays the same part for the header lines and the list of their
 * names.
 */
#include "iot/sigv4.h"

#include "base/digest.h"
#include "base/real_time.h"
#include "base/wipe.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace iot {

namespace {

constexpr const char* algorithm = "AWS4-HMAC-SHA256";

// Written as ASCII ranges, so the result does not depend on the locale and bytes from 0x80 up are
// always escaped.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Leading and trailing blanks dropped, every inner run of them made one space.
std::string trimmedValue(const std::string& value) {
    std::string out;
    bool blank = false;
    for (const char c : value) {
        if (c == ' ' || c == '\t') {
            // A blank is only noted here and written when a later character follows, so a trailing
            // run never reaches the output; with `out` still empty, a leading run is forgotten. "
            // a \t b " becomes "a b".
            blank = !out.empty();
            continue;
        }
        if (blank) {
            out += ' ';
            blank = false;
        }
        out += c;
    }
    return out;
}

std::vector<Header> canonicalHeaders(const std::vector<Header>& headers) {
    std::vector<Header> sorted;
    sorted.reserve(headers.size());
    for (const auto& header : headers) {
        sorted.push_back({lowerCase(header.name), trimmedValue(header.value)});
    }
    // The sort is stable, so headers whose lower-case names are equal keep the caller's order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Header& a, const Header& b) { return a.name < b.name; });
    return sorted;
}

}  // namespace

std::string uriEncode(const std::string& bytes, bool keepSlash) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // Through unsigned char, because a negative char shifted right would index before
        // `digits`. The byte 0xE9 gives 0xE and 0x9, so "%E9".
        const auto byte = static_cast<unsigned char>(c);
        if (unreserved(byte) || (keepSlash && c == '/')) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0f];
        }
    }
    return out;
}

std::string hexText(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 0x0f];
    }
    return out;
}

std::string emptyPayloadHash() {
    return hexText(base::sha256(std::string()));
}

std::string amzDate(std::int64_t seconds) {
    const base::CivilTime c = base::civilTime(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld%02u%02uT%02u%02u%02uZ", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second);
    return text;
}

std::string canonicalQueryString(const std::vector<QueryParameter>& query) {
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(query.size());
    for (const auto& parameter : query) {
        // Encoding comes before sorting because it can change the order: "a0" sorts before "a:",
        // but "a%3A" sorts before "a0".
        encoded.emplace_back(uriEncode(parameter.name), uriEncode(parameter.value));
    }
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto& [name, value] : encoded) {
        if (!out.empty()) {
            out += '&';
        }
        out += name + '=' + value;
    }
    return out;
}

std::string signedHeaders(const std::vector<Header>& headers) {
    std::string out;
    for (const auto& header : canonicalHeaders(headers)) {
        if (!out.empty()) {
            out += ';';
        }
        out += header.name;
    }
    return out;
}

std::string canonicalRequest(const Request& request) {
    // The path goes in as it is given; a path that needs percent-encoding must be encoded by the
    // caller.
    std::string out = request.method + '\n' + request.path + '\n' + canonicalQueryString(request.query) + '\n';
    for (const auto& header : canonicalHeaders(request.headers)) {
        out += header.name + ':' + header.value + '\n';
    }
    // The last header line has already ended, so this line feed makes the empty line between the
    // headers and the list of their names.
    out += '\n' + signedHeaders(request.headers) + '\n' + request.payloadHash;
    return out;
}

std::string credentialScope(const std::string& date, const std::string& region, const std::string& service) {
    return date + '/' + region + '/' + service + "/aws4_request";
}

std::string stringToSign(const std::string& amzDate, const std::string& scope, const std::string& canonicalRequest) {
    return std::string(algorithm) + '\n' + amzDate + '\n' + scope + '\n' + hexText(base::sha256(canonicalRequest));
}

std::string signingKey(const std::string& secretKey, const std::string& date, const std::string& region,
                       const std::string& service) {
    std::string key = "AWS4" + secretKey;
    // Each result is the key of the next HMAC, so the order date, region, service is part of the
    // key. The old key is wiped before the assignment, which may free its buffer or hand it on.
    for (const std::string* part : {&date, &region, &service}) {
        std::string next = base::hmacSha256(key, *part);
        base::wipe(key);
        key = std::move(next);
    }
    std::string signing = base::hmacSha256(key, "aws4_request");
    base::wipe(key);
    return signing;
}

std::string signature(const std::string& signingKey, const std::string& stringToSign) {
    return hexText(base::hmacSha256(signingKey, stringToSign));
}

std::string presignedQuery(const Request& request, const SigningKeys& keys, const Presigning& how) {
    const std::string date = amzDate(how.seconds);
    // The first eight characters, YYYYMMDD. The scope and the signing key must name the same day
    // as X-Amz-Date, so the clock value is not formatted a second time.
    const std::string day = date.substr(0, 8);
    const std::string scope = credentialScope(day, how.region, how.service);
    Request signedRequest = request;
    signedRequest.query.push_back({"X-Amz-Algorithm", algorithm});
    // Added unencoded: canonicalQueryString() turns the slashes into %2F, and encoding here as
    // well would escape the percent signs again.
    signedRequest.query.push_back({"X-Amz-Credential", keys.accessKeyId + '/' + scope});
    signedRequest.query.push_back({"X-Amz-Date", date});
    signedRequest.query.push_back({"X-Amz-Expires", std::to_string(how.expiresSeconds)});
    signedRequest.query.push_back({"X-Amz-SignedHeaders", signedHeaders(request.headers)});
    const std::string canonical = canonicalRequest(signedRequest);
    std::string key = signingKey(keys.secretKey, day, how.region, how.service);
    // Declared after `key`, so it is destroyed first, while the string still exists, also when
    // signature() throws.
    const base::WipeOnExit keyWiped(key);
    // The signature is appended last because it cannot cover itself; being hex digits, it needs no
    // encoding.
    return canonicalQueryString(signedRequest.query) + "&X-Amz-Signature=" +
           signature(key, stringToSign(date, scope, canonical));
}

}  // namespace iot
