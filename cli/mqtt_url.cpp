// -W: the signed URL of MQTT over WebSockets to AWS IoT Core, with the
// credentials that -w gets.
#include "cli/actions.h"

#include "base/lines.h"
#include "base/wipe.h"
#include "cli/common.h"
#include "credentials/exchange.h"
#include "iot/mqtt_url.h"

int runMqttUrl(AppContext& context, oauth::CognitoAuth& auth) {
    iot::Endpoint endpoint;
    std::string reason;
    if (!iot::parseEndpoint(context.iotEndpoint, endpoint, reason)) {
        invalidOption("-W takes the account's IoT data endpoint, HOST or HOST:PORT, not \"" +
                      shown(context.iotEndpoint) + "\": " + reason);
        return 1;
    }
    return answerWithCredentials(context, auth, "-W", [&](const credentials::Credentials& keys) {
        // An endpoint of IoT Core names its region; a stand-in or a custom
        // domain does not, and the identity pool's is taken.
        auto region = iot::endpointRegion(endpoint.host);
        if (region.empty()) {
            region = credentials::identityPoolRegion(context.identityPoolId);
        }
        // IoT Core takes the URL by its own clock.
        const auto now = context.serviceClock.seconds();
        std::string url =
            iot::mqttUrl(endpoint, region, {keys.accessKeyId, keys.secretKey, keys.sessionToken}, now) + '\n';
        const base::WipeOnExit urlWiped(url);
        return base::outputText(url);
    });
}
