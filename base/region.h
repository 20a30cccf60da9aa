// Region names and the addresses of the Cognito services that follow from them.
#pragma once

#include <string>

namespace base {

// True when `region` is a DNS host label: 1 to 63 letters, digits and
// hyphens, with no hyphen at either end. Nothing is sent for any other.
bool isValidRegion(const std::string& region);

// "https://cognito-idp.<region>.amazonaws.com/" (".amazonaws.com.cn/" for
// regions beginning "cn-"): the service's address in the region, and the base
// of its pools' token issuers. The region is not checked here.
std::string userPoolServiceUrl(const std::string& region);

// "https://cognito-identity.<region>.amazonaws.com/" (".amazonaws.com.cn/" for
// regions beginning "cn-"): the identity-pool service's address in the region.
std::string identityServiceUrl(const std::string& region);

}  // namespace base
