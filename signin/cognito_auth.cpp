/*
 * Trades a password or a refresh token for user-pool tokens and ends those tokens again at
 * sign-out. A sign-in runs from Authenticate through signIn to firstFactor, which picks the flow;
 * the outcome then passes through the remaining challenges and tokensOf before the device and the
 * user's attributes are dealt with. The first-factor methods return the outcome of the password
 * proof as a value, so that firstFactor can read a refusal, while UnknownDevice and CodeUsed
 * travel as exceptions to Authenticate, which starts the sign-in again. The one credentials object
 * is shared and changed along this path: its password and pending password trade places, and its
 * device may be dropped.
 */
#include "signin/cognito_auth.h"

#include "awsjson/config.h"
#include "base/lines.h"
#include "base/text.h"
#include "base/wipe.h"
#include "signin/challenges.h"
#include "signin/device_srp.h"
#include "signin/exception.h"
#include "signin/srp.h"

#include <algorithm>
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

// Takes the parameters by value so that callers can move their map in, and a password in it then
// lives on in the request, where passwordFactor wipes it.
model::InitiateAuthRequest initiateAuthRequest(const std::string& clientId, model::AuthFlow flow,
                                                    std::map<std::string, std::string> parameters) {
    model::InitiateAuthRequest request;
    request.clientId = clientId;
    request.authFlow = flow;
    request.authParameters = std::move(parameters);
    return request;
}

// The two trace lines bracket the construction: a trace that ends after the first one shows that
// the constructor did not return.
std::unique_ptr<Client> makeClient(const awsjson::ClientConfiguration& config) {
    diagnosticLine(std::string("instantiating ") + base::text::serviceClass);
    auto client = std::make_unique<Client>(config);
    diagnosticLine(std::string(base::text::serviceClass) + " instantiated successfully");
    return client;
}

// The id token is a bearer credential: show its header and payload only.
std::string withoutSignature(const std::string& token) {
    // For "aaa.bbb.ccc" the dots are at 3 and 7, and "aaa.bbb" comes back. Text with no dot or
    // only one gives an empty string, so something that is not a three-part token is not traced at
    // all.
    const auto first = token.find('.');
    if (first == std::string::npos) {
        return {};
    }
    const auto second = token.find('.', first + 1);
    return second == std::string::npos ? std::string() : token.substr(0, second);
}

// The value of a user field for the listing: itself when it is one word,
// else empty, with one line that says so.
std::string listedValue(const std::string& name, const std::string& value) {
    if (base::isOneWord(value)) {
        return value;
    }
    // The line names the attribute but leaves the value out, since the value is what could break a
    // line of output.
    plainLine("user attribute " + shown(name) + " holds white space or control characters; it is written empty",
              base::Priority::Warning);
    return {};
}

// A call that named the recorded device was told that the service does not
// know it: sign-in starts again without it.
class UnknownDevice : public Exception {
public:
    using Exception::Exception;
};

}  // namespace

// Inside the initializers the bare names are the parameters, which are empty or unspecified after
// the move. Code added to the body must say this-> to reach the members.
CognitoAuth::CognitoAuth(std::string userPoolId, std::string clientId, std::string clientSecret)
    : userPoolId(std::move(userPoolId)), clientId(std::move(clientId)), clientSecret(std::move(clientSecret)) {}

// The class cannot be copied, so this member is the one secret to wipe when the object goes;
// copies put into requests are wiped where they are made.
CognitoAuth::~CognitoAuth() {
    base::wipe(clientSecret);
}

// Built anew at each use from members that stay the same between construction and destruction, so
// the hash and the answers of one sign-in agree on the client.
AppClient CognitoAuth::app() const {
    return AppClient(clientId, clientSecret);
}

// checkOutcome comes first so that whatever it raises leaves before the result is read. The tokens
// are returned by value because callers pass a temporary outcome, which is gone once the statement
// ends.
model::AuthenticationResultType CognitoAuth::tokensOf(const userpool::InitiateAuthOutcome& outcome) {
    checkOutcome(outcome);
    diagnosticLine("getting result object");
    return outcome.result().authenticationResult;
}

