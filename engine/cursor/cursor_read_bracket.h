// The read bracket of one operation of the local cursor: the first step
// detects another user's change (refreshing range, filters and position),
// the last releases the table read lock. For the cursor's own source files
// only.
//
// Releasing the lock can fail, so the normal way out ends the bracket
// explicitly (End, or InReadBracket, which runs a body and ends it), and a
// failure there reaches the caller. A bracket left by an exception gives
// the lock back from its destructor and drops a failure of that release:
// the exception under way is the one reported.
#pragma once

#include <type_traits>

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
  ~TReadBracket() {
    if (!open_) return;
    open_ = false;
    try {
      cursor_.EndRead();
    } catch (...) {
      // Only reached on the way out by an exception (or a path that did not
      // End): the lock goes back with the table's release of its locks.
    }
  }
  // A bracket of reads inside a record change or a BLOB open: BeginRead,
  // without the filter-pass settings of an operation's first step.
  struct TPlainRead {};
  TReadBracket(TLocalDataCursor& cursor, TPlainRead) : cursor_(cursor) { cursor_.BeginRead(); }
  TReadBracket(const TReadBracket&) = delete;
  TReadBracket& operator=(const TReadBracket&) = delete;

  // The normal end: gives back what the start took; a failure raises.
  void End() {
    if (!open_) return;
    open_ = false;
    cursor_.EndRead();
  }

 private:
  TLocalDataCursor& cursor_;
  bool open_ = true;
};

// Runs Body inside one read bracket and ends the bracket explicitly when
// Body returns; Body's result is the answer.
template <typename TBody>
decltype(auto) TLocalDataCursor::InReadBracket(TBody&& Body, bool SuppressChangeDetection) {
  TReadBracket bracket(*this, SuppressChangeDetection);
  using TResult = std::invoke_result_t<TBody&>;
  if constexpr (std::is_void_v<TResult>) {
    Body();
    bracket.End();
  } else {
    TResult result = Body();
    bracket.End();
    return result;
  }
}

}  // namespace vedrix
