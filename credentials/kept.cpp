/*
 * Copies credentials into the string pairs of the token file and back, with the expiration as text
 * in between: keep() writes it with iso8601Utc(), usableKept() reads it with parseIso8601Utc().
 */
#include "credentials/kept.h"

#include "base/text.h"
#include "credentials/document.h"

namespace credentials {

bool usableKept(const files::AuthResult& stored, const std::string& identityPoolId, std::int64_t now,
                Credentials& out) {
    std::int64_t expiration = 0;
    // The subtraction comes last because it needs the parsed expiration. With 1200 seconds left
    // the answer is false, with 1201 true.
    if (stored.identityPoolId != identityPoolId || stored.accessKeyId.empty() || stored.secretKey.empty() ||
        stored.sessionToken.empty() || !base::isPrintableWord(stored.accessKeyId) ||
        !base::isPrintableWord(stored.secretKey) || !base::isPrintableWord(stored.sessionToken) ||
        !parseIso8601Utc(stored.expiration, expiration) || expiration - now <= keptMinimumSeconds) {
        return false;
    }
    out.accessKeyId = stored.accessKeyId;
    out.secretKey = stored.secretKey;
    out.sessionToken = stored.sessionToken;
    out.expiration = expiration;
    return true;
}

// identityPoolId is not set here; the caller must, or usableKept() will not match them later.
void keep(files::AuthResult& result, const Credentials& credentials) {
    result.accessKeyId = credentials.accessKeyId;
    result.secretKey = credentials.secretKey;
    result.sessionToken = credentials.sessionToken;
    result.expiration = iso8601Utc(credentials.expiration);
}

}  // namespace credentials
