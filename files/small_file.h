// Reading small files that come from outside the tool (the token file, a
// password or client-secret file, a key file, the clock-offset file) without
// letting them block, swamp the run, or come from someone the tool must not
// trust.
//
// readSmallFile() walks the path by the rules of shared_dir.h (every
// directory on the way, and the file itself in a sticky directory), opens the
// file once in the directory the walk checked, without following a link at
// the end (O_NOFOLLOW) and without blocking (O_NONBLOCK, so a FIFO in its
// place cannot block), and judges the file by that descriptor (fstat): a
// regular file, in a sticky directory that others can write to one of the
// user's or the directory owner's (shared_dir.h), and what the rules ask;
// then it reads that descriptor, so what is read is what was judged. The rules:
// - followLinks: symbolic links at the end of the path are followed too, each
//   checked by the walk; without it, a link there is refused ("a symbolic link").
// - ownerRootOrUser: the file must belong to root or the effective user and
//   be writable by neither group nor others.
// - othersCannotWrite: the file must be writable by neither group nor others
//   (ownerRootOrUser implies it).
// - maxBytes: a larger file is refused, or with cutAtMax only its first
//   maxBytes are read.
// readFirstLine() gives the file's first line without its line end ("\n" or
// "\r\n"). On failure both return false and say why in `problem.reason`, in
// words for a user; `problem.cannotOpen` tells a file that could not be
// opened at all (missing, no permission) from one that was opened and refused.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>

namespace files {

struct FileRules {
    std::size_t maxBytes;
    bool followLinks = true;
    bool ownerRootOrUser = false;
    bool cutAtMax = false;
    bool othersCannotWrite = false;
};

struct FileProblem {
    bool cannotOpen = false;
    std::string reason;
};

bool readSmallFile(const std::string& path, const FileRules& rules, std::string& text, FileProblem& problem);

// The judging and reading of readSmallFile() for a file the caller opened
// (fd, read from where it stands) in a directory it holds (`directory`, its
// fstat).
bool readOpenedFile(int fd, const struct stat& directory, const FileRules& rules, std::string& text,
                    FileProblem& problem);

bool readFirstLine(const std::string& path, const FileRules& rules, std::string& line, FileProblem& problem);

// The walk and the judgement of readSmallFile() without the read (nor the
// need to read: the file is opened as a path alone), for a file that the
// caller uses otherwise (a program it runs); maxBytes is not asked.
bool judgeFile(const std::string& path, const FileRules& rules, FileProblem& problem);

// Whether a file of `bytes` bytes is within the rules' maxBytes (any file is,
// with cutAtMax); false, with readSmallFile()'s reason, when it is not.
bool withinMaxBytes(unsigned long long bytes, const FileRules& rules, std::string& reason);

}  // namespace files
