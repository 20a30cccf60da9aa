#include "signin/new_password.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Each password: its length, only the alphabet's characters, each of the four
// kinds; and over many of them, every character of the alphabet drawn (the
// chance that one of 94 is missing from 12 800 uniform draws is below
// 1e-50), none twice the same.
TEST(NewPassword, EveryKindFromTheWholeAlphabet) {
    const std::string alphabet = oauth::newPasswordAlphabet;
    ASSERT_EQ(alphabet.size(), 94u);
    ASSERT_EQ(std::set<char>(alphabet.begin(), alphabet.end()).size(), alphabet.size());
    std::set<char> drawn;
    std::set<std::string> passwords;
    for (int i = 0; i < 200; ++i) {
        const std::string password = oauth::newPassword();
        ASSERT_EQ(password.size(), oauth::newPasswordLength);
        bool upper = false, lower = false, digit = false, symbol = false;
        for (const char c : password) {
            ASSERT_NE(alphabet.find(c), std::string::npos) << password;
            upper |= c >= 'A' && c <= 'Z';
            lower |= c >= 'a' && c <= 'z';
            digit |= c >= '0' && c <= '9';
            symbol |= std::strchr("^$*.[]{}()?\"!@#%&/\\,><':;|_~`=+-", c) != nullptr;
            drawn.insert(c);
        }
        EXPECT_TRUE(upper && lower && digit && symbol) << password;
        passwords.insert(password);
    }
    EXPECT_EQ(drawn.size(), alphabet.size());
    EXPECT_EQ(passwords.size(), 200u);
}

}  // namespace
