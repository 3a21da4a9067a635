#include "archive/RunObserver.h"

namespace archive {

namespace {

thread_local RunObserver* Current = nullptr;

}  // namespace

ObservedRun::ObservedRun(RunObserver& observer) : Outer(Current) {
  Current = &observer;
}

ObservedRun::~ObservedRun() {
  Current = Outer;
}

RunObserver* CurrentRunObserver() {
  return Current;
}

}  // namespace archive
