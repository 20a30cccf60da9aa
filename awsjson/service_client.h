// One connection to a service of the AWS JSON 1.1 protocol, and the call loop
// that every operation of such a service goes through.
//
// call() POSTs a body, unsigned, as `<targetPrefix><operation>` to the
// service's endpoint (config.h: resolveEndpoint). It never throws for a
// refused request or a failed transfer: it returns a failed outcome. A region
// that is not a valid host label is refused before anything is sent.
// Transient failures are tried again with back-off (retry.h), all within the
// configuration's requestTimeoutMs, counted from the start of the call, and
// never past its deadline, when one is set. Each call writes trace lines
// (base/lines.h) with what it does: operation, host, sizes, status, time and
// retry decisions, never a password, a token, a key or a body.
//
// libcurl is started at the first call; later calls reuse the connection (no
// new DNS lookup or TLS handshake), and both are let go when the client goes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "base/wipe.h"
#include "awsjson/config.h"
#include "awsjson/http.h"

namespace awsjson {

class ServiceClient {
public:
    // Reads the endpoint override from the environment once, here.
    // Never throws for a bad region or endpoint: the calls then fail.
    ServiceClient(const ClientConfiguration& config, const Service& service);
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // The error of a non-2xx answer: errorFromAnswer() (wire.h), or the
    // operation's own reading of it.
    using ErrorOf = Error (*)(const HttpAnswer&);

    // Sends `body` as `operation`, with retries. Success: a 2xx answer; a
    // non-2xx answer becomes an Error through `errorOf` (null: errorFromAnswer).
    HttpOutcome call(const char* operation, const std::string& body, ErrorOf errorOf = nullptr);

    // call(), then the answer read by `parse`, which gives the operation's
    // outcome; a call that got no usable answer gives its error.
    // The body is wiped once sent: it may hold a password, a secret or a token.
    template <class Parse>
    auto call(const char* operation, std::string body, Parse parse, ErrorOf errorOf = nullptr)
        -> decltype(parse(std::declval<const HttpAnswer&>())) {
        const base::WipeOnExit bodyWiped(body);
        const HttpOutcome answer = call(operation, body, errorOf);
        if (!answer.isSuccess()) {
            return answer.error();
        }
        return parse(answer.result());
    }

    // The service's time as the answers so far tell it: the configuration's
    // ServiceClock, else the offset-corrected clock.
    std::chrono::system_clock::time_point serviceNow() const;

private:
    // Starts libcurl and makes the handle, once; false with the reason.
    bool connect(std::string& why);
    void trace(const std::string& message) const;

    ClientConfiguration config_;
    const Service& service_;
    std::string endpoint_;
    bool curlStarted_ = false;
    std::unique_ptr<CurlEasy> easy_;
};

}  // namespace awsjson
