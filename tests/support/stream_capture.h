// Test helper: collects what is written to a standard stream's descriptor
// (1 or 2) while in scope, in an unnamed temporary file.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

class stream_capture {
public:
    explicit stream_capture(int fd) : fd_(fd), saved_(dup(fd)), file_(std::tmpfile()) {
        // Text buffered before the capture goes to the old target here; flushed after dup2, it
        // would land in the file.
        std::fflush(nullptr);
        if (file_ != nullptr) {
            dup2(fileno(file_), fd_);
        }
    }
    ~stream_capture() {
        // Flushes while fd_ still points at the file, so that captured text does not reach the
        // restored stream.
        std::fflush(nullptr);
        if (saved_ >= 0) {
            dup2(saved_, fd_);
            close(saved_);
        }
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    stream_capture(const stream_capture&) = delete;
    stream_capture& operator=(const stream_capture&) = delete;

    std::string text() const {
        std::string out;
        if (file_ == nullptr) {
            return out;
        }
        char buffer[4096];
        for (off_t at = 0;;) {
            // pread leaves the file offset alone. fd_ shares that offset, so reading in
            // mid-capture does not move where the next write lands. Output still in a stdio buffer
            // is not included.
            const ssize_t n = pread(fileno(file_), buffer, sizeof buffer, at);
            if (n <= 0) {
                return out;
            }
            out.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
    }

private:
    int fd_;
    int saved_;
    std::FILE* file_;
};
