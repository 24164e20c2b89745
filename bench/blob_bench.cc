// 1 MB BLOB values written and read through the cursor against SQLite 3's
// BLOB column in one program.
//
// Write: one insert of a record whose BLOB field holds the value (a new
// record every iteration, each its own change with its flush). Read: open
// the stored record's BLOB, copy the whole value out and free it. "Packed"
// stores the value compressed (zlib level 6), "plain" as it is. The value
// is text-like (about 3:1 under zlib). BLOB blocks of 8 KB.
//
// SQLite: PRAGMA synchronous=OFF in its default rollback-journal mode, prepared
// statements, autocommit; the read is SELECT by rowid and sqlite3_column_blob
// copied out.
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_setup.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/record_layout.h"

namespace vedrix {
namespace {

// Times storing and fetching one fixed 1 MB value through a table cursor and through SQLite. Each
// benchmark builds its own database in a fresh folder and removes it when its fixture goes out of
// scope. The write loops append a new row per iteration, so the table grows during the run; the
// read loops fetch the same single row again and again. Both read benchmarks compare the last copy
// with the source value after timing ends.
constexpr std::int32_t kValueSize = 1 << 20;

std::string Folder(const char* name) { return bench::FreshFolder("vedrix_blob_bench_", name); }

TDataEngine& Engine() { return bench::SharedEngine(); }

// Built once and never changed afterwards, so the writers can pass its address without copying and
// the readers can compare against it.
const std::vector<std::uint8_t>& Value() {
  static const std::vector<std::uint8_t> value = [] {
    std::vector<std::uint8_t> v;
    v.reserve(kValueSize);
    std::uint32_t x = 12345;
    while (v.size() < static_cast<std::size_t>(kValueSize)) {
      x = x * 1103515245u + 12345u;
      // Takes the upper bits of the generator, because the low bits of a generator modulo a power
      // of two repeat after short periods. The words run from "w0 " to "w4999 ".
      const std::string word = "w" + std::to_string((x >> 16) % 5000) + " ";
      v.insert(v.end(), word.begin(), word.end());
    }
    // The last word may run past the target, so the surplus is cut to give exactly 1,048,576
    // bytes.
    v.resize(kValueSize);
    return v;
  }();
  return value;
}

// Owns the session's directory, an open cursor on table "t" and one record buffer that each insert
// reuses.
struct TVedrix {
  TLocalDataSession* session;
  TDataDirectory* directory;
  std::unique_ptr<TLocalDataCursor> cursor;
  std::string folder;
  std::vector<std::uint8_t> record;

