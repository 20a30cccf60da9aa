/*
 * Turns key text into an RS256 algorithm. Text that starts like a JSON object is parsed as a JWK
 * set or a single JWK, and the chosen key is built through OpenSSL from its n and e; other text
 * goes to algorithm::rs256 unchanged. From a set, the token's kid picks the key, or the only RSA
 * key is taken when there is no kid. Failures found here leave through refuse(), as an
 * rsa_exception whose text names the key and the reason.
 */
#include "verify/jwk.h"

#include "base/base64.h"
#include "verify/exceptions.h"
#include "base/json.h"
#include "base/openssl_owners.h"

#include <openssl/core_names.h>
#include <openssl/err.h>

#include <climits>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace jwt {

namespace {

using base::Bignum;
using base::EvpPkey;
using base::EvpPkeyCtx;
using base::ParamBld;
using base::Params;
using picojson::array;
using picojson::object;
using picojson::value;

// Empties OpenSSL's per-thread error queue before throwing, so that errors left by a failed call
// are not taken for those of a later one.
[[noreturn]] void refuse(const std::string& what) {
    ERR_clear_error();
    throw rsa_exception(what);
}

// Looks only at the first character after JSON whitespace. PEM text starts with "-" and so is not
// taken for JSON; empty or blank text is not either.
bool is_json(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string::npos && text[first] == '{';
}

// The pointer refers into `members`, so it is good only while that object lives unchanged.
const value* member(const object& members, const char* name) {
    const auto it = members.find(name);
    return it == members.end() ? nullptr : &it->second;
}

// `v` must not be null: callers test for an absent member first.
bool is_text(const value* v, const char* text) {
    return v->is<std::string>() && v->get<std::string>() == text;
}

// A member's value in a message: a text quoted, anything else by its type.
std::string shown(const value& v) {
    if (v.is<std::string>()) {
        return quoted(v.get<std::string>());
    }
    if (v.is<picojson::null>()) {
        return "null";
    }
    if (v.is<bool>()) {
        return v.get<bool>() ? "true" : "false";
    }
    // Integers land here too, since is<double>() also holds for them.
    if (v.is<double>()) {
        return "a number";
    }
    return v.is<array>() ? "an array" : "an object";
}

// The bytes of the base64url member `name` ("n" or "e") of a JWK.
Bignum number_member(const object& jwk, const char* name, const std::string& label) {
    const value* v = member(jwk, name);
    if (v == nullptr) {
        refuse(label + " has no " + name);
    }
    if (!v->is<std::string>()) {
        refuse(label + " has an " + name + " that is not a base64url text");
    }
    std::string bytes;
    std::string why;
    if (!base::base64Decode(v->get<std::string>(), base::Base64Mode::UrlStrict, bytes, why)) {
        refuse(label + " has an " + name + " that is not base64url");
    }
    if (bytes.empty()) {
        refuse(label + " has an empty " + name);
    }
    // BN_bin2bn takes its length as an int, so a larger size must be stopped before the cast.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        refuse(label + " has an " + name + " too long for an RSA key");
    }
    Bignum number(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                            nullptr));
    if (!number) {
        refuse(label + " cannot be read: out of memory");
    }
    return number;
}

// The RSA public key of a JWK, built from n and e.
EvpPkey rsa_public_key(const object& jwk, const std::string& label) {
    const value* kty = member(jwk, "kty");
    if (kty == nullptr) {
        refuse(label + " has no kty");
    }
    // The type is checked before n and e are read, so a key of another type is refused for its kty
    // and not for a missing n.
    if (!is_text(kty, "RSA")) {
        refuse(label + " is not an RSA key (its kty is " + shown(*kty) + ")");
    }
    // alg and use may be absent, but a member that is present must match: even a JSON null is
    // refused.
    if (const value* alg = member(jwk, "alg"); alg != nullptr && !is_text(alg, "RS256")) {
        refuse(label + " is for alg " + shown(*alg) + ", not RS256");
    }
    if (const value* use = member(jwk, "use"); use != nullptr && !is_text(use, "sig")) {
        refuse(label + " is for use " + shown(*use) + ", not sig");
    }
    const Bignum n = number_member(jwk, "n", label);
    const Bignum e = number_member(jwk, "e", label);

    // The builder keeps pointers to the numbers until OSSL_PARAM_BLD_to_param() runs, so n and e
    // must outlive that call.
    const ParamBld build(OSSL_PARAM_BLD_new());
    if (!build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        refuse(label + " cannot be made into an RSA key");
    }
    const Params params(OSSL_PARAM_BLD_to_param(build.get()));
    const EvpPkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) {
        refuse(label + " cannot be made into an RSA key");
    }
    EVP_PKEY* made = nullptr;
    const int done = EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get());
    // Ownership is taken before the result is checked, so whatever was made is freed on the
    // failure path as well.
    EvpPkey key(made);
    if (done != 1 || !key) {
        refuse(label + " cannot be made into an RSA key");
    }
    return key;
}

