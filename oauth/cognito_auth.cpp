/*
 * Signs a user in to a Cognito user pool and renews tokens. Authenticate() gets tokens through
 * signInWithPassword() or signInWithSrp(), then uses the access token to read the user's
 * attributes; renewToken() trades a refresh token for new tokens and reads no attributes. Each
 * operation makes one configuration with one deadline and one client, which its calls share.
 * Sign-in and renewal answers pass through tokensOf(), which turns errors and unanswered
 * challenges into Exception, whereas a failed GetUser is only reported.
 */
#include "oauth/cognito_auth.h"

#include "oauth/aws_utc_clock.h"
#include "oauth/crypto.h"
#include "oauth/exception.h"
#include "oauth/lines.h"
#include "oauth/srp.h"

#include <chrono>
#include <map>
#include <memory>
#include <utility>

namespace oauth {

const std::string issuerBaseUrl = "https://cognito-idp.us-east-1.amazonaws.com/";

// An empty region falls back to the default base. Regions that begin with "cn-" are served under
// another domain: "cn-north-1" gets a host that ends in .amazonaws.com.cn. compare() clips its
// length, so a region shorter than three characters is no error. The result ends in a slash.
std::string issuerBaseFor(const std::string& regionId) {
    if (regionId.empty()) {
        return issuerBaseUrl;
    }
    const bool china = regionId.compare(0, 3, "cn-") == 0;
    return "https://cognito-idp." + regionId + (china ? ".amazonaws.com.cn/" : ".amazonaws.com/");
}

namespace {

using Client = idp::CognitoIdentityProviderClient;

// Every call of the operation that starts now gets only what is left of
// timeoutMs.
idp::ClientConfiguration clientConfiguration(const std::string& regionId, int timeoutMs) {
    idp::ClientConfiguration config;
    config.region = regionId;
    config.connectTimeoutMs = timeoutMs;
    config.requestTimeoutMs = timeoutMs;
    // An absolute point on the steady clock, so changes of the wall clock do not move it. Time
    // starts to run when the configuration is made: with 5000 ms and a first call that takes 3000,
    // about 2000 are left for the next.
    config.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return config;
}

idp::model::InitiateAuthRequest initiateAuthRequest(const std::string& clientId, idp::model::AuthFlowType flow,
                                                    std::map<std::string, std::string> parameters) {
    idp::model::InitiateAuthRequest request;
    request.clientId = clientId;
    request.authFlow = flow;
    request.authParameters = std::move(parameters);
    return request;
}

std::unique_ptr<Client> makeClient(const idp::ClientConfiguration& config) {
    diagnosticLine("instantiating Aws::CognitoIdentityProvider::CognitoIdentityProviderClient");
    auto client = std::make_unique<Client>(config);
    diagnosticLine("Aws::CognitoIdentityProvider::CognitoIdentityProviderClient instantiated successfully");
    return client;
}

// The id token is a bearer credential: show its header and payload only.
std::string withoutSignature(const std::string& token) {
    // Text without two dots gives an empty string, so a token of unexpected form is not printed at
    // all. "h.p.s" gives "h.p".
    const auto first = token.find('.');
    if (first == std::string::npos) {
        return {};
    }
    const auto second = token.find('.', first + 1);
    return second == std::string::npos ? std::string() : token.substr(0, second);
}

// A value the token listing can hold: one word, no white space or control
// characters.
bool isOneWord(const std::string& value) {
    // An empty value passes, so an absent value is listed empty without a message. The cast
    // matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be negative there
    // and be taken for control characters.
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

// Text from the service shown on one line of standard error: control
// characters become blanks.
std::string shown(const std::string& text) {
    return idp::logging::OneLine(text);
}

// The value of a user field for the listing: itself when it is one word,
// else empty, with one line that says so.
std::string listedValue(const std::string& name, const std::string& value) {
    if (isOneWord(value)) {
        return value;
    }
    plainLine("user attribute " + shown(name) + " holds white space or control characters; it is written empty");
    return {};
}

// One service call between its lines: "calling ...::<operation> " before it,
// "checking outcome" and "outcome successful: 1|0" after it.
template <class Call>
auto reportedCall(const char* operation, Call call) {
    // The call comes in as a callable so that it runs after this line is written. The outcome is
    // returned whole, failed or not; judging it is left to the caller.
    diagnosticLine(std::string("calling Aws::CognitoIdentityProvider::CognitoIdentityProviderClient::") + operation +
                   " ");
    auto outcome = call();
    diagnosticLine("checking outcome");
    diagnosticLine(std::string("outcome successful: ") + (outcome.IsSuccess() ? "1" : "0"));
    return outcome;
}

// An empty value counts as missing, since the proof cannot be computed from it. The returned
// reference points into `result`, which must outlive it.
const std::string& challengeParameter(const idp::model::InitiateAuthResult& result, const char* name) {
    const auto it = result.challengeParameters.find(name);
    if (it == result.challengeParameters.end() || it->second.empty()) {
        throw Exception(std::string("InvalidResponse: the PASSWORD_VERIFIER challenge carries no ") + name);
    }
    return it->second;
}

}  // namespace

// Inside the parentheses the names mean the parameters, not the members, so each string is moved
// from its own argument.
CognitoAuth::CognitoAuth(std::string userPoolId, std::string clientId, std::string clientSecret)
    : userPoolId(std::move(userPoolId)), clientId(std::move(clientId)), clientSecret(std::move(clientSecret)) {}

CognitoAuth::~CognitoAuth() {
    // Done in the destructor body, while the member still owns its memory.
    wipe(clientSecret);
}

void CognitoAuth::addSecretHash(std::map<std::string, std::string>& parameters, const std::string& userName) const {
    // A client without a secret sends no SECRET_HASH. With one, the hash covers the user's name
    // and the client id, so `userName` must be the name that belongs to the same request.
    if (!clientSecret.empty()) {
        parameters["SECRET_HASH"] = secretHash(clientSecret, userName, clientId);
    }
}

// Returns only when the outcome holds tokens. The error is tested first because the result means
// something only after a success; the message then begins with the service's exception name or the
// challenge name, which tells the cases apart.
void CognitoAuth::checkOutcome(const idp::InitiateAuthOutcome& outcome) {
    if (!outcome.IsSuccess()) {
        const auto& error = outcome.GetError();
        throw Exception(error.GetExceptionName() + ": " + error.GetMessage());
    }
    const auto& result = outcome.GetResult();
    if (!result.hasAuthenticationResult) {
        // Going on would list empty tokens in place of working ones.
        if (result.challengeName.empty()) {
            throw Exception("InvalidResponse: the answer carries no tokens");
        }
        throw Exception(result.challengeName + ": sign-in needs an answer to this challenge, which this tool does not give");
    }
}

// Returns a copy, so the tokens stay valid when the outcome, often a temporary, is gone.
idp::model::AuthenticationResultType CognitoAuth::tokensOf(const idp::InitiateAuthOutcome& outcome) {
    checkOutcome(outcome);
    diagnosticLine("getting result object");
    return outcome.GetResult().authenticationResult;
}

// A single call that carries the password itself. If the service answers with a challenge instead
// of tokens, tokensOf() raises with the name of the challenge.
idp::model::AuthenticationResultType CognitoAuth::signInWithPassword(const Client& client,
                                                                     const PasswordCredentials& credentials) const {
    std::map<std::string, std::string> parameters{{"USERNAME", credentials.userName},
                                                  {"PASSWORD", credentials.password}};
    addSecretHash(parameters, credentials.userName);
    const auto request =
        initiateAuthRequest(clientId, idp::model::AuthFlowType::USER_PASSWORD_AUTH, std::move(parameters));
    return tokensOf(reportedCall("InitiateAuth", [&] { return client.InitiateAuth(request); }));
}

idp::model::AuthenticationResultType CognitoAuth::signInWithSrp(const Client& client,
                                                                const PasswordCredentials& credentials) const {
    // One SrpClient must serve both steps: the signature depends on the private value behind the
    // SRP_A sent here, so a second object would not match it.
    const SrpClient srp;
    std::map<std::string, std::string> parameters{{"USERNAME", credentials.userName}, {"SRP_A", srp.publicA()}};
    addSecretHash(parameters, credentials.userName);
    const auto request =
        initiateAuthRequest(clientId, idp::model::AuthFlowType::USER_SRP_AUTH, std::move(parameters));

    const auto started = reportedCall("InitiateAuth", [&] { return client.InitiateAuth(request); });
    // A PASSWORD_VERIFIER answer carries no tokens yet, so it must not go through checkOutcome(),
    // which would refuse it. In the other cases checkOutcome() raises for an error or a different
    // challenge, and returns only when tokens came at once, which the next throw refuses.
    if (!started.IsSuccess() || started.GetResult().challengeName != "PASSWORD_VERIFIER") {
        checkOutcome(started);
        // Tokens without the proof of the password: not what was asked for.
        throw Exception("InvalidResponse: the answer to USER_SRP_AUTH carries no PASSWORD_VERIFIER challenge");
    }
    const auto& challenge = started.GetResult();
    // The values are positional and must keep the order of SrpChallenge's fields. Braces evaluate
    // from left to right, so the exception names the first parameter that is missing.
    SrpChallenge values{challengeParameter(challenge, "SALT"), challengeParameter(challenge, "SRP_B"),
                        challengeParameter(challenge, "SECRET_BLOCK"),
                        challengeParameter(challenge, "USER_ID_FOR_SRP")};
    // Taken once, because the same text is signed and sent; two readings could differ and the
    // signature would not match. The corrected clock is used since the service compares this time
    // with its own.
    const auto timestamp = srpTimestamp(aws_utc_clock{}.corrected_now());

    // The answer names the user as the challenge does: its USERNAME, the
    // pool's own name of the user, which the service sends equal to
    // USER_ID_FOR_SRP (some local peers only know the former).
    const auto named = challenge.challengeParameters.find("USERNAME");
    const auto& answerUser =
        named != challenge.challengeParameters.end() && !named->second.empty() ? named->second : values.userId;

    idp::model::RespondToAuthChallengeRequest answer;
    answer.clientId = clientId;
    answer.challengeName = challenge.challengeName;
    // The session ties this answer to the InitiateAuth call that raised the challenge.
    answer.session = challenge.session;
    answer.challengeResponses = {
        {"USERNAME", answerUser},
        {"PASSWORD_CLAIM_SECRET_BLOCK", values.secretBlock},
        {"PASSWORD_CLAIM_SIGNATURE", srp.signature(userPoolId, values, credentials.password, timestamp)},
        {"TIMESTAMP", timestamp}};
    // Hashed again with `answerUser`, not the name typed at sign-in. Someone who signs in with an
    // email address may be named differently in the challenge, and the hash must match the
    // USERNAME of this request.
    addSecretHash(answer.challengeResponses, answerUser);

    return tokensOf(reportedCall("RespondToAuthChallenge", [&] { return client.RespondToAuthChallenge(answer); }));
}

AuthResult CognitoAuth::Authenticate(std::string regionId, PasswordCredentials credentials, int timeoutMs,
                                     SignInFlow flow) {
    diagnosticLine("entering oauth::CognitoAuth::Authenticate");
    // Made before the client and the sign-in, so that sign-in and GetUser together stay within
    // timeoutMs.
    const auto config = clientConfiguration(regionId, timeoutMs);
    const auto client = makeClient(config);
    const auto tokens = flow == SignInFlow::Srp ? signInWithSrp(*client, credentials)
                                                : signInWithPassword(*client, credentials);
    // The password has no use once the tokens are there. `credentials` was passed by value, so
    // this clears the copy held here and the caller still answers for its own.
    wipe(credentials.password);

    AuthResult result;
    idp::model::GetUserRequest userRequest;
    // The access token alone says whose attributes are read; no user name is sent.
    userRequest.accessToken = tokens.accessToken;
    const auto user = client->GetUser(userRequest);
    if (user.IsSuccess()) {
        const auto& found = user.GetResult();
        emptyLine();
        plainLine("User name : " + shown(found.username));
        // The name is printed in full above but listed only if it is one word: "Ann Lee" is shown
        // on its line and leaves userName empty.
        result.userName = listedValue("username", found.username);
        for (const auto& attribute : found.userAttributes) {
            plainLine(shown(attribute.name) + " : " + shown(attribute.value));
            // Three attributes are picked out for the result; the others are only printed. An
            // attribute the service does not send leaves its field empty.
            if (attribute.name == "sub") {
                result.ownerId = listedValue(attribute.name, attribute.value);
            } else if (attribute.name == "phone_number") {
                result.phoneNumber = listedValue(attribute.name, attribute.value);
            } else if (attribute.name == "email") {
                result.email = listedValue(attribute.name, attribute.value);
            }
        }
    } else {
        // The tokens are good; only the user fields stay empty.
        const auto& error = user.GetError();
        plainLine("cannot get the user's attributes: " + error.GetExceptionName() + ": " + error.GetMessage());
    }

    // The id token is used for this line only and is not part of the result.
    diagnosticLine("id token is: " + withoutSignature(tokens.idToken));
    result.accessToken = tokens.accessToken;
    result.refreshToken = tokens.refreshToken;
    return result;
}

AuthResult CognitoAuth::renewToken(std::string regionId, RefreshCredentials credentials, int timeoutMs) {
    diagnosticLine("entering oauth::OAuthClient::renewToken");
    const auto config = clientConfiguration(regionId, timeoutMs);

    // Checked before a client is made, so this mistake costs no service call. A client without a
    // secret needs no name here, because the name is used only for the hash.
    if (!clientSecret.empty() && credentials.userName.empty()) {
        throw Exception("MissingUserName: an app client with a secret needs the user's name for SECRET_HASH, "
                        "and the token file names none");
    }
    std::map<std::string, std::string> parameters{{"REFRESH_TOKEN", credentials.refreshToken}};
    addSecretHash(parameters, credentials.userName);
    const auto request =
        initiateAuthRequest(clientId, idp::model::AuthFlowType::REFRESH_TOKEN_AUTH, std::move(parameters));

    const auto client = makeClient(config);
    const auto tokens = tokensOf(reportedCall("InitiateAuth", [&] { return client->InitiateAuth(request); }));

    // Only the two tokens are filled in; the user fields stay empty, as no GetUser call is made.
    AuthResult result;
    result.accessToken = tokens.accessToken;
    // With refresh-token rotation the service sends a new one and the old one
    // stops working; keep whichever is current.
    result.refreshToken = tokens.refreshToken.empty() ? credentials.refreshToken : tokens.refreshToken;
    return result;
}

}  // namespace oauth
