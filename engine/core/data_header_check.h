// Verification and repair of a data file's header and field definitions
// against each other and against the file size (TDataFile::CheckHeader and
// TDataFile::RepairHeader, implemented in data_header_check.cc).
//
// CheckHeader raises at the first fault; records beyond the header's count
// are not a fault there (the header commits an append, so they were never
// committed). RepairHeader reports every finding, those records included,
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
  // True when the caller goes on to count the live records and sets the
  // header's count from them (the table repair): the header check then
  // leaves that count to it, so a wrong count is reported once.
  virtual bool CountsLiveRecords() const { return false; }
};

// Counts and logs the findings of one verification or repair: each finding
// is one line, its text when verifying, its text with a suffix saying what
// was done when repairing; fixes run only when repairing.
class THeaderFindings {
 public:
  THeaderFindings(THeaderRepairLog* log, bool verify_only) : log_(log), verify_only_(verify_only) {}

  void Report(const std::string& text, const std::string& repair_suffix) {
    clean_ = false;
    if (log_ != nullptr) log_->DoLog(verify_only_ ? text : text + repair_suffix);
  }
  // Reports with `repair_suffix`, then runs `fix` when repairing.
  template <class TFix>
  void Fix(const std::string& text, TFix&& fix, const std::string& repair_suffix = ", error fixed") {
    Report(text, repair_suffix);
    if (!verify_only_) fix();
  }
  // Nothing was found.
  bool Clean() const { return clean_; }

 private:
  THeaderRepairLog* log_;
  bool verify_only_;
  bool clean_ = true;
};

}  // namespace vedrix
