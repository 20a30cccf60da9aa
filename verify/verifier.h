// The verifier of a token: the one algorithm accepted, which claims must hold
// which values, and the checks run on a decoded token. It knows no service:
// the access-token rules of the user pool are set up on it in access_token.h.
//
// verify() runs the checks in a fixed order and raises at the first that
// fails: the header's "alg" must name the accepted algorithm, the header must
// not carry "crit" (no extension is understood here, so none may be
// required), the signature must verify, then (with now taken from the clock
// only after the signature passed) "exp" must be present and not past, and
// "iat" and "nbf" not ahead of now by more than the start leeway; finally
// every expected claim must have the same JSON type and value, in the order
// the claims were registered, where a required one ("iss") must be present
// and one expected only when present ("token_use") may be absent.
// A token the checks reject raises jwt::token_verification_exception; a token
// that cannot be checked (no "alg", a claim of the wrong JSON type, a bad
// signature) raises the token layer's own exceptions, which do not derive from
// it. The current time and the "exp" and "iat" times are written to standard
// output as they are compared, unless without_times_shown() was called. Time points are 64-bit nanoseconds throughout,
// so tokens expiring after 2038 work where time_t is 32 bits.
#pragma once

#include "base/lines.h"
#include "verify/claim.h"
#include "verify/decode.h"
#include "verify/exceptions.h"
#include "verify/rs256.h"

#include "base/real_time.h"
#include "base/json.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jwt {

// Algorithm: name() and verify(data, signature), which raises for a
// signature that does not verify.
template <typename Clock, typename Algorithm = algorithm::rs256>
class verifier {
public:
    explicit verifier(Clock c) : clock(std::move(c)) {}

    // Accepts tokens whose "alg" is alg.name() and whose signature alg
    // verifies; replaces an algorithm allowed before.
    verifier& allow_algorithm(Algorithm alg) {
        accepted.emplace(std::move(alg));
        return *this;
    }

    verifier& with_issuer(const std::string& iss) { return with_claim("iss", claim(picojson::value(iss))); }

    // The payload must carry `name` with this value.
    verifier& with_claim(const std::string& name, claim value) { return expect(name, std::move(value), true); }

    // The payload may lack `name`; if it has it, it must have this value.
    verifier& with_claim_when_present(const std::string& name, claim value) {
        return expect(name, std::move(value), false);
    }

    // How far "iat" and "nbf" may lie ahead of now: the clock may run that much
    // behind the issuer's. "exp" keeps default_leeway.
    verifier& with_start_leeway(std::size_t seconds) {
        start_leeway = seconds;
        return *this;
    }

    // Compares the times without writing them.
    verifier& without_times_shown() {
        show_times = false;
        return *this;
    }

    void verify(const decoded_jwt& jwt) const {
        const std::string data = jwt.get_header_base64() + "." + jwt.get_payload_base64();
        const std::string& sig = jwt.get_signature();
        const std::string alg_name = jwt.get_header_claim("alg").as_string();
        if (!accepted || alg_name != accepted->name()) {
            throw token_verification_exception("wrong algorithm");
        }
        if (jwt.has_header_claim("crit")) {
            throw token_verification_exception("header claim crit is not supported");
        }
        accepted->verify(data, sig);

        const time_point now = clock.now();
        if (!jwt.has_payload_claim("exp")) {
            throw token_verification_exception("decoded_jwt is missing exp claim");
        }
        const time_point exp = jwt.get_payload_claim("exp").as_date();
        print_time("time: ", now);
        print_time("exp: ", exp);
        if (beyond(now, exp, default_leeway)) {
            throw token_verification_exception("token expired");
        }
        if (jwt.has_payload_claim("iat")) {
            const time_point iat = jwt.get_payload_claim("iat").as_date();
            print_time("iat: ", iat);
            if (beyond(iat, now, start_leeway)) {
                throw token_verification_exception("token expired");
            }
        }
        if (jwt.has_payload_claim("nbf")) {
            const time_point nbf = jwt.get_payload_claim("nbf").as_date();
            if (beyond(nbf, now, start_leeway)) {
                throw token_verification_exception("token expired");
            }
        }
        for (const auto& expected : claims) {
            const std::string& name = expected.name;
            if (!jwt.has_payload_claim(name)) {
                if (!expected.required) {
                    continue;
                }
                throw token_verification_exception("decoded_jwt is missing " + name + " claim");
            }
            const claim actual = jwt.get_payload_claim(name);
            if (actual.get_type() != expected.value.get_type()) {
                throw token_verification_exception("claim " + name + " type mismatch");
            }
            if (!(actual.to_json() == expected.value.to_json())) {
                throw token_verification_exception("claim " + name + " does not match expected");
            }
        }
    }

private:
    using time_point = std::chrono::system_clock::time_point;

    // UTC, "YYYY-MM-DD HH:MM:SS.nnnnnnnnn"; one line, flushed.
    void print_time(const char* label, time_point t) const {
        if (show_times) {
            base::outputText(label + base::dateTimeText(t, 9) + "\n");
        }
    }

    // True when `later` lies more than `leeway_seconds` after `earlier`, to the
    // tick. Exact over the whole range of the clock: the gap is taken unsigned,
    // where it always fits, and nothing can overflow.
    static bool beyond(time_point later, time_point earlier, std::size_t leeway_seconds) {
        if (later <= earlier) {
            return false;
        }
        const std::uint64_t gap = static_cast<std::uint64_t>(later.time_since_epoch().count()) -
                                  static_cast<std::uint64_t>(earlier.time_since_epoch().count());
        constexpr std::uint64_t per_second =
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(1)).count();
        if (leeway_seconds > std::numeric_limits<std::uint64_t>::max() / per_second) {
            return false;
        }
        return gap > static_cast<std::uint64_t>(leeway_seconds) * per_second;
    }

    struct expected_claim {
        std::string name;
        claim value;
        bool required;
    };

    // A claim registered again replaces the earlier one in its place.
    verifier& expect(const std::string& name, claim value, bool required) {
        for (auto& expected : claims) {
            if (expected.name == name) {
                expected = {name, std::move(value), required};
                return *this;
            }
        }
        claims.push_back({name, std::move(value), required});
        return *this;
    }

    std::vector<expected_claim> claims;
    std::size_t default_leeway = 0;
    std::size_t start_leeway = 0;
    bool show_times = true;
    Clock clock;
    std::optional<Algorithm> accepted;
};

}  // namespace jwt
