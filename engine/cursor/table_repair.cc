// Verify and repair of a closed table: the header step, the record pass
// (RecordIDs, hashes, index keys, BLOB chains, the free chain), the walk of
// every B-tree, the index rebuild and the fixes of the header counters.
//
// Verify reads only: every finding is logged and the record is checked as
// it would be after the fix, but nothing of the table changes, neither in
// the caches nor in the files. Repair writes its fixes through the table's
// caches and flushes them at the end.
//
// The index rebuild inserts the keys of the records that were live before
// the run first and those of records brought back by RecoverDeletedRecords
// afterwards, so that a record brought back never pushes a live record out
// of a unique index. A record whose unique key is taken loses none of the
// other records' keys: its own keys are taken out again before it is
// deleted.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/blob_file.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/cursor/blob_chains.h"
#include "engine/cursor/blob_write_journal.h"
#include "engine/btree/btree.h"
#include "engine/cursor/kept_keys_build.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/maintenance_access.h"
#include "engine/cursor/maintenance_progress.h"
#include "engine/cursor/table_repair_internal.h"
#include "engine/cursor/text_index.h"
#include "engine/core/text_index_defaults.h"
#include "engine/core/engine_file.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/scope_exit.h"
#include "platform/date_utils.h"
#include "platform/formatted_text.h"
#include "platform/format_settings.h"

namespace vedrix {

using repair_internal::kMaxInt32;
using repair_internal::Num;
using repair_internal::RecordRef;
using repair_internal::TRepairReader;

using maintenance::NowText;
using maintenance::TStepProgress;

namespace {

// "Unexpected error '...' during <step> for physical record # N (logical
// record ID of ID), continuing with <task>".
std::string UnexpectedError(const std::exception& e, const char* step, std::int32_t number,
                            std::int32_t id, const char* task) {
  return "Unexpected error '" + std::string(e.what()) + "'" + " during " + step +
         " for physical record # " + RecordRef(number, id) + "), " + "continuing with " + task;
}

// The data file's free chain can be walked to its end: no cycle, only
// deleted records, no link out of the file.
bool FreeChainSound(TDataTable& table, TLocalDataCursor& cursor) {
  try {
    TRepairReader reader(cursor, 1);
    std::int32_t count = 0;
    // A read that must wait for the lock is tried again.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (table.DataFile().CountFreeRecords(&reader, count)) return true;
    }
    return true;
  } catch (const EVEDRIXEngineError&) {
    return false;
  }
}

// Passes the header lines on to the cursor's log and notes a finding that
// cannot be fixed.
class THeaderLogWatch final : public THeaderRepairLog {
 public:
  explicit THeaderLogWatch(THeaderRepairLog& log) : log_(log) {}
  void DoLog(const std::string& text) override {
    static const std::string kUnfixable = ", error cannot be fixed";
    if (text.ends_with(kUnfixable)) Unfixable = true;
    log_.DoLog(text);
  }
  // The record pass sets the live record count.
  bool CountsLiveRecords() const override { return true; }
  bool Unfixable = false;

 private:
  THeaderRepairLog& log_;
};

// The table's data file exists and its index file does not.
bool IndexFileMissing(TDataDirectory& directory, const std::string& table, bool temporary) {
  const TEngineSettings& engine = directory.Settings();
  const std::string base = directory.TableFolder() + table;
  const auto exists = [&](const std::string& extension) {
    TEngineFile file;
    file.SetFileName(base + extension);
    file.SetInMemory(directory.InMemory());
    return file.Exists();
  };
  return exists(temporary ? engine.DataTempExtension : engine.DataExtension) &&
         !exists(temporary ? engine.IndexTempExtension : engine.IndexExtension);
}

// The data-lost cause of a record whose unique key another record holds.
constexpr std::uint8_t kDataLossKeyViolation = 1;

}  // namespace

void TMaintenanceAccess::EmptyStoredRecordBlobs(TLocalDataCursor& Cursor, std::uint8_t* Record) {
  TBlobWriteJournal journal(*Cursor.DataTable());
  TBlobChains(Cursor).EmptyRecord(Record, journal);
}

