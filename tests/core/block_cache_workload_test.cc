// A 64 MiB block cache under a random workload (single reads and read-ahead
// both ways, changes, long-held pins, flushes, shrinking), shared and
// exclusive, against a model of the recency chain: every miss that recycles
// a buffer must recycle the least recently used clean, unpinned one, the
// cache must grow exactly when the model finds no victim, every block must
// read back what was last written to it, and the invariant check must pass
// all along. VEDRIX_LONG_TESTS=1 runs many more operations.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <random>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/block_cache.h"
#include "engine/core/engine.h"
#include "file_test_util.h"
#include "long_tests.h"

namespace vedrix {
namespace {

using testing_files::TScratchDir;

constexpr std::int32_t kHeaderSize = 512;
constexpr std::int32_t kBlockSize = 4096;
constexpr std::int32_t kOverhead = 44;
constexpr std::int32_t kBudget = 64 * 1024 * 1024;
constexpr std::int32_t kBlocks = 24000;  // about one and a half times the cache

std::uint32_t Get32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

class TWorkloadTable : public TBufferedFileTable {
 public:
  std::string TableName() const override { return "Workload"; }
  std::string ProperDataDirectoryName() const override { return "/data"; }
  bool InTransaction() const override { return false; }
  bool WrittenTo() const override { return written_to; }
  void MarkWrittenTo() override { written_to = true; }
  bool ForceFlush() const override { return false; }
  bool StrictChangeDetection() const override { return false; }
  bool written_to = false;
};

class TWorkloadCursor : public TBufferCursor {
 public:
  bool TryReadLockTable() override { return true; }
  std::int32_t ReadAheadHint(TReadDirection) override { return hint; }
  std::int32_t hint = 1;
};

// 4 KiB blocks, the block count in the header, a 64 MiB budget.
class TWorkloadFile : public TBufferedFile {
 public:
  explicit TWorkloadFile(TWorkloadTable* table) : TBufferedFile(table) {}
  void OpenFile() override {
    TBufferedFile::OpenFile();
    ReadHeader();
    InitializeBuffers();
  }
  void ReadHeader() override {
    std::uint8_t header[kHeaderSize];
    ReadHeaderImage(header, kHeaderSize);
    blocks_ = static_cast<std::int32_t>(Get32(header + 4));
  }
  bool WriteHeader(bool) override { return false; }
  void UpdateHeaderStamp() override {}
  void CheckHeader() override {}
  bool RepairHeader(THeaderRepairLog*, bool) override { return true; }
  std::int32_t IOBlockSize() const override { return kBlockSize; }
  std::int32_t BufferSize() const override { return kBlockSize; }
  std::int32_t HeaderSize() const override { return kHeaderSize; }
  std::int32_t IOBlocksUsed() const override { return blocks_; }
  std::int32_t LastUpdateStamp() const override { return 0; }
  std::int32_t MRUBuffers() const override { return 4; }
  std::int32_t BufferExpand() const override { return 64; }
  std::int32_t BufferBudgetSize() const override { return kBudget; }
  std::int32_t BufferBudgetCount() const override { return 1 << 20; }
  std::int32_t BufferOverhead() const override { return kOverhead; }
  TEngineErrorCode BuffersCorruptCode() const override { return VEDRIX_FILECORRUPT; }
  void CheckAppendBlock() override {}
  void BlockAppended() override { ++blocks_; }
  std::unique_ptr<TBuffer> CreateBuffer() override { return std::make_unique<TBuffer>(*this); }
  std::int32_t GetReadAheadBufferCount() const override { return std::max(1, BufferCapacity() / 4); }
  std::int32_t GetReadAheadCount(TBufferCursor* cursor, TReadDirection direction) override {
    return std::min(cursor->ReadAheadHint(direction), ReadAheadBuffers());
  }

 private:
  std::int32_t blocks_ = 0;
};

// The cache as the eviction rules describe it: the recency chain (front most
// recent), each block's state and its expected first four bytes.
class TCacheModel {
 public:
  TCacheModel(bool exclusive, std::int32_t capacity, std::int32_t read_ahead_buffers)
      : exclusive_(exclusive), capacity_(capacity), read_ahead_buffers_(read_ahead_buffers) {}

  struct TState {
    std::list<std::int32_t>::iterator At;
    bool Dirty = false;
    bool Queued = false;
    int Pins = 0;
  };

  bool Cached(std::int32_t n) const { return states_.contains(n); }
  std::int32_t Count() const { return static_cast<std::int32_t>(states_.size()); }
  std::int32_t Capacity() const { return capacity_; }
  TState& State(std::int32_t n) { return states_.at(n); }
  const std::list<std::int32_t>& Chain() const { return chain_; }
  std::uint32_t& Content(std::int32_t n) { return content_[n]; }

