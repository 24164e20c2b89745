// TTableBlocks: a table's blocks through the caches of its three files -
// pinning pages, records and BLOB blocks, the free chains, flushing the
// caches through the table's undo journal, dropping them, and change
// detection. A part of TDataTable, reached as `table.Blocks()`.
//
// Guarantees:
// - Flushing writes data, index, BLOB in that order; whenever the index or
//   BLOB header is written the data header is written too, so the data
//   file's update stamp moves with every change of the table (the stamp is
//   all that change detection compares). The operating system's buffers are
//   forced to disk only when asked or with the session's ForceBufferFlush.
// - Inside a transaction nothing reaches the files until the commit.
// - Outside a transaction every write of a flush is covered by the table's
//   undo journal: a flush that fails part-way puts the files back as they
//   were, drops the caches and raises.
// - When putting them back fails too (the disk is still full), the journal
//   stays, and this table object puts the files back before it next reads
//   with a fresh read lock, writes, starts a transaction or flushes; until
//   then each of those raises the write error, and a flush whose caches
//   hold changes raises it after the files went back (the changes go with
//   the caches), so that no commit builds on or drops a half-written flush.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/blob_file.h"
#include "engine/core/buffer_pin.h"
#include "engine/core/data_file.h"
#include "engine/core/data_table_types.h"
#include "engine/core/index_file.h"
#include "engine/core/index_page.h"
#include "engine/core/record_buffer.h"
#include "engine/core/table_undo_journal.h"

namespace vedrix {

class TDataTable;

// Thread-compatible, as its table.
class TTableBlocks {
 public:
  TTableBlocks(TDataTable& Table, TDataFile& Data, TIndexFile& Index, TBlobFile& Blob);
  TTableBlocks(const TTableBlocks&) = delete;
  TTableBlocks& operator=(const TTableBlocks&) = delete;

  // ---- flushing and dropping the caches ------------------------------------
  // Writes the dirty blocks of data, index and BLOB file in that order and
  // the headers that changed (or that Options force); inside a transaction
  // it only moves the forced headers' stamps. A flush that fails part-way
  // is rolled back (see above); FlushRollbacks counts those.
  void FlushBuffers(const TFlushOptions& Options = {});
  std::uint32_t FlushRollbacks() const { return flush_rollbacks_; }
  // Rolls back a flush that a dead writer (or a failed rollback) left
  // unfinished, under the table write lock unless the table is exclusive;
  // the caches are then read afresh. True when something was rolled back.
  // `AtOpen` also cuts the left-overs of committed journals when no writer
  // holds the table.
  bool RecoverUnfinishedFlush(bool AtOpen = false);
  // Before the files open and their headers are read: rolls back a flush
  // whose journal is unfinished (a writer that died, or whose rollback
  // failed on a full disk), whose header write may have been cut short.
  // Works on handles of its own, under the table write lock of the entry
  // `Locks` gives, asked for only when there is a journal (nullptr: an
  // exclusive open or no lock file). Raises when the rollback fails; a file
  // it cannot open is left to the open to report.
  void RecoverBeforeOpen(const std::function<TDataTableLocks*()>& Locks);
  // A failed flush's rollback failed too: its journal waits for the next
  // writer.
  bool FlushJournalLeft() const { return journal_left_; }
  // Whether the files hold part of a flush that did not finish (a writer
  // that died, or another process's failed flush whose rollback failed):
  // its journal is unfinished. For a reader under the table read lock,
  // reading the data header's start from the file when it must; one read
  // of the journal's start when there is one.
  bool FlushLeftUnfinished();
  // Rolls back an unfinished journal of another user under the table write
  // lock (unless this object holds it), leaving the caches as they are: for
  // a reader whose blocks and headers were all read while no such journal
  // waited, so that the files hold them again afterwards. True when
  // something was rolled back.
  bool RollBackUnfinishedFlush();
  // Moves the update stamps of the named headers without writing them.
  void UpdateHeaderStamps(const THeaderSet& Headers);
  // Drops every cached block of the three files without writing.
  void FreeBuffers(const TFreeBuffersOptions& Options = {});
  // How often the headers were read back from the files as the caches were
  // dropped (a transaction or a failed flush going back, a rollback of a
  // flush's journal). Their update stamps may go back then, to values that
  // another process's later commits write again: a cursor that remembered
  // the stamps it had seen compares this count too, so that it does not
  // take such a commit for what it saw before.
  std::uint32_t HeaderRereads() const { return header_rereads_; }
  void FlushOSBuffers();
  // When the data file's stamp moved: drops the caches and reads the index
  // and BLOB headers again. True when it did.
  bool PerformChangeDetection();

  // ---- the undo journal of flushes -------------------------------------------
  TTableUndoJournal& UndoJournal();
  // Lets go of the journal as the files close.
  void ReleaseUndoJournal();
  // Deletes the journal's file with the table's files.
  void DeleteUndoJournal();

