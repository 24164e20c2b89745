// Record blocks of the local cursor: several records with their bookmarks
// read in one call (the database server answers its clients' block
// requests with them), and a block of records re-read by bookmark.
//
// Slots are 1-based. A read block ends at the first slot that meets the end
// (8706) or the beginning (8705); the slots from there on are zero.
#include <cstring>
#include <limits>

#include "engine/cursor/cursor_read_bracket.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {
namespace {

// Status bytes of a re-read slot.
constexpr std::uint8_t kSlotRead = 0;
// The slot is zeroed, then holds this status in byte 0 and an error code in the four bytes after
// it.
constexpr std::uint8_t kSlotGone = 1;
constexpr std::uint8_t kSlotFailed = 2;

}  // namespace

// LastSlot goes in as the last slot wanted and comes out as the last slot filled. With FirstSlot
// 1, LastSlot 10 and four records left, slot 5 meets the end and is zeroed, the answer is 8706 and
// LastSlot is 4. When the first step already meets the end, LastSlot is FirstSlot - 1.
std::uint16_t TLocalDataCursor::ReadRecordsForward(std::int32_t FirstSlot, std::int32_t& LastSlot,
                                                   std::uint8_t* Bookmarks, std::uint8_t* Records) {
  const std::int32_t wanted = LastSlot;
  const std::size_t record_size = layout_.RecordSize();
  const auto bookmark_size = static_cast<std::size_t>(BookmarkSize());
  // Set before the loop, so that a block without a record reports FirstSlot - 1.
  LastSlot = FirstSlot - 1;
  for (std::int32_t slot = FirstSlot; slot <= wanted; ++slot) {
    std::uint8_t* record = Records + (slot - 1) * record_size;
    std::uint8_t* bookmark = Bookmarks + (slot - 1) * bookmark_size;
    // The cursor already stands on the record to read next, so this slot takes it without a move;
    // a MoveBy(1) would skip it. The flag is cleared because it counts for one step.
    if (position_.LandedAfter() && !FBOF && !FEOF) {
      position_.SetLandedAfter(false);
    } else if (FBOF) {
      // Before the first record the step forward is a move to the first one. At the end neither
      // branch moves, so the block ends at this slot.
      position_.MoveToFirst();
    } else if (!FEOF) {
      position_.MoveBy(1);
    }
    // The end is tested after both calls, not straight after the move. They take 1 here and 2 in
    // the backward read.
    position_.RefreshCurrentRecord(1);
    position_.VerifyCurrentRecord(1);
    if (FEOF) {
      std::memset(record, 0, record_size);
      std::memset(bookmark, 0, bookmark_size);
      return VEDRIX_EOF;
    }
    std::memcpy(record, position_.Record().data(), record_size);
    GetBookmark(bookmark);
    LastSlot = slot;
  }
  return 0;
}

// Fills the slots from the last one down, so that the block stays in cursor order although it is
// read backwards. NumRecords goes in as the slots wanted and comes out as the records read.
std::uint16_t TLocalDataCursor::ReadRecordsBackward(std::int32_t& NumRecords, std::uint8_t* Records,
                                                    bool Compact, std::uint8_t* Bookmarks) {
  const std::size_t record_size = layout_.RecordSize();
  const auto bookmark_size = static_cast<std::size_t>(BookmarkSize());
  std::uint16_t result = 0;
  std::int32_t read = 0;
  // A step back from the record landed on already gives the one before it, so the flag has no use
  // in this direction. Left set, it would make a later forward read skip its first move.
  position_.SetLandedAfter(false);
  for (std::int32_t slot = NumRecords; slot >= 1; --slot) {
    std::uint8_t* record = Records + (slot - 1) * record_size;
    std::uint8_t* bookmark = Bookmarks + (slot - 1) * bookmark_size;
    if (FEOF) {
      position_.MoveToLast();
    } else if (!FBOF) {
      position_.MoveBy(-1);
    }
    position_.RefreshCurrentRecord(2);
    position_.VerifyCurrentRecord(2);
    if (FBOF) {
      std::memset(record, 0, record_size);
      std::memset(bookmark, 0, bookmark_size);
      result = VEDRIX_BOF;
      break;
    }
    std::memcpy(record, position_.Record().data(), record_size);
    GetBookmark(bookmark);
    ++read;
  }
  // With 10 slots wanted and 3 records read, slots 8 to 10 move to 1 to 3 and slots 4 to 10 are
  // cleared. Without Compact the records stay at the end of the buffers.
  if (Compact && read < NumRecords) {
    // The filled slots are the last `read`: moved to the front.
    const std::int32_t from = NumRecords - read;
    // The ranges can overlap: with 7 of 10 read, slots 4 to 10 move to 1 to 7, which memcpy may
    // not do. The bookmarks move by the same number of slots, so each stays with its record.
    std::memmove(Records, Records + from * record_size, read * record_size);
    std::memmove(Bookmarks, Bookmarks + from * bookmark_size, read * bookmark_size);
    std::memset(Records + read * record_size, 0, (NumRecords - read) * record_size);
    std::memset(Bookmarks + read * bookmark_size, 0, (NumRecords - read) * bookmark_size);
  }
  NumRecords = read;
  return result;
}

