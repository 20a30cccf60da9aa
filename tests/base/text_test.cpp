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
        {"\xc2\x9b", true, false},      // a C1 control in UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::isOneWord(c.text), c.oneWord) << c.text;
        EXPECT_EQ(base::isPrintableWord(c.text), c.printableWord) << c.text;
    }
}

TEST(TextCleanUps, OneLineBlanksControlsPrintableWordOnlyDropsTheRest) {
    EXPECT_EQ(base::oneLine("a\r\nb\tc\x7f" "\xc3\xa9"), "a  b c " "\xc3\xa9");
    EXPECT_EQ(base::printableWordOnly("Not Authorized\n\xc3\xa9" "Exception"), "NotAuthorizedException");
}

}  // namespace
