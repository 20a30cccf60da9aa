// The token listing and the token file.
//
// The listing is a sequence of pairs, each written as label, line feed, value,
// line feed, line feed; the full form has six pairs, the renewal form the first
// two; either is followed by the three pairs of the remembered device
// ("deviceKey:", "deviceGroupKey:", "devicePassword:") when there is one, and
// then by the identity pairs ("identityPoolId:", "identityId:") when the
// result holds either, then by "idToken:" when it holds an id token, then by
// "userPoolBackoff:" and "identityPoolBackoff:", each when it holds one, and
// last by "serviceClockAhead:" when it holds one. The token file
// (token_file.h) holds a listing.
//
// The AWS credentials kept between runs are listed apart, in a file of their
// own (token_file.h): the four pairs "accessKeyId:", "secretKey:",
// "sessionToken:" and "expiration:". A token file of an earlier version may
// still end with them; they are read past, and not kept.
#pragma once

#include "files/auth_result.h"

#include <cstddef>
#include <string>
#include <vector>

namespace files {

enum class ListingForm { Full, Renewal };

// One pair: label, line feed, value, line feed, line feed.
std::string listingPair(const std::string& label, const std::string& value);

std::string tokenListing(const AuthResult& result, ListingForm form);

// The four pairs of the kept AWS credentials.
std::string credentialsListing(const AuthResult& result);

// Reads a listing. The first word must be "accessToken:" or "refreshToken:";
// then every pair is read until the first word that is not a label, or is a
// label seen before. A label followed directly by another label, or by the
// end, has an empty value.
bool parseTokenText(const std::string& text, AuthResult& out);

// Reads what credentialsListing() wrote: the four pairs in their order, each
// with a value, and nothing else; false for any other text.
bool parseCredentialsText(const std::string& text, AuthResult& out);

// Each field of a result with the label it is listed under, in listing order.
struct ListedField {
    const char* label;
    std::string* value;
};
std::vector<ListedField> listedFields(AuthResult& result);

// Whether a value would be read back as a label: a word that ends in ':'.
// Such a value cannot be listed.
bool looksLikeLabel(const std::string& value);

}  // namespace files
