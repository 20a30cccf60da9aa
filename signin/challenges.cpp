/*
 * Carries a sign-in on from the outcome of its first factor. answerChallenges looks at the latest
 * outcome, hands its challenge to the matching function, and takes that function's outcome as the
 * next one to look at. Those functions build their requests with AppClient and send them through
 * reportedCall, and each request must carry the session of the answer just before it. A refused
 * call comes back as a failed outcome or is raised as Exception, depending on the step. A code
 * refused because its step was already used is raised as CodeUsed, which carries the step that
 * waitForNextStep needs.
 */
#include "signin/challenges.h"

#include "base/json.h"
#include "base/wipe.h"
#include "files/utc_clock.h"
#include "signin/new_password.h"
#include "signin/secret.h"
#include "signin/totp.h"

#include <set>
#include <thread>
#include <utility>

namespace oauth {

using base::plainLine;

namespace {

using Client = userpool::Client;
namespace model = userpool::model;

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
    // The list is searched as text, not parsed. The quotes belong to the search, so a longer name
    // that merely contains SOFTWARE_TOKEN_MFA does not match. ["SMS_MFA"] gives false, and
    // answerChallenges then leaves the challenge unanswered.
    const auto it = asked.challengeParameters.find(list);
    return it == asked.challengeParameters.end() || it->second.find("\"SOFTWARE_TOKEN_MFA\"") != std::string::npos;
}

// A wait for the next step is worth it only when a whole sign-in still fits
// after it.
constexpr auto signInAfterWait = std::chrono::milliseconds(2000);
// Past the start of the next step, so that a clock a little behind the
// service's is in it too.
constexpr auto pastStepStart = std::chrono::milliseconds(300);

// The device's SRP round for a DEVICE_SRP_AUTH challenge in `outcome`; any
// other outcome as it is.
userpool::InitiateAuthOutcome proveDevice(Client& client, const AppClient& app,
                                          const userpool::InitiateAuthOutcome& outcome, const std::string& userName,
                                          const RememberedDevice& device) {
    if (device.key.empty() || !outcome.isSuccess() || outcome.result().challengeName != "DEVICE_SRP_AUTH") {
        return outcome;
    }
    const auto& asked = outcome.result();
    // A reference into `outcome` or to userName, so `outcome` must stay unchanged until the last
    // request is built. The loop assigns the new outcome only after this function has returned.
    const auto& user = namedUser(asked, userName);

    // A fresh a and A for the device's own round.
    const SrpClient srp;
    model::RespondToAuthChallengeRequest start;
    start.clientId = app.id();
    start.challengeName = "DEVICE_SRP_AUTH";
    start.session = asked.session;
    start.challengeResponses = {{"USERNAME", user}, {"DEVICE_KEY", device.key}, {"SRP_A", srp.publicA()}};
    app.addSecretHash(start.challengeResponses, user);
    const auto challenged = reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(start); });
    if (!challenged.isSuccess() || challenged.result().challengeName != "DEVICE_PASSWORD_VERIFIER") {
        // Raises a failed call or a different challenge under its own name. It returns only when
        // the answer already carries tokens, and the next line raises that case.
        checkOutcome(challenged);
        throw Exception("InvalidResponse: the answer to DEVICE_SRP_AUTH carries no DEVICE_PASSWORD_VERIFIER challenge");
    }
    const auto& challenge = challenged.result();
    // The user-SRP proof with the device group key for the pool name and the
    // device key for the user id.
    const SrpChallenge values{challengeParameter(challenge, "SALT"), challengeParameter(challenge, "SRP_B"),
                              challengeParameter(challenge, "SECRET_BLOCK"), device.key};
    auto answer = app.verifierAnswer(challenge, user, srp, device.groupKey, values, device.password);
    // verifierAnswer, unlike AppClient::answer, adds no DEVICE_KEY, so it is added here.
    nameDevice(answer.challengeResponses, device);
    return reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(answer); });
}