  // A hit: the block goes to the head, pinned.
  void Hit(std::int32_t n) {
    TState& s = states_.at(n);
    chain_.splice(chain_.begin(), chain_, s.At);
    ++s.Pins;
  }
  // The buffer a miss places block `n` in: a victim's or a new one, at the
  // head. Answers the victim's block, or 0 when the cache grew.
  std::int32_t Place(std::int32_t n) {
    std::int32_t victim = 0;
    if (Count() >= capacity_) {
      if (exclusive_) {
        victim = FindVictim();
        if (victim == 0 && Flush()) victim = FindVictim();
      } else if (Count() > queued_ + read_ahead_buffers_) {
        victim = FindVictim();
      }
      if (victim != 0) {
        chain_.erase(states_.at(victim).At);
        states_.erase(victim);
      } else {
        capacity_ += 64;
      }
    }
    chain_.push_front(n);
    states_[n] = TState{chain_.begin()};
    return victim;
  }
  void Release(std::int32_t n, bool dirtied) {
    TState& s = states_.at(n);
    --s.Pins;
    if (dirtied) s.Dirty = true;
    if (s.Dirty && !s.Queued) {
      s.Queued = true;
      ++queued_;
    }
  }
  // True when anything was to be written.
  bool Flush() {
    bool wrote = false;
    for (auto& [n, s] : states_) {
      if (s.Dirty && s.Pins == 0) {
        s.Dirty = false;
        wrote = true;
      }
      if (s.Queued && (s.Pins == 0 || exclusive_)) {
        s.Queued = false;
        --queued_;
      }
    }
    return wrote;
  }
  // Drops the least recently used clean unpinned blocks beyond `max_count`.
  void Adjust(std::int32_t max_count) {
    std::int32_t excess = Count() - max_count;
    for (auto it = chain_.end(); it != chain_.begin() && excess > 0;) {
      --it;
      const TState& s = states_.at(*it);
      if (!s.Dirty && s.Pins == 0) {
        states_.erase(*it);
        it = chain_.erase(it);
        --excess;
      }
    }
    capacity_ = std::max(Count(), max_count);
  }

 private:
  std::int32_t FindVictim() const {
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
      const TState& s = states_.at(*it);
      if (!s.Dirty && s.Pins == 0) return *it;
    }
    return 0;
  }

