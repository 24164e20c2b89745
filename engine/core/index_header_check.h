// Verification and repair of an index file's header and definition slots
// against the table's field definitions, its page size and the number of
// pages in the file (TIndexFile::CheckHeader and TIndexFile::RepairHeader).
//
// CheckHeader raises 8961 at the first fault. RepairHeader reports every
// finding as one log line; in verify mode it changes nothing, in memory or
// on disk. In repair mode it corrects the slots in memory, removes the
// slots whose keys cannot be built, sets the version and marks header and
// slots dirty for the table's next flush; page pointers are left to the
// table repair's index rebuild.
#pragma once

#include <cstdint>
#include <string>

namespace vedrix {

class TIndexFile;
class THeaderRepairLog;
struct TIndexDefinition;

class TIndexHeaderChecker {
 public:
  static void Check(TIndexFile& index_file);
  static bool Repair(TIndexFile& index_file, THeaderRepairLog* log, bool verify_only);
};

}  // namespace vedrix