// Call this before throwIfFailed or checkOutcome, or the failure would leave as a general
// exception and the restart without the device would not happen. The test on the key matters too:
// with no device named, the same error is about something else, such as the pool or the client,
// and a second try would not help. It also keeps the restart from raising UnknownDevice again.
void CognitoAuth::checkDeviceKnown(const userpool::InitiateAuthOutcome& outcome, const RememberedDevice& device) {
    if (!device.key.empty() && !outcome.isSuccess() && outcome.error().name() == "ResourceNotFoundException") {
        throw UnknownDevice(outcome.error().name() + ": " + outcome.error().message());
    }
}

// A refusal is returned, not raised, so that firstFactor can see NotAuthorizedException and turn
// to the other password.
userpool::InitiateAuthOutcome CognitoAuth::passwordFactor(Client& client, const PasswordCredentials& credentials,
                                                          std::string& user) const {
    std::map<std::string, std::string> parameters{{"USERNAME", credentials.userName},
                                                  {"PASSWORD", credentials.password}};
    // The hash is made over the same name that goes out as USERNAME; change one and the other must
    // follow.
    app().addSecretHash(parameters, credentials.userName);
    nameDevice(parameters, credentials.device);
    auto request = initiateAuthRequest(clientId, model::AuthFlow::UserPassword, std::move(parameters));
    // Covers the request's own copy of the password, and stands before the call so that the wipe
    // also happens when the call throws. The request is not const for this reason.
    const base::WipeOnExit passwordWiped(request.authParameters["PASSWORD"]);
    auto outcome = reportedCall("InitiateAuth", [&] { return client.initiateAuth(request); });
    checkDeviceKnown(outcome, credentials.device);
    user = credentials.userName;
    return outcome;
}

userpool::InitiateAuthOutcome CognitoAuth::srpFactor(Client& client, const PasswordCredentials& credentials,
                                                     std::string& user) const {
    // One SrpClient serves the whole exchange: the proof in provePassword rests on the private
    // half that belongs to the SRP_A sent here, so a second instance would make a proof that does
    // not match.
    const SrpClient srp;
    std::map<std::string, std::string> parameters{{"USERNAME", credentials.userName}, {"SRP_A", srp.publicA()}};
    app().addSecretHash(parameters, credentials.userName);
    nameDevice(parameters, credentials.device);
    const auto request = initiateAuthRequest(clientId, model::AuthFlow::UserSrp, std::move(parameters));

    const auto started = reportedCall("InitiateAuth", [&] { return client.initiateAuth(request); });
    checkDeviceKnown(started, credentials.device);
    // A failed start is raised here instead of being returned. At this point no password has been
    // proved, so firstFactor must not take the failure for a refused password.
    if (!started.isSuccess() || started.result().challengeName != "PASSWORD_VERIFIER") {
        checkOutcome(started);
        // Tokens without the proof of the password: not what was asked for.
        throw Exception("InvalidResponse: the answer to USER_SRP_AUTH carries no PASSWORD_VERIFIER challenge");
    }
    return provePassword(client, started.result(), srp, credentials, user);
}

// Shared by the SRP, choice and custom flows once a PASSWORD_VERIFIER challenge is in hand; `srp`
// must be the instance whose publicA started that exchange. The outcome comes back unchecked
// except for an unknown device, so a wrong password reaches firstFactor as a plain
// NotAuthorizedException.
userpool::InitiateAuthOutcome CognitoAuth::provePassword(Client& client, const model::InitiateAuthResult& challenge,
                                                         const SrpClient& srp, const PasswordCredentials& credentials,
                                                         std::string& user) const {
    // The four values are read by name from the challenge, and their order here must match the
    // fields of SrpChallenge.
    SrpChallenge values{challengeParameter(challenge, "SALT"), challengeParameter(challenge, "SRP_B"),
                        challengeParameter(challenge, "SECRET_BLOCK"),
                        challengeParameter(challenge, "USER_ID_FOR_SRP")};
    // The answer names the user as the challenge does: its USERNAME, the
    // pool's own name of the user, which the service sends equal to
    // USER_ID_FOR_SRP (some local peers only know the former).
    user = namedUser(challenge, values.userId);
    auto answer = app().verifierAnswer(challenge, user, srp, userPoolId, values, credentials.password);
    // The device is named again in the answer, as it was in the opening request.
    nameDevice(answer.challengeResponses, credentials.device);

    auto proven = reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(answer); });
    checkDeviceKnown(proven, credentials.device);
    return proven;
}