std::uint16_t TLocalDataCursor::ReadFirstRecordBlock(std::int32_t& NumRecords,
                                                     std::uint8_t* RecordsBuffer,
                                                     std::uint8_t* BookmarksBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (!FIsOpen) RaiseError(VEDRIX_NOCURRREC);  // a closed cursor has no records to fill
  return InReadBracket([&]() -> std::uint16_t {
    // The forward read steps before it reads. Stepping back from the first record puts the cursor
    // at the beginning, and the first slot then gets record 1.
    position_.MoveToFirst();
    position_.MoveBy(-1);
    // The count works on a copy, so NumRecords keeps the caller's value when the read raises an
    // error.
    std::int32_t last = NumRecords;
    const std::uint16_t result = ReadRecordsForward(1, last, BookmarksBuffer, RecordsBuffer);
    NumRecords = last;
    return result;
  });
}

// Goes on from where the cursor stands: the current record is not read again, unless the cursor
// has landed on it without reading it.
std::uint16_t TLocalDataCursor::ReadNextRecordBlock(std::int32_t& NumRecords,
                                                    std::uint8_t* RecordsBuffer,
                                                    std::uint8_t* BookmarksBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (!FIsOpen) RaiseError(VEDRIX_NOCURRREC);
  return InReadBracket([&]() -> std::uint16_t {
    std::int32_t last = NumRecords;
    const std::uint16_t result = ReadRecordsForward(1, last, BookmarksBuffer, RecordsBuffer);
    NumRecords = last;
    return result;
  });
}

// The block holds the records before the current one, moved to the front of the buffers when fewer
// are found than asked for.
std::uint16_t TLocalDataCursor::ReadPriorRecordBlock(std::int32_t& NumRecords,
                                                     std::uint8_t* RecordsBuffer,
                                                     std::uint8_t* BookmarksBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (!FIsOpen) RaiseError(VEDRIX_NOCURRREC);
  return InReadBracket([&]() -> std::uint16_t {
    return ReadRecordsBackward(NumRecords, RecordsBuffer, true, BookmarksBuffer);
  });
}

std::uint16_t TLocalDataCursor::ReadLastRecordBlock(std::int32_t& NumRecords,
                                                    std::uint8_t* RecordsBuffer,
                                                    std::uint8_t* BookmarksBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (!FIsOpen) RaiseError(VEDRIX_NOCURRREC);
  return InReadBracket([&]() -> std::uint16_t {
    // The mirror of the first block: one step past the last record, so that the backward read
    // begins with the last record itself.
    position_.MoveToLast();
    position_.MoveBy(1);
    return ReadRecordsBackward(NumRecords, RecordsBuffer, true, BookmarksBuffer);
  });
}

std::uint16_t TLocalDataCursor::ReadAbsoluteRecordBlock(std::int32_t ReadOffset,
                                                        std::int32_t& NumRecords,
                                                        std::uint8_t* RecordsBuffer,
                                                        std::uint8_t* BookmarksBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (!FIsOpen) RaiseError(VEDRIX_NOCURRREC);
  return InReadBracket([&]() -> std::uint16_t {
    // A flag left set would make the forward read take the record it stands on, which is the one
    // before ReadOffset.
    position_.SetLandedAfter(false);
    // One rule for every cursor: the cursor is set before logical record
    // ReadOffset, so that the block begins with that record.
    position_.MoveToFirst();
    if (ReadOffset <= 1) {
      position_.MoveBy(-1);
    } else if (!(FBOF && FEOF)) {
      // For ReadOffset 5 the cursor must stand on record 4. Without filters the tree goes there
      // directly by sequence number. Otherwise the cursor walks: it is on record 1, so MoveBy(3)
      // reaches record 4.
      if (!filters_.InEffect() && position_.Tree() != nullptr && position_.Walk().SetToSequenceNumber(ReadOffset - 1)) {
        position_.SyncFromTree();
      } else {
        position_.MoveBy(ReadOffset - 2);
      }
      // An offset past the end, or an empty cursor, gives a block of no records and leaves the
      // buffers untouched.
      if (FEOF) {
        NumRecords = 0;
        return VEDRIX_EOF;
      }
    }
    std::int32_t last = NumRecords;
    const std::uint16_t result = ReadRecordsForward(1, last, BookmarksBuffer, RecordsBuffer);
    NumRecords = last;
    return result;
  });
}

