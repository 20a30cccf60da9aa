// -w: AWS credentials for the credential_process of the AWS SDKs.
#include "cli/actions.h"

#include "base/lines.h"
#include "base/wipe.h"
#include "cli/common.h"
#include "cli/run_limit.h"
#include "credentials/document.h"
#include "credentials/exchange.h"

int runCredentials(AppContext& context, oauth::CognitoAuth& auth) {
    if (context.identityPoolId.empty()) {
        invalidOption("-w needs the identity pool's id: -I REGION:GUID");
        return 1;
    }
    if (!credentials::isIdentityPoolId(context.identityPoolId)) {
        invalidOption("-I takes an identity pool's id, REGION:GUID, not \"" + shown(context.identityPoolId) + "\"");
        return 1;
    }
    if (context.userPoolId.empty()) {
        invalidOption("-w needs the user pool's id (-o), which names the login to the identity pool");
        return 1;
    }
    files::TokenFile file;
    if (!lockAndLoadRefreshToken(context, file, "renew")) {
        return 1;
    }
    const RunLimitHold hold;
    std::string idToken;
    const base::WipeOnExit idTokenWiped(idToken);
    auto result = renewBetweenBanners(context, auth, &idToken);
    // The renewed tokens are kept at once: a rotated refresh token must not
    // live only in memory while the identity pool is asked.
    writeTokenListing(context, file, result, files::ListingForm::Renewal);

    credentials::ExchangeResult exchange;
    const credentials::StoredIdentity stored{context.storedIdentityPoolId, context.storedIdentityId};
    if (idToken.empty()) {
        exchange.identity = stored;
        exchange.error = awsjson::Error("InvalidResponse", "the renewal's answer carries no id token to log in with");
    } else {
        credentials::IdentityClient client(oauth::serviceConfiguration(
            credentials::identityPoolRegion(context.identityPoolId), serviceBudgetMs()));
        const credentials::Logins logins{
            {credentials::userPoolProvider(context.regionId, context.userPoolId), idToken}};
        exchange = credentials::exchangeLogin(client, context.identityPoolId, logins, stored);
    }
    // The identity the trade used (or learnt), kept for later runs.
    if (exchange.identity.identityPoolId != result.identityPoolId ||
        exchange.identity.identityId != result.identityId) {
        result.identityPoolId = exchange.identity.identityPoolId;
        result.identityId = exchange.identity.identityId;
        writeTokenListing(context, file, result, files::ListingForm::Renewal);
    }
    base::wipe(context.devicePassword);
    if (!exchange.succeeded) {
        base::diagnosticLine(exchange.error.name() + ": " + exchange.error.message());
        return 1;
    }
    std::string document = credentials::credentialDocument(exchange.credentials) + '\n';
    const base::WipeOnExit documentWiped(document);
    // A document that could not be written is not an answer.
    return base::outputText(document) ? 0 : 1;
}
