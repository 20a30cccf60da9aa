// Start-up and shut-down of the service layer.
//
// InitAPI() must run once before any client call and ShutdownAPI() once after
// the last; both take the same options value so that a caller can keep it next
// to the lifetime it brackets. InitAPI() itself does no work: libcurl's
// process-wide state is set up by the first call that needs it
// (StartTransport), so that a run that makes no service call pays nothing for
// it. ShutdownAPI() releases that state if it was set up; it is not safe while
// other threads use curl.
#pragma once

#include <string>

namespace idp {

// Nothing to set today; kept so that start-up and shut-down take the same value.
struct SDKOptions {};

// Opens the layer's lifetime. Sets up nothing yet and cannot fail.
void InitAPI(const SDKOptions& options);

// Releases what the calls since InitAPI() set up.
void ShutdownAPI(const SDKOptions& options);

// Initialises libcurl on first use; later calls only check that this was
// done. False, with the reason in `why`, if it fails (it is then tried again
// on the next call). Safe to call from several threads.
bool StartTransport(std::string& why);

}  // namespace idp
