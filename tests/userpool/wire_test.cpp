// Request bodies and answer parsing of the user-pool protocol, without a network.
#include <gtest/gtest.h>
#include <picojson.h>

#include <string>
#include <vector>

#include "userpool/wire.h"

namespace {

using awsjson::HttpAnswer;

// 100000 nested arrays: more than picojson's recursion can take.
const std::string deeplyNested = std::string(100000, '[') + std::string(100000, ']');

userpool::model::InitiateAuthRequest passwordRequest(std::string user, std::string password) {
    userpool::model::InitiateAuthRequest request;
    request.clientId = "client-1";
    request.authParameters = {{"USERNAME", std::move(user)}, {"PASSWORD", std::move(password)}};
    return request;
}

TEST(RequestBody, InitiateAuthHasTheProtocolShape) {
    EXPECT_EQ(userpool::initiateAuthBody(passwordRequest("u", "p")),
              R"({"AuthFlow":"USER_PASSWORD_AUTH","AuthParameters":{"PASSWORD":"p","USERNAME":"u"},"ClientId":"client-1"})");

    userpool::model::InitiateAuthRequest refresh;
    refresh.clientId = "c";
    refresh.authFlow = userpool::model::AuthFlow::RefreshToken;
    refresh.authParameters = {{"REFRESH_TOKEN", "r.t"}};
    EXPECT_EQ(userpool::initiateAuthBody(refresh),
              R"({"AuthFlow":"REFRESH_TOKEN_AUTH","AuthParameters":{"REFRESH_TOKEN":"r.t"},"ClientId":"c"})");

    EXPECT_EQ(userpool::getUserBody({"a.b.c"}), R"({"AccessToken":"a.b.c"})");
}

TEST(RequestBody, RespondToAuthChallengeHasTheProtocolShape) {
    userpool::model::RespondToAuthChallengeRequest answer;
    answer.clientId = "c";
    answer.challengeName = "PASSWORD_VERIFIER";
    answer.challengeResponses = {{"USERNAME", "u"}, {"TIMESTAMP", "Tue Mar 3 09:05:07 UTC 2026"}};
    EXPECT_EQ(userpool::respondToAuthChallengeBody(answer),
              R"({"ChallengeName":"PASSWORD_VERIFIER","ChallengeResponses":{"TIMESTAMP":"Tue Mar 3 09:05:07 UTC 2026",)"
              R"("USERNAME":"u"},"ClientId":"c"})");
    answer.session = "s-1";
    EXPECT_EQ(userpool::respondToAuthChallengeBody(answer),
              R"({"ChallengeName":"PASSWORD_VERIFIER","ChallengeResponses":{"TIMESTAMP":"Tue Mar 3 09:05:07 UTC 2026",)"
              R"("USERNAME":"u"},"ClientId":"c","Session":"s-1"})");

    userpool::model::InitiateAuthRequest srp;
    srp.clientId = "c";
    srp.authFlow = userpool::model::AuthFlow::UserSrp;
    srp.authParameters = {{"USERNAME", "u"}, {"SRP_A", "ab"}};
    EXPECT_EQ(userpool::initiateAuthBody(srp),
              R"({"AuthFlow":"USER_SRP_AUTH","AuthParameters":{"SRP_A":"ab","USERNAME":"u"},"ClientId":"c"})");
}

TEST(RequestBody, GetTokensFromRefreshTokenSendsTheSecretAndDeviceOnlyWhenGiven) {
    userpool::model::GetTokensFromRefreshTokenRequest request;
    request.clientId = "c";
    request.refreshToken = "r.t";
    EXPECT_EQ(userpool::getTokensFromRefreshTokenBody(request), R"({"ClientId":"c","RefreshToken":"r.t"})");
    request.clientSecret = "s3cret";
    request.deviceKey = "us-east-1_d-1";
    EXPECT_EQ(userpool::getTokensFromRefreshTokenBody(request),
              R"({"ClientId":"c","ClientSecret":"s3cret","DeviceKey":"us-east-1_d-1","RefreshToken":"r.t"})");
}

TEST(RequestBody, SignOutAndDeviceOperationsHaveTheProtocolShape) {
    EXPECT_EQ(userpool::revokeTokenBody({"r.t", "c", ""}), R"({"ClientId":"c","Token":"r.t"})");
    EXPECT_EQ(userpool::revokeTokenBody({"r.t", "c", "s"}), R"({"ClientId":"c","ClientSecret":"s","Token":"r.t"})");
    EXPECT_EQ(userpool::forgetDeviceBody({"a.b.c", "d-1"}), R"({"AccessToken":"a.b.c","DeviceKey":"d-1"})");
    EXPECT_EQ(userpool::confirmDeviceBody({"a.b.c", "d-1", "hall", "dmVy", "c2FsdA=="}),
              R"({"AccessToken":"a.b.c","DeviceKey":"d-1","DeviceName":"hall",)"
              R"("DeviceSecretVerifierConfig":{"PasswordVerifier":"dmVy","Salt":"c2FsdA=="}})");
    EXPECT_EQ(userpool::updateDeviceStatusBody({"a.b.c", "d-1", "remembered"}),
              R"({"AccessToken":"a.b.c","DeviceKey":"d-1","DeviceRememberedStatus":"remembered"})");
}

TEST(RequestBody, ValuesAreEscapedAndSurviveARoundTrip) {
    const std::string password = "q\"uote \\ new\nline \t\x01 \xC3\xBC } {\"x\":1}";
    const std::string body = userpool::initiateAuthBody(passwordRequest("user\"name", password));
    picojson::value parsed;
    ASSERT_TRUE(picojson::parse(parsed, body).empty()) << body;
    const auto& params = parsed.get("AuthParameters");
    EXPECT_EQ(params.get("PASSWORD").get<std::string>(), password);
    EXPECT_EQ(params.get("USERNAME").get<std::string>(), "user\"name");
    EXPECT_EQ(body.find('\n'), std::string::npos);
}

// ---- InitiateAuth answers ----

TEST(ParseInitiateAuth, TokensOfASuccess) {
    const auto outcome = userpool::parseInitiateAuth(
        {200, "",
         R"({"AuthenticationResult":{"AccessToken":"acc","ExpiresIn":3600,"IdToken":"id","RefreshToken":"ref",)"
         R"("TokenType":"Bearer"},"ChallengeParameters":{}})"});
    ASSERT_TRUE(outcome.isSuccess()) << outcome.error().message();
    const auto& result = outcome.result();
    EXPECT_TRUE(result.hasAuthenticationResult);
    EXPECT_EQ(result.authenticationResult.accessToken, "acc");
    EXPECT_EQ(result.authenticationResult.idToken, "id");
    EXPECT_EQ(result.authenticationResult.refreshToken, "ref");
    EXPECT_EQ(result.challengeName, "");
}

TEST(ParseInitiateAuth, ChallengeParametersAndSession) {
    const std::string body =
        R"({"ChallengeName":"PASSWORD_VERIFIER","Session":"sess","ChallengeParameters":{"SALT":"f0","SRP_B":"1a",)"
        R"("SECRET_BLOCK":"c2VjcmV0","USER_ID_FOR_SRP":"dev-1","USERNAME":"dev-1"}})";
    for (const auto& outcome : {userpool::parseInitiateAuth({200, "", body}), userpool::parseRespondToAuthChallenge({200, "", body})}) {
        ASSERT_TRUE(outcome.isSuccess()) << outcome.error().message();
        const auto& result = outcome.result();
        EXPECT_FALSE(result.hasAuthenticationResult);
        EXPECT_EQ(result.challengeName, "PASSWORD_VERIFIER");
        EXPECT_EQ(result.session, "sess");
        EXPECT_EQ(result.challengeParameters.size(), 5u);
        EXPECT_EQ(result.challengeParameters.at("SRP_B"), "1a");
    }
    // The operation is named in what is wrong with its answer.
    const auto bad = userpool::parseRespondToAuthChallenge({200, "", "{}"});
    ASSERT_FALSE(bad.isSuccess());
    EXPECT_NE(bad.error().message().find("RespondToAuthChallenge"), std::string::npos);
}

struct InitiateCase {
    const char* label;
    long status;
    std::string body;
    bool success;
    bool hasTokens;
    const char* challengeOrError;  // challenge name on success, error name on failure
};

const std::vector<InitiateCase> initiateCases = {
    {"challenge instead of tokens", 200, R"({"ChallengeName":"NEW_PASSWORD_REQUIRED","Session":"s","ChallengeParameters":{}})",
     true, false, "NEW_PASSWORD_REQUIRED"},
    {"renewal without refresh token", 200, R"({"AuthenticationResult":{"AccessToken":"a"}})", true, true, ""},
    {"null result with a challenge", 200, R"({"AuthenticationResult":null,"ChallengeName":"MFA_SETUP"})", true, false,
     "MFA_SETUP"},
    {"neither tokens nor challenge", 200, "{}", false, false, "InvalidResponse"},
    {"not JSON", 200, "<html>ok</html>", false, false, "InvalidResponse"},
    {"empty body", 200, "", false, false, "InvalidResponse"},
    {"array at the top", 200, "[1]", false, false, "InvalidResponse"},
    {"trailing garbage", 200, R"({"ChallengeName":"X"} x)", false, false, "InvalidResponse"},
    {"result not an object", 200, R"({"AuthenticationResult":"token"})", false, false, "InvalidResponse"},
    {"token not a string", 200, R"({"AuthenticationResult":{"AccessToken":7}})", false, false, "InvalidResponse"},
    {"ExpiresIn a string", 200, R"({"AuthenticationResult":{"AccessToken":"a","ExpiresIn":"3600"}})", false, false,
     "InvalidResponse"},
    {"ExpiresIn a fraction", 200, R"({"AuthenticationResult":{"AccessToken":"a","ExpiresIn":1.5}})", false, false,
     "InvalidResponse"},
    {"challenge not a string", 200, R"({"ChallengeName":["X"]})", false, false, "InvalidResponse"},
    {"challenge parameters not an object", 200, R"({"ChallengeName":"X","ChallengeParameters":["SALT"]})", false,
     false, "InvalidResponse"},
    {"challenge parameter not a string", 200, R"({"ChallengeName":"X","ChallengeParameters":{"SRP_B":12}})", false,
     false, "InvalidResponse"},
    {"session not a string", 200, R"({"ChallengeName":"X","Session":{}})", false, false, "InvalidResponse"},
    {"null challenge parameters", 200, R"({"ChallengeName":"X","ChallengeParameters":null})", true, false, "X"},
    {"result without an access token", 200, R"({"AuthenticationResult":{"RefreshToken":"r","IdToken":"i"}})", false,
     false, "InvalidResponse"},
    {"empty access token", 200, R"({"AuthenticationResult":{"AccessToken":"","RefreshToken":"r"}})", false, false,
     "InvalidResponse"},
    {"access token with a line feed", 200, R"({"AuthenticationResult":{"AccessToken":"a
refreshToken:
b"}})", false,
     false, "InvalidResponse"},
    {"refresh token with a blank", 200, R"({"AuthenticationResult":{"AccessToken":"a","RefreshToken":"r s"}})", false,
     false, "InvalidResponse"},
    {"id token with a control character", 200, R"({"AuthenticationResult":{"AccessToken":"a","IdToken":"i"}})",
     false, false, "InvalidResponse"},
    {"access token beyond ASCII", 200, R"({"AuthenticationResult":{"AccessToken":"aé"}})", false, false,
     "InvalidResponse"},
    {"deeply nested", 200, deeplyNested, false, false, "InvalidResponse"},
    {"deeply nested inside an object", 200, "{\"a\":" + deeplyNested + "}", false, false, "InvalidResponse"},
    {"refusal", 400, R"({"__type":"NotAuthorizedException","message":"Incorrect username or password."})", false, false,
     "NotAuthorizedException"},
    {"server error", 503, "Service Unavailable", false, false, "HttpError"},
    {"number beyond a double", 200, R"({"AuthenticationResult":{"AccessToken":"a","ExpiresIn":-1e999}})", false, false,
     "InvalidResponse"},
    {"error whose body is a number beyond a double", 500, "1e999", false, false, "HttpError"},
};

TEST(ParseInitiateAuth, Table) {
    for (const auto& c : initiateCases) {
        SCOPED_TRACE(c.label);
        const auto outcome = userpool::parseInitiateAuth({c.status, "", c.body});
        ASSERT_EQ(outcome.isSuccess(), c.success) << outcome.error().message();
        if (c.success) {
            EXPECT_EQ(outcome.result().hasAuthenticationResult, c.hasTokens);
            EXPECT_EQ(outcome.result().challengeName, c.challengeOrError);
        } else {
            EXPECT_EQ(outcome.error().name(), c.challengeOrError);
            EXPECT_FALSE(outcome.error().message().empty());
            EXPECT_EQ(outcome.error().message().find('\n'), std::string::npos);
        }
    }
}

// ---- GetTokensFromRefreshToken answers ----

TEST(ParseGetTokensFromRefreshToken, Table) {
    const struct {
        const char* label;
        long status;
        std::string body;
        const char* error;  // empty: success
        bool transient;
        const char* refreshToken;
    } cases[] = {
        {"rotated", 200, R"({"AuthenticationResult":{"AccessToken":"a","RefreshToken":"r2"}})", "", false, "r2"},
        {"not rotated", 200, R"({"AuthenticationResult":{"AccessToken":"a","IdToken":"i"}})", "", false, ""},
        {"challenge instead of tokens", 200, R"({"ChallengeName":"X"})", "InvalidResponse", false, ""},
        {"success that is not JSON", 200, "<html>ok</html>", userpool::operationNotOffered, false, ""},
        {"a local peer's own error", 500, R"({"__type":"CognitoLocal#Unsupported","message":"no"})",
         userpool::operationNotOffered, false, ""},
        {"unknown operation", 400, R"({"__type":"com.amazon.coral.service#UnknownOperationException"})",
         userpool::operationNotOffered, false, ""},
        {"error page", 500, "<html>Internal Server Error</html>", userpool::operationNotOffered, false, ""},
        {"token rotated away", 400, R"({"__type":"RefreshTokenReuseException","message":"used"})",
         "RefreshTokenReuseException", false, ""},
        {"refusal", 400, R"({"__type":"NotAuthorizedException","message":"Invalid Refresh Token"})",
         "NotAuthorizedException", false, ""},
        {"internal error", 500, R"({"__type":"InternalErrorException"})", "InternalErrorException", true, ""},
        {"throttled", 400, R"({"__type":"TooManyRequestsException"})", "TooManyRequestsException", true, ""},
        {"throttled by the front end", 400, R"({"__type":"ThrottlingException"})", "ThrottlingException", true, ""},
        // A 429 is throttling, whatever it names or does not.
        {"bare 429", 429, "", "HttpError", true, ""},
        {"429 with a page", 429, "<html>Too Many Requests</html>", "HttpError", true, ""},
        {"429 with a name the operation does not list", 429, R"({"__type":"SlowDown"})", "SlowDown", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto outcome = userpool::parseGetTokensFromRefreshToken({c.status, "", c.body});
        ASSERT_EQ(outcome.isSuccess(), std::string(c.error).empty()) << outcome.error().message();
        if (outcome.isSuccess()) {
            EXPECT_EQ(outcome.result().authenticationResult.accessToken, "a");
            EXPECT_EQ(outcome.result().authenticationResult.refreshToken, c.refreshToken);
        } else {
            EXPECT_EQ(outcome.error().name(), c.error);
            EXPECT_EQ(outcome.error().retryable(), c.transient);
            if (outcome.error().name() == userpool::operationNotOffered) {
                EXPECT_NE(outcome.error().message().find("(HTTP " + std::to_string(c.status) + ")"),
                          std::string::npos);
            }
        }
    }
}

// ---- device answers ----

TEST(ParseDeviceAnswers, NewDeviceMetadataAndConfirmation) {
    const auto signedIn = userpool::parseInitiateAuth(
        {200, "", R"({"AuthenticationResult":{"AccessToken":"a","NewDeviceMetadata":{"DeviceKey":"d-1","DeviceGroupKey":"-g"}}})"});
    ASSERT_TRUE(signedIn.isSuccess()) << signedIn.error().message();
    EXPECT_EQ(signedIn.result().authenticationResult.newDeviceMetadata.deviceKey, "d-1");
    EXPECT_EQ(signedIn.result().authenticationResult.newDeviceMetadata.deviceGroupKey, "-g");
    for (const char* device : {R"("x")", R"({"DeviceKey":"d-1"})", R"({"DeviceKey":"d 1","DeviceGroupKey":"-g"})"}) {
        SCOPED_TRACE(device);
        const auto bad = userpool::parseInitiateAuth(
            {200, "", std::string(R"({"AuthenticationResult":{"AccessToken":"a","NewDeviceMetadata":)") + device + "}}"});
        ASSERT_FALSE(bad.isSuccess());
        EXPECT_EQ(bad.error().name(), "InvalidResponse");
    }
    const struct {
        const char* body;
        bool success;
        bool necessary;
    } confirmations[] = {{R"({"UserConfirmationNecessary":true})", true, true},
                         {"{}", true, false},
                         {R"({"UserConfirmationNecessary":"true"})", false, false}};
    for (const auto& c : confirmations) {
        SCOPED_TRACE(c.body);
        const auto outcome = userpool::parseConfirmDevice({200, "", c.body});
        ASSERT_EQ(outcome.isSuccess(), c.success);
        EXPECT_EQ(outcome.result().userConfirmationNecessary, c.necessary);
    }
    EXPECT_TRUE(userpool::parseEmptyAnswer("RevokeToken", {200, "", ""}).isSuccess());
    EXPECT_TRUE(userpool::parseEmptyAnswer("RevokeToken", {200, "", "{}"}).isSuccess());
    EXPECT_EQ(userpool::parseEmptyAnswer("RevokeToken", {200, "", "<html>"}).error().name(), "InvalidResponse");
    EXPECT_EQ(userpool::parseEmptyAnswer("ForgetDevice", {400, "", R"({"__type":"ResourceNotFoundException"})"})
                  .error()
                  .name(),
              "ResourceNotFoundException");
}

// ---- choice-based sign-in and authenticator answers ----

TEST(RequestBody, ChoiceBasedSignInAndAuthenticatorOperations) {
    userpool::model::InitiateAuthRequest choice;
    choice.clientId = "c";
    choice.authFlow = userpool::model::AuthFlow::UserAuth;
    choice.authParameters = {{"USERNAME", "u"}, {"PREFERRED_CHALLENGE", "PASSWORD_SRP"}, {"SRP_A", "ab"}};
    EXPECT_EQ(userpool::initiateAuthBody(choice),
              R"({"AuthFlow":"USER_AUTH","AuthParameters":{"PREFERRED_CHALLENGE":"PASSWORD_SRP","SRP_A":"ab",)"
              R"("USERNAME":"u"},"ClientId":"c"})");
    EXPECT_EQ(userpool::associateSoftwareTokenBody({"s-1"}), R"({"Session":"s-1"})");
    EXPECT_EQ(userpool::verifySoftwareTokenBody({"s-2", "012345", "meter 17"}),
              R"({"FriendlyDeviceName":"meter 17","Session":"s-2","UserCode":"012345"})");
    EXPECT_EQ(userpool::verifySoftwareTokenBody({"s-2", "012345", ""}), R"({"Session":"s-2","UserCode":"012345"})");
}

TEST(ParseInitiateAuth, AvailableChallengesOfASelection) {
    const auto offered = userpool::parseInitiateAuth(
        {200, "", R"({"ChallengeName":"SELECT_CHALLENGE","Session":"s","AvailableChallenges":["EMAIL_OTP","PASSWORD_SRP"]})"});
    ASSERT_TRUE(offered.isSuccess()) << offered.error().message();
    EXPECT_EQ(offered.result().availableChallenges, (std::vector<std::string>{"EMAIL_OTP", "PASSWORD_SRP"}));
    EXPECT_TRUE(userpool::parseInitiateAuth({200, "", R"({"ChallengeName":"X","AvailableChallenges":null})"}).isSuccess());
    for (const char* list : {R"("PASSWORD")", R"(["PASSWORD",7])", R"({"a":"PASSWORD"})"}) {
        SCOPED_TRACE(list);
        const auto bad = userpool::parseRespondToAuthChallenge(
            {200, "", std::string(R"({"ChallengeName":"SELECT_CHALLENGE","AvailableChallenges":)") + list + "}"});
        ASSERT_FALSE(bad.isSuccess());
        EXPECT_EQ(bad.error().name(), "InvalidResponse");
    }
}

TEST(ParseAuthenticatorAnswers, Table) {
    const struct {
        const char* label;
        long status;
        const char* body;
        const char* error;  // empty: success
    } associations[] = {
        {"secret and session", 200, R"({"SecretCode":"JBSWY3DPEHPK3PXP","Session":"s-2"})", ""},
        {"no secret", 200, R"({"Session":"s-2"})", "InvalidResponse"},
        {"secret with a line feed", 200, R"({"SecretCode":"JBSWY3DP
EHPK3PXP"})", "InvalidResponse"},
        {"secret not a string", 200, R"({"SecretCode":12})", "InvalidResponse"},
        {"not JSON", 200, "ok", "InvalidResponse"},
        {"refusal", 400, R"({"__type":"NotAuthorizedException","message":"Invalid session"})", "NotAuthorizedException"},
    };
    for (const auto& c : associations) {
        SCOPED_TRACE(c.label);
        const auto outcome = userpool::parseAssociateSoftwareToken({c.status, "", c.body});
        ASSERT_EQ(outcome.isSuccess(), std::string(c.error).empty());
        if (outcome.isSuccess()) {
            EXPECT_EQ(outcome.result().secretCode, "JBSWY3DPEHPK3PXP");
            EXPECT_EQ(outcome.result().session, "s-2");
        } else {
            EXPECT_EQ(outcome.error().name(), c.error);
        }
    }
    const auto verified = userpool::parseVerifySoftwareToken({200, "", R"({"Status":"SUCCESS","Session":"s-3"})"});
    ASSERT_TRUE(verified.isSuccess());
    EXPECT_EQ(verified.result().status, "SUCCESS");
    EXPECT_EQ(verified.result().session, "s-3");
    EXPECT_EQ(userpool::parseVerifySoftwareToken({200, "", R"({"Status":1})"}).error().name(), "InvalidResponse");
    EXPECT_EQ(userpool::parseVerifySoftwareToken({400, "", R"({"__type":"CodeMismatchException"})"}).error().name(),
              "CodeMismatchException");
}

// ---- GetUser answers ----

TEST(ParseGetUser, AttributesInTheOrderReceived) {
    const auto outcome = userpool::parseGetUser(
        {200, "",
         R"({"Username":"dev-1","UserAttributes":[{"Name":"sub","Value":"1234"},{"Name":"email","Value":"a@b.c"},)"
         R"({"Name":"phone_number","Value":"+15555550100"},{"Name":"email","Value":"later@b.c"},{"Name":"flag"}]})"});
    ASSERT_TRUE(outcome.isSuccess()) << outcome.error().message();
    EXPECT_EQ(outcome.result().username, "dev-1");
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& attribute : outcome.result().userAttributes) {
        got.emplace_back(attribute.name, attribute.value);
    }
    const std::vector<std::pair<std::string, std::string>> want = {
        {"sub", "1234"}, {"email", "a@b.c"}, {"phone_number", "+15555550100"}, {"email", "later@b.c"}, {"flag", ""}};
    EXPECT_EQ(got, want);
}

struct GetUserCase {
    const char* label;
    long status;
    std::string body;
    const char* error;  // empty: success
};

const std::vector<GetUserCase> getUserCases = {
    {"no attributes", 200, R"({"Username":"u"})", ""},
    {"empty object", 200, "{}", ""},
    {"attributes not an array", 200, R"({"Username":"u","UserAttributes":{"Name":"sub"}})", "InvalidResponse"},
    {"attribute not an object", 200, R"({"UserAttributes":["sub"]})", "InvalidResponse"},
    {"attribute name not a string", 200, R"({"UserAttributes":[{"Name":1,"Value":"v"}]})", "InvalidResponse"},
    {"user name not a string", 200, R"({"Username":true})", "InvalidResponse"},
    {"not JSON", 200, "Username=u", "InvalidResponse"},
    {"deeply nested", 200, deeplyNested, "InvalidResponse"},
    {"refusal", 400, R"({"__type":"NotAuthorizedException","message":"Access Token has expired"})",
     "NotAuthorizedException"},
};

TEST(ParseGetUser, Table) {
    for (const auto& c : getUserCases) {
        SCOPED_TRACE(c.label);
        const auto outcome = userpool::parseGetUser({c.status, "", c.body});
        EXPECT_EQ(outcome.isSuccess(), std::string(c.error).empty());
        EXPECT_EQ(outcome.error().name(), c.error);
    }
}

}  // namespace
