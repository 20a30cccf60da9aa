#include "verify/access_token.h"

#include "base/lines.h"
#include "base/region.h"
#include "base/text.h"
#include "files/small_file.h"
#include "files/utc_clock.h"
#include "verify/jwk.h"
#include "verify/verifier.h"

#include <optional>

using base::plainLine;

namespace jwt {

const std::string issuerBaseUrl = "https://cognito-idp.us-east-1.amazonaws.com/";

std::string issuerBaseFor(const std::string& regionId) {
    return regionId.empty() ? issuerBaseUrl : base::userPoolServiceUrl(regionId);
}

namespace {

// A key file holds a PEM key, a certificate, a JWK or a whole JWK set.
constexpr std::size_t maxKeyFileBytes = 1024 * 1024;

// Seconds that "iat" and "nbf" may lie ahead of the corrected clock: the
// resolution of the clock-offset file, so a device a few seconds behind the
// service still takes a token issued a moment ago.
constexpr std::size_t startLeewaySeconds = 60;

// The key text that -k gives: itself, or the contents of the file named
// after a leading "@".
std::string keyText(const std::string& publicKey) {
    if (publicKey.empty() || publicKey[0] != '@') {
        return publicKey;
    }
    const std::string path = publicKey.substr(1);
    std::string text;
    files::FileProblem problem;
    // A key that others could replace would let them sign valid tokens.
    files::FileRules rules{maxKeyFileBytes};
    rules.othersCannotWrite = true;
    if (!files::readSmallFile(path, rules, text, problem)) {
        throw rsa_exception("cannot read key file " + path + ": " + problem.reason);
    }
    return text;
}

// The clock of a verdict: the offset-corrected clock, with its line; or, for
// the verdict on the services' clock, that clock moved by their difference,
// without it.
class VerdictClock {
public:
    explicit VerdictClock(std::int64_t serviceAhead) : serviceAhead_(serviceAhead) {}

    std::chrono::system_clock::time_point now() const {
        if (serviceAhead_ == 0) {
            return files::aws_utc_clock{}.now();
        }
        return files::aws_utc_clock{}.correctedNow() + std::chrono::seconds(serviceAhead_);
    }

private:
    std::int64_t serviceAhead_;
};

std::optional<std::string> keyIdOf(const decoded_jwt& token) {
    if (!token.has_header_claim("kid")) {
        return std::nullopt;
    }
    return token.get_header_claim("kid").as_string();
}

}  // namespace

bool verifyToken(const std::string& token, const std::string& regionId, const std::string& userPoolId,
                 const std::string& publicKey, const std::string& clientId, std::int64_t serviceAhead) {
    try {
        const std::string issuer = issuerBaseFor(regionId) + regionId + "_" + userPoolId;
        plainLine("ISSUER: " + issuer);
        plainLine("PUBLIC KEY: " + publicKey);

        const auto decoded = decode(token);
        const auto algorithm = rs256_for_kid(keyText(publicKey), [&decoded] { return keyIdOf(decoded); });
        const auto checksOn = [&](std::int64_t ahead) {
            verifier<VerdictClock> checks{VerdictClock{ahead}};
            checks.allow_algorithm(algorithm)
                .with_issuer(issuer)
                .with_claim_when_present("token_use", claim(picojson::value("access")))
                .with_start_leeway(startLeewaySeconds);
            if (!clientId.empty()) {
                checks.with_claim("client_id", claim(picojson::value(clientId)));
            }
            return checks;
        };
        bool valid = true;
        try {
            checksOn(0).verify(decoded);
        } catch (const token_verification_exception& e) {
            plainLine("JWT verification failed", base::Priority::Failure);
            plainLine("error: " + base::oneLine(e.what()), base::Priority::Failure);
            valid = false;
        }
        // The same checks on the services' clock: only the times can judge
        // otherwise (a key or a signature that fails has left already).
        if (serviceAhead != 0) {
            bool validThere = true;
            try {
                checksOn(serviceAhead).without_times_shown().verify(decoded);
            } catch (const token_verification_exception&) {
                validThere = false;
            }
            if (validThere != valid) {
                plainLine(std::string("on the service's clock the access token is ") +
                          (validThere ? "valid" : "NOT valid"));
            }
        }
        return valid;
    } catch (const rsa_exception& e) {
        // A key that cannot be used: say why, in words, before the usual answer.
        plainLine(base::oneLine(e.what()), base::Priority::Failure);
        plainLine("JWT verification failed", base::Priority::Failure);
        plainLine("error: unspecified error", base::Priority::Failure);
    } catch (...) {
        // Malformed token, bad signature, claim of the wrong type: all the same
        // answer.
        plainLine("JWT verification failed", base::Priority::Failure);
        plainLine("error: unspecified error", base::Priority::Failure);
    }
    return false;
}

}  // namespace jwt
