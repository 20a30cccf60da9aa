// The token listing and the token file.
//
// The listing is a sequence of pairs, each written as label, line feed, value,
// line feed, line feed; the full form has six pairs, the renewal form the first
// two. The token file holds a listing and is always replaced as a whole: a new
// file is written beside it and renamed over it, so that a reader (or a run cut
// short) sees either the old or the new listing, never a part of one.
#pragma once

#include "oauth/auth_result.h"

#include <cstddef>
#include <iosfwd>
#include <string>

enum class ListingForm { Full, Renewal };

// Token files larger than this are not read.
constexpr std::size_t maxTokenFileBytes = 1024 * 1024;

// One pair: label, line feed, value, line feed, line feed.
std::string listingPair(const std::string& label, const std::string& value);

std::string tokenListing(const oauth::AuthResult& result, ListingForm form);

// Writes text to out, flushing after every line feed.
void writeLines(std::ostream& out, const std::string& text);

// Replaces the file at path (or, for a symbolic link, the file it points to)
// with bytes: a temporary file in the same directory, fsync, rename. A new
// file gets mode 0600, an existing one keeps its mode. On failure the old file
// is untouched and reason says why. After a success, the temporary files that
// killed runs left beside the file are removed.
bool replaceFile(const std::string& path, const std::string& bytes, std::string& reason);

// Reads a listing. The first word must be "accessToken:" or "refreshToken:";
// then every pair is read until the first word that is not a label, or is a
// label seen before. A label followed directly by another label, or by the
// end, has an empty value.
bool parseTokenText(const std::string& text, oauth::AuthResult& out);

// parseTokenText on the file's contents. false for a missing, unreadable or
// empty file or one without a token key first; problem is set, in addition,
// when the path is not a regular file or the file is too large.
bool readTokenFile(const std::string& path, oauth::AuthResult& out, std::string& problem);
