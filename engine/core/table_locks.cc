// The table object's locks: record, whole-table and semaphore locks on the
// data file; table read and write locks on the lock file.
#include "engine/core/table_locks.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/core/lock_wait.h"
#include "engine/lib/error_codes.h"

namespace vedrix {

namespace {

constexpr std::int32_t kInitialRecordLockBits = 8192;

// Grows a lock map so that it holds `position`.
void Reach(TDataBitmap& map, std::int32_t position) {
  if (position <= map.BitCount()) return;
  std::int64_t count = std::max<std::int64_t>(map.BitCount(), 8192);
  while (count < position) count *= 2;
  map.SetBitCount(static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX)));
}

std::vector<std::int32_t> SetPositions(const TDataBitmap& map) {
  std::vector<std::int32_t> result;
  for (std::int32_t n = 0; map.NextBitSet(n);) result.push_back(n);
  return result;
}

bool AnySet(const TDataBitmap& map) {
  std::int32_t n = 0;
  return map.NextBitSet(n);
}

}  // namespace

TTableLocks::TTableLocks(TDataTable& Table) : table_(Table) {
  record_locks_.SetBitCount(kInitialRecordLockBits);
  transaction_record_locks_.SetBitCount(kInitialRecordLockBits);
  semaphore_locks_.SetBitCount(static_cast<std::int32_t>(Table.EngineSettings().SemaphoreLockRange));
}

void TTableLocks::ReleaseAll() {
  UnlockAll(false);
  UnlockAll(true);
  UnlockAllSemaphores();
  read_lock_holds_ = 0;
  if (data_table_locks_ != nullptr) {
    data_table_locks_->ReadUnlock();
    data_table_locks_->WriteUnlock(true);
  }
}

std::string TTableLocks::CheckInvariants() const {
  const bool whole_table = table_lock_ || transaction_table_lock_;
  if (whole_table && (AnySet(record_locks_) || AnySet(transaction_record_locks_))) {
    return "a whole-table lock beside record locks";
  }
  std::int32_t singles = 0;
  for (const std::int32_t n : SetPositions(record_locks_)) {
    if (transaction_record_locks_.BitSet(n)) {
      return "record " + std::to_string(n) + " locked and kept for the transaction at once";
    }
    if (!RunCovers(n)) ++singles;
  }
  for (const std::int32_t n : SetPositions(transaction_record_locks_)) {
    if (!RunCovers(n)) ++singles;
  }
  if ((run_first_ == 0) != (run_last_ == 0) || run_first_ < 0 || run_last_ < run_first_) {
    return "record run " + std::to_string(run_first_) + ".." + std::to_string(run_last_) +
           " is not a stretch of records";
  }
  if (singles != single_record_locks_) {
    return std::to_string(single_record_locks_) + " single record locks counted, " +
           std::to_string(singles) + " held outside the run";
  }
  return {};
}

// ---------------------------------------------------------------------------
// Table read and write locks

