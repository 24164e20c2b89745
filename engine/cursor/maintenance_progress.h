// What the table maintenance operations share in their reports: the
// date-time text of the start and completion lines of repair and upgrade,
// their stepped progress with a step text, and the plain percentage of a
// record-by-record pass (optimise, copy, alter).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/text/date_utils.h"
#include "engine/lib/text/formatted_text.h"

namespace vedrix {

// Progress of a record-by-record pass: the integer percentage of the records
// visited, reported through the cursor's progress callback whenever it has
// grown by at least the session's progress step since the last report, and a
// closing 100 unless that was the last one reported.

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

namespace vedrix::maintenance {

// The local date and time now in the short date and long time format of the
// format settings (never the process locale).
inline std::string NowText() {
  const std::shared_ptr<const TFormatSettings> settings = GetFormatSettings();
  const TTimeStamp now = CurrentLocalTimeStamp();
  return FormatDateTimeText(settings->ShortDateFormat + " " + settings->LongTimeFormat, now.Date,
                            now.Time, *settings);
}

// The stepped progress of one step: a report whenever the percentage has
// grown by the session's progress step, and a closing 100.
class TStepProgress {
 public:
  TStepProgress(TLocalDataCursor& cursor, std::string text, std::uint16_t step)
      : cursor_(cursor), text_(std::move(text)), step_(step) {}
  void Report(std::int64_t done, std::int64_t total) {
    const auto percent = static_cast<std::uint16_t>(total > 0 ? done * 100 / total : 100);
    if (percent >= last_ + step_ && percent != last_) {
      cursor_.DoSteppedProgress(text_, percent);
      last_ = percent;
    }
  }
  void Finish() {
    if (last_ != 100) cursor_.DoSteppedProgress(text_, 100);
    last_ = 100;
  }

 private:
  TLocalDataCursor& cursor_;
  std::string text_;
  std::uint16_t step_;
  std::uint16_t last_ = 0;
};

}  // namespace vedrix::maintenance
