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

}  // namespace vedrix