// Checks (VerifyOnly) or repairs the closed table: headers, records,
// BLOB chains, counters and indexes, one log line per finding; true when
// nothing wrong was found.
bool TLocalDataCursor::RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool /*SendProgress*/,
                                   bool /*SendLog*/, bool ForceIndexRebuild,
                                   bool RecoverDeletedRecords) {
  return TTableRepair(*this).Repair(VerifyOnly, FixBlobSignatures, ForceIndexRebuild, RecoverDeletedRecords);
}

bool TTableRepair::Repair(bool VerifyOnly, bool FixBlobSignatures, bool ForceIndexRebuild,
                          bool RecoverDeletedRecords) {
  cursor_.CheckTransaction();
  cursor_.CheckNotOpen();
  cursor_.CheckExclusive();
  if (!VerifyOnly) cursor_.CheckNotReadOnly();
  run_ = TRepairRun{};
  run_.VerifyOnly = VerifyOnly;
  run_.FixBlobSignatures = FixBlobSignatures;
  // Bringing records back is a change: verify reports the table as it is.
  run_.RecoverDeletedRecords = RecoverDeletedRecords && !VerifyOnly;
  run_.ForceIndexRebuild = ForceIndexRebuild || run_.RecoverDeletedRecords;
  // The open of a table whose index file is missing makes a new one:
  // verify, which never writes, reports the missing file instead.
  if (VerifyOnly && IndexFileMissing(cursor_.DataDirectory(), cursor_.TableName(), cursor_.Temporary())) {
    cursor_.DoLog("Verification of table " + cursor_.TableName() + " " + "started at " + NowText());
    cursor_.DoLog("The index file of table " + cursor_.TableName() + " is missing");
    cursor_.DoLog("Verification of table " + cursor_.TableName() + " " + "completed at " + NowText());
    return false;
  }
  cursor_.SetRepairing(true);
  cursor_.SetRepairRecreatesBlobFile(!VerifyOnly);
  const TScopeExit reset_blob_option([this] { cursor_.SetRepairRecreatesBlobFile(false); });
  bool result = false;
  try {
    cursor_.OpenCursor();
    // Files this process may not write open for reading only: a repair
    // would find and "fix" everything and write nothing.
    if (!VerifyOnly && cursor_.DataTable()->ReadOnly()) TMaintenanceAccess::RaiseError(cursor_, VEDRIX_OSEACCES);
    result = RunRepair();
  } catch (...) {
    try {
      cursor_.CloseCursor(true);
    } catch (const std::exception&) {
    }
    cursor_.SetRepairing(false);
    throw;
  }
  cursor_.CloseCursor(true);
  cursor_.SetRepairing(false);
  return result;
}

