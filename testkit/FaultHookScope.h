// Installs a fault hook on the platform layer for one scope (platform/FaultHook.h).
#pragma once

#include <utility>

#include "platform/FaultHook.h"

// The hook is removed when the scope ends, also when it is left by an exception or a failed
// assertion, so that no later test or run meets it.
class FaultHookScope {
 public:
  explicit FaultHookScope(platform::FaultHook hook, bool anyOrder = false) {
    platform::SetFaultHook(std::move(hook), anyOrder);
  }
  ~FaultHookScope() { platform::SetFaultHook({}); }
  FaultHookScope(const FaultHookScope&) = delete;
  FaultHookScope& operator=(const FaultHookScope&) = delete;
};