// SOFTWARE_TOKEN_MFA answered with the current code.
userpool::InitiateAuthOutcome answerCode(Client& client, const AppClient& app, const model::InitiateAuthResult& asked,
                                         const std::string& user, const PasswordCredentials& credentials,
                                         const Authenticator& authenticator) {
    if (authenticator.secret.empty()) {
        throw Exception("SOFTWARE_TOKEN_MFA: the service asks for an authenticator code, and the authenticator "
                        "secret file " + authenticator.file + " does not exist");
    }
    std::string key;
    // Set up before decodeBase32 fills the key, so that the path that throws on a bad secret is
    // covered too.
    const base::WipeOnExit keyWiped(key);
    if (!decodeBase32(authenticator.secret, key)) {
        throw Exception("SOFTWARE_TOKEN_MFA: the authenticator secret of " + authenticator.file + " is not base32");
    }
    // The step is taken once, from the service's time, and used both for the code and for the
    // comparison after the call. Taken anew after a slow call, it could be the next step already,
    // and a reused code would look like a wrong one.
    const auto step = totpStep(client.serviceNow());
    auto answer = app.answer("SOFTWARE_TOKEN_MFA", asked.session, namedUser(asked, user),
                             {{"SOFTWARE_TOKEN_MFA_CODE", totpCode(key, step)}}, credentials.device);
    // Stands for the entry inside the request, so the entry must not be removed or replaced while
    // this object lives.
    const base::WipeOnExit codeWiped(answer.challengeResponses["SOFTWARE_TOKEN_MFA_CODE"]);
    auto outcome = reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(answer); });
    // A negative lastSignIn means that no earlier sign-in is known. With 30-second steps, a
    // sign-in at 95 s and this one at 115 s both fall in step 3, so the refusal is put down to
    // reuse. At 125 s the step is 4, and the refusal goes back as an ordinary failed outcome.
    if (!outcome.isSuccess() && isCodeRefusal(outcome.error().name()) && authenticator.lastSignIn >= 0 &&
        totpStep(authenticator.lastSignIn) == step) {
        throw CodeUsed(outcome.error().name(), step);
    }
    return outcome;
}

// MFA_SETUP answered by enrolling a new authenticator.
userpool::InitiateAuthOutcome enrol(Client& client, const AppClient& app, const model::InitiateAuthResult& asked,
                                    const std::string& user, const PasswordCredentials& credentials,
                                    Authenticator& authenticator) {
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
    // The secret is stored before VerifySoftwareToken, because after that call the account may
    // accept only codes made from it. If it were stored later, a failure in between would lose it.
    // A missing keepNewSecret counts as a failure to store.
    if (!authenticator.keepNewSecret || !authenticator.keepNewSecret(secret)) {
        throw Exception("MFA_SETUP: the new authenticator secret could not be kept in " + authenticator.file +
                        ", so the enrolment stops here");
    }
    // Lets a SOFTWARE_TOKEN_MFA challenge later in the same sign-in be answered with the new
    // secret.
    authenticator.secret = secret;

    model::VerifySoftwareTokenRequest verify;
    // The session moves on with every step: the challenge's goes to AssociateSoftwareToken, that
    // answer's goes here, and the one from VerifySoftwareToken goes into the MFA_SETUP answer.
    verify.session = associated.result().session;
    verify.userCode = totpCode(key, totpStep(client.serviceNow()));
    const base::WipeOnExit codeWiped(verify.userCode);
    verify.friendlyDeviceName = credentials.deviceName;
    const auto verified = reportedCall("VerifySoftwareToken", [&] { return client.verifySoftwareToken(verify); });
    throwIfFailed(verified);
    // The call can succeed and still report another status, so isSuccess alone does not prove the
    // enrolment.
    if (verified.result().status != "SUCCESS") {
        throw Exception("VerifySoftwareToken: the service answered the status " + shown(verified.result().status) +
                        ", not SUCCESS");
    }
    const auto setup = app.answer("MFA_SETUP", verified.result().session, namedUser(asked, user), {},
                                  credentials.device);
    return reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(setup); });
}

