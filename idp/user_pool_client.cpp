/*
 * Turns each operation into a JSON body, sends it through call() and parses the answer on success.
 * call() checks region, transport, endpoint and time-out in that order, then loops: post, classify
 * the answer, ask decideRetry(), sleep. One steady-clock deadline bounds the loop, so each attempt
 * gets only the time that earlier attempts and waits have left. Attempts use the session shared by
 * the client's calls. The error returned is the last one seen.
 */
#include "idp/user_pool_client.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "idp/lifecycle.h"
#include "idp/logging.h"
#include "idp/retry.h"

namespace idp {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* logTag = "UserPoolClient";
constexpr const char* targetPrefix = "AWSCognitoIdentityProviderService.";

bool tracing() {
    return logging::IsEnabled(logging::LogLevel::Trace);
}

void trace(const std::string& message) {
    logging::Write(logging::LogLevel::Trace, logTag, message);
}

// Uses the steady clock, so a change of the system date distorts neither elapsed times nor
// deadlines.
long long millisSince(Clock::time_point start) {
    return std::chrono::duration_cast<Millis>(Clock::now() - start).count();
}

// Jitter needs no strong randomness, only callers that do not move in step.
std::minstd_rand jitterSource() {
    // The clock value is the base, and device entropy is mixed in when there is some. Since
    // random_device may throw, the seed must be usable before the try block.
    std::uint_fast32_t seed = static_cast<std::uint_fast32_t>(Clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        seed ^= device();
    } catch (const std::exception&) {
        // No entropy source: the clock alone will do.
    }
    return std::minstd_rand(seed);
}

// For trace lines: name and status only, as in "SomeError (HTTP 400)", or the bare name when no
// answer came. The message is left out.
std::string describeFailure(const Error& error) {
    std::string text = error.GetExceptionName();
    if (error.GetResponseCode() != 0) {
        text += " (HTTP " + std::to_string(error.GetResponseCode()) + ")";
    }
    return text;
}

}  // namespace

// The endpoint is not checked here. A bad one is kept and makes every call() fail at its
// endpointHost() step.
CognitoIdentityProviderClient::CognitoIdentityProviderClient(const ClientConfiguration& config)
    : config_(config),
      endpoint_(resolveEndpoint(config)),
      caFile_(resolveCaFile(config)),
      session_(std::make_shared<HttpSession>()) {}

// Only a 2xx answer reaches the parser; other answers have already become an Error in call().
// Parsing happens after the retry loop, so an answer that fails to parse is not requested again.
InitiateAuthOutcome CognitoIdentityProviderClient::InitiateAuth(const model::InitiateAuthRequest& request) const {
    const HttpOutcome answer = call("InitiateAuth", initiateAuthBody(request));
    if (!answer.IsSuccess()) {
        return answer.GetError();
    }
    return parseInitiateAuth(answer.GetResult());
}

RespondToAuthChallengeOutcome CognitoIdentityProviderClient::RespondToAuthChallenge(
    const model::RespondToAuthChallengeRequest& request) const {
    const HttpOutcome answer = call("RespondToAuthChallenge", respondToAuthChallengeBody(request));
    if (!answer.IsSuccess()) {
        return answer.GetError();
    }
    return parseRespondToAuthChallenge(answer.GetResult());
}

GetUserOutcome CognitoIdentityProviderClient::GetUser(const model::GetUserRequest& request) const {
    const HttpOutcome answer = call("GetUser", getUserBody(request));
    if (!answer.IsSuccess()) {
        return answer.GetError();
    }
    return parseGetUser(answer.GetResult());
}

