// Shared pieces of the table maintenance operations (optimise, copy,
// alter): the name of a table under construction, and the progress of a
// record-by-record pass - the integer percentage of the records visited, reported through the
// cursor's progress callback whenever it has grown by at least the
// session's progress step since the last report, and a closing 100 unless
// that was the last one reported.
#pragma once

#include <cstdint>
#include <string>

#include "engine/cursor/data_cursor.h"

namespace vedrix {

// A table name (without extension) that names no table of the directory,
// under the data or the temporary extensions, and no open table object.
std::string UnusedTableName(TDataDirectory& Directory);

// Closes a cursor that a maintenance operation opened for its own length,
// whatever way the operation leaves; a failing close is not reported (the
// operation's own error, if any, is).
class TCloseCursorOnExit {
 public:
  explicit TCloseCursorOnExit(TDataCursor& Cursor) : cursor_(Cursor) {}
  ~TCloseCursorOnExit() {
    try {
      cursor_.CloseCursor(true);
    } catch (const std::exception&) {
    }
  }
  TCloseCursorOnExit(const TCloseCursorOnExit&) = delete;
  TCloseCursorOnExit& operator=(const TCloseCursorOnExit&) = delete;

 private:
  TDataCursor& cursor_;
};

// Thread-compatible: used by the one pass that owns it.
class TMaintenanceProgress {
 public:
  // Total: the records the pass visits (0: only the closing 100).
  TMaintenanceProgress(TDataCursor& Cursor, std::int64_t Total)
      : cursor_(Cursor), total_(Total), step_(Cursor.DataDirectory().ProgressPercent()) {}

  // Done records visited so far.
  void Report(std::int64_t Done) {
    if (total_ <= 0) return;
    const auto percent = static_cast<std::int32_t>(Done * 100 / total_);
    if (percent >= last_ + step_) {
      cursor_.DoProgress(static_cast<std::uint16_t>(percent));
      last_ = percent;
    }
  }
  void Finish() {
    if (last_ != 100) cursor_.DoProgress(100);
    last_ = 100;
  }

 private:
  TDataCursor& cursor_;
  std::int64_t total_;
  std::int32_t step_;
  std::int32_t last_ = 0;
};

}  // namespace vedrix
