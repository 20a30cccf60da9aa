// Owners of C resources. std::unique_ptr<T, Free<T_free>> calls T_free exactly
// once when the owner goes, on every path, and stores nothing besides the
// pointer (OpenSSL and libcurl objects); Descriptor closes a file descriptor.
// Never write move operations for such owners by hand.
#pragma once

#include <unistd.h>

namespace base {

template <auto F>
struct Free {
    template <class T>
    void operator()(T* p) const noexcept {
        F(p);
    }
};

// A file descriptor, closed when its owner goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }
    // Holds fd from now on, after closing the one held before.
    void reset(int fd) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }
    // Hands the descriptor over: it is no longer closed here.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace base
