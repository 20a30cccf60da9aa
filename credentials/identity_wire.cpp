/*
 * Builds the JSON bodies of the two identity-pool requests and turns their answers into typed
 * results or errors. Both parsers take the same path: answerObject() settles the status and the
 * JSON form, then the fields are read one by one, and the first one that does not fit ends the
 * parse with an error made by invalidAnswer(). Nothing is kept between calls.
 */
#include "credentials/identity_wire.h"

#include "base/json.h"

#include <utility>

#include "base/text.h"
#include "awsjson/wire.h"

namespace credentials {

namespace {

using picojson::object;
using awsjson::HttpAnswer;
using awsjson::invalidAnswer;
using awsjson::readString;

// The two requests differ only in the key that their id goes under.
std::string body(const char* idKey, const std::string& id, const Logins& logins) {
    object fields;
    fields[idKey] = picojson::value(id);
    fields["Logins"] = awsjson::stringMap(logins);
    return base::jsonText(picojson::value(std::move(fields)));
}

// The answer's body as an object, or the outcome's error in `error`.
bool answerObject(const char* operation, const HttpAnswer& answer, picojson::value& root, awsjson::Error& error) {
    // The status comes first, so the body of an error answer is never read as a result.
    if (!awsjson::is2xx(answer.status)) {
        error = awsjson::errorFromAnswer(answer);
        return false;
    }
    std::string why;
    if (!awsjson::parseBody(answer, root, why)) {
        error = invalidAnswer(operation, answer, why);
        return false;
    }
    // Callers take root.get<object>() without asking again, so true must mean that root holds an
    // object.
    return true;
}

// The string `key` of `fields`, required to be a non-empty printable word.
bool readWord(const object& fields, const char* key, std::string& out, std::string& why) {
    if (!readString(fields, key, out, why)) {
        return false;
    }
    if (out.empty()) {
        why = std::string("it carries no ") + key;
        return false;
    }
    if (!base::isPrintableWord(out)) {
        // The message names the key and not the value, which may be a secret.
        why = std::string(key) + " holds white space or characters that are not printable";
        return false;
    }
    return true;
}

}  // namespace

std::string getIdBody(const GetIdRequest& request) {
    return body("IdentityPoolId", request.identityPoolId, request.logins);
}

std::string getCredentialsForIdentityBody(const GetCredentialsForIdentityRequest& request) {
    return body("IdentityId", request.identityId, request.logins);
}

GetIdOutcome parseGetId(const HttpAnswer& answer) {
    constexpr const char* operation = "GetId";
    picojson::value root;
    awsjson::Error error;
    if (!answerObject(operation, answer, root, error)) {
        return error;
    }
    GetIdResult result;
    std::string why;
    if (!readWord(root.get<object>(), "IdentityId", result.identityId, why)) {
        return invalidAnswer(operation, answer, why);
    }
    return result;
}

GetCredentialsForIdentityOutcome parseGetCredentialsForIdentity(const HttpAnswer& answer) {
    constexpr const char* operation = "GetCredentialsForIdentity";
    picojson::value root;
    awsjson::Error error;
    if (!answerObject(operation, answer, root, error)) {
        return error;
    }
    // A reference into root, as are found and values below; root has to outlive them.
    const auto& fields = root.get<object>();
    GetCredentialsForIdentityResult result;
    std::string why;
    // Not held to readWord()'s tests: exchangeLogin() keeps the id it sent and does not use this
    // one.
    if (!readString(fields, "IdentityId", result.identityId, why)) {
        return invalidAnswer(operation, answer, why);
    }
    const auto* found = awsjson::member(fields, "Credentials");
    if (found == nullptr || !found->is<object>()) {
        return invalidAnswer(operation, answer, "Credentials is missing or not an object");
    }
    const auto& values = found->get<object>();
    // The keys are read straight into the result, so on an early return ~Credentials() wipes the
    // secrets already stored in it.
    auto& out = result.credentials;
    // Reading stops at the first key that fails, so why describes that one.
    if (!readWord(values, "AccessKeyId", out.accessKeyId, why) || !readWord(values, "SecretKey", out.secretKey, why) ||
        !readWord(values, "SessionToken", out.sessionToken, why)) {
        return invalidAnswer(operation, answer, why);
    }
    const auto* expiration = awsjson::member(values, "Expiration");
    if (expiration == nullptr || !expirationSeconds(*expiration, out.expiration)) {
        return invalidAnswer(operation, answer, "Expiration is missing or not a time in seconds since the epoch");
    }
    return result;
}

// On false, seconds is left as it was.
bool expirationSeconds(const picojson::value& value, std::int64_t& seconds) {
    // Digits alone arrive as an integer; a fraction or an exponent as a double.
    if (value.is<std::int64_t>()) {
        const auto whole = value.get<std::int64_t>();
        if (whole < 0 || whole > lastExpirationSecond) {
            return false;
        }
        seconds = whole;
        return true;
    }
    if (!value.is<double>()) {
        return false;
    }
    // The negated test below also refuses a NaN, for which both comparisons are false. The bound
    // is one above the last second so that a fraction within it passes: 253402300799.5 gives
    // 253402300799, while 253402300800.0 is refused.
    const double number = value.get<double>();
    // Compared as doubles before the conversion, which is defined only in
    // range; it drops the fraction, which for a number that is not negative is
    // rounding down.
    if (!(number >= 0.0 && number < static_cast<double>(lastExpirationSecond) + 1.0)) {
        return false;
    }
    seconds = static_cast<std::int64_t>(number);
    return true;
}

}  // namespace credentials
