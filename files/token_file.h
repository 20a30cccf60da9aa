// The token listing and the token file.
//
// The listing is a sequence of pairs, each written as label, line feed, value,
// line feed, line feed; the full form has six pairs, the renewal form the first
// two; either is followed by the three pairs of the remembered device
// ("deviceKey:", "deviceGroupKey:", "devicePassword:") when there is one, and
// then by the identity pairs ("identityPoolId:", "identityId:") when the
// result holds either. The token file holds a listing; it is read by the rules of
// small_file.h, replaced as a whole (replace.h) and used by one run at a time
// (lock.h).
#pragma once

#include "files/auth_result.h"

#include <cstddef>
#include <string>

namespace files {

enum class ListingForm { Full, Renewal };

// Token files larger than this are not read.
constexpr std::size_t maxTokenFileBytes = 1024 * 1024;

// One pair: label, line feed, value, line feed, line feed.
std::string listingPair(const std::string& label, const std::string& value);

std::string tokenListing(const AuthResult& result, ListingForm form);

// Reads a listing. The first word must be "accessToken:" or "refreshToken:";
// then every pair is read until the first word that is not a label, or is a
// label seen before. A label followed directly by another label, or by the
// end, has an empty value.
bool parseTokenText(const std::string& text, AuthResult& out);

// parseTokenText on the file's contents. false for a missing, unreadable or
// empty file or one without a token key first; problem is set, in addition,
// when the path is not a regular file or the file is too large.
bool readTokenFile(const std::string& path, AuthResult& out, std::string& problem);

}  // namespace files
