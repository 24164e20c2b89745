// Backup and restore throughput of one directory: MB/s of table files
// written into a backup file and restored from it, raw and at zlib levels 1,
// 6 and 9, beside a plain read/write copy of the same files as the yardstick.
// The table holds records of words drawn from a small vocabulary, so that
// compression has the kind of redundancy real records carry.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {
namespace {

// A fixture fills one table with repeatable text, closes it and notes the size of its two files;
// the benchmarks then back it up, restore it in place or copy its files. The fixture is built
// once, on first use and before any timed loop, and its folder is removed at exit. All rates are
// based on the size of the table files, not of the backup file, so that compressed, raw and plain
// copies can be compared directly.
constexpr std::int32_t kRecords = 60000;  // about 10 MB of data file

class TBackupFixture {
 public:
  TBackupFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vedrix_bench_XXXXXX").string();
    // mkdtemp writes the final name into the pattern itself, hence the modifiable string.
    folder_ = mkdtemp(pattern.data());
    engine_.Initialize("vedrix.lck");
    session_ = StartLocalDataSession(engine_);
    directory_ = session_->OpenDataDirectory("bench", folder_, false, false, false);
    MakeTable();
    // The sizes are taken only now, after MakeTable has flushed and closed the table.
    for (const char* ext : {".dat", ".idx"}) {
      table_bytes_ += static_cast<std::int64_t>(std::filesystem::file_size(folder_ + "/t" + ext));
    }
  }
  ~TBackupFixture() {
    // The session is ended through the engine while the folder still exists; session_ and
    // directory_ are plain pointers and are not deleted here.
    engine_.CloseDataSession(session_);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  TDataDirectory& Directory() { return *directory_; }
  std::string File(const std::string& name) const { return folder_ + "/" + name; }
  std::int64_t TableBytes() const { return table_bytes_; }

 private:
  void MakeTable() {
    TDataTableDescription d;
    std::uint16_t offset = 25;
    std::uint16_t number = 1;
    for (auto [name, type, length] : {std::tuple{"ID", dtINTEGER, 0}, {"Name", dtSTRING, 40},
                                      {"City", dtSTRING, 30}, {"Notes", dtSTRING, 100}}) {
      TFieldDefinition f;
      f.FieldName = name;
      f.DataType = type;
      f.Length = static_cast<std::uint16_t>(length);
      SetFieldDataSize(f);
      SetFieldDataDecimals(f);
      f.FieldNum = number++;
      f.Offset = offset;
      // Each field takes its data size plus one byte: a field of DataSize 4 at offset 25 puts the
      // next one at 30. DataSize must therefore be set before this line.
      offset = static_cast<std::uint16_t>(offset + f.DataSize + 1);
      d.FieldDefinitions.push_back(f);
    }
    static const char* words[] = {"north", "harbour", "mill", "street", "garden", "order",
                                  "paid",  "open",    "blue", "river",  "stone",  "king"};
    TDataTable* table = directory_->CreateDataTable("t", {}, false, false, d);
    // A fixed seed gives the same table in every run, so compression results stay comparable.
    std::uint32_t seed = 12345;
    for (std::int32_t n = 1; n <= kRecords; ++n) {
      TRecord* record = nullptr;
      table->Blocks().GetRecord(nullptr, n, false, 0, record);
      record->SetID(n);
      std::uint8_t* bytes = record->Buffer();
      // The text runs from the first field to the end of the record without regard to field
      // boundaries, so it covers ID as well. The benchmarks move whole files and never read the
      // fields.
      for (std::int32_t at = 25; at < table->Headers().RecordSize();) {
        // Unsigned arithmetic wraps at 32 bits. The word is chosen from the upper half because the
        // low bits of such a generator repeat quickly: the first step gives 3554416254, whose
        // upper half 54236 leaves 8 modulo 12, the word "blue".
        seed = seed * 1103515245u + 12345u;
        const char* word = words[(seed >> 16) % 12];
        std::size_t len = std::strlen(word);
        // The record's end is tested for every byte, so the last word is cut off rather than
        // written past the buffer.
        for (std::size_t i = 0; i < len && at < table->Headers().RecordSize(); ++i) bytes[at++] = word[i];
        if (at < table->Headers().RecordSize()) bytes[at++] = ' ';
      }
      record->SetIsDirty(true);
      table->Blocks().PutRecord(record);
      // Records are placed directly through the block layer here, so the header's count is raised
      // by hand.
      table->Headers().IncRecordCount();
    }
    table->Blocks().FlushBuffers(TFlushOptions{.AdjustBuffers = true, .ForceDataHeader = true});
    directory_->CloseDataTable(table, TCloseTableOptions{});
  }

  std::string folder_;
  TDataEngine engine_;
  TLocalDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::int64_t table_bytes_ = 0;
};

TBackupFixture& Fixture() {
  static TBackupFixture fixture;
  return fixture;
}

void BM_Backup(benchmark::State& state) {
  TBackupFixture& f = Fixture();
  const auto level = static_cast<std::uint8_t>(state.range(0));
  // Each level has a file of its own, which every iteration writes again under the same name.
  const std::string backup = f.File("b" + std::to_string(level) + ".vbk");
  for (auto _ : state) {
    if (!f.Directory().Backup(backup, "bench", level, {"t"}, false, false)) {
      state.SkipWithError("backup failed");
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * f.TableBytes());
  state.counters["backup_bytes"] =
      static_cast<double>(std::filesystem::file_size(backup));
}

void BM_Restore(benchmark::State& state) {
  TBackupFixture& f = Fixture();
  const auto level = static_cast<std::uint8_t>(state.range(0));
  const std::string backup = f.File("r" + std::to_string(level) + ".vbk");
  // The backup to restore from is made once, before the loop, so its cost is not measured.
  if (!f.Directory().Backup(backup, "bench", level, {"t"}, false, false)) {
    state.SkipWithError("backup failed");
    return;
  }
  for (auto _ : state) {
    if (!f.Directory().Restore(backup, {"t"}, false, false)) {
      state.SkipWithError("restore failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * f.TableBytes());
}

// The same bytes copied with plain read and write calls, no engine.
void BM_PlainFileCopy(benchmark::State& state) {
  TBackupFixture& f = Fixture();
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    // Both table files go one after the other into this single file, which is emptied at each
    // iteration.
    int out = open(f.File("plain.copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (const char* ext : {".dat", ".idx"}) {
      int in = open(f.File(std::string("t") + ext).c_str(), O_RDONLY | O_CLOEXEC);
      // read answers 0 at the end of the file and a negative value on an error; either ends the
      // loop.
      for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0;) {
        if (write(out, buffer.data(), static_cast<std::size_t>(n)) != n) break;
      }
      close(in);
    }
    // Includes the wait for the data to reach storage in the measured time, instead of only
    // filling the system's cache.
    fdatasync(out);
    close(out);
  }
  state.SetBytesProcessed(state.iterations() * f.TableBytes());
}

// Waiting for the disk costs little CPU time, so throughput is computed from real time.
BENCHMARK(BM_PlainFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Backup)->Arg(0)->Arg(1)->Arg(6)->Arg(9)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Restore)->Arg(0)->Arg(1)->Arg(6)->Arg(9)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
