// TThreadTimer: when it runs and when it must not, that stopping and
// destruction wait for a handler call under way, and that the handler may
// disable, change or destroy its own timer. Clean under AddressSanitizer:
// a handler touching freed state would be reported.
#include "engine/lib/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace vedrix {
namespace {

using namespace std::chrono_literals;

// Polls `condition` for up to ten seconds.
template <class Condition>
bool WaitFor(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(ThreadTimerTest, StartsOnlyWhenEnabledWithIntervalAndHandler) {
  TThreadTimer timer;
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(timer.Enabled());

  std::atomic<int> calls{0};
  TThreadTimer* sender = nullptr;
  timer.SetInterval(5);
  timer.SetEnabled(true);  // no handler yet
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(calls, 0);

  timer.SetInterval(0);
  timer.SetOnTimer([&](TThreadTimer* s) {
    sender = s;
    ++calls;
  });
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(calls, 0) << "interval 0 must not run";

  timer.SetEnabled(false);
  timer.SetInterval(5);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(calls, 0) << "a disabled timer must not run";

  timer.SetEnabled(true);
  EXPECT_TRUE(WaitFor([&] { return calls >= 3; }));
  timer.SetEnabled(false);
  EXPECT_EQ(sender, &timer);
  const int stopped = calls;
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(calls, stopped) << "no call after SetEnabled(false) returned";
}

TEST(ThreadTimerTest, EveryChangeRestartsTheInterval) {
  // Renewing the handler every 100 ms keeps a 1-second timer from ever
  // firing; once left alone it fires.
  TThreadTimer timer;
  std::atomic<int> calls{0};
  auto handler = [&](TThreadTimer*) { ++calls; };
  timer.SetInterval(1000);
  timer.SetOnTimer(handler);
  timer.SetEnabled(true);
  for (int i = 0; i < 15; ++i) {
    std::this_thread::sleep_for(100ms);
    timer.SetOnTimer(handler);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(WaitFor([&] { return calls >= 1; }));
}

TEST(ThreadTimerTest, DestructionWaitsForARunningHandler) {
  auto state = std::make_unique<int>(0);
  std::atomic<bool> entered{false};
  std::atomic<bool> inside{false};
  auto timer = std::make_unique<TThreadTimer>();
  timer->SetInterval(1);
  timer->SetOnTimer([&, data = state.get()](TThreadTimer*) {
    inside = true;
    entered = true;
    std::this_thread::sleep_for(50ms);
    ++*data;  // would be a use after free if destruction did not wait
    inside = false;
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  timer.reset();
  EXPECT_FALSE(inside);
  EXPECT_GE(*state, 1);
  state.reset();
}

TEST(ThreadTimerTest, HandlerMayDestroyItsOwnTimer) {
  std::atomic<int> calls{0};
  std::atomic<bool> destroyed{false};
  auto* timer = new TThreadTimer;
  timer->SetInterval(1);
  timer->SetOnTimer([&](TThreadTimer* self) {
    if (++calls == 2) {
      delete self;
      destroyed = true;
    }
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(WaitFor([&] { return destroyed.load(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, 2);
}

TEST(ThreadTimerTest, HandlerMayStopOrChangeItsOwnTimer) {
  TThreadTimer timer;
  std::atomic<int> calls{0};
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer* self) {
    if (++calls == 3) self->SetEnabled(false);
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(WaitFor([&] { return calls >= 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(timer.Enabled());

  // A handler that changes the interval restarts the timer on a new thread,
  // which keeps calling.
  std::atomic<int> changed{0};
  timer.SetOnTimer([&](TThreadTimer* self) {
    ++changed;
    self->SetInterval(self->Interval() == 1 ? 2 : 1);
  });
  timer.SetEnabled(true);
  EXPECT_TRUE(WaitFor([&] { return changed >= 5; }));
  timer.SetEnabled(false);
  const int stopped = changed;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(changed, stopped);
}

TEST(ThreadTimerTest, AHandlerExceptionEndsOnlyThatThread) {
  TThreadTimer timer;
  std::atomic<int> calls{0};
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer*) {
    ++calls;
    throw std::runtime_error("handler failed");
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(WaitFor([&] { return calls >= 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, 1);
  // Any change starts it again.
  timer.SetInterval(2);
  EXPECT_TRUE(WaitFor([&] { return calls >= 2; }));
}

TEST(ThreadTimerTest, DoTimerCallsTheHandlerOnTheCallersThread) {
  TThreadTimer timer;
  timer.DoTimer();  // no handler: nothing happens
  std::thread::id where;
  timer.SetOnTimer([&](TThreadTimer*) { where = std::this_thread::get_id(); });
  timer.DoTimer();
  EXPECT_EQ(where, std::this_thread::get_id());
}

}  // namespace
}  // namespace vedrix
