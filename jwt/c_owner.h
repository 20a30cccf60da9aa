// Ownership of C libraries' objects: std::unique_ptr<T, Free<T_free>> calls
// T_free exactly once when the owner goes, on every path, and stores nothing
// besides the pointer. Used by the token layer (OpenSSL) and the service layer
// (libcurl). Never write move operations for such owners by hand.
#pragma once

namespace jwt {

template <auto F>
struct Free {
    template <class T>
    void operator()(T* p) const noexcept {
        F(p);
    }
};

}  // namespace jwt
