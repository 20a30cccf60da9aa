// The identity-pool service's calls that trade a user pool's id token for AWS
// credentials, GetId and GetCredentialsForIdentity, as plain values: request
// bodies out, answers in (AWS JSON 1.1, as awsjson/wire.h). Pure functions,
// no network.
//
// Parsing trusts nothing: any body gives an outcome, never an exception and
// never a crash. What the answers carry is checked to be usable as it will be
// used: the identity id and the keys are single words of printable ASCII, the
// expiration a time in the range of 64-bit seconds.
#pragma once

#include "base/json.h"
#include "base/wipe.h"

#include <cstdint>
#include <map>
#include <string>

#include "awsjson/http.h"
#include "awsjson/outcome.h"

namespace credentials {

// Login provider name -> the provider's token for this user.
using Logins = std::map<std::string, std::string>;

struct GetIdRequest {
    std::string identityPoolId;
    Logins logins;
};

struct GetIdResult {
    std::string identityId;
};

struct GetCredentialsForIdentityRequest {
    std::string identityId;
    Logins logins;
};

// Temporary AWS credentials. secretKey and sessionToken are secrets: never
// logged; written to standard output and the token file alone, and wiped when
// the value goes.
struct Credentials {
    std::string accessKeyId;
    std::string secretKey;
    std::string sessionToken;
    // Seconds since the epoch, UTC.
    std::int64_t expiration = 0;

    Credentials() = default;
    Credentials(const Credentials&) = default;
    Credentials(Credentials&&) = default;
    Credentials& operator=(const Credentials&) = default;
    Credentials& operator=(Credentials&&) = default;
    ~Credentials() {
        base::wipe(secretKey);
        base::wipe(sessionToken);
    }
};

struct GetCredentialsForIdentityResult {
    std::string identityId;
    Credentials credentials;
};

using GetIdOutcome = awsjson::Outcome<GetIdResult>;
using GetCredentialsForIdentityOutcome = awsjson::Outcome<GetCredentialsForIdentityResult>;

// {"IdentityPoolId":..,"Logins":{..}}
std::string getIdBody(const GetIdRequest& request);
// {"IdentityId":..,"Logins":{..}}
std::string getCredentialsForIdentityBody(const GetCredentialsForIdentityRequest& request);

// A 2xx answer gives the result, or "InvalidResponse" when the body does not
// carry what the result needs; any other status gives
// awsjson::errorFromAnswer().
GetIdOutcome parseGetId(const awsjson::HttpAnswer& answer);
// Credentials must carry AccessKeyId, SecretKey and SessionToken, and an
// Expiration read by expirationSeconds().
GetCredentialsForIdentityOutcome parseGetCredentialsForIdentity(const awsjson::HttpAnswer& answer);

// 9999-12-31T23:59:59Z: the last second that four digits of year can write.
constexpr std::int64_t lastExpirationSecond = 253402300799;

// The whole seconds of an Expiration: a JSON number of seconds since the epoch,
// in any of JSON's forms (the service writes 1.797461674E9), its fraction
// dropped. false for anything else, and for a time before the epoch or after
// the year 9999.
bool expirationSeconds(const picojson::value& value, std::int64_t& seconds);

}  // namespace credentials
