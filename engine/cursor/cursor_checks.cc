// The local cursor's self-checks: each part's invariants in one call, and
// the end of a checked operation (cursor_checks.h).
#include "engine/cursor/cursor_checks.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/cursor/filter_refresh.h"
#include "engine/cursor/local_data_cursor.h"

namespace vedrix {

std::string TLocalDataCursor::CheckPart(std::uint32_t Part, bool CopyNumbered) const {
  switch (Part) {
    case kCheckPosition:
      return position_.CheckInvariants(FBOF, FEOF, IsPhysicalNavigation(), CopyNumbered);
    case kCheckRange:
      return range_.CheckInvariants(position_.Tree());
    case kCheckFilters: {
      const std::size_t key_size =
          position_.Tree() != nullptr ? static_cast<std::size_t>(position_.Tree()->KeySize()) : 0;
      return filters_.CheckInvariants(RangeInEffect(), key_size, TFilterRefresh::FilterKeyCompare(*this));
    }
    case kCheckBlobs:
      return blobs_.CheckInvariants(this);
    case kCheckWriter:
      return writer_.CheckInvariants();
    case kCheckText:
      return text_.CheckInvariants(FDataTable != nullptr ? FDataTable->Headers().LocaleID() : 0);
    case kCheckCache:
      return cached_.CheckInvariants();
    default:
      return {};
  }
}

std::string TLocalDataCursor::CheckPartInvariants(std::uint32_t Parts) const {
  struct TPartName {
    TCursorPart Part;
    const char* Name;
  };
  static constexpr TPartName kParts[] = {
      {kCheckPosition, "position"}, {kCheckRange, "range"},          {kCheckFilters, "filters"},
      {kCheckBlobs, "BLOBs"},       {kCheckWriter, "record writer"}, {kCheckText, "full-text rules"},
      {kCheckCache, "cached updates"},
  };
  for (const TPartName& part : kParts) {
    if ((Parts & part.Part) == 0) continue;
    // The copy's number slot is left out: deleted records, a cache's records
    // and records a stream loaded with their numbers carry other numbers
    // there (TCursorPosition::CheckInvariants).
    const std::string broken = CheckPart(part.Part, false);
    if (!broken.empty()) return std::string(part.Name) + ": " + broken;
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
