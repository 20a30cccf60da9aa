// -v: verification of the access token.
#include "cli/actions.h"

#include "base/lines.h"
#include "base/text.h"
#include "cli/common.h"
#include "verify/access_token.h"

// The verdict line is written before ok is consulted, so a token that fails the check is still
// reported. The result is true only when both outputText() and the verification gave true.
bool runVerify(AppContext& context) {
    files::TokenFile file;
    if (!loadFromFile(context, file)) {
        return false;
    }
    base::plainLine(base::text::verifyBanner);
    const bool ok = jwt::verifyToken(context.stored.accessToken, context.regionId, context.userPoolId, context.publicKey,
                                     context.clientId, context.serviceClock.ahead());
    base::emptyLine();
    base::emptyLine();
    return base::outputText(std::string("accessToken is ") + (ok ? "" : "NOT") + " valid\n") && ok;
}
