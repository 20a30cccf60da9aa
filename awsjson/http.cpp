#include "awsjson/http.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <new>

#include "awsjson/config.h"
#include "awsjson/curl_handle.h"
#include "base/real_time.h"

namespace awsjson {

namespace {

// What the callbacks collect while curl runs.
struct Receiver {
    std::size_t maxBody = 0;
    std::size_t maxHeaders = 0;
    std::string body;
    std::size_t headerBytes = 0;
    std::string errorType;
    std::string retryAfter;
    std::string amzRetryAfter;
    std::string date;
    bool bodyTooLarge = false;
    bool headersTooLarge = false;
    bool outOfMemory = false;
};

bool startsWithNoCase(const std::string& text, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size() ||
            std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

std::string trim(const std::string& text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    auto begin = std::find_if_not(text.begin(), text.end(), isBlank);
    auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), isBlank).base();
    return std::string(begin, end);
}

// Returning less than the size handed in makes curl stop with CURLE_WRITE_ERROR.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& receiver = *static_cast<Receiver*>(user);
    const size_t length = size * count;
    if (length > receiver.maxBody || receiver.body.size() > receiver.maxBody - length) {
        receiver.bodyTooLarge = true;
        return 0;
    }
    try {
        receiver.body.append(data, length);
    } catch (const std::bad_alloc&) {
        receiver.outOfMemory = true;
        return 0;
    }
    return length;
}

// Called once per header line, the status line included.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& receiver = *static_cast<Receiver*>(user);
    const size_t length = size * count;
    if (length > receiver.maxHeaders || receiver.headerBytes > receiver.maxHeaders - length) {
        receiver.headersTooLarge = true;
        return 0;
    }
    receiver.headerBytes += length;
    try {
        const std::string line(data, length);
        const auto value = [&line] { return trim(line.substr(line.find(':') + 1)); };
        if (startsWithNoCase(line, "HTTP/")) {
            // A new answer begins (after an interim one): forget the old headers.
            receiver.errorType.clear();
            receiver.retryAfter.clear();
            receiver.amzRetryAfter.clear();
            receiver.date.clear();
        } else if (startsWithNoCase(line, "x-amzn-ErrorType:")) {
            receiver.errorType = value();
        } else if (startsWithNoCase(line, "Retry-After:")) {
            receiver.retryAfter = value().substr(0, maxRetryHeaderLength);
        } else if (startsWithNoCase(line, "x-amz-retry-after:")) {
            receiver.amzRetryAfter = value().substr(0, maxRetryHeaderLength);
        } else if (startsWithNoCase(line, "Date:")) {
            receiver.date = value().substr(0, maxDateHeaderLength);
        }
    } catch (const std::bad_alloc&) {
        receiver.outOfMemory = true;
        return 0;
    }
    return length;
}

// Applies curl options one after the other and remembers the first failure.
class Options {
public:
    explicit Options(CURL* handle) : handle_(handle) {}

    template <class V>
    void set(CURLoption option, V value) {
        if (result_ == CURLE_OK) {
            result_ = curl_easy_setopt(handle_, option, value);
            if (result_ != CURLE_OK) {
                failed_ = option;
            }
        }
    }

    bool ok() const { return result_ == CURLE_OK; }
    Error error() const {
        return Error("TransportError", "could not set up the HTTP request (curl option " + std::to_string(failed_) +
                                           "): " + curl_easy_strerror(result_));
    }

private:
    CURL* handle_;
    CURLcode result_ = CURLE_OK;
    int failed_ = 0;
};

// Resets the handle when the exchange ends, so that it keeps no option and no
// pointer into that exchange.
class ResetWhenDone {
public:
    explicit ResetWhenDone(CurlEasy& easy) : easy_(easy) {}
    ~ResetWhenDone() { easy_.reset(); }
    ResetWhenDone(const ResetWhenDone&) = delete;
    ResetWhenDone& operator=(const ResetWhenDone&) = delete;

private:
    CurlEasy& easy_;
};

// libcurl's default CA file on a handle that has just been reset, when a
// hashed CA directory is its default as well and can be tried alone (see
// http.h); else empty. A copy: the handle frees its own when the option is set.
std::string bundleBesideHashedDirectory(CURL* handle) {
    char* bundle = nullptr;
    char* directory = nullptr;
    // Both answers need libcurl 7.84 or later; an older one keeps its defaults.
    if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &bundle) != CURLE_OK ||
        curl_easy_getinfo(handle, CURLINFO_CAPATH, &directory) != CURLE_OK || bundle == nullptr ||
        !isHashedCaDirectory(directory)) {
        return std::string();
    }
    return bundle;
}

}  // namespace

