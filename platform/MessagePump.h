// The hook through which a long extraction lets the user interface process its pending events.
// The program installs one; without a hook, pumping only records the time.
#pragma once

#include <cstdint>

namespace platform {

// Lets the user interface act, and returns true; or finds that it is not yet time to, and returns
// false having run nothing that could act on the extraction's files.
using PumpHook = bool (*)();

void SetMessagePumpHook(PumpHook hook);

// Runs the installed hook, if any. It must not block.
void RunMessagePumpHook();

// How often an installed hook has let the user interface act since the program started. The hook
// is the one way for code of the program's own to run in the middle of an extraction, so a count
// that has not moved tells that nothing the program does can have changed the files the
// extraction works with.
std::uint64_t MessagePumpHookRuns();

}  // namespace platform
