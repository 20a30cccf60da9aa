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
#include "signin/totp.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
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
    plainLine("user attribute " + shown(name) + " holds white space or control characters; it is written empty",
              base::Priority::Warning);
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

// Challenges that want a code the service sent to a person.
bool isMessageCode(const std::string& name) {
    return name == "SMS_MFA" || name == "EMAIL_OTP" || name == "SMS_OTP" || name == "EMAIL_MFA";
}

// The refusals of a code: wrong, or already used in its step.
bool isCodeRefusal(const std::string& errorName) {
    return errorName == "CodeMismatchException" || errorName == "ExpiredCodeException";
}

// Whether the list of MFA types in the parameter `list` of `asked` (a JSON
// list in a string) holds SOFTWARE_TOKEN_MFA; a challenge without the list
// is taken to allow it.
bool mayChoose(const model::InitiateAuthResult& asked, const char* list) {
    const auto it = asked.challengeParameters.find(list);
    return it == asked.challengeParameters.end() || it->second.find("\"SOFTWARE_TOKEN_MFA\"") != std::string::npos;
}

// The current step's code was refused, and the sign-in that the token file
// holds was made in that step: the service took that code then.
class CodeUsed : public Exception {
public:
    CodeUsed(std::string refusal, std::int64_t step)
        : Exception(refusal + ": the authenticator code was refused"), refusal(std::move(refusal)), step(step) {}
    std::string refusal;
    std::int64_t step;
};

// A wait for the next step is worth it only when a whole sign-in still fits
// after it.
constexpr auto signInAfterWait = std::chrono::milliseconds(2000);
// Past the start of the next step, so that a clock a little behind the
// service's is in it too.
constexpr auto pastStepStart = std::chrono::milliseconds(300);

// Waits for the step after `used.step` when a sign-in still fits before
// `deadline` after it, saying so; else raises the reason why this run cannot.
void waitForNextStep(const CodeUsed& used, const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    const auto now = files::aws_utc_clock{}.correctedNow();
    const auto next = std::chrono::system_clock::time_point(std::chrono::seconds((used.step + 1) * totpStepSeconds));
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now) + pastStepStart;
    const long seconds = static_cast<long>((wait.count() + 999) / 1000);
    if (deadline && std::chrono::steady_clock::now() + wait + signInAfterWait > *deadline) {
        throw Exception(used.refusal + ": the authenticator code of this 30-second step was used by an earlier "
                        "sign-in, and the next step begins in " + std::to_string(seconds) +
                        " s, too late for this run; sign in again then");
    }
    plainLine("the authenticator code of this 30-second step was used by an earlier sign-in; waiting " +
              std::to_string(seconds) + " s for the next step");
    if (wait.count() > 0) {
        std::this_thread::sleep_for(wait);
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

model::RespondToAuthChallengeRequest CognitoAuth::challengeAnswer(const char* challenge, const std::string& session,
                                                                   const std::string& user,
                                                                   std::map<std::string, std::string> responses,
                                                                   const RememberedDevice& device) const {
    model::RespondToAuthChallengeRequest answer;
    answer.clientId = clientId;
    answer.challengeName = challenge;
    answer.session = session;
    answer.challengeResponses = std::move(responses);
    answer.challengeResponses["USERNAME"] = user;
    addSecretHash(answer.challengeResponses, user);
    nameDevice(answer.challengeResponses, device);
    return answer;
}

userpool::InitiateAuthOutcome CognitoAuth::passwordFactor(Client& client, const PasswordCredentials& credentials,
                                                          std::string& user) const {
    std::map<std::string, std::string> parameters{{"USERNAME", credentials.userName},
                                                  {"PASSWORD", credentials.password}};
    addSecretHash(parameters, credentials.userName);
    nameDevice(parameters, credentials.device);
    auto request = initiateAuthRequest(clientId, model::AuthFlow::UserPassword, std::move(parameters));
    const base::WipeOnExit passwordWiped(request.authParameters["PASSWORD"]);
    auto outcome = reportedCall("InitiateAuth", [&] { return client.initiateAuth(request); });
    checkDeviceKnown(outcome, credentials.device);
    user = credentials.userName;
    return outcome;
}

userpool::InitiateAuthOutcome CognitoAuth::srpFactor(Client& client, const PasswordCredentials& credentials,
                                                     std::string& user) const {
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
    return provePassword(client, started.result(), srp, credentials, user);
}

userpool::InitiateAuthOutcome CognitoAuth::provePassword(Client& client, const model::InitiateAuthResult& challenge,
                                                         const SrpClient& srp, const PasswordCredentials& credentials,
                                                         std::string& user) const {
    SrpChallenge values{challengeParameter(challenge, "SALT"), challengeParameter(challenge, "SRP_B"),
                        challengeParameter(challenge, "SECRET_BLOCK"),
                        challengeParameter(challenge, "USER_ID_FOR_SRP")};
    // The answer names the user as the challenge does: its USERNAME, the
    // pool's own name of the user, which the service sends equal to
    // USER_ID_FOR_SRP (some local peers only know the former).
    user = namedUser(challenge, values.userId);
    auto answer = verifierAnswer(challenge, user, srp, userPoolId, values, credentials.password);
    nameDevice(answer.challengeResponses, credentials.device);

    auto proven = reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(answer); });
    checkDeviceKnown(proven, credentials.device);
    return proven;
}

