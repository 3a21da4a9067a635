// The hook through which a long extraction lets the user interface process its pending events.
// The program installs one; without a hook, pumping only records the time.
#pragma once

namespace platform {

using PumpHook = void (*)();

void SetMessagePumpHook(PumpHook hook);

// Runs the installed hook, if any. It must not block.
void RunMessagePumpHook();

}  // namespace platform
