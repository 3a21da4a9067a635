// Millisecond tick count for the message pump and the extraction busy guard.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of a monotonic clock, modulo 2^32.
std::uint32_t TickCount();

// Replaces the clock (tests drive the busy guard with it); nullptr restores the system clock.
using TickSource = std::uint32_t (*)();
void SetTickSource(TickSource source);

}  // namespace platform
