// TScopeExit: runs a clean-up action when the scope that holds it ends,
// whether it ends normally or by an exception - the one way the engine
// undoes a temporary setting (a cursor flag, an added index, a session
// password, a hook, a lock) on every path out of a block.
//
// The action runs from a destructor, so it must not throw: an action that
// can fail catches and drops its own error, keeping the error that ended
// the scope the one reported.
#pragma once

#include <utility>

namespace vedrix {

template <typename TAction>
class [[nodiscard]] TScopeExit {
 public:
  explicit TScopeExit(TAction Action) : action_(std::move(Action)) {}
  ~TScopeExit() { action_(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  TAction action_;
};

// TScopeCleanup: a clean-up that can fail (giving back a lock, restoring
// a position that reads the files). The normal way out calls Run(), whose
// failure reaches the caller as any other error; a scope left by an
// exception (or without Run) runs the action from the destructor and drops
// its failure, so that the exception under way stays the one reported.
template <typename TAction>
class [[nodiscard]] TScopeCleanup {
 public:
  explicit TScopeCleanup(TAction Action) : action_(std::move(Action)) {}
  ~TScopeCleanup() {
    if (!pending_) return;
    pending_ = false;
    try {
      action_();
    } catch (...) {
      // Dropped: see above.
    }
  }
  TScopeCleanup(const TScopeCleanup&) = delete;
  TScopeCleanup& operator=(const TScopeCleanup&) = delete;

  // Runs the action now (once); a failure raises.
  void Run() {
    if (!pending_) return;
    pending_ = false;
    action_();
  }

 private:
  TAction action_;
  bool pending_ = true;
};

}  // namespace vedrix
