#include "app/app_context.h"

#include "app/alarm.h"
#include "oauth/lines.h"

#include <iostream>

using oauth::diagnosticLine;

AppContext::AppContext() {
    diagnosticLine("initializing AWS SDK");
    idp::InitAPI(sdkOptions);
    idp::logging::InitializeLogging(
        std::make_shared<idp::logging::ConsoleLogSystem>(idp::logging::LogLevel::Trace));
    armRunLimit();
    diagnosticLine("AWS SDK initialized");
}

AppContext::~AppContext() {
    idp::logging::ShutdownLogging();
    idp::ShutdownAPI(sdkOptions);
}

void AppContext::createCognitoAuth() {
    diagnosticLine("instantiating oauth::CognitoAuth with regionId: " + regionId + " and clientId: " + clientId);
    cognitoAuth = std::make_unique<oauth::CognitoAuth>(userPoolId, clientId);
    diagnosticLine("oauth::CognitoAuth instance created, calling oauth::CognitoAuth::Authenticate");
}

void AppContext::writeTokenListing(const oauth::AuthResult& result, ListingForm form) {
    const auto listing = tokenListing(result, form);
    if (fileName.empty()) {
        writeLines(std::cout, listing);
        return;
    }
    std::string reason;
    if (!replaceFile(fileName, listing, reason)) {
        oauth::plainLine("cannot write token file " + fileName + ": " + reason);
    }
}

int AppContext::loadTokenFile() {
    if (fileName.empty()) {
        oauth::plainLine("file name is empty, load fail!!");
        return -1;
    }
    oauth::AuthResult contents;
    std::string problem;
    if (!readTokenFile(fileName, contents, problem)) {
        if (!problem.empty()) {
            oauth::plainLine("cannot read token file " + fileName + ": " + problem);
        }
        oauth::plainLine("token not found!!");
        return -1;
    }
    accessToken = contents.accessToken;
    refreshToken = contents.refreshToken;
    storedOwnerId = contents.ownerId;
    storedPhoneNumber = contents.phoneNumber;
    storedEmail = contents.email;
    storedUserName = contents.userName;
    return 0;
}
