// One HTTP exchange: a POST of a small body and the answer to it.
//
// post() speaks HTTP/1.1 over http or https only, follows no redirects, keeps
// TLS peer and host verification on unless told otherwise, never uses
// signals, and stops reading once the answer's body or headers pass their
// caps. Any answer the peer sends, whatever its status, is a success; a
// transfer that fails is an Error named for its kind (see errorFromCurl).
// Nothing is logged here: the caller knows what may be shown. libcurl must
// have been started (StartTransport in lifecycle.h) before the first post().
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "idp/outcome.h"

namespace idp {

struct HttpAnswer {
    long status = 0;
    // Value of the x-amzn-ErrorType header, if any.
    std::string errorTypeHeader;
    std::string body;
};

struct HttpRequest {
    std::string url;
    // Whole header lines, "Name: value".
    std::vector<std::string> headers;
    std::string body;
    // Zero or less: no connect time-out of its own (timeoutMs still bounds it).
    long connectTimeoutMs = 0;
    // Bound of the whole exchange; must be positive.
    long timeoutMs = 0;
    bool verifySSL = true;
    // PEM bundle of the only certificates trusted (no CA directory is
    // searched besides); empty: the system's store.
    std::string caFile;
    std::size_t maxResponseBytes = 0;
    std::size_t maxHeaderBytes = 0;
};

using HttpOutcome = Outcome<HttpAnswer>;

class CurlEasy;
class HttpSession;

// Without a session every exchange has a curl handle, and so a connection, of
// its own. With one, see HttpSession.
HttpOutcome post(const HttpRequest& request, HttpSession* session = nullptr);

// A curl handle kept from one post() to the next, so that an exchange after
// another reuses its connection where the server keeps it open, and with it
// the DNS answer, the TLS handshake and the certificates loaded to check the
// peer. Exchanges through one session run one at a time: a post() that finds
// the session busy (on another thread) uses a handle of its own instead. The
// handle keeps no option and no pointer into an exchange once post() returns.
// Makes no curl call until its first exchange; must be destroyed before
// ShutdownAPI().
class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

private:
    friend HttpOutcome post(const HttpRequest& request, HttpSession* session);
    std::mutex mutex_;
    std::unique_ptr<CurlEasy> easy_;
};

// Checks that `url` is an http:// or https:// URL with a host, and gives the
// host (without user name, password or port). On failure returns false with a
// short reason in `why`.
bool endpointHost(const std::string& url, std::string& host, std::string& why);

}  // namespace idp
