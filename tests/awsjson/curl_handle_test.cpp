// What curl's result codes become.
#include <gtest/gtest.h>

#include "awsjson/curl_handle.h"

namespace {

// Failures of the connection and time-outs may pass, so they can be tried again. Certificate, TLS,
// address and size failures would come back the same, so they are final.
TEST(ErrorFromCurl, NamesAndRetries) {
    const struct {
        CURLcode code;
        const char* name;
        bool retry;
    } cases[] = {
        {CURLE_COULDNT_CONNECT, "NetworkConnection", true},
        {CURLE_COULDNT_RESOLVE_HOST, "NetworkConnection", true},
        {CURLE_RECV_ERROR, "NetworkConnection", true},
        {CURLE_GOT_NOTHING, "NetworkConnection", true},
        {CURLE_OPERATION_TIMEDOUT, "RequestTimeout", true},
        {CURLE_PEER_FAILED_VERIFICATION, "TlsCertificateError", false},
        {CURLE_SSL_CACERT_BADFILE, "TlsCertificateError", false},
        {CURLE_SSL_CONNECT_ERROR, "TlsError", false},
        {CURLE_UNSUPPORTED_PROTOCOL, "InvalidEndpoint", false},
        {CURLE_FILESIZE_EXCEEDED, "ResponseTooLarge", false},
        {CURLE_OUT_OF_MEMORY, "TransportError", false},
    };
    for (const auto& c : cases) {
        // The second argument is curl's own detail text; when it is empty, the message falls back
        // to the general text for the code.
        const awsjson::Error error = awsjson::errorFromCurl(c.code, "");
        EXPECT_EQ(error.name(), c.name) << c.code;
        EXPECT_EQ(error.retryable(), c.retry) << c.code;
        // Without curl's detail, curl's text for the code.
        EXPECT_EQ(error.message(), curl_easy_strerror(c.code));
    }
    // A line feed in the detail is written as the four characters \x0A, which keeps the message on
    // one line for logs and error output.
    EXPECT_EQ(awsjson::errorFromCurl(CURLE_COULDNT_CONNECT, "Failed to connect\nto x").message(),
              "Failed to connect\\x0Ato x");
}

}  // namespace
