/*
 * Checks base64 decoding in its two modes, and encoding, against fixed texts. The strict mode is
 * reached through a helper that turns a false return into an exception carrying the decoder's
 * reason, so accepted and refused texts can be checked in one expression. A round trip through the
 * test token encoder covers the byte values and tail lengths that the fixed texts do not. The
 * lenient mode is called directly, because there both the returned flag and the output matter.
 */
#include "base/base64.h"

#include "token_maker.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace {

// The strict decoder as verification calls it.
std::string strictDecode(const std::string& text) {
    std::string bytes;
    std::string why;
    if (!base::base64Decode(text, base::Base64Mode::UrlStrict, bytes, why)) {
        throw std::invalid_argument(why);
    }
    return bytes;
}

// Both members are std::string because the bytes may hold a NUL: "AA" decodes to one zero byte,
// which a C string would show as empty.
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
        EXPECT_EQ(strictDecode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64url, RoundTripsEveryByteAtEveryTailLength) {
    // Lengths 0 to 6 give each possible tail, 0, 1 or 2 bytes over a group of three, both with and
    // without full groups before it.
    for (std::size_t length = 0; length <= 6; ++length) {
        for (int first = 0; first < 256; ++first) {
            std::string bytes;
            for (std::size_t i = 0; i < length; ++i) {
                // As first runs from 0 to 255, each position takes every byte value, and
                // neighbours differ: first 200 gives 200, then 297 & 0xFF = 41.
                bytes.push_back(static_cast<char>((first + 97 * i) & 0xFF));
            }
            ASSERT_EQ(strictDecode(token_maker::b64url(bytes)), bytes) << length << " " << first;
        }
    }
}

// "Zh" would decode to the same "f" as "Zg", since only the four unused low bits differ. Refusing
// it leaves one spelling for each byte string.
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
        EXPECT_THROW(strictDecode(text), std::invalid_argument) << text;
    }
}

// Padding may be complete or absent but not partial: "YQ==" and "YQ" both give "a", while "YQ=" is
// refused.
TEST(Base64Lenient, DecodesBothAlphabetsAndRefusesOtherText) {
    const struct {
        const char* text;
        bool ok;
        const char* bytes;
    } cases[] = {
        {"", true, ""},
        {"YQ==", true, "a"},
        {"YQ", true, "a"},
        {"YWI=", true, "ab"},
        {"YWJj", true, "abc"},
        {"-_-_", true, "\xfb\xff\xbf"},
        {"+/+/", true, "\xfb\xff\xbf"},
        {"Y", false, ""},
        {"YQ=", false, ""},
        {"YQ===", false, ""},
        {"Y=Q=", false, ""},
        {"YW J", false, ""},
        {"YWJ\n", false, ""},
        {"YW.j", false, ""},
    };
    for (const auto& c : cases) {
        // The output starts non-empty so that a successful decode is seen to replace it: the empty
        // text must leave "" and not "unchanged".
        std::string bytes = "unchanged";
        std::string why;
        EXPECT_EQ(base::base64Decode(c.text, base::Base64Mode::Lenient, bytes, why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    // The encoder writes the standard alphabet with padding, so its output suits the lenient mode
    // and not the strict one.
    for (const auto& [bytes, text] : {std::pair<std::string, std::string>{"", ""}, {"a", "YQ=="}, {"ab", "YWI="},
                                       {"abc", "YWJj"}, {"\xfb\xff\xbf", "+/+/"}, {"abcd", "YWJjZA=="}}) {
        EXPECT_EQ(base::base64Encode(bytes), text) << text;
    }
}

}  // namespace
