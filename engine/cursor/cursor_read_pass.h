// TCursorReadPass: the table read lock kept across the reads of one pass
// over one or more cursors (a statement's scan of its source tables), so
// that the lock is taken and the header checked once per operation instead
// of once per read that misses the cache (see
// TLocalFilesCapability::BeginReadPass; a cursor without table files of
// its own, a remote session's, takes no part). Another process's writer waits for the
// pass, but not for longer than one hold: after every
// max(1, rows div the engine's MaxReadLockCount) rows the pass looks at the
// clock, and once it has held the lock for kHoldSlice it lets go for the
// next row, whose reads take the lock on their own as reads outside a pass
// do; the row after that starts the next stretch. A pass that ends within
// the slice (a range count, a lookup) holds the lock once from its first
// read to its end. Whoever takes the lock again finds what another process
// changed meanwhile, and each cursor sees it at its next read.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "engine/cursor/cursor_interface.h"

namespace vedrix {

class TCursorReadPass {
 public:
  using TClock = std::chrono::steady_clock;
  // The longest stretch a pass holds the lock before it lets a writer in.
  static constexpr std::chrono::milliseconds kHoldSlice{50};

  // Takes the hold on each cursor; `rows` is how many rows the pass expects.
  TCursorReadPass(std::vector<TCursorInterface*> cursors, std::int32_t rows);
  ~TCursorReadPass() {
    try {
      Give();
    } catch (...) {
      // A failed unlock leaves the lock to the table's release of all its
      // locks; the end of a pass must not throw.
    }
  }
  TCursorReadPass(const TCursorReadPass&) = delete;
  TCursorReadPass& operator=(const TCursorReadPass&) = delete;

  // Called once per row, after its reads.
  void Step() {
    if (!holding_) {
      Take();
    } else if (++rows_held_ % rows_per_check_ == 0 && TClock::now() - held_since_ >= kHoldSlice) {
      Give();
    }
  }
  // Whether a stretch is on now (off for one row after every stretch).
  bool Holding() const { return holding_; }
  // After how many rows of a stretch the pass looks at the clock.
  std::int32_t RowsPerCheck() const { return rows_per_check_; }

 private:
  static std::vector<TLocalFilesCapability*> LocalFilesOf(const std::vector<TCursorInterface*>& cursors) {
    std::vector<TLocalFilesCapability*> files;
    for (TCursorInterface* cursor : cursors) {
      if (TLocalFilesCapability* local = cursor->LocalFilesCapability()) files.push_back(local);
    }
    return files;
  }

  void Take() {
    std::size_t taken = 0;
    try {
      for (; taken < cursors_.size(); ++taken) cursors_[taken]->BeginReadPass();
    } catch (...) {
      while (taken > 0) cursors_[--taken]->EndReadPass();
      throw;
    }
    holding_ = true;
    rows_held_ = 0;
    held_since_ = TClock::now();
  }
  // Gives every hold back; the first failure is raised after the rest.
  void Give() {
    if (!holding_) return;
    holding_ = false;
    std::exception_ptr failure;
    for (auto it = cursors_.rbegin(); it != cursors_.rend(); ++it) {
      try {
        (*it)->EndReadPass();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
  }

  std::vector<TLocalFilesCapability*> cursors_;
  std::int32_t rows_per_check_;
  std::int32_t rows_held_ = 0;
  TClock::time_point held_since_;
  bool holding_ = false;
};

}  // namespace vedrix
