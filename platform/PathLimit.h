// The longest path the operating system accepts, in bytes of UTF-8 text without the terminator.
// Entry names, output paths and archive paths are held to it everywhere.
#pragma once

#include <cstddef>

namespace platform {

#ifdef _WIN32
inline constexpr std::size_t PathLimit = 259;
#else
inline constexpr std::size_t PathLimit = 4095;  // PATH_MAX less the terminator
#endif

inline constexpr char PathSeparator = '/';

}  // namespace platform
