// A clock for tests that act in the middle of a run: while it lives, the tick count moves on by
// more than the pump interval at every look, so that the engine (and the window) pump at every
// chance, however fast the machine.
#pragma once

#include <atomic>

#include <cstdint>

#include "archive/unzip/StreamState.h"
#include "platform/Clock.h"

class SteppingClock {
 public:
  SteppingClock() { platform::SetTickSource(&Step); }
  ~SteppingClock() { platform::SetTickSource(nullptr); }
  SteppingClock(const SteppingClock&) = delete;
  SteppingClock& operator=(const SteppingClock&) = delete;

 private:
  static std::uint32_t Step() {
    static std::atomic<std::uint32_t> now{1};  // the workers of a batch ask it too
    constexpr std::uint32_t step = archive::PumpIntervalMs + 5;
    return now.fetch_add(step, std::memory_order_relaxed) + step;
  }
};