bool TTableRepair::RunRepair() {
  TDataTable& table = *cursor_.DataTable();
  const bool verify = run_.VerifyOnly;
  cursor_.DoLog((verify ? "Verification of table " : "Repair of table ") + cursor_.TableName() + " " + "started at " +
        NowText());

  // Headers.
  const std::string header_step = verify ? "Verifying headers" : "Repairing headers";
  maintenance::ReportStep(cursor_, header_step, 0);
  bool data_valid = true;
  bool index_valid = true;
  bool blob_valid = true;
  // A data header finding that cannot be fixed stops the repair before
  // anything changes (the data file's repair then changed nothing): the
  // other headers are only checked.
  THeaderLogWatch watch(cursor_);
  // The BLOB block size first: a repair that cannot know it stops before
  // any header repair changes a file.
  const TBlockSizeVerdict block_size = JudgeBlobBlockSize();
  if (block_size.Kind == TBlockSizeVerdict::TKind::Unknown) {
    const std::string text = "BLOB block size in table header does not match the BLOB file";
    if (!verify) {
      cursor_.DoLog(text + ", error cannot be fixed");
      table.DataFile().RaiseTableError(VEDRIX_HEADERCORRUPT);
    }
    cursor_.DoLog(text);
    data_valid = false;
  }
  data_valid = table.DataFile().RepairHeader(&watch, verify) && data_valid;
  const bool check_only = verify || watch.Unfixable;
  // Blocks are read at the size the BLOB file shows from here on; verify
  // (and a repair that stops) only while it runs.
  bool reads_shown_size = false;
  const TScopeExit header_size_again([&] {
    if (reads_shown_size) table.BlobFile().UseBlockSize(0);
  });
  if (block_size.Kind == TBlockSizeVerdict::TKind::Shown) {
    cursor_.DoLog(check_only ? "Invalid BLOB block size in table header"
                             : "Invalid BLOB block size in table header, error fixed");
    data_valid = false;
    if (check_only) {
      table.BlobFile().UseBlockSize(block_size.Size);
      reads_shown_size = true;
    } else {
      table.DataFile().SetBlobBlockSize(block_size.Size);
      table.BlobFile().UseBlockSize(0);
    }
  }
  index_valid = table.IndexFile().RepairHeader(&cursor_, check_only);
  if (table.HasBlobFields() && table.BlobFile().IsOpen()) {
    blob_valid = table.BlobFile().RepairHeader(&cursor_, check_only);
  }
  run_.Result = data_valid && index_valid && blob_valid;
  run_.IndexValid = index_valid;
  if (table.MissingBlobFile()) {
    cursor_.DoLog("The BLOB file of table " + cursor_.TableName() + " is missing, error fixed, " +
                  "an empty BLOB file was created");
    run_.BlobFileRecreated = true;
    run_.Result = false;
  }
  if (!verify && watch.Unfixable) {
    // Records laid out by a header that cannot be repaired cannot be
    // checked either: the files stay as they were.
    cursor_.DoLog("Repair of table " + cursor_.TableName() + " " + "stopped at " + NowText() +
          ", the table header cannot be repaired");
    return false;
  }
  // The repaired headers (the free chain emptied, to be built again in the
  // record pass) go to the files at once: a later pass that sees the files
  // change reads the headers again, and must not find the damaged ones.
  if (!verify) {
    table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true,
                                     .ForceIndexHeader = true,
                                     .ForceBlobHeader = table.HasBlobFields()});
  }
  // The full-text word rules.
  try {
    TMaintenanceAccess::ReadTextIndexParams(cursor_);
  } catch (const std::exception&) {
    cursor_.DoLog(run_.Fixed("Invalid or corrupt text indexing parameters in index"));
    if (!verify) {
      TLocaleStringList stop_words;
      TCharSet space;
      TCharSet include;
      DefaultTextIndexParams(stop_words, space, include);
      TMaintenanceAccess::SetTextIndexParams(cursor_, &stop_words.Texts(), space, include);
    }
    run_.IndexValid = false;
  }
  maintenance::ReportStep(cursor_, header_step, 100);

  // Record pass.
  const std::uint16_t step = cursor_.DataSession().ProgressPercent();
  run_.VerifyNextID = table.Headers().GetLastRecordID();
  record_ids_.clear();
  {
    TDataFile& data = table.DataFile();
    // (A damaged count may be any integer.)
    run_.RecordsUsed = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::int64_t{data.Header().NextEndingRecord} - 1, 0, data.BlocksInFile()));
  }
  // Verify reads the records through the definitions as they stand: the
  // image covers every field they place, even beyond the record.
  run_.ImageSize = std::max<std::size_t>(cursor_.Layout().RecordSize(), static_cast<std::size_t>(table.Headers().RecordSize()));
  for (const TFieldDefinition* field : cursor_.StoredFieldDefinitions()) {
    run_.ImageSize = std::max<std::size_t>(
        run_.ImageSize, std::size_t{field->Offset} + std::size_t{field->DataSize} + 1);
  }
  run_.Resurrected.assign(static_cast<std::size_t>(run_.RecordsUsed) + 1, false);
  if (table.HasBlobFields() && table.BlobFile().IsOpen()) {
    run_.BlocksUsed = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(table.Headers().PhysicalBlocksUsed(), 0, table.BlobFile().BlocksInFile()));
  }
  run_.BlockOwned.assign(static_cast<std::size_t>(run_.BlocksUsed) + 1, false);
  run_.BlockSeen.assign(run_.BlockOwned.size(), 0);
  for (std::uint8_t pos = 0; pos <= table.Headers().IndexCount(); ++pos) {
    run_.Trees.push_back(std::make_unique<TIndexTree>(table, pos, &cursor_));
  }
  run_.HasTextIndex = TTextIndex(cursor_).HasFields();
  run_.TextTree = std::make_unique<TIndexTree>(table, kTextIndexSlot, &cursor_);
  if (!run_.ForceIndexRebuild && run_.IndexValid && !CollectIndexKeys()) run_.IndexValid = false;
  TStepProgress records(cursor_,
                        verify ? "Verifying record, index, and BLOB data"
                               : "Repairing record, index, and BLOB data",
                        step);
  for (std::int32_t number = 1; number <= run_.RecordsUsed; ++number) {
    RepairRecord(number);
    records.Report(number, run_.RecordsUsed);
  }
  records.Finish();
  if (run_.BlobFileRecreated) {
    cursor_.DoLog(Num(static_cast<std::int32_t>(run_.BlobValuesLost)) +
                  " BLOB values were lost with the missing BLOB file, their fields are now empty");
  }
  // The free chain: appends take their records from it, so a cycle, a live
  // record in it or a link out of the file breaks the table's next inserts.
  // Repair built it again in the record pass; verify walks it as it is.
  // (A physical record count the file does not hold is a header finding
  // already, and no chain can be walked against it.)
  if (verify && run_.RecordsUsed == std::int64_t{table.DataFile().Header().NextEndingRecord} - 1 &&
      !FreeChainSound(table, cursor_)) {
    cursor_.DoLog("Invalid free record chain in table");
    run_.Result = false;
  }
  run_.LeafKeys.clear();
  run_.TextEntries.clear();
  // The chain the pass built, with the records.
  if (!verify) table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true});

  // Tree walk: together with the record pass (every live record's key
  // present) the key count shows that no key is left over.
  if (run_.IndexValid && !run_.ForceIndexRebuild) {
    TStepProgress walk(cursor_, verify ? "Verifying index data" : "Repairing index data", step);
    const std::uint8_t count = table.Headers().IndexCount();
    for (std::uint8_t pos = 0; pos <= count && run_.IndexValid; ++pos) {
      try {
        if (!run_.Trees[pos]->VerifyTree(run_.LiveCount)) run_.IndexValid = false;
      } catch (const std::exception&) {
        run_.IndexValid = false;
      }
      walk.Report(count > 0 ? pos : 1, count > 0 ? count : 1);
    }
    // The full-text index holds exactly the keys of the live records.
    if (run_.IndexValid && run_.HasTextIndex) {
      try {
        if (!run_.TextTree->VerifyTree(static_cast<std::int32_t>(run_.TextKeyCount))) {
          run_.IndexValid = false;
        }
      } catch (const std::exception&) {
        run_.IndexValid = false;
      }
    }
    walk.Finish();
  }

  if (run_.ForceIndexRebuild || !run_.IndexValid) {
    if (verify) {
      cursor_.DoLog("Indexes do not match record data and are invalid");
    } else {
      if (!run_.ForceIndexRebuild) {
        cursor_.DoLog("Indexes do not match record data and are invalid, starting to fix indexes");
      }
      RebuildIndexes();
      if (!run_.ForceIndexRebuild) cursor_.DoLog("Invalid indexes fixed");
    }
    if (!run_.ForceIndexRebuild) run_.Result = false;
  }

  RepairCounters();
  if (!verify) {
    table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true,
                                     .ForceIndexHeader = true,
                                     .ForceBlobHeader = table.HasBlobFields()});
  }
  cursor_.DoLog((verify ? "Verification of table " : "Repair of table ") + cursor_.TableName() + " " +
        "completed at " + NowText());
  return run_.Result;
}

