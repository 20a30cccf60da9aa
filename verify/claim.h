// One claim of a token header or payload: a JSON value with typed access.
//
// Reading a claim as a type it does not have raises claim_type_exception; it
// never converts (a JSON text "1700000000" is not an integer, 1.0 is not an
// integer either). Time claims are whole seconds since the epoch and become
// system-clock time points in 64-bit arithmetic, so dates after 2038 work on
// targets whose time_t is 32 bits; a value whose nanosecond count would not
// fit the clock raises std::range_error.
#pragma once

#include "base/json.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace jwt {

enum class json_type { null, boolean, number, integer, string, array, object };

class claim {
public:
    claim() = default;
    explicit claim(picojson::value value) : value_(std::move(value)) {}

    // number is a JSON number with a fraction or exponent, or one too large
    // for int64; integer is one that fits int64.
    json_type get_type() const;

    std::string as_string() const;
    std::int64_t as_integer() const;
    std::chrono::system_clock::time_point as_date() const;

    const picojson::value& to_json() const { return value_; }

private:
    picojson::value value_;
};

}  // namespace jwt
