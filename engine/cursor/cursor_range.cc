/*
 * Keeps the two keys of an index range in step with the tree that walks by them, and turns partial
 * keys into full-size ones for searches and bounds. PartialCompareLength decides how many leading
 * bytes count; Search and FillRangeKey then fill the rest, low to come before the first match or
 * high to come after the last. Set and Clear change the held keys and the tree together, and
 * CheckInvariants verifies that they still agree.
 */
#include "engine/cursor/cursor_range.h"

#include <algorithm>

namespace vedrix {

void TCursorRange::Set(TIndexTree& Tree, std::vector<std::uint8_t> Begin, std::vector<std::uint8_t> End) {
  begin_ = std::move(Begin);
  end_ = std::move(End);
  // The pointers come from the members because the parameters were moved from. No length goes with
  // them, so each key must already be KeySize bytes long.
  Tree.SetBeginKey(begin_.data());
  Tree.SetEndKey(end_.data());
  Tree.ActivateRange();
}

void TCursorRange::Clear(TIndexTree* Tree) {
  begin_.clear();
  end_.clear();
  if (Tree != nullptr) Tree->ClearRange();
}

bool TCursorRange::Contains(const TIndexTree& Tree, const std::uint8_t* Key) const {
  if (!HasKeys()) return true;
  return Tree.CompareKeys(Key, begin_.data()) >= 0 && Tree.CompareKeys(Key, end_.data()) <= 0;
}

std::int32_t TCursorRange::PartialCompareLength(const TIndexTree& Tree, std::int32_t FieldCount,
                                                std::uint16_t PartialLength) {
  const auto& segments = Tree.Comparer().Segments();
  std::int32_t length = 0;
  const std::int32_t n = std::min<std::int32_t>(FieldCount, static_cast<std::int32_t>(segments.size()));
  for (std::int32_t i = 0; i < n; ++i) length += segments[static_cast<std::size_t>(i)].Size;
  // With segments of 4 and 10 bytes, one field and a PartialLength of 3 give 4 + 3 + 1 = 8; two
  // fields give 18, cut to the key size if that is 14.
  if (PartialLength != 0) length += PartialLength + 1;
  return std::min(length, Tree.KeySize());
}

bool TCursorRange::Search(TFilteredWalk& Walk, std::vector<std::uint8_t>& Key, std::int32_t SearchFieldCount,
                          bool IsSoftSeek, std::uint16_t PartialLength, std::int32_t& CompareLength) {
  TIndexTree& tree = Walk.Tree();
  const std::int32_t field_count = static_cast<std::int32_t>(tree.Comparer().Segments().size());
  const bool unique = tree.KeyUnique();
  const bool partial = (SearchFieldCount > 0 && SearchFieldCount < field_count) || !unique ||
                       (SearchFieldCount == 0 && PartialLength != 0);
  // Zero fields would give a compare length of 0, which Find takes for a full-key search, so zero
  // becomes all fields here.
  if (!unique && SearchFieldCount == 0 && PartialLength == 0) SearchFieldCount = field_count;
  CompareLength = 0;
  if (!partial) return Walk.FindKeyPosition(Key.data(), IsSoftSeek);
  CompareLength = PartialCompareLength(tree, SearchFieldCount, PartialLength);
  tree.FillKeyLow(Key.data(), CompareLength);
  // The result is dropped because the low-filled key itself need not exist; comparing the landed
  // key over CompareLength bytes decides.
  Walk.FindKeyPosition(Key.data(), true);
  const std::uint8_t* landed = tree.GetCurrentKey();
  return landed != nullptr && tree.CompareKeys(landed, Key.data(), CompareLength) == 0;
}

void TCursorRange::FillRangeKey(const TIndexTree& Tree, std::vector<std::uint8_t>& Key,
                                std::int32_t FieldCount, bool High) {
  const std::int32_t field_count = static_cast<std::int32_t>(Tree.Comparer().Segments().size());
  if ((FieldCount <= 0 || FieldCount >= field_count) && Tree.KeyUnique()) return;
  if (FieldCount <= 0 || FieldCount > field_count) FieldCount = field_count;
  // In a non-unique index this length stops before the record ID that ends the key, so the fill
  // lets the bound take in all records with equal fields.
  const std::int32_t length = PartialCompareLength(Tree, FieldCount, 0);
  if (High) {
    Tree.FillKeyHigh(Key.data(), length);
  } else {
    Tree.FillKeyLow(Key.data(), length);
  }
}

std::vector<std::uint8_t> TCursorRange::OpenEndKey(const TIndexTree& Tree, bool High) {
  std::vector<std::uint8_t> key(static_cast<std::size_t>(Tree.KeySize()), 0);
  if (High) {
    Tree.FillKeyHigh(key.data(), 0);
  } else {
    Tree.FillKeyLow(key.data(), 0);
  }
  return key;
}

std::string TCursorRange::CheckInvariants(const TIndexTree* Tree) const {
  // Tested first because HasKeys looks at the begin key only.
  if (begin_.empty() != end_.empty()) return "the range has one key without the other";
  if (Tree == nullptr) return HasKeys() ? "range keys without an index" : std::string();
  if (Tree->RangeInEffect() != HasKeys()) {
    return HasKeys() ? "range keys while the tree walks the whole index"
                     : "the tree has a range the cursor holds no keys for";
  }
  if (!HasKeys()) return {};
  const auto key_size = static_cast<std::size_t>(Tree->KeySize());
  if (begin_.size() != key_size || end_.size() != key_size) {
    return "range keys of " + std::to_string(begin_.size()) + " and " + std::to_string(end_.size()) +
           " bytes for keys of " + std::to_string(key_size);
  }
  if (!std::ranges::equal(Tree->BeginKey(), begin_)) return "the tree's begin key is not the range's";
  if (!std::ranges::equal(Tree->EndKey(), end_)) return "the tree's end key is not the range's";
  return {};
}

}  // namespace vedrix
