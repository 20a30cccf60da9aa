// Fuzz target: the whole verification of an arbitrary token under a fixed RSA
// key (tests/data/jwt_test_rsa_public.pem), as the verify action runs it, and
// the verifier's claim checks behind a signature check that lets everything
// through, which random tokens could never reach otherwise.
//
// Promises checked: verifyToken never raises and says "valid" only for an
// RS256 token of the expected issuer that has an expiry; verify(), set up as
// the verify action sets it up with -c, either returns or raises a
// verification failure with one of its documented reasons or one of the
// token layer's own exceptions, and returns only when alg, crit, issuer,
// token_use, client_id and the time claims allow it.
#include "fuzz_support.h"

#include "verify/decode.h"
#include "verify/exceptions.h"
#include "verify/jwk.h"
#include "verify/rs256.h"
#include "files/utc_clock.h"
#include "verify/access_token.h"
#include "verify/verifier.h"

#include <iterator>
#include <optional>

namespace {

const std::string region = "eu-west-1";
const std::string pool = "FuzzPool1";

std::string fixedKey() {
    std::ifstream in(std::string(COGAUTH_TEST_DATA) + "/jwt_test_rsa_public.pem", std::ios::binary);
    FUZZ_CHECK(in.good());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An algorithm named RS256 whose signature check passes every signature.
struct AnySignature {
    std::string name() const { return "RS256"; }
    void verify(const std::string&, const std::string&) const {}
};

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool knownReason(const std::string& message) {
    const std::string prefix = "token verification failed: ";
    if (!startsWith(message, prefix)) {
        return false;
    }
    const std::string reason = message.substr(prefix.size());
    if (reason == "wrong algorithm" || reason == "token expired" || reason == "header claim crit is not supported" ||
        reason == "decoded_jwt is missing exp claim") {
        return true;
    }
    for (const std::string name : {"iss", "token_use", "client_id"}) {
        if (reason == "claim " + name + " type mismatch" || reason == "claim " + name + " does not match expected" ||
            (name != "token_use" && reason == "decoded_jwt is missing " + name + " claim")) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> stringClaim(const jwt::decoded_jwt& token, bool header, const char* name) {
    if (!(header ? token.has_header_claim(name) : token.has_payload_claim(name))) {
        return std::nullopt;
    }
    const auto value = header ? token.get_header_claim(name) : token.get_payload_claim(name);
    if (value.get_type() != jwt::json_type::string) {
        return std::nullopt;
    }
    return value.as_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silenceStreams();
    static const std::string key = fixedKey();
    static const std::string issuer = jwt::issuerBaseFor(region) + region + "_" + pool;
    const std::string token = fuzz::text(data, size);

    std::optional<jwt::decoded_jwt> decoded;
    try {
        decoded.emplace(jwt::decode(token));
    } catch (const std::invalid_argument&) {
    }

    const bool valid = jwt::verifyToken(token, region, pool, key, "");
    if (valid) {
        FUZZ_CHECK(decoded.has_value());
        FUZZ_CHECK(stringClaim(*decoded, true, "alg") == std::optional<std::string>("RS256"));
        FUZZ_CHECK(stringClaim(*decoded, false, "iss") == issuer);
        FUZZ_CHECK(decoded->has_payload_claim("exp"));
    }
    if (!decoded) {
        FUZZ_CHECK(!valid);
        return 0;
    }

    jwt::verifier<files::aws_utc_clock, AnySignature> verifier{files::aws_utc_clock{}};
    verifier.allow_algorithm(AnySignature{})
        .with_issuer(issuer)
        .with_claim_when_present("token_use", jwt::claim(picojson::value("access")))
        .with_start_leeway(60)
        .with_claim("client_id", jwt::claim(picojson::value("fuzz-client")));
    const auto alg = stringClaim(*decoded, true, "alg");
    try {
        verifier.verify(*decoded);
        FUZZ_CHECK(alg == std::optional<std::string>("RS256"));
        FUZZ_CHECK(!decoded->has_header_claim("crit"));
        FUZZ_CHECK(decoded->has_payload_claim("exp"));
        FUZZ_CHECK(stringClaim(*decoded, false, "iss") == issuer);
        FUZZ_CHECK(stringClaim(*decoded, false, "client_id") == std::optional<std::string>("fuzz-client"));
        FUZZ_CHECK(!decoded->has_payload_claim("token_use") ||
                   stringClaim(*decoded, false, "token_use") == std::optional<std::string>("access"));
    } catch (const jwt::token_verification_exception& e) {
        FUZZ_CHECK(knownReason(e.what()));
        if (alg.has_value()) {
            FUZZ_CHECK((*alg != "RS256") == (std::string(e.what()).find("wrong algorithm") != std::string::npos));
        }
    } catch (const jwt::claim_type_exception&) {
        // "alg" or a time claim of another JSON type
    } catch (const std::range_error&) {
        // a time claim beyond the clock's range
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(std::string(e.what()) == "claim not found");
        FUZZ_CHECK(!decoded->has_header_claim("alg"));
    }
    return 0;
}
