#include "platform/MessagePump.h"

namespace platform {

namespace {
PumpHook CurrentHook = nullptr;
std::uint64_t HookRuns = 0;
}  // namespace

void SetMessagePumpHook(PumpHook hook) {
  CurrentHook = hook;
}

void RunMessagePumpHook() {
  if (!CurrentHook) return;
  ++HookRuns;
  CurrentHook();
}

std::uint64_t MessagePumpHookRuns() {
  return HookRuns;
}

}  // namespace platform
