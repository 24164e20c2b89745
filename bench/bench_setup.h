// Set-up shared by the benchmarks that compare the cursor with SQLite 3:
// scratch folders, the one engine object a program uses, records appended
// straight through the table object with their keys added to two index
// trees, and SQLite statements that abort the benchmark when they fail.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "engine/btree/btree.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/record_layout.h"

namespace vedrix::bench {

// A field definition for a benchmark table; create numbers and places it.
inline TFieldDefinition FieldDef(const char* name, TEngineDataType type, std::uint16_t length,
                                 std::uint16_t number) {
  TFieldDefinition f;
  f.FieldName = name;
  f.DataType = type;
  f.Length = length;
  f.FieldNum = number;
  return f;
}

// VEDRIX_BENCH_RECORDS (at least 1000) or `fallback` when it is not set.
inline std::int32_t RecordTotal(std::int32_t fallback) {
  const char* text = std::getenv("VEDRIX_BENCH_RECORDS");
  return text != nullptr ? std::max(1000, std::atoi(text)) : fallback;
}

// A new, empty folder under the system's temporary folder whose name starts
// with `prefix`; the caller removes it.
inline std::string MakeTempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// The empty folder `<temp>/<prefix><pid>_<name>/` (emptied when it exists),
// with its trailing slash.
inline std::string FreshFolder(const std::string& prefix, const char* name) {
  auto path = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + "_" + name);
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path.string() + "/";
}

// The program's one engine, initialised on first use and never destroyed
// (tables and sessions may still refer to it at exit).
inline TDataEngine& SharedEngine() {
  static TDataEngine* engine = [] {
    auto* e = new TDataEngine;
    e->Initialize("vedrix.lck");
    return e;
  }();
  return *engine;
}