  bool exclusive_;
  std::int32_t capacity_;
  std::int32_t read_ahead_buffers_;
  std::int32_t queued_ = 0;
  std::list<std::int32_t> chain_;
  std::unordered_map<std::int32_t, TState> states_;
  std::unordered_map<std::int32_t, std::uint32_t> content_;
};

class BlockCacheWorkloadTest : public ::testing::TestWithParam<bool> {
 protected:
  TDataEngine engine_;
  TScratchDir dir_;
  TWorkloadTable table_;
  TWorkloadCursor cursor_;
};

// The cache's chain, most recent first, compared with the model's.
void ExpectSameChain(const TWorkloadFile& file, const TCacheModel& model, std::int64_t op) {
  auto expected = model.Chain().begin();
  std::int32_t position = 0;
  for (const TBuffer* b = file.FirstBuffer(); b != nullptr; b = b->NextBuffer(), ++expected, ++position) {
    ASSERT_NE(expected, model.Chain().end()) << "operation " << op;
    ASSERT_EQ(b->Number(), *expected) << "operation " << op << ", chain position " << position;
  }
  ASSERT_EQ(expected, model.Chain().end()) << "operation " << op;
}

TEST_P(BlockCacheWorkloadTest, KeepsItsInvariantsAndEvictsTheLeastRecentlyUsedCleanBuffer) {
  const bool exclusive = GetParam();
  const std::string name = dir_.File("workload.dat");
  {
    // A sparse file: every block reads as zeros until written.
    std::uint8_t header[kHeaderSize] = {};
    Put32(header + 4, kBlocks);
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, header, kHeaderSize), kHeaderSize);
    ASSERT_EQ(::ftruncate(fd, kHeaderSize + static_cast<off_t>(kBlocks) * kBlockSize), 0);
    ::close(fd);
  }
  TWorkloadFile file(&table_);
  file.SetFileName(name);
  file.SetExclusive(exclusive);
  file.OpenFile();
  const std::int32_t max_count = kBudget / (kBlockSize + kOverhead);
  ASSERT_EQ(file.BufferCapacity(), max_count);
  TCacheModel model(exclusive, max_count, file.ReadAheadBuffers());

  const bool long_run = vedrix::test::LongTestsWanted();
  const std::int64_t operations = long_run ? 3000000 : 100000;
  std::mt19937 random(exclusive ? 7 : 11);
  auto below = [&](std::int32_t n) { return static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(n)); };
  std::vector<std::pair<std::int32_t, TBuffer*>> held;  // long-held pins
  std::int64_t evictions = 0;
  std::int64_t growths = 0;
  std::uint32_t stamp = 0;

  for (std::int64_t op = 1; op <= operations; ++op) {
    const std::int32_t kind = below(1000);
    // Flushes are rare, so that changed blocks and long-held pins age to
    // the tail and the victim search must pass over them.
    if (below(20000) == 0) {
      // Flush (the pins given back first, as the table's flush finds them);
      // now and then shrink back to the budget as the table does.
      for (auto& [k, b] : held) {
        file.PutBuffer(b);
        model.Release(k, false);
      }
      held.clear();
      model.Flush();
      file.FlushBuffers();
      if (below(4) == 0) {
        model.Adjust(max_count);
        file.AdjustBuffers();
      }
      ASSERT_EQ(file.WriteQueueCount(), 0);
      ASSERT_EQ(file.BufferCount(), model.Count());
      ASSERT_EQ(file.BufferCapacity(), model.Capacity());
      continue;
    }
    if (kind < 5 && !held.empty()) {
      const std::size_t which = static_cast<std::size_t>(below(static_cast<std::int32_t>(held.size())));
      file.PutBuffer(held[which].second);
      model.Release(held[which].first, false);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(which));
      continue;
    }
    // A request: mostly a hot quarter of the file, else anywhere in it.
    const std::int32_t n = below(3) != 0 ? 1 + below(kBlocks / 4) : 1 + below(kBlocks);
    TReadRequest request;
    if (kind >= 900) {
      request.ReadAhead = true;
      request.Direction = kind >= 950 ? TReadDirection::Backward : TReadDirection::Forward;
      cursor_.hint = 1 + below(64);
    }
    // The model places what the cache reads: forward from the last block
    // down to the one asked for, backward from the first up to it.
    std::vector<std::int32_t> expected_victims;
    if (model.Cached(n)) {
      model.Hit(n);
    } else {
      std::int32_t count = 1;
      if (request.ReadAhead) {
        count = std::min(std::min(cursor_.hint, file.ReadAheadBuffers()), kBlocks - n + 1);
        if (request.Direction == TReadDirection::Backward) count = std::min(count, n);
      }
      std::vector<std::int32_t> order;
      if (request.Direction == TReadDirection::Backward) {
        for (std::int32_t k = n - count + 1; k <= n; ++k) order.push_back(k);
      } else {
        for (std::int32_t k = n + count - 1; k >= n; --k) order.push_back(k);
      }
      for (std::int32_t k : order) {
        if (model.Cached(k)) continue;
        const std::int32_t victim = model.Place(k);
        if (victim != 0) {
          expected_victims.push_back(victim);
          ++evictions;
        } else if (model.Count() > max_count) {
          ++growths;
        }
      }
      ++model.State(n).Pins;
    }
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file.GetBuffer(&cursor_, 0, n, request, buffer)) << "operation " << op;
    ASSERT_EQ(buffer->Number(), n);
    ASSERT_EQ(Get32(buffer->Buffer()), model.Content(n)) << "block " << n << ", operation " << op;
    // (A read-ahead may take a block it recycled back in.)
    for (std::int32_t victim : expected_victims) {
      ASSERT_EQ(file.CachedBuffer(victim) != nullptr, model.Cached(victim))
          << "block " << victim << " should have been recycled, operation " << op;
    }
    ASSERT_EQ(file.BufferCount(), model.Count()) << "operation " << op;
    ASSERT_EQ(file.BufferCapacity(), model.Capacity()) << "operation " << op;

    const bool dirty = below(100) < 8;
    if (dirty) {
      Put32(buffer->Buffer(), ++stamp);
      model.Content(n) = stamp;
      buffer->SetIsDirty(true);
    }
    if (held.size() < 8 && below(100) < 2) {
      held.emplace_back(n, buffer);
      if (dirty) model.State(n).Dirty = true;
    } else {
      file.PutBuffer(buffer);
      model.Release(n, dirty);
    }
    if (op % 25000 == 0) {
      file.CheckInvariants();
      ExpectSameChain(file, model, op);
    }
  }
  for (auto& [n, b] : held) {
    file.PutBuffer(b);
    model.Release(n, false);
  }
  file.CheckInvariants();
  ExpectSameChain(file, model, operations);
  // The workload did recycle; every change reached the disk.
  EXPECT_GT(evictions, 1000);
  file.FlushBuffers();
  file.FreeBuffers();
  for (auto n : {1, kBlocks / 8, kBlocks / 2, kBlocks}) {
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file.GetBuffer(&cursor_, 0, n, TReadRequest{}, buffer));
    EXPECT_EQ(Get32(buffer->Buffer()), model.Content(n)) << "block " << n << " after the flush";
    file.PutBuffer(buffer);
  }
  RecordProperty("evictions", std::to_string(evictions));
  RecordProperty("growths", std::to_string(growths));
}

INSTANTIATE_TEST_SUITE_P(SharedAndExclusive, BlockCacheWorkloadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Exclusive") : std::string("Shared");
                         });

}  // namespace
}  // namespace vedrix
