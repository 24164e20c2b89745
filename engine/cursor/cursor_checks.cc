// The local cursor's self-checks: each part's invariants in one call, and
// the end of a checked operation (cursor_checks.h).
#include "engine/cursor/cursor_checks.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/cursor/local_data_cursor.h"

namespace vedrix {

std::string TLocalDataCursor::CheckPartInvariants(std::uint32_t Parts) const {
  struct TPartCheck {
    TCursorPart Part;
    const char* Name;
    std::string (TLocalDataCursor::*Check)() const;
  };
  static constexpr TPartCheck kChecks[] = {
      {kCheckPosition, "position", &TLocalDataCursor::CheckPositionInvariants},
      {kCheckRange, "range", &TLocalDataCursor::CheckRangeInvariants},
      {kCheckFilters, "filters", &TLocalDataCursor::CheckFilterInvariants},
      {kCheckBlobs, "BLOBs", &TLocalDataCursor::CheckBlobInvariants},
      {kCheckWriter, "record writer", &TLocalDataCursor::CheckRecordWriterInvariants},
      {kCheckText, "full-text rules", &TLocalDataCursor::CheckTextIndexInvariants},
  };
  for (const TPartCheck& check : kChecks) {
    if ((Parts & check.Part) == 0) continue;
    // The copy's number slot is left out: deleted records, a cache's records
    // and records a stream loaded with their numbers carry other numbers
    // there (TCursorPosition::CheckInvariants).
    const std::string broken = check.Part == kCheckPosition
                                   ? position_.CheckInvariants(FBOF, FEOF, IsPhysicalNavigation(), false)
                                   : (this->*check.Check)();
    if (!broken.empty()) return std::string(check.Name) + ": " + broken;
  }
  return {};
}

void TLocalDataCursor::LeaveChecked(std::uint32_t Parts, const char* Operation) {
  if (--checked_depth_ > 0) return;
  const std::string broken = CheckPartInvariants(Parts);
  if (broken.empty()) return;
  std::fprintf(stderr, "TLocalDataCursor::%s broke an invariant of the %s\n", Operation, broken.c_str());
  std::abort();
}

}  // namespace vedrix
