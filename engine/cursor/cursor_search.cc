// Search of the local cursor: Find and ExactFind by keys of
// the current index (their bodies are the range part's,
// cursor_range_search.cc), Locate by the values of any fields (through the
// first index whose leading fields they are, else through a temporary
// filter), and ranges of the current index.
#include <algorithm>
#include <cstring>

#include "engine/core/record_buffer.h"
#include "engine/cursor/cursor_read_bracket.h"
#include "engine/cursor/index_matching.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/cursor_locate.h"
#include "engine/cursor/filter_refresh.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/scope_exit.h"
#include "engine/lib/text/collation.h"

namespace vedrix {

// ---------------------------------------------------------------------------
// Find

// Buffer is a key (KeyProvided) or a record; nullptr answers false. A
// partial search (SearchFieldCount below the key's fields, a non-unique
// index, or a PartialLength) lands on the first key that matches; a full
// key of a unique index without IsSoftSeek that misses leaves the cursor
// where it was. NewRecordBuffer receives the record stood on afterwards.
bool TLocalDataCursor::Find(bool KeyProvided, const std::uint8_t* Buffer,
                            std::int32_t SearchFieldCount, bool IsSoftSeek,
                            std::uint16_t PartialLength, std::uint8_t* NewRecordBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (Buffer == nullptr || position_.Tree() == nullptr) return false;
  return InReadBracket([&]() -> bool {
    std::vector<std::uint8_t> key = range_.KeyOf(KeyProvided, Buffer);
    const bool found = range_.Find(key, SearchFieldCount, IsSoftSeek, PartialLength);
    if (NewRecordBuffer != nullptr) std::memcpy(NewRecordBuffer, position_.Record().data(), layout_.RecordSize());
    return found;
  });
}

bool TLocalDataCursor::ExactFind(const std::uint8_t* Buffer, std::uint8_t* NewRecordBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (Buffer == nullptr || position_.Tree() == nullptr) return false;
  return InReadBracket([&]() -> bool {
    if (!range_.ExactFind(Buffer)) return false;
    if (NewRecordBuffer != nullptr) std::memcpy(NewRecordBuffer, position_.Record().data(), layout_.RecordSize());
    return true;
  });
}

// ---------------------------------------------------------------------------
// Locate

bool TLocalDataCursor::CompareIndexDefinitions(const TIndexDefinition& FirstIndexDefinition,
                                               const TIndexDefinition& SecondIndexDefinition,
                                               bool PartialFieldsMatch, bool DescendingFieldsMatch) {
  return IndexDefinitionsMatch(FDefinition, FirstIndexDefinition, SecondIndexDefinition, PartialFieldsMatch,
                               DescendingFieldsMatch);
}

bool TLocalDataCursor::IndexAvailableForFields(std::uint16_t NumberOfFields,
                                               const std::uint16_t* Fields, bool IsCaseInsensitive,
                                               bool MatchDescending,
                                               std::uint8_t& AvailableIndexPos) {
  return FindIndexForFields(FDefinition, NumberOfFields, Fields, IsCaseInsensitive, MatchDescending,
                            AvailableIndexPos);
}

// Fields are physical field numbers, values from RecordBuffer; a
// LastPartialLength above 0 matches the last field as a prefix. Uses the
// first index whose leading fields are Fields, else a temporary filter;
// a miss leaves the cursor where it was.
bool TLocalDataCursor::Locate(std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                              const std::uint8_t* RecordBuffer, bool IsCaseInsensitive,
                              std::uint16_t LastPartialLength, std::uint8_t* NewRecordBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (RecordBuffer == nullptr || Fields == nullptr || NumberOfFields == 0 || !FIsOpen) return false;
  return InReadBracket([&]() -> bool {
    position_.SetLandedAfter(false);
    TCursorLocate locate(*this);
    std::uint8_t pos = 0;
    if (IndexAvailableForFields(NumberOfFields, Fields, IsCaseInsensitive, false, pos) &&
        (!RangeInEffect() || pos == FIndexPos)) {
      switch (locate.KeyRangeOf(pos, NumberOfFields, Fields, RecordBuffer, IsCaseInsensitive, LastPartialLength)) {
        case TCursorLocate::TKeyRange::Exact:
          if (LastPartialLength > 0) {
            return locate.ByIndex(pos, RecordBuffer, NewRecordBuffer, LastPartialLength, true,
                                 NumberOfFields - 1);
          }
          return locate.ByIndex(pos, RecordBuffer, NewRecordBuffer, 0, false, NumberOfFields);
        case TCursorLocate::TKeyRange::AroundFirstField:
          return locate.AroundKeyRange(pos, NumberOfFields, Fields, RecordBuffer, IsCaseInsensitive,
                                      LastPartialLength, NewRecordBuffer);
        case TCursorLocate::TKeyRange::None:
          break;
      }
    }
    return locate.ByFilter(NumberOfFields, Fields, NewRecordBuffer, LastPartialLength,
                          IsCaseInsensitive, RecordBuffer);
  });
}

bool TCursorLocate::ByIndex(std::uint8_t IndexPos, const std::uint8_t* RecordBuffer,
                            std::uint8_t* NewRecordBuffer, std::uint16_t PartialLength, bool IsSoftSeek, std::int32_t SearchFieldCount) {
  bool found = false;
  if (c_.position_.Tree() != nullptr && IndexPos == c_.FIndexPos) {
    std::vector<std::uint8_t> key = c_.range_.KeyOf(false, RecordBuffer);
    found = c_.range_.Find(key, SearchFieldCount, IsSoftSeek, PartialLength);
  } else {
    // The search runs in a tree of the other index (the cursor's own
    // index, range and position stay); the record found is then looked up
    // in the current order.
    TIndexTree other(*c_.FDataTable, IndexPos, &c_);
    TFilteredWalk other_walk(&other);
    if (c_.filters_.InEffect()) other_walk.SetFilterBitmap(&c_.filters_.Result());
    std::vector<std::uint8_t> key(static_cast<std::size_t>(other.KeySize()), 0);
    c_.GetIndexKeyValues(IndexPos, RecordBuffer, key.data());
    std::int32_t compare_length = 0;
    found = TCursorRange::Search(other_walk, key, SearchFieldCount, IsSoftSeek, PartialLength, compare_length) &&
            other.HasPosition() && !other.EOF_();
    if (found) {
      const std::int32_t record = other.CurrentRecordNumber();
      std::vector<std::uint8_t> stored(c_.layout_.RecordSize(), 0);
      found = c_.ReadRecordInto(record, TReadDirection::None, stored.data()) &&
              TRecordLayout::GetRecordStatus(stored.data()) != kRecordDeleted && c_.position_.SetToLocatedRecord(record, stored.data());
    }
  }
  if (found && NewRecordBuffer != nullptr) {
    std::memcpy(NewRecordBuffer, c_.position_.Record().data(), c_.layout_.RecordSize());
  }
  return found;
}

bool TCursorLocate::ByFilter(std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                                      std::uint8_t* NewRecordBuffer, std::uint16_t LastPartialLength,
                                      bool IsCaseInsensitive, const std::uint8_t* RecordBuffer) {
  std::vector<std::uint8_t> saved(static_cast<std::size_t>(c_.BookmarkSize()), 0);
  c_.GetBookmark(saved.data());
  const bool saved_bof = c_.FBOF;
  const bool saved_eof = c_.FEOF;

  const auto matches = [test = Matcher(NumberOfFields, Fields, RecordBuffer, IsCaseInsensitive,
                                              LastPartialLength)](const std::uint8_t* record, std::int32_t) {
    return test(record);
  };

  TFilter* filter = c_.filters_.AddOwn(std::make_unique<TFilter>(matches, false));
  bool found = false;
  {
    TScopeExit drop([this, filter] {
      c_.filters_.Remove(filter);
      TFilterRefresh(c_).UpdateFiltersInEffect();
      if (c_.position_.Tree() != nullptr) c_.position_.Tree()->CalculateRangeSequenceNumbers();
      TFilterRefresh refresh(c_);
      refresh.CombineFilterBitmaps();
      refresh.ApplyFilterBitmapToTree();
    });
    filter->SetActive(true);
    TFilterRefresh refresh(c_);
    refresh.UpdateFiltersInEffect();
    refresh.UpdateFilter(*filter);
    refresh.CombineFilterBitmaps();
    refresh.ApplyFilterBitmapToTree();
    if (c_.RecordCount() > 0) {
      c_.position_.MoveToFirst();
      if (!(c_.FBOF && c_.FEOF)) {
        c_.FBOF = c_.FEOF = false;
        c_.position_.RefreshCurrentRecord(1);
        c_.position_.VerifyCurrentRecord(1);
        found = c_.RecordCount() > 0 && !(c_.FBOF && c_.FEOF);
      }
    }
  }
  if (found) {
    // The tree's position stays on the record; its flags come back.
    c_.position_.SyncFromTree();
    c_.FBOF = c_.FEOF = false;
    if (c_.position_.Tree() != nullptr) {
      c_.position_.Tree()->SetBOF(false);
      c_.position_.Tree()->SetEOF(false);
    }
    if (NewRecordBuffer != nullptr) std::memcpy(NewRecordBuffer, c_.position_.Record().data(), c_.layout_.RecordSize());
    return true;
  }
  c_.SetToBookmarkIn(saved.data(), true);
  if (saved_bof != saved_eof) {
    c_.FBOF = saved_bof;
    c_.FEOF = saved_eof;
    if (c_.position_.Tree() != nullptr) {
      c_.position_.Tree()->SetBOF(c_.FBOF);
      c_.position_.Tree()->SetEOF(c_.FEOF);
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Ranges

// Keys (KeysProvided) or records; a field count between 0 and the key's
// fields (or any count on a non-unique index) makes a partial key whose
// rest is filled low (begin) or high (end). A missing buffer leaves that
// end of the range open.
void TLocalDataCursor::SetRange(bool KeysProvided, const std::uint8_t* BeginBuffer,
                                std::int32_t BeginFieldCount, const std::uint8_t* EndBuffer,
                                std::int32_t EndFieldCount) {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  if (position_.Tree() == nullptr) {
    RaiseError(VEDRIX_INVALIDINDEXNAME, {.Message = "a range needs a current index"});
  }
  InReadBracket([&] {
    range_.SetFrom(KeysProvided, BeginBuffer, BeginFieldCount, EndBuffer, EndFieldCount);
    TFilterRefresh(*this).RefreshRangeAndFilters();
    position_.RepositionCurrentRecord();
  });
}

void TLocalDataCursor::ResetRange() {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  if (position_.Tree() == nullptr) return;
  InReadBracket([&] {
    range_.Clear(position_.Tree());
    TFilterRefresh(*this).RefreshRangeAndFilters();
    position_.RepositionCurrentRecord();
  });
}

}  // namespace vedrix
