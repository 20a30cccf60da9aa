// Paths that other local users must not be able to steer.
//
// walkPath() follows a path one component at a time from "/" (a relative
// path from the working directory, itself walked from "/"), each opened with
// openat(O_PATH | O_NOFOLLOW) in the directory checked before it, so that what
// was checked is what is used. The rules, in the spirit of OpenSSH's
// StrictModes:
// - a directory on the way must belong to root or the effective user, and
//   must be writable by neither group nor others unless it is sticky;
// - in a sticky directory that others can write to (/tmp), anyone can create
//   an entry, but only its owner, the directory's owner and root can remove
//   or rename it: an entry there (a directory, a link or the file) is used
//   only when the effective user or the directory's owner made it. These are
//   the kernel's protected_symlinks and protected_regular rules, built here
//   so that they hold where the kernel's switches are off;
// - a symbolic link is followed where it stands only after it passed these
//   rules; the components it names are walked by the same rules.
#pragma once

#include "base/owners.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace files {

// Where a walked path ends: the checked directory that holds the last
// component, and that component's name there. The last component need not
// exist.
struct WalkedPath {
    base::Descriptor directory;  // O_PATH descriptor of the directory
    struct stat directoryStat;
    std::string name;
    std::string shown;  // the path of the last component as walked, for messages
};

// Walks `path` by the rules above. With followLastLink, a symbolic link at
// the end (and each link it leads to) is followed too; without it, the walk
// ends at the link. false for a refused or missing component, with the
// reason in words for a user ("<component>: why" when the component is not
// `path` itself) and `error` set to the errno of a failed system call (0 for
// a refusal by the rules).
bool walkPath(const std::string& path, bool followLastLink, WalkedPath& out, std::string& reason, int& error);

// Whether an entry owned by `owner` in the directory `directory` may be used:
// false, with the reason in words for a user, when the directory is sticky
// and others can write to it and `owner` is neither the effective user nor
// the directory's owner. Callers judge the file they opened by it, from the
// descriptor's fstat, so that a file planted after the walk is refused too.
bool trustedEntry(const struct stat& directory, uid_t owner, std::string& reason);

}  // namespace files
