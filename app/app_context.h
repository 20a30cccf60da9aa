// The one application object of a run. Its constructor starts the service
// layer and its console log, and arms the ten-second run limit; its destructor
// stops the log and then the service layer.
#pragma once

#include "app/token_file.h"
#include "idp/idp.h"
#include "oauth/auth_result.h"
#include "oauth/cognito_auth.h"

#include <memory>
#include <string>

enum class Action : int { None = 0, Login = 1, Renew = 2, Verify = 3, OwnerId = 4 };

class AppContext {
public:
    AppContext();
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // Creates the client object; for sign-in and renewal with the client
    // secret of -s or of the file -S (both at once, or an unreadable or empty
    // file, raise oauth::Exception).
    void createCognitoAuth();

    // The token listing, to standard output when fileName is empty, else
    // replacing the token file as a whole.
    void writeTokenListing(const oauth::AuthResult& result, ListingForm form);

    // Reads the token file into the token fields (and the user fields below).
    // 0 when a token was taken, -1 otherwise; writes its own message.
    int loadTokenFile();

    std::string regionId;
    std::string clientId;
    std::string userName;
    std::string password;
    std::string userPoolId;
    std::string publicKey;
    std::string accessToken;
    std::string refreshToken;
    std::string fileName;
    Action action = Action::None;
    std::unique_ptr<oauth::CognitoAuth> cognitoAuth;
    idp::SDKOptions sdkOptions;

    // Options beyond the original set: the app client's secret (-s, or read
    // from the file -S), the sign-in flow (-a: "password", the default, or
    // "srp") and a file holding the password (-P).
    std::string clientSecret;
    std::string clientSecretFile;
    std::string authFlow;
    std::string passwordFile;

    // The user fields of a token file written by sign-in.
    std::string storedOwnerId;
    std::string storedPhoneNumber;
    std::string storedEmail;
    std::string storedUserName;

private:
    std::string clientSecretToUse() const;
};

// A password file (-P) or client-secret file (-S) larger than this is not read.
constexpr std::size_t maxSecretFileBytes = 4096;
