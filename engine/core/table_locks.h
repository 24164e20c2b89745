// TTableLocks: the locks one table object holds - record, whole-table and
// semaphore locks on the data file, the table's entry in the directory's
// lock file with its read and write locks, and the run that keeps a
// transaction's many record locks under one kernel lock. A part of
// TDataTable, reached as `table.Locks()`.
//
// table_locks.cc: record, table, semaphore, read and write locks;
// table_record_runs.cc: the record run.
//
// Guarantees:
// - Record and whole-table locks exclude each other within the process and
//   across processes; unlocked inside a transaction they stay held until
//   the transaction ends.
// - A transaction's record locks share one kernel lock over the stretch of
//   records they span; another process still finds every held record
//   locked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/lib/data_bitmap.h"

namespace vedrix {

class TDataTable;
class TDataTableLocks;

// Thread-compatible, as its table.
class TTableLocks {
 public:
  explicit TTableLocks(TDataTable& Table);
  TTableLocks(const TTableLocks&) = delete;
  TTableLocks& operator=(const TTableLocks&) = delete;

  // The lock-file entry; nullptr for exclusive or marked read-only tables
  // and while the table is closed.
  TDataTableLocks* DataTableLocks() const { return data_table_locks_; }
  void SetDataTableLocks(TDataTableLocks* Entry) { data_table_locks_ = Entry; }

  // True results of the lock calls mean that the caches were out of date and
  // were discarded: the caller re-reads its current record.
  bool LockRecord(std::int32_t RecordToLock);         // 10258
  void UnlockRecord(std::int32_t RecordToUnlock);     // 10242
  bool CheckForRecordLock(std::int32_t RecordNum) const;
  bool CheckForTransactionRecordLock(std::int32_t RecordNum) const;
  bool RecordIsLocked(std::int32_t RecordNum) const;
  void UnlockAll(bool TransactionLocks);
  bool LockTable();                                   // 10241
  // Inside a transaction: one attempt, without the session's retries, at the
  // whole-table lock, kept as the transaction's until it ends. False (and
  // nothing taken) when another user holds a record of the table or this
  // object holds record locks; `Changed` tells whether the lock found
  // another process's change. The lock then stands for the record lock of
  // every record the transaction changes.
  bool TryLockTableForTransaction(bool& Changed);
  void UnlockTable();                                 // 10242
  bool TableIsLocked() const { return table_lock_; }
  bool LockSemaphore(std::int32_t SemaphoreToLock);
  bool UnlockSemaphore(std::int32_t SemaphoreToUnlock);
  void UnlockAllSemaphores();
  // Table read locks nest: every ReadLockTable is one hold, released by its
  // ReadUnlockTable; the lock goes back when the last hold ends. Answers
  // whether taking the lock found another process's change. Outside any
  // hold ReadUnlockTable gives back the lock a read or a record lock took
  // on its way (LockRecord leaves it for its caller).
  bool ReadLockTable();
  void ReadUnlockTable();
  // The lock a read takes on its way (a cache miss, a record lock): taken
  // when not yet held, without a hold of its own; EndTableRead gives it back
  // unless a hold keeps it.
  bool ReadLockTableForRead();
  void EndTableRead();
  // As an operation of a cursor starts, before it takes its position: puts
  // the files back when a flush of this table object failed and so did its
  // rollback (the caches are then read afresh, and every cursor finds its
  // record again as its next operation starts). True when it did. Raises
  // the write error while the files cannot be put back, or while a read
  // lock of this process is held (the rollback takes the write lock).
  bool RecoverFailedFlush();
  std::uint32_t ReadLockHolds() const { return read_lock_holds_; }
  bool WriteLockTable();
  void WriteUnlockTable();
  // Record, table, semaphore and lock-file locks of this object (closing).
  void ReleaseAll();

  // Data-file lock and unlock calls made so far (statistics).
  std::int64_t DataLockCalls() const { return data_lock_calls_; }
  std::int64_t DataUnlockCalls() const { return data_unlock_calls_; }

  // What contradicts itself in the lock state (empty when nothing does): a
  // whole-table lock beside record locks, a record in both maps, a run that is not a stretch of records, or a count of single
  // kernel locks that differs from the held records outside the run.
  std::string CheckInvariants() const;

 private:
  friend class TTableLocksTestAccess;

  // True when the run covers record N.
  bool RunCovers(std::int32_t N) const {
    return run_first_ != 0 && N >= run_first_ && N <= run_last_;
  }
  // Covers record N by the run, starting or widening it; false when there
  // is no run yet and few records are held, or the kernel refuses.
  bool LockRecordInRun(std::int32_t N);
  // Records First..Last held by a kernel lock of their own (set in either
  // map, outside the run), highest first.
  std::vector<std::int32_t> SingleLockedRecords(std::int32_t First, std::int32_t Last) const;
  // Gives the run back, keeping the records a cursor still holds.
  void ReleaseRecordRun();

  TDataTable& table_;
  TDataTableLocks* data_table_locks_ = nullptr;
  TDataBitmap record_locks_;
  TDataBitmap transaction_record_locks_;
  bool table_lock_ = false;
  bool transaction_table_lock_ = false;
  // The run of records First..Last under one kernel lock (0, 0: none), and
  // the records under a kernel lock of their own.
  std::int32_t run_first_ = 0;
  std::int32_t run_last_ = 0;
  std::int32_t single_record_locks_ = 0;
  // Single locks held before the next try at starting a run.
  std::int32_t next_run_try_ = 0;
  std::uint32_t read_lock_holds_ = 0;
  TDataBitmap semaphore_locks_;
  std::int64_t data_lock_calls_ = 0;
  std::int64_t data_unlock_calls_ = 0;
};

}  // namespace vedrix
