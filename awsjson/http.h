// One HTTP exchange: a POST of a small body and the answer to it.
//
// post() speaks HTTP/1.1 over http or https only, follows no redirects, keeps
// TLS peer and host verification on, never uses signals, and stops reading
// once the answer's body or headers pass their caps. Any answer the peer sends, whatever its status, is a success; a
// transfer that fails is an Error named for its kind (see errorFromCurl).
// Nothing is logged here: the caller knows what may be shown. libcurl must
// have been started (curl_global_init_mem) before the first post().
//
// Without a bundle of its own (HttpRequest::caBundle) a connection trusts what
// libcurl trusts by default: its built-in CA file and CA directory together.
// When that directory holds certificates under their subject hashes, the
// directory is tried alone first, so that OpenSSL reads the one issuer it
// needs instead of parsing the whole bundle; only if it does not vouch for
// the server is the handshake made again with the bundle as well. No request
// byte is sent before the peer is verified, so the second attempt repeats
// nothing, and the certificates trusted are exactly the default ones.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "awsjson/outcome.h"

namespace awsjson {

struct HttpAnswer {
    long status = 0;
    // Value of the x-amzn-ErrorType header, if any.
    std::string errorTypeHeader;
    std::string body;
    // Values of the Retry-After and x-amz-retry-after headers, if any, each
    // cut to maxRetryHeaderLength bytes (retry.h reads them).
    std::string retryAfterHeader = {};
    std::string amzRetryAfterHeader = {};
    // Value of the Date header, if any, cut to maxDateHeaderLength bytes
    // (service_clock.h reads it), and the moments on the system clock just
    // before the request went out and just after the answer was in: the
    // service dated its answer in between.
    std::string dateHeader = {};
    std::chrono::system_clock::time_point sentAt = {};
    std::chrono::system_clock::time_point receivedAt = {};
};

// Longest value of a Date header that is kept: an HTTP-date is 29 bytes.
constexpr std::size_t maxDateHeaderLength = 64;

// Longest value of a retry header that is kept: a number of seconds or
// milliseconds needs far fewer.
constexpr std::size_t maxRetryHeaderLength = 32;

struct HttpRequest {
    std::string url;
    // Whole header lines, "Name: value".
    std::vector<std::string> headers;
    std::string body;
    // Zero or less: no connect time-out of its own (timeoutMs still bounds it).
    long connectTimeoutMs = 0;
    // Bound of the whole exchange; must be positive.
    long timeoutMs = 0;
    // PEM bundle of the only certificates trusted (no CA directory is
    // searched besides); empty: the system's store.
    std::string caBundle;
    std::size_t maxResponseBytes = 0;
    std::size_t maxHeaderBytes = 0;
};

using HttpOutcome = Outcome<HttpAnswer>;

class CurlEasy;

// One exchange over `easy`, which keeps its connection, DNS answer and TLS
// session for the next exchange and, once post() returns, no option and no
// pointer into this one.
HttpOutcome post(const HttpRequest& request, CurlEasy& easy);

// Checks that `url` is an http:// or https:// URL with a host, and gives the
// host (without user name, password or port). On failure returns false with a
// short reason in `why`.
bool endpointHost(const std::string& url, std::string& host, std::string& why);

}  // namespace awsjson
