// Search of the local cursor: Find, ExactFind and CompareFind by keys of
// the current index, Locate by the values of any fields (through the first
// index whose leading fields they are, else through a temporary filter),
// and ranges of the current index.
//
// A partial key covers the first n key fields (plus, optionally, the flag
// byte and a prefix of the next string field); the rest of it is filled
// with the lowest (begin, search) or highest (end) bytes in index order,
// so that a search lands on the first key that matches.
#include <algorithm>
#include <cstring>

#include "engine/core/record_buffer.h"
#include "engine/cursor/cursor_read_bracket.h"
#include "engine/cursor/index_matching.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/scope_exit.h"
#include "engine/lib/text/collation.h"

namespace vedrix {

// ---------------------------------------------------------------------------
// Keys of a search

bool TLocalDataCursor::FindSteps(std::vector<std::uint8_t>& Key, std::int32_t SearchFieldCount,
                                 bool IsSoftSeek, std::uint16_t PartialLength,
                                 std::int32_t& CompareLength) {
  position_.SetLandedAfter(false);
  const bool found = TCursorRange::Search(position_.Walk(), Key, SearchFieldCount, IsSoftSeek, PartialLength, CompareLength);
  const bool full_unique = CompareLength == 0;
  // A full key of a unique index searched exactly that misses leaves the
  // cursor where it stood.
  if (full_unique && !IsSoftSeek && !found) return false;
  SyncFromTree();
  RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
  if (FEOF && !FBOF) {
    MoveToLast();
    RefreshCurrentRecord(2);
    VerifyCurrentRecord(2);
  }
  return found;
}

// ---------------------------------------------------------------------------
// Find

bool TLocalDataCursor::Find(bool KeyProvided, const std::uint8_t* Buffer,
                            std::int32_t SearchFieldCount, bool IsSoftSeek,
                            std::uint16_t PartialLength, std::uint8_t* NewRecordBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (Buffer == nullptr || position_.Tree() == nullptr) return false;
  TReadBracket bracket(*this);
  std::vector<std::uint8_t> key(static_cast<std::size_t>(position_.Tree()->KeySize()), 0);
  if (KeyProvided) {
    std::memcpy(key.data(), Buffer, key.size());
  } else {
    GetKeyValues(Buffer, key.data());
  }
  std::int32_t compare_length = 0;
  bool found = FindSteps(key, SearchFieldCount, IsSoftSeek, PartialLength, compare_length);
  // A record that the range or the filters skipped does not count.
  if (found && !IsSoftSeek) found = CompareCurrentRecordToKey(key.data(), compare_length);
  if (NewRecordBuffer != nullptr) std::memcpy(NewRecordBuffer, position_.Record().data(), layout_.RecordSize());
  return found;
}

bool TLocalDataCursor::ExactFind(const std::uint8_t* Buffer, std::uint8_t* NewRecordBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (Buffer == nullptr || position_.Tree() == nullptr) return false;
  TReadBracket bracket(*this);
  position_.SetLandedAfter(false);
  std::vector<std::uint8_t> key(static_cast<std::size_t>(position_.Tree()->KeySize()), 0);
  GetKeyValues(Buffer, key.data());
  // A non-unique key ends with the RecordID of the buffer: the search
  // compares the key fields only, so any record with these values matches.
  const auto field_count = static_cast<std::int32_t>(position_.Tree()->Comparer().Segments().size());
  const std::int32_t length = position_.Tree()->KeyUnique() ? 0 : TCursorRange::PartialCompareLength(*position_.Tree(), field_count, 0);
  if (!position_.Tree()->FindExactKey(key.data(), length)) return false;
  SyncFromTree();
  RefreshCurrentRecord(0);
  if (NewRecordBuffer != nullptr) std::memcpy(NewRecordBuffer, position_.Record().data(), layout_.RecordSize());
  return true;
}

bool TLocalDataCursor::CompareFind(const std::uint8_t* Buffer, std::int32_t SearchFieldCount) {
  if (Buffer == nullptr || position_.Tree() == nullptr) return false;
  TReadBracket bracket(*this);
  position_.SetLandedAfter(false);
  std::vector<std::uint8_t> key(static_cast<std::size_t>(position_.Tree()->KeySize()), 0);
  GetKeyValues(Buffer, key.data());
  const std::int32_t field_count = static_cast<std::int32_t>(position_.Tree()->Comparer().Segments().size());
  bool result;
  if (SearchFieldCount > 0 && SearchFieldCount < field_count) {
    const std::int32_t length = TCursorRange::PartialCompareLength(*position_.Tree(), SearchFieldCount, 0);
    position_.Tree()->FillKeyLow(key.data(), length);
    position_.Walk().FindKeyPosition(key.data(), true);
    const std::uint8_t* landed = position_.Tree()->GetCurrentKey();
    result = landed != nullptr && RecordCount() > 0 && position_.Tree()->CompareKeys(landed, key.data(), length) <= 0;
  } else {
    result = position_.Walk().FindKeyPosition(key.data(), true);
  }
  SyncFromTree();
  if (FEOF && !FBOF) MoveToLast();
  RefreshCurrentRecord(0);
  return result;
}

// ---------------------------------------------------------------------------
// Locate

bool TLocalDataCursor::CompareIndexDefinitions(const TIndexDefinition& FirstIndexDefinition,
                                               const TIndexDefinition& SecondIndexDefinition,
                                               bool PartialFieldsMatch, bool DescendingFieldsMatch) {
  return IndexDefinitionsMatch(FDataTable, FirstIndexDefinition, SecondIndexDefinition, PartialFieldsMatch,
                               DescendingFieldsMatch);
}

bool TLocalDataCursor::IndexAvailableForFields(std::uint16_t NumberOfFields,
                                               const std::uint16_t* Fields, bool IsCaseInsensitive,
                                               bool MatchDescending,
                                               std::uint8_t& AvailableIndexPos) {
  return FindIndexForFields(FDataTable, NumberOfFields, Fields, IsCaseInsensitive, MatchDescending,
                            AvailableIndexPos);
}

bool TLocalDataCursor::Locate(std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                              const std::uint8_t* RecordBuffer, bool IsCaseInsensitive,
                              std::uint16_t LastPartialLength, std::uint8_t* NewRecordBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (RecordBuffer == nullptr || Fields == nullptr || NumberOfFields == 0 || !FIsOpen) return false;
  TReadBracket bracket(*this);
  position_.SetLandedAfter(false);
  std::uint8_t pos = 0;
  if (IndexAvailableForFields(NumberOfFields, Fields, IsCaseInsensitive, false, pos) &&
      (!RangeInEffect() || pos == FIndexPos)) {
    switch (LocateKeyRangeOf(pos, NumberOfFields, Fields, RecordBuffer, IsCaseInsensitive, LastPartialLength)) {
      case TLocateKeyRange::Exact:
        if (LastPartialLength > 0) {
          return LocateByIndex(pos, RecordBuffer, NewRecordBuffer, LastPartialLength, true,
                               NumberOfFields - 1);
        }
        return LocateByIndex(pos, RecordBuffer, NewRecordBuffer, 0, false, NumberOfFields);
      case TLocateKeyRange::AroundFirstField:
        return LocateAroundKeyRange(pos, NumberOfFields, Fields, RecordBuffer, IsCaseInsensitive,
                                    LastPartialLength, NewRecordBuffer);
      case TLocateKeyRange::None:
        break;
    }
  }
  return LocateByFilter(NumberOfFields, Fields, NewRecordBuffer, LastPartialLength,
                        IsCaseInsensitive, RecordBuffer);
}

bool TLocalDataCursor::LocateByIndex(std::uint8_t IndexPos, const std::uint8_t* RecordBuffer,
                                     std::uint8_t* NewRecordBuffer, std::uint16_t PartialLength,
                                     bool IsSoftSeek, std::int32_t SearchFieldCount) {
  bool found = false;
  if (position_.Tree() != nullptr && IndexPos == FIndexPos) {
    std::vector<std::uint8_t> key(static_cast<std::size_t>(position_.Tree()->KeySize()), 0);
    GetKeyValues(RecordBuffer, key.data());
    std::int32_t compare_length = 0;
    found = FindSteps(key, SearchFieldCount, IsSoftSeek, PartialLength, compare_length);
    if (found && !IsSoftSeek) found = CompareCurrentRecordToKey(key.data(), compare_length);
  } else {
    // The search runs in a tree of the other index (the cursor's own
    // index, range and position stay); the record found is then looked up
    // in the current order.
    TIndexTree other(*FDataTable, IndexPos, this);
    TFilteredWalk other_walk(&other);
    if (filters_.InEffect()) other_walk.SetFilterBitmap(&filters_.Result());
    std::vector<std::uint8_t> key(static_cast<std::size_t>(other.KeySize()), 0);
    GetIndexKeyValues(IndexPos, RecordBuffer, key.data());
    std::int32_t compare_length = 0;
    found = TCursorRange::Search(other_walk, key, SearchFieldCount, IsSoftSeek, PartialLength, compare_length) &&
            other.HasPosition() && !other.EOF_();
    if (found) {
      const std::int32_t record = other.CurrentRecordNumber();
      std::vector<std::uint8_t> stored(layout_.RecordSize(), 0);
      found = ReadRecordInto(record, TReadDirection::None, stored.data()) &&
              TRecordLayout::GetRecordStatus(stored.data()) != kRecordDeleted && PositionOnLocatedRecord(record, stored.data());
    }
  }
  if (found && NewRecordBuffer != nullptr) {
    std::memcpy(NewRecordBuffer, position_.Record().data(), layout_.RecordSize());
  }
  return found;
}

bool TLocalDataCursor::PositionOnLocatedRecord(std::int32_t RecordNum, const std::uint8_t* Stored) {
  if (position_.Tree() != nullptr) {
    std::vector<std::uint8_t> own(static_cast<std::size_t>(position_.Tree()->KeySize()), 0);
    GetKeyValues(Stored, own.data());
    position_.Walk().FindKeyPosition(own.data(), true);
    SyncFromTree();
    RefreshCurrentRecord(1);
    VerifyCurrentRecord(1);
    return CompareCurrentRecordToKey(own.data(), 0);
  }
  SetToPhysicalRecordNumber(RecordNum);
  RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
  return position_.Number() == RecordNum && !(FBOF && FEOF);
}

bool TLocalDataCursor::LocateByFilter(std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                                      std::uint8_t* NewRecordBuffer, std::uint16_t LastPartialLength,
                                      bool IsCaseInsensitive, const std::uint8_t* RecordBuffer) {
  std::vector<std::uint8_t> saved(static_cast<std::size_t>(BookmarkSize()), 0);
  GetBookmark(saved.data());
  const bool saved_bof = FBOF;
  const bool saved_eof = FEOF;

  const auto matches = [test = LocateMatcher(NumberOfFields, Fields, RecordBuffer, IsCaseInsensitive,
                                              LastPartialLength)](const std::uint8_t* record, std::int32_t) {
    return test(record);
  };

  TFilter* filter = filters_.AddOwn(std::make_unique<TFilter>(matches, false));
  bool found = false;
  {
    TScopeExit drop([this, filter] {
      filters_.Remove(filter);
      UpdateFiltersInEffect();
      if (position_.Tree() != nullptr) position_.Tree()->CalculateRangeSequenceNumbers();
      CombineFilterBitmaps();
      ApplyFilterBitmapToTree();
    });
    filter->SetActive(true);
    UpdateFiltersInEffect();
    UpdateFilter(*filter);
    CombineFilterBitmaps();
    ApplyFilterBitmapToTree();
    if (RecordCount() > 0) {
      MoveToFirst();
      if (!(FBOF && FEOF)) {
        FBOF = FEOF = false;
        RefreshCurrentRecord(1);
        VerifyCurrentRecord(1);
        found = RecordCount() > 0 && !(FBOF && FEOF);
      }
    }
  }
  if (found) {
    // The tree's position stays on the record; its flags come back.
    SyncFromTree();
    FBOF = FEOF = false;
    if (position_.Tree() != nullptr) {
      position_.Tree()->SetBOF(false);
      position_.Tree()->SetEOF(false);
    }
    if (NewRecordBuffer != nullptr) std::memcpy(NewRecordBuffer, position_.Record().data(), layout_.RecordSize());
    return true;
  }
  SetToBookmarkIn(saved.data(), true);
  if (saved_bof != saved_eof) {
    FBOF = saved_bof;
    FEOF = saved_eof;
    if (position_.Tree() != nullptr) {
      position_.Tree()->SetBOF(FBOF);
      position_.Tree()->SetEOF(FEOF);
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Ranges

std::vector<std::uint8_t> TLocalDataCursor::BuildRangeKey(const std::uint8_t* Buffer, bool KeysProvided,
                                                          std::int32_t FieldCount, bool High) const {
  const TIndexTree& tree = *position_.Tree();
  // No buffer: no bound at this end.
  if (Buffer == nullptr) return TCursorRange::OpenEndKey(tree, High);
  std::vector<std::uint8_t> key(static_cast<std::size_t>(tree.KeySize()), 0);
  if (KeysProvided) {
    std::memcpy(key.data(), Buffer, key.size());
  } else {
    GetKeyValues(Buffer, key.data());
  }
  TCursorRange::FillRangeKey(tree, key, FieldCount, High);
  return key;
}

void TLocalDataCursor::SetRange(bool KeysProvided, const std::uint8_t* BeginBuffer,
                                std::int32_t BeginFieldCount, const std::uint8_t* EndBuffer,
                                std::int32_t EndFieldCount) {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  if (position_.Tree() == nullptr) {
    RaiseError(VEDRIX_INVALIDINDEXNAME, {.Message = "a range needs a current index"});
  }
  TReadBracket bracket(*this);
  range_.Set(*position_.Tree(), BuildRangeKey(BeginBuffer, KeysProvided, BeginFieldCount, false),
             BuildRangeKey(EndBuffer, KeysProvided, EndFieldCount, true));
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

std::string TLocalDataCursor::CheckRangeInvariants() const { return range_.CheckInvariants(position_.Tree()); }

void TLocalDataCursor::ResetRange() {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  if (position_.Tree() == nullptr) return;
  TReadBracket bracket(*this);
  range_.Clear(position_.Tree());
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

}  // namespace vedrix
