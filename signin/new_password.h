// The password that this tool sets when the service asks for a new one
// (NEW_PASSWORD_REQUIRED): drawn so that any password policy of a pool takes
// it.
#pragma once

#include <cstddef>
#include <string>

namespace oauth {

constexpr std::size_t newPasswordLength = 64;

// Capital and small letters, digits, and the symbols that the service counts
// as such: what a new password is drawn from.
constexpr const char* newPasswordAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    "^$*.[]{}()?\"!@#%&/\\,><':;|_~`=+-";

// newPasswordLength characters, each drawn uniformly from the alphabet with
// OpenSSL's private random generator, drawn again until each of the four
// kinds is among them (so every such password is equally likely). A secret:
// the caller wipes it. Raises oauth::Exception when no random numbers are to
// be had.
std::string newPassword();

}  // namespace oauth
