#include "idp/lifecycle.h"

#include <curl/curl.h>

#include <stdexcept>
#include <string>

namespace idp {

void InitAPI(const SDKOptions&) {
    const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
        throw std::runtime_error(std::string("could not initialise libcurl: ") + curl_easy_strerror(rc));
    }
}

void ShutdownAPI(const SDKOptions&) {
    curl_global_cleanup();
}

}  // namespace idp
