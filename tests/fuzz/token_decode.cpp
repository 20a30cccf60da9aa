// Fuzz target: decoding of a token text that comes from anywhere (base64url,
// the three parts, the JSON of header and payload) and typed access to the
// claims the verifier reads.
//
// Promises checked: a malformed token raises std::invalid_argument and nothing
// else; a decoded token's parts are exactly the text around its first two
// dots; base64url has one spelling per byte string; a claim reads as a type
// only when it has that type, and every other read raises the layer's own
// exceptions.
#include "fuzz_support.h"

#include "base/base64.h"
#include "verify/decode.h"
#include "verify/exceptions.h"
#include "verify/jwk.h"
#include "verify/rs256.h"

#include <optional>

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// base64url without padding, written apart from the decoder under test.
std::string encode(const std::string& bytes) {
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (left == 2) {
            out += alphabet[(v >> 6) & 63];
        }
    }
    return out;
}

void checkBase64url(const std::string& input) {
    std::string bytes;
    std::string why;
    if (base::base64Decode(input, base::Base64Mode::UrlStrict, bytes, why)) {
        FUZZ_CHECK(encode(bytes) == input);
    } else {
        FUZZ_CHECK(!why.empty());
    }
}

// Reads `value` every way the verifier may, and checks that each read either
// matches the claim's JSON type or raises the documented exception.
void checkClaim(const jwt::claim& value) {
    const jwt::json_type type = value.get_type();
    try {
        value.as_string();
        FUZZ_CHECK(type == jwt::json_type::string);
    } catch (const jwt::claim_type_exception&) {
        FUZZ_CHECK(type != jwt::json_type::string);
    }
    bool integer = false;
    try {
        value.as_integer();
        integer = true;
        FUZZ_CHECK(type == jwt::json_type::integer);
    } catch (const jwt::claim_type_exception&) {
        FUZZ_CHECK(type != jwt::json_type::integer);
    }
    try {
        value.as_date();
        FUZZ_CHECK(integer);
    } catch (const jwt::claim_type_exception&) {
        FUZZ_CHECK(!integer);
    } catch (const std::range_error&) {
        FUZZ_CHECK(integer);
    }
}

const char* const headerNames[] = {"alg", "typ", "kid"};
const char* const payloadNames[] = {"exp", "iat", "nbf", "iss", "sub", "token_use", "username", "client_id"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string token = fuzz::text(data, size);
    checkBase64url(token);

    std::optional<jwt::decoded_jwt> decoded;
    try {
        decoded.emplace(jwt::decode(token));
    } catch (const std::invalid_argument&) {
        return 0;
    }
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    FUZZ_CHECK(first != std::string::npos && second != std::string::npos);
    FUZZ_CHECK(token.find('.', second + 1) == std::string::npos);
    FUZZ_CHECK(decoded->get_header_base64() == token.substr(0, first));
    FUZZ_CHECK(decoded->get_payload_base64() == token.substr(first + 1, second - first - 1));
    FUZZ_CHECK(encode(decoded->get_signature()) == token.substr(second + 1));

    const auto readAll = [](const char* const* names, std::size_t count, auto has, auto get) {
        for (std::size_t i = 0; i < count; ++i) {
            if (has(names[i])) {
                checkClaim(get(names[i]));
            } else {
                try {
                    get(names[i]);
                    FUZZ_CHECK(!"a missing claim was found");
                } catch (const std::runtime_error&) {
                    // "claim not found"
                }
            }
        }
    };
    readAll(
        headerNames, std::size(headerNames), [&](const char* n) { return decoded->has_header_claim(n); },
        [&](const char* n) { return decoded->get_header_claim(n); });
    readAll(
        payloadNames, std::size(payloadNames), [&](const char* n) { return decoded->has_payload_claim(n); },
        [&](const char* n) { return decoded->get_payload_claim(n); });
    return 0;
}
