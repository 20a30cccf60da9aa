#include "jwt/base64url.h"

#include "token_maker.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

struct decoded_case {
    std::string text;
    std::string bytes;
};

TEST(Base64url, DecodesItsAlphabetWithoutPadding) {
    const decoded_case cases[] = {
        {"", ""},
        {"Zg", "f"},
        {"Zm8", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg", "foob"},
        {"-_8", "\xfb\xff"},
        {"AA", std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jwt::base64url_decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64url, RoundTripsEveryByteAtEveryTailLength) {
    for (std::size_t length = 0; length <= 6; ++length) {
        for (int first = 0; first < 256; ++first) {
            std::string bytes;
            for (std::size_t i = 0; i < length; ++i) {
                bytes.push_back(static_cast<char>((first + 97 * i) & 0xFF));
            }
            ASSERT_EQ(jwt::base64url_decode(token_maker::b64url(bytes)), bytes) << length << " " << first;
        }
    }
}

TEST(Base64url, RefusesWhatIsNotStrictBase64url) {
    const std::string cases[] = {
        "Z",                      // one character over a group
        "Zm9vY",                  // the same after a full group
        "Zh",                     // low bits of the last character set
        "Zm9=",                   // padding
        "Zg==",                   // padding
        "Zm9v+w",                 // standard base64 alphabet
        "Zm9v/w",                 //
        "Zm 9",                   // white space
        "Zm9\n",                  //
        std::string("Zm\0v", 4),  // NUL inside
        "Zm\xc3\xa9",             // non-ASCII
    };
    for (const auto& text : cases) {
        EXPECT_THROW(jwt::base64url_decode(text), std::invalid_argument) << text;
    }
}

}  // namespace
