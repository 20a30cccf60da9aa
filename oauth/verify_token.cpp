/*
 * Checks a token by decoding it and running one verifier that is set up with the key, the expected
 * issuer and the corrected clock. Every exception inside ends as false and two printed lines.
 */
#include "oauth/aws_utc_clock.h"
#include "oauth/cognito_auth.h"
#include "oauth/lines.h"
#include "oauth/verifier.h"

#include "jwt/jwt.h"

namespace oauth {

bool CognitoAuth::verifyToken(const std::string& token, const std::string& regionId, const std::string& userPoolId,
                              const std::string& publicKey) {
    try {
        // Region "us-east-1" and pool "Ab1" give an issuer ending in "/us-east-1_Ab1", so
        // userPoolId is the part after the underscore.
        const std::string issuer = issuerBaseFor(regionId) + regionId + "_" + userPoolId;
        plainLine("ISSUER: " + issuer);
        plainLine("PUBLIC KEY: " + publicKey);

        const auto decoded = jwt::decode(token);
        const jwt::algorithm::rs256 algorithm(publicKey, "", "", "");
        jwt::verifier<aws_utc_clock> verifier{aws_utc_clock{}};
        // A token whose header names another algorithm than RS256 is refused.
        verifier.allow_algorithm(algorithm).with_issuer(issuer);
        verifier.verify(decoded);
        return true;
    } catch (const jwt::token_verification_exception& e) {
        plainLine("JWT verification failed");
        plainLine(std::string("error: ") + e.what());
    } catch (...) {
        // Malformed token, key that does not load, bad signature, claim of the
        // wrong type: all the same answer.
        plainLine("JWT verification failed");
        plainLine("error: unspecified error");
    }
    return false;
}

}  // namespace oauth