// "the set's kids: "a", "b"" for a message, at most eight of them.
std::string kids_listed(const std::vector<std::string>& kids, std::size_t keys) {
    if (keys == 0) {
        return "the set holds no keys";
    }
    if (kids.empty()) {
        return "no key of the set has a kid";
    }
    constexpr std::size_t most = 8;
    std::string text = "the set's kids: ";
    for (std::size_t i = 0; i < kids.size() && i < most; ++i) {
        text += (i == 0 ? "" : ", ") + quoted(kids[i]);
    }
    // With ten kids, eight are listed and " and 2 more" follows.
    if (kids.size() > most) {
        text += " and " + std::to_string(kids.size() - most) + " more";
    }
    return text;
}

EvpPkey key_from_set(const value& keys_member, const std::optional<std::string>& kid) {
    if (!keys_member.is<array>()) {
        refuse("the JWK set's \"keys\" is not an array");
    }
    const array& keys = keys_member.get<array>();
    if (kid) {
        std::vector<std::string> kids;
        for (const value& key : keys) {
            // Entries that are not objects, or whose kid is absent or not a string, are passed
            // over, so one odd entry does not spoil the set.
            if (!key.is<object>()) {
                continue;
            }
            const value* own = member(key.get<object>(), "kid");
            if (own == nullptr || !own->is<std::string>()) {
                continue;
            }
            // The first match decides. If that key is unusable, rsa_public_key() throws and no
            // later key with the same kid is tried.
            if (own->get<std::string>() == *kid) {
                return rsa_public_key(key.get<object>(), "the JWK with kid " + quoted(*kid));
            }
            kids.push_back(own->get<std::string>());
        }
        refuse("no key in the JWK set has the token's kid " + quoted(*kid) + " (" + kids_listed(kids, keys.size()) +
               ")");
    }
    const object* only = nullptr;
    std::size_t rsa_keys = 0;
    for (const value& key : keys) {
        const value* kty = key.is<object>() ? member(key.get<object>(), "kty") : nullptr;
        if (kty != nullptr && is_text(kty, "RSA")) {
            // `only` ends up at the last RSA key seen, so it is meaningful only when the count is
            // exactly one, as checked below.
            only = &key.get<object>();
            ++rsa_keys;
        }
    }
    if (rsa_keys != 1) {
        refuse("the token names no kid, and the JWK set holds " +
               (rsa_keys == 0 ? std::string("no RSA key") : std::to_string(rsa_keys) + " RSA keys") +
               ": give the key to use on its own");
    }
    return rsa_public_key(*only, "the JWK set's only RSA key");
}

}  // namespace

algorithm::rs256 rs256_for_kid(const std::string& key_text, const std::optional<std::string>& kid) {
    return rs256_for_kid(key_text, [&kid] { return kid; });
}

algorithm::rs256 rs256_for_kid(const std::string& key_text,
                               const std::function<std::optional<std::string>()>& kid_of) {
    if (!is_json(key_text)) {
        return algorithm::rs256(key_text);
    }
    value json;
    std::string why;
    if (!base::parseJsonObject(key_text, json, why)) {
        refuse("the key text is not a JWK or a JWK set: " + why);
    }
    const object& top = json.get<object>();
    // "keys" is looked for before "kty", so an object with both counts as a set. kid_of() is
    // called only here: a token kid that cannot be read does not matter for a single JWK or a PEM
    // key.
    if (const value* keys = member(top, "keys")) {
        return algorithm::rs256(key_from_set(*keys, kid_of()));
    }
    if (member(top, "kty") != nullptr) {
        return algorithm::rs256(rsa_public_key(top, "the JWK"));
    }
    refuse("the key text is JSON but neither a JWK (no \"kty\") nor a JWK set (no \"keys\")");
}

// Makes text from a token or key fit for a one-line message: bytes outside printable ASCII become
// hex escapes, so a newline turns into \x0A. The limit counts input bytes, so escapes can make the
// output longer; a text of 70 bytes shows its first 64, the closing quote and then "...".
std::string quoted(const std::string& text) {
    constexpr std::size_t most = 64;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            // Room for the backslash, the x, two hex digits and the terminating null.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    out += '"';
    if (text.size() > most) {
        out += "...";
    }
    return out;
}

}  // namespace jwt