userpool::InitiateAuthOutcome CognitoAuth::choiceFactor(Client& client, const PasswordCredentials& credentials,
                                                        std::string& user) const {
    const SrpClient srp;
    std::map<std::string, std::string> parameters{
        {"USERNAME", credentials.userName}, {"PREFERRED_CHALLENGE", "PASSWORD_SRP"}, {"SRP_A", srp.publicA()}};
    addSecretHash(parameters, credentials.userName);
    nameDevice(parameters, credentials.device);
    const auto request = initiateAuthRequest(clientId, model::AuthFlow::UserAuth, std::move(parameters));

    auto started = reportedCall("InitiateAuth", [&] { return client.initiateAuth(request); });
    checkDeviceKnown(started, credentials.device);
    throwIfFailed(started);
    const auto& asked = started.result();
    user = credentials.userName;
    if (asked.challengeName == "PASSWORD_VERIFIER") {
        // The preference taken.
        return provePassword(client, asked, srp, credentials, user);
    }
    if (asked.challengeName != "SELECT_CHALLENGE") {
        return started;
    }
    const auto& offered = asked.availableChallenges;
    const auto offers = [&](const char* name) { return std::find(offered.begin(), offered.end(), name) != offered.end(); };
    const auto& selecting = namedUser(asked, credentials.userName);
    if (offers("PASSWORD_SRP")) {
        const auto select = challengeAnswer("SELECT_CHALLENGE", asked.session, selecting,
                                            {{"ANSWER", "PASSWORD_SRP"}, {"SRP_A", srp.publicA()}}, credentials.device);
        const auto chosen =
            reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(select); });
        checkDeviceKnown(chosen, credentials.device);
        if (!chosen.isSuccess() || chosen.result().challengeName != "PASSWORD_VERIFIER") {
            checkOutcome(chosen);
            throw Exception("InvalidResponse: the answer to SELECT_CHALLENGE PASSWORD_SRP carries no "
                            "PASSWORD_VERIFIER challenge");
        }
        return provePassword(client, chosen.result(), srp, credentials, user);
    }
    if (offers("PASSWORD")) {
        auto select = challengeAnswer("SELECT_CHALLENGE", asked.session, selecting,
                                      {{"ANSWER", "PASSWORD"}, {"PASSWORD", credentials.password}}, credentials.device);
        const base::WipeOnExit passwordWiped(select.challengeResponses["PASSWORD"]);
        auto chosen = reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(select); });
        checkDeviceKnown(chosen, credentials.device);
        user = selecting;
        return chosen;
    }
    // Codes sent to a person, passkeys: nothing this tool can answer.
    std::string names;
    for (const auto& name : offered) {
        names += (names.empty() ? "" : ", ") + shown(name);
    }
    throw Exception("SELECT_CHALLENGE: the service offers " + (names.empty() ? std::string("no sign-in") : names) +
                    " but neither PASSWORD_SRP nor PASSWORD, and this tool answers none of them");
}

