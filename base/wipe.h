// Wiping secrets from memory: the password, the client secret and the tokens
// are overwritten in every copy the tool makes of them once it is done with
// that copy, so that no freed buffer holds them. (OPENSSL_cleanse: a write the
// compiler cannot drop.)
//
// Freed memory is wiped too, whoever held it: the program's own operator
// delete overwrites each block before it frees it (wipe.cpp; not in sanitizer
// builds, whose own operators check each delete), so that the copies a
// growing string or a parsed JSON value leaves behind hold nothing;
// OpenSSL (after wipeFreedMemory()) and libcurl (given the functions below)
// allocate with functions that do the same.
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

// The C allocation functions, except that each block is overwritten before it
// is freed, and a block that realloc moves is overwritten where it was.
void* wipingMalloc(std::size_t size);
void* wipingCalloc(std::size_t count, std::size_t size);
void* wipingRealloc(void* block, std::size_t size);
char* wipingStrdup(const char* text);
void wipingFree(void* block);

// Makes OpenSSL allocate with the functions above. Works only before OpenSSL
// allocates anything: the first thing a run does. false when it came too late.
bool wipeFreedMemory();

}  // namespace base