// Leaves `proven` alone on the paths that send or prove the password, and relies on the caller to
// have set it true before the call.
userpool::InitiateAuthOutcome CognitoAuth::choiceFactor(Client& client, const PasswordCredentials& credentials,
                                                        std::string& user, bool& proven) const {
    const SrpClient srp;
    std::map<std::string, std::string> parameters{
        {"USERNAME", credentials.userName}, {"PREFERRED_CHALLENGE", "PASSWORD_SRP"}, {"SRP_A", srp.publicA()}};
    app().addSecretHash(parameters, credentials.userName);
    nameDevice(parameters, credentials.device);
    const auto request = initiateAuthRequest(clientId, model::AuthFlow::UserAuth, std::move(parameters));

    auto started = reportedCall("InitiateAuth", [&] { return client.initiateAuth(request); });
    checkDeviceKnown(started, credentials.device);
    // Needed before result() is read below, and it keeps a failed start out of firstFactor's test
    // for a refused password.
    throwIfFailed(started);
    const auto& asked = started.result();
    user = credentials.userName;
    if (asked.challengeName == "PASSWORD_VERIFIER") {
        // The preference taken.
        return provePassword(client, asked, srp, credentials, user);
    }
    if (asked.challengeName != "SELECT_CHALLENGE") {
        // Reached by another challenge and also by an answer with no challenge name, tokens
        // included. Neither says anything about the password, so a pending one must be neither
        // settled nor dropped on its account.
        proven = false;
        return started;
    }
    const auto& offered = asked.availableChallenges;
    const auto offers = [&](const char* name) { return std::find(offered.begin(), offered.end(), name) != offered.end(); };
    const auto& selecting = namedUser(asked, credentials.userName);
    // Tested before PASSWORD, whatever order the service lists them in: an offer of PASSWORD and
    // then PASSWORD_SRP still takes SRP, and the password itself is not sent.
    if (offers("PASSWORD_SRP")) {
        // The same SRP_A is sent again with the choice, so the one `srp` object still fits the
        // challenge that comes back.
        const auto select = app().answer("SELECT_CHALLENGE", asked.session, selecting,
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
        auto select = app().answer("SELECT_CHALLENGE", asked.session, selecting,
                                   {{"ANSWER", "PASSWORD"}, {"PASSWORD", credentials.password}}, credentials.device);
        // As in passwordFactor, the guard is set on the copy inside the answer before the call
        // that might throw.
        const base::WipeOnExit passwordWiped(select.challengeResponses["PASSWORD"]);
        auto chosen = reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(select); });
        checkDeviceKnown(chosen, credentials.device);
        // Later answers must give the name that this answer used, which can differ from the one
        // typed. The SRP path gets the same from provePassword.
        user = selecting;
        return chosen;
    }
    // Codes sent to a person, passkeys: nothing this tool can answer.
    std::string names;
    for (const auto& name : offered) {
        // The separator goes in front of every name but the first, so two offers read "A, B"; an
        // empty list is reported below as "no sign-in".
        names += (names.empty() ? "" : ", ") + shown(name);
    }
    throw Exception("SELECT_CHALLENGE: the service offers " + (names.empty() ? std::string("no sign-in") : names) +
                    " but neither PASSWORD_SRP nor PASSWORD, and this tool answers none of them");
}

userpool::InitiateAuthOutcome CognitoAuth::customFactor(Client& client, const PasswordCredentials& credentials,
                                                        std::string& user, bool& proven) const {
    const SrpClient srp;
    std::map<std::string, std::string> parameters{{"USERNAME", credentials.userName}};
    // Without a password there is nothing to prove, so the SRP fields are left out and the pool's
    // own challenges come first.
    if (!credentials.password.empty()) {
        parameters["SRP_A"] = srp.publicA();
        parameters["CHALLENGE_NAME"] = "SRP_A";
    }
    app().addSecretHash(parameters, credentials.userName);
    nameDevice(parameters, credentials.device);
    const auto request = initiateAuthRequest(clientId, model::AuthFlow::CustomAuth, std::move(parameters));

    auto started = reportedCall("InitiateAuth", [&] { return client.initiateAuth(request); });
    checkDeviceKnown(started, credentials.device);
    user = credentials.userName;
    // A PASSWORD_VERIFIER challenge is answered only when this call sent SRP_A. A failed start
    // falls through and is returned for the caller to check.
    if (!credentials.password.empty() && started.isSuccess() &&
        started.result().challengeName == "PASSWORD_VERIFIER") {
        return provePassword(client, started.result(), srp, credentials, user);
    }
    // The pool's challenges start without the password.
    proven = false;
    return started;
}

