// -i: the owner id.
#include "cli/actions.h"

#include "base/lines.h"
#include "base/text.h"
#include "cli/common.h"

bool runOwnerId(AppContext& context) {
    files::TokenFile file;
    if (!loadFromFile(context, file)) {
        return false;
    }
    // A renewed file keeps no user fields; its access token still names the user.
    const auto ownerId = context.stored.ownerId.empty() ? claimOf(context.stored.accessToken, "sub") : context.stored.ownerId;
    if (ownerId.empty()) {
        base::plainLine("no owner id in token file " + shown(context.fileName), base::Priority::Failure);
        return false;
    }
    if (!base::isOneWord(ownerId)) {
        base::plainLine("the owner id in token file " + shown(context.fileName) +
                        " is not one word: " + base::oneLine(ownerId),
                        base::Priority::Failure);
        return false;
    }
    return base::outputText(files::listingPair("ownerid:", ownerId));
}
