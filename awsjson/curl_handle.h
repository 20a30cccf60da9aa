// Owners of libcurl's C resources, and the meaning of curl's result codes.
//
// Every curl object lives in a std::unique_ptr with a deleter that stores
// nothing (Free<F>). CurlEasy keeps an easy handle together with the error
// buffer that curl writes into, so neither can outlive the other; it can be
// neither copied nor moved, as curl holds the buffer's address.
#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <string>

#include "awsjson/outcome.h"
#include "base/owners.h"

namespace awsjson {

using base::Free;

using CurlHeaders = std::unique_ptr<curl_slist, Free<curl_slist_free_all>>;
using CurlUrl = std::unique_ptr<CURLU, Free<curl_url_cleanup>>;
using CurlString = std::unique_ptr<char, Free<curl_free>>;

class CurlEasy {
public:
    // A fresh handle with its error buffer installed; null (see ok()) if curl
    // could not make one.
    CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    bool ok() const { return handle_ != nullptr; }
    CURL* get() const { return handle_.get(); }
    // What curl wrote into the error buffer about the last transfer; may be empty.
    std::string errorText() const;
    // Forgets every option set on the handle (curl_easy_reset) and installs
    // the error buffer again, emptied. The handle keeps its open connections,
    // DNS answers and TLS sessions for the next transfer. If the buffer cannot
    // be installed the handle is dropped (ok() turns false).
    void reset();

    // Set once the system's hashed CA directory alone did not vouch for a
    // server on this handle, so that its later transfers trust the system's
    // bundle at once (see post() in awsjson/http.h). reset() keeps it.
    bool needsSystemBundle() const { return needsSystemBundle_; }
    void markNeedsSystemBundle() { needsSystemBundle_ = true; }

private:
    bool needsSystemBundle_ = false;
    // Declared before the handle so that the handle is cleaned up first.
    std::array<char, CURL_ERROR_SIZE> errorBuffer_{};
    std::unique_ptr<CURL, Free<curl_easy_cleanup>> handle_;
};

// Appends one header line to `list`. On failure returns false and leaves the
// list as it was.
bool appendHeader(CurlHeaders& list, const std::string& line);

// The failed outcome for a transfer that ended with `code`, named for the kind
// of failure, with `detail` (curl's error buffer) or else curl's own text for
// the code as message. Connection failures and time-outs are marked as
// transient; TLS failures are not.
Error errorFromCurl(CURLcode code, const std::string& detail);

}  // namespace awsjson
