// Key comparison of one index: the order every B-tree operation and every
// range check of the cursor layer uses, and the filling of partial keys.
//
// A key is a run of field segments (a flag byte, 1 value / 0 NULL, then the
// field's key bytes); a non-unique key ends with its 4-byte RecordID. Under
// locale 0 every segment compares by unsigned byte value. Under any other
// locale a string segment compares its flag byte by value and then its text
// through the locale's collator (case-sensitively: keys of case-insensitive
// indexes are built upper-cased). Descending fields invert their segment's
// result. Bytes past the last field (the RecordID) compare by value, never
// inverted. The full-text index has its own layout (see TKeyComparer).
//
// Thread-compatible: immutable after construction.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/index_file.h"
#include "engine/core/table_definition.h"

namespace vedrix {

class TDataTable;

class TKeyComparer {
 public:
  // One field segment of the key.
  struct TSegment {
    std::int32_t Offset = 0;   // of the flag byte
    std::int32_t Size = 0;     // flag byte + key bytes
    bool Descending = false;
    bool IsString = false;     // filled from the character map
    bool Collated = false;     // an 8-bit string compared through the locale
  };

  TKeyComparer() = default;
  // The comparer of definition slot `index_pos` of a table's definitions
  // under the table's locale.
  TKeyComparer(TTableDefinition& definition, std::uint8_t index_pos);
  // The same of `table` (which must be open).
  TKeyComparer(TDataTable& table, std::uint8_t index_pos);
  // The same from the parts (tests, tools).
  TKeyComparer(std::vector<TSegment> segments, std::int32_t key_size, std::int32_t locale_id,
               bool text_index);

  // -1, 0 or 1: `a` against `b` over at most `length` bytes (0: the whole
  // key). REQUIRES: both keys hold at least min(length, KeySize) bytes.
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::int32_t length = 0) const;

  // Fills every byte of `key` from `compare_length` to KeySize with the
  // lowest (FillKeyLow) or highest (FillKeyHigh) value in index order: 0/255
  // within a field (the character map's first/last entry for a string
  // field), exchanged for a descending field; 0/255 after the last field.
  void FillKeyLow(std::uint8_t* key, std::int32_t compare_length) const;
  void FillKeyHigh(std::uint8_t* key, std::int32_t compare_length) const;

  std::int32_t KeySize() const { return key_size_; }
  std::int32_t LocaleID() const { return locale_id_; }
  const std::vector<TSegment>& Segments() const { return segments_; }

 private:
  void Build(TTableDefinition& definition, std::uint8_t index_pos);
  void Fill(std::uint8_t* key, std::int32_t compare_length, bool high) const;
  int CompareTextKeys(const std::uint8_t* a, const std::uint8_t* b, std::int32_t length) const;

  std::vector<TSegment> segments_;
  std::int32_t key_size_ = 0;
  std::int32_t locale_id_ = 0;
  bool text_index_ = false;  // slot 31: 3 bytes, 61 bytes of text, 4 bytes
};

}  // namespace vedrix
