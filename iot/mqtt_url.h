// The signed URL of MQTT over WebSockets to AWS IoT Core: what a client that
// holds temporary AWS credentials (an identity pool's) opens as
// wss://ENDPOINT/mqtt?... The request signed is GET /mqtt with the one header
// host, service "iotdevicegateway", an empty payload; the session token is
// appended after the signature, outside the canonical request, as IoT Core
// checks it. The URL holds secrets (the session token, and for its lifetime
// the right to connect): it goes to standard output and nowhere else.
#pragma once

#include <cstdint>
#include <string>

namespace iot {

constexpr const char* mqttService = "iotdevicegateway";
// X-Amz-Expires: how long after its X-Amz-Date the URL may be opened.
constexpr long mqttUrlLifetimeSeconds = 86400;

// The account's IoT data endpoint as given: a host name in lower case (DNS
// labels of letters, digits and hyphens, or an IPv4 address), and the port
// when one was written.
struct Endpoint {
    std::string host;
    std::string port;  // decimal, 1 to 65535; empty when none was given

    // HOST or HOST:PORT: the URL's authority and the signed host header.
    std::string authority() const;
};

// Reads "HOST" or "HOST:PORT" (the host's letters made lower case); false,
// with the reason in words, for anything else.
bool parseEndpoint(const std::string& text, Endpoint& endpoint, std::string& reason);

// REGION of a host "PREFIX.iot.REGION.amazonaws.com" (or ".amazonaws.com.cn")
// whose REGION base::isValidRegion() takes; empty for any other host.
std::string endpointRegion(const std::string& host);

// The temporary credentials that sign the URL, the caller's to keep and wipe.
struct SessionKeys {
    const std::string& accessKeyId;
    const std::string& secretKey;
    const std::string& sessionToken;
};

// wss://AUTHORITY/mqtt?X-Amz-Algorithm=..&X-Amz-Credential=..&X-Amz-Date=..
// &X-Amz-Expires=86400&X-Amz-SignedHeaders=host&X-Amz-Signature=HEX
// &X-Amz-Security-Token=ENCODED, signed for `region` at `seconds` (UTC).
std::string mqttUrl(const Endpoint& endpoint, const std::string& region, const SessionKeys& keys,
                    std::int64_t seconds);

}  // namespace iot
