// Key comparison and partial-key filling of one index.
#include "engine/btree/key_compare.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/lib/text/collation.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {

namespace {

// The full-text key: 3 bytes by value, 61 bytes of text, 4 bytes by value.
constexpr std::int32_t kTextPartOffset = 3;
// The text part covers bytes 3 to 63 and the tail bytes 64 to 67, so a full key is 68 bytes. The
// tail offset is derived from this size, and both CompareTextKeys and Fill depend on these bounds.
constexpr std::int32_t kTextPartSize = 61;
constexpr std::int32_t kTextTailOffset = kTextPartOffset + kTextPartSize;  // 64

// The text ends at its first zero byte, or at `size` when it fills the part and has no terminator.
// Bytes after the terminator therefore never influence the order. The view points into the key
// itself, so it must not outlive that buffer.
std::string_view TextOf(const std::uint8_t* p, std::int32_t size) {
  const auto* c = reinterpret_cast<const char*>(p);
  const void* zero = std::memchr(c, 0, static_cast<std::size_t>(size));
  const std::size_t n = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - c)
                                        : static_cast<std::size_t>(size);
  return std::string_view(c, n);
}

// The guard must come before the cast, because a negative count would turn into a huge size_t.
// CompareKeys relies on it: with length 6 and a last segment ending at 11, its tail count is -5
// and the result is 0.
int Bytes(const std::uint8_t* a, const std::uint8_t* b, std::int32_t n) {
  if (n <= 0) return 0;
  return CompareBytes(a, b, static_cast<std::size_t>(n));
}

}  // namespace

TKeyComparer::TKeyComparer(std::vector<TSegment> segments, std::int32_t key_size, std::int32_t locale_id,
                           bool text_index)
    : segments_(std::move(segments)), key_size_(key_size), locale_id_(locale_id), text_index_(text_index) {}

TKeyComparer::TKeyComparer(TTableDefinition& definition, std::uint8_t index_pos) { Build(definition, index_pos); }

TKeyComparer::TKeyComparer(TDataTable& table, std::uint8_t index_pos) {
  TDataTable* const open = &table;
  TOpenTableDefinition definition(open);
  Build(definition, index_pos);
}

// Appends to segments_ without clearing it, so it counts on being called once, from a constructor.
void TKeyComparer::Build(TTableDefinition& table, std::uint8_t index_pos) {
  const TIndexDefinition& definition = table.IndexDefinition(index_pos);
  key_size_ = definition.KeySize;
  locale_id_ = table.LocaleID();
  text_index_ = index_pos == kTextIndexSlot;
  // The full-text index leaves segments_ empty, since comparing and filling use its fixed layout
  // instead.
  if (text_index_) return;
  std::int32_t offset = 0;
  const std::size_t count = std::min<std::size_t>(definition.KeyFieldCount, kMaxKeyFields);
  // A field number of 0 ends the list before KeyFieldCount is reached.
  for (std::size_t i = 0; i < count && definition.KeyFields[i] != 0; ++i) {
    const std::uint16_t field_num = definition.KeyFields[i];
    TSegment segment;
    segment.Offset = offset;
    segment.Descending = definition.KeyDescendingFields[i];
    if (field_num == kKeyFieldRecordID) {
      segment.Size = kRecordIDKeySize;
    } else if (field_num == kKeyFieldRecordHash) {
      segment.Size = kRecordHashKeySize;
    } else {
      const TFieldDefinition* field = table.FieldDefinitionByNumber(field_num);
      if (field == nullptr) break;
      // The extra byte is the flag. A field with 4 key bytes at offset 0 takes 5 bytes, so the
      // next segment starts at 5.
      segment.Size = GetFieldKeySize(*field) + 1;
      segment.IsString = field->DataType == dtSTRING;
      segment.Collated = locale_id_ != 0 && segment.IsString && field->SubType != stWIDE;
    }
    // A damaged definition never makes a segment reach past the key.
    if (offset + segment.Size > key_size_) break;
    segments_.push_back(segment);
    offset += segment.Size;
  }
}

