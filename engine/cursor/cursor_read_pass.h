// TCursorReadPass: the table read lock kept across the reads of one pass
// over one or more cursors (a statement's scan of its source tables), so
// that the lock is taken and the headers are read once per stretch of rows
// instead of once per read that misses the cache (see
// TCursorInterface::BeginReadPass). A long pass gives the lock back now and
// then so that writers of other processes get in: after every
// max(kMinRowsPerHold, rows div the engine's MaxReadLockCount) rows it lets
// go for the next row, whose reads take the lock on their own as reads
// outside a pass do; the row after that starts the next stretch. Whoever
// takes the lock again finds what another process changed meanwhile, and
// each cursor sees it at its next read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "engine/core/engine.h"
#include "engine/cursor/cursor_interface.h"

namespace vedrix {

class TCursorReadPass {
 public:
  // Fewest rows read under one hold.
  static constexpr std::int32_t kMinRowsPerHold = 100;

  // Takes the hold on each cursor; `rows` is how many rows the pass expects.
  TCursorReadPass(std::vector<TCursorInterface*> cursors, std::int32_t rows)
      : cursors_(std::move(cursors)),
        rows_per_hold_(std::max(kMinRowsPerHold,
                                rows / std::max<std::int32_t>(1, GetDataEngine().MaxReadLockCount))) {
    Take();
  }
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
    } else if (++rows_held_ >= rows_per_hold_) {
      Give();
    }
  }
  // Whether a stretch is on now (off for one row after every stretch).
  bool Holding() const { return holding_; }
  std::int32_t RowsPerHold() const { return rows_per_hold_; }

 private:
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

  std::vector<TCursorInterface*> cursors_;
  std::int32_t rows_per_hold_;
  std::int32_t rows_held_ = 0;
  bool holding_ = false;
};

}  // namespace vedrix
