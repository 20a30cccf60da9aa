// The text checks, each against the bytes it must let through or stop.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace {

TEST(TextChecks, EachLetsThroughWhatItsNameSays) {
    const struct {
        std::string text;
        bool oneWord;
        bool printableWord;
    } cases[] = {
        {"eyJhbGciOi.x-y_z", true, true},
        {"", true, true},
        {"two words", false, false},
        {"tab\there", false, false},
        {"line\nbreak", false, false},
        {"del\x7f", false, false},
        {"caf\xc3\xa9", true, false},  // UTF-8: one word, not printable ASCII
        {"\xc2\x9b", false, false},     // a C1 control in UTF-8
        {"\xc2\xa0", true, false},      // U+00A0, past the C1 controls
        {"bad\xff", false, false},       // not UTF-8
        {"\xc0\xaf", false, false},     // an overlong "/"
        {"cut\xe2\x82", false, false},  // a sequence cut short
        {"\xf0\x9f\x94\x91", true, false},  // four bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::isOneWord(c.text), c.oneWord) << c.text;
        EXPECT_EQ(base::isPrintableWord(c.text), c.printableWord) << c.text;
    }
}

TEST(TextCleanUps, OneLineEscapesControlsAndBadBytesPrintableWordOnlyDropsTheRest) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"a\r\nb\tc\x7f" "\xc3\xa9", "a\\x0D\\x0Ab\\x09c\\x7F" "\xc3\xa9"},
        {"\x1b[2Jforged", "\\x1B[2Jforged"},
        {"csi\xc2\x9b" "31m", "csi\\xC2\\x9B31m"},
        {"bad\xff\xc3", "bad\\xFF\\xC3"},
        {"\xe2\x82\xac euro", "\xe2\x82\xac euro"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::oneLine(c.text), c.shown);
    }
    EXPECT_EQ(base::printableWordOnly("Not Authorized\n\xc3\xa9" "Exception"), "NotAuthorizedException");
}

}  // namespace
