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
  // Counted before the hook runs, so that what it lets act sees the new count; taken back when it
  // let nothing act (nothing ran inside it then, no nested pump either).
  ++HookRuns;
  if (!CurrentHook()) --HookRuns;
}

std::uint64_t MessagePumpHookRuns() {
  return HookRuns;
}

}  // namespace platform