// Works on the caller's credentials: on return `password` holds the one that later steps should
// use. A pending password needs both settle and dropPending to be set, since calling an empty
// std::function throws.
userpool::InitiateAuthOutcome CognitoAuth::firstFactor(Client& client, PasswordCredentials& credentials,
                                                       SignInFlow flow, std::string& user) const {
    bool proven = true;
    const auto factor = [&] {
        // Set anew on each run, because the first try may have left it false and the second is
        // judged by itself.
        proven = true;
        switch (flow) {
            case SignInFlow::Srp: return srpFactor(client, credentials, user);
            case SignInFlow::User: return choiceFactor(client, credentials, user, proven);
            case SignInFlow::Custom: return customFactor(client, credentials, user, proven);
            case SignInFlow::Password: break;
        }
        return passwordFactor(client, credentials, user);
    };
    auto& file = credentials.passwordFile;
    // With nothing pending there is one try only. An empty password means a custom flow that
    // proves none, so a pending one could not be tested.
    if (file.pending.empty() || credentials.password.empty()) {
        return factor();
    }
    // A new password that an earlier sign-in kept and may have set.
    std::swap(credentials.password, file.pending);
    // Puts the two passwords back when a try ends without a verdict, exceptions included. Say the
    // file holds A and the pending file B: during the try `password` is B and `pending` is A, and
    // an UnknownDevice thrown then leaves A and B in their own places, so the restart tries B
    // first again.
    struct Restored {
        PasswordCredentials& credentials;
        bool swapped = true;
        ~Restored() {
            if (swapped) {
                std::swap(credentials.password, credentials.passwordFile.pending);
            }
        }
    } restored{credentials};
    auto outcome = factor();
    if (outcome.isSuccess() && proven) {
        // The account's password now: the file gets it, whatever follows.
        restored.swapped = false;
        base::wipe(file.pending);
        file.settle(credentials.password);
        return outcome;
    }
    // Only a plain refusal shows that the pending password is wrong. A throttled or broken call,
    // or a success without proof, leaves both passwords and both files for the next sign-in.
    if (outcome.isSuccess() || outcome.error().name() != "NotAuthorizedException") {
        return outcome;
    }
    plainLine("the password pending in " + file.pendingFile + " was refused; trying the one of " + file.file);
    // The guard is switched off before the exchange by hand, or its destructor would swap the two
    // once more on return.
    restored.swapped = false;
    std::swap(credentials.password, file.pending);
    outcome = factor();
    // The pending file goes only once the file's password has been taken. If both are refused, it
    // cannot be told here which one is current, so both are kept.
    if (outcome.isSuccess() && proven) {
        base::wipe(file.pending);
        file.dropPending();
    }
    return outcome;
}

// `user` is filled by the first factor and carried into the challenges, since each answer has to
// give the name that the service expects. The credentials are not const because firstFactor may
// exchange the passwords.
model::AuthenticationResultType CognitoAuth::signIn(Client& client, PasswordCredentials& credentials,
                                                    SignInFlow flow, Authenticator& authenticator) const {
    std::string user;
    auto outcome = firstFactor(client, credentials, flow, user);
    return tokensOf(answerChallenges(client, app(), std::move(outcome), user, credentials, authenticator));
}

// Sends the verifier and the salt to the service while the device password itself goes only into
// `result`. The result is filled at the very end, so a device that was not confirmed leaves no
// half-written record.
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
    // Some pools leave it to the user whether a device is remembered; this second call gives that
    // consent, with the same access token and device key.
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

// Call it once for each operation and pass the result on: the deadline lies in it, so a second
// call midway would start a fresh budget.
awsjson::ClientConfiguration CognitoAuth::configuration(const std::string& regionId, int timeoutMs) const {
    auto config = awsjson::serviceConfiguration(regionId, timeoutMs);
    config.serviceClock = serviceClock;
    config.attempts = attempts;
    return config;
}

