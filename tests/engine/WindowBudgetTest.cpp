// The budget of the library decoders' windows on its own: reservations that fit go ahead at
// once, others wait for a release in the order they came, one larger than the whole budget goes
// ahead alone, and an abandoned budget wakes its waiters and refuses every later reservation.
// The thread's budget of a BudgetScope, and the reservation a decoder holds of it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "archive/unzip/decoders/WindowBudget.h"

using namespace archive;

namespace {

// Waits (up to a bound far beyond what it takes) until waiters callers of Reserve are blocked.
void AwaitWaiters(const WindowBudget& budget, std::size_t waiters) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (budget.Waiting() != waiters && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_EQ(budget.Waiting(), waiters);
}

// A Reserve on a thread of its own: Done once it has returned, Granted what it returned.
class Reserving {
 public:
  Reserving(WindowBudget& budget, std::uint64_t bytes)
      : Thread([this, &budget, bytes] {
          Granted = budget.Reserve(bytes);
          Done = true;
        }) {}
  ~Reserving() { Join(); }
  void Join() {
    if (Thread.joinable()) Thread.join();
  }

  std::atomic<bool> Done = false;
  std::atomic<bool> Granted = false;

 private:
  std::thread Thread;
};

TEST(WindowBudget, ReservationsThatFitGoAheadAtOnce) {
  WindowBudget budget(100);
  EXPECT_TRUE(budget.Reserve(60));
  EXPECT_TRUE(budget.Reserve(40));  // exactly the budget
  EXPECT_EQ(budget.Reserved(), 100u);
  budget.Release(60);
  EXPECT_TRUE(budget.Reserve(20));
  EXPECT_EQ(budget.Reserved(), 60u);
  EXPECT_EQ(budget.Peak(), 100u);
  EXPECT_EQ(budget.Waiting(), 0u);
}

TEST(WindowBudget, OneThatDoesNotFitWaitsForARelease) {
  WindowBudget budget(100);
  ASSERT_TRUE(budget.Reserve(60));
  Reserving waiter(budget, 50);
  AwaitWaiters(budget, 1);
  EXPECT_FALSE(waiter.Done);
  budget.Release(60);
  waiter.Join();
  EXPECT_TRUE(waiter.Granted);
  EXPECT_EQ(budget.Reserved(), 50u);
  EXPECT_EQ(budget.Peak(), 60u);
}

TEST(WindowBudget, OneLargerThanTheBudgetGoesAheadAlone) {
  WindowBudget budget(100);
  EXPECT_TRUE(budget.Reserve(500));  // nothing else reserved: at once
  budget.Release(500);

  ASSERT_TRUE(budget.Reserve(1));
  Reserving large(budget, 500);
  AwaitWaiters(budget, 1);
  EXPECT_FALSE(large.Done);
  budget.Release(1);
  large.Join();
  EXPECT_TRUE(large.Granted);
  EXPECT_EQ(budget.Reserved(), 500u);

  // Beside it nothing fits until it is given back.
  Reserving small(budget, 1);
  AwaitWaiters(budget, 1);
  budget.Release(500);
  small.Join();
  EXPECT_TRUE(small.Granted);
  EXPECT_EQ(budget.Reserved(), 1u);
}

// A small reservation that would fit does not pass a larger one that waits: else a stream of
// small windows could keep a large one out for ever.
TEST(WindowBudget, WaitersGoInTheOrderTheyCame) {
  WindowBudget budget(100);
  ASSERT_TRUE(budget.Reserve(60));
  Reserving first(budget, 50);
  AwaitWaiters(budget, 1);
  Reserving second(budget, 10);
  AwaitWaiters(budget, 2);
  EXPECT_EQ(budget.Reserved(), 60u);
  budget.Release(60);
  first.Join();
  second.Join();
  EXPECT_TRUE(first.Granted);
  EXPECT_TRUE(second.Granted);
  EXPECT_EQ(budget.Reserved(), 60u);
}

TEST(WindowBudget, AbandonWakesTheWaitersAndRefusesLaterReservations) {
  WindowBudget budget(100);
  ASSERT_TRUE(budget.Reserve(90));
  Reserving first(budget, 50);
  Reserving second(budget, 200);
  AwaitWaiters(budget, 2);
  budget.Abandon();
  first.Join();
  second.Join();
  EXPECT_FALSE(first.Granted);
  EXPECT_FALSE(second.Granted);
  EXPECT_EQ(budget.Reserved(), 90u);  // what they asked for was never reserved
  EXPECT_FALSE(budget.Reserve(1));
  budget.Release(90);
  EXPECT_FALSE(budget.Reserve(1));  // also with the budget empty
  EXPECT_EQ(budget.Reserved(), 0u);
}

TEST(BudgetScope, SetsTheBudgetOfTheCallingThreadOnly) {
  EXPECT_EQ(CurrentWindowBudget(), nullptr);
  WindowBudget outer(10), inner(20);
  {
    const BudgetScope a(&outer);
    EXPECT_EQ(CurrentWindowBudget(), &outer);
    {
      const BudgetScope b(&inner);
      EXPECT_EQ(CurrentWindowBudget(), &inner);
      WindowBudget* seen = &outer;
      std::thread([&] { seen = CurrentWindowBudget(); }).join();
      EXPECT_EQ(seen, nullptr);
    }
    EXPECT_EQ(CurrentWindowBudget(), &outer);
  }
  EXPECT_EQ(CurrentWindowBudget(), nullptr);
}

TEST(WindowReservation, GrowsAndIsGivenBackWhenDestroyed) {
  WindowBudget budget(100);
  const BudgetScope scope(&budget);
  {
    WindowReservation window;
    EXPECT_TRUE(window.Budgeted());
    EXPECT_TRUE(window.Cover(30));
    EXPECT_TRUE(window.Cover(20));  // held already
    EXPECT_EQ(budget.Reserved(), 30u);
    EXPECT_TRUE(window.Cover(80));  // given back and reserved whole: 110 never held at once
    EXPECT_EQ(window.Held(), 80u);
    EXPECT_EQ(budget.Reserved(), 80u);
    EXPECT_EQ(budget.Peak(), 80u);
  }
  EXPECT_EQ(budget.Reserved(), 0u);

  WindowReservation window;
  budget.Abandon();
  EXPECT_FALSE(window.Cover(1));
  EXPECT_EQ(window.Held(), 0u);
}

TEST(WindowReservation, WithoutABudgetHoldsNothing) {
  WindowReservation window;
  EXPECT_FALSE(window.Budgeted());
  EXPECT_TRUE(window.Cover(std::uint64_t{1} << 40));
  EXPECT_EQ(window.Held(), 0u);
}

}  // namespace
