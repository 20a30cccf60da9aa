#include "signin/cognito_auth.h"

#include "base/lines.h"
#include "base/text.h"
#include "base/wipe.h"
#include "files/small_file.h"
#include "files/utc_clock.h"
#include "signin/exception.h"
#include "signin/device_srp.h"
#include "signin/secret.h"
#include "signin/srp.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

namespace oauth {

using base::diagnosticLine;
using base::emptyLine;
using base::plainLine;
using files::AuthResult;

namespace {

using Client = userpool::Client;
namespace model = userpool::model;

// A CA bundle (AWS_CA_BUNDLE) larger than this is not read.
constexpr std::size_t maxCaBundleBytes = 1024 * 1024;

// The PEM text of AWS_CA_BUNDLE, read by the rules of files/small_file.h, as
// a key file is: another user's bundle must not decide whom the password is
// sent to. Empty when the variable is unset or empty.
std::string caBundleFromEnvironment() {
    const char* path = std::getenv("AWS_CA_BUNDLE");
    if (path == nullptr || *path == '\0') {
        return {};
    }
    std::string text;
    files::FileProblem problem;
    if (!files::readSmallFile(path, files::FileRules{maxCaBundleBytes}, text, problem)) {
        throw Exception("InvalidCaBundle: cannot read the CA bundle " + base::oneLine(path) +
                        " (AWS_CA_BUNDLE): " + problem.reason);
    }
    if (text.empty()) {
        throw Exception("InvalidCaBundle: the CA bundle " + base::oneLine(path) + " (AWS_CA_BUNDLE) is empty");
    }
    return text;
}

model::InitiateAuthRequest initiateAuthRequest(const std::string& clientId, model::AuthFlow flow,
                                                    std::map<std::string, std::string> parameters) {
    model::InitiateAuthRequest request;
    request.clientId = clientId;
    request.authFlow = flow;
    request.authParameters = std::move(parameters);
    return request;
}

std::unique_ptr<Client> makeClient(const awsjson::ClientConfiguration& config) {
    diagnosticLine(std::string("instantiating ") + base::text::serviceClass);
    auto client = std::make_unique<Client>(config);
    diagnosticLine(std::string(base::text::serviceClass) + " instantiated successfully");
    return client;
}

// The id token is a bearer credential: show its header and payload only.
std::string withoutSignature(const std::string& token) {
    const auto first = token.find('.');
    if (first == std::string::npos) {
        return {};
    }
    const auto second = token.find('.', first + 1);
    return second == std::string::npos ? std::string() : token.substr(0, second);
}

// Text from the service shown on one line of standard error (base::oneLine).
std::string shown(const std::string& text) {
    return base::oneLine(text);
}

// The value of a user field for the listing: itself when it is one word,
// else empty, with one line that says so.
std::string listedValue(const std::string& name, const std::string& value) {
    if (base::isOneWord(value)) {
        return value;
    }
    plainLine("user attribute " + shown(name) + " holds white space or control characters; it is written empty");
    return {};
}

// Whether a call's answer is one that may hand out tokens (sign-in and
// renewal), and whether it did.
bool mayCarryTokens(const model::InitiateAuthResult&) {
    return true;
}
template <class Result>
bool mayCarryTokens(const Result&) {
    return false;
}
bool carriesTokens(const model::InitiateAuthResult& result) {
    return result.hasAuthenticationResult;
}
template <class Result>
bool carriesTokens(const Result&) {
    return false;
}

// One service call between its lines: "calling ...::<operation> " before it,
// "checking outcome" and "outcome successful: 1|0" after it.
template <class Call>
auto reportedCall(const char* operation, Call call) {
    diagnosticLine(std::string("calling ") + base::text::serviceClass + "::" + operation + " ");
    auto outcome = call();
    // Nothing is written after the run limit unless tokens are in hand. The
    // calls that follow a sign-in (the device's) leave that as it is: the
    // sign-in's tokens are still to be written.
    if (mayCarryTokens(outcome.result()) && (!outcome.isSuccess() || !carriesTokens(outcome.result()))) {
        base::setAnswerInHand(false);
        base::endRunIfLimitPassed();
    }
    diagnosticLine("checking outcome");
    diagnosticLine(std::string("outcome successful: ") + (outcome.isSuccess() ? "1" : "0"));
    return outcome;
}

// A call that named the recorded device was told that the service does not
// know it: sign-in starts again without it.
class UnknownDevice : public Exception {
public:
    using Exception::Exception;
};

// The USERNAME that a challenge names, else `otherwise`.
const std::string& namedUser(const model::InitiateAuthResult& challenge, const std::string& otherwise) {
    const auto named = challenge.challengeParameters.find("USERNAME");
    return named != challenge.challengeParameters.end() && !named->second.empty() ? named->second : otherwise;
}

// A failed call, raised as the one failure of the operation.
template <class Outcome>
void throwIfFailed(const Outcome& outcome) {
    if (!outcome.isSuccess()) {
        const auto& error = outcome.error();
        throw Exception(error.name() + ": " + error.message());
    }
}

const std::string& challengeParameter(const model::InitiateAuthResult& result, const char* name) {
    const auto it = result.challengeParameters.find(name);
    if (it == result.challengeParameters.end() || it->second.empty()) {
        throw Exception(std::string("InvalidResponse: the PASSWORD_VERIFIER challenge carries no ") + name);
    }
    return it->second;
}

}  // namespace

awsjson::ClientConfiguration serviceConfiguration(const std::string& regionId, int timeoutMs) {
    auto config = awsjson::budgetedConfiguration(regionId, timeoutMs);
    config.caBundle = caBundleFromEnvironment();
    return config;
}

CognitoAuth::CognitoAuth(std::string userPoolId, std::string clientId, std::string clientSecret)
    : userPoolId(std::move(userPoolId)), clientId(std::move(clientId)), clientSecret(std::move(clientSecret)) {}

CognitoAuth::~CognitoAuth() {
    base::wipe(clientSecret);
}

void CognitoAuth::addSecretHash(std::map<std::string, std::string>& parameters, const std::string& userName) const {
    if (!clientSecret.empty()) {
        parameters["SECRET_HASH"] = secretHash(clientSecret, userName, clientId);
    }
}

void CognitoAuth::checkOutcome(const userpool::InitiateAuthOutcome& outcome) {
    throwIfFailed(outcome);
    const auto& result = outcome.result();
    if (!result.hasAuthenticationResult) {
        // Going on would list empty tokens in place of working ones.
        if (result.challengeName.empty()) {
            throw Exception("InvalidResponse: the answer carries no tokens");
        }
        const auto name = shown(result.challengeName);
        throw Exception(name + ": the service answered with the challenge " + name + ", which this tool does not answer");
    }
}

model::AuthenticationResultType CognitoAuth::tokensOf(const userpool::InitiateAuthOutcome& outcome) {
    checkOutcome(outcome);
    diagnosticLine("getting result object");
    return outcome.result().authenticationResult;
}

void CognitoAuth::nameDevice(std::map<std::string, std::string>& parameters, const RememberedDevice& device) {
    if (!device.key.empty()) {
        parameters["DEVICE_KEY"] = device.key;
    }
}

void CognitoAuth::checkDeviceKnown(const userpool::InitiateAuthOutcome& outcome, const RememberedDevice& device) {
    if (!device.key.empty() && !outcome.isSuccess() && outcome.error().name() == "ResourceNotFoundException") {
        throw UnknownDevice(outcome.error().name() + ": " + outcome.error().message());
    }
}

model::AuthenticationResultType CognitoAuth::signInWithPassword(Client& client,
                                                                const PasswordCredentials& credentials) const {
    std::map<std::string, std::string> parameters{{"USERNAME", credentials.userName},
                                                  {"PASSWORD", credentials.password}};
    addSecretHash(parameters, credentials.userName);
    nameDevice(parameters, credentials.device);
    auto request = initiateAuthRequest(clientId, model::AuthFlow::UserPassword, std::move(parameters));
    const base::WipeOnExit passwordWiped(request.authParameters["PASSWORD"]);
    const auto outcome = reportedCall("InitiateAuth", [&] { return client.initiateAuth(request); });
    checkDeviceKnown(outcome, credentials.device);
    return tokensOf(proveDevice(client, outcome, credentials.userName, credentials.device));
}

model::AuthenticationResultType CognitoAuth::signInWithSrp(Client& client,
                                                           const PasswordCredentials& credentials) const {
    const SrpClient srp;
    std::map<std::string, std::string> parameters{{"USERNAME", credentials.userName}, {"SRP_A", srp.publicA()}};
    addSecretHash(parameters, credentials.userName);
    nameDevice(parameters, credentials.device);
    const auto request = initiateAuthRequest(clientId, model::AuthFlow::UserSrp, std::move(parameters));

    const auto started = reportedCall("InitiateAuth", [&] { return client.initiateAuth(request); });
    checkDeviceKnown(started, credentials.device);
    if (!started.isSuccess() || started.result().challengeName != "PASSWORD_VERIFIER") {
        checkOutcome(started);
        // Tokens without the proof of the password: not what was asked for.
        throw Exception("InvalidResponse: the answer to USER_SRP_AUTH carries no PASSWORD_VERIFIER challenge");
    }
    const auto& challenge = started.result();
    SrpChallenge values{challengeParameter(challenge, "SALT"), challengeParameter(challenge, "SRP_B"),
                        challengeParameter(challenge, "SECRET_BLOCK"),
                        challengeParameter(challenge, "USER_ID_FOR_SRP")};
    // The answer names the user as the challenge does: its USERNAME, the
    // pool's own name of the user, which the service sends equal to
    // USER_ID_FOR_SRP (some local peers only know the former).
    const auto& answerUser = namedUser(challenge, values.userId);
    auto answer = verifierAnswer(challenge, answerUser, srp, userPoolId, values, credentials.password);
    nameDevice(answer.challengeResponses, credentials.device);

    const auto proven =
        reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(answer); });
    checkDeviceKnown(proven, credentials.device);
    return tokensOf(proveDevice(client, proven, answerUser, credentials.device));
}