AuthResult CognitoAuth::Authenticate(std::string regionId, PasswordCredentials credentials, int timeoutMs,
                                     SignInFlow flow, Authenticator authenticator) {
    diagnosticLine("entering oauth::CognitoAuth::Authenticate");
    // The arguments are taken by value, so these guards wipe this call's own copies, on a throw as
    // well. Both fields are guarded because firstFactor may leave either password in either one.
    const base::WipeOnExit passwordWiped(credentials.password);
    const base::WipeOnExit pendingWiped(credentials.passwordFile.pending);
    const auto config = configuration(regionId, timeoutMs);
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
            // The old secret is wiped before the assignment drops it. The emptied device also
            // holds for a later run of signInOnce, and the result then records no old device.
            base::wipe(credentials.device.password);
            credentials.device = RememberedDevice{};
            return signIn(*client, credentials, flow, authenticator);
        }
    };
    model::AuthenticationResultType tokens;
    // A used code is waited out once: the whole sign-in runs again from its first factor, since
    // the challenge session belongs to the failed try. A second CodeUsed goes to the caller. The
    // handler also catches one raised in the restart without the device.
    try {
        tokens = signInOnce();
    } catch (const CodeUsed& used) {
        waitForNextStep(used, config.deadline, client->serviceNow());
        tokens = signInOnce();
    }
    // Done here, ahead of the guard, because no further try can need the password and the calls
    // below work with the access token.
    base::wipe(credentials.password);

    AuthResult result;
    // A device newly handed out takes the place of the recorded one, even if confirming it fails,
    // in which case the fields stay empty. With no new device, the recorded one is carried over so
    // that writing the result does not lose it.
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
        // Every attribute is printed, but only these three are kept in the result. Should one come
        // twice, the later value stands.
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
        plainLine("cannot get the user's attributes: " + error.name() + ": " + error.message(),
                  base::Priority::Warning);
    }

    diagnosticLine("id token is: " + withoutSignature(tokens.idToken));
    result.accessToken = tokens.accessToken;
    result.refreshToken = tokens.refreshToken;
    result.idToken = tokens.idToken;
    return result;
}

// Returns failures as values; renewToken raises them through tokensOf. Both attempts go through
// the same client, which is how they share one deadline.
userpool::InitiateAuthOutcome CognitoAuth::renewal(Client& client, const RefreshCredentials& credentials) const {
    model::GetTokensFromRefreshTokenRequest request;
    request.clientId = clientId;
    request.refreshToken = credentials.refreshToken;
    request.clientSecret = clientSecret;
    request.deviceKey = credentials.deviceKey;
    auto outcome = client.getTokensFromRefreshToken(request);
    // Wiped straight after the call, before the returns below part ways.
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
    app().addSecretHash(parameters, credentials.userName);
    return client.initiateAuth(initiateAuthRequest(clientId, model::AuthFlow::RefreshToken, std::move(parameters)));
}


AuthResult CognitoAuth::renewToken(std::string regionId, RefreshCredentials credentials, int timeoutMs) {
    diagnosticLine("entering oauth::OAuthClient::renewToken");
    const auto config = configuration(regionId, timeoutMs);
    const auto client = makeClient(config);
    // One call as the lines tell it; the trace names the operations sent.
    const auto tokens = tokensOf(reportedCall("InitiateAuth", [&] { return renewal(*client, credentials); }));

    AuthResult result;
    result.accessToken = tokens.accessToken;
    // With refresh-token rotation the service sends a new one and the old one
    // stops working; keep whichever is current.
    result.refreshToken = tokens.refreshToken.empty() ? credentials.refreshToken : tokens.refreshToken;
    result.idToken = tokens.idToken;
    return result;
}

// Stops at the first failure. If the device cannot be forgotten, the tokens are not revoked, and
// the access token that a further try needs has not been ended here.
void CognitoAuth::signOut(std::string regionId, SignOutCredentials credentials, int timeoutMs) {
    diagnosticLine("entering oauth::CognitoAuth::signOut");
    const auto config = configuration(regionId, timeoutMs);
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
    // Wiped before the check, so that a refusal raised by the next line does not leave the
    // request's copy behind.
    base::wipe(request.clientSecret);
    throwIfFailed(revoked);
}

}  // namespace oauth
