// Re-entrant critical sections and auto-reset events.
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vedrix {
namespace {

TEST(CriticalSectionTest, HolderMayEnterAgainOthersWaitUntilTheLastLeave) {
  TCriticalSection section;
  section.Enter();
  section.Enter();  // re-entry by the holder must not deadlock
  std::atomic<bool> other_got_in{false};
  // The probe needs its own thread, since the holder's TryEnter would simply count as another
  // entry. Joining before the result is read makes it final.
  auto try_from_other_thread = [&] {
    std::thread other([&] {
      other_got_in = section.TryEnter();
      // A successful probe gives the section back, so it does not disturb later checks.
      if (other_got_in) section.Leave();
    });
    other.join();
    return other_got_in.load();
  };
  EXPECT_FALSE(try_from_other_thread());
  section.Leave();
  EXPECT_FALSE(try_from_other_thread()) << "one Leave released a section entered twice";
  section.Leave();
  EXPECT_TRUE(try_from_other_thread());
}

TEST(SignalEventTest, StartsUnsignalledAndTimesOut) {
  TSignalEvent event;
  EXPECT_EQ(event.WaitFor(0), WAIT_TIMED_OUT);
  EXPECT_EQ(event.WaitFor(20), WAIT_TIMED_OUT);
}

TEST(SignalEventTest, OneWaitConsumesTheSignal) {
  TSignalEvent event;
  event.Set();
  event.Set();  // signals do not count up
  EXPECT_EQ(event.WaitFor(0), WAIT_SIGNALED);
  EXPECT_EQ(event.WaitFor(0), WAIT_TIMED_OUT);
  event.Set();
  // Reset discards a signal that no wait has consumed yet.
  event.Reset();
  EXPECT_EQ(event.WaitFor(0), WAIT_TIMED_OUT);
}

TEST(SignalEventTest, WakesAWaiterOnAnotherThread) {
  TSignalEvent event;
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = event.WaitFor(WAIT_INFINITE); });
  // The pause makes it likely that the waiter is already blocked. The result does not depend on
  // it, because an early Set would stay pending until the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  event.Set();
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_SIGNALED);
  // The waiter's return used up the signal, so none is left here.
  EXPECT_EQ(event.WaitFor(0), WAIT_TIMED_OUT);
}

TEST(ProcessIdsTest, ThreadIdsDifferBetweenThreads) {
  const std::uint32_t main_thread = GetThreadID();
  std::uint32_t other = 0;
  // The main thread is still running while this one asks, so the two ids cannot be the same one
  // reused.
  std::thread t([&] { other = GetThreadID(); });
  t.join();
  EXPECT_NE(other, main_thread);
  EXPECT_NE(other, 0u);
  EXPECT_GT(GetProcessID(), 0u);
}

}  // namespace
}  // namespace vedrix
