/*
 * Holds the state of one run and ties the service layer, the client object and the token file
 * together. The constructor brings the service layer up before anything else can use it, and
 * createCognitoAuth has to run before an action uses cognitoAuth. Tokens come in from disk through
 * loadTokenFile and go out through writeTokenListing, both of which report file trouble as a
 * printed line, while bad secret options are thrown.
 */
#include "app/app_context.h"

#include "app/alarm.h"
#include "oauth/exception.h"
#include "oauth/file_text.h"
#include "oauth/lines.h"

#include <iostream>

using oauth::diagnosticLine;

AppContext::AppContext() {
    diagnosticLine("initializing AWS SDK");
    idp::InitAPI(sdkOptions);
    idp::logging::InitializeLogging(
        std::make_shared<idp::logging::ConsoleLogSystem>(idp::logging::LogLevel::Trace));
    // The limit counts from here, so the service start-up above is not part of it.
    armRunLimit();
    diagnosticLine("AWS SDK initialized");
}

AppContext::~AppContext() {
    idp::logging::ShutdownLogging();
    idp::ShutdownAPI(sdkOptions);
}

std::string AppContext::clientSecretToUse() const {
    if (clientSecretFile.empty()) {
        return clientSecret;
    }
    if (!clientSecret.empty()) {
        throw oauth::Exception("InvalidOption: give the client secret with -s or with -S, not both");
    }
    std::string secret;
    oauth::FileProblem problem;
    if (!oauth::readFirstLine(clientSecretFile, maxSecretFileBytes, secret, problem)) {
        throw oauth::Exception("InvalidOption: cannot read the client secret file " + clientSecretFile + ": " +
                               problem.reason);
    }
    // An empty string returned from here would look just like no secret having been given.
    if (secret.empty()) {
        throw oauth::Exception("InvalidOption: the client secret file " + clientSecretFile +
                               " holds no secret on its first line");
    }
    return secret;
}

void AppContext::createCognitoAuth() {
    diagnosticLine("instantiating oauth::CognitoAuth with regionId: " + regionId + " and clientId: " + clientId);
    // Only sign-in and renewal talk to the service.
    const bool service = action == Action::Login || action == Action::Renew;
    // Verify and OwnerId pass an empty secret without reading the -S file, so a bad one cannot
    // stop them.
    cognitoAuth = std::make_unique<oauth::CognitoAuth>(userPoolId, clientId, service ? clientSecretToUse() : "");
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
    // Reached only after a successful read, so a failed load leaves the fields as they were. A
    // file in the renewal form sets the four stored fields to empty.
    accessToken = contents.accessToken;
    refreshToken = contents.refreshToken;
    storedOwnerId = contents.ownerId;
    storedPhoneNumber = contents.phoneNumber;
    storedEmail = contents.email;
    storedUserName = contents.userName;
    return 0;
}
