#include "base/wipe.h"

#include <openssl/crypto.h>

namespace base {

void wipe(void* data, std::size_t size) {
    if (size > 0) {
        OPENSSL_cleanse(data, size);
    }
}

void wipe(std::string& secret) {
    // The whole buffer: a string that was longer once keeps bytes past its
    // size. Growing it to its capacity never moves it, and zeroes those bytes.
    secret.resize(secret.capacity());
    wipe(secret.data(), secret.size());
    secret.clear();
}

}  // namespace base
