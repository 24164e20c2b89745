// The local cursor's self-checks: each part's invariants in one call, and
// the end of a checked operation (cursor_checks.h).
#include "engine/cursor/cursor_checks.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/cursor/filter_refresh.h"
#include "engine/cursor/local_data_cursor.h"

namespace vedrix {

// Runs the invariant checks of the cursor's parts and stops the process when one fails at the end
// of a checked operation. LeaveChecked passes its part bits to Parts, which calls Part once for
// each bit set and returns the first failure with the part's name. Part matches a single bit, so a
// combined mask such as kCheckRead falls to the default and checks nothing.
std::string TCursorChecks::Part(const TLocalDataCursor& Cursor, std::uint32_t Which, bool CopyNumbered) {
  switch (Which) {
    case kCheckPosition:
      return Cursor.position_.CheckInvariants(Cursor.FBOF, Cursor.FEOF, Cursor.IsPhysicalNavigation(), CopyNumbered);
    case kCheckRange:
      return Cursor.range_.CheckInvariants(Cursor.position_.Tree());
    case kCheckFilters: {
      // Without an index tree there are no key bytes, so the size is 0.
      const std::size_t key_size =
          Cursor.position_.Tree() != nullptr ? static_cast<std::size_t>(Cursor.position_.Tree()->KeySize()) : 0;
      return Cursor.filters_.CheckInvariants(Cursor.RangeInEffect(), key_size, TFilterRefresh::FilterKeyCompare(Cursor));
    }
    case kCheckBlobs:
      return Cursor.blobs_.CheckInvariants(&Cursor);
    case kCheckWriter:
      return Cursor.writer_.CheckInvariants();
    case kCheckText:
      return Cursor.text_.CheckInvariants(Cursor.FDataTable != nullptr ? Cursor.FDataTable->Headers().LocaleID() : 0);
    case kCheckCache:
      return Cursor.cached_.CheckInvariants();
    default:
      return {};
  }
}

std::string TCursorChecks::Parts(const TLocalDataCursor& Cursor, std::uint32_t Which) {
  struct TPartName {
    TCursorPart Part;
    const char* Name;
  };
  static constexpr TPartName kParts[] = {
      {kCheckPosition, "position"}, {kCheckRange, "range"},          {kCheckFilters, "filters"},
      {kCheckBlobs, "BLOBs"},       {kCheckWriter, "record writer"}, {kCheckText, "full-text rules"},
      {kCheckCache, "cached updates"},
  };
  // The table's order decides which failure is reported when several parts are broken: position
  // before range, range before filters.
  for (const TPartName& part : kParts) {
    if ((Which & part.Part) == 0) continue;
    // The copy's number slot is left out: deleted records, a cache's records
    // and records a stream loaded with their numbers carry other numbers
    // there (TCursorPosition::CheckInvariants).
    const std::string broken = Part(Cursor, part.Part, false);
    if (!broken.empty()) return std::string(part.Name) + ": " + broken;
  }
  return {};
}

void TLocalDataCursor::LeaveChecked(std::uint32_t Parts, const char* Operation) {
  // Only the outermost operation checks, as an inner one may end while its caller still has parts
  // half changed. The outermost call's Parts alone count, so it must also name what its inner
  // operations change.
  if (--checked_depth_ > 0) return;
  const std::string broken = TCursorChecks::Parts(*this, Parts);
  if (broken.empty()) return;
  std::fprintf(stderr, "TLocalDataCursor::%s broke an invariant of the %s\n", Operation, broken.c_str());
  // Aborts instead of raising, because this runs from the destructor of TCursorPartCheck, possibly
  // while another exception is unwinding.
  std::abort();
}

}  // namespace vedrix
