// Records through the data file and its cache against raw record I/O on the
// same file (pread/pwrite of one record at its offset), and enciphered
// against plain record reads. 10,000 records of 56 bytes; every read
// iteration starts from an empty cache. Compare items_per_second of a pair.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/core/engine.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {
namespace {

// Also the divisor behind items_per_second, and the raw loops trust it: the files must hold
// exactly this many records.
constexpr std::int32_t kRecords = 10000;

// Gives TDataFile the owner it asks for, with fixed answers: no transaction, no forced flush, no
// strict change detection. What remains to be measured is the file and its cache.
class TBenchTable : public TDataTableFiles {
 public:
  std::string TableName() const override { return "Bench"; }
  std::string ProperDataDirectoryName() const override { return "/tmp"; }
  bool InTransaction() const override { return false; }
  bool WrittenTo() const override { return written_to; }
  void MarkWrittenTo() override { written_to = true; }
  bool ForceFlush() const override { return false; }
  bool StrictChangeDetection() const override { return false; }
  // Returns the one password whatever the digest, so the plain and the enciphered file can share
  // this table object.
  TDataPassword& VerifyDigest(const TMD5Digest&) override { return password; }
  // The engine's settings in force at each call, so that a test's change
  // between steps reaches the files; the value read last stays alive here.
  const TEngineSettings& EngineSettings() const override {
    settings = GetDataEngine().Settings();
    return *settings;
  }
  // Mutable because the const getter above stores into it. The reference it hands out lasts until
  // a later call replaces the pointer.
  mutable TEngineSettingsPtr settings;
  TEngineSettingsPtr CurrentEngineSettings() const override { return GetDataEngine().Settings(); }
  bool written_to = false;
  TDataPassword password;
};

// A cursor that reads forward: as many records ahead as the cache allows.
class TForwardCursor : public TBufferCursor {
 public:
  // Grants the read lock without taking one, so no locking cost enters the figures.
  bool TryReadLockTable() override { return true; }
  std::int32_t ReadAheadHint(TReadDirection) override { return kRecords; }
};

TFieldDefinition Field(const std::string& name, TEngineDataType type, std::uint16_t length,
                       std::uint16_t num, std::uint16_t offset) {
  TFieldDefinition d;
  d.FieldName = name;
  d.DataType = type;
  d.Length = length;
  d.FieldNum = num;
  d.Offset = offset;
  // Comes last, once the type and length of the field are set.
  SetFieldDataSize(d);
  return d;
}

// One engine and one table file per process and cipher choice.
struct TBenchFiles {
  // Declared first and so destroyed last, after the table that holds on to engine settings.
  TDataEngine engine;
  std::string dir;
  TBenchTable table;

