// Pieces shared by the core file tests: little-endian byte helpers written
// from the format tables (independent of the engine's own codec), raw file
// access for crafting damaged files, the error code an action raises, field
// definitions with their record places, a table object with fixed names
// whose only state is whether it was written to, and a collector of repair
// log lines.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/block_cache.h"
#include "engine/core/data_file.h"
#include "engine/core/data_header_check.h"
#include "engine/core/engine.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/text/index_key.h"

namespace vedrix::format_testing {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
inline std::uint16_t Get16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// Overwrites bytes in place, growing the file where they reach past its end.
inline void Patch(const std::string& path, std::size_t at, const Bytes& bytes) {
  Bytes all = ReadAll(path);
  if (all.size() < at + bytes.size()) all.resize(at + bytes.size());
  std::memcpy(all.data() + at, bytes.data(), bytes.size());
  WriteAll(path, all);
}

// The error code `body` raises, 0 when it raises none.
inline TEngineErrorCode RaisedCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const EVEDRIXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// A definition with its sizes derived from its type.
inline TFieldDefinition Field(const std::string& name, TEngineDataType type, std::uint16_t length = 0,
                              TEngineSubType sub_type = stNONE, std::uint8_t decimals = 0) {
  TFieldDefinition d;
  d.FieldName = name;
  d.DataType = type;
  d.SubType = sub_type;
  d.Length = length;
  d.Decimals = decimals;
  SetFieldDataSize(d);
  SetFieldDataDecimals(d);
  return d;
}

// Numbers and offsets the fields in order, as a table create does
// (expression fields take no place in the record).
inline std::vector<TFieldDefinition> Laid(std::vector<TFieldDefinition> fields) {
  std::uint16_t offset = 25;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
    fields[i].Offset = offset;
    if (!fields[i].ExpressionField) offset = static_cast<std::uint16_t>(offset + fields[i].DataSize + 1);
  }
  return fields;
}

// The table "Orders" in "/data", outside any transaction, never forcing
// flushes; the kinds of test add how passwords are verified.
class TOrdersTableBase : public TDataTableFiles {
 public:
  std::string TableName() const override { return "Orders"; }
  std::string ProperDataDirectoryName() const override { return "/data"; }
  bool InTransaction() const override { return false; }
  bool WrittenTo() const override { return written_to; }
  void MarkWrittenTo() override { written_to = true; }
  bool ForceFlush() const override { return false; }
  bool StrictChangeDetection() const override { return false; }
  // The engine's settings in force at each call, so that a test's change
  // between steps reaches the files; the value read last stays alive here.
  const TEngineSettings& EngineSettings() const override {
    settings = GetDataEngine().Settings();
    return *settings;
  }
  mutable TEngineSettingsPtr settings;
  TEngineSettingsPtr CurrentEngineSettings() const override { return GetDataEngine().Settings(); }
  bool written_to = false;
};

// Collects the lines of a header verification or repair.
class TLines : public THeaderRepairLog {
 public:
  void DoLog(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

}  // namespace vedrix::format_testing
