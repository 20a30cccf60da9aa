// The failure of a service call, carried up to main() and reported there as one
// diagnostic line. what() is "<exception name>: <message>".
#pragma once

#include <exception>
#include <string>

namespace oauth {

class Exception : public std::exception {
public:
    explicit Exception(std::string text) : message(std::move(text)) {}
    ~Exception() override = default;
    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
    // The service throttled the call past its retries; the wait its last
    // answer asked for (0: none).
    bool throttled = false;
    long long retryAfterMs = 0;
};

}  // namespace oauth
