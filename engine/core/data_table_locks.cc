// The table object's locks (record, whole-table and semaphore locks on the
// data file; table read and write locks on the lock file), its part in
// transactions, the flushing of its three caches and change detection.
#include "engine/core/data_table.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "engine/core/lock_wait.h"
#include "engine/lib/error_codes.h"

namespace vedrix {

namespace {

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

// ---------------------------------------------------------------------------
// Table read and write locks

bool TDataTable::ReadLockTable() {
  if (data_table_locks_ == nullptr) return false;
  ++read_lock_holds_;
  try {
    return ReadLockTableForRead();
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
}

void TDataTable::ReadUnlockTable() {
  // Ends a hold; without one it gives back the lock a call of the caller
  // took on its way (a record lock's change check leaves it for the caller
  // to release). Either way the lock stays while another hold is open.
  if (read_lock_holds_ > 0) --read_lock_holds_;
  EndTableRead();
}

bool TDataTable::ReadLockTableForRead() {
  if (data_table_locks_ == nullptr || table_lock_) return false;
  if (data_table_locks_->ReadLock()) return PerformChangeDetection();
  return false;
}

void TDataTable::EndTableRead() {
  if (data_table_locks_ != nullptr && read_lock_holds_ == 0) data_table_locks_->ReadUnlock();
}

bool TDataTable::WriteLockTable() {
  if (data_table_locks_ == nullptr || table_lock_) {
    // The only writer: a flush of its own whose rollback failed is rolled
    // back before the next change reads anything.
    return journal_left_ && RecoverUnfinishedFlush();
  }
  bool changed = false;
  if (data_table_locks_->WriteLock(!in_transaction_)) changed = PerformChangeDetection();
  // A writer that died part-way through a flush left its journal: the
  // files go back to how they were before that flush.
  if (!in_transaction_) {
    try {
      if (RecoverUnfinishedFlush()) changed = true;
    } catch (...) {
      WriteUnlockTable();
      throw;
    }
  }
  return changed;
}

void TDataTable::WriteUnlockTable() {
  if (data_table_locks_ != nullptr && !table_lock_) data_table_locks_->WriteUnlock(!in_transaction_);
}

bool TDataTable::PerformChangeDetection() {
  if (!data_file_->CheckForChanges()) return false;
  data_file_->FreeBuffers();
  if (index_file_->IsOpen()) {
    index_file_->ReadHeader();
    index_file_->FreeBuffers();
  }
  if (HasBlobFields() && blob_file_->IsOpen()) {
    blob_file_->ReadHeader();
    blob_file_->FreeBuffers();
  }
  return true;
}

// ---------------------------------------------------------------------------
// Record locks

bool TDataTable::CheckForRecordLock(std::int32_t RecordNum) const {
  return record_locks_.BitSet(RecordNum);
}

bool TDataTable::CheckForTransactionRecordLock(std::int32_t RecordNum) const {
  return transaction_record_locks_.BitSet(RecordNum);
}

bool TDataTable::RecordIsLocked(std::int32_t RecordNum) const {
  return RecordNum != 0 && CheckForRecordLock(RecordNum);
}

bool TDataTable::LockRecord(std::int32_t RecordToLock) {
  // The whole-table lock (also one kept for the transaction) covers every
  // record.
  if (table_lock_ || transaction_table_lock_) return false;
  // A number beyond the record area has no lock byte (and no bit to grow to).
  if (RecordToLock <= 0 || RecordToLock > settings_->RecordLockRange ||
      CheckForRecordLock(RecordToLock)) {
    RaiseTableError(VEDRIX_RECLOCKFAILED);
  }
  bool result = false;
  // Inside a transaction the table is current (its transaction byte is
  // held), and a record under the transaction's run needs no lock of its own.
  if (!CheckForTransactionRecordLock(RecordToLock) &&
      !(in_transaction_ && LockRecordInRun(RecordToLock))) {
    const bool strict = StrictChangeDetection();
    // The table read lock is held around each try and given back after a
    // failed one.
    auto attempt = [&] {
      if (!strict && ReadLockTableForRead()) result = true;
      ++data_lock_calls_;
      if (data_file_->LockRecord(RecordToLock)) return true;
      if (!strict) EndTableRead();
      return false;
    };
    if (!RetryLock(owner_.SessionLockRetries(), owner_.SessionLockWait(), attempt,
                   [&] { return data_file_->RecordLockable(RecordToLock); })) {
      RaiseTableError(VEDRIX_RECLOCKFAILED);
    }
    ++single_record_locks_;
  }
  Reach(record_locks_, RecordToLock);
  record_locks_.SetBit(RecordToLock);
  if (CheckForTransactionRecordLock(RecordToLock)) transaction_record_locks_.ClearBit(RecordToLock);
  return result;
}

void TDataTable::UnlockRecord(std::int32_t RecordToUnlock) {
  if (table_lock_ || transaction_table_lock_) return;
  if (RecordToUnlock <= 0 || (!CheckForRecordLock(RecordToUnlock) &&
                              !CheckForTransactionRecordLock(RecordToUnlock))) {
    RaiseTableError(VEDRIX_UNLOCKFAILED);
  }
  if (CheckForRecordLock(RecordToUnlock)) record_locks_.ClearBit(RecordToUnlock);
  if (in_transaction_) {
    // The byte stays locked until the transaction ends.
    Reach(transaction_record_locks_, RecordToUnlock);
    transaction_record_locks_.SetBit(RecordToUnlock);
    return;
  }
  // A record of the run goes back with the run, as the transaction ends.
  if (!RunCovers(RecordToUnlock)) {
    ++data_unlock_calls_;
    if (!data_file_->UnlockRecord(RecordToUnlock)) RaiseTableError(VEDRIX_UNLOCKFAILED);
    --single_record_locks_;
  }
  if (CheckForTransactionRecordLock(RecordToUnlock)) {
    transaction_record_locks_.ClearBit(RecordToUnlock);
  }
}

void TDataTable::UnlockAll(bool TransactionLocks) {
  // Highest record first: a record's lock byte lies below those of lower
  // numbers, and the kernel keeps a holder's locks in offset order, so each
  // unlock then finds its lock at the front of that list instead of walking
  // past all the others (quadratic for a transaction's many locks).
  if (TransactionLocks) {
    const std::vector<std::int32_t> held = SetPositions(transaction_record_locks_);
    for (auto n = held.rbegin(); n != held.rend(); ++n) UnlockRecord(*n);
    if (!in_transaction_) ReleaseRecordRun();
    if (transaction_table_lock_) UnlockTable();
  } else {
    const std::vector<std::int32_t> held = SetPositions(record_locks_);
    for (auto n = held.rbegin(); n != held.rend(); ++n) UnlockRecord(*n);
    if (table_lock_) UnlockTable();
  }
}

// ---------------------------------------------------------------------------
// Whole-table lock

bool TDataTable::LockTable() {
  if (table_lock_ || AnySet(record_locks_) || AnySet(transaction_record_locks_)) {
    RaiseTableError(VEDRIX_LOCKED);
  }
  bool result = false;
  if (!transaction_table_lock_) {
    auto attempt = [&] {
      ++data_lock_calls_;
      return data_file_->LockTable();
    };
    if (!RetryLock(owner_.SessionLockRetries(), owner_.SessionLockWait(), attempt,
                   [&] { return data_file_->TableLockable(); })) {
      RaiseTableError(VEDRIX_LOCKED);
    }
    if (data_table_locks_ == nullptr ||
        !data_table_locks_->Holds(lsReadLocked | lsWriteLocked | lsTransLocked)) {
      result = PerformChangeDetection();
    }
  }
  table_lock_ = true;
  return result;
}

bool TDataTable::TryLockTableForTransaction(bool& Changed) {
  Changed = false;
  if (!in_transaction_ || read_only_) return false;
  if (table_lock_ || transaction_table_lock_) return true;
  if (AnySet(record_locks_) || AnySet(transaction_record_locks_)) return false;
  ++data_lock_calls_;
  if (!data_file_->LockTable()) return false;
  if (data_table_locks_ == nullptr ||
      !data_table_locks_->Holds(lsReadLocked | lsWriteLocked | lsTransLocked)) {
    Changed = PerformChangeDetection();
  }
  // Held for the transaction: its commit or rollback gives it back.
  transaction_table_lock_ = true;
  return true;
}

void TDataTable::UnlockTable() {
  if (!table_lock_ && !transaction_table_lock_) RaiseTableError(VEDRIX_UNLOCKFAILED);
  if (in_transaction_) {
    transaction_table_lock_ = true;
    table_lock_ = false;
    return;
  }
  table_lock_ = false;
  ++data_unlock_calls_;
  if (!data_file_->UnlockTable()) RaiseTableError(VEDRIX_UNLOCKFAILED);
  transaction_table_lock_ = false;
}

// ---------------------------------------------------------------------------
// Semaphores

bool TDataTable::LockSemaphore(std::int32_t SemaphoreToLock) {
  if (SemaphoreToLock < 1 || SemaphoreToLock > semaphore_locks_.BitCount()) return false;
  auto attempt = [&] {
    ++data_lock_calls_;
    return data_file_->LockSemaphore(SemaphoreToLock);
  };
  if (!RetryLock(owner_.SessionLockRetries(), owner_.SessionLockWait(), attempt,
                 [&] { return data_file_->SemaphoreLockable(SemaphoreToLock); })) {
    return false;
  }
  semaphore_locks_.SetBit(SemaphoreToLock);
  return true;
}

bool TDataTable::UnlockSemaphore(std::int32_t SemaphoreToUnlock) {
  if (SemaphoreToUnlock < 1 || SemaphoreToUnlock > semaphore_locks_.BitCount()) return false;
  ++data_unlock_calls_;
  if (!data_file_->UnlockSemaphore(SemaphoreToUnlock)) return false;
  semaphore_locks_.ClearBit(SemaphoreToUnlock);
  return true;
}

void TDataTable::UnlockAllSemaphores() {
  for (std::int32_t n : SetPositions(semaphore_locks_)) UnlockSemaphore(n);
}

// ---------------------------------------------------------------------------
// Transactions

void TDataTable::StartTransaction() {
  if (read_only_ || in_transaction_) return;
  if (exclusive_) FlushBuffers(TFlushOptions{.AdjustBuffers = true});
  if (data_table_locks_ != nullptr) {
    if (owner_.InRestrictedTransaction()) {
      if (data_table_locks_->TransLock()) PerformChangeDetection();
    } else {
      // The directory holds every table's transaction byte.
      data_table_locks_->SetLockState(lsTransLocked, true);
      PerformChangeDetection();
    }
  }
  in_transaction_ = true;
}

void TDataTable::CommitTransaction(bool ForceFlush, bool ReleaseLocks) {
  if (read_only_ || !in_transaction_) return;
  in_transaction_ = false;
  const bool restricted = owner_.InRestrictedTransaction() && data_table_locks_ != nullptr;
  if (restricted) {
    try {
      data_table_locks_->WriteLock(false);
    } catch (...) {
      in_transaction_ = true;
      throw;
    }
  }
  const std::uint32_t rollbacks = flush_rollbacks_;
  try {
    FlushBuffers(TFlushOptions{.AdjustBuffers = ReleaseLocks, .ForceOSFlush = ForceFlush});
  } catch (...) {
    in_transaction_ = true;
    if (flush_rollbacks_ != rollbacks) {
      // The files were put back as they were before the commit and the
      // caches dropped: the transaction is rolled back.
      if (restricted) {
        try {
          data_table_locks_->WriteUnlock(false);
        } catch (const std::exception&) {
        }
      }
      try {
        RollbackTransaction();
      } catch (const std::exception&) {
      }
      throw;
    }
    // What did not reach the disk is still in the caches: the table stays
    // in its transaction, holding its transaction byte, so that it can be
    // committed again or rolled back.
    if (restricted) {
      try {
        data_table_locks_->WriteUnlock(false);
      } catch (const std::exception&) {
      }
    }
    throw;
  }
  if (restricted) data_table_locks_->WriteUnlock(ReleaseLocks);
  if (!ReleaseLocks) in_transaction_ = true;
  UnlockAll(true);
}

void TDataTable::RollbackTransaction() {
  if (read_only_ || !in_transaction_) return;
  in_transaction_ = false;
  // The transaction's locks go back even when reading the files back fails,
  // so that a failed rollback never keeps other users out; the first
  // failure is raised afterwards.
  std::exception_ptr failure;
  auto step = [&failure](auto&& body) {
    try {
      body();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  step([this] {
    FreeBuffers(TFreeBuffersOptions{.AdjustBuffers = true, .ReadHeaders = true, .ReadIndexes = true});
  });
  step([this] { UnlockAll(true); });
  if (data_table_locks_ != nullptr && owner_.InRestrictedTransaction()) {
    step([this] { data_table_locks_->TransUnlock(); });
  }
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// Caches

void TDataTable::FlushFile(TBufferedFile& File, bool Force, bool ForceOSFlush, bool AdjustBuffers,
                           bool& HeaderWritten) {
  HeaderWritten = false;
  if (!File.IsOpen()) return;
  bool written = File.FlushBuffers();
  if (&File == data_file_.get()) {
    if (data_file_->WriteFieldDefinitions()) written = true;
  } else if (&File == index_file_.get()) {
    if (index_file_->WriteIndexDefinitions(false)) written = true;
  }
  HeaderWritten = File.WriteHeader(written || Force);
  if ((written || HeaderWritten) && (ForceOSFlush || ForceFlush())) File.Flush();
  if (AdjustBuffers) File.AdjustBuffers();
}

void TDataTable::FlushBuffers(const TFlushOptions& Options) {
  if (read_only_) return;
  if (in_transaction_) {
    UpdateHeaderStamps(THeaderSet{.Data = Options.ForceDataHeader,
                                  .Index = Options.ForceIndexHeader,
                                  .Blob = Options.ForceBlobHeader});
    return;
  }
  if (!JournalsFlushes()) {
    WriteFlush(Options);
    return;
  }
  // What the flush overwrites in place: each file's header, its
  // definitions when they changed, and the blocks it writes.
  const std::vector<TEngineFile*> files = JournalFiles();
  const TBufferedFile* cached[] = {data_file_.get(), index_file_.get(), blob_file_.get()};
  const std::int32_t header_writes[] = {
      data_file_->FieldsAreDirty() ? data_file_->HeaderSize() : kDataHeaderSize,
      index_file_->IndexesAreDirty() ? index_file_->HeaderSize() : kIndexHeaderSize,
      kBlobHeaderSize};
  // Whether a file's header may be written even with no block of its own:
  // the data header always is once anything else is written.
  const bool header_dirty[] = {
      true,
      index_file_->HeaderIsDirty() || index_file_->IndexesAreDirty() || Options.ForceIndexHeader,
      blob_file_->HeaderIsDirty() || Options.ForceBlobHeader};
  std::vector<std::vector<TTableUndoJournal::TRange>> ranges(files.size());
  // Definitions go in a write of their own before the header.
  bool writes_blocks = data_file_->FieldsAreDirty() || index_file_->IndexesAreDirty();
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (files[f] == nullptr) continue;
    const TBufferedFile& file = *cached[f];
    const std::vector<std::int32_t> pending = file.PendingWrites();
    if (pending.empty() && !header_dirty[f]) continue;
    // Old bytes the cache still knows are taken from memory: the header as
    // last read or written, and the blocks whose images were kept before
    // they changed. The rest is read from the file.
    const std::int32_t header_size = std::min(header_writes[f], file.HeaderSize());
    ranges[f].push_back({0, header_size, file.DiskHeaderImage(header_size)});
    if (!pending.empty()) writes_blocks = true;
    const std::int64_t block_size = file.IOBlockSize();
    const auto offset_of = [&file, block_size](std::int32_t number) {
      return file.HeaderSize() + static_cast<std::int64_t>(number - 1) * block_size;
    };
    for (std::size_t i = 0; i < pending.size();) {
      if (const std::uint8_t* image = file.OldImage(pending[i])) {
        ranges[f].push_back({offset_of(pending[i]), static_cast<std::int32_t>(block_size), image});
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < pending.size() && pending[j] == pending[j - 1] + 1 && file.OldImage(pending[j]) == nullptr) ++j;
      const std::int64_t size = static_cast<std::int64_t>(j - i) * block_size;
      ranges[f].push_back({offset_of(pending[i]), static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX))});
      i = j;
    }
  }
  // A flush of headers alone writes each in one step, the data header last.
  if (!writes_blocks && !Options.ForceDataHeader && !Options.ForceIndexHeader &&
      !Options.ForceBlobHeader) {
    WriteFlush(Options);
    return;
  }
  const bool sync = Options.ForceOSFlush || ForceFlush();
  // A journal this table could not roll back before goes first.
  if (journal_left_) RecoverUnfinishedFlush();
  UndoJournal().Save(files, ranges, sync);
  const std::int32_t stamp = data_file_->LastUpdateStamp();
  try {
    WriteFlush(Options);
    // The data header, written last, ends the journal (its commit point).
    // A flush that syncs empties it all the same: there the header may
    // reach the disk before blocks written ahead of it. So does a flush
    // that did not write the data header. A commit that cannot be written
    // leaves the journal whole: the flush is then undone here like one that
    // failed part-way, not later by whoever opens the table next, over
    // whatever was written since.
    if (sync || data_file_->LastUpdateStamp() == stamp) UndoJournal().Commit(sync);
  } catch (...) {
    // Nothing of a failed flush stays on disk: the old bytes go back, and
    // the caches, which held the only copy of the change, are read afresh.
    // A rollback that fails too leaves the journal for the next writer or
    // opener of the table.
    ++flush_rollbacks_;
    try {
      UndoJournal().RollBack(files, sync, true);
    } catch (const std::exception&) {
      journal_left_ = true;
    }
    try {
      FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
    } catch (const std::exception&) {
    }
    throw;
  }
}

void TDataTable::WriteFlush(const TFlushOptions& Options) {
  const bool AdjustBuffers = Options.AdjustBuffers;
  const bool ForceOSFlush = Options.ForceOSFlush;
  bool data_written = false;
  bool index_written = false;
  bool blob_written = false;
  // BLOB blocks and index pages before the records and the data header
  // that refer to them.
  if (HasBlobFields()) {
    FlushFile(*blob_file_, Options.ForceBlobHeader, ForceOSFlush, AdjustBuffers, blob_written);
  }
  FlushFile(*index_file_, Options.ForceIndexHeader, ForceOSFlush, AdjustBuffers, index_written);
  FlushFile(*data_file_, Options.ForceDataHeader, ForceOSFlush, AdjustBuffers, data_written);
  // The data file's stamp is what other processes compare.
  if ((index_written || blob_written) && !data_written && data_file_->IsOpen()) {
    data_file_->WriteHeader(true);
    if (ForceOSFlush || ForceFlush()) data_file_->Flush();
  }
}

bool TDataTable::JournalsFlushes() const {
  return !read_only_ && !temporary_ && !owner_.TablesInMemory() && data_file_->IsOpen();
}

std::vector<TEngineFile*> TDataTable::JournalFiles() const {
  return {data_file_.get(), index_file_->IsOpen() ? index_file_.get() : nullptr,
          HasBlobFields() && blob_file_->IsOpen() ? blob_file_.get() : nullptr};
}

bool TDataTable::RecoverUnfinishedFlush(bool AtOpen) {
  if (!JournalsFlushes() || in_transaction_) return false;
  // The data header as the disk holds it is known after the write lock's
  // change detection; an opener reads it afresh.
  const std::uint8_t* header = AtOpen ? nullptr : data_file_->DiskHeaderImage(kDataHeaderSize);
  if (!UndoJournal().Unfinished(data_file_.get(), header)) {
    // An opener also takes away what finished flushes left in the file
    // (their writer died, or has not closed the table yet), when no writer
    // is at work: only a cleaning, never worth a wait.
    if (!AtOpen) return false;
    const bool finished = UndoJournal().Pending();
    if (!finished && !UndoJournal().HasLeftOver()) return false;
    const bool lock = data_table_locks_ != nullptr && !data_table_locks_->Holds(lsWriteLocked);
    if (lock && !data_table_locks_->TryWriteLock()) return false;
    bool rolled_back = false;
    try {
      // Under the write lock no flush runs: the journal of a finished one
      // is only emptied (one whose writer died since is rolled back).
      if (finished) rolled_back = UndoJournal().RollBack(JournalFiles(), ForceFlush());
    } catch (...) {
      if (lock) data_table_locks_->WriteUnlock(false);
      throw;
    }
    try {
      UndoJournal().CutLeftOver();
    } catch (const std::exception&) {
    }
    if (lock) data_table_locks_->WriteUnlock(false);
    if (rolled_back) FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
    return rolled_back;
  }
  // A live writer empties its journal before it gives the write lock back.
  const bool lock = data_table_locks_ != nullptr && !data_table_locks_->Holds(lsWriteLocked);
  if (lock) data_table_locks_->WriteLock(false);
  bool rolled_back = false;
  try {
    rolled_back = UndoJournal().RollBack(JournalFiles(), ForceFlush());
  } catch (...) {
    if (lock) data_table_locks_->WriteUnlock(false);
    throw;
  }
  if (lock) data_table_locks_->WriteUnlock(false);
  journal_left_ = false;
  if (rolled_back) FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
  return rolled_back;
}

void TDataTable::UpdateHeaderStamps(const THeaderSet& Headers) {
  if (Headers.Data && data_file_->IsOpen()) data_file_->UpdateHeaderStamp();
  if (Headers.Index && index_file_->IsOpen()) index_file_->UpdateHeaderStamp();
  if (Headers.Blob && HasBlobFields() && blob_file_->IsOpen()) blob_file_->UpdateHeaderStamp();
  written_to_ = true;
}

void TDataTable::FreeBuffers(const TFreeBuffersOptions& Options) {
  const bool AdjustBuffers = Options.AdjustBuffers;
  const bool ReadHeaders = Options.ReadHeaders;
  const bool ReadIndexes = Options.ReadIndexes;
  TBufferedFile* files[] = {data_file_.get(), index_file_.get(),
                            HasBlobFields() ? blob_file_.get() : nullptr};
  for (TBufferedFile* file : files) {
    if (file == nullptr || !file->IsOpen()) continue;
    file->FreeBuffers();
    if (AdjustBuffers) file->AdjustBuffers();
    if (ReadHeaders) file->ReadHeader();
  }
  if (ReadIndexes && index_file_->IsOpen()) index_file_->ReadIndexDefinitions();
}

void TDataTable::FlushOSBuffers() {
  if (read_only_ || ForceFlush()) return;
  if (data_file_->IsOpen()) data_file_->Flush();
  if (index_file_->IsOpen()) index_file_->Flush();
  if (HasBlobFields() && blob_file_->IsOpen()) blob_file_->Flush();
}

}  // namespace vedrix