userpool::InitiateAuthOutcome CognitoAuth::answerCode(Client& client, const model::InitiateAuthResult& asked,
                                                      const std::string& user, const PasswordCredentials& credentials,
                                                      const Authenticator& authenticator) const {
    if (authenticator.secret.empty()) {
        throw Exception("SOFTWARE_TOKEN_MFA: the service asks for an authenticator code, and the authenticator "
                        "secret file " + authenticator.file + " does not exist");
    }
    std::string key;
    const base::WipeOnExit keyWiped(key);
    if (!decodeBase32(authenticator.secret, key)) {
        throw Exception("SOFTWARE_TOKEN_MFA: the authenticator secret of " + authenticator.file + " is not base32");
    }
    const auto step = totpStep(files::aws_utc_clock{}.correctedNow());
    auto answer = challengeAnswer("SOFTWARE_TOKEN_MFA", asked.session, namedUser(asked, user),
                                  {{"SOFTWARE_TOKEN_MFA_CODE", totpCode(key, step)}}, credentials.device);
    const base::WipeOnExit codeWiped(answer.challengeResponses["SOFTWARE_TOKEN_MFA_CODE"]);
    auto outcome = reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(answer); });
    if (!outcome.isSuccess() && isCodeRefusal(outcome.error().name()) && authenticator.lastSignIn >= 0 &&
        totpStep(authenticator.lastSignIn) == step) {
        throw CodeUsed(outcome.error().name(), step);
    }
    return outcome;
}

userpool::InitiateAuthOutcome CognitoAuth::enrol(Client& client, const model::InitiateAuthResult& asked,
                                                 const std::string& user, const PasswordCredentials& credentials,
                                                 Authenticator& authenticator) const {
    if (!authenticator.secret.empty()) {
        // Its secret may be the only one the account takes (a verified
        // enrolment whose last answer was lost): never replaced.
        throw Exception("MFA_SETUP: the service asks to set up an authenticator, and the authenticator secret file " +
                        authenticator.file + " exists; it is not overwritten (remove it to enrol again)");
    }
    model::AssociateSoftwareTokenRequest associate;
    associate.session = asked.session;
    const auto associated =
        reportedCall("AssociateSoftwareToken", [&] { return client.associateSoftwareToken(associate); });
    throwIfFailed(associated);
    std::string secret = associated.result().secretCode;
    const base::WipeOnExit secretWiped(secret);
    std::string key;
    const base::WipeOnExit keyWiped(key);
    if (!decodeBase32(secret, key)) {
        throw Exception("InvalidResponse: the secret that AssociateSoftwareToken answered is not base32");
    }
    if (!authenticator.keepNewSecret || !authenticator.keepNewSecret(secret)) {
        throw Exception("MFA_SETUP: the new authenticator secret could not be kept in " + authenticator.file +
                        ", so the enrolment stops here");
    }
    authenticator.secret = secret;

    model::VerifySoftwareTokenRequest verify;
    verify.session = associated.result().session;
    verify.userCode = totpCode(key, totpStep(files::aws_utc_clock{}.correctedNow()));
    const base::WipeOnExit codeWiped(verify.userCode);
    verify.friendlyDeviceName = credentials.deviceName;
    const auto verified = reportedCall("VerifySoftwareToken", [&] { return client.verifySoftwareToken(verify); });
    throwIfFailed(verified);
    if (verified.result().status != "SUCCESS") {
        throw Exception("VerifySoftwareToken: the service answered the status " + shown(verified.result().status) +
                        ", not SUCCESS");
    }
    const auto setup = challengeAnswer("MFA_SETUP", verified.result().session, namedUser(asked, user), {},
                                       credentials.device);
    return reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(setup); });
}

