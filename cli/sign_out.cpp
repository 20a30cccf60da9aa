// -x: sign-out.
#include "cli/actions.h"

#include "base/lines.h"
#include "base/text.h"
#include "base/wipe.h"
#include "cli/common.h"
#include "cli/run_limit.h"

#include <cstdint>

using base::emptyLine;
using base::plainLine;

namespace {

// An access token this close to its expiry is renewed before it is used.
constexpr long long expiryMarginSeconds = 60;

// Whether an access token is expired (or cannot be read) by the
// offset-corrected clock.
bool expired(const std::string& token) {
    std::int64_t expiry = 0;
    return !integerClaimOf(token, "exp", expiry) || expiry <= correctedSeconds() + expiryMarginSeconds;
}

}  // namespace

bool runSignOut(AppContext& context, oauth::CognitoAuth& auth) {
    // The token file stays locked from here to its removal: no renewal can
    // slip in between and leave a session behind.
    files::TokenFile file;
    if (!lockAndLoadRefreshToken(context, file, "sign out")) {
        return false;
    }
    const RunLimitHold hold;
    emptyLine();
    emptyLine();
    plainLine(base::text::signOutBanner);
    files::AuthResult renewed;
    if (!context.stored.deviceKey.empty() && expired(context.stored.accessToken)) {
        // The forget needs an access token that still works. The renewed
        // tokens stay in memory: they are kept only if the sign-out fails.
        renewed = renewFromFile(context, auth);
        context.stored.accessToken = renewed.accessToken;
        context.stored.refreshToken = renewed.refreshToken;
    }
    base::wipe(context.stored.devicePassword);
    try {
        auth.signOut(context.regionId,
                     oauth::SignOutCredentials{context.stored.refreshToken, context.stored.accessToken, context.stored.deviceKey},
                     serviceBudgetMs());
    } catch (...) {
        // A rotated refresh token is the only one that still works.
        if (!renewed.refreshToken.empty()) {
            writeTokenListing(context, file, std::move(renewed), files::ListingForm::Renewal);
        }
        throw;
    }
    std::string reason;
    if (!file.remove(reason)) {
        plainLine("cannot remove token file " + shown(context.fileName) + ": " + reason, base::Priority::Failure);
        return false;
    }
    writeKeptCredentials(context, file, files::AuthResult{});
    plainLine("signed out; token file " + shown(context.fileName) + " removed");
    return true;
}