model::RespondToAuthChallengeRequest CognitoAuth::verifierAnswer(const model::InitiateAuthResult& challenge,
                                                                 const std::string& user, const SrpClient& srp,
                                                                 const std::string& name, const SrpChallenge& values,
                                                                 const std::string& password) const {
    const auto timestamp = srpTimestamp(files::aws_utc_clock{}.correctedNow());
    model::RespondToAuthChallengeRequest answer;
    answer.clientId = clientId;
    answer.challengeName = challenge.challengeName;
    answer.session = challenge.session;
    answer.challengeResponses = {{"USERNAME", user},
                                 {"PASSWORD_CLAIM_SECRET_BLOCK", values.secretBlock},
                                 {"PASSWORD_CLAIM_SIGNATURE", srp.signature(name, values, password, timestamp)},
                                 {"TIMESTAMP", timestamp}};
    addSecretHash(answer.challengeResponses, user);
    return answer;
}

userpool::InitiateAuthOutcome CognitoAuth::proveDevice(Client& client, const userpool::InitiateAuthOutcome& outcome,
                                                       const std::string& userName,
                                                       const RememberedDevice& device) const {
    if (device.key.empty() || !outcome.isSuccess() || outcome.result().challengeName != "DEVICE_SRP_AUTH") {
        return outcome;
    }
    const auto& asked = outcome.result();
    const auto& user = namedUser(asked, userName);

    // A fresh a and A for the device's own round.
    const SrpClient srp;
    model::RespondToAuthChallengeRequest start;
    start.clientId = clientId;
    start.challengeName = "DEVICE_SRP_AUTH";
    start.session = asked.session;
    start.challengeResponses = {{"USERNAME", user}, {"DEVICE_KEY", device.key}, {"SRP_A", srp.publicA()}};
    addSecretHash(start.challengeResponses, user);
    const auto challenged = reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(start); });
    if (!challenged.isSuccess() || challenged.result().challengeName != "DEVICE_PASSWORD_VERIFIER") {
        checkOutcome(challenged);
        throw Exception("InvalidResponse: the answer to DEVICE_SRP_AUTH carries no DEVICE_PASSWORD_VERIFIER challenge");
    }
    const auto& challenge = challenged.result();
    // The user-SRP proof with the device group key for the pool name and the
    // device key for the user id.
    const SrpChallenge values{challengeParameter(challenge, "SALT"), challengeParameter(challenge, "SRP_B"),
                              challengeParameter(challenge, "SECRET_BLOCK"), device.key};
    auto answer = verifierAnswer(challenge, user, srp, device.groupKey, values, device.password);
    nameDevice(answer.challengeResponses, device);
    return reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(answer); });
}

