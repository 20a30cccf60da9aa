/*
 * Manages a curl easy handle and its header list, and turns curl's result codes into named errors.
 * post() adds its header lines through appendHeader(), runs the transfer on a CurlEasy, and passes
 * a failed code with errorText() to errorFromCurl(). It must read that text before reset(), which
 * empties the buffer.
 */
#include "awsjson/curl_handle.h"

#include <algorithm>

namespace awsjson {

CurlEasy::CurlEasy() : handle_(curl_easy_init()) {
    // The buffer is declared before the handle, so it already exists when curl is given its
    // address.
    if (handle_ && curl_easy_setopt(handle_.get(), CURLOPT_ERRORBUFFER, errorBuffer_.data()) != CURLE_OK) {
        handle_.reset();
    }
}

void CurlEasy::reset() {
    if (!handle_) {
        return;
    }
    curl_easy_reset(handle_.get());
    // Curl may fail without writing a text; a leftover one would then be reported for the next
    // transfer.
    errorBuffer_.fill('\0');
    if (curl_easy_setopt(handle_.get(), CURLOPT_ERRORBUFFER, errorBuffer_.data()) != CURLE_OK) {
        handle_.reset();
    }
}

std::string CurlEasy::errorText() const {
    const auto end = std::find(errorBuffer_.begin(), errorBuffer_.end(), '\0');
    std::string text(errorBuffer_.begin(), end);
    // curl's texts sometimes end in a line feed.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

bool appendHeader(CurlHeaders& list, const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) {
        return false;  // `list` still owns the old list
    }
    // Curl returns a new head only for an empty list. Later appends return the head already owned,
    // and resetting to that same pointer would free the list still in use.
    if (head != list.get()) {
        list.release();  // the old head is now part of the list `head` starts
        list.reset(head);
    }
    return true;
}

Error errorFromCurl(CURLcode code, const std::string& detail) {
    const std::string message = detail.empty() ? std::string(curl_easy_strerror(code)) : detail;
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return Error("RequestTimeout", message, true);
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return Error("NetworkConnection", message, true);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return Error("TlsCertificateError", message);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return Error("TlsError", message);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return Error("InvalidEndpoint", message);
    // post() reports this code itself, naming the byte limit, before it would call here.
    case CURLE_FILESIZE_EXCEEDED:
        return Error("ResponseTooLarge", message);
    case CURLE_WEIRD_SERVER_REPLY:
        return Error("InvalidResponse", message);
    default:
        return Error("TransportError", message);
    }
}

}  // namespace awsjson
