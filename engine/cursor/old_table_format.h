// The table files of the older versions 0 to 5 ("1.00" to "3.00"), as far
// as the upgrade to the current format (upgrade_table.cc) and the header
// read of a closed table need them. engine/cursor/FORMAT.md describes the
// layouts.
//
// Every decoder works on bytes the caller has read in full and checks every
// count, length and offset it hands on: a value that cannot be right makes
// it answer the corruption code of its file (8961 header, 8962 data, 8963
// BLOB) instead of a result, so that no caller ever reads past what the old
// file holds.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "engine/core/data_file.h"
#include "engine/core/index_file.h"
#include "engine/lib/engine_error.h"

namespace vedrix {

// The data header of the older versions: the first 127 bytes of the file.
inline constexpr std::int32_t kOldDataHeaderSize = 127;
// Field definitions follow the header: 265 bytes each up to version 2
// ("1.04"), 768 bytes from version 3 ("1.08") on.
inline constexpr std::int32_t kOldShortFieldDefinitionSize = 265;
inline constexpr std::int32_t kOldLongFieldDefinitionSize = 768;
// Index header: 2560 bytes with 76-byte definitions up to version 2, 4096
// bytes with 120-byte definitions from version 3 on. Old pages are 4096
// bytes, page N at N x 4096.
inline constexpr std::int32_t kOldShortIndexHeaderSize = 2560;
inline constexpr std::int32_t kOldLongIndexHeaderSize = 4096;
inline constexpr std::int32_t kOldIndexPageSize = 4096;
inline constexpr std::int32_t kOldBlobHeaderSize = 512;
// The old field texts are short strings of at most these many characters.
inline constexpr std::size_t kOldFieldNameLength = 30;
inline constexpr std::size_t kOldTextLength = 50;
inline constexpr std::size_t kOldKeyFieldCount = 16;
// Versions up to 4 ("2.00") store BLOB block references as byte offsets
// into the BLOB file; version 5 stores block numbers as the current format.
inline constexpr std::uint8_t kLastOffsetBlobVersion = 4;
// Versions up to 3 ("1.08") keep no BLOB signatures.
inline constexpr std::uint8_t kLastUnsignedBlobVersion = 3;
// The last version whose minimum, maximum and default texts follow the
// locale's formats.
inline constexpr std::uint8_t kLastLocaleTextVersion = 4;
// The first version with the full-text definition in its index header.
inline constexpr std::uint8_t kFirstTextIndexVersion = 5;

constexpr std::int32_t OldFieldDefinitionSize(std::uint8_t version) {
  return version <= 2 ? kOldShortFieldDefinitionSize : kOldLongFieldDefinitionSize;
}
constexpr std::int32_t OldIndexHeaderSize(std::uint8_t version) {
  return version <= 2 ? kOldShortIndexHeaderSize : kOldLongIndexHeaderSize;
}

// The current header rebuilt from the 127 bytes of an old one, as a reader
// sees it: BLOB block size, record length and counters as stored, the
// engine's signature, IndexPageSize 4096, RecordCount 0, no Digest. For
// versions 0 to 3 LastBlobSignature is BLOB field count x (next ending
// record - 1), the signatures the upgrade hands out.
void DecodeOldDataHeader(const TEngineSettings& settings, const std::uint8_t* old,
                         TDataHeader& header);

// The checks the upgrade needs of an old header before it reads anything
// it describes: 1 to 1024 fields, at most 128 BLOB fields and no more than
// fields, a record length that holds the 9-byte prefix, counters of a free
// chain inside the records and a BLOB block size from 19 to 65,536 bytes
// when the table has BLOB fields (0 to 65,536 otherwise). 8961 when one
// fails, else 0.
TEngineErrorCode CheckOldDataHeader(const TDataHeader& header);

// One old field definition and what the conversion of its values needs.
struct TOldFieldDefinition {
  // The field in the current layout: number, name, description, type,
  // subtype, length, decimals, required, character case and the three value
  // texts as stored; sizes computed for the current format, no offset.
  TFieldDefinition Definition;
  std::uint16_t OldOffset = 0;    // the flag byte in the old record
  std::uint8_t BcdDecimals = 0;   // decimals of the legacy BCD value
  std::uint16_t OldValueSize = 0; // value bytes in the old record
};

// Decodes the definition at `src` (OldFieldDefinitionSize bytes) of a table
// of `version` whose records are `old_record_length` bytes. 8961 for a
// text longer than its slot, an unknown data type, a text field without
// a length or a value that does not lie inside the old record.
TEngineErrorCode DecodeOldFieldDefinition(const std::uint8_t* src, std::uint8_t version,
                                          std::uint16_t old_record_length,
                                          TOldFieldDefinition& field);

// The old index header in the current terms.
struct TOldIndexHeader {
  std::int32_t UpdateStamp = 0;
  std::uint8_t IndexCount = 0;  // secondary indexes, slots 1..IndexCount
  // Slots 0..IndexCount as stored (KeySize as stored; the caller checks and
  // sizes them for the current format), slot 31 the full-text index:
  // "Sys Text" with the old full-text fields of version 5, without fields
  // otherwise.
  std::array<TIndexDefinition, kIndexSlotCount> Slots{};
  // First page of the stored full-text parameters (version 5), 0 when none.
  std::int32_t FirstTextParamPage = 0;
};

// Decodes the header at `src` (OldIndexHeaderSize bytes). 8961 for more
// than 30 secondary indexes, a name longer than its slot, more than 16 key
// fields or an unknown key compression.
TEngineErrorCode DecodeOldIndexHeader(const std::uint8_t* src, std::uint8_t version,
                                      TOldIndexHeader& header);

// The old BLOB header's counters as block numbers.
struct TOldBlobHeader {
  std::int32_t UpdateStamp = 0;
  std::int32_t NextFreeBlock = 0;
  std::int32_t NextEndingBlock = 1;
};

// Turns old BLOB block references into block numbers: versions 0 to 4
// store the byte offset of a block, (offset - 512) div block size + 1 is its
// number; version 5 stores the number. 0 stays 0.
class TOldBlobReferences {
 public:
  TOldBlobReferences(std::uint8_t version, std::int32_t old_block_size)
      : version_(version), old_block_size_(old_block_size) {}

  // The number of the block `reference` points to in a BLOB file of
  // `blocks_in_file` blocks; false for a reference that is neither 0 nor
  // the start of one of those blocks.
  bool ToBlockNumber(std::int32_t reference, std::int32_t blocks_in_file,
                     std::int32_t& block_number) const;
  // The header's counters (512 bytes at `src`) for a BLOB file of
  // `file_size` bytes; 8963 when the next ending block lies beyond the
  // blocks the file holds or the free chain's head outside them.
  TEngineErrorCode DecodeHeader(const std::uint8_t* src, std::int64_t file_size,
                                TOldBlobHeader& header) const;

 private:
  std::uint8_t version_;
  std::int32_t old_block_size_;
};

}  // namespace vedrix
