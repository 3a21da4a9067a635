// The hook through which a long extraction lets the user interface process its pending events.
// The program installs one; without a hook, pumping only records the time.
#pragma once

#include <cstdint>

namespace platform {

using PumpHook = void (*)();

void SetMessagePumpHook(PumpHook hook);

// Runs the installed hook, if any. It must not block.
void RunMessagePumpHook();

// How often an installed hook has run since the program started. The hook is the one way for
// code of the program's own to run in the middle of an extraction, so a count that has not moved
// tells that nothing the program does can have changed the files the extraction works with.
std::uint64_t MessagePumpHookRuns();

}  // namespace platform
