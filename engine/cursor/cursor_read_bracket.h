// The read bracket of one operation of the local cursor: the first step
// detects another user's change (refreshing range, filters and position),
// the last releases the table read lock on every way out. For the cursor's
// own source files only.
#pragma once

#include "engine/cursor/local_data_cursor.h"

namespace vedrix {

class TLocalDataCursor::TReadBracket {
 public:
  // With suppress_change_detection nothing is checked on entry.
  explicit TReadBracket(TLocalDataCursor& cursor, bool suppress_change_detection = false)
      : cursor_(cursor) {
    // A start that fails has given back what it took.
    cursor_.BeginReadStep(suppress_change_detection);
  }
  ~TReadBracket() { cursor_.EndRead(); }
  TReadBracket(const TReadBracket&) = delete;
  TReadBracket& operator=(const TReadBracket&) = delete;

 private:
  TLocalDataCursor& cursor_;
};

}  // namespace vedrix
