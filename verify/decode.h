// Decoding of a token text into its parts and claims, trusting nothing.
//
// decode() only takes the token apart: it checks no signature and no claim.
// The text is split at its first two "."; the header and the payload must be
// base64url of JSON objects (depth-limited, see json.h), and the signature,
// everything after the second ".", must be base64url too, so a third "."
// makes it invalid. Every malformed token raises std::invalid_argument.
#pragma once

#include "verify/claim.h"

#include "base/json.h"

#include <string>

namespace jwt {

class decoded_jwt {
public:
    explicit decoded_jwt(const std::string& token);

    // The header and payload parts exactly as they stand in the token: the
    // signing input is get_header_base64() + "." + get_payload_base64().
    const std::string& get_header_base64() const { return header_base64_; }
    const std::string& get_payload_base64() const { return payload_base64_; }
    // The decoded signature bytes.
    const std::string& get_signature() const { return signature_; }

    bool has_header_claim(const std::string& name) const;
    bool has_payload_claim(const std::string& name) const;
    // Raise std::runtime_error("claim not found") when the member is absent.
    claim get_header_claim(const std::string& name) const;
    claim get_payload_claim(const std::string& name) const;

private:
    std::string header_base64_;
    std::string payload_base64_;
    std::string signature_;
    picojson::object header_;
    picojson::object payload_;
};

decoded_jwt decode(const std::string& token);

}  // namespace jwt
