// Block cache throughput: hit-path look-ups, sequential and random block reads
// through the cache beside raw pread of the same file, and run writes beside
// one pwrite per block.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/block_cache.h"
#include "engine/core/engine.h"

namespace vedrix {
namespace {

constexpr std::int32_t kHeaderSize = 512;
constexpr std::int32_t kBlockSize = 256;
constexpr std::int32_t kBlocks = 16384;  // a 4 MB file

// Reports no transaction and no forced flush, so the run-write benchmark decides itself when dirty
// blocks are written. The written-to flag is the only state it keeps.
class TBenchTable : public TBufferedFileTable {
 public:
  std::string TableName() const override { return "bench"; }
  std::string ProperDataDirectoryName() const override { return "bench"; }
  bool InTransaction() const override { return false; }
  bool WrittenTo() const override { return written_to_; }
  void MarkWrittenTo() override { written_to_ = true; }
  bool ForceFlush() const override { return false; }
  bool StrictChangeDetection() const override { return true; }

 private:
  bool written_to_ = false;
};

// Grants the read lock at once and offers a hint larger than the file's 16384 blocks, which leaves
// the limit on read-ahead to the file class.
class TBenchCursor : public TBufferCursor {
 public:
  bool TryReadLockTable() override { return true; }
  std::int32_t ReadAheadHint(TReadDirection) override { return 1 << 20; }
};

// A data-file-like kind: fixed blocks, read-ahead of a quarter of the cache.
class TBenchFile : public TBufferedFile {
 public:
  TBenchFile(TBufferedFileTable* table, std::int32_t budget_bytes)
      : TBufferedFile(table), budget_bytes_(budget_bytes) {}
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void UpdateHeaderStamp() override {}
  void CheckHeader() override {}
  bool RepairHeader(THeaderRepairLog*, bool) override { return false; }
  bool CheckForChanges() override { return false; }
  std::int32_t IOBlockSize() const override { return kBlockSize; }
  std::int32_t BufferSize() const override { return kBlockSize; }
  std::int32_t HeaderSize() const override { return kHeaderSize; }
  // Fixed at the size of the prepared file, since the benchmarks only read or overwrite existing
  // blocks and never append.
  std::int32_t IOBlocksUsed() const override { return kBlocks; }
  std::int32_t LastUpdateStamp() const override { return 0; }
  std::int32_t MRUBuffers() const override { return 4; }
  std::int32_t BufferExpand() const override { return 64; }
  std::int32_t BufferBudgetSize() const override { return budget_bytes_; }
  std::int32_t BufferBudgetCount() const override { return 8192; }
  // The run-write benchmark adds the same 44 bytes per block when it works out its budget, so the
  // two have to change together.
  std::int32_t BufferOverhead() const override { return 44; }
  TEngineErrorCode BuffersCorruptCode() const override { return VEDRIX_FILECORRUPT; }
  void CheckAppendBlock() override {}
  void BlockAppended() override {}
  std::unique_ptr<TBuffer> CreateBuffer() override { return std::make_unique<TBuffer>(*this); }
  std::int32_t GetReadAheadBufferCount() const override {
    // The lower bound of 1 keeps the count from becoming zero when the capacity is under 4
    // buffers.
    return std::max(1, BufferCapacity() / 4);
  }
  std::int32_t GetReadAheadCount(TBufferCursor* cursor, TReadDirection direction) override {
    // The cursor's hint is 1,048,576, so in practice ReadAheadBuffers() sets the limit.
    return std::min(cursor->ReadAheadHint(direction), ReadAheadBuffers());
  }