void TTableRepair::RepairRecord(std::int32_t RecordNumber) {
  TDataTable& table = *cursor_.DataTable();
  const bool verify = run_.VerifyOnly;
  TRecordPin pin;
  TRepairReader reader(cursor_, run_.RecordsUsed - RecordNumber + 1);
  while (!table.Blocks().GetRecord(&reader, RecordNumber,
                          TReadRequest{.ReadAhead = true, .Direction = TReadDirection::Forward},
                          pin)) {
    cursor_.RefreshIfChanged();
  }
  std::vector<std::uint8_t>& image = run_.Image;
  image.assign(pin->Buffer(), pin->Buffer() + table.Headers().RecordSize());
  image.resize(std::max<std::size_t>(run_.ImageSize, image.size()), 0);
  std::int32_t id = cursor_.Layout().GetRecordID(image.data());
  bool changed = false;
  bool relink = false;
  try {
    // RecordID: unique and not 0.
    if (id == 0 || record_ids_.contains(id)) {
      cursor_.DoLog(run_.Fixed("Record ID " + Num(id) + " for physical record # " + Num(RecordNumber) +
                      " is invalid"));
      run_.Result = false;
      // The new ID is one no record seen so far holds (a later record
      // holding it is then the duplicate).
      if (verify) {
        do {
          run_.VerifyNextID = run_.VerifyNextID == kMaxInt32 ? 1 : run_.VerifyNextID + 1;
        } while (record_ids_.contains(run_.VerifyNextID));
        id = run_.VerifyNextID;
      } else {
        do {
          id = table.Headers().GetNextRecordID();
        } while (record_ids_.contains(id));
        EncodeInt32(image.data() + kRecordIDOffset, id);
        changed = true;
      }
    }
    // IDs mostly grow with the record number: the end is the usual place.
    record_ids_.insert(record_ids_.end(), id);
    run_.LargestID = std::max(run_.LargestID, id);
    if (id != kMaxInt32) run_.LargestIDBelowMax = std::max(run_.LargestIDBelowMax, id);

    bool live = image[kRecordStatusOffset] == kRecordLive;
    bool resurrected = false;
    if (!live) {
      if (run_.RecoverDeletedRecords) {
        image[kRecordStatusOffset] = kRecordLive;
        EncodeInt32(image.data() + kRecordNumberOffset, 0);
        changed = true;
        live = true;
        resurrected = true;
        run_.Resurrected[static_cast<std::size_t>(RecordNumber)] = true;
      } else if (!verify) {
        // The header repair emptied the free chain: it is built again here.
        relink = true;
      }
    }

    if (live) {
      if (RepairFieldValues(RecordNumber, id, image.data())) changed = true;
      const TMD5Digest hash = cursor_.CalcRecordHash(image.data());
      if (std::memcmp(hash.data(), image.data() + kRecordHashOffset, kMD5DigestSize) != 0) {
        cursor_.DoLog(run_.Fixed("Checksum for physical record # " + RecordRef(RecordNumber, id) +
                        ") is invalid and " + "the data is most likely corrupted"));
        run_.Result = false;
        if (!verify) {
          std::memcpy(image.data() + kRecordHashOffset, hash.data(), kMD5DigestSize);
          changed = true;
        }
      }
      ++run_.LiveCount;
      if (cursor_.Layout().HasAutoIncFields()) {
        for (const TFieldDefinition* field : cursor_.StoredFieldDefinitions()) {
          if (field->DataType != dtINTEGER || field->SubType != stAUTOINC || field->ExpressionField) {
            continue;
          }
          if (field->Offset + 5 > table.Headers().RecordSize() || image[field->Offset] == 0) continue;
          const std::int32_t value = DecodeInt32(image.data() + field->Offset + 1);
          if (value != 0) run_.LargestAutoInc = std::max(run_.LargestAutoInc, value);
        }
      }
    }

    if (table.HasBlobFields() && RepairRecordBlobs(RecordNumber, image.data(), resurrected)) {
      changed = true;
    }
    // The index keys, the full-text keys among them, checked after the BLOB
    // chains (memo words come from the chains).
    if (live && !run_.ForceIndexRebuild && run_.IndexValid) {
      try {
        if (!RecordKeysPresent(RecordNumber, image.data())) run_.IndexValid = false;
      } catch (const std::exception&) {
        run_.IndexValid = false;
      }
    }
  } catch (const std::exception& e) {
    cursor_.DoLog(UnexpectedError(e, verify ? "verification" : "repair", RecordNumber, id,
                          verify ? "verification" : "repair"));
    run_.Result = false;
  }
  if (verify) return;
  if (changed) {
    std::memcpy(pin->Buffer(), image.data(), static_cast<std::size_t>(table.Headers().RecordSize()));
    pin->SetIsDirty(true);
  }
  if (relink) {
    try {
      table.Blocks().FreeRecordToChain(*pin);
      pin->SetIsDirty(true);
    } catch (const std::exception& e) {
      cursor_.DoLog(UnexpectedError(e, "repair", RecordNumber, id, "repair"));
      run_.Result = false;
    }
  }
}

