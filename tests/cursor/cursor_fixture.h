// Shared pieces of the cursor tests: an initialised engine with one local
// session and a scratch folder open as a directory, field and index
// definition builders, tables created through the cursor, and records
// appended through the table object (the cursor has no inserts yet).
//
// The cursors a test makes with NewCursor are TCursorInterface objects from
// NewDataCursor. In the remote run of a suite (remote_suite.h) they come
// from a client of a loopback server on the same scratch folder and engine,
// so every cursor the test makes goes to the server; the local directory
// stays open for the fixture's own setup (rows written through the table
// object) and for what is local by nature.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/table_definitions.h"
#include "engine/lib/engine_error.h"
#include "../core/file_test_util.h"
#include "../remote_suite.h"

namespace vedrix::cursor_testing {

// The engine error code `body` raises; 0 when it raises none.
inline std::int32_t CodeOf(const std::function<void()>& body, std::string* message = nullptr) {
  try {
    body();
  } catch (const EVEDRIXEngineError& e) {
    if (message != nullptr) *message = e.what();
    return e.ErrorCode();
  }
  return 0;
}

// A session of its own (one per process in the multi-process tests) with
// `table` of the folder `path` open. The folder's lock file closes with it:
// a child forked later must not share its open file, whose locks would not
// exclude the child's.
struct TTableUser {
  TTableUser(TDataEngine& engine, const std::string& path, const std::string& table, bool strict,
             std::optional<std::uint8_t> protocol = std::nullopt)
      : session(StartLocalDataSession(engine)) {
    if (protocol) session->SetLockProtocol(*protocol);
    session->SetStrictChangeDetection(strict);
    directory = session->OpenDataDirectory("db", path, false, false, false);
    cursor = std::make_unique<TLocalDataCursor>(*directory);
    cursor->SetTableName(table);
    cursor->OpenCursor();
  }
  ~TTableUser() {
    cursor.reset();
    session->CloseDataDirectory(directory, false);
  }
  TTableUser(const TTableUser&) = delete;
  TTableUser& operator=(const TTableUser&) = delete;
  TLocalDataSession* session;
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TLocalDataCursor> cursor;
};

// Holds the table's read lock while a test reads its trees or files through
// a table object of its own: reads outside a hold take the lock on their way
// and keep it, which would shut out the writes of the server beside it.
class TReadHold {
 public:
  explicit TReadHold(TDataTable& table) : table_(table) { table_.Locks().ReadLockTable(); }
  ~TReadHold() { table_.Locks().ReadUnlockTable(); }
  TReadHold(const TReadHold&) = delete;
  TReadHold& operator=(const TReadHold&) = delete;

 private:
  TDataTable& table_;
};

// The whole content of the file at `path`; empty when it cannot be read.
inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Initialises an engine for a test with several processes: short lock
// waits, many retries (the other process holds locks only briefly).
inline void InitializeProcessTestEngine(TDataEngine& engine) {
  engine.ChangeSettings([&](TEngineSettings& s) {
    s.ReadLockRetries = s.WriteLockRetries = s.TransLockRetries = 200;
    s.ReadLockWaitTime = s.WriteLockWaitTime = s.TransLockWaitTime = 2;
  });
  engine.Initialize("vedrix.lck");
}

inline TFieldDefinition Field(const std::string& name, TEngineDataType type,
                              std::uint16_t length = 0, TEngineSubType sub_type = stNONE) {
  TFieldDefinition f;
  f.FieldName = name;
  f.DataType = type;
  f.SubType = sub_type;
  f.Length = length;
  return f;
}

// Numbers the fields 1, 2, ... in order.
inline std::vector<TFieldDefinition> Numbered(std::vector<TFieldDefinition> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
  }
  return fields;
}

inline TIndexDefinition Index(const std::string& name, std::vector<std::uint16_t> fields,
                              bool unique = false) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyUnique = unique;
  for (std::size_t i = 0; i < fields.size(); ++i) d.KeyFields[i] = fields[i];
  return d;
}

// Name (string 20), Number (integer), Active (boolean), Notes (memo).
inline std::vector<TFieldDefinition> PeopleFields() {
  return Numbered({Field("Name", dtSTRING, 20), Field("Number", dtINTEGER),
                   Field("Active", dtBOOLEAN), Field("Notes", dtBLOB, 0, stMEMO)});
}

// What NewCursor hands out: the new cursor as a TCursorInterface*. Programs
// not yet written against the interface may still take it as a
// TLocalDataCursor*, which only a local run can give: in the remote run that
// conversion throws, naming the test as one that needs the local cursor.
class TNewCursor {
 public:
  explicit TNewCursor(TCursorInterface* cursor) : cursor_(cursor) {}
  operator TCursorInterface*() const { return cursor_; }  // NOLINT: implicit on purpose
  operator TLocalDataCursor*() const {                    // NOLINT: implicit on purpose
    auto* local = dynamic_cast<TLocalDataCursor*>(cursor_);
    if (local == nullptr) {
      delete cursor_;
      throw std::logic_error("this test takes the local cursor and cannot run remotely");
    }
    return local;
  }
  TCursorInterface* operator->() const { return cursor_; }

