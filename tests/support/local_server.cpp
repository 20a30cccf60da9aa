/*
 * Plays back a script of HTTP answers over loopback sockets, from a thread that polls in 10 ms
 * steps so that it notices the stop flag. The constructor listens first and then starts the
 * thread; run() accepts a connection and serve() reads, records and answers its request. The mutex
 * guards the connection count and the recorded requests, which a test may read while the server
 * runs. stop() joins the thread before it drains and closes the listener, so the two never use it
 * at once.
 */
#include "local_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace support {

namespace {

std::string lower(std::string text) {
    for (char& c : text) {
        // tolower() is undefined for negative values other than EOF, which a plain char above 0x7F
        // can be, hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

int listenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket() failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() then writes it into address in
    // network byte order.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("could not listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // Hang-ups and errors count as readable too, so the accept or recv that follows reports them;
    // a timeout or an interrupted poll gives false.
    return ::poll(&p, 1, timeoutMs) > 0;
}

void sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send() may take only part of the data, so the loop goes on from sent. MSG_NOSIGNAL turns
        // a closed peer into an error return instead of a SIGPIPE that could end the test process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;  // the client went away; fine for a test peer
        }
        sent += static_cast<std::size_t>(n);
    }
}

const char* reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

}  // namespace

std::string ReceivedRequest::header(const std::string& name) const {
    // The colon is part of the comparison, so "Content" does not match a "Content-Length: 5" line;
    // the first matching line wins.
    const std::string wanted = lower(name) + ":";
    for (const auto& line : headerLines) {
        if (lower(line.substr(0, wanted.size())) == wanted) {
            const auto start = line.find_first_not_of(' ', wanted.size());
            return start == std::string::npos ? "" : line.substr(start);
        }
    }
    return "";
}

LocalServer::LocalServer(std::vector<CannedAnswer> script) : script_(std::move(script)) {
    listener_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { run(); });
}

LocalServer::~LocalServer() {
    stop();
}

std::string LocalServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

// May run twice, as when the destructor follows an explicit call: the thread is then no longer
// joinable and listener_ is -1.
void LocalServer::stop() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listener_ >= 0) {
        // Count what reached the backlog but was never served.
        ::fcntl(listener_, F_SETFL, O_NONBLOCK);
        for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ::close(fd);
            std::lock_guard<std::mutex> lock(mutex_);
            ++connections_;
        }
        ::close(listener_);
        listener_ = -1;
    }
}

std::size_t LocalServer::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

std::vector<ReceivedRequest> LocalServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void LocalServer::run() {
    while (!stopping_) {
        if (!readable(listener_, 10)) {
            continue;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++connections_;
        }
        serve(fd);
        ::close(fd);
    }
}

void LocalServer::serve(int fd) {
    std::string data;
    std::size_t headerEnd = std::string::npos;
    std::size_t bodyLength = 0;
    ReceivedRequest request;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stopping_ && std::chrono::steady_clock::now() < giveUp) {
        // The 4 is the length of "\r\n\r\n": with headerEnd at 50 and a 10-byte body, reading ends
        // at 64 bytes.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + bodyLength) {
            break;
        }
        if (!readable(fd, 10)) {
            continue;
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return;
        }
        data.append(chunk, static_cast<std::size_t>(n));
        if (static_cast<unsigned char>(data[0]) == 0x16) {
            // A TLS handshake on this plain port: answer in plain HTTP.
            sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        // Searching all of data finds a terminator split over two reads; once headerEnd is set,
        // the headers are not parsed again.
        if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
            std::size_t lineStart = 0;
            while (lineStart < headerEnd) {
                std::size_t lineEnd = data.find("\r\n", lineStart);
                const std::string line = data.substr(lineStart, lineEnd - lineStart);
                if (lineStart == 0) {
                    request.requestLine = line;
                } else {
                    request.headerLines.push_back(line);
                }
                lineStart = lineEnd + 2;
            }
            const std::string length = request.header("Content-Length");
            bodyLength = length.empty() ? 0 : std::stoul(length);
        }
    }
    // Without complete headers nothing is recorded and the script does not advance, though run()
    // has counted the connection.
    if (headerEnd == std::string::npos) {
        return;
    }
    request.body = data.substr(headerEnd + 4, bodyLength);
    CannedAnswer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The index is taken before the push: with two answers, requests one to four get entries
        // 0, 1, 1, 1. Recording comes before sending, so a client that has its answer finds its
        // request in requests().
        const std::size_t index = std::min(requests_.size(), script_.size() - 1);
        answer = script_.at(index);
        requests_.push_back(request);
    }
    if (answer.hang) {
        while (!stopping_) {
            char byte;
            // Bytes that still arrive are read and dropped; a closed connection, a receive error
            // or the stop flag ends the wait.
            if (readable(fd, 10) && ::recv(fd, &byte, 1, 0) <= 0) {
                return;  // the client gave up
            }
        }
        return;
    }
    std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
    text += "Content-Type: application/x-amz-json-1.1\r\nConnection: close\r\n";
    // Without a length, the client sees the end of the body when run() closes the socket after
    // serve() returns.
    if (!answer.untilClose) {
        text += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    }
    for (const auto& line : answer.headers) {
        text += line + "\r\n";
    }
    text += "\r\n" + answer.body;
    sendAll(fd, text);
}

int unusedPort() {
    int port = 0;
    ::close(listenOnLoopback(port));
    return port;
}

}  // namespace support
