// The URL builder as a program, for botocore_test.py:
//   iot_presign ENDPOINT REGION ACCESS_KEY_ID SECRET_KEY SESSION_TOKEN SECONDS
// prints the signed URL; status 2 when the endpoint is refused.
#include "iot/mqtt_url.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s ENDPOINT REGION ACCESS_KEY_ID SECRET_KEY SESSION_TOKEN SECONDS\n", argv[0]);
        return 1;
    }
    iot::Endpoint endpoint;
    std::string reason;
    if (!iot::parseEndpoint(argv[1], endpoint, reason)) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 2;
    }
    const std::string keyId = argv[3], secret = argv[4], token = argv[5];
    const auto url = iot::mqttUrl(endpoint, argv[2], {keyId, secret, token}, std::strtoll(argv[6], nullptr, 10));
    std::printf("%s\n", url.c_str());
    return 0;
}
