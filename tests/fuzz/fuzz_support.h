// Helpers shared by the fuzz targets.
//
// Each target defines LLVMFuzzerTestOneInput and checks, besides "no crash",
// what the code under test promises; a broken promise aborts, which libFuzzer
// and the replay test both report as a failure. The same sources build into
// libFuzzer programs (COGAUTH_FUZZ) and into replay tests (replay_main.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <unistd.h>

// Aborts with the failed condition when a promise of the code under test does
// not hold. Writes through C stdio, which silenceStreams() leaves alone.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: promise broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace fuzz {

// A stream buffer that takes everything and keeps nothing.
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The code under test reports on std::cout and std::cerr; over millions of
// inputs that output only slows the fuzzer down. Sends both streams to a null
// buffer for the rest of the process. Sanitizer and libFuzzer reports are
// written to the file descriptor, not through these streams.
// The buffer is never destroyed: the streams are flushed at exit, after the
// destructors of static objects have run.
inline void silenceStreams() {
    static NullBuffer* const sink = new NullBuffer;
    static const bool done = [] {
        std::cout.rdbuf(sink);
        std::cerr.rdbuf(sink);
        return true;
    }();
    (void)done;
}

inline std::string text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Splits off the part of `rest` before the first `separator` (all of it when
// there is none) and removes it, with the separator, from `rest`.
inline std::string take(std::string& rest, char separator) {
    const auto at = rest.find(separator);
    std::string part = rest.substr(0, at);
    rest = at == std::string::npos ? std::string() : rest.substr(at + 1);
    return part;
}

// A file of the fuzzer's own for code that reads a path: in the temporary
// directory, named after the target and the process, removed at exit.
class ScratchFile {
public:
    explicit ScratchFile(const char* target) {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/cogauth-fuzz-" + target +
                              "-XXXXXX";
        const int fd = mkstemp(pattern.data());
        FUZZ_CHECK(fd >= 0);
        close(fd);
        path_ = pattern;
    }
    ~ScratchFile() { unlink(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Replaces the file's contents with `bytes`.
    void write(const std::string& bytes) const {
        std::ofstream file(path_, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.close();
        FUZZ_CHECK(!file.fail());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace fuzz
