// The remote cursor (TRemoteDataCursor over a loopback server) against the
// local cursor on the same table in the same program: a scan of 100,000
// records (remote with a read-ahead of 10, 100 and 1,000 records per
// request; locally record by record), a point lookup by the primary key (p50 and p99 in microseconds
// as counters) and the write and read of a 1 MB and a 10 MB BLOB. Each
// remote benchmark has a local partner of the same name and arguments (the
// local scan reads record by record whatever the read-ahead), and a RATIO
// line per pair gives remote / local.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/server/client/client_transport.h"
#include "engine/server/server/database_server.h"
#include "engine/server/client/remote_cursor.h"
#include "engine/server/client/remote_directory.h"
#include "bench_server.h"
#include "ratio_reporter.h"

namespace vedrix {
namespace {

constexpr std::int32_t kRecords = 100000;
constexpr std::uint16_t kNumber = 1;
constexpr std::uint16_t kName = 2;
constexpr std::uint16_t kNotes = 3;

// One engine, one server and the database "Bench" with the table Items
// (Number integer, unique primary index; Name string 30; Notes BLOB) of
// 100,000 records, and the table Docs for the BLOBs.
struct TBenchRig {
  TBenchRig() {
    folder = std::filesystem::temp_directory_path() / ("vedrix-remote-cursor-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "data");
    engine.Initialize("vedrix.lck");
    server = bench::MakeBenchServer(engine, folder, "Bench", folder / "data", 100);
    server->StartMainServer();

    session = StartLocalDataSession(engine);
    directory = session->OpenDataDirectory("Bench", (folder / "data").string(), false, false, false);
    Create("Items");
    Create("Docs");
    items = Open("Items");
    std::vector<std::uint8_t> record(items->Layout().RecordSize());
    for (std::int32_t n = 1; n <= kRecords; ++n) {
      items->InitRecord(record.data());
      items->Layout().PutField(kNumber, record.data(), &n);
      const std::string name = "Item number " + std::to_string(n);
      items->Layout().PutField(kName, record.data(), name.c_str());
      items->AppendRecord(record.data());
    }
    docs = Open("Docs");
  }
  ~TBenchRig() {
    items.reset();
    docs.reset();
    session->CloseDataDirectory(directory, false);
    engine.CloseDataSession(session);
    server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  void Create(const std::string& name) {
    TLocalDataCursor cursor(*directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    std::vector<TFieldDefinition> fields(3);
    fields[0].FieldName = "Number";
    fields[0].DataType = dtINTEGER;
    fields[1].FieldName = "Name";
    fields[1].DataType = dtSTRING;
    fields[1].Length = 30;
    fields[2].FieldName = "Notes";
    fields[2].DataType = dtBLOB;
    fields[2].SubType = stMEMO;
    for (std::uint16_t i = 0; i < 3; ++i) fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
    TIndexSlots indexes;
    indexes[0].KeyUnique = true;
    indexes[0].KeyFields[0] = kNumber;
    cursor.CreateTable(TTableParams{}, fields, 0, indexes);
  }
  std::unique_ptr<TLocalDataCursor> Open(const std::string& name) {
    auto cursor = std::make_unique<TLocalDataCursor>(*directory);
    cursor->SetTableName(name);
    cursor->OpenCursor();
    return cursor;
  }

  std::filesystem::path folder;
  TDataEngine engine;
  std::unique_ptr<TDataServer> server;
  TLocalDataSession* session = nullptr;
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TLocalDataCursor> items;
  std::unique_ptr<TLocalDataCursor> docs;
};

TBenchRig& Rig() {
  static TBenchRig rig;
  return rig;
}

// A logged-in client session with a remote cursor open on `table`, handed
// out by NewDataCursor for the remote session's directory.
class TRemoteCursorClient {
 public:
  explicit TRemoteCursorClient(const std::string& table) {
    TRemoteSettings settings;
    settings.Port = Rig().server->MainPort();
    settings.UserName = "bench";
    settings.Password = "pw";
    transport_ = std::make_unique<TRemoteSession>(settings);
    transport_->Connect();
    transport_->Login();
    session_ = StartRemoteDataSession(Rig().engine, *transport_);
    directory_ = session_->OpenDataDirectory("Bench", "", false, false, false);
    std::unique_ptr<TCursorInterface> cursor = NewDataCursor(*directory_);
    cursor_.reset(dynamic_cast<TRemoteDataCursor*>(cursor.release()));
    cursor_->SetTableName(table);
    cursor_->OpenCursor();
  }
  ~TRemoteCursorClient() {
    cursor_.reset();
    session_->CloseDataDirectory(directory_, false);
    Rig().engine.CloseDataSession(session_);
  }
  TRemoteDataCursor& Cursor() { return *cursor_; }

 private:
  std::unique_ptr<TRemoteSession> transport_;
  TRemoteDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TRemoteDataCursor> cursor_;
};

// Every record of the table, from the start, per iteration.
void ScanAll(benchmark::State& state, TCursorInterface& items) {
  std::vector<std::uint8_t> record(items.Layout().RecordSize());
  std::int64_t read = 0;
  for (auto _ : state) {
    items.SetToBegin();
    while (items.GetNextRecord(record.data()) == 0) ++read;
  }
  if (read != kRecords * static_cast<std::int64_t>(state.iterations())) state.SkipWithError("short scan");
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kIsRate);
}

void BM_Scan_Local(benchmark::State& state) { ScanAll(state, *Rig().items); }
BENCHMARK(BM_Scan_Local)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Scan_Remote(benchmark::State& state) {
  TRemoteCursorClient client("Items");
  client.Cursor().SetRecordsToRead(static_cast<std::int32_t>(state.range(0)));
  ScanAll(state, client.Cursor());
}
BENCHMARK(BM_Scan_Remote)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// The key of a record with Number `number` under the primary index.
std::vector<std::uint8_t> KeyOf(std::int32_t number) {
  TLocalDataCursor& items = *Rig().items;
  std::vector<std::uint8_t> record(items.Layout().RecordSize());
  items.InitRecord(record.data());
  items.Layout().PutField(kNumber, record.data(), &number);
  std::vector<std::uint8_t> key(items.IndexDescription().KeySize);
  items.GetKeyValues(record.data(), key.data());
  return key;
}

// Finds of random records by primary key, each timed on its own.
void LookUpRandom(benchmark::State& state, TCursorInterface& items) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> record(items.Layout().RecordSize());
  std::vector<double> micros;
  for (auto _ : state) {
    const std::vector<std::uint8_t> key = KeyOf(static_cast<std::int32_t>(random() % kRecords) + 1);
    const auto start = std::chrono::steady_clock::now();
    if (!items.Find(true, key.data(), 1, false, 0, record.data())) state.SkipWithError("not found");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  ReportPercentiles(state, micros);
}

void BM_Lookup_Local(benchmark::State& state) { LookUpRandom(state, *Rig().items); }
BENCHMARK(BM_Lookup_Local)->UseRealTime();

void BM_Lookup_Remote(benchmark::State& state) {
  TRemoteCursorClient client("Items");
  LookUpRandom(state, client.Cursor());
}
BENCHMARK(BM_Lookup_Remote)->UseRealTime();

// The Number of the next Docs record (unique across the BLOB benchmarks).
std::int32_t next_document = 0;

// A new Docs record with a BLOB of `size` bytes, then the BLOB read back.
void WriteAndReadBlob(benchmark::State& state, TCursorInterface& docs) {
  const std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5A);
  std::vector<std::uint8_t> back(data.size());
  std::vector<std::uint8_t> record(docs.Layout().RecordSize());
  for (auto _ : state) {
    const std::int32_t number = ++next_document;
    docs.InitRecord(record.data());
    docs.Layout().PutField(kNumber, record.data(), &number);
    docs.OpenBlob(kNotes, record.data(), 2);
    docs.PutBlob(kNotes, record.data(), 0, data.data(), static_cast<std::int32_t>(data.size()));
    docs.AppendRecord(record.data());
    docs.GetCurrentRecord(record.data());
    docs.OpenBlob(kNotes, record.data(), 1);
    docs.GetBlob(kNotes, record.data(), 0, back.data(), static_cast<std::int32_t>(back.size()));
    docs.FreeBlob(kNotes, record.data());
  }
  if (back != data) state.SkipWithError("BLOB read back differs");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * state.range(0));
}

void BM_Blob_Local(benchmark::State& state) { WriteAndReadBlob(state, *Rig().docs); }

void BM_Blob_Remote(benchmark::State& state) {
  TRemoteCursorClient client("Docs");
  WriteAndReadBlob(state, client.Cursor());
}

BENCHMARK(BM_Blob_Local)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blob_Remote)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vedrix

// The C library's allocator moves its threshold for mapping large blocks
// with the largest block freed so far: left alone, the BLOB pair that runs
// after the 10 MB one gets its megabyte buffers from memory already mapped
// while the pair before it maps (and faults in) fresh pages for each one,
// so the order of the benchmarks, not the work, decided the figures. One
// fixed threshold and trim limit for the whole run put every pair under the
// same allocator.
int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vedrix::bench::TRatioReporter reporter({}, {.Ours = "_Remote", .Base = "_Local",
                                              .Heading = "Ratios remote / local time (one run, same machine):"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
