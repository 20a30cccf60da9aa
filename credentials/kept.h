// AWS credentials kept in the token file between runs, so that the AWS tools,
// which ask for credentials before every command, need not cost a renewal and
// an identity-pool call each time.
#pragma once

#include "credentials/identity_wire.h"
#include "files/auth_result.h"

#include <cstdint>
#include <string>

namespace credentials {

// Kept credentials are handed out only while more than this is left of
// them: botocore asks again from 15 minutes before their expiry, and what it
// is handed must outlive that window, or it asks straight back.
constexpr std::int64_t keptMinimumSeconds = 20 * 60;

// The credentials kept in `stored` when they were fetched through
// identityPoolId and have more than keptMinimumSeconds left at `now`
// (seconds since the epoch); false otherwise: none, another identity pool's,
// malformed, or too close to their expiry.
bool usableKept(const files::AuthResult& stored, const std::string& identityPoolId, std::int64_t now,
                Credentials& out);

// `credentials` into the pairs of `result` that keep them.
void keep(files::AuthResult& result, const Credentials& credentials);

}  // namespace credentials
