// Shared pieces of the B-tree tests: a table with a long string field and
// an integer field whose secondary indexes are described per test, and the
// building of their keys.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/table_directory_fixture.h"
#include "engine/btree/btree.h"
#include "engine/lib/text/index_key.h"

namespace vedrix::btree_testing {

using Key = std::vector<std::uint8_t>;

// Field 1: Name, string of `kNameLength` characters; field 2: Number.
inline constexpr std::uint16_t kNameLength = 100;
inline constexpr std::uint16_t kNameField = 1;
inline constexpr std::uint16_t kNumberField = 2;

// One index of the test table.
struct TIndexSpec {
  std::uint16_t Field = kNameField;
  bool Unique = true;
  bool Descending = false;
  std::uint8_t Compression = kCompressNone;
  bool NoKeyStatistics = false;
  bool CaseInsensitive = false;
};

inline std::uint16_t FieldKeySize(std::uint16_t field, std::uint16_t name_length) {
  return field == kNameField ? static_cast<std::uint16_t>(name_length + 2) : 5;
}

inline TIndexDefinition Definition(const TIndexSpec& spec, const std::string& name,
                                   std::uint16_t name_length = kNameLength) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyFieldCount = 1;
  d.KeyFields[0] = spec.Field;
  d.KeyDescendingFields[0] = spec.Descending;
  d.KeyDescending = spec.Descending;
  d.KeyUnique = spec.Unique;
  d.KeyCaseInsensitive = spec.CaseInsensitive;
  d.KeyCompressionType = spec.Compression;
  d.NoKeyStatistics = spec.NoKeyStatistics;
  d.KeySize = static_cast<std::uint16_t>(FieldKeySize(spec.Field, name_length) + (spec.Unique ? 0 : 4));
  return d;
}

// The key of a record of an index described by `spec`.
inline Key MakeKey(const TIndexSpec& spec, const std::string& name, std::int32_t number, std::int32_t record_id,
                   std::uint16_t name_length = kNameLength) {
  Key key(Definition(spec, "x", name_length).KeySize, 0);
  key[0] = 1;
  if (spec.Field == kNameField) {
    std::memcpy(key.data() + 1, name.data(), std::min<std::size_t>(name.size(), name_length));
  } else {
    IntegerToKey(number, key.data() + 1);
  }
  if (!spec.Unique) IntegerToKey(record_id, key.data() + key.size() - 4);
  return key;
}

// The records the test table's data file counts: the record numbers the
// trees of the tests may use.
inline constexpr std::int32_t kRecordsForKeys = 25000;

class BTreeTestBase : public table_testing::TableTestBase {
 protected:
  // Without `with_lock_file` the fixture's directory opens no lock file, so
  // that a child forked later shares no lock with this process.
  explicit BTreeTestBase(bool with_lock_file = true) : directory_(Folder(), with_lock_file) {}

  // Creates table "t" (page size, locale, indexes in slots 1, 2, ...) and
  // opens it exclusively.
  TDataTable& OpenTable(const std::vector<TIndexSpec>& specs, std::int32_t page_size = 1024,
                        std::int32_t locale = 0, bool exclusive = true,
                        std::uint16_t name_length = kNameLength) {
    TDataTableDescription d;
    d.FieldDefinitions = table_files_testing::Laid(
        {table_files_testing::Field("Name", dtSTRING, name_length), table_files_testing::Field("Number", dtINTEGER)});
    d.IndexPageSize = page_size;
    d.LocaleID = locale;
    for (std::size_t i = 0; i < specs.size(); ++i) {
      d.SecondaryIndexes.push_back(Definition(specs[i], "I" + std::to_string(i + 1), name_length));
    }
    std::int64_t data_size = 0;
    {
      TDataTable creator(directory_, "t", {}, true);
      creator.CreateTable(d);
      // A leaf names records of the data file: it counts kRecordsForKeys
      // (zero bytes, never read), so that the trees may use those numbers.
      TDataFile& data = creator.DataFile();
      TDataHeader counters = data.Header();
      counters.NextEndingRecord = kRecordsForKeys + 1;
      counters.IsDirty = true;
      data.RestoreCounters(counters);
      data_size = data.HeaderSize() + std::int64_t{kRecordsForKeys} * data.RecordLength();
      creator.Blocks().FlushBuffers(TFlushOptions{.AdjustBuffers = true});
      creator.CloseTable(false, false);
    }
    std::filesystem::resize_file(Path("t.dat"), static_cast<std::uintmax_t>(data_size));
    table_ = std::make_unique<TDataTable>(directory_, "t", std::string(), exclusive);
    table_->OpenTable(false, true);
    return *table_;
  }

  // Closes the table; with `remove` its files go too, so that the next
  // OpenTable creates it afresh.
  void TearDownTable(bool remove = true) {
    table_.reset();
    if (remove) {
      std::remove(Path("t.dat").c_str());
      std::remove(Path("t.idx").c_str());
    }
  }

  std::string IndexPath() const { return Path("t.idx"); }

  void Flush() { table_->Blocks().FlushBuffers(); }

  table_testing::TTestDirectory directory_;
  std::unique_ptr<TDataTable> table_;
};

}  // namespace vedrix::btree_testing
