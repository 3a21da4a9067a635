#include "platform/Clock.h"

#include <time.h>

namespace platform {

namespace {
TickSource CurrentSource = nullptr;
}

std::uint32_t TickCount() {
  if (CurrentSource) return CurrentSource();
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

void SetTickSource(TickSource source) {
  CurrentSource = source;
}

}  // namespace platform
