// Verification and repair of a data file's header and field definitions
// against each other and against the file size (TDataFile::CheckHeader and
// TDataFile::RepairHeader, implemented in data_header_check.cc).
//
// CheckHeader raises at the first fault. RepairHeader reports every finding
// as one log line; in verify mode it changes nothing, in memory or on disk.
// In repair mode it corrects the header and definitions in memory (marked
// dirty for the table's next flush); the only change made in the file itself
// is cutting a partial record off its end.
#pragma once

#include <string>

namespace vedrix {

// Receives the lines of a header verification or repair (the cursor's log).
class THeaderRepairLog {
 public:
  virtual ~THeaderRepairLog() = default;
  virtual void DoLog(const std::string& text) = 0;
};

}  // namespace vedrix