void CognitoAuth::rememberDevice(Client& client, const model::AuthenticationResultType& tokens,
                                 const std::string& deviceName, AuthResult& result) const {
    const auto& issued = tokens.newDeviceMetadata;
    DeviceSecret secret;
    newDeviceSecret(issued.deviceGroupKey, issued.deviceKey, secret);
    model::ConfirmDeviceRequest confirm;
    confirm.accessToken = tokens.accessToken;
    confirm.deviceKey = issued.deviceKey;
    confirm.deviceName = deviceName;
    confirm.passwordVerifier = secret.passwordVerifier;
    confirm.salt = secret.salt;
    const auto confirmed = reportedCall("ConfirmDevice", [&] { return client.confirmDevice(confirm); });
    if (!confirmed.isSuccess()) {
        // The tokens are good; the device is not remembered.
        plainLine("cannot remember this device: " + confirmed.error().name() + ": " + confirmed.error().message());
        return;
    }
    if (confirmed.result().userConfirmationNecessary) {
        model::UpdateDeviceStatusRequest update;
        update.accessToken = tokens.accessToken;
        update.deviceKey = issued.deviceKey;
        update.deviceRememberedStatus = "remembered";
        const auto updated = reportedCall("UpdateDeviceStatus", [&] { return client.updateDeviceStatus(update); });
        if (!updated.isSuccess()) {
            // Confirmed all the same: renewals that name it work.
            plainLine("cannot mark this device remembered: " + updated.error().name() + ": " +
                      updated.error().message());
        }
    }
    result.deviceKey = issued.deviceKey;
    result.deviceGroupKey = issued.deviceGroupKey;
    result.devicePassword = secret.password.get();
}

