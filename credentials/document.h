// The answer of a credential_process: the document that the AWS SDKs and CLI
// read from the standard output of the program their shared config file names.
#pragma once

#include <cstdint>
#include <string>

#include "credentials/identity_wire.h"

namespace credentials {

// "YYYY-MM-DDTHH:MM:SSZ" of `seconds` since the epoch (64-bit on every
// platform; 0 to 253402300799, the range expirationSeconds() lets through).
std::string iso8601Utc(std::int64_t seconds);

// The seconds of a text that iso8601Utc() wrote; false for any other text
// (another form, a date that does not exist).
bool parseIso8601Utc(const std::string& text, std::int64_t& seconds);

// {"Version":1,"AccessKeyId":..,"SecretAccessKey":..,"SessionToken":..,
// "Expiration":"YYYY-MM-DDTHH:MM:SSZ"}, one line, escaped as JSON needs. It
// holds the secret key: it goes to standard output and nowhere else.
// Expiration is the credentials' own less `serviceAhead` seconds (the
// service's clock ahead of the device's; awsjson/service_clock.h): the
// moment the service takes them for expired, on the device's clock, within
// the range of iso8601Utc().
std::string credentialDocument(const Credentials& credentials, std::int64_t serviceAhead = 0);

}  // namespace credentials