int TKeyComparer::CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::int32_t length) const {
  // Zero, negative and oversized lengths all mean the whole key.
  if (length <= 0 || length > key_size_) length = key_size_;
  if (text_index_) return CompareTextKeys(a, b, length);
  std::int32_t done = 0;
  for (const TSegment& s : segments_) {
    if (done >= length) return 0;
    // Segments lie end to end, so `done` equals s.Offset here and n is at least 1. A length ending
    // inside a segment compares only its leading part.
    const std::int32_t n = std::min(s.Size, length - s.Offset);
    int result;
    if (s.Collated) {
      // The flag decides first, so NULL (0) sorts before a value (1) without calling the collator.
      result = Bytes(a + s.Offset, b + s.Offset, 1);
      if (result == 0 && n > 1) {
        result = CompareLocaleStrings(locale_id_, TextOf(a + s.Offset + 1, n - 1),
                                      TextOf(b + s.Offset + 1, n - 1), false, n - 1);
        result = ClampCompare(result);
      }
    } else {
      result = Bytes(a + s.Offset, b + s.Offset, n);
    }
    // The flag byte is part of the inverted result, so NULLs come last in a descending field.
    if (result != 0) return s.Descending ? InvertCompare(result) : result;
    done = s.Offset + s.Size;
  }
  // The RecordID tail (and anything a definition does not describe).
  return Bytes(a + done, b + done, length - done);
}

int TKeyComparer::CompareTextKeys(const std::uint8_t* a, const std::uint8_t* b, std::int32_t length) const {
  int result = Bytes(a, b, std::min(length, kTextPartOffset));
  if (result != 0 || length <= kTextPartOffset) return result;
  // With length 20 the text part compared is 17 bytes; from length 64 on it is the full 61.
  const std::int32_t n = std::min(length, kTextTailOffset) - kTextPartOffset;
  result = ClampCompare(CompareLocaleStrings(locale_id_, TextOf(a + kTextPartOffset, n),
                                             TextOf(b + kTextPartOffset, n), false, n));
  if (result != 0 || length <= kTextTailOffset) return result;
  return Bytes(a + kTextTailOffset, b + kTextTailOffset, length - kTextTailOffset);
}

void TKeyComparer::FillKeyLow(std::uint8_t* key, std::int32_t compare_length) const {
  Fill(key, compare_length, false);
}

void TKeyComparer::FillKeyHigh(std::uint8_t* key, std::int32_t compare_length) const {
  Fill(key, compare_length, true);
}

void TKeyComparer::Fill(std::uint8_t* key, std::int32_t compare_length, bool high) const {
  const TLocaleCharMap& map = GetCollationCharMap(locale_id_);
  const std::uint8_t lowest_char = map[0];
  const std::uint8_t highest_char = map[255];
  // Clamping keeps the loops within the key; a compare_length of key_size_ or more fills nothing.
  compare_length = std::clamp(compare_length, 0, key_size_);
  if (text_index_) {
    for (std::int32_t i = compare_length; i < key_size_; ++i) {
      if (i >= kTextPartOffset && i < kTextTailOffset) {
        key[i] = high ? highest_char : lowest_char;
      } else {
        key[i] = high ? 0xFF : 0x00;
      }
    }
    return;
  }
  std::int32_t end_of_fields = 0;
  for (const TSegment& s : segments_) {
    std::uint8_t low_byte = s.IsString ? lowest_char : 0x00;
    std::uint8_t high_byte = s.IsString ? highest_char : 0xFF;
    // In a descending field the largest byte comes first in index order, so the low fill of a
    // number is 0xFF.
    if (s.Descending) std::swap(low_byte, high_byte);
    // Bytes before compare_length hold the caller's values and stay untouched. With segments at 0
    // to 4 and 5 to 9 and compare_length 7, the first is skipped and only 7 to 9 are filled.
    for (std::int32_t i = std::max(compare_length, s.Offset); i < s.Offset + s.Size; ++i) {
      key[i] = high ? high_byte : low_byte;
    }
    end_of_fields = s.Offset + s.Size;
  }
  // The tail is not exchanged even after a descending field, matching CompareKeys, which never
  // inverts it. Among duplicates the low key thus sorts at or before every RecordID and the high
  // key at or after.
  for (std::int32_t i = std::max(compare_length, end_of_fields); i < key_size_; ++i) {
    key[i] = high ? 0xFF : 0x00;
  }
}

}  // namespace vedrix