void TTableRepair::RebuildIndexes() {
  TDataTable& table = *cursor_.DataTable();
  // Nothing of the record pass may stay unwritten while the index file is
  // started over.
  table.Blocks().FlushBuffers();
  // The word rules live in the index file: they are written again.
  cursor_.GetTextIndexParams();
  const std::vector<std::string> stop_words = cursor_.TextStopWords().Texts();
  TMaintenanceAccess::SetTextIndexParams(cursor_, &stop_words, cursor_.TextSpaceChars(), cursor_.TextIncludeChars());
  TMaintenanceAccess::EmptyIndex(cursor_);
  table.IndexFile().MarkIndexesDirty();
  run_.Trees.clear();
  for (std::uint8_t pos = 0; pos <= table.Headers().IndexCount(); ++pos) {
    run_.Trees.push_back(std::make_unique<TIndexTree>(table, pos, &cursor_));
  }
  TRebuildPass pass{.Progress = TStepProgress(cursor_, run_.ForceIndexRebuild ? "Rebuilding indexes" : "Repairing indexes",
                                              cursor_.DataSession().ProgressPercent()),
                    .Used = table.Headers().PhysicalRecordsUsed(),
                    // Records that were live first, records brought back
                    // after them.
                    .Passes = run_.RecoverDeletedRecords ? 2 : 1};
  if (TKeptKeysBuild::Fits(run_.Trees, pass.Used)) {
    RebuildIndexesSorted(pass);
  } else {
    RebuildIndexesByInserts(pass);
  }
  pass.Progress.Finish();
  DeleteLostRecords(pass);
  TMaintenanceAccess::WriteTextIndexParams(cursor_);
  table.Blocks().FlushBuffers(TFlushOptions{.ForceIndexHeader = true});
}