userpool::InitiateAuthOutcome CognitoAuth::answerChallenges(Client& client, userpool::InitiateAuthOutcome outcome,
                                                            const std::string& user,
                                                            const PasswordCredentials& credentials,
                                                            Authenticator& authenticator) const {
    // No challenge is answered twice: a service that asks again gets the
    // challenge line, not a loop.
    std::set<std::string> answered;
    while (outcome.isSuccess() && !outcome.result().hasAuthenticationResult) {
        const auto asked = outcome.result();
        const auto& name = asked.challengeName;
        if (isMessageCode(name)) {
            throw Exception(shown(name) + ": the service asks for a code from a message this tool cannot read");
        }
        if (!answered.insert(name).second) {
            break;
        }
        if (name == "DEVICE_SRP_AUTH" && !credentials.device.key.empty()) {
            outcome = proveDevice(client, outcome, user, credentials.device);
        } else if (name == "SOFTWARE_TOKEN_MFA" && authenticator.given) {
            outcome = answerCode(client, asked, user, credentials, authenticator);
        } else if (name == "SELECT_MFA_TYPE" && authenticator.given && mayChoose(asked, "MFAS_CAN_CHOOSE")) {
            const auto choice = challengeAnswer("SELECT_MFA_TYPE", asked.session, namedUser(asked, user),
                                                {{"ANSWER", "SOFTWARE_TOKEN_MFA"}}, credentials.device);
            outcome = reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(choice); });
        } else if (name == "MFA_SETUP" && authenticator.given && mayChoose(asked, "MFAS_CAN_SETUP")) {
            outcome = enrol(client, asked, user, credentials, authenticator);
        } else {
            break;
        }
    }
    return outcome;
}

model::AuthenticationResultType CognitoAuth::signIn(Client& client, PasswordCredentials& credentials,
                                                    SignInFlow flow, Authenticator& authenticator) const {
    std::string user;
    auto outcome = flow == SignInFlow::Srp    ? srpFactor(client, credentials, user)
                   : flow == SignInFlow::User ? choiceFactor(client, credentials, user)
                                              : passwordFactor(client, credentials, user);
    return tokensOf(answerChallenges(client, std::move(outcome), user, credentials, authenticator));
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
        plainLine("cannot remember this device: " + confirmed.error().name() + ": " + confirmed.error().message(),
                  base::Priority::Warning);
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
                          updated.error().message(),
                      base::Priority::Warning);
        }
    }
    result.deviceKey = issued.deviceKey;
    result.deviceGroupKey = issued.deviceGroupKey;
    result.devicePassword = secret.password.get();
}

AuthResult CognitoAuth::Authenticate(std::string regionId, PasswordCredentials credentials, int timeoutMs,
                                     SignInFlow flow, Authenticator authenticator) {
    diagnosticLine("entering oauth::CognitoAuth::Authenticate");
    const base::WipeOnExit passwordWiped(credentials.password);
    const auto config = serviceConfiguration(regionId, timeoutMs);
    const auto client = makeClient(config);
    const base::WipeOnExit authenticatorWiped(authenticator.secret);
    const auto signInOnce = [&] {
        try {
            return signIn(*client, credentials, flow, authenticator);
        } catch (const UnknownDevice& unknown) {
            // The service forgot the device (or never had it): a new one, once.
            plainLine(std::string("the device recorded in the token file is unknown to the service (") +
                          unknown.what() + "); signing in without it",
                      base::Priority::Warning);
            base::wipe(credentials.device.password);
            credentials.device = RememberedDevice{};
            return signIn(*client, credentials, flow, authenticator);
        }
    };
    model::AuthenticationResultType tokens;
    try {
        tokens = signInOnce();
    } catch (const CodeUsed& used) {
        waitForNextStep(used, config.deadline);
        tokens = signInOnce();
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
        plainLine("cannot get the user's attributes: " + error.name() + ": " + error.message(), base::Priority::Warning);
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
