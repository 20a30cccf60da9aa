// Results of service calls, as values.
//
// A call never throws for a refused request or a failed transfer: it returns
// an Outcome that holds either the result or an Error. An Error carries a name
// (the service's error type, or one of the layer's own names for transport
// failures), a one-line message, whether the failure is transient, the HTTP
// status when there was one, and the wait that the answer asked for.
#pragma once

#include <string>
#include <utility>

namespace awsjson {

class Error {
public:
    Error() = default;
    // The name and `message` are stored as one line each (base/text.h).
    Error(const std::string& name, const std::string& message, bool retryable = false, long responseCode = 0);

    const std::string& name() const { return name_; }
    const std::string& message() const { return message_; }
    // True for transient failures worth another attempt.
    bool retryable() const { return retryable_; }
    // The HTTP status of the answer, 0 when none was received.
    long responseCode() const { return responseCode_; }
    // The wait in milliseconds that the answer's Retry-After (or
    // x-amz-retry-after) asked for; 0 when it asked none.
    long long retryAfterMs() const { return retryAfterMs_; }
    void setRetryAfterMs(long long ms) { retryAfterMs_ = ms; }

private:
    std::string name_;
    std::string message_;
    bool retryable_ = false;
    long responseCode_ = 0;
    long long retryAfterMs_ = 0;
};

// Either a result or an error. result() of a failed outcome is a
// default-constructed result, error() of a successful one an empty Error.
template <class R>
class Outcome {
public:
    Outcome(R result) : result_(std::move(result)), success_(true) {}
    Outcome(Error error) : error_(std::move(error)), success_(false) {}

    bool isSuccess() const { return success_; }
    const R& result() const { return result_; }
    const Error& error() const { return error_; }

private:
    R result_{};
    Error error_;
    bool success_;
};

}  // namespace awsjson