// The outcome of post() is a success for any HTTP status, while the one returned here is a success
// only for 2xx. The start time is taken before the checks, so they count against the budget too.
HttpOutcome CognitoIdentityProviderClient::call(const char* operation, const std::string& body) const {
    const auto start = Clock::now();
    const std::string op = operation;

    // The region names the host that receives the password: check it even
    // when an override decides the host, so that a bad value never passes.
    if (!isValidRegion(config_.region)) {
        trace(op + ": refused before sending: the region is not a valid host label");
        return Error("InvalidRegion",
                     "the region must be 1 to 63 letters, digits and hyphens, with no hyphen at either end");
    }
    std::string why;
    // Must come before the first post(), which needs libcurl initialised. It is cheap on later
    // calls, which find the flag set.
    if (!StartTransport(why)) {
        trace(op + ": refused before sending: " + why);
        return Error("TransportError", why);
    }
    // The host is used only in trace lines; the request itself goes to the full endpoint URL.
    std::string host;
    if (!endpointHost(endpoint_, host, why)) {
        trace(op + ": refused before sending: the endpoint is not a usable URL");
        return Error("InvalidEndpoint", "the service endpoint is not a usable http:// or https:// URL: " + why);
    }
    // Without this check a zero or negative budget would come out of the loop as a RequestTimeout,
    // which is marked retryable, instead of as a configuration error.
    if (config_.requestTimeoutMs <= 0) {
        return Error("InvalidConfiguration", "the request time-out must be a positive number of milliseconds");
    }
    // The earlier of the two limits wins: with a time-out of 10000 ms and a configured deadline
    // 4000 ms away, the call has 4000 ms.
    auto deadline = start + Millis(config_.requestTimeoutMs);
    if (config_.deadline && *config_.deadline < deadline) {
        deadline = *config_.deadline;
    }
    // A configured count of zero or less still gives one attempt.
    const int maxAttempts = std::max(1, config_.maxAttempts);

    HttpRequest request;
    request.url = endpoint_;
    // The target header names the operation: for GetUser it ends in "Service.GetUser". The URL is
    // the same for all operations.
    request.headers = {"Content-Type: application/x-amz-json-1.1", std::string("X-Amz-Target: ") + targetPrefix + op,
                       "User-Agent: cogauth",
                       // No "Expect: 100-continue" round trip for larger bodies.
                       "Expect:"};
    request.body = body;
    request.connectTimeoutMs = config_.connectTimeoutMs;
    request.verifySSL = config_.verifySSL;
    request.caFile = caFile_;
    request.maxResponseBytes = config_.maxResponseBytes;
    request.maxHeaderBytes = config_.maxHeaderBytes;

    // Seeded once per call, so that the waits of one call draw successive values.
    auto jitter = jitterSource();
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Error last;
    for (int attempt = 1;; ++attempt) {
        // Rounds down to whole milliseconds, so less than 1 ms counts as nothing left. That also
        // keeps timeoutMs positive, as post() requires.
        const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
        if (left.count() <= 0) {
            // On a later attempt the previous failure is still in `last` and is returned, since it
            // tells more than a time-out would. Only a first attempt has none, for example when
            // the configured deadline had already passed.
            if (attempt == 1) {
                last = Error("RequestTimeout", "no time was left to send the request", true);
            }
            trace(op + ": time budget used up after " + std::to_string(attempt - 1) + " attempt(s)");
            return last;
        }
        // Shrinks with each attempt: of 10000 ms, a first attempt of 3000 ms and a wait of 200 ms
        // leave 6800 ms for the second.
        request.timeoutMs = static_cast<long>(left.count());
        if (tracing()) {
            trace(op + ": attempt " + std::to_string(attempt) + " of " + std::to_string(maxAttempts) + " to " + host +
                  ", " + std::to_string(request.body.size()) + " bytes, " + std::to_string(left.count()) +
                  " ms left");
        }
        const auto sent = Clock::now();
        HttpOutcome outcome = post(request, session_.get());
        if (outcome.IsSuccess()) {
            const HttpAnswer& answer = outcome.GetResult();
            if (tracing()) {
                trace(op + ": attempt " + std::to_string(attempt) + " answered HTTP " +
                      std::to_string(answer.status) + ", " + std::to_string(answer.body.size()) + " bytes in " +
                      std::to_string(millisSince(sent)) + " ms");
            }
            if (answer.status >= 200 && answer.status < 300) {
                return outcome;
            }
            // A non-2xx answer becomes an Error here, so that refusals and failed transfers share
            // the retry decision below.
            last = errorFromAnswer(answer);
        } else {
            last = outcome.GetError();
        }
        if (tracing()) {
            trace(op + ": attempt " + std::to_string(attempt) + " failed: " + describeFailure(last) + " after " +
                  std::to_string(millisSince(sent)) + " ms");
        }

        const Millis backoff = jitteredBackoff(attempt, unit(jitter));
        // Measured again because the attempt has used up time since `left` was taken.
        const auto remaining = std::chrono::duration_cast<Millis>(deadline - Clock::now());
        const RetryVerdict verdict = decideRetry(last, attempt, maxAttempts, backoff, remaining);
        if (verdict != RetryVerdict::Retry) {
            if (tracing()) {
                trace(op + ": " + describe(verdict) + "; failed after " + std::to_string(attempt) +
                      " attempt(s) in " + std::to_string(millisSince(start)) + " ms");
            }
            return last;
        }
        if (tracing()) {
            trace(op + ": retrying in " + std::to_string(backoff.count()) + " ms (" +
                  std::to_string(remaining.count()) + " ms left)");
        }
        // The sleep may run longer than asked, which is why the loop checks the remaining time
        // again before sending.
        std::this_thread::sleep_for(backoff);
    }
}

}  // namespace idp
