// The pieces of the AWS JSON 1.1 protocol that every service of it shares:
// the error of a non-2xx answer, and the helpers that request bodies and
// answer parsers are built from. Pure functions, no network, so they can be
// tested and fuzzed on their own.
//
// Parsing trusts nothing: any body, any status, any header value gives an
// outcome, never an exception (short of memory exhaustion) and never a crash.
// Every message it produces is one line of bounded length.
#pragma once

#include "base/json.h"

#include <map>
#include <string>

#include "awsjson/http.h"
#include "awsjson/outcome.h"

namespace awsjson {

// The error of a non-2xx answer. Name: the body's "__type" after its last
// '#', else the x-amzn-ErrorType header before its first ':', else
// "HttpError". Message: the body's "message", else "Message", else empty; for
// "HttpError" a sentence with the status. Throttling, internal errors of the
// service, 429 and 5xx are marked as transient.
Error errorFromAnswer(const HttpAnswer& answer);

bool is2xx(long status);
// A JSON object of string members.
picojson::value stringMap(const std::map<std::string, std::string>& values);
// The answer's body as a JSON object (base/json.h); false, with the reason in
// `why`, for an empty body or any other text.
bool parseBody(const HttpAnswer& answer, picojson::value& root, std::string& why);
// The member `key` of `object` if it is present and not null.
const picojson::value* member(const picojson::object& object, const char* key);
// Reads the string member `key` of `object` into `out`. A missing or null
// member leaves `out` as it is; any other type is a fault, told in `why`.
bool readString(const picojson::object& object, const char* key, std::string& out, std::string& why);
// "InvalidResponse": the service's `operation` answer is not usable, and why.
Error invalidAnswer(const char* operation, const HttpAnswer& answer, const std::string& why);

}  // namespace awsjson
