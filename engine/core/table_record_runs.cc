// Record runs: a transaction's record locks under one kernel lock.
#include <algorithm>
#include <functional>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/core/table_locks.h"
#include "engine/lib/error_codes.h"

namespace vedrix {

namespace {

// Single record locks a transaction holds before its records go under one
// run lock. Below it every record has its own kernel lock, exactly as
// outside a transaction.
constexpr std::int32_t kRunThreshold = 32;

}  // namespace

// A transaction that locks many records keeps them under one kernel lock, a
// run from its lowest to its highest record, instead of a kernel lock each:
// the kernel walks every lock a process holds on a file for each new one,
// so that the cost of one more lock would grow with the locks held. Another
// process still finds each held record locked (and also the records between
// them, which it could not change anyway while the transaction holds the
// table). The run starts once kRunThreshold records are held and widens to
// each new record in one step over the records it takes in; where another
// user holds a record in the way, the record is locked on its own as
// before. The run goes back when the transaction ends, except the bytes of
// records a cursor still holds, which stay locked on their own.
bool TTableLocks::LockRecordInRun(std::int32_t N) {
  if (RunCovers(N)) return true;
  if (run_first_ == 0 && single_record_locks_ < std::max(next_run_try_, kRunThreshold)) return false;
  std::int32_t first = N;
  std::int32_t last = N;
  std::vector<std::int32_t> singles;
  if (run_first_ == 0) {
    for (const TDataBitmap* map : {&record_locks_, &transaction_record_locks_}) {
      std::int32_t lowest = 0;
      if (map->NextBitSet(lowest)) first = std::min(first, lowest);
      std::int32_t highest = map->BitCount() + 1;
      if (map->PriorBitSet(highest)) last = std::max(last, highest);
    }
    singles = SingleLockedRecords(first, last);
  } else {
    first = std::min(first, run_first_);
    last = std::max(last, run_last_);
    // Only the stretch the run grows by holds single locks to take in.
    if (last > run_last_) singles = SingleLockedRecords(run_last_ + 1, last);
    if (first < run_first_) {
      const std::vector<std::int32_t> below = SingleLockedRecords(first, run_first_ - 1);
      singles.insert(singles.end(), below.begin(), below.end());
    }
  }
  // The held ranges in rising offset order: higher records lie lower.
  std::vector<TFileRegion> held;
  held.reserve(singles.size() + 1);
  for (const std::int32_t n : singles) held.push_back(table_.DataFile().RecordRegion(n, n));
  if (run_first_ != 0) held.push_back(table_.DataFile().RecordRegion(run_first_, run_last_));
  std::sort(held.begin(), held.end(),
            [](const TFileRegion& a, const TFileRegion& b) { return a.Offset < b.Offset; });
  const TFileRegion run = table_.DataFile().RecordRegion(first, last);
  ++data_lock_calls_;
  if (!table_.DataFile().LockRegionOver(run.Offset, run.Length, held)) {
    // Somebody holds a record in the way: try a run again once twice as
    // many single locks are held, so that the tries stay few.
    if (run_first_ == 0) next_run_try_ = 2 * single_record_locks_;
    return false;
  }
  single_record_locks_ -= static_cast<std::int32_t>(singles.size());
  run_first_ = first;
  run_last_ = last;
  return true;
}

std::vector<std::int32_t> TTableLocks::SingleLockedRecords(std::int32_t First,
                                                          std::int32_t Last) const {
  std::vector<std::int32_t> result;
  for (const TDataBitmap* map : {&record_locks_, &transaction_record_locks_}) {
    for (std::int32_t n = First - 1; map->NextBitSet(n) && n <= Last;) {
      if (!RunCovers(n)) result.push_back(n);
    }
  }
  std::sort(result.begin(), result.end(), std::greater<>());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

void TTableLocks::ReleaseRecordRun() {
  if (run_first_ == 0) return;
  std::vector<TFileRegion> kept;
  for (std::int32_t n = run_first_ - 1; record_locks_.NextBitSet(n) && n <= run_last_;) {
    kept.push_back(table_.DataFile().RecordRegion(n, n));
  }
  std::reverse(kept.begin(), kept.end());
  const TFileRegion run = table_.DataFile().RecordRegion(run_first_, run_last_);
  run_first_ = 0;
  run_last_ = 0;
  next_run_try_ = 0;
  ++data_unlock_calls_;
  if (!table_.DataFile().UnlockRegionExcept(run.Offset, run.Length, kept)) {
    table_.RaiseTableError(VEDRIX_UNLOCKFAILED);
  }
  single_record_locks_ += static_cast<std::int32_t>(kept.size());
}

}  // namespace vedrix
