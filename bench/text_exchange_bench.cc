// Delimited text export and import through the cursor against SQLite's
// command-line shell (`sqlite3 -csv` for the export, `.import --csv` for the
// import) in one program, on the same rows and the same CSV file.
//
// Rows (VEDRIX_BENCH_ROWS, default 100,000): Id integer, Name string 30,
// City string 20, Amount float, Day date, Active boolean. The export of
// each side writes the whole table; both imports read the file our export
// wrote (no header, strings quoted, CR LF). SQLite's imports go into a
// fresh database whose table has the same columns; the shell wraps its
// import in one transaction. Throughput is the CSV's bytes per second;
// compare the rows of one run (ours/SQLite). The SQLite rows include the
// start of the shell process (a few milliseconds).
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/cursor/local_data_cursor.h"

namespace vedrix {
namespace {

std::int32_t Rows() {
  const char* env = std::getenv("VEDRIX_BENCH_ROWS");
  const int value = env != nullptr ? std::atoi(env) : 0;
  return value > 0 ? value : 100000;
}

TDataEngine& Engine() {
  static TDataEngine* engine = [] {
    auto* e = new TDataEngine;
    e->Initialize("vedrix.lck");
    return e;
  }();
  return *engine;
}

std::vector<TFieldDefinition> Fields() {
  std::vector<TFieldDefinition> fields;
  auto add = [&](const std::string& name, TEngineDataType type, std::uint16_t length) {
    TFieldDefinition f;
    f.FieldNum = static_cast<std::uint16_t>(fields.size() + 1);
    f.FieldName = name;
    f.DataType = type;
    f.Length = length;
    fields.push_back(f);
  };
  add("Id", dtINTEGER, 0);
  add("Name", dtSTRING, 30);
  add("City", dtSTRING, 20);
  add("Amount", dtFLOAT, 0);
  add("Day", dtDATE, 0);
  add("Active", dtBOOLEAN, 0);
  return fields;
}

const char* kSqliteTable =
    "CREATE TABLE t(Id INTEGER, Name TEXT, City TEXT, Amount REAL, Day TEXT, Active TEXT);";

// The folder with the source table "src", SQLite's copy of it, and our CSV.
class TBenchData {
 public:
  TBenchData() {
    folder_ = (std::filesystem::temp_directory_path() /
               ("vedrix_tx_bench_" + std::to_string(::getpid())))
                  .string() + "/";
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    session_ = StartLocalDataSession(Engine());
    directory_ = session_->OpenDataDirectory("bench", folder_, false, false, false);
    {
      auto fields = Fields();
      TIndexSlots slots{};
      auto creator = NewCursor("src", true);
      creator->CreateTable({}, fields, 0, slots);
    }
    source_ = NewCursor("src", true);
    source_->OpenCursor();
    sqlite3* db = nullptr;
    sqlite3_open((folder_ + "src.sqlite").c_str(), &db);
    sqlite3_exec(db, kSqliteTable, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?)", -1, &insert, nullptr);
    std::vector<std::uint8_t> r(source_->Layout().RecordSize());
    for (std::int32_t n = 1; n <= Rows(); ++n) {
      source_->InitRecord(r.data());
      const std::string name = "Name \"" + std::to_string(n * 7919 % 100003) + "\", Jr";
      const std::string city = "City " + std::to_string(n % 997);
      const double amount = (n % 100000) / 8.0;
      const std::int32_t day = 738000 + n % 3000;
      const std::uint16_t active = n % 3 == 0 ? 1 : 0;
      source_->Layout().PutField(1, r.data(), &n);
      source_->Layout().PutField(2, r.data(), name.c_str());
      source_->Layout().PutField(3, r.data(), city.c_str());
      source_->Layout().PutField(4, r.data(), &amount);
      source_->Layout().PutField(5, r.data(), &day);
      source_->Layout().PutField(6, r.data(), &active);
      source_->AppendRecord(r.data());
      sqlite3_bind_int(insert, 1, n);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, city.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 4, amount);
      sqlite3_bind_text(insert, 5, std::to_string(day).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 6, active != 0 ? "True" : "False", -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    csv_bytes_ = static_cast<std::int64_t>(Export(CsvPath()));
  }
  ~TBenchData() {
    source_.reset();
    session_->CloseDataDirectory(directory_, false);
    std::filesystem::remove_all(folder_);
  }

  std::unique_ptr<TLocalDataCursor> NewCursor(const std::string& name, bool exclusive) {
    auto cursor = std::make_unique<TLocalDataCursor>(*directory_);
    cursor->SetTableName(name);
    cursor->SetExclusive(exclusive);
    return cursor;
  }
  // Our export of the source table; the file's size.
  std::uintmax_t Export(const std::string& path) {
    std::vector<const TFieldDefinition*> list;
    for (std::int32_t i = 1; i <= source_->Layout().FieldCount(); ++i) {
      list.push_back(source_->Layout().GetFieldDefinitionByPos(i));
    }
    source_->ExportTable(path, ',', static_cast<std::uint16_t>(list.size()), list.data(),
                         "yyyy-mm-dd", "hh:nn:ss", '.', false, false);
    return std::filesystem::file_size(path);
  }
  // A fresh empty table "dst" (replacing the last one) and our import into it.
  std::int32_t Import(benchmark::State& state) {
    state.PauseTiming();
    {
      auto fields = Fields();
      TIndexSlots slots{};
      auto creator = NewCursor("dst", true);
      creator->CreateTable({}, fields, 0, slots, {.ReplaceExisting = true});
    }
    auto target = NewCursor("dst", true);
    target->OpenCursor();
    std::vector<const TFieldDefinition*> list;
    for (std::int32_t i = 1; i <= target->Layout().FieldCount(); ++i) {
      list.push_back(target->Layout().GetFieldDefinitionByPos(i));
    }
    state.ResumeTiming();
    return target->ImportTable(CsvPath(), ',', static_cast<std::uint16_t>(list.size()),
                               list.data(), "yyyy-mm-dd", "hh:nn:ss", '.', false, false);
  }

  std::string CsvPath() const { return folder_ + "ours.csv"; }
  const std::string& Folder() const { return folder_; }
  std::int64_t CsvBytes() const { return csv_bytes_; }

 private:
  std::string folder_;
  TLocalDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TLocalDataCursor> source_;
  std::int64_t csv_bytes_ = 0;
};

TBenchData& Data() {
  static TBenchData* data = new TBenchData;
  return *data;
}

void Shell(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void BM_Export_Vedrix(benchmark::State& state) {
  std::int64_t bytes = 0;
  for (auto _ : state) {
    bytes += static_cast<std::int64_t>(Data().Export(Data().Folder() + "export.csv"));
  }
  state.SetBytesProcessed(bytes);
}

void BM_Export_SQLiteShell(benchmark::State& state) {
  const std::string out = Data().Folder() + "sqlite_export.csv";
  const std::string command =
      "sqlite3 -csv '" + Data().Folder() + "src.sqlite' 'SELECT * FROM t;' > '" + out + "'";
  std::int64_t bytes = 0;
  for (auto _ : state) {
    Shell(state, command);
    bytes += static_cast<std::int64_t>(std::filesystem::file_size(out));
  }
  state.SetBytesProcessed(bytes);
}

void BM_Import_Vedrix(benchmark::State& state) {
  std::int64_t bytes = 0;
  for (auto _ : state) {
    if (Data().Import(state) != Rows()) state.SkipWithError("import count");
    bytes += Data().CsvBytes();
  }
  state.SetBytesProcessed(bytes);
}

void BM_Import_SQLiteShell(benchmark::State& state) {
  const std::string db = Data().Folder() + "dst.sqlite";
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(db);
    Shell(state, "sqlite3 '" + db + "' '" + kSqliteTable + "'");
    state.ResumeTiming();
    Shell(state, "sqlite3 '" + db + "' '.import --csv " + Data().CsvPath() + " t'");
    bytes += Data().CsvBytes();
  }
  state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_Export_Vedrix)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Export_SQLiteShell)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Import_Vedrix)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Import_SQLiteShell)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
