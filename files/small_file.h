// Reading small files that come from outside the tool (the token file, a
// password or client-secret file, a key file, the clock-offset file) without
// letting them block, swamp the run, or come from someone the tool must not
// trust.
//
// readSmallFile() walks the path by the rules of shared_dir.h (every
// directory on the way, and the file itself in a sticky directory), opens the
// file once in the directory the walk checked, without following a link at
// the end (O_NOFOLLOW) and without blocking (O_NONBLOCK, so a FIFO in its
// place cannot block), and checks through that descriptor that it is a
// regular file that the rules let this user trust; then it reads it. The rules:
// - followLinks: symbolic links at the end of the path are followed too, each
//   checked by the walk; without it, a link there is refused ("a symbolic link").
// - ownerRootOrUser: the file must belong to root or the effective user and
//   be writable by neither group nor others.
// - maxBytes: a larger file is refused, or with cutAtMax only its first
//   maxBytes are read.
// readFirstLine() gives the file's first line without its line end ("\n" or
// "\r\n"). On failure both return false and say why in `problem.reason`, in
// words for a user; `problem.cannotOpen` tells a file that could not be
// opened at all (missing, no permission) from one that was opened and refused.
#pragma once

#include <cstddef>
#include <string>

namespace files {

struct FileRules {
    std::size_t maxBytes;
    bool followLinks = true;
    bool ownerRootOrUser = false;
    bool cutAtMax = false;
};

struct FileProblem {
    bool cannotOpen = false;
    std::string reason;
};

bool readSmallFile(const std::string& path, const FileRules& rules, std::string& text, FileProblem& problem);

bool readFirstLine(const std::string& path, const FileRules& rules, std::string& line, FileProblem& problem);

}  // namespace files
