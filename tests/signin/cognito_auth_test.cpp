// The sign-in and renewal flows against a scripted peer: what is sent, what is
// handed back, and what a refusal or a challenge does.
#include <gtest/gtest.h>
#include <picojson.h>

#include <memory>
#include <string>
#include <vector>

#include "local_server.h"
#include "scoped_env.h"
#include "signin/cognito_auth.h"
#include "signin/exception.h"
#include "signin/secret.h"

namespace {

using support::CannedAnswer;
using support::LocalServer;

// header.payload.signature of an id token; only the first two may be shown.
const std::string idToken = "eyJoZWFkZXIi.eyJwYXlsb2FkIg.c2lnbmF0dXJl";

// An empty refreshToken leaves the member out altogether instead of sending it empty, which is how
// the renewal tests script a service that issues no new one. The text is joined without escaping,
// so it must hold no quotes or backslashes.
std::string tokensBody(const std::string& refreshToken) {
    return R"({"AuthenticationResult":{"AccessToken":"access-1","IdToken":")" + idToken + R"(")" +
           (refreshToken.empty() ? "" : R"(,"RefreshToken":")" + refreshToken + R"(")") + "}}";
}
const std::string userBody =
    R"({"Username":"device-7","UserAttributes":[{"Name":"sub","Value":"5e1f"},{"Name":"phone_number","Value":"+1 555"},)"
    R"({"Name":"email","Value":"d@x.io"}]})";

CannedAnswer answer(int status, std::string body) {
    return {status, std::move(body), {}, false, false};
}

// picojson::parse returns an error text, empty on success. A missing member of an object reads as
// null, and its to_str() gives "null", so an absent field shows up as a failed comparison with
// that word.
picojson::value bodyOf(const support::ReceivedRequest& request) {
    picojson::value body;
    EXPECT_EQ(picojson::parse(body, request.body), "");
    return body;
}

class CognitoAuthTest : public testing::Test {
protected:
    // Has to run before the client makes its requests, since the endpoint variable is what leads
    // them to the local server. Both spellings of no_proxy are set to "*" so that a proxy
    // configured on the machine is bypassed. Tests that loop call it once per case, which replaces
    // the server and its script.
    void start(std::vector<CannedAnswer> script) {
        server = std::make_unique<LocalServer>(std::move(script));
        env.set("AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", server->url().c_str());
        env.set("no_proxy", "*");
        env.set("NO_PROXY", "*");
    }
    // Stops the server before reading its list, so it is called once the flow under test has
    // ended; further requests need another start().
    std::vector<support::ReceivedRequest> requests() {
        server->stop();
        return server->requests();
    }
    support::ScopedEnv env;
    std::unique_ptr<LocalServer> server;
};

TEST_F(CognitoAuthTest, PasswordSignInListsTokensAndUserAndShowsNoSignature) {
    start({answer(200, tokensBody("refresh-1")), answer(200, userBody)});
    oauth::CognitoAuth auth("Pool1", "client-9", "s3cret");
    testing::internal::CaptureStderr();
    const auto result = auth.Authenticate("us-east-1", {"device-7", "pw", {}, "dev", {}, {}}, 5000);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(result.accessToken, "access-1");
    EXPECT_EQ(result.refreshToken, "refresh-1");
    EXPECT_EQ(result.idToken, idToken);
    EXPECT_EQ(result.ownerId, "5e1f");
    EXPECT_EQ(result.phoneNumber, "");  // white space: written empty, with a line
    EXPECT_EQ(result.email, "d@x.io");
    EXPECT_EQ(result.userName, "device-7");
    EXPECT_NE(err.find("user attribute phone_number holds white space"), std::string::npos) << err;
    EXPECT_NE(err.find("DEBUG - id token is: eyJoZWFkZXIi.eyJwYXlsb2FkIg\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("c2lnbmF0dXJl"), std::string::npos) << err;
    // The password is only two letters long, so this also fails if a log message happens to
    // contain "pw" inside another word.
    EXPECT_EQ(err.find("pw"), std::string::npos) << err;

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    const auto parameters = bodyOf(sent[0]).get("AuthParameters");
    EXPECT_EQ(bodyOf(sent[0]).get("AuthFlow").to_str(), "USER_PASSWORD_AUTH");
    // The expected value comes from secretHash itself, so this checks which secret, user and
    // client id go in and where the result is sent. The hash is compared with a fixed value in the
    // SecretHash test.
    EXPECT_EQ(parameters.get("SECRET_HASH").to_str(), oauth::secretHash("s3cret", "device-7", "client-9"));
    EXPECT_EQ(bodyOf(sent[1]).get("AccessToken").to_str(), "access-1");
}

TEST_F(CognitoAuthTest, ARefusalOrAChallengeIsAnExceptionAndNothingFollows) {
    const struct {
        const char* label;
        CannedAnswer first;
        const char* what;
    } cases[] = {
        {"refused", answer(400, R"({"__type":"NotAuthorizedException","message":"Incorrect username or password."})"),
         "NotAuthorizedException: Incorrect username or password."},
        {"challenge", answer(200, R"({"ChallengeName":"NEW_PASSWORD_REQUIRED","Session":"s","ChallengeParameters":{}})"),
         "NEW_PASSWORD_REQUIRED: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The second answer is there although it must not be fetched: if the flow went on after
        // the refusal or challenge, it would succeed in doing so and the count below would be 2.
        start({c.first, answer(200, userBody)});
        oauth::CognitoAuth auth("Pool1", "client-9");
        testing::internal::CaptureStderr();
        try {
            auth.Authenticate("us-east-1", {"device-7", "pw", {}, "dev", {}, {}}, 5000);
            // ADD_FAILURE records the failure and carries on, where FAIL would return from the
            // test with standard error still captured.
            ADD_FAILURE() << "no exception";
        } catch (const oauth::Exception& e) {
            // rfind with position 0 can only match at the start, so 0 means that the message
            // begins with the expected text; what follows it is left open.
            EXPECT_EQ(std::string(e.what()).rfind(c.what, 0), 0u) << e.what();
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(requests().size(), 1u);  // no GetUser
    }
}

// The second factor after a password sign-in: what is answered, what ends the
// sign-in, and what is kept, request by request.
TEST_F(CognitoAuthTest, AuthenticatorChallengesAreAnsweredOnceOrNamed) {
    // The session is named after the challenge, such as "s-EMAIL_OTP", so that the checks below
    // can tell which challenge an answer belongs to. The parameters are inserted as raw JSON.
    const auto challenge = [](const std::string& name, const std::string& parameters = "{}") {
        return answer(200, R"({"ChallengeName":")" + name + R"(","Session":"s-)" + name +
                               R"(","ChallengeParameters":)" + parameters + "}");
    };
    // Serves both as the secret already in the file and as the one the scripted service hands out,
    // so a single search of standard error covers both.
    const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    const struct {
        const char* label;
        std::vector<CannedAnswer> script;
        bool given;
        std::string fileSecret;  // empty: no file yet
        bool keeps;
        const char* what;  // the start of the exception's text; empty: signed in
        // The number of requests shows where a flow stopped. The full setup takes 5: the sign-in,
        // AssociateSoftwareToken, VerifySoftwareToken, the answer to the challenge and the user
        // query. A secret that could not be kept stops it at 2, before VerifySoftwareToken is
        // sent.
        std::size_t requests;
        // How often keepNewSecret is called. A new secret is handed over before its code is
        // verified, so "setup, code not taken" still has 1, while "AB1" has 0 because it is
        // refused first: the digit 1 is not in the base32 alphabet.
        std::size_t kept;
    } cases[] = {
        {"code answered", {challenge("SOFTWARE_TOKEN_MFA"), answer(200, tokensBody("r")), answer(200, userBody)},
         true, secret, true, "", 3, 0},
        {"asked again after the code", {challenge("SOFTWARE_TOKEN_MFA"), challenge("SOFTWARE_TOKEN_MFA")}, true,
         secret, true, "SOFTWARE_TOKEN_MFA: the service answered with the challenge SOFTWARE_TOKEN_MFA", 2, 0},
        {"without -T", {challenge("SOFTWARE_TOKEN_MFA")}, false, "", true,
         "SOFTWARE_TOKEN_MFA: the service answered with the challenge", 1, 0},
        {"no secret file", {challenge("SOFTWARE_TOKEN_MFA")}, true, "", true,
         "SOFTWARE_TOKEN_MFA: the service asks for an authenticator code, and the authenticator secret file", 1, 0},
        {"no software token to choose", {challenge("SELECT_MFA_TYPE", R"({"MFAS_CAN_CHOOSE":"[\"SMS_MFA\"]"})")},
         true, secret, true, "SELECT_MFA_TYPE: the service answered with the challenge", 1, 0},
        {"a code sent by e-mail", {challenge("EMAIL_OTP")}, true, secret, true,
         "EMAIL_OTP: the service asks for a code from a message this tool cannot read", 1, 0},
        {"setup with a file", {challenge("MFA_SETUP")}, true, secret, true, "MFA_SETUP: the service asks to set up", 1,
         0},
        {"setup, secret not base32", {challenge("MFA_SETUP"), answer(200, R"({"SecretCode":"AB1","Session":"s2"})")},
         true, "", true, "InvalidResponse: the secret that AssociateSoftwareToken answered is not base32", 2, 0},
        {"setup, secret not kept",
         {challenge("MFA_SETUP"), answer(200, R"({"SecretCode":")" + secret + R"(","Session":"s2"})")}, true, "", false,
         "MFA_SETUP: the new authenticator secret could not be kept", 2, 1},
        {"setup, code not taken",
         {challenge("MFA_SETUP"), answer(200, R"({"SecretCode":")" + secret + R"(","Session":"s2"})"),
          answer(200, R"({"Status":"ERROR"})")},
         true, "", true, "VerifySoftwareToken: the service answered the status ERROR, not SUCCESS", 3, 1},
        {"setup",
         {challenge("MFA_SETUP"), answer(200, R"({"SecretCode":")" + secret + R"(","Session":"s2"})"),
          answer(200, R"({"Status":"SUCCESS","Session":"s3"})"), answer(200, tokensBody("r")), answer(200, userBody)},
         true, "", true, "", 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        start(c.script);
        oauth::CognitoAuth auth("Pool1", "client-9", "s3cret");
        std::vector<std::string> kept;
        oauth::Authenticator authenticator;
        authenticator.given = c.given;
        authenticator.file = "/x/authenticator";
        authenticator.secret = c.fileSecret;
        authenticator.keepNewSecret = [&](const std::string& newSecret) {
            // Recorded before the result is returned, so an attempt that reports failure counts as
            // well.
            kept.push_back(newSecret);
            return c.keeps;
        };
        testing::internal::CaptureStderr();
        std::string what;
        try {
            auth.Authenticate("us-east-1", {"device-7", "pw", {}, "meter 17", {}, {}}, 5000, oauth::SignInFlow::Password,
                              authenticator);
        } catch (const oauth::Exception& e) {
            what = e.what();
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(what.rfind(c.what, 0), 0u) << what;
        // An empty expectation is a prefix of any text, so the line above would accept every
        // exception for a case that should sign in. This one demands that both texts are empty or
        // neither is.
        EXPECT_EQ(std::string(c.what).empty(), what.empty()) << what;
        EXPECT_EQ(err.find(secret), std::string::npos) << err;
        // Builds a list of c.kept copies of the secret: none for 0, exactly that one secret for 1.
        // It therefore checks the value handed over as well as the count.
        EXPECT_EQ(kept, std::vector<std::string>(c.kept, secret));
        const auto sent = requests();
        // Stops the whole test on a mismatch, leaving the remaining cases unrun.
        ASSERT_EQ(sent.size(), c.requests);
        // Each answer carries the session it answers, the user and the SECRET_HASH.
        for (std::size_t i = 1; i < sent.size(); ++i) {
            const auto body = bodyOf(sent[i]);
            const auto target = sent[i].header("X-Amz-Target");
            if (target == "AWSCognitoIdentityProviderService.RespondToAuthChallenge") {
                const auto responses = body.get("ChallengeResponses");
                EXPECT_EQ(responses.get("USERNAME").to_str(), "device-7");
                EXPECT_EQ(responses.get("SECRET_HASH").to_str(), oauth::secretHash("s3cret", "device-7", "client-9"));
                const auto name = body.get("ChallengeName").to_str();
                // Setup passes through three sessions: "s-MFA_SETUP" goes to
                // AssociateSoftwareToken, its "s2" to VerifySoftwareToken, and the "s3" from there
                // into the answer to the challenge. Any other challenge is answered with the
                // session it came with, for example "s-SOFTWARE_TOKEN_MFA".
                EXPECT_EQ(body.get("Session").to_str(), name == "MFA_SETUP" ? "s3" : "s-" + name);
                if (name == "SOFTWARE_TOKEN_MFA") {
                    // The code is not known in advance, so only its form is checked, six digits,
                    // and that it does not turn up on standard error.
                    const auto code = responses.get("SOFTWARE_TOKEN_MFA_CODE").to_str();
                    EXPECT_EQ(code.size(), 6u);
                    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
                    EXPECT_EQ(err.find(code), std::string::npos) << err;
                }
            } else if (target == "AWSCognitoIdentityProviderService.AssociateSoftwareToken") {
                EXPECT_EQ(body.get("Session").to_str(), "s-MFA_SETUP");
            } else if (target == "AWSCognitoIdentityProviderService.VerifySoftwareToken") {
                EXPECT_EQ(body.get("Session").to_str(), "s2");
                // The fourth value of the sign-in data above, here "meter 17", is the name under
                // which the authenticator is registered.
                EXPECT_EQ(body.get("FriendlyDeviceName").to_str(), "meter 17");
                EXPECT_EQ(body.get("UserCode").to_str().size(), 6u);
            }
        }
    }
}

TEST_F(CognitoAuthTest, RenewalKeepsTheRefreshTokenUnlessTheServiceSendsANewOne) {
    for (const std::string sentBack : {"", "refresh-2"}) {
        SCOPED_TRACE(sentBack);
        start({answer(200, tokensBody(sentBack))});
        oauth::CognitoAuth auth("Pool1", "client-9");
        testing::internal::CaptureStderr();
        // The user name is left empty on purpose: GetTokensFromRefreshToken succeeds without one.
        const auto result = auth.renewToken("us-east-1", {"", "refresh-1", ""}, 5000);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(result.accessToken, "access-1");
        // With "" the answer holds no RefreshToken and the result must repeat "refresh-1"; with
        // "refresh-2" the new token takes its place.
        EXPECT_EQ(result.refreshToken, sentBack.empty() ? "refresh-1" : sentBack);
        EXPECT_EQ(result.idToken, idToken);
        const auto sent = requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header("X-Amz-Target"), "AWSCognitoIdentityProviderService.GetTokensFromRefreshToken");
        EXPECT_EQ(bodyOf(sent[0]).get("RefreshToken").to_str(), "refresh-1");
    }
}

TEST_F(CognitoAuthTest, RenewalFallsBackWhereTheOperationIsNotOfferedAndThenNeedsTheUserName) {
    const CannedAnswer notOffered = answer(400, R"({"__type":"UnknownOperationException"})");
    for (const std::string user : {"device-7", ""}) {
        SCOPED_TRACE(user);
        // With an empty user the second answer stays unused, because the flow has to stop before
        // it sends the fallback request.
        start({notOffered, answer(200, tokensBody(""))});
        oauth::CognitoAuth auth("Pool1", "client-9", "s3cret");
        testing::internal::CaptureStderr();
        try {
            const auto result = auth.renewToken("us-east-1", {user, "refresh-1", ""}, 5000);
            // Together with the check in the handler this ties each outcome to one user: returning
            // is right only with "device-7", throwing only with the empty name.
            EXPECT_FALSE(user.empty());
            EXPECT_EQ(result.accessToken, "access-1");
        } catch (const oauth::Exception& e) {
            EXPECT_TRUE(user.empty()) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("MissingUserName: ", 0), 0u) << e.what();
        }
        testing::internal::GetCapturedStderr();
        const auto sent = requests();
        // The secret as it is with the first; the SECRET_HASH over the user with the fallback.
        ASSERT_EQ(sent.size(), user.empty() ? 1u : 2u);
        EXPECT_EQ(bodyOf(sent[0]).get("ClientSecret").to_str(), "s3cret");
        // Only the named user gets as far as a second request, so sent[1] exists only in that
        // case.
        if (!user.empty()) {
            EXPECT_EQ(bodyOf(sent[1]).get("AuthParameters").get("SECRET_HASH").to_str(),
                      oauth::secretHash("s3cret", user, "client-9"));
        }
    }
}

}  // namespace