 private:
  std::int32_t budget_bytes_;
};

// Creates and fills the file on the first call and afterwards returns only the name. The process
// id keeps runs at the same time apart. The size is 512 + 16384 * 256 = 4,194,816 bytes.
std::string BenchFileName() {
  static const std::string name = [] {
    std::string n = (std::filesystem::temp_directory_path() /
                     ("vedrix_cache_bench_" + std::to_string(getpid()) + ".dat"))
                        .string();
    std::vector<char> bytes(kHeaderSize + static_cast<std::size_t>(kBlocks) * kBlockSize, 'x');
    std::ofstream(n, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return n;
  }();
  return name;
}

// Members are destroyed in reverse order, so the file goes before the table it points to. Keep the
// file declared last.
struct TBenchSetup {
  TDataEngine engine;
  TBenchTable table;
  TBenchCursor cursor;
  std::unique_ptr<TBenchFile> file;
  explicit TBenchSetup(std::int32_t budget_bytes, bool exclusive = true) {
    file = std::make_unique<TBenchFile>(&table, budget_bytes);
    // The name and open mode have to be set before OpenFile, and the buffers are set up once the
    // file is open.
    file->SetFileName(BenchFileName());
    file->SetExclusive(exclusive);
    file->OpenFile();
    file->InitializeBuffers();
  }
};

std::vector<std::int32_t> RandomBlocks(std::size_t n) {
  // The fixed seed gives the cached and the raw benchmark the same block sequence. Blocks may
  // repeat.
  std::mt19937 gen(42);
  std::uniform_int_distribution<std::int32_t> pick(1, kBlocks);
  std::vector<std::int32_t> blocks(n);
  for (auto& b : blocks) b = pick(gen);
  return blocks;
}

// Hit path: block numbers that are all cached, cycling over more than the
// recent-buffer scan, so both the scan and the binary search are measured.
void BM_CacheHit(benchmark::State& state) {
  const std::int32_t span = static_cast<std::int32_t>(state.range(0));
  // The 1 MB budget holds the largest span with room to spare: 512 blocks of 256 + 44 bytes take
  // 153,600 bytes.
  TBenchSetup setup(1 << 20);
  TBuffer* b = nullptr;
  // Loads every block of the span before timing, so that the loop below measures hits alone.
  for (std::int32_t k = 1; k <= span; ++k) {
    setup.file->GetBuffer(&setup.cursor, 0, k, false, 0, b);
    setup.file->PutBuffer(b);
  }
  std::int32_t k = 0;
  for (auto _ : state) {
    // Cycles through 1 to span: with a span of 2, k goes 1, 2, 1, 2.
    k = k % span + 1;
    setup.file->GetBuffer(&setup.cursor, 0, k, false, 0, b);
    benchmark::DoNotOptimize(b->Buffer()[0]);
    setup.file->PutBuffer(b);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheHit)->Arg(2)->Arg(512);

// Sequential scan of the whole file with read-ahead (32 KB cache).
void BM_SequentialThroughCache(benchmark::State& state) {
  TBenchSetup setup(32768);
  TBuffer* b = nullptr;
  for (auto _ : state) {
    // The 32 KB budget covers at most 128 of the 16384 blocks, so a new pass finds the early
    // blocks gone and reads the file again.
    for (std::int32_t k = 1; k <= kBlocks; ++k) {
      setup.file->GetBuffer(&setup.cursor, 0, k, true, 1, b);
      benchmark::DoNotOptimize(b->Buffer()[0]);
      setup.file->PutBuffer(b);
    }
  }
  state.SetBytesProcessed(state.iterations() * kBlocks * kBlockSize);
}
BENCHMARK(BM_SequentialThroughCache);

void BM_SequentialRawPread(benchmark::State& state) {
  int fd = ::open(BenchFileName().c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> block(kBlockSize);
  for (auto _ : state) {
    for (std::int32_t k = 1; k <= kBlocks; ++k) {
      // Block k starts at 512 + (k - 1) * 256, so block 1 is at 512, right after the header, and
      // block 3 at 1024.
      benchmark::DoNotOptimize(
          pread(fd, block.data(), kBlockSize, kHeaderSize + static_cast<off_t>(k - 1) * kBlockSize));
    }
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * kBlocks * kBlockSize);
}
BENCHMARK(BM_SequentialRawPread);

// Random block reads (32 KB cache over a 4 MB file: nearly all misses).
void BM_RandomThroughCache(benchmark::State& state) {
  TBenchSetup setup(32768);
  auto blocks = RandomBlocks(4096);
  TBuffer* b = nullptr;
  for (auto _ : state) {
    for (std::int32_t k : blocks) {
      setup.file->GetBuffer(&setup.cursor, 0, k, false, 0, b);
      benchmark::DoNotOptimize(b->Buffer()[0]);
      setup.file->PutBuffer(b);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(blocks.size()));
}
BENCHMARK(BM_RandomThroughCache);

void BM_RandomRawPread(benchmark::State& state) {
  int fd = ::open(BenchFileName().c_str(), O_RDONLY | O_CLOEXEC);
  auto blocks = RandomBlocks(4096);
  std::vector<char> block(kBlockSize);
  for (auto _ : state) {
    for (std::int32_t k : blocks) {
      benchmark::DoNotOptimize(
          pread(fd, block.data(), kBlockSize, kHeaderSize + static_cast<off_t>(k - 1) * kBlockSize));
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(blocks.size()));
}
BENCHMARK(BM_RandomRawPread);

// Run writes: 1024 consecutive dirty blocks flushed in one write.
void BM_RunWriteThroughCache(benchmark::State& state) {
  constexpr std::int32_t kRun = 1024;
  // Budgets 1024 * 300 = 307,200 bytes, room for the whole run, so that blocks need not be written
  // out early to make space.
  TBenchSetup setup(kRun * (kBlockSize + 44));
  TBuffer* b = nullptr;
  // Brings the run into the cache first, because the timed loop takes its buffers with
  // CachedBuffer, without asking for a read.
  for (std::int32_t k = 1; k <= kRun; ++k) {
    setup.file->GetBuffer(&setup.cursor, 0, k, false, 0, b);
    setup.file->PutBuffer(b);
  }
  for (auto _ : state) {
    for (std::int32_t k = 1; k <= kRun; ++k) {
      TBuffer* c = setup.file->CachedBuffer(k);
      // Changes one byte and marks the block dirty so that each flush has all 1024 blocks to
      // write. The cast keeps the low 8 bits, so block 256 stores 0.
      c->Buffer()[0] = static_cast<std::uint8_t>(k);
      c->SetIsDirty(true);
    }
    // Flushing inside the timed loop is the point of the measurement, and it leaves the blocks
    // ready to be dirtied again.
    setup.file->FlushBuffers();
  }
  state.SetBytesProcessed(state.iterations() * kRun * kBlockSize);
}
BENCHMARK(BM_RunWriteThroughCache);

void BM_OnePwritePerBlock(benchmark::State& state) {
  constexpr std::int32_t kRun = 1024;
  // Overwrites the first 1024 blocks of the shared file in place; its size stays the same, and no
  // benchmark here depends on the block contents.
  int fd = ::open(BenchFileName().c_str(), O_RDWR | O_CLOEXEC);
  std::vector<char> block(kBlockSize, 'y');
  for (auto _ : state) {
    for (std::int32_t k = 1; k <= kRun; ++k) {
      benchmark::DoNotOptimize(pwrite(fd, block.data(), kBlockSize,
                                      kHeaderSize + static_cast<off_t>(k - 1) * kBlockSize));
    }
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * kRun * kBlockSize);
}
BENCHMARK(BM_OnePwritePerBlock);

}  // namespace
}  // namespace vedrix

// Replaces BENCHMARK_MAIN so that the temporary file can be deleted after the last benchmark. If a
// filter selects no benchmark, the name call here creates the file just before it is removed.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(vedrix::BenchFileName());
  return 0;
}
