// Results of service calls.
//
// A call never throws for a refused request or a failed transfer: it returns
// an Outcome that holds either the result or an Error. An Error carries an
// exception name (the service's error type, or one of the layer's own names
// for transport failures), a one-line message, whether the failure is
// transient, and the HTTP status when there was one.
#pragma once

#include <string>
#include <utility>

namespace idp {

class Error {
public:
    Error();
    // `message` is stored as one line: control characters become blanks.
    Error(std::string exceptionName, std::string message, bool retryable = false, long responseCode = 0);

    const std::string& GetExceptionName() const;
    const std::string& GetMessage() const;
    // True for transient failures worth another attempt.
    bool ShouldRetry() const;
    // The HTTP status of the answer, 0 when none was received.
    long GetResponseCode() const;

private:
    std::string exceptionName_;
    std::string message_;
    bool retryable_ = false;
    long responseCode_ = 0;
};

// Either a result or an error. GetResult() of a failed outcome is a
// default-constructed result, GetError() of a successful one an empty Error.
template <class R>
class Outcome {
public:
    Outcome(R result) : result_(std::move(result)), success_(true) {}
    Outcome(Error error) : error_(std::move(error)), success_(false) {}

    bool IsSuccess() const { return success_; }
    const R& GetResult() const { return result_; }
    const Error& GetError() const { return error_; }

private:
    R result_{};
    Error error_;
    bool success_;
};

}  // namespace idp