 private:
  TCursorInterface* cursor_;
};

class CursorTest : public ::testing::Test {
 protected:
  CursorTest() {
    engine_.ChangeSettings([&](TEngineSettings& s) {
      s.WriteLockRetries = 20;
      s.WriteLockWaitTime = 2;
      s.ReadLockRetries = 20;
      s.ReadLockWaitTime = 2;
      s.TransLockRetries = 20;
      s.TransLockWaitTime = 2;
    });
    engine_.Initialize("vedrix.lck");
    session_ = StartLocalDataSession(engine_);
    directory_ = session_->OpenDataDirectory("db", dir_.Path(), false, false, false);
    if (test::RemoteSuite()) {
      loopback_ = std::make_unique<test::TLoopbackDatabase>(engine_, dir_.Path());
      // The fixture writes rows through the local directory beside the
      // server: the server's reads notice them at once, as the test's own
      // local cursors would.
      remote_directory_ = &loopback_->NewClient(true);
    }
  }
  ~CursorTest() override {
    twins_.clear();
    loopback_.reset();
  }

  // A new cursor on `name` through the run's directory (the server's in the
  // remote run); the directory owns it unless the test deletes it first.
  TNewCursor NewCursor(const std::string& name, bool exclusive = false) {
    std::unique_ptr<TCursorInterface> cursor = NewDataCursor(CursorDirectory());
    cursor->SetTableName(name);
    cursor->SetExclusive(exclusive);
    return TNewCursor(cursor.release());
  }

  // A new local cursor on `name`, in both runs (setup and the cases that are
  // local by nature).
  TLocalDataCursor* NewLocalCursor(const std::string& name, bool exclusive = false) {
    auto* cursor = new TLocalDataCursor(*directory_);
    cursor->SetTableName(name);
    cursor->SetExclusive(exclusive);
    return cursor;
  }

  // The local cursor standing for `cursor` where a helper needs the table
  // object: the cursor itself in the local run; in the remote run a local
  // cursor open on the same table (made on first use, refreshed on every
  // call so it sees what the server wrote).
  TLocalDataCursor& LocalTwin(TCursorInterface& cursor) {
    if (auto* local = dynamic_cast<TLocalDataCursor*>(&cursor)) return *local;
    auto& twin = twins_[&cursor];
    if (twin == nullptr || twin->TableName() != cursor.TableName()) {
      twin.reset(NewLocalCursor(cursor.TableName()));
      twin->OpenCursor();
    }
    // Refresh first: its read lock notices the server's writes and drops
    // the twin's stale buffers, which a forced refresh alone keeps.
    twin->Refresh();
    twin->ForceRefresh();
    return *twin;
  }

  // The test's cursor as the local cursor, for the cases that are local by
  // nature (VEDRIX_LOCAL_ONLY first); std::bad_cast on a remote one.
  static TLocalDataCursor& Local(TCursorInterface& cursor) {
    return dynamic_cast<TLocalDataCursor&>(cursor);
  }

  bool Remote() const { return loopback_ != nullptr; }

  // Where NewCursor's cursors live: the server's directory in the remote
  // run, else the local one (which a test may close and open again).
  TDataDirectory& CursorDirectory() { return Remote() ? *remote_directory_ : *directory_; }

  // Creates `name` through an exclusive cursor and closes it again.
  void CreateTable(const std::string& name, std::vector<TFieldDefinition> fields,
                   std::uint8_t index_count = 0, TIndexSlots indexes = {},
                   TTableParams params = {}) {
    std::unique_ptr<TCursorInterface> cursor(NewCursor(name, true));
    cursor->CreateTable(params, fields, index_count, indexes);
  }

  // Appends records through an open table object: each gets `fill` as its
  // RecordID and the bytes `build` puts into it.
  void AppendRecords(const std::string& name, std::int32_t count,
                     const std::function<void(std::int32_t, std::uint8_t*)>& build) {
    TDataTable* table = directory_->OpenDataTable(name, {}, TOpenTableOptions{});
    table->Locks().WriteLockTable();
    for (std::int32_t n = 1; n <= count; ++n) {
      TRecord* record = nullptr;
      ASSERT_TRUE(table->Blocks().GetRecord(nullptr, table->Headers().PhysicalRecordsUsed() + 1, false, 0, record));
      record->SetID(table->Headers().GetNextRecordID());
      build(n, record->Buffer());
      record->SetIsDirty(true);
      table->Blocks().PutRecord(record);
      table->Headers().IncRecordCount();
    }
    table->Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true});
    table->Locks().WriteUnlockTable();
    directory_->CloseDataTable(table, TCloseTableOptions{});
  }

  std::string FilePath(const std::string& file) const { return dir_.File(file); }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
  TLocalDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;              // local, in both runs
  TDataDirectory* remote_directory_ = nullptr;       // the remote run's client directory
  std::unique_ptr<test::TLoopbackDatabase> loopback_;  // the remote run's server
  std::map<TCursorInterface*, std::unique_ptr<TLocalDataCursor>> twins_;
};

}  // namespace vedrix::cursor_testing
