#include "base/wipe.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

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

void* wipingMalloc(std::size_t size) {
    return std::malloc(size);
}

void* wipingCalloc(std::size_t count, std::size_t size) {
    return std::calloc(count, size);
}

// The block as malloc gave it: malloc_usable_size() is what it can hold,
// which covers every byte ever written to it.
void wipingFree(void* block) {
    if (block != nullptr) {
        wipe(block, malloc_usable_size(block));
        std::free(block);
    }
}

// Never moves a block with realloc itself, which would leave the old one
// as it was: a block that must grow is copied, and the old one wiped.
void* wipingRealloc(void* block, std::size_t size) {
    if (block == nullptr) {
        return std::malloc(size);
    }
    if (size == 0) {
        wipingFree(block);
        return nullptr;
    }
    const std::size_t held = malloc_usable_size(block);
    if (size <= held) {
        return block;
    }
    void* moved = std::malloc(size);
    if (moved != nullptr) {
        std::memcpy(moved, block, held);
        wipingFree(block);
    }
    return moved;
}

char* wipingStrdup(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) {
        std::memcpy(copy, text, size);
    }
    return copy;
}

namespace {

void* opensslMalloc(std::size_t size, const char* /*file*/, int /*line*/) {
    return wipingMalloc(size);
}

void* opensslRealloc(void* block, std::size_t size, const char* /*file*/, int /*line*/) {
    return wipingRealloc(block, size);
}

void opensslFree(void* block, const char* /*file*/, int /*line*/) {
    wipingFree(block);
}

}  // namespace

bool wipeFreedMemory() {
    return CRYPTO_set_mem_functions(opensslMalloc, opensslRealloc, opensslFree) == 1;
}

}  // namespace base

// The program's operator new and delete: malloc, and a wiping free. (Not in
// sanitizer builds, whose own operators check how each block is freed.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COGAUTH_SANITIZED_ALLOCATOR
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define COGAUTH_SANITIZED_ALLOCATOR
#endif

#ifndef COGAUTH_SANITIZED_ALLOCATOR

void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void operator delete(void* block) noexcept {
    base::wipingFree(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept {
    base::wipingFree(block);
}

#endif
