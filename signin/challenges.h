// The challenges of a sign-in after its first factor, and how every
// challenge is answered: the remembered device's SRP round (DEVICE_SRP_AUTH),
// the authenticator's code (SOFTWARE_TOKEN_MFA, and SELECT_MFA_TYPE), the
// enrolment of a new authenticator (MFA_SETUP), a new password
// (NEW_PASSWORD_REQUIRED), the pool's own challenges (CUSTOM_CHALLENGE); and
// what the flows of cognito_auth.cpp answer with too: the app client's
// answers (USERNAME, SECRET_HASH, DEVICE_KEY), the SRP proof, a service call
// between its lines.
#pragma once

#include "awsjson/retry.h"
#include "base/lines.h"
#include "base/text.h"
#include "signin/cognito_auth.h"
#include "signin/exception.h"
#include "signin/srp.h"
#include "userpool/client.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace oauth {

// Text from the service shown on one line of standard error (base::oneLine).
std::string shown(const std::string& text);

// A failed call, raised as the one failure of the operation.
template <class Outcome>
void throwIfFailed(const Outcome& outcome) {
    if (!outcome.isSuccess()) {
        const auto& error = outcome.error();
        Exception failure(error.name() + ": " + error.message());
        failure.throttled = awsjson::isThrottling(error);
        failure.retryAfterMs = error.retryAfterMs();
        throw failure;
    }
}

// Returns on a success that carries tokens; throws oauth::Exception for a
// failed call and for an answer that asks for a challenge instead.
void checkOutcome(const userpool::InitiateAuthOutcome& outcome);

// The USERNAME that a challenge names, else `otherwise`.
const std::string& namedUser(const userpool::model::InitiateAuthResult& challenge, const std::string& otherwise);

// The parameter `name` of a PASSWORD_VERIFIER (or DEVICE_PASSWORD_VERIFIER)
// challenge; InvalidResponse when it is missing or empty.
const std::string& challengeParameter(const userpool::model::InitiateAuthResult& result, const char* name);

// Whether a call's answer is one that may hand out tokens (sign-in and
// renewal), and whether it did.
inline bool mayCarryTokens(const userpool::model::InitiateAuthResult&) {
    return true;
}
template <class Result>
bool mayCarryTokens(const Result&) {
    return false;
}
inline bool carriesTokens(const userpool::model::InitiateAuthResult& result) {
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
    base::diagnosticLine(std::string("calling ") + base::text::serviceClass + "::" + operation + " ");
    auto outcome = call();
    // Nothing is written after the run limit unless tokens are in hand. The
    // calls that follow a sign-in (the device's) leave that as it is: the
    // sign-in's tokens are still to be written.
    if (mayCarryTokens(outcome.result()) && (!outcome.isSuccess() || !carriesTokens(outcome.result()))) {
        base::setAnswerInHand(false);
        base::endRunIfLimitPassed();
    }
    base::diagnosticLine("checking outcome");
    base::diagnosticLine(std::string("outcome successful: ") + (outcome.isSuccess() ? "1" : "0"));
    return outcome;
}

// DEVICE_KEY in `parameters` when there is a device.
void nameDevice(std::map<std::string, std::string>& parameters, const RememberedDevice& device);

// The app client as its requests and answers name it: its id, and with a
// client secret the SECRET_HASH. Refers to the caller's strings.
class AppClient {
public:
    AppClient(const std::string& clientId, const std::string& clientSecret)
        : clientId(clientId), clientSecret(clientSecret) {}

    const std::string& id() const { return clientId; }

    // Adds SECRET_HASH over userName to `parameters` when the client has a secret.
    void addSecretHash(std::map<std::string, std::string>& parameters, const std::string& userName) const;

    // A challenge answer named `challenge` in `session`, with USERNAME,
    // SECRET_HASH and DEVICE_KEY added to `responses`.
    userpool::model::RespondToAuthChallengeRequest answer(const char* challenge, const std::string& session,
                                                          const std::string& user,
                                                          std::map<std::string, std::string> responses,
                                                          const RememberedDevice& device) const;

    // The PASSWORD_VERIFIER (or DEVICE_PASSWORD_VERIFIER) answer to
    // `challenge`: the SRP proof of `password` under `name` (pool name or
    // device group key) and values.userId (user id or device key).
    userpool::model::RespondToAuthChallengeRequest verifierAnswer(const userpool::model::InitiateAuthResult& challenge,
                                                                  const std::string& user, const SrpClient& srp,
                                                                  const std::string& name, const SrpChallenge& values,
                                                                  const std::string& password) const;

private:
    const std::string& clientId;
    const std::string& clientSecret;
};

// At most this many CUSTOM_CHALLENGE answers in one sign-in.
constexpr int maxCustomAnswers = 5;

// The challenges after the first factor (whose outcome is `outcome`),
// answered in turn while this tool answers them; the outcome of the last
// answer. No challenge is answered twice, but CUSTOM_CHALLENGE, which
// credentials.answerCustom answers up to maxCustomAnswers times; SMS_MFA,
// EMAIL_OTP, SMS_OTP and EMAIL_MFA raise oauth::Exception with a line of
// their own. NEW_PASSWORD_REQUIRED is answered with a new password
// (new_password.h) kept in the pending file of credentials.passwordFile
// before it is sent; taken, it is settled into the file and becomes
// credentials.password; refused for certain (an answer of the service other
// than NotAuthorizedException, which a resent answer of a used session also
// gets), the pending file goes; otherwise it stays, with a line, for the next
// sign-in. Without a password file, or when the challenge asks for
// attributes too (requiredAttributes), it raises oauth::Exception with a
// line of its own and nothing is sent.
userpool::InitiateAuthOutcome answerChallenges(userpool::Client& client, const AppClient& app,
                                               userpool::InitiateAuthOutcome outcome, const std::string& user,
                                               PasswordCredentials& credentials, Authenticator& authenticator);

// The current step's code was refused, and the sign-in that the token file
// holds was made in that step: the service took that code then.
class CodeUsed : public Exception {
public:
    CodeUsed(std::string refusal, std::int64_t step)
        : Exception(refusal + ": the authenticator code was refused"), refusal(std::move(refusal)), step(step) {}
    std::string refusal;
    std::int64_t step;
};

// Waits for the step after `used.step` when a sign-in still fits before
// `deadline` after it, saying so; else raises the reason why this run cannot.
// `now`: the service's time, which the steps follow.
void waitForNextStep(const CodeUsed& used, const std::optional<std::chrono::steady_clock::time_point>& deadline,
                     std::chrono::system_clock::time_point now);

}  // namespace oauth
