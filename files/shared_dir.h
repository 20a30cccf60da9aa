// Files in directories that other users can write to.
//
// In a sticky directory that everyone can write to (/tmp), any user can create
// an entry, but only its owner, the directory's owner and root can remove or
// rename it. An entry there is trusted only when this user (the effective
// user) or the directory's owner made it: a symbolic link or a file of anyone
// else is refused, for reading and for writing. These are the kernel's
// protected_symlinks and protected_regular rules, built here so that they hold
// where the kernel's switches are off and for the links this tool follows
// itself.
#pragma once

#include <string>
#include <sys/types.h>

namespace files {

// The directory part of path: "." for a bare name, "/" for a name in the root.
std::string directoryOf(const std::string& path);

// The last component of path.
std::string baseNameOf(const std::string& path);

// Whether an entry owned by `owner` in `directory` may be used. false, with
// the reason in words for a user, when the directory is sticky and writable
// by everyone and `owner` is neither the effective user nor its owner.
bool trustedEntry(const std::string& directory, uid_t owner, std::string& reason);

// Follows the symbolic links at the last component of path, each one checked
// by trustedEntry(), and gives in `target` the path of what the last link
// points to (path itself when it is no link, or does not exist). false, with
// the reason, for a refused or unreadable link or a loop.
bool resolveLinks(const std::string& path, std::string& target, std::string& reason);

}  // namespace files
