/*
 * Draws a random password by rejection, on two levels. Random bytes that would favour some
 * characters are skipped, and a full password that lacks one of the four kinds is thrown away
 * whole. Patching in a missing kind instead would make some passwords likelier than others.
 */
#include "signin/new_password.h"

#include "base/wipe.h"
#include "signin/exception.h"

#include <openssl/rand.h>

#include <array>
#include <cstring>

namespace oauth {

namespace {

// Whatever is not an ASCII letter or digit counts as a symbol.
bool hasEachKind(const std::string& password) {
    bool upper = false;
    bool lower = false;
    bool digit = false;
    bool symbol = false;
    for (const char c : password) {
        upper = upper || (c >= 'A' && c <= 'Z');
        lower = lower || (c >= 'a' && c <= 'z');
        digit = digit || (c >= '0' && c <= '9');
        symbol = symbol || !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    }
    return upper && lower && digit && symbol;
}

}  // namespace

std::string newPassword() {
    // With the 94 characters of the alphabet the limit is 256 / 94 * 94 = 188, so bytes 188 to 255
    // are skipped.
    const std::size_t kinds = std::strlen(newPasswordAlphabet);
    // Bytes at or above the largest multiple of the alphabet's size are
    // drawn again, so that every character is equally likely.
    const unsigned limit = static_cast<unsigned>(256 / kinds * kinds);
    std::string password;
    // Room for the full length up front keeps push_back from moving the text and leaving a copy
    // behind in freed memory.
    password.reserve(newPasswordLength);
    std::array<unsigned char, 128> random{};
    // Wipes the random bytes on each way out, the throw below included.
    const struct Cleared {
        std::array<unsigned char, 128>& bytes;
        ~Cleared() { base::wipe(bytes.data(), bytes.size()); }
    } cleared{random};
    do {
        // A retry relies on wipe leaving the string empty: at full length the loop below would
        // draw nothing.
        base::wipe(password);
        while (password.size() < newPasswordLength) {
            if (RAND_priv_bytes(random.data(), static_cast<int>(random.size())) != 1) {
                throw Exception("RandomError: no random numbers to be had");
            }
            for (const unsigned char byte : random) {
                if (byte < limit && password.size() < newPasswordLength) {
                    password.push_back(newPasswordAlphabet[byte % kinds]);
                }
            }
        }
    } while (!hasEachKind(password));
    return password;
}

}  // namespace oauth
