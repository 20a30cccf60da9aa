// Reading small files that come from outside the tool (the token file, a
// password or client-secret file, a key file) without letting them block or
// swamp the run.
//
// readRegularFile() follows symbolic links by the rules of shared_dir.h, opens
// the file they lead to once (O_NONBLOCK, so a FIFO in its place cannot block;
// O_NOFOLLOW), checks through that descriptor that it is a regular file of at
// most maxBytes that its directory lets this user trust, and reads it whole. readFirstLine() gives the file's first
// line without its line end ("\n" or "\r\n"). On failure both return false and
// say why in `reason`, in words for a user; `cannotOpen` tells a file that
// could not be opened at all (missing, no permission) from one that was opened
// and refused.
#pragma once

#include <cstddef>
#include <string>

namespace oauth {

struct FileProblem {
    bool cannotOpen = false;
    std::string reason;
};

bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text, FileProblem& problem);

bool readFirstLine(const std::string& path, std::size_t maxBytes, std::string& line, FileProblem& problem);

}  // namespace oauth
