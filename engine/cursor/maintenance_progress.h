// What the table maintenance operations (repair, upgrade) share in their
// reports: the date-time text of their start and completion lines and the
// stepped progress of one step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/maintenance_access.h"
#include "platform/date_utils.h"
#include "platform/formatted_text.h"

namespace vedrix::maintenance {

// One report of a step's progress to the cursor's stepped-progress
// callback, when one is installed.
inline void ReportStep(const TLocalDataCursor& cursor, const std::string& text, std::uint16_t percent) {
  const THook<TSteppedProgressCallback> hook = TMaintenanceAccess::SteppedProgressHook(cursor);
  if (hook.Procedure != nullptr) hook.Procedure(hook.ClientData, text, percent);
}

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
      ReportStep(cursor_, text_, percent);
      last_ = percent;
    }
  }
  void Finish() {
    if (last_ != 100) ReportStep(cursor_, text_, 100);
    last_ = 100;
  }

 private:
  TLocalDataCursor& cursor_;
  std::string text_;
  std::uint16_t step_;
  std::uint16_t last_ = 0;
};

}  // namespace vedrix::maintenance