  // ---- blocks ----------------------------------------------------------------
  // The cursor reaches the table's blocks and free chains only through
  // these operations, never through the file objects.
  //
  // Get pins the block in the handle, which releases it (buffer_pin.h). The
  // result is the cache's: false when taking the table read lock found
  // another process's change, and the caller starts its step over. A pinned
  // block stays valid until its handle releases it; FreeBuffers (also by a
  // rollback or a change detection) and closing the table drop every
  // buffer, so no pin may be held across them.
  bool GetPage(TBufferCursor* DataCursor, std::uint8_t DefinitionPos, std::int32_t PageNum,
               TPagePin& PageToGet) {
    return index_file_.GetBuffer(DataCursor, DefinitionPos, PageNum, TReadRequest{}, PageToGet);
  }
  bool GetRecord(TBufferCursor* DataCursor, std::int32_t RecordNum, TReadRequest Read,
                 TRecordPin& RecordToGet) {
    return data_file_.GetBuffer(DataCursor, 0, RecordNum, Read, RecordToGet);
  }
  bool GetBlock(TBufferCursor* DataCursor, TBlockNumber BlockNum, TReadRequest Read,
                TBlockPin& BlockToGet) {
    return blob_file_.GetBuffer(DataCursor, 0, BlockNum, Read, BlockToGet);
  }
  // The older forms: the caller releases with PutPage, PutRecord, PutBlock;
  // `Direction` 1 forward, other non-zero backward.
  bool GetPage(TBufferCursor* DataCursor, std::uint8_t DefinitionPos, std::int32_t PageNum,
               TPage*& PageToGet);
  void PutPage(TPage* PageToRelease) { index_file_.PutBuffer(PageToRelease); }
  bool GetRecord(TBufferCursor* DataCursor, std::int32_t RecordNum, bool ReadAhead,
                 std::uint8_t Direction, TRecord*& RecordToGet);
  void PutRecord(TRecord* RecordToRelease) { data_file_.PutBuffer(RecordToRelease); }
  bool GetBlock(TBufferCursor* DataCursor, std::int32_t BlockNum, bool ReadAhead,
                std::uint8_t Direction, TBlock*& BlockToGet);
  void PutBlock(TBlock* BlockToRelease) { blob_file_.PutBuffer(BlockToRelease); }

  // Free chains (the file's AllocateRecord/FreeRecord, AllocatePage/
  // FreePage, AllocateBlock/FreeBlock: the last freed is reused first, a
  // damaged chain raises the file's corruption code).
  bool AllocateRecord(TBufferCursor* DataCursor, TRecordPin& Record) {
    return data_file_.AllocateRecord(DataCursor, Record);
  }
  void FreeRecordToChain(TRecord& Record) { data_file_.FreeRecord(Record); }
  bool AllocatePage(TBufferCursor* DataCursor, std::uint8_t IndexPos, TPagePin& Page) {
    return index_file_.AllocatePage(DataCursor, IndexPos, Page);
  }
  void FreePageToChain(TPage& Page) { index_file_.FreePage(Page); }
  // Takes back the pages a failed tree change appended (TIndexFile::
  // RestorePageCount).
  void RestoreIndexPageCount(std::int32_t NextEndingPage, bool HeaderDirty) {
    index_file_.RestorePageCount(NextEndingPage, HeaderDirty);
  }
  bool AllocateBlock(TBufferCursor* DataCursor, TBlockPin& Block) {
    return blob_file_.AllocateBlock(DataCursor, Block);
  }
  void FreeBlockToChain(TBlock& Block) { blob_file_.FreeBlock(Block); }
  // Takes back a failed BLOB write's blocks (TBlobFile::RestoreBlockCount).
  void RestoreBlobBlockCount(std::int32_t NextFreeBlock, std::int32_t NextEndingBlock,
                             bool HeaderDirty) {
    blob_file_.RestoreBlockCount(NextFreeBlock, NextEndingBlock, HeaderDirty);
  }
  std::unique_ptr<TPage> CreatePage(std::uint8_t IndexPos);
  std::unique_ptr<TRecord> CreateRecord();

 private:
  // Whether flushes of this table go through the undo journal (not for
  // read-only, temporary or in-memory tables).
  bool JournalsFlushes() const;
  // Whether the caches hold anything a flush would write.
  bool HoldsChanges() const;
  // The journal's files: data, index and BLOB file (null when absent).
  std::vector<TEngineFile*> JournalFiles() const;
  // The flush's writes, in the order that makes the data header the last
  // to change.
  void WriteFlush(const TFlushOptions& Options);
  void FlushFile(TBufferedFile& File, bool Force, bool ForceOSFlush, bool AdjustBuffers,
                 bool& HeaderWritten);
  bool HasBlobFields() const { return data_file_.BlobFieldCount() > 0; }

  TDataTable& table_;
  TDataFile& data_file_;
  TIndexFile& index_file_;
  TBlobFile& blob_file_;
  std::unique_ptr<TTableUndoJournal> undo_journal_;
  std::uint32_t flush_rollbacks_ = 0;
  std::uint32_t header_rereads_ = 0;
  bool journal_left_ = false;  // a failed flush's rollback failed too
};

}  // namespace vedrix
