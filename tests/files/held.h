// The token file's steps as one run takes them: the path walked once, the
// file locked, then replaced or removed.
#pragma once

#include "files/token_file.h"

#include <string>

namespace support {

inline bool replaceAt(const std::string& path, const std::string& bytes, std::string& reason) {
    files::TokenFile file;
    bool missing = false;
    return file.open(path, reason, missing) && file.lock(reason) && file.replace(bytes, reason);
}

inline bool removeAt(const std::string& path, std::string& reason) {
    files::TokenFile file;
    bool missing = false;
    return file.open(path, reason, missing) && file.lock(reason) && file.remove(reason);
}

}  // namespace support
