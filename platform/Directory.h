// Directory services: current directory, existence test, creation of one level.
#pragma once

#include <string>

namespace platform {

// The process's current directory as a full path ("" if it cannot be determined).
std::string CurrentDirectory();

// True when path names an existing directory (following links, as opening would).
bool IsExistingDirectory(const std::string& path);

// Creates one directory (no parents). Returns 0 or the system's error number.
int MakeDirectory(const std::string& path);

// True for a path that starts at the root.
bool IsAbsolutePath(const std::string& path);

}  // namespace platform
