// The local cursor's debug self-checks. A face operation that changes the
// state of parts names them at its top with VEDRIX_CHECK_PARTS; when the
// outermost such operation ends (returning or raising), the named parts'
// CheckInvariants run, and a broken invariant stops the process with the
// operation, the part and what is broken, as an assert would: state that
// breaks an invariant must not reach the files.
//
// Active in every build without NDEBUG (the sanitizer test build runs every
// test with them); compiled out of Release builds.
#pragma once

#include <cstdint>
#include <string>

namespace vedrix {

class TLocalDataCursor;

// The parts of the local cursor a check covers (combine with |).
enum TCursorPart : std::uint32_t {
  kCheckPosition = 1u << 0,
  kCheckRange = 1u << 1,
  kCheckFilters = 1u << 2,
  kCheckBlobs = 1u << 3,
  kCheckWriter = 1u << 4,
  kCheckText = 1u << 5,
  kCheckCache = 1u << 6,
  // What a move of the cursor can change (a refresh on the way included).
  kCheckRead = kCheckPosition | kCheckRange,
  // What a change of the range, the index or the filters can change.
  kCheckReadState = kCheckPosition | kCheckRange | kCheckFilters,
  // What a record change can change.
  kCheckChange = kCheckReadState | kCheckBlobs | kCheckWriter,
  kCheckAll = kCheckChange | kCheckText | kCheckCache,
};

// The parts' invariants of one local cursor (cursor_checks.cc).
class TCursorChecks {
 public:
  // The first broken invariant of the parts named (TCursorPart bits) with
  // the part's name before it; empty when all hold. The position's copy is
  // checked without its record-number slot.
  static std::string Parts(const TLocalDataCursor& Cursor, std::uint32_t Which);
  // The first broken invariant of one part, empty when all hold (see
  // CheckInvariants of the part; CopyNumbered as for the position's).
  static std::string Part(const TLocalDataCursor& Cursor, std::uint32_t Which, bool CopyNumbered);
};

#ifndef NDEBUG
#define VEDRIX_CURSOR_CHECKS 1

// Holds one operation's check: counts the operation in on construction and
// runs the check when the outermost one ends. Cursor provides
// EnterChecked() and LeaveChecked(Parts, Operation).
template <class Cursor>
class TCursorPartCheck {
 public:
  TCursorPartCheck(Cursor& Owner, std::uint32_t Parts, const char* Operation)
      : owner_(Owner), parts_(Parts), operation_(Operation) {
    owner_.EnterChecked();
  }
  ~TCursorPartCheck() { owner_.LeaveChecked(parts_, operation_); }
  TCursorPartCheck(const TCursorPartCheck&) = delete;
  TCursorPartCheck& operator=(const TCursorPartCheck&) = delete;

 private:
  Cursor& owner_;
  std::uint32_t parts_;
  const char* operation_;
};

#define VEDRIX_CHECK_PARTS(parts) \
  const ::vedrix::TCursorPartCheck vedrix_part_check_(*this, (parts), __func__)
// The same in a step class of the cursor: Cursor names the cursor.
#define VEDRIX_CHECK_CURSOR_PARTS(cursor, parts) \
  const ::vedrix::TCursorPartCheck vedrix_part_check_((cursor), (parts), __func__)
#else
#define VEDRIX_CHECK_PARTS(parts) static_cast<void>(0)
#define VEDRIX_CHECK_CURSOR_PARTS(cursor, parts) static_cast<void>(0)
#endif

}  // namespace vedrix
