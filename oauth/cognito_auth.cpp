#include "oauth/cognito_auth.h"

#include "oauth/exception.h"
#include "oauth/lines.h"

#include <chrono>
#include <map>
#include <memory>
#include <utility>

namespace oauth {

const std::string issuerBaseUrl = "https://cognito-idp.us-east-1.amazonaws.com/";

std::string issuerBaseFor(const std::string& regionId) {
    if (regionId.empty()) {
        return issuerBaseUrl;
    }
    const bool china = regionId.compare(0, 3, "cn-") == 0;
    return "https://cognito-idp." + regionId + (china ? ".amazonaws.com.cn/" : ".amazonaws.com/");
}

namespace {

using Client = idp::CognitoIdentityProviderClient;

idp::ClientConfiguration clientConfiguration(const std::string& regionId, int timeoutMs) {
    idp::ClientConfiguration config;
    config.region = regionId;
    config.connectTimeoutMs = timeoutMs;
    config.requestTimeoutMs = timeoutMs;
    // The calls of one operation share its budget.
    config.notAfter = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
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
    const auto first = token.find('.');
    if (first == std::string::npos) {
        return {};
    }
    const auto second = token.find('.', first + 1);
    return second == std::string::npos ? std::string() : token.substr(0, second);
}

}  // namespace

CognitoAuth::CognitoAuth(std::string userPoolId, std::string clientId)
    : userPoolId(std::move(userPoolId)), clientId(std::move(clientId)) {}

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

idp::InitiateAuthOutcome CognitoAuth::initiateAuth(const Client& client,
                                                   const idp::model::InitiateAuthRequest& request) {
    diagnosticLine("calling Aws::CognitoIdentityProvider::CognitoIdentityProviderClient::InitiateAuth ");
    auto outcome = client.InitiateAuth(request);
    diagnosticLine("checking outcome");
    diagnosticLine(std::string("outcome successful: ") + (outcome.IsSuccess() ? "1" : "0"));
    checkOutcome(outcome);
    diagnosticLine("getting result object");
    return outcome;
}

AuthResult CognitoAuth::Authenticate(std::string regionId, PasswordCredentials credentials, int timeoutMs) {
    diagnosticLine("entering oauth::CognitoAuth::Authenticate");
    const auto config = clientConfiguration(regionId, timeoutMs);

    const auto request = initiateAuthRequest(clientId, idp::model::AuthFlowType::USER_PASSWORD_AUTH,
                                             {{"USERNAME", credentials.userName}, {"PASSWORD", credentials.password}});

    const auto client = makeClient(config);
    const auto tokens = initiateAuth(*client, request).GetResult().authenticationResult;

    AuthResult result;
    idp::model::GetUserRequest userRequest;
    userRequest.accessToken = tokens.accessToken;
    const auto user = client->GetUser(userRequest);
    if (user.IsSuccess()) {
        const auto& found = user.GetResult();
        emptyLine();
        plainLine("User name : " + found.username);
        result.userName = found.username;
        for (const auto& attribute : found.userAttributes) {
            plainLine(attribute.name + " : " + attribute.value);
            if (attribute.name == "sub") {
                result.ownerId = attribute.value;
            } else if (attribute.name == "phone_number") {
                result.phoneNumber = attribute.value;
            } else if (attribute.name == "email") {
                result.email = attribute.value;
            }
        }
    }

    diagnosticLine("id token is: " + withoutSignature(tokens.idToken));
    result.accessToken = tokens.accessToken;
    result.refreshToken = tokens.refreshToken;
    return result;
}

AuthResult CognitoAuth::renewToken(std::string regionId, RefreshCredentials credentials, int timeoutMs) {
    diagnosticLine("entering oauth::OAuthClient::renewToken");
    const auto config = clientConfiguration(regionId, timeoutMs);

    const auto request = initiateAuthRequest(clientId, idp::model::AuthFlowType::REFRESH_TOKEN_AUTH,
                                             {{"REFRESH_TOKEN", credentials.refreshToken}});

    const auto client = makeClient(config);
    const auto tokens = initiateAuth(*client, request).GetResult().authenticationResult;

    AuthResult result;
    result.accessToken = tokens.accessToken;
    // With refresh-token rotation the service sends a new one and the old one
    // stops working; keep whichever is current.
    result.refreshToken = tokens.refreshToken.empty() ? credentials.refreshToken : tokens.refreshToken;
    return result;
}

}  // namespace oauth