// A scratch folder opened as directory "bench" of a local session in an
// engine of its own. The session ends and the folder goes with the object,
// so cursors on its tables must be gone first (declare them after it).
class TBenchDatabase {
 public:
  explicit TBenchDatabase(const std::string& prefix) : folder_(MakeTempFolder(prefix)) {
    engine_.Initialize("vedrix.lck");
    session_ = StartLocalDataSession(engine_);
    directory_ = session_->OpenDataDirectory("bench", folder_, false, false, false);
  }
  ~TBenchDatabase() {
    engine_.CloseDataSession(session_);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  TBenchDatabase(const TBenchDatabase&) = delete;
  TBenchDatabase& operator=(const TBenchDatabase&) = delete;

  const std::string& Folder() const { return folder_; }
  TDataDirectory& Directory() { return *directory_; }

 private:
  std::string folder_;
  TDataEngine engine_;
  TLocalDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
};

// Creates table `name` in `directory` with `fields`, the unique primary key
// on field 1 and the secondary index ByScore on `score_field`, and returns an
// open cursor on it (shared, not exclusive).
inline std::unique_ptr<TLocalDataCursor> CreateScoreTable(TDataDirectory& directory,
                                                          std::vector<TFieldDefinition> fields,
                                                          std::uint16_t score_field,
                                                          const char* name = "t") {
  {
    auto creator = std::make_unique<TLocalDataCursor>(directory);
    creator->SetTableName(name);
    creator->SetExclusive(true);
    TIndexSlots index_slots;
    index_slots[0].KeyFields[0] = 1;
    index_slots[0].KeyUnique = true;
    index_slots[1].IndexName = "ByScore";
    index_slots[1].KeyFields[0] = score_field;
    TTableParams params;
    creator->CreateTable(params, fields, 1, index_slots);
  }
  auto cursor = std::make_unique<TLocalDataCursor>(directory);
  cursor->SetTableName(name);
  cursor->OpenCursor();
  return cursor;
}

// The table of the maintenance benchmarks, created in `directory` and
// opened exclusive: Id (integer, unique primary index), Name (string 30,
// index ByName), Score (integer, index ByScore) and a memo field `memo`.
inline std::unique_ptr<TLocalDataCursor> CreateMemoTable(TDataDirectory& directory,
                                                         const char* name, const char* memo,
                                                         const TTableParams& params = {}) {
  std::vector<TFieldDefinition> fields = {FieldDef("Id", dtINTEGER, 0, 1),
                                          FieldDef("Name", dtSTRING, 30, 2),
                                          FieldDef("Score", dtINTEGER, 0, 3),
                                          FieldDef(memo, dtBLOB, 0, 4)};
  fields[3].SubType = stMEMO;
  TIndexSlots index_slots{};
  index_slots[0].KeyFields[0] = 1;
  index_slots[0].KeyUnique = true;
  index_slots[1].IndexName = "ByName";
  index_slots[1].KeyFields[0] = 2;
  index_slots[2].IndexName = "ByScore";
  index_slots[2].KeyFields[0] = 3;
  auto cursor = std::make_unique<TLocalDataCursor>(directory);
  cursor->SetTableName(name);
  cursor->SetExclusive(true);
  cursor->CreateTable(params, fields, 2, index_slots, {.OpenAfterCreate = true});
  return cursor;
}

// Appends one record to a table made by CreateMemoTable; `record` is the
// cursor's record buffer.
inline void AppendMemoRecord(TLocalDataCursor& cursor, std::vector<std::uint8_t>& record,
                             std::int32_t id, const std::string& name, std::int32_t score,
                             const std::string& memo) {
  cursor.InitRecord(record.data());
  cursor.Layout().PutField(1, record.data(), &id);
  cursor.Layout().PutField(2, record.data(), name.c_str());
  cursor.Layout().PutField(3, record.data(), &score);
  cursor.OpenBlob(4, record.data(), 2);
  cursor.PutBlob(4, record.data(), 0, memo.data(), static_cast<std::int32_t>(memo.size()));
  cursor.AppendRecord(record.data());
}

// Runs `sql` on `db`; aborts the program when it fails.
inline void ExecOrAbort(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// Appends records straight through the open table of `cursor` and adds
// their keys to index 0 and index 1, bypassing the cursor's change path.
// REQUIRES: the table is write-locked for the appender's whole life, and
// has at least two indexes. Thread-compatible: one thread at a time.
class TBulkAppender {
 public:
  explicit TBulkAppender(TLocalDataCursor& cursor)
      : cursor_(cursor),
        table_(*cursor.DataTable()),
        primary_(table_, 0),
        secondary_(table_, 1),
        buffer_(cursor.Layout().RecordSize()),
        key0_(primary_.KeySize()),
        key1_(secondary_.KeySize()) {}
  TBulkAppender(const TBulkAppender&) = delete;
  TBulkAppender& operator=(const TBulkAppender&) = delete;

  // The next record's bytes, zeroed; valid until the appender is destroyed.
  std::uint8_t* Clear() {
    std::fill(buffer_.begin(), buffer_.end(), 0);
    return buffer_.data();
  }

  // Stores the bytes Clear returned (filled by the caller) as a new record
  // with the table's next RecordID, and adds its two keys.
  void Append() {
    const std::int32_t record_id = table_.Headers().GetNextRecordID();
    std::memcpy(buffer_.data() + 5, &record_id, 4);
    TRecord* record = nullptr;
    if (!table_.Blocks().GetRecord(nullptr, table_.Headers().PhysicalRecordsUsed() + 1, false, 0, record)) std::abort();
    std::memcpy(record->Buffer(), buffer_.data(), static_cast<std::size_t>(table_.Headers().RecordSize()));
    record->SetID(record_id);
    record->SetIsDirty(true);
    const std::int32_t number = record->Number();
    table_.Blocks().PutRecord(record);
    table_.Headers().IncRecordCount();
    cursor_.GetIndexKeyValues(0, buffer_.data(), key0_.data());
    primary_.AddIndexKey(key0_.data(), number);
    cursor_.GetIndexKeyValues(1, buffer_.data(), key1_.data());
    secondary_.AddIndexKey(key1_.data(), number);
  }

 private:
  TLocalDataCursor& cursor_;
  TDataTable& table_;
  TIndexTree primary_;
  TIndexTree secondary_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> key0_;
  std::vector<std::uint8_t> key1_;
};

// Row n (1-based) of a score table beside its Id n.
struct TScoreRow {
  std::int32_t Score = 0;
  std::int32_t V = 0;
  std::int32_t W = 0;
};

// Creates table `name` (Id primary key, Score with the index ByScore, V, W:
// integers) holding `rows` rows, row n being Id n and make(n), both in
// `directory` and in the SQLite database `db` (with an index on Score,
// analysed).
template <class TMake>
void MakeScoreTable(TDataDirectory& directory, sqlite3* db, const char* name, std::int32_t rows, TMake make) {
  auto cursor = CreateScoreTable(directory,
                                 {FieldDef("Id", dtINTEGER, 0, 1), FieldDef("Score", dtINTEGER, 0, 2),
                                  FieldDef("V", dtINTEGER, 0, 3), FieldDef("W", dtINTEGER, 0, 4)},
                                 2, name);
  TDataTable& table = *cursor->DataTable();
  table.Locks().WriteLockTable();
  {
    TBulkAppender appender(*cursor);
    for (std::int32_t n = 1; n <= rows; ++n) {
      std::uint8_t* buffer = appender.Clear();
      const TScoreRow row = make(n);
      cursor->Layout().PutField(1, buffer, &n);
      cursor->Layout().PutField(2, buffer, &row.Score);
      cursor->Layout().PutField(3, buffer, &row.V);
      cursor->Layout().PutField(4, buffer, &row.W);
      appender.Append();
    }
  }
  table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
  table.Locks().WriteUnlockTable();
  cursor.reset();

  const std::string t = name;
  ExecOrAbort(db, ("CREATE TABLE " + t + "(Id INTEGER PRIMARY KEY, Score INTEGER, V INTEGER, W INTEGER)").c_str());
  ExecOrAbort(db, ("CREATE INDEX " + t + "_score ON " + t + "(Score)").c_str());
  ExecOrAbort(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, ("INSERT INTO " + t + " VALUES(?, ?, ?, ?)").c_str(), -1, &insert, nullptr);
  for (std::int32_t n = 1; n <= rows; ++n) {
    const TScoreRow row = make(n);
    sqlite3_bind_int(insert, 1, n);
    sqlite3_bind_int(insert, 2, row.Score);
    sqlite3_bind_int(insert, 3, row.V);
    sqlite3_bind_int(insert, 4, row.W);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ExecOrAbort(db, "COMMIT");
  ExecOrAbort(db, "ANALYZE");
}

}  // namespace vedrix::bench
