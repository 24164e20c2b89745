// The searches of a cursor's range: Find, ExactFind and CompareFind by keys
// of the current index, and the keys of a range.
//
// A partial key covers the first n key fields (plus, optionally, the flag
// byte and a prefix of the next string field); the rest of it is filled
// with the lowest (begin, search) or highest (end) bytes in index order,
// so that a search lands on the first key that matches.
#include <cstring>

#include "engine/cursor/cursor_position.h"
#include "engine/cursor/cursor_range.h"

namespace vedrix {

std::vector<std::uint8_t> TCursorRange::KeyOf(bool KeyProvided, const std::uint8_t* Buffer) const {
  std::vector<std::uint8_t> key(static_cast<std::size_t>(position_->Tree()->KeySize()), 0);
  if (KeyProvided) {
    std::memcpy(key.data(), Buffer, key.size());
  } else {
    position_->KeyOf(Buffer, key.data());
  }
  return key;
}

bool TCursorRange::Find(std::vector<std::uint8_t>& Key, std::int32_t SearchFieldCount, bool IsSoftSeek,
                        std::uint16_t PartialLength) {
  TCursorPosition& position = *position_;
  position.SetLandedAfter(false);
  std::int32_t compare_length = 0;
  bool found = Search(position.Walk(), Key, SearchFieldCount, IsSoftSeek, PartialLength, compare_length);
  // A full key of a unique index searched exactly that misses leaves the
  // cursor where it stood.
  if (compare_length == 0 && !IsSoftSeek && !found) return false;
  position.SyncFromTree();
  position.RefreshCurrentRecord(1);
  position.VerifyCurrentRecord(1);
  if (position.Eof() && !position.Bof()) {
    position.MoveToLast();
    position.RefreshCurrentRecord(2);
    position.VerifyCurrentRecord(2);
  }
  // A record that the range or the filters skipped does not count.
  if (found && !IsSoftSeek) found = position.CompareCurrentRecordToKey(Key.data(), compare_length);
  return found;
}

bool TCursorRange::ExactFind(const std::uint8_t* Buffer) {
  TCursorPosition& position = *position_;
  TIndexTree& tree = *position.Tree();
  position.SetLandedAfter(false);
  std::vector<std::uint8_t> key = KeyOf(false, Buffer);
  // A non-unique key ends with the RecordID of the buffer: the search
  // compares the key fields only, so any record with these values matches.
  const auto field_count = static_cast<std::int32_t>(tree.Comparer().Segments().size());
  const std::int32_t length = tree.KeyUnique() ? 0 : PartialCompareLength(tree, field_count, 0);
  if (!tree.FindExactKey(key.data(), length)) return false;
  position.SyncFromTree();
  position.RefreshCurrentRecord(0);
  return true;
}

bool TCursorRange::CompareFind(const std::uint8_t* Buffer, std::int32_t SearchFieldCount) {
  TCursorPosition& position = *position_;
  TIndexTree& tree = *position.Tree();
  position.SetLandedAfter(false);
  std::vector<std::uint8_t> key = KeyOf(false, Buffer);
  const auto field_count = static_cast<std::int32_t>(tree.Comparer().Segments().size());
  bool result;
  if (SearchFieldCount > 0 && SearchFieldCount < field_count) {
    const std::int32_t length = PartialCompareLength(tree, SearchFieldCount, 0);
    tree.FillKeyLow(key.data(), length);
    position.Walk().FindKeyPosition(key.data(), true);
    const std::uint8_t* landed = tree.GetCurrentKey();
    result = landed != nullptr && position.RecordCount() > 0 && tree.CompareKeys(landed, key.data(), length) <= 0;
  } else {
    result = position.Walk().FindKeyPosition(key.data(), true);
  }
  position.SyncFromTree();
  if (position.Eof() && !position.Bof()) position.MoveToLast();
  position.RefreshCurrentRecord(0);
  return result;
}

std::vector<std::uint8_t> TCursorRange::EndKeyOf(const std::uint8_t* Buffer, bool KeysProvided,
                                                 std::int32_t FieldCount, bool High) const {
  const TIndexTree& tree = *position_->Tree();
  // No buffer: no bound at this end.
  if (Buffer == nullptr) return OpenEndKey(tree, High);
  std::vector<std::uint8_t> key = KeyOf(KeysProvided, Buffer);
  FillRangeKey(tree, key, FieldCount, High);
  return key;
}

void TCursorRange::SetFrom(bool KeysProvided, const std::uint8_t* BeginBuffer, std::int32_t BeginFieldCount,
                           const std::uint8_t* EndBuffer, std::int32_t EndFieldCount) {
  Set(*position_->Tree(), EndKeyOf(BeginBuffer, KeysProvided, BeginFieldCount, false),
      EndKeyOf(EndBuffer, KeysProvided, EndFieldCount, true));
}

}  // namespace vedrix