  TBenchFiles() {
    // mkdtemp replaces the X's in place, which is why it gets the string's own writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "vedrix_bench_XXXXXX").string();
    dir = mkdtemp(pattern.data());
    engine.Initialize(dir + "/vedrix.lck");
    // Must precede the Create calls, as the enciphered one puts the password's digest into the
    // header.
    table.password.Initialize("Secret");
    Create(Path(false), false);
    Create(Path(true), true);
  }
  ~TBenchFiles() {
    // The error_code form reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string Path(bool enciphered) const { return dir + (enciphered ? "/secret.dat" : "/plain.dat"); }

  // Writes one complete file: header, field definitions, then records numbered from 1. The object
  // is local, so the benchmarks later open the finished file afresh.
  void Create(const std::string& path, bool enciphered) {
    TDataFile file(&table);
    file.SetFileName(path);
    file.CreateFile();
    std::vector<TFieldDefinition> fields{Field("Name", dtSTRING, 9, 1, 25),
                                         Field("Qty", dtINTEGER, 0, 2, 36),
                                         Field("Price", dtFLOAT, 0, 3, 41)};
    file.AssignFieldDefinitions(fields);
    file.SetTablePassword(&table.password);
    file.UpdateHeader(0, 0, 0, enciphered, enciphered ? table.password.EncipheredDigest() : TMD5Digest{},
                      "", 4096, 512, 0);
    file.WriteHeader(true);
    file.WriteFieldDefinitions();
    file.InitializeBuffers();
    for (std::int32_t n = 1; n <= kRecords; ++n) {
      TBuffer* b = nullptr;
      file.GetBuffer(nullptr, 0, n, false, 0, b);
      static_cast<TRecord*>(b)->SetID(n);
      // Every GetBuffer is paired with a PutBuffer of the same buffer, here and in the benchmarks.
      file.PutBuffer(b);
    }
    // Brings the records to the file before the object goes away; the raw benchmark reads them
    // past the engine's cache.
    file.FlushBuffers();
    file.WriteHeader(false);
  }
};

TBenchFiles& Files() {
  static TBenchFiles files;
  return files;
}

std::unique_ptr<TDataFile> OpenData(bool enciphered) {
  auto file = std::make_unique<TDataFile>(&Files().table);
  file->SetFileName(Files().Path(enciphered));
  file->SetExclusive(true);
  file->OpenFile();
  return file;
}

void ReadThroughCache(benchmark::State& state, bool enciphered) {
  auto file = OpenData(enciphered);
  TForwardCursor cursor;
  std::vector<std::uint8_t> record(56);
  for (auto _ : state) {
    // Inside the timed loop, so emptying the cache is part of the cost, and every pass has to
    // fetch its records from the file again.
    file->FreeBuffers();
    for (std::int32_t n = 1; n <= kRecords; ++n) {
      TBuffer* b = nullptr;
      file->GetBuffer(&cursor, 0, n, true, 1, b);
      // Copies the record out, so that both sides end with its bytes in the caller's memory, as
      // pread does.
      b->CopyToBuffer(record.data());
      file->PutBuffer(b);
    }
    benchmark::DoNotOptimize(record.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_ReadRecords_DataFile(benchmark::State& state) { ReadThroughCache(state, false); }
BENCHMARK(BM_ReadRecords_DataFile);

void BM_ReadRecords_DataFileEnciphered(benchmark::State& state) { ReadThroughCache(state, true); }
BENCHMARK(BM_ReadRecords_DataFileEnciphered);

void BM_ReadRecords_Raw(benchmark::State& state) {
  // 2816 bytes, the 3 standing for the three fields defined in Create; a change there must be
  // repeated here and in the raw write. Record 1 starts at 2816, record 2 at 2872 and record
  // 10,000 at 562,760.
  const std::int64_t header_size = 512 + 3 * 768;
  int fd = open(Files().Path(false).c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::uint8_t> record(56);
  for (auto _ : state) {
    for (std::int32_t n = 1; n <= kRecords; ++n) {
      if (pread(fd, record.data(), 56, header_size + (n - 1) * 56) != 56) state.SkipWithError("read");
    }
    benchmark::DoNotOptimize(record.data());
  }
  close(fd);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReadRecords_Raw);

void BM_WriteRecords_DataFile(benchmark::State& state) {
  auto file = OpenData(false);
  TForwardCursor cursor;
  std::uint8_t value = 0;
  for (auto _ : state) {
    // Each pass writes a new byte value, wrapping from 255 to 0, so a pass never rewrites what the
    // last one left.
    ++value;
    for (std::int32_t n = 1; n <= kRecords; ++n) {
      TBuffer* b = nullptr;
      file->GetBuffer(&cursor, 0, n, true, 1, b);
      b->Buffer()[26] = value;
      b->SetIsDirty(true);
      file->PutBuffer(b);
    }
    // Flushing inside the loop charges each pass for its own writes, as the raw loop pays for
    // every pwrite.
    file->FlushBuffers();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_WriteRecords_DataFile);

void BM_WriteRecords_Raw(benchmark::State& state) {
  const std::int64_t header_size = 512 + 3 * 768;
  int fd = open(Files().Path(false).c_str(), O_RDWR | O_CLOEXEC);
  // Whole records are overwritten with zeros apart from byte 26, so plain.dat loses its ids and
  // fields here. Benchmarks that run after this one can rely on its size but not on its contents.
  std::vector<std::uint8_t> record(56, 0);
  for (auto _ : state) {
    ++record[26];
    for (std::int32_t n = 1; n <= kRecords; ++n) {
      if (pwrite(fd, record.data(), 56, header_size + (n - 1) * 56) != 56) state.SkipWithError("write");
    }
  }
  close(fd);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_WriteRecords_Raw);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
