// Fuzz target: the token file loader, on any bytes in place of the file.
//
// Promises checked: reading the bytes from a file and parsing them directly
// agree; a listing is taken exactly when its first word is "accessToken:" or
// "refreshToken:"; every value read is one word (no whitespace) and never a
// label; and what was read, listed again and read back, gives the same values
// (the writer and the reader are inverses on everything the reader yields).
#include "fuzz_support.h"

#include "files/listing.h"
#include "files/token_file.h"

namespace {

const char* const labels[] = {"accessToken:",   "refreshToken:",   "ownerid:",        "phonenum:",
                              "email:",         "username:",       "deviceKey:",      "deviceGroupKey:",
                              "devicePassword:", "identityPoolId:", "identityId:"};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string firstWord(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    std::size_t end = i;
    while (end < text.size() && !isSpace(text[end])) {
        ++end;
    }
    return text.substr(i, end - i);
}

void checkValue(const std::string& value) {
    for (char c : value) {
        FUZZ_CHECK(!isSpace(c));
    }
    for (const char* label : labels) {
        FUZZ_CHECK(value != label);
    }
}

std::string values(const files::AuthResult& r) {
    // The device pairs are listed only with a device key.
    const std::string device =
        r.deviceKey.empty() ? std::string() : '\n' + r.deviceKey + '\n' + r.deviceGroupKey + '\n' + r.devicePassword;
    return r.accessToken + '\n' + r.refreshToken + '\n' + r.ownerId + '\n' + r.phoneNumber + '\n' + r.email + '\n' +
           r.userName + device + '\n' + r.identityPoolId + '\n' + r.identityId;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFile file("token_file");
    const std::string text = fuzz::text(data, size);

    files::AuthResult parsed;
    const bool taken = files::parseTokenText(text, parsed);
    const std::string first = firstWord(text);
    FUZZ_CHECK(taken == (first == "accessToken:" || first == "refreshToken:"));

    file.write(text);
    files::AuthResult read;
    std::string problem;
    const bool readOk = files::readTokenFile(file.path(), read, problem);
    FUZZ_CHECK(readOk == taken);
    FUZZ_CHECK(problem.empty());
    FUZZ_CHECK(values(read) == values(parsed));
    if (!taken) {
        FUZZ_CHECK(values(parsed) == values(files::AuthResult{}));
        return 0;
    }

    checkValue(parsed.accessToken);
    checkValue(parsed.refreshToken);
    checkValue(parsed.ownerId);
    checkValue(parsed.phoneNumber);
    checkValue(parsed.email);
    checkValue(parsed.userName);
    checkValue(parsed.identityPoolId);
    checkValue(parsed.identityId);

    files::AuthResult again;
    FUZZ_CHECK(files::parseTokenText(files::tokenListing(parsed, files::ListingForm::Full), again));
    FUZZ_CHECK(values(again) == values(parsed));
    files::AuthResult renewed;
    FUZZ_CHECK(files::parseTokenText(files::tokenListing(parsed, files::ListingForm::Renewal), renewed));
    FUZZ_CHECK(renewed.accessToken == parsed.accessToken && renewed.refreshToken == parsed.refreshToken);
    FUZZ_CHECK(renewed.identityPoolId == parsed.identityPoolId && renewed.identityId == parsed.identityId);
    return 0;
}
