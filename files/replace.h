// Atomic replacement, creation and removal of a file that holds credentials, in a
// directory that the caller walked and holds (shared_dir.h).
#pragma once

#include "base/owners.h"

#include <string>
#include <sys/stat.h>

namespace files {

// Replaces the entry `name` of the held directory `directory` with bytes: a
// temporary file ".<name>.cogauth-new.XXXXXX" beside it, fsync, rename. The
// new file belongs to the effective user and is never given to another; it
// gets mode 0600, or, when the old file was the user's own with no other
// name, in a directory that only the user and root can write to, the old
// file's read bits and the user's own write bit (never a write bit for group
// or others, never execute or set-id bits). `held`: the old file as the caller
// holds it (its lock), or null when there was none; the entry must still be
// that file (device and inode), else nothing is replaced. On failure the old
// file is untouched and reason says why. After a success, the temporary files
// that killed runs of this user left beside the file are removed, and
// nothing else.
// `written`, when given, gets the new file's descriptor, which still holds
// the flock() taken on it while it was written: the caller's lock moves to
// the file now at the name.
struct WrittenFile {
    base::Descriptor fd;
    struct stat st {};
};
bool replaceEntry(int directory, const std::string& name, const std::string& bytes, const struct stat* held,
                  std::string& reason, WrittenFile* written = nullptr);

// Creates the entry `name` of the held directory with bytes, as
// replaceEntry() writes them (mode 0600), but only where nothing is at the
// name when it is made: a temporary file linked to the name, then unlinked.
// false, with the reason, when it cannot; `taken` then tells that something
// was at the name, which is left as it is.
bool createEntry(int directory, const std::string& name, const std::string& bytes, bool& taken,
                 std::string& reason, WrittenFile* written = nullptr);

// Whether the entry `name` of the held directory is still the file `held`
// (device and inode); false, with the reason, when it was replaced or removed.
bool stillHeld(int directory, const std::string& name, const struct stat& held, std::string& reason);

// Removes the entry `name` of the held directory, which must still be the
// file `held` (device and inode), and the temporary files that killed runs
// left beside it. On failure nothing is removed and reason says why.
bool removeEntry(int directory, const std::string& name, const struct stat& held, std::string& reason);

}  // namespace files
