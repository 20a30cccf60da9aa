// Test helper: collects what is written to a standard stream while in scope.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

class stream_capture {
public:
    explicit stream_capture(std::ostream& stream) : stream_(stream), saved_(stream.rdbuf(text_.rdbuf())) {}
    ~stream_capture() { stream_.rdbuf(saved_); }
    stream_capture(const stream_capture&) = delete;
    stream_capture& operator=(const stream_capture&) = delete;

    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::ostream& stream_;
    std::streambuf* saved_;
};
