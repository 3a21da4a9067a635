#include "platform/MessagePump.h"

namespace platform {

namespace {
PumpHook CurrentHook = nullptr;
}

void SetMessagePumpHook(PumpHook hook) {
  CurrentHook = hook;
}

void RunMessagePumpHook() {
  if (CurrentHook) CurrentHook();
}

}  // namespace platform