// The attributes that a NEW_PASSWORD_REQUIRED challenge asks for besides
// the password (requiredAttributes, a JSON list of names in a string), shown
// and without their "userAttributes." prefix; empty when it asks for none.
std::string requiredAttributes(const model::InitiateAuthResult& asked) {
    const auto it = asked.challengeParameters.find("requiredAttributes");
    if (it == asked.challengeParameters.end()) {
        return {};
    }
    picojson::value parsed;
    std::string why;
    // The list is wrapped in an object because the parser used here takes an object.
    // ["userAttributes.email","name"] comes out as "email, name", and [] comes out empty, which
    // lets setNewPassword go on.
    if (!base::parseJsonObject("{\"list\":" + it->second + "}", parsed, why) ||
        !parsed.get("list").is<picojson::array>()) {
        // Not a list: named as it came, unless it is blank.
        return it->second.find_first_not_of(" \t") == std::string::npos ? std::string() : shown(it->second);
    }
    std::string names;
    for (const auto& item : parsed.get("list").get<picojson::array>()) {
        // An entry that is not a string is kept in its JSON form. Dropping it could leave the
        // result empty, and the password would be sent although something more was asked for.
        std::string name = item.is<std::string>() ? item.get<std::string>() : item.serialize();
        const std::string prefix = "userAttributes.";
        if (name.compare(0, prefix.size(), prefix) == 0) {
            name.erase(0, prefix.size());
        }
        names += (names.empty() ? "" : ", ") + shown(name);
    }
    return names;
}

// A refusal after which the service surely holds the password it held: an
// answer of its own, not one that a resent answer (its first sent but its
// answer lost) could have met.
bool refusedForCertain(const awsjson::Error& error) {
    // A 400 with InvalidPasswordException gives true. A 400 with NotAuthorizedException, a 500, or
    // an error without an HTTP status in the 400s gives false, and the pending password is then
    // kept.
    return error.responseCode() >= 400 && error.responseCode() < 500 && error.name() != "NotAuthorizedException";
}

// NEW_PASSWORD_REQUIRED answered with a new password, kept beside the
// password file before it is sent.
userpool::InitiateAuthOutcome setNewPassword(Client& client, const AppClient& app,
                                             const model::InitiateAuthResult& asked, const std::string& user,
                                             PasswordCredentials& credentials) {
    auto& file = credentials.passwordFile;
    if (!file.given) {
        throw Exception("NEW_PASSWORD_REQUIRED: the service asks for a new password, which this tool sets only "
                        "with a password file (-P) to keep it in; nothing was sent");
    }
    const auto required = requiredAttributes(asked);
    // This check and the one for a password file come before newPassword and keepPending, so a
    // refusal here leaves no pending file behind.
    if (!required.empty()) {
        throw Exception("NEW_PASSWORD_REQUIRED: the service asks for a new password and for the attributes " +
                        required + ", which this tool cannot give; nothing was sent");
    }
    std::string password = newPassword();
    const base::WipeOnExit passwordWiped(password);
    // The password is made in this function and exists nowhere else. If it were sent first and the
    // answer or the process were then lost, the account could hold a password that nobody knows.
    if (!file.keepPending(password)) {
        throw Exception("NEW_PASSWORD_REQUIRED: the new password could not be kept in " + file.pendingFile +
                        ", so it was not sent");
    }
    auto answer = app.answer("NEW_PASSWORD_REQUIRED", asked.session, namedUser(asked, user),
                             {{"NEW_PASSWORD", password}}, credentials.device);
    const base::WipeOnExit answerWiped(answer.challengeResponses["NEW_PASSWORD"]);
    auto outcome = reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(answer); });
    // Any success counts as the password taken, even one that carries a further challenge instead
    // of tokens. It is settled at once, so a failure in a later challenge does not undo it.
    if (outcome.isSuccess()) {
        file.settle(password);
        credentials.password = password;
    } else if (refusedForCertain(outcome.error())) {
        // The service still holds the old password, so a pending file left here would make the
        // next sign-in try a wrong one first.
        file.dropPending();
    } else {
        plainLine("the service may have taken the new password; it stays in " + file.pendingFile +
                      ", which the next sign-in tries first",
                  base::Priority::Warning);
    }
    return outcome;
}

// CUSTOM_CHALLENGE answered with what credentials.answerCustom makes of its
// parameters.
userpool::InitiateAuthOutcome answerCustom(Client& client, const AppClient& app,
                                           const model::InitiateAuthResult& asked, const std::string& user,
                                           const PasswordCredentials& credentials) {
    // The callback gets one JSON object whose values are all strings, such as {"question":"1"},
    // even where a value itself holds JSON. The loop calls this function only when answerCustom is
    // set.
    picojson::object parameters;
    for (const auto& [name, value] : asked.challengeParameters) {
        parameters[name] = picojson::value(value);
    }
    std::string response;
    const base::WipeOnExit responseWiped(response);
    std::string why;
    if (!credentials.answerCustom(base::jsonText(picojson::value(std::move(parameters))), response, why)) {
        throw Exception("CUSTOM_CHALLENGE: " + why);
    }
    auto answer = app.answer("CUSTOM_CHALLENGE", asked.session, namedUser(asked, user), {{"ANSWER", response}},
                             credentials.device);
    const base::WipeOnExit answerWiped(answer.challengeResponses["ANSWER"]);
    return reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(answer); });
}

}  // namespace

