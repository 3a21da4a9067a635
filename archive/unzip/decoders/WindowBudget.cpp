/*
 * Hands out shares of a byte limit in ticket order, with one mutex guarding the counters. A
 * WindowReservation reads the thread's budget pointer when it is constructed, so the BudgetScope
 * must already stand. Its Cover then reserves, and Drop gives back.
 */
#include "archive/unzip/decoders/WindowBudget.h"

#include <algorithm>

namespace archive {

namespace {

thread_local WindowBudget* Current = nullptr;

}  // namespace

WindowBudget::WindowBudget(std::uint64_t bytes) : Limit(bytes) {}

bool WindowBudget::Reserve(std::uint64_t bytes) {
  std::unique_lock<std::mutex> hold(Lock);
  const std::uint64_t ticket = NextTicket++;
  const auto admitted = [&] {
    if (Abandoned) return true;
    if (ticket != ServedTicket) return false;
    // Testing bytes against Limit first keeps the subtraction from wrapping. With Limit 100 and 60
    // in use, 40 is admitted (60 <= 60) and 41 waits.
    return InUse == 0 || (bytes <= Limit && InUse <= Limit - bytes);
  };
  if (!admitted()) {
    ++Waiters;
    Changed.wait(hold, admitted);
    --Waiters;
  }
  if (Abandoned) return false;
  InUse += bytes;
  MostInUse = std::max(MostInUse, InUse);
  ++ServedTicket;
  // The next in line may fit beside this one as well.
  Changed.notify_all();
  return true;
}

void WindowBudget::Release(std::uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> hold(Lock);
    InUse -= std::min(bytes, InUse);
  }
  // Wakes all, since only the waiter whose ticket is ServedTicket can go on; waking a single other
  // one would stall the queue.
  Changed.notify_all();
}

void WindowBudget::Abandon() {
  {
    const std::lock_guard<std::mutex> hold(Lock);
    Abandoned = true;
  }
  Changed.notify_all();
}

std::uint64_t WindowBudget::Reserved() const {
  const std::lock_guard<std::mutex> hold(Lock);
  return InUse;
}

std::uint64_t WindowBudget::Peak() const {
  const std::lock_guard<std::mutex> hold(Lock);
  return MostInUse;
}

std::size_t WindowBudget::Waiting() const {
  const std::lock_guard<std::mutex> hold(Lock);
  return Waiters;
}

WindowBudget* CurrentWindowBudget() {
  return Current;
}

BudgetScope::BudgetScope(WindowBudget* budget) : Outer(Current) {
  Current = budget;
}

BudgetScope::~BudgetScope() {
  Current = Outer;
}

bool WindowReservation::Cover(std::uint64_t bytes) {
  if (!Budget || bytes <= Bytes) return true;
  Drop();
  // Bytes is 0 by now, so a failed Reserve leaves the destructor nothing to release.
  if (!Budget->Reserve(bytes)) return false;
  Bytes = bytes;
  return true;
}

void WindowReservation::Drop() {
  if (Bytes == 0) return;
  Budget->Release(Bytes);
  Bytes = 0;
}

}  // namespace archive
