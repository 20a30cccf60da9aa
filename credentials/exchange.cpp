/*
 * Trades a login for AWS credentials and works out which identity id is worth keeping afterwards.
 * exchangeLogin() starts from the stored id when it belongs to the requested pool, otherwise from
 * one that getId() fetches, and passes it to getCredentialsForIdentity(). Success and failure both
 * come back as an ExchangeResult, whose identity the caller can store either way. The text helpers
 * check and take apart pool ids and build the provider name that a login is filed under.
 */
#include "credentials/exchange.h"

#include "base/lines.h"
#include "base/region.h"
#include "credentials/document.h"

namespace credentials {

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 8-4-4-4-12 hexadecimal digits.
bool isGuid(const std::string& text) {
    // Each group's length plus the hyphens before it: 8, 8+1+4 = 13, then 18 and 23, which leaves
    // 12 digits up to 36.
    static constexpr std::size_t hyphens[] = {8, 13, 18, 23};
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == hyphens[0] || i == hyphens[1] || i == hyphens[2] || i == hyphens[3];
        if (hyphen ? text[i] != '-' : !isHexDigit(text[i])) {
            return false;
        }
    }
    return true;
}

// A refusal of the request as sent, which another identity id may change;
// not a failure that the next attempt might not meet.
bool isRefusal(const awsjson::Error& error) {
    return !error.retryable() && error.responseCode() >= 400 && error.responseCode() < 500;
}

ExchangeResult failed(awsjson::Error error, StoredIdentity identity) {
    ExchangeResult result;
    result.error = std::move(error);
    result.identity = std::move(identity);
    return result;
}

}  // namespace

// The first colon splits the text; a second one would land in the GUID part and fail there.
bool isIdentityPoolId(const std::string& text) {
    const auto colon = text.find(':');
    return colon != std::string::npos && base::isValidRegion(text.substr(0, colon)) &&
           isGuid(text.substr(colon + 1));
}

std::string identityPoolRegion(const std::string& identityPoolId) {
    return identityPoolId.substr(0, identityPoolId.find(':'));
}

std::string userPoolProvider(const std::string& region, const std::string& poolSuffix) {
    const std::string url = base::userPoolServiceUrl(region);
    // The host is what follows "://". No slash is added here, so the service URL has to end in
    // one.
    return url.substr(url.find("://") + 3) + region + "_" + poolSuffix;
}

ExchangeResult exchangeLogin(IdentityClient& client, const std::string& identityPoolId, const Logins& logins,
                             const StoredIdentity& stored, std::int64_t now) {
    // An id of another identity pool would fetch that pool's credentials.
    const bool reuse = stored.identityPoolId == identityPoolId && !stored.identityId.empty();
    // What is kept when no id of this pool proves good: a stored id of
    // another pool stays for that pool.
    const StoredIdentity fallback = reuse ? StoredIdentity{} : stored;
    // An empty identityId is what makes the loop call getId().
    StoredIdentity identity = reuse ? stored : StoredIdentity{};
    // A second round only for a stored id that was refused.
    for (bool secondRound = false;; secondRound = true) {
        if (identity.identityId.empty()) {
            const auto id = client.getId({identityPoolId, logins});
            if (!id.isSuccess()) {
                // In a second round fallback is empty, so the refused id is not kept even when no
                // new one could be fetched.
                return failed(id.error(), fallback);
            }
            identity = {identityPoolId, id.result().identityId};
        }
        const auto answer = client.getCredentialsForIdentity({identity.identityId, logins});
        if (answer.isSuccess() && answer.result().credentials.expiration <= now) {
            // An expiration equal to now already counts as expired. The identity is still returned
            // for keeping, since the service accepted it.
            return failed(awsjson::Error("InvalidResponse",
                                         "the service's GetCredentialsForIdentity answer is not usable: its "
                                         "credentials expired at " +
                                             iso8601Utc(answer.result().credentials.expiration),
                                         false, 200),
                          identity);
        }
        if (answer.isSuccess()) {
            ExchangeResult result;
            result.succeeded = true;
            result.credentials = answer.result().credentials;
            result.identity = std::move(identity);
            return result;
        }
        const auto& error = answer.error();
        if (secondRound || !reuse || !isRefusal(error)) {
            // A refused id gives way to fallback: another pool's stored id, or nothing when the
            // stored id was this pool's. After any other failure the id stays, even one just
            // fetched, so that the next run can skip getId().
            return failed(error, isRefusal(error) ? fallback : identity);
        }
        base::plainLine("the identity id of the token file was refused (" + error.name() + "); fetching a new one",
                        base::Priority::Warning);
        identity = {};
    }
}

}  // namespace credentials
