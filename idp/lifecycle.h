// Start-up and shut-down of the service layer.
//
// InitAPI() must run once before any client call and ShutdownAPI() once after
// the last; both take the same options value so that a caller can keep it next
// to the lifetime it brackets. Underneath they set up and release libcurl's
// process-wide state, which is not safe to do while other threads use curl.
#pragma once

namespace idp {

// Nothing to set today; kept so that start-up and shut-down take the same value.
struct SDKOptions {};

// Initialises libcurl. Throws std::runtime_error if that fails.
void InitAPI(const SDKOptions& options);

// Releases what InitAPI() set up.
void ShutdownAPI(const SDKOptions& options);

}  // namespace idp
