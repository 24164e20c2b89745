// Forces a cursor's refresh however an operation ends (import, stream
// loads, applying cached updates): range, filters and position follow the
// records the operation wrote. For the cursor's own source files only.
#pragma once

#include "engine/cursor/local_data_cursor.h"

namespace vedrix {

class TRefreshOnExit {
 public:
  // With `wanted` false nothing happens.
  explicit TRefreshOnExit(TLocalDataCursor& cursor, bool wanted = true)
      : cursor_(cursor), wanted_(wanted) {}
  ~TRefreshOnExit() {
    try {
      if (wanted_ && cursor_.IsOpen()) cursor_.ForceRefresh();
    } catch (...) {
    }
  }
  TRefreshOnExit(const TRefreshOnExit&) = delete;
  TRefreshOnExit& operator=(const TRefreshOnExit&) = delete;

 private:
  TLocalDataCursor& cursor_;
  bool wanted_;
};

}  // namespace vedrix
