/*
 * Turns a base32 secret into key bytes and computes six-digit time-based codes from such a key. A
 * caller decodes the text once, gets a step number from a clock time through totpStep, and passes
 * key and step to totpCode. Neighbouring steps can be tried by adding to or subtracting from that
 * number. No state is kept between calls.
 */
#include "signin/totp.h"

#include "base/digest.h"
#include "base/wipe.h"

namespace oauth {

namespace {

// The value of one base32 digit, or -1.
int base32Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a';
    }
    if (c >= '2' && c <= '7') {
        return c - '2' + 26;
    }
    return -1;
}

}  // namespace

// Accepts small letters and skips spaces. On false, bytes is left empty; it must not be the same
// string as text, which the clear would erase.
bool decodeBase32(const std::string& text, std::string& bytes) {
    bytes.clear();
    std::string out;
    base::WipeOnExit outWiped(out);
    // Enough for the whole result, so push_back does not reallocate and leave key bytes in memory
    // that outWiped cannot reach.
    out.reserve(text.size() * 5 / 8 + 1);
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t digits = 0;
    bool padding = false;
    for (const char c : text) {
        if (c == ' ') {
            continue;
        }
        if (c == '=') {
            padding = true;
            continue;
        }
        const int value = base32Value(c);
        // Nothing but padding and spaces after the first '='.
        if (value < 0 || padding) {
            return false;
        }
        // Old bits run off the top of buffer harmlessly, as only the lowest bits (at most 12) are
        // still unread. For "MZ", 12 and 25 give 409; with 10 bits held, 409 >> 2 is 102, the byte
        // 'f', and 2 bits stay over.
        buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
        bits += 5;
        ++digits;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    buffer = 0;
    // Digit counts that encode whole bytes: 8 per 5 bytes, else 2, 4, 5 or 7
    // digits for 1 to 4 bytes (RFC 4648).
    const std::size_t rest = digits % 8;
    if (digits == 0 || rest == 1 || rest == 3 || rest == 6) {
        return false;
    }
    bytes = out;
    return true;
}

std::int64_t totpStep(std::int64_t unixSeconds) {
    const std::int64_t step = unixSeconds / totpStepSeconds;
    // Division rounds towards zero, so a negative remainder needs one step less: second -1 belongs
    // to step -1, not to step 0.
    return unixSeconds % totpStepSeconds < 0 ? step - 1 : step;
}

std::int64_t totpStep(std::chrono::system_clock::time_point time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    return totpStep(static_cast<std::int64_t>(seconds));
}

std::string totpCode(const std::string& key, std::int64_t step) {
    std::string counter(8, '\0');
    auto value = static_cast<std::uint64_t>(step);
    // Writes the counter big-endian, lowest byte last, as HOTP requires.
    for (int i = 7; i >= 0; --i) {
        counter[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    std::string mac = base::hmacSha1(key, counter);
    const base::WipeOnExit macWiped(mac);
    // Dynamic truncation (RFC 4226, 5.3).
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(mac[i])); };
    // The offset is 0 to 15, so the four bytes read end at index 18 at most, inside the 20 bytes
    // of a SHA-1 MAC. Masking the top bit keeps the number within 31 bits.
    const std::size_t offset = byte(mac.size() - 1) & 0x0F;
    const std::uint32_t binary = ((byte(offset) & 0x7F) << 24) | (byte(offset + 1) << 16) |
                                 (byte(offset + 2) << 8) | byte(offset + 3);
    std::string code = std::to_string(binary % 1000000);
    // Restores leading zeros: 5000042 leaves 42, which becomes "000042". The remainder has at most
    // six digits, so the count cannot go below zero.
    code.insert(0, 6 - code.size(), '0');
    return code;
}

}  // namespace oauth
