// Atomic replacement, and removal, of a file that holds credentials.
#pragma once

#include <string>

namespace files {

// Replaces the file at path (or, for a symbolic link, the file it points to)
// with bytes: a temporary file ".<name>.cogauth-new.XXXXXX" in the same
// directory, fsync, rename. The path is walked by the rules of shared_dir.h,
// and the file is created, renamed and cleaned up through the directory that
// the walk checked. The new file belongs to the effective user and is never
// given to another; it gets mode 0600, or, when the old file was the user's
// own, the old file's read and write bits (never more) with the user's own. On failure the old file is untouched and
// reason says why. After a success, the temporary files that killed runs of
// this user left beside the file are removed, and nothing else.
bool replaceFile(const std::string& path, const std::string& bytes, std::string& reason);

// Removes the file at path (or, for a symbolic link, the file it points to,
// which holds the credentials), by the rules of replaceFile(): a file that
// replaceFile() would refuse to replace is not removed. Also removes the
// temporary files that killed runs left beside it. On failure nothing is
// removed and reason says why.
bool removeFile(const std::string& path, std::string& reason);

}  // namespace files
