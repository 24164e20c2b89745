// The checks of a new table structure, shared by create and alter: the
// table parameters, the field definitions and the index definitions. Each
// check normalises what it accepts in place (trimmed names, value sizes,
// record offsets, key sizes, the automatic primary index and the full-text
// slot) and raises the first fault it finds, in a fixed order, so that the
// same bad structure always gives the same error code.
//
// A table structure is a field array in physical order and 32 index slots:
// slot 0 the primary index (key fields empty: the automatic one on
// RecordID), slots 1..IndexCount the secondary indexes, slot 31 the
// full-text index.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "engine/core/blob_file.h"
#include "engine/core/data_file.h"
#include "engine/core/data_table.h"
#include "engine/core/index_file.h"
#include "engine/cursor/index_slots.h"
#include "engine/lib/engine_error.h"

namespace vedrix {

static_assert(std::tuple_size_v<TIndexSlots> == kIndexSlotCount);

// Limits of the table parameters.
inline constexpr std::size_t kMaxPasswordLength = 128;
inline constexpr std::int32_t kMinIndexPageSize = 1024;
inline constexpr std::int32_t kMaxIndexPageSize = 16384;
// The BLOB block sizes a new table may ask for.
inline constexpr std::int32_t kMinTableBlobBlockSize = 64;
inline constexpr std::int32_t kMaxTableBlobBlockSize = 65536;
// Longest string, bytes and varbytes field; wide strings hold half as many.
inline constexpr std::uint16_t kMaxFieldLength = 512;
inline constexpr std::uint16_t kMaxWideFieldLength = 256;
inline constexpr std::uint8_t kMaxBlobCompression = 9;

// Rounds a size up to a multiple of 8 (page and block sizes at create).
constexpr std::int32_t RoundUpTo8(std::int32_t value) { return (value + 7) / 8 * 8; }

// Every check raises through the engine with the table and database names
// of its context (plus the field or index name where the message has one).
class TTableDefinitionChecker {
 public:
  TTableDefinitionChecker(std::string TableName, std::string DatabaseName)
      : table_name_(std::move(TableName)), database_name_(std::move(DatabaseName)) {}

  // In this order: password of an encrypted table (10015), locale (15878),
  // field count (9492), index page size (9487), index count (9487), BLOB
  // block size (9498), then the fields (offsets assigned, no computed
  // fields) and the indexes.
  void ValidateTableParams(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                           std::uint8_t IndexCount, TIndexSlots& Indexes) const;
  // Per field in array order: name (10038), number (10000), type and
  // length (10000), default/minimum/maximum texts (10006), compression and
  // computed fields (10000); then the sizes are recomputed and, with
  // AssignOffsets, the stored fields placed from offset 25.
  void ValidateFieldDefinitions(std::span<TFieldDefinition> Fields, bool AssignOffsets,
                                bool AllowExpressions) const;
  // Slots 0..IndexCount, then slot 31: names (10022, 10027), key fields
  // (10023, 12292), key size (10026); stores KeyFieldCount and KeySize.
  void ValidateIndexDefinitions(std::span<const TFieldDefinition> Fields,
                                std::uint8_t IndexCount, TIndexSlots& Indexes,
                                std::int32_t IndexPageSize) const;

 private:
  [[noreturn]] void Raise(TEngineErrorCode Code, const TErrorContext& Extra = {}) const;
  // The component sizes of a slot's key fields; KeyFieldCount walked.
  std::int32_t KeyComponentSize(std::span<const TFieldDefinition> Fields,
                                const TIndexDefinition& Index, const std::string& IndexName,
                                bool TextIndex, std::uint8_t& KeyFieldCount) const;

  std::string table_name_;
  std::string database_name_;
};

// The index page size a table needs for the longest key of its primary and
// secondary indexes: 4096 up to 256 bytes, 8192 up to 512, else 16384. An
// empty primary definition counts as the automatic one. A key field that
// names no field raises 10023 (no table or database name in the message).
std::int32_t GetMaxPageSize(std::span<const TFieldDefinition> Fields, const TIndexSlots& Indexes,
                            std::uint8_t IndexCount);

// Blanks and control characters (codes below 33) cut from both ends.
std::string TrimControl(const std::string& Text);

}  // namespace vedrix