  explicit TVedrix(bool packed) {
    folder = Folder("vedrix");
    session = StartLocalDataSession(Engine());
    directory = session->OpenDataDirectory("bench", folder, false, false, false);
    std::vector<TFieldDefinition> fields(2);
    fields[0].FieldNum = 1;
    fields[0].FieldName = "Id";
    fields[0].DataType = dtINTEGER;
    fields[1].FieldNum = 2;
    fields[1].FieldName = "Body";
    fields[1].DataType = dtBLOB;
    fields[1].SubType = stGRAPHIC;
    fields[1].Compression = packed ? 6 : 0;
    TIndexSlots slots{};
    TTableParams params;
    params.BlobBlockSize = 8192;
    // One cursor creates the table in exclusive mode, then a second one, without that setting,
    // opens it for the benchmark. The assignment below destroys the first cursor before OpenCursor
    // runs on the second.
    cursor = std::make_unique<TLocalDataCursor>(*directory);
    cursor->SetTableName("t");
    cursor->SetExclusive(true);
    cursor->CreateTable(params, fields, 0, slots);
    cursor = std::make_unique<TLocalDataCursor>(*directory);
    cursor->SetTableName("t");
    cursor->OpenCursor();
    // The buffer takes its size from the layout of the opened table, so this has to follow
    // OpenCursor.
    record.assign(cursor->Layout().RecordSize(), 0);
  }
  ~TVedrix() {
    // The cursor was built on the directory, so it goes before the directory is closed, and the
    // folder is deleted last.
    cursor.reset();
    session->CloseDataDirectory(directory, false);
    std::filesystem::remove_all(folder);
  }
  void Insert(std::int32_t id) {
    // The buffer still holds the previous record, so it is initialised before the new id and BLOB
    // go in. The BLOB has to be opened and filled before AppendRecord, which stores the finished
    // record.
    cursor->InitRecord(record.data());
    cursor->Layout().PutField(1, record.data(), &id);
    cursor->OpenBlob(2, record.data(), 2);
    cursor->PutBlob(2, record.data(), 0, Value().data(), kValueSize);
    cursor->AppendRecord(record.data());
  }
};

struct TSqlite {
  sqlite3* db = nullptr;
  std::string folder;
  TSqlite() {
    folder = Folder("sqlite");
    sqlite3_open((folder + "t.db").c_str(), &db);
    Exec("PRAGMA synchronous=OFF");
    // The id is an ordinary column here, not a rowid alias, so SQLite assigns rowids itself. The
    // first row of the empty table gets rowid 1, which the read benchmark selects.
    Exec("CREATE TABLE t(id INTEGER, body BLOB)");
  }
  ~TSqlite() {
    // Closes the database before its folder is deleted, so no file is removed while still open.
    sqlite3_close(db);
    std::filesystem::remove_all(folder);
  }
  void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

// arg: compressed (1) or plain (0).
void BM_VedrixBlobWrite(benchmark::State& state) {
  TVedrix v(state.range(0) != 0);
  std::int32_t id = 0;
  for (auto _ : state) v.Insert(++id);
  // Counts the uncompressed size in both modes, so the packed and plain rates compare directly.
  state.SetBytesProcessed(state.iterations() * kValueSize);
}

void BM_VedrixBlobRead(benchmark::State& state) {
  TVedrix v(state.range(0) != 0);
  v.Insert(1);
  // Positioning and starting the edit happen once, outside the timed loop, which then measures
  // only opening, copying and freeing the BLOB.
  v.cursor->SetCurrentRecordForChange(1);
  v.cursor->BeginEdit(v.record.data(), false);
  std::vector<std::uint8_t> out(kValueSize);
  for (auto _ : state) {
    const std::int32_t size = v.cursor->OpenBlob(2, v.record.data(), 1);
    v.cursor->GetBlob(2, v.record.data(), 0, out.data(), size);
    v.cursor->FreeBlob(2, v.record.data());
    benchmark::DoNotOptimize(out.data());
  }
  // The buffer starts out as zeros, so a read that copied nothing also shows up here.
  if (out != Value()) state.SkipWithError("the value read back differs");
  state.SetBytesProcessed(state.iterations() * kValueSize);
}

void BM_SqliteBlobWrite(benchmark::State& state) {
  TSqlite s;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(s.db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
  int id = 0;
  for (auto _ : state) {
    sqlite3_bind_int(insert, 1, ++id);
    // SQLITE_STATIC spares SQLite a private copy of the megabyte; it requires the bytes to stay
    // valid and unchanged, which the static value guarantees.
    sqlite3_bind_blob(insert, 2, Value().data(), kValueSize, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
    // A stepped statement has to be reset before new values can be bound to it in the next
    // iteration.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  state.SetBytesProcessed(state.iterations() * kValueSize);
}

void BM_SqliteBlobRead(benchmark::State& state) {
  TSqlite s;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(s.db, "INSERT INTO t VALUES(1, ?)", -1, &insert, nullptr);
  sqlite3_bind_blob(insert, 1, Value().data(), kValueSize, SQLITE_STATIC);
  sqlite3_step(insert);
  sqlite3_finalize(insert);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(s.db, "SELECT body FROM t WHERE rowid = 1", -1, &select, nullptr);
  std::vector<std::uint8_t> out(kValueSize);
  for (auto _ : state) {
    if (sqlite3_step(select) != SQLITE_ROW) state.SkipWithError("select failed");
    const int size = sqlite3_column_bytes(select, 0);
    // The pointer from sqlite3_column_blob is valid only until the statement is stepped, reset or
    // finalized, so the copy comes before the reset.
    std::memcpy(out.data(), sqlite3_column_blob(select, 0), static_cast<std::size_t>(size));
    sqlite3_reset(select);
    benchmark::DoNotOptimize(out.data());
  }
  sqlite3_finalize(select);
  if (out != Value()) state.SkipWithError("the value read back differs");
  state.SetBytesProcessed(state.iterations() * kValueSize);
}

BENCHMARK(BM_VedrixBlobWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteBlobWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VedrixBlobRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteBlobRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
