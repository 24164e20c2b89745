// The table object's part in transactions, the flushing of its three caches
// and change detection.
#include "engine/core/data_table.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "engine/lib/error_codes.h"

namespace vedrix {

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
// Transactions

void TDataTable::StartTransaction() {
  if (read_only_ || in_transaction_) return;
  if (exclusive_) FlushBuffers(TFlushOptions{.AdjustBuffers = true});
  if (DataTableLocks() != nullptr) {
    if (owner_.InRestrictedTransaction()) {
      if (DataTableLocks()->TransLock()) PerformChangeDetection();
    } else {
      // The directory holds every table's transaction byte.
      DataTableLocks()->SetLockState(lsTransLocked, true);
      PerformChangeDetection();
    }
  }
  in_transaction_ = true;
}

void TDataTable::CommitTransaction(bool ForceFlush, bool ReleaseLocks) {
  if (read_only_ || !in_transaction_) return;
  in_transaction_ = false;
  const bool restricted = owner_.InRestrictedTransaction() && DataTableLocks() != nullptr;
  if (restricted) {
    try {
      DataTableLocks()->WriteLock(false);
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
          DataTableLocks()->WriteUnlock(false);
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
        DataTableLocks()->WriteUnlock(false);
      } catch (const std::exception&) {
      }
    }
    throw;
  }
  if (restricted) DataTableLocks()->WriteUnlock(ReleaseLocks);
  if (!ReleaseLocks) in_transaction_ = true;
  locks_.UnlockAll(true);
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
  step([this] { locks_.UnlockAll(true); });
  if (DataTableLocks() != nullptr && owner_.InRestrictedTransaction()) {
    step([this] { DataTableLocks()->TransUnlock(); });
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
    const bool lock = DataTableLocks() != nullptr && !DataTableLocks()->Holds(lsWriteLocked);
    if (lock && !DataTableLocks()->TryWriteLock()) return false;
    bool rolled_back = false;
    try {
      // Under the write lock no flush runs: the journal of a finished one
      // is only emptied (one whose writer died since is rolled back).
      if (finished) rolled_back = UndoJournal().RollBack(JournalFiles(), ForceFlush());
    } catch (...) {
      if (lock) DataTableLocks()->WriteUnlock(false);
      throw;
    }
    try {
      UndoJournal().CutLeftOver();
    } catch (const std::exception&) {
    }
    if (lock) DataTableLocks()->WriteUnlock(false);
    if (rolled_back) FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
    return rolled_back;
  }
  // A live writer empties its journal before it gives the write lock back.
  const bool lock = DataTableLocks() != nullptr && !DataTableLocks()->Holds(lsWriteLocked);
  if (lock) DataTableLocks()->WriteLock(false);
  bool rolled_back = false;
  try {
    rolled_back = UndoJournal().RollBack(JournalFiles(), ForceFlush());
  } catch (...) {
    if (lock) DataTableLocks()->WriteUnlock(false);
    throw;
  }
  if (lock) DataTableLocks()->WriteUnlock(false);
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
