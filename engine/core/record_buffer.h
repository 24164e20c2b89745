// The record buffer of a data file and TRecord, the cached buffer of one
// physical record.
//
// Layout of a record (RecordLength bytes, a multiple of 8, at most 65,534):
//   0   1  Status: 0 live, 1 deleted (in the free chain), 3 inserted or
//          changed in a cached-updates table
//   1   4  Int32: the next record of the free chain while deleted (0 ends
//          it), otherwise the original record number
//   5   4  Int32 RecordID, unique per table
//   9  16  RecordHash, MD5 digest of the record from byte 25 on
//   25 ... each field at its Offset: a flag byte (1 value, 0 null) and its
//          DataSize value bytes; zero padding up to RecordLength
//
// TRecord holds the record deciphered; it is deciphered when read from the
// file and enciphered only in the write area, never in the cache.
#pragma once

#include <cstdint>
#include <span>

#include "engine/core/block_cache.h"
#include "engine/lib/crypto/md5.h"

namespace vedrix {

struct TFieldDefinition;
class TDataFile;

inline constexpr std::int32_t kRecordStatusOffset = 0;
inline constexpr std::int32_t kRecordNumberOffset = 1;
inline constexpr std::int32_t kRecordIDOffset = 5;
inline constexpr std::int32_t kRecordHashOffset = 9;
// Where the fields begin: status, record number, RecordID and RecordHash.
inline constexpr std::int32_t kRecordPrefixSize = 25;
inline constexpr std::int32_t kMaxRecordLength = 65534;

inline constexpr std::uint8_t kRecordLive = 0;
inline constexpr std::uint8_t kRecordDeleted = 1;
inline constexpr std::uint8_t kRecordCachedChange = 3;

// The hash of a record of `record_length` bytes with the given field
// definitions: the MD5 digest of the bytes from 25 to the end. In a table
// with BLOB fields and in a result set (`result_set`) it is taken over a copy
// in which the flag byte and value of every BLOB field and every hidden field
// are zero; otherwise over the bytes as they stand. Fields whose place does
// not lie inside the record are left as they are. REQUIRES: record_length >=
// 25 and `record` holds record_length bytes.
TMD5Digest CalcRecordHash(const std::uint8_t* record, std::int32_t record_length,
                          std::span<const TFieldDefinition* const> fields, bool result_set);

// Zeroes what no value of the record owns, so that equal values always give
// equal bytes: bytes after a string's terminator, the value of a null field
// (BLOB slots excepted: a chain belongs to the record slot whatever its null
// state) and the padding between and after the fields. Computed fields and
// fields whose place does not lie inside the record are left alone.
// REQUIRES: `record` holds record_length bytes.
void CanonicalizeRecord(std::uint8_t* record, std::int32_t record_length,
                        std::span<const TFieldDefinition* const> fields);

// A record's bytes (Buffer()) keep their place while the record is pinned:
// a record's size is fixed by the table's RecordLength.
class TRecord : public TBuffer {
 public:
  explicit TRecord(TDataFile& owner);

  // Takes RecordLength bytes of the read area, deciphered when the table is
  // enciphered (the read area itself is left as it is). Skipped like
  // TBuffer::Read for pinned, dirty and read-flagged buffers.
  void Read(const std::uint8_t* read_buffer) override;
  // Puts RecordLength bytes into the write area, enciphered there when the
  // table is enciphered.
  void Write(std::uint8_t* write_buffer) override;

  std::uint8_t Status() const { return Buffer()[kRecordStatusOffset]; }
  void SetStatus(std::uint8_t value);
  // 0 unless the record is deleted.
  std::int32_t NextFreeNumber() const;
  void SetNextFreeNumber(std::int32_t value);
  std::int32_t OriginalNumber() const;
  // Does not mark the record dirty: the cursor keeps a fetched record's own
  // number here in memory.
  void SetOriginalNumber(std::int32_t value);
  std::int32_t ID() const;
  void SetID(std::int32_t value);
  TMD5Digest Hash() const;
  void SetHash(const TMD5Digest& value);

 private:
  TDataFile& data_file_;
};

}  // namespace vedrix
