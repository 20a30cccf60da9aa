/*
 * Runs one operation as a loop of attempts under a single deadline. call() first settles what does
 * not change between attempts (region, libcurl, host, time-out) and builds one request, which each
 * attempt reuses with a new timeoutMs. After a failure the error and the headers' hint go through
 * retryDelay() and then decideRetry(), which end the loop with the last error or let it sleep and
 * go round. The curl handle outlives the call, so connect() must come before post(), and the
 * destructor lets the handle go before libcurl itself.
 */
#include "awsjson/service_client.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "base/lines.h"
#include "base/wipe.h"
#include "base/region.h"
#include "awsjson/curl_handle.h"
#include "awsjson/retry.h"
#include "awsjson/service_clock.h"
#include "awsjson/wire.h"
#include "files/utc_clock.h"

namespace awsjson {

namespace {

using Clock = std::chrono::steady_clock;

long long millisSince(Clock::time_point start) {
    return std::chrono::duration_cast<Millis>(Clock::now() - start).count();
}

// Gives for example "ThrottlingException (HTTP 400)", or the bare name when no answer came; the
// error's message is left out.
std::string describeFailure(const Error& error) {
    std::string text = error.name();
    if (error.responseCode() != 0) {
        text += " (HTTP " + std::to_string(error.responseCode()) + ")";
    }
    return text;
}

}  // namespace

// The configuration is copied but the service is held by reference, so it must outlive the client.
ServiceClient::ServiceClient(const ClientConfiguration& config, const Service& service)
    : config_(config), service_(service), endpoint_(resolveEndpoint(config, service)) {}

ServiceClient::~ServiceClient() {
    // Members are destroyed after this body, so without the reset the handle would be cleaned up
    // after curl_global_cleanup(), which must come last.
    easy_.reset();
    if (curlStarted_) {
        curl_global_cleanup();
    }
}

std::chrono::system_clock::time_point ServiceClient::serviceNow() const {
    return config_.serviceClock != nullptr ? config_.serviceClock->now() : files::aws_utc_clock{}.correctedNow();
}

void ServiceClient::trace(const std::string& message) const {
    base::traceLine(service_.logTag, message);
}

// A failed start leaves curlStarted_ false: the next call tries again, and the destructor does not
// clean up what never started.
bool ServiceClient::connect(std::string& why) {
    if (!curlStarted_) {
        // libcurl's buffers hold the requests and answers: it allocates with
        // functions that wipe what they free.
        const CURLcode rc = curl_global_init_mem(CURL_GLOBAL_DEFAULT, base::wipingMalloc, base::wipingFree,
                                                 base::wipingRealloc, base::wipingStrdup, base::wipingCalloc);
        if (rc != CURLE_OK) {
            why = std::string("could not initialise libcurl: ") + curl_easy_strerror(rc);
            return false;
        }
        curlStarted_ = true;
    }
    if (!easy_ || !easy_->ok()) {
        easy_ = std::make_unique<CurlEasy>();
    }
    return true;
}

HttpOutcome ServiceClient::call(const char* operation, const std::string& body, ErrorOf errorOf) {
    const auto start = Clock::now();
    const std::string op = operation;

    // The region names the host that receives the password: check it even
    // when an override decides the host, so that a bad value never passes.
    if (!base::isValidRegion(config_.region)) {
        trace(op + ": refused before sending: the region is not a valid host label");
        return Error("InvalidRegion",
                     "the region must be 1 to 63 letters, digits and hyphens, with no hyphen at either end");
    }
    std::string why;
    if (!connect(why)) {
        trace(op + ": refused before sending: " + why);
        return Error("TransportError", why);
    }
    std::string host;
    if (!endpointHost(endpoint_, host, why)) {
        trace(op + ": refused before sending: the endpoint is not a usable URL");
        return Error("InvalidEndpoint", "the service endpoint is not a usable http:// or https:// URL: " + why);
    }
    // Without this check a time-out of 0 would enter the loop with no time left and come back as a
    // RequestTimeout marked transient, hiding the wrong setting.
    if (config_.requestTimeoutMs <= 0) {
        return Error("InvalidConfiguration", "the request time-out must be a positive number of milliseconds");
    }
    // The budget covers the checks above, all attempts and the waits between them. With 10000 ms
    // configured and a deadline 4000 ms after the start, 4000 ms count.
    auto deadline = start + Millis(config_.requestTimeoutMs);
    if (config_.deadline && *config_.deadline < deadline) {
        deadline = *config_.deadline;
    }

    HttpRequest request;
    request.url = endpoint_;
    request.headers = {"Content-Type: application/x-amz-json-1.1", std::string("X-Amz-Target: ") + service_.targetPrefix + op,
                       "User-Agent: cogauth",
                       // No "Expect: 100-continue" round trip for larger bodies.
                       "Expect:"};
    request.body = body;
    // The request holds its own copy of the body, which the wipe in the other call() does not
    // reach.
    const base::WipeOnExit requestBodyWiped(request.body);
    request.connectTimeoutMs = config_.connectTimeoutMs;
    request.caBundle = config_.caBundle;
    request.maxResponseBytes = config_.maxResponseBytes;
    request.maxHeaderBytes = config_.maxHeaderBytes;

    const int attempts = std::max(1, config_.attempts);
    auto jitter = jitterSource();
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Error last;
    // What the last answer's headers asked for.
    std::optional<RetryHint> hint;
    for (int attempt = 1;; ++attempt) {
        const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
        if (left.count() <= 0) {
            // Only a first attempt needs an error made here. A later one returns the failure of
            // the attempt before it, which tells the caller more than a time-out would.
            if (attempt == 1) {
                last = Error("RequestTimeout", "no time was left to send the request", true);
            }
            trace(op + ": time budget used up after " + std::to_string(attempt - 1) + " attempt(s)");
            return last;
        }
        request.timeoutMs = static_cast<long>(left.count());
        trace(op + ": attempt " + std::to_string(attempt) + " of " + std::to_string(attempts) + " to " + host +
              ", " + std::to_string(request.body.size()) + " bytes, " + std::to_string(left.count()) +
              " ms left");
        const auto sent = Clock::now();
        HttpOutcome outcome = post(request, *easy_);
        // This stands before learn() and the trace below, as both can write a line.
        if (outcome.isSuccess() && outcome.result().status >= 200 && outcome.result().status < 300 &&
            service_.carriesTokens != nullptr && service_.carriesTokens(outcome.result())) {
            // Tokens, which are written even past the run limit. Any other
            // answer lets the limit end the run at its next line.
            base::setAnswerInHand(true);
        }
        if (outcome.isSuccess()) {
            const HttpAnswer& answer = outcome.result();
            // Refusals teach the clock too, so this comes before the status is judged.
            if (config_.serviceClock != nullptr) {
                config_.serviceClock->learn(answer.dateHeader, answer.sentAt, answer.receivedAt);
            }
            trace(op + ": attempt " + std::to_string(attempt) + " answered HTTP " +
                  std::to_string(answer.status) + ", " + std::to_string(answer.body.size()) + " bytes in " +
                  std::to_string(millisSince(sent)) + " ms");
            if (answer.status >= 200 && answer.status < 300) {
                return outcome;
            }
            last = errorOf != nullptr ? errorOf(answer) : errorFromAnswer(answer);
            hint = retryHint(answer);
            // Stored for each kind of error, though retryDelay() follows the hint only after
            // throttling. A Retry-After of 5 is stored as 5000.
            if (hint) {
                // The caller learns it too: a failure that outlasts the
                // retries says how long the service wants to be left alone.
                last.setRetryAfterMs(hint->delay.count());
            }
        } else {
            last = outcome.error();
            // No answer came, so the wait asked by an earlier one must not set this delay.
            hint.reset();
        }
        trace(op + ": attempt " + std::to_string(attempt) + " failed: " + describeFailure(last) + " after " +
              std::to_string(millisSince(sent)) + " ms");

        // Measured again because the attempt itself has used up part of what was left.
        const auto remaining = std::chrono::duration_cast<Millis>(deadline - Clock::now());
        // The number of the failed attempt is also the number of the retry to come. After a first
        // HTTP 503 with a draw of 0.5 the ceiling is 100 ms and the wait 50 + 25 = 75 ms; after
        // throttling without a usable hint it is 750 ms.
        const RetryDelay wait = retryDelay(last, attempt, unit(jitter), hint, remaining);
        // The verdict needs the wait, so it comes second: with 120 ms remaining a wait of 75 ms
        // leaves 45, under minAttemptTime, and the call ends without sleeping.
        const RetryVerdict verdict = decideRetry(last, attempt, attempts, wait.delay, remaining);
        if (verdict != RetryVerdict::Retry) {
            trace(op + ": " + describe(verdict) + "; failed after " + std::to_string(attempt) +
                  " attempt(s) in " + std::to_string(millisSince(start)) + " ms");
            return last;
        }
        if (wait.throttled) {
            trace(op + ": throttled, retrying in " + std::to_string(wait.delay.count()) + " ms (" + wait.source +
                  ", " + std::to_string(remaining.count()) + " ms left)");
        } else {
            trace(op + ": retrying in " + std::to_string(wait.delay.count()) + " ms (" +
                  std::to_string(remaining.count()) + " ms left)");
        }
        std::this_thread::sleep_for(wait.delay);
    }
}

}  // namespace awsjson
