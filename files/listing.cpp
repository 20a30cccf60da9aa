#include "files/listing.h"

#include "base/wipe.h"

#include <iterator>
#include <vector>

namespace files {

namespace {

struct Label {
    const char* text;
    std::string AuthResult::*field;
};

// In listing order; the renewal form is the first two. The pairs of the
// remembered device come next, listed only when there is a device, and the
// identity pairs next, listed only when the result holds either. The pairs of
// the kept credentials follow, in a listing of their own, then the id token,
// listed when there is one, then each service's back-off, listed when there
// is one, and last the services' clock, listed when it differs.
const Label labels[] = {
    {"accessToken:", &AuthResult::accessToken},       {"refreshToken:", &AuthResult::refreshToken},
    {"ownerid:", &AuthResult::ownerId},               {"phonenum:", &AuthResult::phoneNumber},
    {"email:", &AuthResult::email},                   {"username:", &AuthResult::userName},
    {"deviceKey:", &AuthResult::deviceKey},           {"deviceGroupKey:", &AuthResult::deviceGroupKey},
    {"devicePassword:", &AuthResult::devicePassword}, {"identityPoolId:", &AuthResult::identityPoolId},
    {"identityId:", &AuthResult::identityId},         {"accessKeyId:", &AuthResult::accessKeyId},
    {"secretKey:", &AuthResult::secretKey},           {"sessionToken:", &AuthResult::sessionToken},
    {"expiration:", &AuthResult::expiration},         {"idToken:", &AuthResult::idToken},
    {"userPoolBackoff:", &AuthResult::userPoolBackoff}, {"identityPoolBackoff:", &AuthResult::identityPoolBackoff},
    {"serviceClockAhead:", &AuthResult::serviceClockAhead},
};
constexpr std::size_t firstDeviceLabel = 6;
constexpr std::size_t deviceLabels = 3;
constexpr std::size_t firstIdentityLabel = 9;
constexpr std::size_t identityPairs = 2;
constexpr std::size_t firstCredentialsLabel = 11;
constexpr std::size_t credentialsPairs = 4;
constexpr std::size_t idTokenLabel = 15;
constexpr std::size_t firstBackoffLabel = 16;
constexpr std::size_t backoffLabels = 2;
constexpr std::size_t serviceClockLabel = 18;

const Label* findLabel(const std::string& word) {
    for (const auto& label : labels) {
        if (word == label.text) {
            return &label;
        }
    }
    return nullptr;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !isSpace(text[i])) {
            ++i;
        }
        if (i > start) {
            result.emplace_back(text, start, i - start);
        }
    }
    return result;
}

// The words of a listing, which hold its secrets, wiped when they go.
struct WipedWords {
    std::vector<std::string>& words;
    ~WipedWords() {
        for (auto& word : words) {
            base::wipe(word);
        }
    }
};

}  // namespace

std::string listingPair(const std::string& label, const std::string& value) {
    return label + '\n' + value + "\n\n";
}

std::string tokenListing(const AuthResult& result, ListingForm form) {
    const std::size_t pairs = form == ListingForm::Full ? 6 : 2;
    std::string text;
    for (std::size_t i = 0; i < pairs; ++i) {
        text += listingPair(labels[i].text, result.*labels[i].field);
    }
    if (!result.deviceKey.empty()) {
        for (std::size_t i = firstDeviceLabel; i < firstDeviceLabel + deviceLabels; ++i) {
            text += listingPair(labels[i].text, result.*labels[i].field);
        }
    }
    if (!result.identityPoolId.empty() || !result.identityId.empty()) {
        for (std::size_t i = firstIdentityLabel; i < firstIdentityLabel + identityPairs; ++i) {
            text += listingPair(labels[i].text, result.*labels[i].field);
        }
    }
    if (!result.idToken.empty()) {
        text += listingPair(labels[idTokenLabel].text, result.idToken);
    }
    for (std::size_t i = firstBackoffLabel; i < firstBackoffLabel + backoffLabels; ++i) {
        if (!(result.*labels[i].field).empty()) {
            text += listingPair(labels[i].text, result.*labels[i].field);
        }
    }
    if (!result.serviceClockAhead.empty()) {
        text += listingPair(labels[serviceClockLabel].text, result.serviceClockAhead);
    }
    return text;
}

std::string credentialsListing(const AuthResult& result) {
    std::string text;
    for (std::size_t i = firstCredentialsLabel; i < firstCredentialsLabel + credentialsPairs; ++i) {
        text += listingPair(labels[i].text, result.*labels[i].field);
    }
    return text;
}

bool parseTokenText(const std::string& text, AuthResult& out) {
    auto list = words(text);
    const WipedWords wiped{list};
    if (list.empty()) {
        return false;
    }
    const Label* first = findLabel(list[0]);
    if (first == nullptr || (first != &labels[0] && first != &labels[1])) {
        return false;
    }
    // A label seen before ends the reading too: a value that holds blanks (a
    // user attribute is written as the service sent it) must not be able to
    // set a token that came earlier in the file.
    bool seen[std::size(labels)] = {};
    std::size_t i = 0;
    while (i < list.size()) {
        const Label* label = findLabel(list[i]);
        if (label == nullptr || seen[label - labels]) {
            break;
        }
        seen[label - labels] = true;
        ++i;
        if (i < list.size() && findLabel(list[i]) == nullptr) {
            out.*label->field = list[i];
            ++i;
        }
    }
    return true;
}

bool parseCredentialsText(const std::string& text, AuthResult& out) {
    auto list = words(text);
    const WipedWords wiped{list};
    if (list.size() != 2 * credentialsPairs) {
        return false;
    }
    for (std::size_t i = 0; i < credentialsPairs; ++i) {
        if (list[2 * i] != labels[firstCredentialsLabel + i].text || findLabel(list[2 * i + 1]) != nullptr) {
            return false;
        }
    }
    for (std::size_t i = 0; i < credentialsPairs; ++i) {
        out.*labels[firstCredentialsLabel + i].field = list[2 * i + 1];
    }
    return true;
}

std::vector<ListedField> listedFields(AuthResult& result) {
    std::vector<ListedField> fields;
    for (const auto& label : labels) {
        fields.push_back({label.text, &(result.*label.field)});
    }
    return fields;
}

bool looksLikeLabel(const std::string& value) {
    return !value.empty() && value.back() == ':';
}

}  // namespace files