HttpOutcome post(const HttpRequest& request, CurlEasy& easy) {
    // The header list must outlive the handle's use of it.
    CurlHeaders headers;
    for (const auto& line : request.headers) {
        if (!appendHeader(headers, line)) {
            return Error("TransportError", "could not build the request headers: out of memory");
        }
    }
    if (!easy.ok()) {
        return Error("TransportError", "could not create a curl handle");
    }
    Receiver receiver;
    const ResetWhenDone resetWhenDone(easy);
    receiver.maxBody = request.maxResponseBytes;
    receiver.maxHeaders = request.maxHeaderBytes;

    const long timeoutMs = std::max(1L, request.timeoutMs);
    Options options(easy.get());
    options.set(CURLOPT_URL, request.url.c_str());
    options.set(CURLOPT_PROTOCOLS_STR, "http,https");
    options.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    options.set(CURLOPT_FOLLOWLOCATION, 0L);
    options.set(CURLOPT_NOSIGNAL, 1L);
    options.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    options.set(CURLOPT_POST, 1L);
    options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    options.set(CURLOPT_POSTFIELDS, request.body.data());
    options.set(CURLOPT_HTTPHEADER, headers.get());
    options.set(CURLOPT_TIMEOUT_MS, timeoutMs);
    if (request.connectTimeoutMs > 0) {
        options.set(CURLOPT_CONNECTTIMEOUT_MS, std::min(request.connectTimeoutMs, timeoutMs));
    }
    options.set(CURLOPT_SSL_VERIFYPEER, 1L);
    options.set(CURLOPT_SSL_VERIFYHOST, 2L);
    struct curl_blob bundle;
    // Set when the system's CA directory is tried alone: the bundle to add if
    // it does not vouch for the server.
    std::string systemBundle;
    if (!request.caBundle.empty()) {
        // The bundle replaces the system's store: it takes the place of
        // libcurl's default CA file, and the default CA directory is not
        // searched either. libcurl keeps a copy.
        bundle.data = const_cast<char*>(request.caBundle.data());
        bundle.len = request.caBundle.size();
        bundle.flags = CURL_BLOB_COPY;
        options.set(CURLOPT_CAINFO_BLOB, &bundle);
        options.set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        options.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    } else if (!easy.needsSystemBundle()) {
        systemBundle = bundleBesideHashedDirectory(easy.get());
        if (!systemBundle.empty()) {
            options.set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        }
    }
    // Refuses an announced length over the cap before reading; onBody() caps
    // what arrives either way.
    options.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxResponseBytes));
    options.set(CURLOPT_WRITEFUNCTION, &onBody);
    options.set(CURLOPT_WRITEDATA, static_cast<void*>(&receiver));
    options.set(CURLOPT_HEADERFUNCTION, &onHeader);
    options.set(CURLOPT_HEADERDATA, static_cast<void*>(&receiver));
    if (!options.ok()) {
        return options.error();
    }

    const auto started = std::chrono::steady_clock::now();
    auto sentAt = base::realTimeNow();
    CURLcode code = curl_easy_perform(easy.get());
    if (code == CURLE_PEER_FAILED_VERIFICATION && !systemBundle.empty()) {
        // The directory alone did not vouch for the server: once more with
        // the bundle too, in what is left of the exchange's time.
        easy.markNeedsSystemBundle();
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        const long left = timeoutMs - static_cast<long>(spent.count());
        if (left > 0) {
            options.set(CURLOPT_CAINFO, systemBundle.c_str());
            options.set(CURLOPT_TIMEOUT_MS, left);
            if (request.connectTimeoutMs > 0) {
                options.set(CURLOPT_CONNECTTIMEOUT_MS, std::min(request.connectTimeoutMs, left));
            }
            if (!options.ok()) {
                return options.error();
            }
            sentAt = base::realTimeNow();
            code = curl_easy_perform(easy.get());
        }
    }
    const auto receivedAt = base::realTimeNow();
    long status = 0;
    if (curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        status = 0;
    }
    if (code != CURLE_OK) {
        if (receiver.outOfMemory) {
            throw std::bad_alloc();
        }
        if (receiver.headersTooLarge) {
            return Error("ResponseTooLarge",
                         "the answer's headers exceed the limit of " + std::to_string(request.maxHeaderBytes) + " bytes",
                         false, status);
        }
        if (receiver.bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            return Error("ResponseTooLarge",
                         "the answer exceeds the limit of " + std::to_string(request.maxResponseBytes) + " bytes", false,
                         status);
        }
        return errorFromCurl(code, easy.errorText());
    }
    HttpAnswer answer;
    answer.status = status;
    answer.errorTypeHeader = std::move(receiver.errorType);
    answer.body = std::move(receiver.body);
    answer.retryAfterHeader = std::move(receiver.retryAfter);
    answer.amzRetryAfterHeader = std::move(receiver.amzRetryAfter);
    answer.dateHeader = std::move(receiver.date);
    answer.sentAt = sentAt;
    answer.receivedAt = receivedAt;
    return answer;
}

bool endpointHost(const std::string& url, std::string& host, std::string& why) {
    CurlUrl parsed(curl_url());
    if (!parsed) {
        why = "out of memory";
        return false;
    }
    const CURLUcode set = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
    if (set != CURLUE_OK) {
        why = curl_url_strerror(set);
        return false;
    }
    char* raw = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) {
        why = "no scheme";
        return false;
    }
    const CurlString scheme(raw);
    if (std::string(scheme.get()) != "http" && std::string(scheme.get()) != "https") {
        why = "the scheme is neither http nor https";
        return false;
    }
    raw = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) {
        why = "no host";
        return false;
    }
    const CurlString name(raw);
    host = name.get();
    if (host.empty()) {
        why = "no host";
        return false;
    }
    return true;
}

}  // namespace awsjson
