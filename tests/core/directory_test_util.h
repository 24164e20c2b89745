// Shared pieces of the session, directory, transaction and backup tests: an
// initialised engine with one local session, a scratch folder, tables made
// through the directory, records added through the table object, and the
// record count as it stands on disk (read from the data file's bytes, not
// through the engine).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/text/index_key.h"
#include "file_test_util.h"
#include "format_test_util.h"

namespace vedrix::directory_testing {

using format_testing::RaisedCode;
using format_testing::ReadAll;

// Short lock waits, so that refused locks fail quickly.
inline void ConfigureShortLockWaits(TDataEngine& engine) {
  engine.ChangeSettings([&](TEngineSettings& s) {
    s.WriteLockRetries = 20;
    s.WriteLockWaitTime = 2;
    s.TransLockRetries = 20;
    s.TransLockWaitTime = 2;
    s.ReadLockRetries = 20;
    s.ReadLockWaitTime = 2;
  });
}

// RecordCount of the data file's header on disk (offset 41), -1 when the
// file is too short.
inline std::int32_t DiskRecordCount(const std::string& data_path) {
  std::vector<std::uint8_t> bytes = ReadAll(data_path);
  if (bytes.size() < 45) return -1;
  std::int32_t value = 0;
  std::memcpy(&value, bytes.data() + 41, 4);  // little-endian host
  return value;
}

// A table of two fields: an Integer and a 20-character string, and with
// `with_blob` a memo field.
inline TDataTableDescription SmallTable(bool with_blob = false,
                                        const std::string& description = "test") {
  TDataTableDescription d;
  d.Description = description;
  TFieldDefinition id;
  id.FieldName = "ID";
  id.DataType = dtINTEGER;
  TFieldDefinition text;
  text.FieldName = "Text";
  text.DataType = dtSTRING;
  text.Length = 20;
  std::uint16_t offset = 25;
  std::uint16_t number = 1;
  TFieldDefinition memo;
  memo.FieldName = "Notes";
  memo.DataType = dtBLOB;
  memo.SubType = stMEMO;
  std::vector<TFieldDefinition*> fields = {&id, &text};
  if (with_blob) fields.push_back(&memo);
  for (TFieldDefinition* f : fields) {
    SetFieldDataSize(*f);
    SetFieldDataDecimals(*f);
    f->FieldNum = number++;
    f->Offset = offset;
    offset = static_cast<std::uint16_t>(offset + f->DataSize + 1);
    d.FieldDefinitions.push_back(*f);
  }
  return d;
}

// Appends `count` records to an open table; the record bytes after the
// record header carry `fill`. Outside a transaction the table is
// write-locked and flushed; inside one the records stay in its caches.
inline void AddRecords(TDataTable& table, std::int32_t count, std::uint8_t fill = 0x41) {
  bool outside = !table.InTransaction();
  if (outside) table.Locks().WriteLockTable();
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t number = table.Headers().RecordCount() + 1;
    TRecordPin record;
    ASSERT_TRUE(table.Blocks().GetRecord(nullptr, number, TReadRequest{}, record));
    record->SetID(number);
    std::memset(record->Buffer() + 25, fill,
                static_cast<std::size_t>(table.Headers().RecordSize() - 25));
    record->SetIsDirty(true);
    record.Release();
    table.Headers().IncRecordCount();
  }
  table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true});
  if (outside) table.Locks().WriteUnlockTable();
}

// An engine, a scratch folder and one local session with the folder open as
// directory "db".
class TDirectoryTest : public ::testing::Test {
 protected:
  TDirectoryTest() {
    ConfigureEngine(engine_);
    engine_.Initialize("vedrix.lck");
    session_ = StartLocalDataSession(engine_);
    directory_ = session_->OpenDataDirectory("db", dir_.Path(), false, false, false);
  }

  virtual void ConfigureEngine(TDataEngine& engine) { ConfigureShortLockWaits(engine); }

  // Creates the table with `records` records and closes it again.
  void MakeTable(TDataDirectory& directory, const std::string& name, std::int32_t records,
                 std::uint8_t fill = 0x41, bool with_blob = false) {
    TDataTable* table = directory.CreateDataTable(name, {}, false, false, SmallTable(with_blob));
    AddRecords(*table, records, fill);
    directory.CloseDataTable(table, TCloseTableOptions{});
  }
  void MakeTable(const std::string& name, std::int32_t records, std::uint8_t fill = 0x41,
                 bool with_blob = false) {
    MakeTable(*directory_, name, records, fill, with_blob);
  }

  TDataTable* Open(const std::string& name, bool exclusive = false) {
    return directory_->OpenDataTable(name, {}, TOpenTableOptions{.IsExclusive = exclusive});
  }
  void Close(TDataTable* table) { directory_->CloseDataTable(table, TCloseTableOptions{}); }

  std::string DataPath(const std::string& name) const { return dir_.File(name + ".dat"); }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
  TLocalDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
};

}  // namespace vedrix::directory_testing
