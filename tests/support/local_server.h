// A tiny HTTP/1.1 server on 127.0.0.1 for the client tests.
//
// It runs in a thread of the test, takes one connection at a time, reads one
// request (headers and a Content-Length body), records it, and sends the next
// answer of its script (the last one repeats), then closes the connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace support {

struct CannedAnswer {
    int status = 200;
    std::string body;
    // Extra header lines, "Name: value".
    std::vector<std::string> headers;
    // Send no Content-Length: the body ends when the connection closes.
    bool untilClose = false;
    // Read the request, then answer nothing until the server stops.
    bool hang = false;
};

struct ReceivedRequest {
    std::string requestLine;
    std::vector<std::string> headerLines;
    std::string body;
    // Value of the header `name` (case-insensitive), empty if absent.
    std::string header(const std::string& name) const;
};

class LocalServer {
public:
    explicit LocalServer(std::vector<CannedAnswer> script);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // "http://127.0.0.1:<port>/"
    std::string url() const;
    // Stops serving; connections still waiting in the backlog are counted.
    void stop();
    // Connections accepted so far.
    std::size_t connections() const;
    std::vector<ReceivedRequest> requests() const;

private:
    void run();
    void serve(int fd);

    std::vector<CannedAnswer> script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::size_t connections_ = 0;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
int unusedPort();

}  // namespace support
