// -n: renewal.
#include "cli/actions.h"

#include "cli/common.h"
#include "cli/run_limit.h"

void runRenew(AppContext& context, oauth::CognitoAuth& auth) {
    files::TokenFile file;
    if (!lockAndLoadRefreshToken(context, file, "renew")) {
        return;
    }
    const RunLimitHold hold;
    auto result = renewBetweenBanners(context, auth, nullptr);
    writeTokenListing(context, file, std::move(result), files::ListingForm::Renewal);
}
