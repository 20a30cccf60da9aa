/*
 * Flattens an error's name and message on construction, so a trace line quoting the name stays
 * whole.
 */
#include "awsjson/outcome.h"

#include "base/text.h"

namespace awsjson {

Error::Error(const std::string& name, const std::string& message, bool retryable, long responseCode)
    : name_(base::oneLine(name)), message_(base::oneLine(message)), retryable_(retryable), responseCode_(responseCode) {}

}  // namespace awsjson
