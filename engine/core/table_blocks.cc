// A table's blocks through its caches: pinning, flushing through the undo
// journal, dropping the caches, and change detection.
#include "engine/core/table_blocks.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "platform/file_names.h"

namespace vedrix {

TTableBlocks::TTableBlocks(TDataTable& Table, TDataFile& Data, TIndexFile& Index, TBlobFile& Blob)
    : table_(Table), data_file_(Data), index_file_(Index), blob_file_(Blob) {}

bool TTableBlocks::PerformChangeDetection() {
  if (!data_file_.CheckForChanges()) return false;
  data_file_.FreeBuffers();
  if (index_file_.IsOpen()) {
    index_file_.ReadHeader();
    index_file_.FreeBuffers();
  }
  if (HasBlobFields() && blob_file_.IsOpen()) {
    blob_file_.ReadHeader();
    blob_file_.FreeBuffers();
  }
  return true;
}

TTableUndoJournal& TTableBlocks::UndoJournal() {
  if (undo_journal_ == nullptr) {
    // Named after the data file as it exists on disk: a table opened under
    // another letter case than its files must not put a second spelling
    // of its name into the folder.
    std::string name = data_file_.FileName();
    if (!table_.DataDirectory().TablesInMemory()) name = ResolveFileName(name);
    const std::size_t slash = name.rfind(PathDelimiter);
    const std::size_t dot = name.rfind(ExtensionDelimiter);
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
    undo_journal_ = std::make_unique<TTableUndoJournal>(name + kUndoJournalExtension);
    // Every flush writes the data header last.
    undo_journal_->SetCommitPoint(kDataHeaderSize);
  }
  return *undo_journal_;
}

void TTableBlocks::ReleaseUndoJournal() {
  if (undo_journal_ == nullptr) return;
  try {
    undo_journal_->Release(data_file_.IsOpen() ? &data_file_ : nullptr);
  } catch (const std::exception&) {
  }
  undo_journal_.reset();
}

void TTableBlocks::DeleteUndoJournal() {
  TEngineFile journal;
  journal.SetFileName(UndoJournal().FileName());
  undo_journal_.reset();
  if (journal.Exists()) journal.DeleteFile();
}

// ---------------------------------------------------------------------------
// Caches

void TTableBlocks::FlushFile(TBufferedFile& File, bool Force, bool ForceOSFlush, bool AdjustBuffers,
                           bool& HeaderWritten) {
  HeaderWritten = false;
  if (!File.IsOpen()) return;
  bool written = File.FlushBuffers();
  if (&File == &data_file_) {
    if (data_file_.WriteFieldDefinitions()) written = true;
  } else if (&File == &index_file_) {
    if (index_file_.WriteIndexDefinitions(false)) written = true;
  }
  HeaderWritten = File.WriteHeader(written || Force);
  if ((written || HeaderWritten) && (ForceOSFlush || table_.ForceFlush())) File.Flush();
  if (AdjustBuffers) File.AdjustBuffers();
}

void TTableBlocks::FlushBuffers(const TFlushOptions& Options) {
  if (table_.ReadOnly()) return;
  if (table_.InTransaction()) {
    UpdateHeaderStamps(THeaderSet{.Data = Options.ForceDataHeader,
                                  .Index = Options.ForceIndexHeader,
                                  .Blob = Options.ForceBlobHeader});
    return;
  }
  if (journal_left_) {
    // The files still hold part of a flush of this table that failed and
    // could not be rolled back, and whatever the caches took in since was
    // built over them. The files go back first (raising while they cannot);
    // changes in the caches go with the caches, so that this flush fails as
    // one rolled back rather than drop them unseen.
    const bool changes = HoldsChanges();
    RecoverUnfinishedFlush();
    if (changes) {
      ++flush_rollbacks_;
      table_.RaiseTableError(VEDRIX_WRITEERR);
    }
  }
  if (!JournalsFlushes()) {
    WriteFlush(Options);
    return;
  }
  // What the flush overwrites in place: each file's header, its
  // definitions when they changed, and the blocks it writes.
  const std::vector<TEngineFile*> files = JournalFiles();
  const TBufferedFile* cached[] = {&data_file_, &index_file_, &blob_file_};
  const std::int32_t header_writes[] = {
      data_file_.FieldsAreDirty() ? data_file_.HeaderSize() : kDataHeaderSize,
      index_file_.IndexesAreDirty() ? index_file_.HeaderSize() : kIndexHeaderSize,
      kBlobHeaderSize};
  // Whether a file's header may be written even with no block of its own:
  // the data header always is once anything else is written.
  const bool header_dirty[] = {
      true,
      index_file_.HeaderIsDirty() || index_file_.IndexesAreDirty() || Options.ForceIndexHeader,
      blob_file_.HeaderIsDirty() || Options.ForceBlobHeader};
  std::vector<std::vector<TTableUndoJournal::TRange>> ranges(files.size());
  // Definitions go in a write of their own before the header.
  bool writes_blocks = data_file_.FieldsAreDirty() || index_file_.IndexesAreDirty();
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
  const bool sync = Options.ForceOSFlush || table_.ForceFlush();
  try {
    UndoJournal().Save(files, ranges, sync);
  } catch (...) {
    // Nothing reached the files, but the changes in the caches go as they
    // do after a flush that failed later: the change failed as a whole.
    ++flush_rollbacks_;
    try {
      FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
    } catch (const std::exception&) {
    }
    throw;
  }
  const std::int32_t stamp = data_file_.LastUpdateStamp();
  try {
    WriteFlush(Options);
    // The data header, written last, ends the journal (its commit point)
    // where its first byte, written last and alone, now differs from the one
    // the journal saved. A flush that syncs empties it all the same: there
    // the header may reach the disk before blocks written ahead of it. So
    // does a flush that did not write the data header, or left that byte as
    // it was (an emptied table's stamp starts again from 0): its journal
    // would read as unfinished. A commit
    // that cannot be written leaves the journal whole: the flush is then
    // undone here like one that failed part-way, not later by whoever opens
    // the table next, over whatever was written since.
    if (sync || data_file_.LastUpdateStamp() == stamp ||
        !UndoJournal().PassedCommitPoint(data_file_.DiskHeaderImage(kDataHeaderSize))) {
      UndoJournal().Commit(sync);
    }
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

void TTableBlocks::WriteFlush(const TFlushOptions& Options) {
  const bool AdjustBuffers = Options.AdjustBuffers;
  const bool ForceOSFlush = Options.ForceOSFlush;
  bool data_written = false;
  bool index_written = false;
  bool blob_written = false;
  // BLOB blocks and index pages before the records and the data header
  // that refer to them.
  if (HasBlobFields()) {
    FlushFile(blob_file_, Options.ForceBlobHeader, ForceOSFlush, AdjustBuffers, blob_written);
  }
  FlushFile(index_file_, Options.ForceIndexHeader, ForceOSFlush, AdjustBuffers, index_written);
  FlushFile(data_file_, Options.ForceDataHeader, ForceOSFlush, AdjustBuffers, data_written);
  // The data file's stamp is what other processes compare.
  if ((index_written || blob_written) && !data_written && data_file_.IsOpen()) {
    data_file_.WriteHeader(true);
    if (ForceOSFlush || table_.ForceFlush()) data_file_.Flush();
  }
}

bool TTableBlocks::HoldsChanges() const {
  const TBufferedFile* files[] = {&data_file_, &index_file_, HasBlobFields() ? &blob_file_ : nullptr};
  for (const TBufferedFile* file : files) {
    if (file != nullptr && file->IsOpen() && !file->PendingWrites().empty()) return true;
  }
  return data_file_.HeaderIsDirty() || data_file_.FieldsAreDirty() || index_file_.HeaderIsDirty() ||
         index_file_.IndexesAreDirty() || (HasBlobFields() && blob_file_.HeaderIsDirty());
}

bool TTableBlocks::JournalsFlushes() const {
  return !table_.ReadOnly() && !table_.Temporary() && !table_.DataDirectory().TablesInMemory() && data_file_.IsOpen();
}

std::vector<TEngineFile*> TTableBlocks::JournalFiles() const {
  return {&data_file_, index_file_.IsOpen() ? &index_file_ : nullptr,
          HasBlobFields() && blob_file_.IsOpen() ? &blob_file_ : nullptr};
}

bool TTableBlocks::FlushLeftUnfinished() {
  if (!JournalsFlushes()) return false;
  // Asked before change detection: the header in memory may be older than
  // the file's, so the file's own start is read when the journal needs it.
  return UndoJournal().Unfinished(&data_file_, nullptr);
}

bool TTableBlocks::RollBackUnfinishedFlush() {
  if (!JournalsFlushes() || table_.InTransaction()) return false;
  const bool lock = table_.DataTableLocks() != nullptr && !table_.DataTableLocks()->Holds(lsWriteLocked);
  if (lock) table_.DataTableLocks()->WriteLock(false);
  bool rolled_back = false;
  try {
    // RollBack looks again: another reader may have rolled it back meanwhile.
    rolled_back = UndoJournal().RollBack(JournalFiles(), table_.ForceFlush());
  } catch (...) {
    if (lock) table_.DataTableLocks()->WriteUnlock(false);
    throw;
  }
  if (lock) table_.DataTableLocks()->WriteUnlock(false);
  return rolled_back;
}

bool TTableBlocks::RecoverUnfinishedFlush(bool AtOpen) {
  if (!JournalsFlushes() || table_.InTransaction()) return false;
  // The data header as the disk holds it is known after the write lock's
  // change detection; an opener reads it afresh.
  const std::uint8_t* header = AtOpen ? nullptr : data_file_.DiskHeaderImage(kDataHeaderSize);
  if (!UndoJournal().Unfinished(&data_file_, header)) {
    if (journal_left_ && !AtOpen) {
      // Another user rolled this table's failed flush back. That puts the
      // data header back as it was, stamp and all, so change detection does
      // not see it: what the caches read from the files meanwhile goes.
      journal_left_ = false;
      FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
      return true;
    }
    // An opener also takes away what finished flushes left in the file
    // (their writer died, or has not closed the table yet), when no writer
    // is at work: only a cleaning, never worth a wait.
    if (!AtOpen) return false;
    const bool finished = UndoJournal().Pending();
    if (!finished && !UndoJournal().HasLeftOver()) return false;
    const bool lock = table_.DataTableLocks() != nullptr && !table_.DataTableLocks()->Holds(lsWriteLocked);
    if (lock && !table_.DataTableLocks()->TryWriteLock()) return false;
    bool rolled_back = false;
    try {
      // Under the write lock no flush runs: the journal of a finished one
      // is only emptied (one whose writer died since is rolled back).
      if (finished) rolled_back = UndoJournal().RollBack(JournalFiles(), table_.ForceFlush());
    } catch (...) {
      if (lock) table_.DataTableLocks()->WriteUnlock(false);
      throw;
    }
    try {
      UndoJournal().CutLeftOver();
    } catch (const std::exception&) {
    }
    if (lock) table_.DataTableLocks()->WriteUnlock(false);
    if (rolled_back) FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
    return rolled_back;
  }
  // A live writer empties its journal before it gives the write lock back.
  const bool rolled_back = RollBackUnfinishedFlush();
  journal_left_ = false;
  if (rolled_back) FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
  return rolled_back;
}

void TTableBlocks::RecoverBeforeOpen(const std::function<TDataTableLocks*()>& LockEntry) {
  if (table_.ReadOnly() || table_.Temporary() || table_.DataDirectory().TablesInMemory()) return;
  // The usual case costs a look for the journal's file (or a read of its
  // mark while other users have the table open).
  if (!UndoJournal().Pending()) return;
  TEngineFile data;
  TEngineFile index;
  TEngineFile blob;
  std::vector<TEngineFile*> files{&data, &index, &blob};
  const TEngineFile* sources[] = {&data_file_, &index_file_, &blob_file_};
  for (std::size_t f = 0; f < files.size(); ++f) {
    files[f]->SetFileName(sources[f]->FileName());
    files[f]->SetExclusive(table_.Exclusive());
    try {
      files[f]->OpenFile();
    } catch (const EVEDRIXEngineError&) {
      // The data file's open reports its own failure; a table without an
      // index or BLOB file has no part of the journal to put back there.
      if (f == 0) return;
      files[f] = nullptr;
    }
  }
  // A finished flush's journal (its writer has not closed the table yet)
  // needs no lock. No flush of a live writer runs under the write lock: a
  // journal still unfinished then is one to roll back (RollBack looks again).
  if (!UndoJournal().Unfinished(&data, nullptr)) return;
  TDataTableLocks* const entry = LockEntry();
  const bool lock = entry != nullptr && !entry->Holds(lsWriteLocked);
  if (lock) entry->WriteLock(false);
  try {
    UndoJournal().RollBack(files, table_.ForceFlush());
  } catch (...) {
    if (lock) entry->WriteUnlock(false);
    throw;
  }
  if (lock) entry->WriteUnlock(false);
}

void TTableBlocks::UpdateHeaderStamps(const THeaderSet& Headers) {
  if (Headers.Data && data_file_.IsOpen()) data_file_.UpdateHeaderStamp();
  if (Headers.Index && index_file_.IsOpen()) index_file_.UpdateHeaderStamp();
  if (Headers.Blob && HasBlobFields() && blob_file_.IsOpen()) blob_file_.UpdateHeaderStamp();
  table_.MarkWrittenTo();
}

void TTableBlocks::FreeBuffers(const TFreeBuffersOptions& Options) {
  const bool AdjustBuffers = Options.AdjustBuffers;
  const bool ReadHeaders = Options.ReadHeaders;
  const bool ReadIndexes = Options.ReadIndexes;
  // Counted before the reads: one that fails leaves the stamps unknown.
  if (ReadHeaders) ++header_rereads_;
  TBufferedFile* files[] = {&data_file_, &index_file_,
                            HasBlobFields() ? &blob_file_ : nullptr};
  for (TBufferedFile* file : files) {
    if (file == nullptr || !file->IsOpen()) continue;
    file->FreeBuffers();
    if (AdjustBuffers) file->AdjustBuffers();
    if (ReadHeaders) file->ReadHeader();
  }
  if (ReadIndexes && index_file_.IsOpen()) index_file_.ReadIndexDefinitions();
}

void TTableBlocks::FlushOSBuffers() {
  if (table_.ReadOnly() || table_.ForceFlush()) return;
  if (data_file_.IsOpen()) data_file_.Flush();
  if (index_file_.IsOpen()) index_file_.Flush();
  if (HasBlobFields() && blob_file_.IsOpen()) blob_file_.Flush();
}

// ---------------------------------------------------------------------------
// Blocks

bool TTableBlocks::GetPage(TBufferCursor* DataCursor, std::uint8_t DefinitionPos,
                         std::int32_t PageNum, TPage*& PageToGet) {
  TPagePin page;
  const bool result = GetPage(DataCursor, DefinitionPos, PageNum, page);
  PageToGet = page.Detach();
  return result;
}

bool TTableBlocks::GetRecord(TBufferCursor* DataCursor, std::int32_t RecordNum, bool ReadAhead,
                           std::uint8_t Direction, TRecord*& RecordToGet) {
  TRecordPin record;
  const bool result =
      GetRecord(DataCursor, RecordNum, TReadRequest{ReadAhead, ToReadDirection(Direction)}, record);
  RecordToGet = record.Detach();
  return result;
}

bool TTableBlocks::GetBlock(TBufferCursor* DataCursor, std::int32_t BlockNum, bool ReadAhead,
                          std::uint8_t Direction, TBlock*& BlockToGet) {
  TBlockPin block;
  const bool result =
      GetBlock(DataCursor, BlockNum, TReadRequest{ReadAhead, ToReadDirection(Direction)}, block);
  BlockToGet = block.Detach();
  return result;
}

std::unique_ptr<TPage> TTableBlocks::CreatePage(std::uint8_t IndexPos) {
  auto page = std::make_unique<TPage>(index_file_);
  page->Initialize(IndexPos);
  return page;
}

std::unique_ptr<TRecord> TTableBlocks::CreateRecord() {
  auto record = std::make_unique<TRecord>(data_file_);
  record->Initialize(0);
  return record;
}

}  // namespace vedrix