bool TTableRepair::ReadLiveRecord(std::int32_t RecordNumber, TRebuildPass& Pass) {
  TDataTable& table = *cursor_.DataTable();
  {
    TRepairReader reader(cursor_, Pass.Used - RecordNumber + 1);
    TRecordPin pin;
    while (!table.Blocks().GetRecord(&reader, RecordNumber, TReadRequest{.ReadAhead = true, .Direction = TReadDirection::Forward},
                            pin)) {
      cursor_.RefreshIfChanged();
    }
    Pass.Record.assign(pin->Buffer(), pin->Buffer() + table.Headers().RecordSize());
  }
  Pass.Record.resize(std::max<std::size_t>(cursor_.Layout().RecordSize(), Pass.Record.size()), 0);
  return cursor_.Layout().GetRecordStatus(Pass.Record.data()) != kRecordDeleted;
}

bool TTableRepair::VisitedInPass(std::int32_t PassNumber, std::int32_t RecordNumber) const {
  return !run_.RecoverDeletedRecords || run_.Resurrected[static_cast<std::size_t>(RecordNumber)] == (PassNumber == 1);
}

void TTableRepair::LoseForKeyViolation(std::int32_t RecordNumber, std::int32_t RecordID, const std::string& IndexName,
                                       TRebuildPass& Pass) {
  // The record is lost unless the data-lost callback says to keep it (no
  // callback: the record goes).
  bool keep_going = true;
  if (!Pass.StopAsking) {
    TMaintenanceAccess::AskDataLost(cursor_, kDataLossKeyViolation, IndexName, keep_going, Pass.StopAsking);
  }
  if (keep_going) {
    cursor_.DoLog("Error rebuilding index keys for physical record # " + RecordRef(RecordNumber, RecordID) + "), " +
                  "error fixed but physical record deleted");
    Pass.ToDelete.push_back(RecordNumber);
  } else {
    cursor_.DoLog("Error rebuilding index keys for physical record # " + RecordRef(RecordNumber, RecordID) + "), " +
                  "physical record kept without index keys");
  }
  run_.Result = false;
}

void TTableRepair::AddTextWords(std::int32_t RecordNumber, std::int32_t RecordID, const std::uint8_t* Record) {
  // The record keeps its keys when only its words fail (it stays reachable
  // through every other index).
  try {
    TMaintenanceAccess::AddStoredRecordTextWords(cursor_, Record, RecordNumber);
  } catch (const std::exception& e) {
    cursor_.DoLog(UnexpectedError(e, "rebuild of index keys", RecordNumber, RecordID, "repair"));
    run_.Result = false;
  }
}

