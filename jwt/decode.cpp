/*
 * Splits a token at its first two dots and decodes all three parts in the constructor, so a
 * decoded_jwt exists only when each part could be read. The claim lookups then work on the parsed
 * maps and do no more decoding. The signature is decoded here but not checked.
 */
#include "jwt/decode.h"

#include "jwt/base64url.h"
#include "jwt/json.h"

#include <stdexcept>

namespace jwt {

namespace {

picojson::object decode_object(const std::string& part, const char* which) {
    std::string text;
    try {
        text = base64url_decode(part);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string("token ") + which + ": " + e.what());
    }
    picojson::value value;
    std::string why;
    if (!parse_json_object(text, value, why)) {
        throw std::invalid_argument(std::string("token ") + which + ": " + why);
    }
    // `value` is local, so its object is moved out rather than copied; a successful parse is what
    // makes this get() valid.
    return std::move(value.get<picojson::object>());
}

// A missing claim raises std::runtime_error, while a malformed token raises std::invalid_argument;
// callers with optional claims can ask the has_ methods first.
claim find_claim(const picojson::object& members, const std::string& name) {
    const auto it = members.find(name);
    if (it == members.end()) {
        throw std::runtime_error("claim not found");
    }
    return claim(it->second);
}

}  // namespace

decoded_jwt::decoded_jwt(const std::string& token) {
    const auto first = token.find('.');
    const auto second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
    if (second == std::string::npos) {
        throw std::invalid_argument("token does not have three parts");
    }
    // The encoded texts are kept because a JWT signature covers them, not the decoded JSON.
    header_base64_ = token.substr(0, first);
    payload_base64_ = token.substr(first + 1, second - first - 1);
    header_ = decode_object(header_base64_, "header");
    payload_ = decode_object(payload_base64_, "payload");
    try {
        // The rest of the text is taken whole, so a third dot lands in the signature part and is
        // refused as outside the alphabet.
        signature_ = base64url_decode(token.substr(second + 1));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string("token signature: ") + e.what());
    }
}

bool decoded_jwt::has_header_claim(const std::string& name) const {
    return header_.count(name) != 0;
}

bool decoded_jwt::has_payload_claim(const std::string& name) const {
    return payload_.count(name) != 0;
}

claim decoded_jwt::get_header_claim(const std::string& name) const {
    return find_claim(header_, name);
}

claim decoded_jwt::get_payload_claim(const std::string& name) const {
    return find_claim(payload_, name);
}

decoded_jwt decode(const std::string& token) {
    return decoded_jwt(token);
}

}  // namespace jwt