bool TTableLocks::ReadLockTable() {
  if (data_table_locks_ == nullptr) return false;
  // A hold starts an operation (or a pass of them): a failed flush of this
  // table object goes back before it, while no read lock of its own is out.
  bool changed = read_lock_holds_ == 0 && RecoverFailedFlush();
  ++read_lock_holds_;
  try {
    if (ReadLockTableForRead()) changed = true;
    return changed;
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
}

void TTableLocks::ReadUnlockTable() {
  // Ends a hold; without one it gives back the lock a call of the caller
  // took on its way (a record lock's change check leaves it for the caller
  // to release). Either way the lock stays while another hold is open.
  if (read_lock_holds_ > 0) --read_lock_holds_;
  EndTableRead();
}

bool TTableLocks::RecoverFailedFlush() {
  if (!table_.Blocks().FlushJournalLeft() || table_.InTransaction()) return false;
  // The rollback takes the write lock, which a read lock this process holds
  // would refuse: the operation inside that hold reads nothing of the files.
  if (data_table_locks_ != nullptr && !table_lock_ && data_table_locks_->Holds(lsReadLocked) &&
      !data_table_locks_->Holds(lsWriteLocked)) {
    table_.RaiseTableError(VEDRIX_WRITEERR);
  }
  return table_.Blocks().RecoverUnfinishedFlush();
}

bool TTableLocks::ReadLockTableForRead() {
  if (data_table_locks_ == nullptr || table_lock_) return false;
  // A flush of this table object failed and so did its rollback: the files
  // hold part of it. They go back as the next operation starts
  // (RecoverFailedFlush), never under a cursor placing itself, whose
  // position would stand on caches dropped and read again; a read inside an
  // operation that started before fails with the write error instead of
  // reading the half-written blocks.
  if (table_.Blocks().FlushJournalLeft() && !table_.InTransaction()) table_.RaiseTableError(VEDRIX_WRITEERR);
  if (!data_table_locks_->ReadLock()) return false;
  // Another process's flush failed and so did its rollback (its disk was
  // full): the files hold part of that flush, and its journal waits beside
  // them. Under a read lock no flush runs, so a journal still unfinished is
  // one to roll back, under the write lock that the rollback takes (the
  // read lock goes back meanwhile). It is looked for before change
  // detection reads any header: every block and header this table object
  // holds was read under a read lock that found no such journal, so they
  // are what the files hold again once it is rolled back, and the caches
  // stay (nothing moves under the operation that took the lock).
  if (!table_.InTransaction() && table_.Blocks().FlushLeftUnfinished()) {
    data_table_locks_->ReadUnlock();
    table_.Blocks().RollBackUnfinishedFlush();
    data_table_locks_->ReadLock();
  }
  return table_.Blocks().PerformChangeDetection();
}

void TTableLocks::EndTableRead() {
  if (data_table_locks_ != nullptr && read_lock_holds_ == 0) data_table_locks_->ReadUnlock();
}

bool TTableLocks::WriteLockTable() {
  if (data_table_locks_ == nullptr || table_lock_) {
    // The only writer: a flush of its own whose rollback failed is rolled
    // back before the next change reads anything.
    return table_.Blocks().FlushJournalLeft() && table_.Blocks().RecoverUnfinishedFlush();
  }
  bool changed = false;
  if (data_table_locks_->WriteLock(!table_.InTransaction())) changed = table_.Blocks().PerformChangeDetection();
  // A writer that died part-way through a flush left its journal: the
  // files go back to how they were before that flush.
  if (!table_.InTransaction()) {
    try {
      if (table_.Blocks().RecoverUnfinishedFlush()) changed = true;
    } catch (...) {
      WriteUnlockTable();
      throw;
    }
  }
  return changed;
}

void TTableLocks::WriteUnlockTable() {
  if (data_table_locks_ != nullptr && !table_lock_) data_table_locks_->WriteUnlock(!table_.InTransaction());
}

// ---------------------------------------------------------------------------
// Record locks

bool TTableLocks::CheckForRecordLock(std::int32_t RecordNum) const {
  return record_locks_.BitSet(RecordNum);
}

bool TTableLocks::CheckForTransactionRecordLock(std::int32_t RecordNum) const {
  return transaction_record_locks_.BitSet(RecordNum);
}

bool TTableLocks::RecordIsLocked(std::int32_t RecordNum) const {
  return RecordNum != 0 && CheckForRecordLock(RecordNum);
}

bool TTableLocks::LockRecord(std::int32_t RecordToLock) {
  // The whole-table lock (also one kept for the transaction) covers every
  // record.
  if (table_lock_ || transaction_table_lock_) return false;
  // A number beyond the record area has no lock byte (and no bit to grow to).
  if (RecordToLock <= 0 || RecordToLock > table_.EngineSettings().RecordLockRange ||
      CheckForRecordLock(RecordToLock)) {
    table_.RaiseTableError(VEDRIX_RECLOCKFAILED);
  }
  bool result = false;
  // Inside a transaction the table is current (its transaction byte is
  // held), and a record under the transaction's run needs no lock of its own.
  if (!CheckForTransactionRecordLock(RecordToLock) &&
      !(table_.InTransaction() && LockRecordInRun(RecordToLock))) {
    const bool strict = table_.StrictChangeDetection();
    // The table read lock is held around each try and given back after a
    // failed one.
    auto attempt = [&] {
      if (!strict && ReadLockTableForRead()) result = true;
      ++data_lock_calls_;
      if (table_.DataFile().LockRecord(RecordToLock)) return true;
      if (!strict) EndTableRead();
      return false;
    };
    if (!RetryLock(table_.DataDirectory().SessionLockRetries(), table_.DataDirectory().SessionLockWait(), attempt,
                   [&] { return table_.DataFile().RecordLockable(RecordToLock); })) {
      table_.RaiseTableError(VEDRIX_RECLOCKFAILED);
    }
    ++single_record_locks_;
  }
  Reach(record_locks_, RecordToLock);
  record_locks_.SetBit(RecordToLock);
  if (CheckForTransactionRecordLock(RecordToLock)) transaction_record_locks_.ClearBit(RecordToLock);
  return result;
}

void TTableLocks::UnlockRecord(std::int32_t RecordToUnlock) {
  if (table_lock_ || transaction_table_lock_) return;
  if (RecordToUnlock <= 0 || (!CheckForRecordLock(RecordToUnlock) &&
                              !CheckForTransactionRecordLock(RecordToUnlock))) {
    table_.RaiseTableError(VEDRIX_UNLOCKFAILED);
  }
  if (CheckForRecordLock(RecordToUnlock)) record_locks_.ClearBit(RecordToUnlock);
  if (table_.InTransaction()) {
    // The byte stays locked until the transaction ends.
    Reach(transaction_record_locks_, RecordToUnlock);
    transaction_record_locks_.SetBit(RecordToUnlock);
    return;
  }
  // A record of the run goes back with the run, as the transaction ends.
  if (!RunCovers(RecordToUnlock)) {
    ++data_unlock_calls_;
    if (!table_.DataFile().UnlockRecord(RecordToUnlock)) table_.RaiseTableError(VEDRIX_UNLOCKFAILED);
    --single_record_locks_;
  }
  if (CheckForTransactionRecordLock(RecordToUnlock)) {
    transaction_record_locks_.ClearBit(RecordToUnlock);
  }
}

void TTableLocks::UnlockAll(bool TransactionLocks) {
  // Highest record first: a record's lock byte lies below those of lower
  // numbers, and the kernel keeps a holder's locks in offset order, so each
  // unlock then finds its lock at the front of that list instead of walking
  // past all the others (quadratic for a transaction's many locks).
  if (TransactionLocks) {
    const std::vector<std::int32_t> held = SetPositions(transaction_record_locks_);
    for (auto n = held.rbegin(); n != held.rend(); ++n) UnlockRecord(*n);
    if (!table_.InTransaction()) ReleaseRecordRun();
    if (transaction_table_lock_) UnlockTable();
  } else {
    const std::vector<std::int32_t> held = SetPositions(record_locks_);
    for (auto n = held.rbegin(); n != held.rend(); ++n) UnlockRecord(*n);
    if (table_lock_) UnlockTable();
  }
}

// ---------------------------------------------------------------------------
// Whole-table lock

bool TTableLocks::LockTable() {
  if (table_lock_ || AnySet(record_locks_) || AnySet(transaction_record_locks_)) {
    table_.RaiseTableError(VEDRIX_LOCKED);
  }
  bool result = false;
  if (!transaction_table_lock_) {
    auto attempt = [&] {
      ++data_lock_calls_;
      return table_.DataFile().LockTable();
    };
    if (!RetryLock(table_.DataDirectory().SessionLockRetries(), table_.DataDirectory().SessionLockWait(), attempt,
                   [&] { return table_.DataFile().TableLockable(); })) {
      table_.RaiseTableError(VEDRIX_LOCKED);
    }
    if (data_table_locks_ == nullptr ||
        !data_table_locks_->Holds(lsReadLocked | lsWriteLocked | lsTransLocked)) {
      result = table_.Blocks().PerformChangeDetection();
    }
  }
  table_lock_ = true;
  return result;
}

bool TTableLocks::TryLockTableForTransaction(bool& Changed) {
  Changed = false;
  if (!table_.InTransaction() || table_.ReadOnly()) return false;
  if (table_lock_ || transaction_table_lock_) return true;
  if (AnySet(record_locks_) || AnySet(transaction_record_locks_)) return false;
  ++data_lock_calls_;
  if (!table_.DataFile().LockTable()) return false;
  if (data_table_locks_ == nullptr ||
      !data_table_locks_->Holds(lsReadLocked | lsWriteLocked | lsTransLocked)) {
    Changed = table_.Blocks().PerformChangeDetection();
  }
  // Held for the transaction: its commit or rollback gives it back.
  transaction_table_lock_ = true;
  return true;
}

void TTableLocks::UnlockTable() {
  if (!table_lock_ && !transaction_table_lock_) table_.RaiseTableError(VEDRIX_UNLOCKFAILED);
  if (table_.InTransaction()) {
    transaction_table_lock_ = true;
    table_lock_ = false;
    return;
  }
  table_lock_ = false;
  ++data_unlock_calls_;
  if (!table_.DataFile().UnlockTable()) table_.RaiseTableError(VEDRIX_UNLOCKFAILED);
  transaction_table_lock_ = false;
}

// ---------------------------------------------------------------------------
// Semaphores

bool TTableLocks::LockSemaphore(std::int32_t SemaphoreToLock) {
  if (SemaphoreToLock < 1 || SemaphoreToLock > semaphore_locks_.BitCount()) return false;
  auto attempt = [&] {
    ++data_lock_calls_;
    return table_.DataFile().LockSemaphore(SemaphoreToLock);
  };
  if (!RetryLock(table_.DataDirectory().SessionLockRetries(), table_.DataDirectory().SessionLockWait(), attempt,
                 [&] { return table_.DataFile().SemaphoreLockable(SemaphoreToLock); })) {
    return false;
  }
  semaphore_locks_.SetBit(SemaphoreToLock);
  return true;
}

bool TTableLocks::UnlockSemaphore(std::int32_t SemaphoreToUnlock) {
  if (SemaphoreToUnlock < 1 || SemaphoreToUnlock > semaphore_locks_.BitCount()) return false;
  ++data_unlock_calls_;
  if (!table_.DataFile().UnlockSemaphore(SemaphoreToUnlock)) return false;
  semaphore_locks_.ClearBit(SemaphoreToUnlock);
  return true;
}

void TTableLocks::UnlockAllSemaphores() {
  for (std::int32_t n : SetPositions(semaphore_locks_)) UnlockSemaphore(n);
}

}  // namespace vedrix
