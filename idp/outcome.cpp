/*
 * Stores a failure's details once, at construction, and hands them out read-only.
 */
#include "idp/outcome.h"

#include "idp/logging.h"

namespace idp {

Error::Error() = default;

// The name is flattened as well as the message, so neither can break a log line when callers print
// it.
Error::Error(std::string exceptionName, std::string message, bool retryable, long responseCode)
    : exceptionName_(logging::OneLine(exceptionName)),
      message_(logging::OneLine(message)),
      retryable_(retryable),
      responseCode_(responseCode) {}

const std::string& Error::GetExceptionName() const {
    return exceptionName_;
}

const std::string& Error::GetMessage() const {
    return message_;
}

bool Error::ShouldRetry() const {
    return retryable_;
}

long Error::GetResponseCode() const {
    return responseCode_;
}

}  // namespace idp
