/*
 * Splits a token at its dots and turns the parts into two JSON objects and the raw signature
 * bytes. The constructor does all the decoding, so an object that exists has passed the format
 * checks here, and the claim getters only look members up. The encoded header and payload are kept
 * beside the decoded ones because the signature covers their text, not the parsed JSON.
 */
#include "verify/decode.h"

#include "base/base64.h"
#include "base/json.h"

#include <stdexcept>

namespace jwt {

namespace {

// The bytes of a base64url part of the token; std::invalid_argument if it is not one.
std::string decode_part(const std::string& part, const char* which) {
    std::string bytes;
    std::string why;
    if (!base::base64Decode(part, base::Base64Mode::UrlStrict, bytes, why)) {
        throw std::invalid_argument(std::string("token ") + which + ": " + why);
    }
    return bytes;
}

picojson::object decode_object(const std::string& part, const char* which) {
    const std::string text = decode_part(part, which);
    picojson::value value;
    std::string why;
    if (!base::parseJsonObject(text, value, why)) {
        throw std::invalid_argument(std::string("token ") + which + ": " + why);
    }
    // `value` is local and not used again, so its members are moved out rather than copied.
    return std::move(value.get<picojson::object>());
}

claim find_claim(const picojson::object& members, const std::string& name) {
    const auto it = members.find(name);
    if (it == members.end()) {
        throw std::runtime_error("claim not found");
    }
    // The claim gets its own copy, so it stays usable after the token is gone.
    return claim(it->second);
}

}  // namespace

decoded_jwt::decoded_jwt(const std::string& token) {
    const auto first = token.find('.');
    const auto second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
    if (second == std::string::npos) {
        throw std::invalid_argument("token does not have three parts");
    }
    header_base64_ = token.substr(0, first);
    // For "aaa.bbb.ccc", first is 3 and second is 7, so the payload starts at 4 and takes 7 - 3 -
    // 1 = 3 characters.
    payload_base64_ = token.substr(first + 1, second - first - 1);
    header_ = decode_object(header_base64_, "header");
    payload_ = decode_object(payload_base64_, "payload");
    signature_ = decode_part(token.substr(second + 1), "signature");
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
