// Lets a test make every allocation of the test program fail, as on a machine out of memory: the
// program's allocation functions are replaced (NoMemory.cpp) and fail while a scope lives;
// otherwise they allocate as usual.
#pragma once

#include <functional>

#include "archive/unzip/StreamState.h"

class NoMemoryScope {
 public:
  NoMemoryScope();
  ~NoMemoryScope();
  NoMemoryScope(const NoMemoryScope&) = delete;
  NoMemoryScope& operator=(const NoMemoryScope&) = delete;
};

// A decoding routine run with no memory to be had, for RunDecoder: the run's own buffers are
// allocated before, only the decoder goes without.
std::function<archive::ResultCode(archive::StreamState&)> WithoutMemory(
    std::function<archive::ResultCode(archive::StreamState&)> decoder);
