// The memory that the library decoders' windows may take at once while several entries are
// decoded side by side. The LZMA, xz and zstd decoders keep as much of their output in memory as
// the entry's stream declares, up to LibraryWindowLimit each; before they allocate it they
// reserve it from the budget of their thread (a BudgetScope), and wait while the windows of the
// other decoders leave no room for it. Without a budget nothing is reserved and nothing waits.
//
// A decoder never waits while it holds part of the budget (WindowReservation gives back what it
// holds before it asks for more), and the waiters are let in in the order they came: every
// reservation is given back once its decoder ends, so every waiter gets its turn.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace archive {

class WindowBudget {
 public:
  explicit WindowBudget(std::uint64_t bytes);
  WindowBudget(const WindowBudget&) = delete;
  WindowBudget& operator=(const WindowBudget&) = delete;

  // Blocks until bytes fit beside what is reserved, or nothing else is reserved (so that one
  // window larger than the whole budget still goes ahead alone), or Abandon was called; a
  // reservation asked for earlier and still waiting goes first. False when abandoned (then
  // nothing is reserved).
  bool Reserve(std::uint64_t bytes);
  // Gives back bytes of what Reserve reserved.
  void Release(std::uint64_t bytes);
  // Wakes every waiter; every Reserve from now on returns false. For a run that is being stopped.
  void Abandon();

  // What is reserved now, the most that was reserved at once, and the callers of Reserve that
  // wait: for tests and measurements.
  std::uint64_t Reserved() const;
  std::uint64_t Peak() const;
  std::size_t Waiting() const;

 private:
  const std::uint64_t Limit;
  mutable std::mutex Lock;
  std::condition_variable Changed;
  std::uint64_t InUse = 0;
  std::uint64_t MostInUse = 0;
  std::uint64_t NextTicket = 0;    // handed to the next caller of Reserve
  std::uint64_t ServedTicket = 0;  // the ticket whose turn it is
  std::size_t Waiters = 0;
  bool Abandoned = false;
};

// The budget of the calling thread's decoders; null (the default): no budget, nothing waits.
WindowBudget* CurrentWindowBudget();

// Sets the calling thread's budget for its lifetime, restoring the one before.
class BudgetScope {
 public:
  explicit BudgetScope(WindowBudget* budget);
  ~BudgetScope();
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  WindowBudget* Outer;
};

// What one decoder holds of its thread's budget (taken when it is made), given back when it is
// destroyed: declared before the library's state, so that the state is freed first. Without a
// budget it holds nothing and never waits.
class WindowReservation {
 public:
  WindowReservation() : Budget(CurrentWindowBudget()) {}
  ~WindowReservation() { Drop(); }
  WindowReservation(const WindowReservation&) = delete;
  WindowReservation& operator=(const WindowReservation&) = delete;

  bool Budgeted() const { return Budget != nullptr; }
  std::uint64_t Held() const { return Bytes; }

  // Makes the reservation hold at least bytes. Growing gives back what it held and reserves the
  // whole anew, so that two decoders that both grow cannot wait for each other. False when the
  // budget was abandoned: the run is being stopped, and nothing is held.
  bool Cover(std::uint64_t bytes);

 private:
  void Drop();

  WindowBudget* const Budget;
  std::uint64_t Bytes = 0;
};

}  // namespace archive