void TTableRepair::RebuildIndexesSorted(TRebuildPass& Pass) {
  // The keys of the records are gathered per index and sorted first; the
  // pass then decides, in the order the inserts took, which records keep
  // their keys (a record loses them for a key a record kept before it
  // holds), with the same questions, log lines and progress; each tree is
  // built bottom-up from the kept records' keys at the end.
  TDataTable& table = *cursor_.DataTable();
  const std::int32_t used = Pass.Used;
  TKeptKeysBuild build(run_.Trees, used);
  std::vector<std::int32_t> ids(static_cast<std::size_t>(used) + 1, 0);
  std::vector<std::pair<std::int32_t, std::string>> failures;  // by record number, the log line
  std::vector<std::vector<std::uint8_t>> keys(run_.Trees.size());
  for (std::int32_t pass = 0; pass < Pass.Passes; ++pass) {
    for (std::int32_t number = 1; number <= used; ++number) {
      if (!VisitedInPass(pass, number)) continue;
      std::int32_t id = 0;
      try {
        if (!ReadLiveRecord(number, Pass)) continue;
        id = cursor_.Layout().GetRecordID(Pass.Record.data());
        ids[static_cast<std::size_t>(number)] = id;
        for (std::size_t pos = 0; pos < run_.Trees.size(); ++pos) {
          keys[pos] = cursor_.BuildKey(static_cast<std::uint8_t>(pos), Pass.Record.data());
        }
      } catch (const std::exception& e) {
        failures.emplace_back(number, UnexpectedError(e, "rebuild of index keys", number, id, "repair"));
        continue;
      }
      build.Add(number, keys);
    }
  }
  std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  build.Sort();
  for (std::int32_t pass = 0; pass < Pass.Passes; ++pass) {
    for (std::int32_t number = 1; number <= used; ++number) {
      Pass.Progress.Report(static_cast<std::int64_t>(pass) * used + number,
                           static_cast<std::int64_t>(Pass.Passes) * used);
      if (!VisitedInPass(pass, number)) continue;
      const auto failure = std::lower_bound(failures.begin(), failures.end(), number,
                                            [](const auto& f, std::int32_t n) { return f.first < n; });
      if (failure != failures.end() && failure->first == number) {
        cursor_.DoLog(failure->second);
        run_.Result = false;
        continue;
      }
      if (!build.Gathered(number)) continue;  // deleted
      const std::int32_t id = ids[static_cast<std::size_t>(number)];
      // A unique index names itself; a clash in another index does not.
      bool clash = false;
      std::string violated_index;
      for (const bool unique : {true, false}) {
        for (std::size_t pos = 0; pos < run_.Trees.size() && !clash; ++pos) {
          if (run_.Trees[pos]->KeyUnique() != unique || !build.KeyTaken(number, pos)) continue;
          clash = true;
          if (unique) violated_index = table.Headers().GetIndexDefinition(static_cast<std::uint8_t>(pos)).IndexName;
        }
      }
      if (clash) {
        LoseForKeyViolation(number, id, violated_index, Pass);
        continue;
      }
      build.Keep(number);
      if (run_.HasTextIndex) {
        try {
          TMaintenanceAccess::ReadStoredRecord(cursor_, number, Pass.Record);
        } catch (const std::exception& e) {
          cursor_.DoLog(UnexpectedError(e, "rebuild of index keys", number, id, "repair"));
          run_.Result = false;
          continue;
        }
        AddTextWords(number, id, Pass.Record.data());
      }
    }
  }
  build.BuildTrees(table);
}

