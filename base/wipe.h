// Wiping secrets from memory: the password, the client secret and the tokens
// are overwritten in every copy the tool makes of them once it is done with
// that copy, so that no freed buffer holds them. (OPENSSL_cleanse: a write the
// compiler cannot drop.)
#pragma once

#include <cstddef>
#include <string>

namespace base {

// Overwrites the bytes.
void wipe(void* data, std::size_t size);

// Overwrites the string's characters, then empties it.
void wipe(std::string& secret);

// Wipes the string it names when it goes out of scope, on every path.
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& secret) : secret_(secret) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { wipe(secret_); }

private:
    std::string& secret_;
};

}  // namespace base
