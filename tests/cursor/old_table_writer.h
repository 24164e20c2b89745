// A writer of tables in the older layouts (versions 0 to 5) for the upgrade
// tests, written from the layout tables of the older formats and nothing
// else of the engine: the 127-byte data header, 265- or 768-byte field
// definitions, records with every value at its old offset (8-byte legacy
// BCD up to version 4, 4-byte BLOB offsets up to version 3), the 2560- or
// 4096-byte index header and the BLOB file with its blocks linked by byte
// offsets (block numbers in version 5).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vedrix::old_tables {

using Bytes = std::vector<std::uint8_t>;

struct TOldField {
  std::string Name{};
  std::uint8_t Type = 0;
  std::uint8_t SubType = 0;
  std::uint8_t Length = 0;    // strings, bytes
  std::uint8_t Decimals = 0;  // BCD
  bool Required = false;
  std::uint8_t CharCase = 0;  // versions 4 and 5
  std::string Minimum{}, Maximum{}, Default{};
};

struct TOldIndex {
  std::string Name{};
  std::vector<std::uint16_t> Fields{};
  bool Unique = false;
  bool Descending = false;
  bool CaseInsensitive = false;
  std::uint8_t Compression = 0;  // versions 3 to 5
};

// One record: a value per field in field order (nullopt: null). A value is
// the old stored form of the field (string bytes, integers little-endian,
// a legacy BCD integer for BCD fields up to version 4); for a BLOB field it
// is the BLOB's content, which the writer puts into a chain of blocks.
struct TOldRecord {
  std::uint8_t Status = 0;
  std::int32_t Number = 0;  // free chain link or original number
  std::int32_t ID = 0;
  std::vector<std::optional<Bytes>> Values{};
};

struct TOldTable {
  std::uint8_t Version = 3;
  std::int32_t LocaleID = 0;
  std::string Description;
  std::uint16_t UserMajorVersion = 0;
  std::uint16_t UserMinorVersion = 0;
  std::int32_t UpdateStamp = 7;
  std::int32_t BlobBlockSize = 60;
  std::int32_t LastID = 0;
  std::int32_t NextFreeRecord = 0;
  bool Encrypted = false;
  std::vector<TOldField> Fields;
  std::vector<TOldRecord> Records;
  // With an index file: slot 0 (no fields: none declared) and the
  // secondary indexes.
  bool WithIndexFile = true;
  TOldIndex Primary;
  bool DefaultPrimary = false;  // the 4096-byte header's flag
  std::vector<TOldIndex> Secondary;
  std::vector<std::uint16_t> TextFields;  // version 5
  // Version 5: raw pages of the full-text parameters, stored in reverse
  // page order behind the header so that the chain is not in file order.
  std::vector<Bytes> TextParamPages;
};

struct TOldFiles {
  Bytes Data, Index, Blob;  // Index and Blob empty when the table has none
  std::vector<std::uint16_t> OldOffsets;  // each field's flag byte
  std::uint16_t OldRecordLength = 0;
};

// Writes the three files' bytes.
TOldFiles BuildOldTable(const TOldTable& table);
// Writes them as `folder`/`name`.dat, .idx, .blb.
TOldFiles WriteOldTable(const std::string& folder, const std::string& name, const TOldTable& table);

// Value helpers.
Bytes Text(const std::string& text, std::size_t size);
Bytes Int32(std::int32_t value);
Bytes Int64(std::int64_t value);

}  // namespace vedrix::old_tables
