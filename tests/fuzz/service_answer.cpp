// Fuzz target: the service layer's reading of an answer: its HTTP status, its
// x-amzn-ErrorType header and its body, for every operation and for errors.
//
// Input: two bytes of status (taken modulo 1000), the header value up to the
// first NUL byte, then the body.
//
// Promises checked: any answer gives an outcome and never raises; a success
// comes only from a 2xx status; an error's name is a short word of printable
// ASCII and its message one line of bounded length; a sign-in result carries
// tokens or a challenge, and its tokens are each one word of printable ASCII
// with an access token among them (what the token file can hold); the answer
// to RespondToAuthChallenge is read by the same rules, to the same result;
// the identity pool's answers give an identity id and keys that are each one
// word of printable ASCII, and an expiration that writes as an ISO 8601 time.
#include "fuzz_support.h"

#include "credentials/document.h"
#include "credentials/identity_wire.h"
#include "awsjson/wire.h"
#include "userpool/wire.h"

namespace {

void checkWord(const std::string& word) {
    FUZZ_CHECK(!word.empty());
    for (char c : word) {
        FUZZ_CHECK(static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7f);
    }
}

void checkError(const awsjson::Error& error, long status) {
    const std::string& name = error.name();
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.size() <= 128 + 3);
    for (char c : name) {
        FUZZ_CHECK(c > ' ' && c < 0x7f);
    }
    const std::string& message = error.message();
    FUZZ_CHECK(message.size() <= 1024);
    for (char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7f);
    }
    if (name != "InvalidResponse") {
        FUZZ_CHECK(error.responseCode() == status);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    awsjson::HttpAnswer answer;
    answer.status = (data[0] << 8 | data[1]) % 1000;
    std::string rest = fuzz::text(data + 2, size - 2);
    answer.errorTypeHeader = fuzz::take(rest, '\0');
    answer.body = rest;
    const bool ok = answer.status >= 200 && answer.status < 300;

    const auto auth = userpool::parseInitiateAuth(answer);
    const auto answered = userpool::parseRespondToAuthChallenge(answer);
    FUZZ_CHECK(answered.isSuccess() == auth.isSuccess());
    if (answered.isSuccess()) {
        FUZZ_CHECK(answered.result().challengeParameters == auth.result().challengeParameters);
        FUZZ_CHECK(answered.result().session == auth.result().session);
        FUZZ_CHECK(answered.result().authenticationResult.accessToken ==
                   auth.result().authenticationResult.accessToken);
    } else {
        checkError(answered.error(), answer.status);
    }
    if (auth.isSuccess()) {
        FUZZ_CHECK(ok);
        const auto& result = auth.result();
        FUZZ_CHECK(result.hasAuthenticationResult || !result.challengeName.empty());
        if (result.hasAuthenticationResult) {
            const auto& tokens = result.authenticationResult;
            FUZZ_CHECK(!tokens.accessToken.empty());
            for (const std::string* token : {&tokens.accessToken, &tokens.idToken, &tokens.refreshToken}) {
                for (char c : *token) {
                    FUZZ_CHECK(static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7f);
                }
            }
        }
    } else {
        checkError(auth.error(), answer.status);
    }

    const auto user = userpool::parseGetUser(answer);
    if (user.isSuccess()) {
        FUZZ_CHECK(ok);
    } else {
        checkError(user.error(), answer.status);
    }

    const auto id = credentials::parseGetId(answer);
    if (id.isSuccess()) {
        FUZZ_CHECK(ok);
        checkWord(id.result().identityId);
    } else {
        checkError(id.error(), answer.status);
    }
    const auto keys = credentials::parseGetCredentialsForIdentity(answer);
    if (keys.isSuccess()) {
        FUZZ_CHECK(ok);
        const auto& found = keys.result().credentials;
        for (const std::string* word : {&found.accessKeyId, &found.secretKey, &found.sessionToken}) {
            checkWord(*word);
        }
        FUZZ_CHECK(credentials::iso8601Utc(found.expiration).size() == 20);
    } else {
        checkError(keys.error(), answer.status);
    }

    checkError(awsjson::errorFromAnswer(answer), answer.status);
    return 0;
}
