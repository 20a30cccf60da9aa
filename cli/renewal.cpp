// -n: renewal, and with -m only when it is due.
#include "cli/actions.h"

#include "base/lines.h"
#include "base/text.h"
#include "cli/common.h"
#include "cli/run_limit.h"

#include <cstdint>
#include <random>
#include <sys/random.h>

namespace {

constexpr long maxRenewWithinMinutes = 1440;

// The minutes of -m, 0 without it; -1 for a value that is not a whole number
// from 1 to maxRenewWithinMinutes (an empty one included).
long renewWithinMinutes(const AppContext& context) {
    if (!context.renewWithinGiven) {
        return 0;
    }
    const std::string& text = context.renewWithin;
    long minutes = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || minutes > maxRenewWithinMinutes) {
            return -1;
        }
        minutes = minutes * 10 + (c - '0');
    }
    return minutes >= 1 && minutes <= maxRenewWithinMinutes ? minutes : -1;
}

// The threshold of this run, in seconds: drawn between `minutes` and half as
// much again, so that devices that signed in together drift apart.
std::int64_t drawnThreshold(long minutes) {
    std::uint32_t seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
        seed = static_cast<std::uint32_t>(std::random_device{}());
    }
    std::minstd_rand draw(seed == 0 ? 1 : seed);
    const std::int64_t low = static_cast<std::int64_t>(minutes) * 60;
    return std::uniform_int_distribution<std::int64_t>(low, low + low / 2)(draw);
}

}  // namespace

bool renewWithinUsable(const AppContext& context) {
    if (!context.renewWithinGiven) {
        return true;
    }
    if (context.action != Action::Renew) {
        invalidOption("-m goes with -n alone");
        return false;
    }
    if (renewWithinMinutes(context) < 0) {
        invalidOption("-m takes whole minutes from 1 to 1440, not \"" + shown(context.renewWithin) + "\"");
        return false;
    }
    return true;
}

bool runRenew(AppContext& context, oauth::CognitoAuth& auth) {
    files::TokenFile file;
    if (!lockAndLoadRefreshToken(context, file, "renew")) {
        return false;
    }
    const long minutes = renewWithinMinutes(context);
    std::int64_t expiry = 0;
    // Due by the service's clock, which decides when the token expires.
    const std::int64_t now = context.serviceClock.seconds();
    // An expiry at or before now is due; after it, the difference fits.
    if (minutes > 0 && integerClaimOf(context.stored.accessToken, "exp", expiry) && expiry > now) {
        const std::int64_t left = expiry - now;
        if (left > drawnThreshold(minutes)) {
            base::emptyLine();
            base::emptyLine();
            base::plainLine(base::text::refreshBanner);
            base::plainLine("the access token in token file " + shown(context.fileName) + " is good for another " +
                            std::to_string(left / 60) + " minutes; no renewal was due");
            return true;
        }
    }
    std::string line;
    if (heldBack(context, context.stored.userPoolBackoff, "user pool", now, line)) {
        base::emptyLine();
        base::emptyLine();
        base::plainLine(base::text::refreshBanner);
        // Nothing was renewed: with -e, a failure.
        base::plainLine(line, base::Priority::Warning);
        return false;
    }
    const RunLimitHold hold;
    auto result = renewBetweenBanners(context, file, auth);
    return writeTokenListing(context, file, std::move(result), files::ListingForm::Renewal);
}
