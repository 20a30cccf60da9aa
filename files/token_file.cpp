#include "files/token_file.h"

#include "files/small_file.h"

#include <iterator>
#include <ostream>
#include <vector>

namespace files {

namespace {

struct Label {
    const char* text;
    std::string AuthResult::*field;
};

// In listing order; the renewal form is the first two. The pairs from
// firstDeviceLabel on are listed only when there is a device.
const Label labels[] = {
    {"accessToken:", &AuthResult::accessToken},     {"refreshToken:", &AuthResult::refreshToken},
    {"ownerid:", &AuthResult::ownerId},             {"phonenum:", &AuthResult::phoneNumber},
    {"email:", &AuthResult::email},                 {"username:", &AuthResult::userName},
    {"deviceKey:", &AuthResult::deviceKey},         {"deviceGroupKey:", &AuthResult::deviceGroupKey},
    {"devicePassword:", &AuthResult::devicePassword},
};
constexpr std::size_t firstDeviceLabel = 6;
constexpr std::size_t deviceLabels = 3;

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
    return text;
}

void writeLines(std::ostream& out, const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        out.write(text.data() + start, static_cast<std::streamsize>(end - start));
        out.flush();
        start = end;
    }
}

bool parseTokenText(const std::string& text, AuthResult& out) {
    const auto list = words(text);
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

bool readTokenFile(const std::string& path, AuthResult& out, std::string& problem) {
    std::string text;
    FileProblem failure;
    if (!readSmallFile(path, FileRules{maxTokenFileBytes}, text, failure)) {
        // A file that is simply not there (or not ours to read) is told by the
        // caller's "token not found!!" alone.
        if (!failure.cannotOpen) {
            problem = failure.reason;
        }
        return false;
    }
    return parseTokenText(text, out);
}

}  // namespace files