// ReadOffset counts from the bookmarked record: 0 begins the block with that record, 1 with the
// next one, -5 five records earlier.
std::uint16_t TLocalDataCursor::ReadBookmarkRecordBlock(std::int32_t ReadOffset,
                                                        const std::uint8_t* BookmarkBuffer,
                                                        bool ResetPosition, std::int32_t& NumRecords,
                                                        std::uint8_t* RecordsBuffer,
                                                        std::uint8_t* BookmarksBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (!FIsOpen) RaiseError(VEDRIX_NOCURRREC);
  // The move to the block's first record must stay within 32 bits.
  if (ReadOffset == std::numeric_limits<std::int32_t>::min()) {
    RaiseError(VEDRIX_OUTOFRANGE, {.Message = "record block offset out of range"});
  }
  return InReadBracket([&]() -> std::uint16_t {
    if (!SetToBookmarkIn(BookmarkBuffer, false)) {
      NumRecords = 0;
      return VEDRIX_EOF;
    }
    std::int32_t last = NumRecords;
    std::uint16_t result = 0;
    try {
      // One record short of the start, because the forward read steps first. When this move meets
      // the beginning, the block starts with the first record.
      position_.MoveBy(ReadOffset - 1);
      // The forward read makes no move while FEOF is set. The flag is cleared here and in the
      // tree, so that the read tries its first step from this position.
      FEOF = false;
      if (position_.Tree() != nullptr) position_.Tree()->SetEOF(false);
      result = ReadRecordsForward(1, last, BookmarksBuffer, RecordsBuffer);
    } catch (...) {
      // The cursor goes back to the bookmark also when the read fails, and the error then goes on
      // to the caller.
      if (ResetPosition) SetToBookmarkIn(BookmarkBuffer, true);
      throw;
    }
    if (ResetPosition) SetToBookmarkIn(BookmarkBuffer, true);
    NumRecords = last;
    return result;
  });
}

// Each slot is looked up by its own bookmark and reports its outcome in byte 0 of its record. An
// engine error is kept in its slot and the loop goes on with the next one.
void TLocalDataCursor::RefreshRecordBlock(std::int32_t NumRecords, std::uint8_t* RecordsBuffer,
                                          std::uint8_t* BookmarksBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (!FIsOpen) RaiseError(VEDRIX_NOCURRREC);
  // Another user's change is taken in first, also without strict change
  // detection.
  if (!DataSession().StrictChangeDetection()) Refresh();
  InReadBracket([&] {
    const std::size_t record_size = layout_.RecordSize();
    const auto bookmark_size = static_cast<std::size_t>(BookmarkSize());
    for (std::int32_t slot = 1; slot <= NumRecords; ++slot) {
      std::uint8_t* record = RecordsBuffer + (slot - 1) * record_size;
      std::uint8_t* bookmark = BookmarksBuffer + (slot - 1) * bookmark_size;
      try {
        if (SetToBookmarkIn(bookmark, false)) {
          std::memcpy(record, position_.Record().data(), record_size);
          // The status takes the place of the first byte of the copied record, so it is written
          // after the copy.
          record[0] = kSlotRead;
          GetBookmark(bookmark);
        } else {
          std::memset(record, 0, record_size);
          record[0] = kSlotGone;
          EncodeInt32(record + 1, VEDRIX_KEYORRECDELETED);
        }
      } catch (const EVEDRIXEngineError& e) {
        // The error code follows the status byte, as in a slot whose record is gone. The bytes
        // behind the code are not cleared.
        record[0] = kSlotFailed;
        EncodeInt32(record + 1, e.ErrorCode());
      }
    }
  });
}

}  // namespace vedrix
