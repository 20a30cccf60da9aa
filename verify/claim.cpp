/*
 * Gives typed reads of one JSON value taken from a token. A read as text or integer tests the
 * stored type first and throws claim_type_exception on a mismatch, so picojson's own accessor runs
 * only on a matching type. Dates build on the integer read and add a range check.
 */
#include "verify/claim.h"

#include "verify/exceptions.h"

#include <limits>
#include <stdexcept>

namespace jwt {

json_type claim::get_type() const {
    // int64 before double: with PICOJSON_USE_INT64, is<double>() is also true
    // for integers.
    if (value_.is<picojson::null>()) {
        return json_type::null;
    }
    if (value_.is<bool>()) {
        return json_type::boolean;
    }
    if (value_.is<std::int64_t>()) {
        return json_type::integer;
    }
    if (value_.is<double>()) {
        return json_type::number;
    }
    if (value_.is<std::string>()) {
        return json_type::string;
    }
    if (value_.is<picojson::array>()) {
        return json_type::array;
    }
    // Only an object is left once the tests above have failed.
    return json_type::object;
}

std::string claim::as_string() const {
    if (!value_.is<std::string>()) {
        throw claim_type_exception("claim is not a JSON string");
    }
    return value_.get<std::string>();
}

std::int64_t claim::as_integer() const {
    if (!value_.is<std::int64_t>()) {
        throw claim_type_exception("claim is not a JSON integer");
    }
    return value_.get<std::int64_t>();
}

std::chrono::system_clock::time_point claim::as_date() const {
    using std::chrono::system_clock;
    const std::int64_t seconds = as_integer();
    // Whole seconds the clock can hold; duration_cast truncates toward zero,
    // so both limits are exact.
    constexpr auto most = std::chrono::duration_cast<std::chrono::seconds>(system_clock::duration::max()).count();
    constexpr auto least = std::chrono::duration_cast<std::chrono::seconds>(system_clock::duration::min()).count();
    // The conversion below multiplies seconds into clock ticks, which could overflow for an
    // unchecked value. With nanosecond ticks `most` is 9223372036, so 9223372037 throws.
    if (seconds > most || seconds < least) {
        throw std::range_error("time claim lies outside the clock's range");
    }
    return system_clock::time_point(std::chrono::seconds(seconds));
}

}  // namespace jwt
