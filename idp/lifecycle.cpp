/*
 * Guards libcurl's process-wide set-up with one mutex and one flag. StartTransport() sets the flag
 * only once initialisation has succeeded, and ShutdownAPI() cleans up only when it is set.
 */
#include "idp/lifecycle.h"

#include <curl/curl.h>

#include <mutex>

namespace idp {

namespace {

// Whether curl_global_init() succeeded and awaits its curl_global_cleanup().
struct Transport {
    std::mutex mutex;
    bool started = false;
};

Transport& transport() {
    static Transport instance;
    return instance;
}

}  // namespace

void InitAPI(const SDKOptions&) {}

void ShutdownAPI(const SDKOptions&) {
    auto& state = transport();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.started) {
        // Clearing the flag makes a second shut-down do nothing and lets a later StartTransport()
        // initialise again.
        curl_global_cleanup();
        state.started = false;
    }
}

bool StartTransport(std::string& why) {
    auto& state = transport();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.started) {
        return true;
    }
    const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
        why = std::string("could not initialise libcurl: ") + curl_easy_strerror(rc);
        return false;
    }
    state.started = true;
    return true;
}

}  // namespace idp