std::string shown(const std::string& text) {
    return base::oneLine(text);
}

void checkOutcome(const userpool::InitiateAuthOutcome& outcome) {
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

// Returns a reference to one of its arguments, so both must outlive the result; a temporary passed
// as `otherwise` would leave it dangling. An empty USERNAME counts as none.
const std::string& namedUser(const model::InitiateAuthResult& challenge, const std::string& otherwise) {
    const auto named = challenge.challengeParameters.find("USERNAME");
    return named != challenge.challengeParameters.end() && !named->second.empty() ? named->second : otherwise;
}

// The result refers into `result` and lives only as long as it does.
const std::string& challengeParameter(const model::InitiateAuthResult& result, const char* name) {
    const auto it = result.challengeParameters.find(name);
    if (it == result.challengeParameters.end() || it->second.empty()) {
        throw Exception(std::string("InvalidResponse: the PASSWORD_VERIFIER challenge carries no ") + name);
    }
    return it->second;
}

void nameDevice(std::map<std::string, std::string>& parameters, const RememberedDevice& device) {
    if (!device.key.empty()) {
        parameters["DEVICE_KEY"] = device.key;
    }
}

// userName must be the same name that the request sends as USERNAME, because the hash covers it.
// Where a challenge names its own user, that name goes into both, not the one typed at sign-in.
void AppClient::addSecretHash(std::map<std::string, std::string>& parameters, const std::string& userName) const {
    if (!clientSecret.empty()) {
        parameters["SECRET_HASH"] = secretHash(clientSecret, userName, clientId);
    }
}

model::RespondToAuthChallengeRequest AppClient::answer(const char* challenge, const std::string& session,
                                                      const std::string& user,
                                                      std::map<std::string, std::string> responses,
                                                      const RememberedDevice& device) const {
    model::RespondToAuthChallengeRequest answer;
    answer.clientId = clientId;
    answer.challengeName = challenge;
    answer.session = session;
    answer.challengeResponses = std::move(responses);
    // Written after `responses` is moved in, so a USERNAME given there is replaced. The hash and
    // the device key are set last in the same way.
    answer.challengeResponses["USERNAME"] = user;
    addSecretHash(answer.challengeResponses, user);
    nameDevice(answer.challengeResponses, device);
    return answer;
}

model::RespondToAuthChallengeRequest AppClient::verifierAnswer(const model::InitiateAuthResult& challenge,
                                                              const std::string& user, const SrpClient& srp,
                                                              const std::string& name, const SrpChallenge& values,
                                                              const std::string& password) const {
    // One string serves both the signature and the TIMESTAMP field. The signature covers it, so
    // formatting the time a second time could give a different second and a proof that does not
    // match. The corrected clock keeps it near the service's time.
    const auto timestamp = srpTimestamp(files::aws_utc_clock{}.correctedNow());
    model::RespondToAuthChallengeRequest answer;
    answer.clientId = clientId;
    // Copied from the challenge, which lets the same function answer both the user's and the
    // device's verifier.
    answer.challengeName = challenge.challengeName;
    answer.session = challenge.session;
    answer.challengeResponses = {{"USERNAME", user},
                                 {"PASSWORD_CLAIM_SECRET_BLOCK", values.secretBlock},
                                 {"PASSWORD_CLAIM_SIGNATURE", srp.signature(name, values, password, timestamp)},
                                 {"TIMESTAMP", timestamp}};
    addSecretHash(answer.challengeResponses, user);
    return answer;
}

userpool::InitiateAuthOutcome answerChallenges(Client& client, const AppClient& app,
                                               userpool::InitiateAuthOutcome outcome, const std::string& user,
                                               PasswordCredentials& credentials, Authenticator& authenticator) {
    // No challenge is answered twice: a service that asks again gets the
    // challenge line, not a loop. The pool's own challenges may come again,
    // a bounded number of times.
    std::set<std::string> answered;
    int customAnswers = 0;
    // Ends on a failed call, on tokens, or at a break for a challenge that stays unanswered.
    while (outcome.isSuccess() && !outcome.result().hasAuthenticationResult) {
        // A copy, because `outcome` is overwritten below while `asked` and `name` are still in
        // use.
        const auto asked = outcome.result();
        const auto& name = asked.challengeName;
        if (isMessageCode(name)) {
            throw Exception(shown(name) + ": the service asks for a code from a message this tool cannot read");
        }
        if (name == "CUSTOM_CHALLENGE" && credentials.answerCustom) {
            // Counted before the answer is made: the fifth request is still answered, and the
            // sixth makes the count 6 and raises. These requests skip the `answered` set, which
            // would stop the second one.
            if (++customAnswers > maxCustomAnswers) {
                throw Exception("CUSTOM_CHALLENGE: the service asks for more than " +
                                std::to_string(maxCustomAnswers) +
                                " custom answers in one sign-in; the sign-in stops here");
            }
            outcome = answerCustom(client, app, asked, user, credentials);
            continue;
        }
        if (!answered.insert(name).second) {
            break;
        }
        // Taken without a condition, since setNewPassword itself raises when it cannot answer. The
        // branches below need a device or an authenticator; without one the challenge falls
        // through to the last branch.
        if (name == "NEW_PASSWORD_REQUIRED") {
            outcome = setNewPassword(client, app, asked, user, credentials);
        } else if (name == "DEVICE_SRP_AUTH" && !credentials.device.key.empty()) {
            outcome = proveDevice(client, app, outcome, user, credentials.device);
        } else if (name == "SOFTWARE_TOKEN_MFA" && authenticator.given) {
            outcome = answerCode(client, app, asked, user, credentials, authenticator);
        } else if (name == "SELECT_MFA_TYPE" && authenticator.given && mayChoose(asked, "MFAS_CAN_CHOOSE")) {
            // The answer only picks the type. The code is asked for in a challenge of its own,
            // which the next turn of the loop answers.
            const auto choice = app.answer("SELECT_MFA_TYPE", asked.session, namedUser(asked, user),
                                           {{"ANSWER", "SOFTWARE_TOKEN_MFA"}}, credentials.device);
            outcome = reportedCall("RespondToAuthChallenge", [&] { return client.respondToAuthChallenge(choice); });
        } else if (name == "MFA_SETUP" && authenticator.given && mayChoose(asked, "MFAS_CAN_SETUP")) {
            outcome = enrol(client, app, asked, user, credentials, authenticator);
        } else {
            break;
        }
    }
    // May be a failure or a success that still holds a challenge, so tokens must not be read from
    // it before checkOutcome has passed it.
    return outcome;
}

void waitForNextStep(const CodeUsed& used, const std::optional<std::chrono::steady_clock::time_point>& deadline,
                     std::chrono::system_clock::time_point now) {
    // For step 3 the next one begins at (3 + 1) * 30 = 120 s. With `now` at 115 s the wait is 5000
    // + 300 = 5300 ms, which is rounded up to 6 s for the message.
    const auto next = std::chrono::system_clock::time_point(std::chrono::seconds((used.step + 1) * totpStepSeconds));
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now) + pastStepStart;
    const long seconds = static_cast<long>((wait.count() + 999) / 1000);
    // The wait is measured in the service's time, but the deadline is on the steady clock, so only
    // the length is added to it. In the example, at least 5300 + 2000 = 7300 ms must be left.
    // Without a deadline the wait always goes ahead.
    if (deadline && std::chrono::steady_clock::now() + wait + signInAfterWait > *deadline) {
        throw Exception(used.refusal + ": the authenticator code of this 30-second step was used by an earlier "
                        "sign-in, and the next step begins in " + std::to_string(seconds) +
                        " s, too late for this run; sign in again then");
    }
    plainLine("the authenticator code of this 30-second step was used by an earlier sign-in; waiting " +
              std::to_string(seconds) + " s for the next step");
    // When the next step began more than 300 ms ago the wait is negative, and the function returns
    // at once: at 121 s it is -1000 + 300 = -700 ms.
    if (wait.count() > 0) {
        std::this_thread::sleep_for(wait);
    }
}

}  // namespace oauth
