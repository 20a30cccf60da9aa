/*
 * Translates between the plain values of model.h and the JSON of the user-pool service, in both
 * directions. The body builders fill a JSON object and return its text; optional members are left
 * out when their value is empty. The parsers check the status first, then the JSON, then the type
 * of each member they read, and return either a filled result or an error that says what was
 * wrong. Sign-in, challenge and renewal answers share one parser, and renewal adds its own sorting
 * of errors on top, to detect an endpoint that lacks the operation. Nothing is kept between calls.
 */
#include "userpool/wire.h"

#include <optional>
#include <utility>

#include "awsjson/retry.h"
#include "awsjson/wire.h"
#include "base/json.h"
#include "base/text.h"

namespace userpool {

using awsjson::Error;
using awsjson::HttpAnswer;
using awsjson::errorFromAnswer;
using awsjson::invalidAnswer;
using awsjson::is2xx;
using awsjson::member;
using awsjson::parseBody;
using awsjson::readString;
using awsjson::stringMap;
using Object = picojson::object;

namespace {

// The JSON object of a 2xx answer of `operation`, into `root`; otherwise the
// error that is the operation's outcome: the service's refusal, or what is
// wrong with its answer.
std::optional<awsjson::Error> answeredObject(const char* operation, const HttpAnswer& answer, picojson::value& root) {
    // The status decides first, so the body of a refusal is read as an error and not judged as a
    // result.
    if (!is2xx(answer.status)) {
        return errorFromAnswer(answer);
    }
    std::string why;
    if (!parseBody(answer, root, why)) {
        return invalidAnswer(operation, answer, why);
    }
    // Empty means success, so callers write "if (auto failed = ...)" and return the error. Past
    // that point they take root as an object without testing it again.
    return std::nullopt;
}

}  // namespace

const char* authFlowName(model::AuthFlow flow) {
    switch (flow) {
    case model::AuthFlow::UserPassword:
        return "USER_PASSWORD_AUTH";
    case model::AuthFlow::UserSrp:
        return "USER_SRP_AUTH";
    case model::AuthFlow::RefreshToken:
        return "REFRESH_TOKEN_AUTH";
    case model::AuthFlow::UserAuth:
        return "USER_AUTH";
    case model::AuthFlow::CustomAuth:
        return "CUSTOM_AUTH";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new flow is added without a name.
    return "";
}

std::string initiateAuthBody(const model::InitiateAuthRequest& request) {
    Object body;
    body["AuthFlow"] = picojson::value(std::string(authFlowName(request.authFlow)));
    body["ClientId"] = picojson::value(request.clientId);
    // Sent even when the map is empty, unlike the optional members of other bodies.
    body["AuthParameters"] = stringMap(request.authParameters);
    return base::jsonText(picojson::value(std::move(body)));
}

std::string respondToAuthChallengeBody(const model::RespondToAuthChallengeRequest& request) {
    Object body;
    body["ChallengeName"] = picojson::value(request.challengeName);
    body["ClientId"] = picojson::value(request.clientId);
    body["ChallengeResponses"] = stringMap(request.challengeResponses);
    // A first answer may have no session to pass on. Leaving the key out is a different request
    // from sending an empty string.
    if (!request.session.empty()) {
        body["Session"] = picojson::value(request.session);
    }
    return base::jsonText(picojson::value(std::move(body)));
}

std::string getUserBody(const model::GetUserRequest& request) {
    Object body;
    body["AccessToken"] = picojson::value(request.accessToken);
    return base::jsonText(picojson::value(std::move(body)));
}

std::string getTokensFromRefreshTokenBody(const model::GetTokensFromRefreshTokenRequest& request) {
    Object body;
    body["ClientId"] = picojson::value(request.clientId);
    body["RefreshToken"] = picojson::value(request.refreshToken);
    // The secret and the device key are independent of each other: a client without a secret may
    // still name its device, and the reverse.
    if (!request.clientSecret.empty()) {
        body["ClientSecret"] = picojson::value(request.clientSecret);
    }
    if (!request.deviceKey.empty()) {
        body["DeviceKey"] = picojson::value(request.deviceKey);
    }
    return base::jsonText(picojson::value(std::move(body)));
}

std::string revokeTokenBody(const model::RevokeTokenRequest& request) {
    Object body;
    body["Token"] = picojson::value(request.token);
    body["ClientId"] = picojson::value(request.clientId);
    if (!request.clientSecret.empty()) {
        body["ClientSecret"] = picojson::value(request.clientSecret);
    }
    return base::jsonText(picojson::value(std::move(body)));
}

std::string forgetDeviceBody(const model::ForgetDeviceRequest& request) {
    Object body;
    body["AccessToken"] = picojson::value(request.accessToken);
    body["DeviceKey"] = picojson::value(request.deviceKey);
    return base::jsonText(picojson::value(std::move(body)));
}

std::string confirmDeviceBody(const model::ConfirmDeviceRequest& request) {
    // The verifier and its salt travel as a nested object. It is built apart and moved into the
    // body, so config must not be read after that.
    Object config;
    config["PasswordVerifier"] = picojson::value(request.passwordVerifier);
    config["Salt"] = picojson::value(request.salt);
    Object body;
    body["AccessToken"] = picojson::value(request.accessToken);
    body["DeviceKey"] = picojson::value(request.deviceKey);
    body["DeviceName"] = picojson::value(request.deviceName);
    body["DeviceSecretVerifierConfig"] = picojson::value(std::move(config));
    return base::jsonText(picojson::value(std::move(body)));
}

std::string updateDeviceStatusBody(const model::UpdateDeviceStatusRequest& request) {
    Object body;
    body["AccessToken"] = picojson::value(request.accessToken);
    body["DeviceKey"] = picojson::value(request.deviceKey);
    body["DeviceRememberedStatus"] = picojson::value(request.deviceRememberedStatus);
    return base::jsonText(picojson::value(std::move(body)));
}

std::string associateSoftwareTokenBody(const model::AssociateSoftwareTokenRequest& request) {
    Object body;
    // Unlike in respondToAuthChallengeBody, the session goes out even when empty, since it is all
    // this request consists of.
    body["Session"] = picojson::value(request.session);
    return base::jsonText(picojson::value(std::move(body)));
}

std::string verifySoftwareTokenBody(const model::VerifySoftwareTokenRequest& request) {
    Object body;
    body["Session"] = picojson::value(request.session);
    body["UserCode"] = picojson::value(request.userCode);
    // The device name is a label the caller may omit; the session and the code are always sent.
    if (!request.friendlyDeviceName.empty()) {
        body["FriendlyDeviceName"] = picojson::value(request.friendlyDeviceName);
    }
    return base::jsonText(picojson::value(std::move(body)));
}

namespace {

// The answer of InitiateAuth, RespondToAuthChallenge or
// GetTokensFromRefreshToken, named `operation`.
InitiateAuthOutcome parseAuthAnswer(const char* operation, const HttpAnswer& answer) {
    picojson::value root;
    // Past this check the answer is a 2xx with a JSON object. What follows judges its members, and
    // any one that is malformed fails the whole answer, so a caller never gets a half-read result.
    if (auto failed = answeredObject(operation, answer, root)) {
        return *failed;
    }
    std::string why;
    const auto& object = root.get<Object>();
    model::InitiateAuthResult result;
    // A challenge comes without this member; the block is then skipped and hasAuthenticationResult
    // stays false.
    if (const auto* tokens = member(object, "AuthenticationResult")) {
        if (!tokens->is<Object>()) {
            return invalidAnswer(operation, answer, "AuthenticationResult is not an object");
        }
        const auto& fields = tokens->get<Object>();
        // Refers into result, so the fields are filled in place. An early return drops result with
        // whatever was already read.
        auto& out = result.authenticationResult;
        // TokenType and ExpiresIn are not used; an answer that gets their
        // types wrong is not trusted for the rest either.
        std::string tokenType;
        // An absent member is left empty and is no failure here, which is why AccessToken gets a
        // check of its own below. The chain stops at the first bad member, so why describes that
        // one.
        if (!readString(fields, "AccessToken", out.accessToken, why) ||
            !readString(fields, "IdToken", out.idToken, why) ||
            !readString(fields, "RefreshToken", out.refreshToken, why) ||
            !readString(fields, "TokenType", tokenType, why)) {
            return invalidAnswer(operation, answer, why);
        }
        // The tokens become words of the token file: an access token that is
        // missing, or a token that is not one word, would replace working
        // tokens with ones that cannot be used or read back.
        if (out.accessToken.empty()) {
            return invalidAnswer(operation, answer, "AuthenticationResult carries no AccessToken");
        }
        // The list holds pointers, so the tokens are not copied for the check. The key goes into
        // the message in place of the token, which must not reach a log.
        for (const auto& [key, token] : {std::pair<const char*, const std::string*>{"AccessToken", &out.accessToken},
                                         {"IdToken", &out.idToken},
                                         {"RefreshToken", &out.refreshToken}}) {
            if (!base::isPrintableWord(*token)) {
                return invalidAnswer(operation, answer,
                                     std::string(key) + " holds white space or characters that are not printable");
            }
        }
        // Absence is accepted, a wrong type is not: 3600 passes, while the string "3600" or the
        // number 3600.5 fails the answer.
        if (const auto* expires = member(fields, "ExpiresIn"); expires != nullptr && !expires->is<std::int64_t>()) {
            return invalidAnswer(operation, answer, "ExpiresIn is not an integer");
        }
        if (const auto* device = member(fields, "NewDeviceMetadata")) {
            auto& metadata = out.newDeviceMetadata;
            // The order matters: the type is tested before get reads the object. Both keys must
            // come or neither: a DeviceKey without a DeviceGroupKey gives false != true, and the
            // answer is refused.
            if (!device->is<Object>() || !readString(device->get<Object>(), "DeviceKey", metadata.deviceKey, why) ||
                !readString(device->get<Object>(), "DeviceGroupKey", metadata.deviceGroupKey, why) ||
                metadata.deviceKey.empty() != metadata.deviceGroupKey.empty() ||
                !base::isPrintableWord(metadata.deviceKey) || !base::isPrintableWord(metadata.deviceGroupKey)) {
                return invalidAnswer(operation, answer, "NewDeviceMetadata is malformed");
            }
        }
        // Set last, once every check on the tokens has passed, so a true flag stands for an access
        // token that is present and is one printable word.
        result.hasAuthenticationResult = true;
    }
    // Read whether or not tokens came, so a ChallengeName of the wrong type fails an answer that
    // carries good tokens too. Absent members leave empty strings.
    if (!readString(object, "ChallengeName", result.challengeName, why) ||
        !readString(object, "Session", result.session, why)) {
        return invalidAnswer(operation, answer, why);
    }
    if (const auto* parameters = member(object, "ChallengeParameters")) {
        if (!parameters->is<Object>()) {
            return invalidAnswer(operation, answer, "ChallengeParameters is not an object");
        }
        for (const auto& [name, value] : parameters->get<Object>()) {
            // The result's map holds strings only. A number or nested object is refused instead of
            // being converted, as the caller could not tell it from text.
            if (!value.is<std::string>()) {
                return invalidAnswer(operation, answer, "a value of ChallengeParameters is not a string");
            }
            result.challengeParameters[name] = value.get<std::string>();
        }
    }
    if (const auto* available = member(object, "AvailableChallenges")) {
        if (!available->is<picojson::array>()) {
            return invalidAnswer(operation, answer, "AvailableChallenges is not an array");
        }
        for (const auto& name : available->get<picojson::array>()) {
            if (!name.is<std::string>()) {
                return invalidAnswer(operation, answer, "an entry of AvailableChallenges is not a string");
            }
            // Appended one by one, which keeps the service's order; duplicates stay as sent.
            result.availableChallenges.push_back(name.get<std::string>());
        }
    }
    // Without this an empty object would count as a success that gives the caller neither tokens
    // nor a next step. An answer with both members passes, and its tokens and challenge are both
    // kept.
    if (!result.hasAuthenticationResult && result.challengeName.empty()) {
        return invalidAnswer(operation, answer, "it carries neither AuthenticationResult nor ChallengeName");
    }
    return result;
}

}  // namespace

// Answers yes or no and never reports an error: an unreadable body, a missing member or a wrong
// type all give false. It does not look at the status, and it tests far less than parseAuthAnswer,
// so true does not mean that the answer will parse.
bool carriesTokens(const awsjson::HttpAnswer& answer) {
    picojson::value root;
    std::string why;
    if (!parseBody(answer, root, why)) {
        return false;
    }
    const auto* tokens = member(root.get<Object>(), "AuthenticationResult");
    if (tokens == nullptr || !tokens->is<Object>()) {
        return false;
    }
    const auto* access = member(tokens->get<Object>(), "AccessToken");
    // Each test guards the next: the value is read as a string only once it is known to exist and
    // to be one.
    return access != nullptr && access->is<std::string>() && !access->get<std::string>().empty();
}

InitiateAuthOutcome parseInitiateAuth(const HttpAnswer& answer) {
    return parseAuthAnswer("InitiateAuth", answer);
}

RespondToAuthChallengeOutcome parseRespondToAuthChallenge(const HttpAnswer& answer) {
    return parseAuthAnswer("RespondToAuthChallenge", answer);
}

GetTokensFromRefreshTokenOutcome parseGetTokensFromRefreshToken(const HttpAnswer& answer) {
    constexpr const char* operation = "GetTokensFromRefreshToken";
    picojson::value root;
    std::string why;
    // The body is parsed here and again in parseAuthAnswer. This first pass is needed because a
    // page that is not JSON, even with status 200, suggests an endpoint without the operation,
    // whereas parseAuthAnswer would report it as an invalid answer.
    if (!is2xx(answer.status) || !parseBody(answer, root, why)) {
        return refreshOperationError(answer);
    }
    auto outcome = parseAuthAnswer(operation, answer);
    // The shared parser also accepts a challenge, which is no valid end of a renewal. An answer
    // with just a ChallengeName parses well there and is turned into an error here.
    if (outcome.isSuccess() && !outcome.result().hasAuthenticationResult) {
        return invalidAnswer(operation, answer, "it carries no AuthenticationResult");
    }
    return outcome;
}

EmptyOutcome parseEmptyAnswer(const char* operation, const HttpAnswer& answer) {
    if (!is2xx(answer.status)) {
        return errorFromAnswer(answer);
    }
    picojson::value root;
    std::string why;
    // No body at all is a success. Any other body must be a JSON object, but its members are
    // ignored, so {} and an object with unknown keys both pass, while plain text under a 200 does
    // not.
    if (!answer.body.empty() && !base::parseJsonObject(answer.body, root, why)) {
        return invalidAnswer(operation, answer, why);
    }
    return model::EmptyResult{};
}

ConfirmDeviceOutcome parseConfirmDevice(const HttpAnswer& answer) {
    constexpr const char* operation = "ConfirmDevice";
    picojson::value root;
    if (auto failed = answeredObject(operation, answer, root)) {
        return *failed;
    }
    model::ConfirmDeviceResult result;
    // When the member is absent the default false stands, meaning that no further confirmation is
    // asked for.
    if (const auto* necessary = member(root.get<Object>(), "UserConfirmationNecessary")) {
        if (!necessary->is<bool>()) {
            return invalidAnswer(operation, answer, "UserConfirmationNecessary is not a boolean");
        }
        result.userConfirmationNecessary = necessary->get<bool>();
    }
    return result;
}

AssociateSoftwareTokenOutcome parseAssociateSoftwareToken(const HttpAnswer& answer) {
    constexpr const char* operation = "AssociateSoftwareToken";
    picojson::value root;
    if (auto failed = answeredObject(operation, answer, root)) {
        return *failed;
    }
    std::string why;
    model::AssociateSoftwareTokenResult result;
    if (!readString(root.get<Object>(), "SecretCode", result.secretCode, why) ||
        !readString(root.get<Object>(), "Session", result.session, why)) {
        return invalidAnswer(operation, answer, why);
    }
    // Enrolment cannot go on without the secret, so here a missing value is an error. A missing
    // session is let through as an empty string.
    if (result.secretCode.empty() || !base::isPrintableWord(result.secretCode)) {
        return invalidAnswer(operation, answer, "SecretCode is missing or not one word of printable characters");
    }
    return result;
}

VerifySoftwareTokenOutcome parseVerifySoftwareToken(const HttpAnswer& answer) {
    constexpr const char* operation = "VerifySoftwareToken";
    picojson::value root;
    if (auto failed = answeredObject(operation, answer, root)) {
        return *failed;
    }
    std::string why;
    model::VerifySoftwareTokenResult result;
    // Only the types are checked. A Status of "ERROR" still makes a successful outcome, so the
    // caller has to look at status before taking the authenticator as verified.
    if (!readString(root.get<Object>(), "Status", result.status, why) ||
        !readString(root.get<Object>(), "Session", result.session, why)) {
        return invalidAnswer(operation, answer, why);
    }
    return result;
}

GetUserOutcome parseGetUser(const HttpAnswer& answer) {
    constexpr const char* operation = "GetUser";
    picojson::value root;
    if (auto failed = answeredObject(operation, answer, root)) {
        return *failed;
    }
    std::string why;
    // Points into root, which therefore has to outlive the reading below.
    const auto& object = root.get<Object>();
    model::GetUserResult result;
    // An answer without a Username is not refused; the name is then empty.
    if (!readString(object, "Username", result.username, why)) {
        return invalidAnswer(operation, answer, why);
    }
    if (const auto* attributes = member(object, "UserAttributes")) {
        if (!attributes->is<picojson::array>()) {
            return invalidAnswer(operation, answer, "UserAttributes is not an array");
        }
        for (const auto& item : attributes->get<picojson::array>()) {
            if (!item.is<Object>()) {
                return invalidAnswer(operation, answer, "an entry of UserAttributes is not an object");
            }
            model::AttributeType attribute;
            // An entry that lacks Name or Value is kept with that field empty; only a wrong type
            // fails the answer, and with it the attributes already read.
            if (!readString(item.get<Object>(), "Name", attribute.name, why) ||
                !readString(item.get<Object>(), "Value", attribute.value, why)) {
                return invalidAnswer(operation, answer, "an entry of UserAttributes is malformed: " + why);
            }
            result.userAttributes.push_back(std::move(attribute));
        }
    }
    return result;
}

// Sorts a failed renewal into three cases: throttling, an error the operation itself can give, and
// all else, which is taken to mean that the endpoint lacks the operation. The first two keep their
// own error; the third gets the name operationNotOffered, which callers can test for.
Error refreshOperationError(const HttpAnswer& answer) {
    // The errors the service's API model lists for the operation, and the
    // throttling that any operation of the service may answer.
    static const char* const ownErrors[] = {
        "ResourceNotFoundException",      "InvalidParameterException",      "NotAuthorizedException",
        "TooManyRequestsException",       "UserNotFoundException",          "UnexpectedLambdaException",
        "UserLambdaValidationException",  "InvalidLambdaResponseException", "ForbiddenException",
        "InternalErrorException",         "RefreshTokenReuseException",     "ThrottlingException",
    };
    // Throttling is tested before the body is parsed, so a 429 with an empty or HTML body keeps
    // its meaning and is not mistaken for a missing operation.
    Error error = errorFromAnswer(answer);
    // Throttling, named or a bare 429, says nothing about the operation.
    if (awsjson::isThrottling(error)) {
        return error;
    }
    picojson::value root;
    std::string why;
    // A name from the list counts only when the body is a JSON object. A 404 with an HTML page
    // skips the loop and ends as operationNotOffered.
    const bool json = parseBody(answer, root, why);
    if (json) {
        for (const char* own : ownErrors) {
            if (error.name() == own) {
                return error;
            }
        }
    }
    // The original name and status survive only in the text and the last argument. Since
    // parseGetTokensFromRefreshToken also sends unreadable 2xx answers here, the message can end
    // in "(HTTP 200)".
    return Error(operationNotOffered,
                 "the endpoint does not offer GetTokensFromRefreshToken: it answered " + error.name() + " (HTTP " +
                     std::to_string(answer.status) + ")",
                 false, answer.status);
}

}  // namespace userpool
