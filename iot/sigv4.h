// AWS Signature Version 4 for requests signed in their query string (the
// presigned URLs that WebSocket and browser clients use): the percent-encoding
// SigV4 asks for, the canonical request, the string to sign, the signing key
// and the signature, over the SHA-256 and HMAC-SHA256 of base/digest.h.
// Pure functions of their arguments: the caller gives the time. The signing
// key and the secret key are secrets; what this module derives from them is
// wiped before it is let go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace iot {

// Every byte but the unreserved A-Z a-z 0-9 - _ . ~ as %XX (upper-case hex
// digits); '/' is kept as it is when `keepSlash` (a path), encoded otherwise.
std::string uriEncode(const std::string& bytes, bool keepSlash = false);

// Lower-case hex digits of `bytes`.
std::string hexText(const std::string& bytes);

// The hex SHA-256 of an empty body: the payload hash of a GET.
std::string emptyPayloadHash();

// "YYYYMMDDTHHMMSSZ" of `seconds` since the epoch, UTC: X-Amz-Date.
std::string amzDate(std::int64_t seconds);

// A query parameter as it means, not encoded.
struct QueryParameter {
    std::string name;
    std::string value;
};

// A header as it is sent; its name in any case.
struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;                 // "GET"
    std::string path;                   // the canonical URI, as sent: "/mqtt"
    std::vector<QueryParameter> query;  // not encoded
    std::vector<Header> headers;        // the headers that are signed
    std::string payloadHash;            // hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
};

// The parameters encoded with uriEncode(), sorted by encoded name, then by
// encoded value, as NAME=VALUE joined by '&'.
std::string canonicalQueryString(const std::vector<QueryParameter>& query);

// The header names in lower case, sorted, joined by ';'.
std::string signedHeaders(const std::vector<Header>& headers);

// METHOD, path, canonical query string, the canonical headers (lower-case
// names sorted, values trimmed with inner runs of blanks made one, each line
// ended by a line feed), the signed headers and the payload hash, one per
// line.
std::string canonicalRequest(const Request& request);

// "YYYYMMDD/REGION/SERVICE/aws4_request".
std::string credentialScope(const std::string& date, const std::string& region, const std::string& service);

// "AWS4-HMAC-SHA256", the X-Amz-Date, the scope and the hex SHA-256 of the
// canonical request, one per line.
std::string stringToSign(const std::string& amzDate, const std::string& scope, const std::string& canonicalRequest);

// HMAC chain from "AWS4" + secret key over the date (YYYYMMDD), the region,
// the service and "aws4_request": 32 bytes, a secret.
std::string signingKey(const std::string& secretKey, const std::string& date, const std::string& region,
                       const std::string& service);

// Hex HMAC-SHA256 of the string to sign under the signing key.
std::string signature(const std::string& signingKey, const std::string& stringToSign);

// What presignedQuery() signs with. The secret key stays the caller's.
struct SigningKeys {
    const std::string& accessKeyId;
    const std::string& secretKey;
};

struct Presigning {
    std::string region;
    std::string service;
    std::int64_t seconds = 0;  // the time of signing, UTC
    long expiresSeconds = 0;   // X-Amz-Expires
};

// The query string of `request` signed in its query: its own parameters with
// X-Amz-Algorithm, X-Amz-Credential, X-Amz-Date, X-Amz-Expires and
// X-Amz-SignedHeaders, in canonical order, then "&X-Amz-Signature=HEX".
// `request.query` must not hold any of these already.
std::string presignedQuery(const Request& request, const SigningKeys& keys, const Presigning& how);

}  // namespace iot