void TTableRepair::RebuildIndexesByInserts(TRebuildPass& Pass) {
  TDataTable& table = *cursor_.DataTable();
  const std::int32_t used = Pass.Used;
  std::vector<std::vector<std::uint8_t>> keys;
  for (std::int32_t pass = 0; pass < Pass.Passes; ++pass) {
    for (std::int32_t number = 1; number <= used; ++number) {
      Pass.Progress.Report(static_cast<std::int64_t>(pass) * used + number,
                           static_cast<std::int64_t>(Pass.Passes) * used);
      if (!VisitedInPass(pass, number)) continue;
      std::int32_t id = 0;
      std::string violated_index;
      try {
        if (!ReadLiveRecord(number, Pass)) continue;
        id = cursor_.Layout().GetRecordID(Pass.Record.data());
        keys.clear();
        for (std::size_t pos = 0; pos < run_.Trees.size(); ++pos) {
          keys.push_back(cursor_.BuildKey(static_cast<std::uint8_t>(pos), Pass.Record.data()));
          TIndexTree& tree = *run_.Trees[pos];
          if (tree.KeyUnique() && tree.IndexKeyExists(keys.back().data())) {
            violated_index = table.Headers().GetIndexDefinition(static_cast<std::uint8_t>(pos)).IndexName;
            tree.RaiseKeyViolation();
          }
        }
        std::size_t added = 0;
        try {
          for (; added < run_.Trees.size(); ++added) run_.Trees[added]->AddIndexKey(keys[added].data(), number);
        } catch (...) {
          while (added-- > 0) run_.Trees[added]->RemoveIndexKey(keys[added].data());
          throw;
        }
        if (run_.HasTextIndex) AddTextWords(number, id, Pass.Record.data());
      } catch (const EVEDRIXEngineError& e) {
        if (e.ErrorCode() == VEDRIX_KEYVIOL) {
          LoseForKeyViolation(number, id, violated_index, Pass);
        } else {
          cursor_.DoLog(UnexpectedError(e, "rebuild of index keys", number, id, "repair"));
          run_.Result = false;
        }
      } catch (const std::exception& e) {
        cursor_.DoLog(UnexpectedError(e, "rebuild of index keys", number, id, "repair"));
        run_.Result = false;
      }
    }
  }
}

void TTableRepair::DeleteLostRecords(TRebuildPass& Pass) {
  // The records whose unique keys were taken go onto the free chain, their
  // BLOBs emptied as a delete empties them (the chains stay with the slot).
  TDataTable& table = *cursor_.DataTable();
  for (const std::int32_t number : Pass.ToDelete) {
    TMaintenanceAccess::ReadStoredRecord(cursor_, number, Pass.Record);
    if (table.HasBlobFields()) {
      TMaintenanceAccess::EmptyStoredRecordBlobs(cursor_, Pass.Record.data());
    }
    TRecordPin slot;
    while (!table.Blocks().GetRecord(&cursor_, number, TReadRequest{}, slot)) cursor_.RefreshIfChanged();
    std::memcpy(slot->Buffer(), Pass.Record.data(), static_cast<std::size_t>(table.Headers().RecordSize()));
    table.Blocks().FreeRecordToChain(*slot);
    slot->SetIsDirty(true);
    --run_.LiveCount;
    // A record brought back was never counted in the header.
    // (A damaged count is set from the live records afterwards.)
    if (!run_.Resurrected[static_cast<std::size_t>(number)] && table.Headers().RecordCount() > 0) {
      table.Headers().DecRecordCount();
    }
  }
}

void TTableRepair::RepairCounters() {
  TDataTable& table = *cursor_.DataTable();
  const bool verify = run_.VerifyOnly;
  const std::int32_t last_id = table.Headers().GetLastRecordID();
  const std::int32_t next_id = verify ? run_.VerifyNextID : last_id;
  // As with auto-increment values, a counter at the largest integer hands
  // out 1 next: a table holding the largest RecordID goes on from the
  // largest of its other IDs.
  const std::int32_t needed = run_.LargestID == kMaxInt32 ? run_.LargestIDBelowMax : run_.LargestID;
  if (next_id < needed || last_id == kMaxInt32) {
    cursor_.DoLog(run_.Fixed("Invalid next available record ID of " + Num(next_id)));
    if (!verify) table.Headers().SetLastRecordID(needed);
    run_.Result = false;
  }
  const std::int32_t last_auto_inc = table.Headers().GetLastAutoIncID();
  // After the largest integer the counter starts again from 1, so a stored
  // largest integer allows any counter.
  if (last_auto_inc < run_.LargestAutoInc && run_.LargestAutoInc != kMaxInt32) {
    cursor_.DoLog(run_.Fixed("Invalid next available auto-increment value of " + Num(last_auto_inc)));
    if (!verify) table.Headers().SetLastAutoIncID(run_.LargestAutoInc);
    run_.Result = false;
  }
  const std::int32_t count = table.Headers().RecordCount();
  if (count != run_.LiveCount) {
    if (run_.RecoverDeletedRecords) {
      cursor_.DoLog("Record count adjusted to reflect undeleted records");
    } else {
      cursor_.DoLog(run_.Fixed("Invalid total record count of " + Num(count)));
    }
    if (!verify) table.Headers().SetRecordCount(run_.LiveCount);
    run_.Result = false;
  }
}

}  // namespace vedrix