AuthResult CognitoAuth::Authenticate(std::string regionId, PasswordCredentials credentials, int timeoutMs,
                                     SignInFlow flow) {
    diagnosticLine("entering oauth::CognitoAuth::Authenticate");
    const base::WipeOnExit passwordWiped(credentials.password);
    const auto config = serviceConfiguration(regionId, timeoutMs);
    const auto client = makeClient(config);
    const auto signIn = [&] {
        return flow == SignInFlow::Srp ? signInWithSrp(*client, credentials)
                                       : signInWithPassword(*client, credentials);
    };
    model::AuthenticationResultType tokens;
    try {
        tokens = signIn();
    } catch (const UnknownDevice& unknown) {
        // The service forgot the device (or never had it): a new one, once.
        plainLine(std::string("the device recorded in the token file is unknown to the service (") + unknown.what() +
                  "); signing in without it");
        base::wipe(credentials.device.password);
        credentials.device = RememberedDevice{};
        tokens = signIn();
    }
    base::wipe(credentials.password);

    AuthResult result;
    if (!tokens.newDeviceMetadata.deviceKey.empty()) {
        rememberDevice(*client, tokens, credentials.deviceName, result);
    } else if (!credentials.device.key.empty()) {
        result.deviceKey = credentials.device.key;
        result.deviceGroupKey = credentials.device.groupKey;
        result.devicePassword = credentials.device.password;
    }
    base::wipe(credentials.device.password);

    model::GetUserRequest userRequest;
    userRequest.accessToken = tokens.accessToken;
    const auto user = client->getUser(userRequest);
    if (user.isSuccess()) {
        const auto& found = user.result();
        emptyLine();
        plainLine("User name : " + shown(found.username));
        result.userName = listedValue("username", found.username);
        for (const auto& attribute : found.userAttributes) {
            plainLine(shown(attribute.name) + " : " + shown(attribute.value));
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
        const auto& error = user.error();
        plainLine("cannot get the user's attributes: " + error.name() + ": " + error.message());
    }

    diagnosticLine("id token is: " + withoutSignature(tokens.idToken));
    result.accessToken = tokens.accessToken;
    result.refreshToken = tokens.refreshToken;
    return result;
}

userpool::InitiateAuthOutcome CognitoAuth::renewal(Client& client, const RefreshCredentials& credentials) const {
    model::GetTokensFromRefreshTokenRequest request;
    request.clientId = clientId;
    request.refreshToken = credentials.refreshToken;
    request.clientSecret = clientSecret;
    request.deviceKey = credentials.deviceKey;
    auto outcome = client.getTokensFromRefreshToken(request);
    base::wipe(request.clientSecret);
    if (outcome.isSuccess() || outcome.error().name() != userpool::operationNotOffered) {
        return outcome;
    }
    // An endpoint without the operation (a local peer, a mock): renewal as
    // such endpoints know it, inside what is left of the same budget.
    if (!clientSecret.empty() && credentials.userName.empty()) {
        return awsjson::Error("MissingUserName",
                               "an app client with a secret needs the user's name for SECRET_HASH, "
                               "and the token file names none");
    }
    std::map<std::string, std::string> parameters{{"REFRESH_TOKEN", credentials.refreshToken}};
    if (!credentials.deviceKey.empty()) {
        parameters["DEVICE_KEY"] = credentials.deviceKey;
    }
    addSecretHash(parameters, credentials.userName);
    return client.initiateAuth(initiateAuthRequest(clientId, model::AuthFlow::RefreshToken, std::move(parameters)));
}


AuthResult CognitoAuth::renewToken(std::string regionId, RefreshCredentials credentials, int timeoutMs,
                                   std::string* idToken) {
    diagnosticLine("entering oauth::OAuthClient::renewToken");
    const auto config = serviceConfiguration(regionId, timeoutMs);
    const auto client = makeClient(config);
    // One call as the lines tell it; the trace names the operations sent.
    const auto tokens = tokensOf(reportedCall("InitiateAuth", [&] { return renewal(*client, credentials); }));

    AuthResult result;
    result.accessToken = tokens.accessToken;
    // With refresh-token rotation the service sends a new one and the old one
    // stops working; keep whichever is current.
    result.refreshToken = tokens.refreshToken.empty() ? credentials.refreshToken : tokens.refreshToken;
    if (idToken != nullptr) {
        *idToken = tokens.idToken;
    }
    return result;
}

void CognitoAuth::signOut(std::string regionId, SignOutCredentials credentials, int timeoutMs) {
    diagnosticLine("entering oauth::CognitoAuth::signOut");
    const auto config = serviceConfiguration(regionId, timeoutMs);
    const auto client = makeClient(config);
    if (!credentials.deviceKey.empty()) {
        model::ForgetDeviceRequest forget;
        forget.accessToken = credentials.accessToken;
        forget.deviceKey = credentials.deviceKey;
        throwIfFailed(reportedCall("ForgetDevice", [&] { return client->forgetDevice(forget); }));
    }
    model::RevokeTokenRequest request;
    request.token = credentials.refreshToken;
    request.clientId = clientId;
    request.clientSecret = clientSecret;
    const auto revoked = reportedCall("RevokeToken", [&] { return client->revokeToken(request); });
    base::wipe(request.clientSecret);
    throwIfFailed(revoked);
}

}  // namespace oauth
