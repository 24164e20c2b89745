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

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/cursor/blob_write_journal.h"
#include "engine/btree/btree.h"
#include "engine/btree/btree_build.h"
#include "engine/btree/btree_key_sort.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/maintenance_progress.h"
#include "engine/cursor/table_repair_internal.h"
#include "engine/cursor/text_index.h"
#include "engine/core/engine.h"
#include "engine/core/engine_file.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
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
  bool Unfixable = false;

 private:
  THeaderRepairLog& log_;
};

// The table's data file exists and its index file does not.
bool IndexFileMissing(TDataDirectory& directory, const std::string& table, bool temporary) {
  const TDataEngine& engine = GetDataEngine();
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

void TLocalDataCursor::EmptyIndex() { FDataTable->EmptyIndex(); }

void TLocalDataCursor::DoSteppedProgress(const std::string& StepText, std::uint16_t PercentDone) {
  if (FSteppedProgress.Procedure != nullptr) {
    FSteppedProgress.Procedure(FSteppedProgress.ClientData, StepText, PercentDone);
  }
}

bool TLocalDataCursor::RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool /*SendProgress*/,
                                   bool /*SendLog*/, bool ForceIndexRebuild,
                                   bool RecoverDeletedRecords) {
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  if (!VerifyOnly) CheckNotReadOnly();
  TRepairRun run;
  run.VerifyOnly = VerifyOnly;
  run.FixBlobSignatures = FixBlobSignatures;
  // Bringing records back is a change: verify reports the table as it is.
  run.RecoverDeletedRecords = RecoverDeletedRecords && !VerifyOnly;
  run.ForceIndexRebuild = ForceIndexRebuild || run.RecoverDeletedRecords;
  // The open of a table whose index file is missing makes a new one:
  // verify, which never writes, reports the missing file instead.
  if (VerifyOnly && IndexFileMissing(*FDataDirectory, FTableName, FTemporary)) {
    DoLog("Verification of table " + FTableName + " " + "started at " + NowText());
    DoLog("The index file of table " + FTableName + " is missing");
    DoLog("Verification of table " + FTableName + " " + "completed at " + NowText());
    return false;
  }
  FRepairing = true;
  bool result = false;
  try {
    OpenCursor();
    result = RunRepair(run);
  } catch (...) {
    try {
      CloseCursor(true);
    } catch (const std::exception&) {
    }
    FRepairing = false;
    throw;
  }
  CloseCursor(true);
  FRepairing = false;
  return result;
}

bool TLocalDataCursor::RunRepair(TRepairRun& Run) {
  TDataTable& table = *FDataTable;
  const bool verify = Run.VerifyOnly;
  DoLog((verify ? "Verification of table " : "Repair of table ") + FTableName + " " + "started at " +
        NowText());

  // Headers.
  const std::string header_step = verify ? "Verifying headers" : "Repairing headers";
  DoSteppedProgress(header_step, 0);
  bool data_valid = true;
  bool index_valid = true;
  bool blob_valid = true;
  // A data header finding that cannot be fixed stops the repair before
  // anything changes (the data file's repair then changed nothing): the
  // other headers are only checked.
  THeaderLogWatch watch(*this);
  data_valid = table.DataFile().RepairHeader(&watch, verify);
  const bool check_only = verify || watch.Unfixable;
  index_valid = table.IndexFile().RepairHeader(this, check_only);
  if (table.HasBlobFields() && table.BlobFile().IsOpen()) {
    blob_valid = table.BlobFile().RepairHeader(this, check_only);
  }
  Run.Result = data_valid && index_valid && blob_valid;
  Run.IndexValid = index_valid;
  if (!verify && watch.Unfixable) {
    // Records laid out by a header that cannot be repaired cannot be
    // checked either: the files stay as they were.
    DoLog("Repair of table " + FTableName + " " + "stopped at " + NowText() +
          ", the table header cannot be repaired");
    return false;
  }
  // The repaired headers (the free chain emptied, to be built again in the
  // record pass) go to the files at once: a later pass that sees the files
  // change reads the headers again, and must not find the damaged ones.
  if (!verify) {
    table.FlushBuffers(TFlushOptions{.ForceDataHeader = true,
                                     .ForceIndexHeader = true,
                                     .ForceBlobHeader = table.HasBlobFields()});
  }
  // The full-text word rules.
  try {
    ReadTextIndexParams();
  } catch (const std::exception&) {
    DoLog(Run.Fixed("Invalid or corrupt text indexing parameters in index"));
    if (!verify) {
      TLocaleStringList stop_words;
      TCharSet space;
      TCharSet include;
      TDataEngine::GetDefaultTextIndexParams(stop_words, space, include);
      SetTextIndexParams(&stop_words.Texts(), space, include);
    }
    Run.IndexValid = false;
  }
  DoSteppedProgress(header_step, 100);

  // Record pass.
  const std::uint16_t step = DataSession().ProgressPercent();
  Run.VerifyNextID = table.GetLastRecordID();
  FRecordIDList.clear();
  {
    TDataFile& data = table.DataFile();
    const std::int64_t length = data.RecordLength();
    const std::int64_t in_file =
        length > 0 ? std::max<std::int64_t>(0, data.GetSize() - data.HeaderSize()) / length : 0;
    // (A damaged count may be any integer.)
    Run.RecordsUsed = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::int64_t{data.Header().NextEndingRecord} - 1, 0, in_file));
  }
  // Verify reads the records through the definitions as they stand: the
  // image covers every field they place, even beyond the record.
  Run.ImageSize = std::max<std::size_t>(FRecordSize, static_cast<std::size_t>(table.RecordSize()));
  for (const TFieldDefinition* field : StoredFieldDefinitions()) {
    Run.ImageSize = std::max<std::size_t>(
        Run.ImageSize, std::size_t{field->Offset} + std::size_t{field->DataSize} + 1);
  }
  Run.Resurrected.assign(static_cast<std::size_t>(Run.RecordsUsed) + 1, false);
  Run.BlockOwned.assign(static_cast<std::size_t>(std::max(0, table.PhysicalBlocksUsed())) + 1, false);
  Run.BlockSeen.assign(Run.BlockOwned.size(), 0);
  for (std::uint8_t pos = 0; pos <= table.IndexCount(); ++pos) {
    Run.Trees.push_back(std::make_unique<TIndexTree>(table, pos, this));
  }
  Run.HasTextIndex = TTextIndex(*this).HasFields();
  Run.TextTree = std::make_unique<TIndexTree>(table, kTextIndexSlot, this);
  if (!Run.ForceIndexRebuild && Run.IndexValid && !CollectIndexKeys(Run)) Run.IndexValid = false;
  TStepProgress records(*this,
                        verify ? "Verifying record, index, and BLOB data"
                               : "Repairing record, index, and BLOB data",
                        step);
  for (std::int32_t number = 1; number <= Run.RecordsUsed; ++number) {
    RepairRecord(Run, number);
    records.Report(number, Run.RecordsUsed);
  }
  records.Finish();
  // The free chain: appends take their records from it, so a cycle, a live
  // record in it or a link out of the file breaks the table's next inserts.
  // Repair built it again in the record pass; verify walks it as it is.
  // (A physical record count the file does not hold is a header finding
  // already, and no chain can be walked against it.)
  if (verify && Run.RecordsUsed == std::int64_t{table.DataFile().Header().NextEndingRecord} - 1 &&
      !FreeChainSound(table, *this)) {
    DoLog("Invalid free record chain in table");
    Run.Result = false;
  }
  Run.LeafKeys.clear();
  Run.TextEntries.clear();
  // The chain the pass built, with the records.
  if (!verify) table.FlushBuffers(TFlushOptions{.ForceDataHeader = true});

  // Tree walk: together with the record pass (every live record's key
  // present) the key count shows that no key is left over.
  if (Run.IndexValid && !Run.ForceIndexRebuild) {
    TStepProgress walk(*this, verify ? "Verifying index data" : "Repairing index data", step);
    const std::uint8_t count = table.IndexCount();
    for (std::uint8_t pos = 0; pos <= count && Run.IndexValid; ++pos) {
      try {
        if (!Run.Trees[pos]->VerifyTree(Run.LiveCount)) Run.IndexValid = false;
      } catch (const std::exception&) {
        Run.IndexValid = false;
      }
      walk.Report(count > 0 ? pos : 1, count > 0 ? count : 1);
    }
    // The full-text index holds exactly the keys of the live records.
    if (Run.IndexValid && Run.HasTextIndex) {
      try {
        if (!Run.TextTree->VerifyTree(static_cast<std::int32_t>(Run.TextKeyCount))) {
          Run.IndexValid = false;
        }
      } catch (const std::exception&) {
        Run.IndexValid = false;
      }
    }
    walk.Finish();
  }

  if (Run.ForceIndexRebuild || !Run.IndexValid) {
    if (verify) {
      DoLog("Indexes do not match record data and are invalid");
    } else {
      if (!Run.ForceIndexRebuild) {
        DoLog("Indexes do not match record data and are invalid, starting to fix indexes");
      }
      RebuildIndexes(Run);
      if (!Run.ForceIndexRebuild) DoLog("Invalid indexes fixed");
    }
    if (!Run.ForceIndexRebuild) Run.Result = false;
  }

  RepairCounters(Run);
  if (!verify) {
    table.FlushBuffers(TFlushOptions{.ForceDataHeader = true,
                                     .ForceIndexHeader = true,
                                     .ForceBlobHeader = table.HasBlobFields()});
  }
  DoLog((verify ? "Verification of table " : "Repair of table ") + FTableName + " " +
        "completed at " + NowText());
  return Run.Result;
}

void TLocalDataCursor::RepairRecord(TRepairRun& Run, std::int32_t RecordNumber) {
  TDataTable& table = *FDataTable;
  const bool verify = Run.VerifyOnly;
  TRecordPin pin;
  TRepairReader reader(*this, Run.RecordsUsed - RecordNumber + 1);
  while (!table.GetRecord(&reader, RecordNumber,
                          TReadRequest{.ReadAhead = true, .Direction = TReadDirection::Forward},
                          pin)) {
    RefreshIfChanged();
  }
  std::vector<std::uint8_t>& image = Run.Image;
  image.assign(pin->Buffer(), pin->Buffer() + table.RecordSize());
  image.resize(std::max<std::size_t>(Run.ImageSize, image.size()), 0);
  std::int32_t id = GetRecordID(image.data());
  bool changed = false;
  bool relink = false;
  try {
    // RecordID: unique and not 0.
    if (id == 0 || FRecordIDList.contains(id)) {
      DoLog(Run.Fixed("Record ID " + Num(id) + " for physical record # " + Num(RecordNumber) +
                      " is invalid"));
      Run.Result = false;
      // The new ID is one no record seen so far holds (a later record
      // holding it is then the duplicate).
      if (verify) {
        do {
          Run.VerifyNextID = Run.VerifyNextID == kMaxInt32 ? 1 : Run.VerifyNextID + 1;
        } while (FRecordIDList.contains(Run.VerifyNextID));
        id = Run.VerifyNextID;
      } else {
        do {
          id = table.GetNextRecordID();
        } while (FRecordIDList.contains(id));
        EncodeInt32(image.data() + kRecordIDOffset, id);
        changed = true;
      }
    }
    // IDs mostly grow with the record number: the end is the usual place.
    FRecordIDList.insert(FRecordIDList.end(), id);
    Run.LargestID = std::max(Run.LargestID, id);
    if (id != kMaxInt32) Run.LargestIDBelowMax = std::max(Run.LargestIDBelowMax, id);

    bool live = image[kRecordStatusOffset] == kRecordLive;
    bool resurrected = false;
    if (!live) {
      if (Run.RecoverDeletedRecords) {
        image[kRecordStatusOffset] = kRecordLive;
        EncodeInt32(image.data() + kRecordNumberOffset, 0);
        changed = true;
        live = true;
        resurrected = true;
        Run.Resurrected[static_cast<std::size_t>(RecordNumber)] = true;
      } else if (!verify) {
        // The header repair emptied the free chain: it is built again here.
        relink = true;
      }
    }

    if (live) {
      const TMD5Digest hash = CalcRecordHash(image.data());
      if (std::memcmp(hash.data(), image.data() + kRecordHashOffset, kMD5DigestSize) != 0) {
        DoLog(Run.Fixed("Checksum for physical record # " + RecordRef(RecordNumber, id) +
                        ") is invalid and " + "the data is most likely corrupted"));
        Run.Result = false;
        if (!verify) {
          std::memcpy(image.data() + kRecordHashOffset, hash.data(), kMD5DigestSize);
          changed = true;
        }
      }
      ++Run.LiveCount;
      if (FHasAutoIncFields) {
        for (const TFieldDefinition* field : StoredFieldDefinitions()) {
          if (field->DataType != dtINTEGER || field->SubType != stAUTOINC || field->ExpressionField) {
            continue;
          }
          if (field->Offset + 5 > table.RecordSize() || image[field->Offset] == 0) continue;
          const std::int32_t value = DecodeInt32(image.data() + field->Offset + 1);
          if (value != 0) Run.LargestAutoInc = std::max(Run.LargestAutoInc, value);
        }
      }
    }

    if (table.HasBlobFields() && RepairRecordBlobs(Run, RecordNumber, image.data(), resurrected)) {
      changed = true;
    }
    // The index keys, the full-text keys among them, checked after the BLOB
    // chains (memo words come from the chains).
    if (live && !Run.ForceIndexRebuild && Run.IndexValid) {
      try {
        if (!RecordKeysPresent(Run, RecordNumber, image.data())) Run.IndexValid = false;
      } catch (const std::exception&) {
        Run.IndexValid = false;
      }
    }
  } catch (const std::exception& e) {
    DoLog(UnexpectedError(e, verify ? "verification" : "repair", RecordNumber, id,
                          verify ? "verification" : "repair"));
    Run.Result = false;
  }
  if (verify) return;
  if (changed) {
    std::memcpy(pin->Buffer(), image.data(), static_cast<std::size_t>(table.RecordSize()));
    pin->SetIsDirty(true);
  }
  if (relink) {
    try {
      table.FreeRecordToChain(*pin);
      pin->SetIsDirty(true);
    } catch (const std::exception& e) {
      DoLog(UnexpectedError(e, "repair", RecordNumber, id, "repair"));
      Run.Result = false;
    }
  }
}

void TLocalDataCursor::RebuildIndexes(TRepairRun& Run) {
  TDataTable& table = *FDataTable;
  // Nothing of the record pass may stay unwritten while the index file is
  // started over.
  table.FlushBuffers();
  // The word rules live in the index file: they are written again.
  GetTextIndexParams();
  const std::vector<std::string> stop_words = TextStopWords().Texts();
  SetTextIndexParams(&stop_words, TextSpaceChars(), TextIncludeChars());
  EmptyIndex();
  table.IndexFile().MarkIndexesDirty();
  Run.Trees.clear();
  for (std::uint8_t pos = 0; pos <= table.IndexCount(); ++pos) {
    Run.Trees.push_back(std::make_unique<TIndexTree>(table, pos, this));
  }
  TStepProgress progress(*this, Run.ForceIndexRebuild ? "Rebuilding indexes" : "Repairing indexes",
                         DataSession().ProgressPercent());
  const std::int32_t used = table.PhysicalRecordsUsed();
  // Records that were live first, records brought back after them.
  const std::int32_t passes = Run.RecoverDeletedRecords ? 2 : 1;
  std::vector<std::int32_t> to_delete;
  std::vector<std::uint8_t> record;
  bool stop_asking = false;
  std::int32_t key_bytes = 0;
  for (const auto& tree : Run.Trees) key_bytes += tree->KeySize();
  if (TIndexKeySort::Fits(used, key_bytes)) {
    // The keys of the records are gathered per index and sorted first; the
    // pass then decides, in the order the inserts took, which records keep
    // their keys (a record loses them for a key a record kept before it
    // holds), with the same questions, log lines and progress; each tree
    // is built bottom-up from the kept records' keys at the end.
    const auto visited = [&](std::int32_t pass, std::int32_t number) {
      return !Run.RecoverDeletedRecords || Run.Resurrected[static_cast<std::size_t>(number)] == (pass == 1);
    };
    std::vector<TIndexKeySort> sorts;
    sorts.reserve(Run.Trees.size());
    for (const auto& tree : Run.Trees) sorts.emplace_back(tree->Comparer(), tree->KeySize());
    std::vector<std::int32_t> gathered_at(static_cast<std::size_t>(used) + 1, -1);
    std::vector<std::int32_t> ids(static_cast<std::size_t>(used) + 1, 0);
    std::vector<std::pair<std::int32_t, std::string>> failures;  // by record number, the log line
    std::int32_t gathered = 0;
    std::vector<std::vector<std::uint8_t>> keys(Run.Trees.size());
    for (std::int32_t pass = 0; pass < passes; ++pass) {
      for (std::int32_t number = 1; number <= used; ++number) {
        if (!visited(pass, number)) continue;
        std::int32_t id = 0;
        try {
          {
            TRepairReader reader(*this, used - number + 1);
            TRecordPin pin;
            while (!table.GetRecord(&reader, number,
                                    TReadRequest{.ReadAhead = true, .Direction = TReadDirection::Forward},
                                    pin)) {
              RefreshIfChanged();
            }
            record.assign(pin->Buffer(), pin->Buffer() + table.RecordSize());
            record.resize(std::max<std::size_t>(FRecordSize, record.size()), 0);
          }
          if (GetRecordStatus(record.data()) == kRecordDeleted) continue;
          id = GetRecordID(record.data());
          ids[static_cast<std::size_t>(number)] = id;
          for (std::size_t pos = 0; pos < Run.Trees.size(); ++pos) {
            keys[pos] = BuildKey(static_cast<std::uint8_t>(pos), record.data());
          }
        } catch (const std::exception& e) {
          failures.emplace_back(number, UnexpectedError(e, "rebuild of index keys", number, id, "repair"));
          continue;
        }
        for (std::size_t pos = 0; pos < Run.Trees.size(); ++pos) sorts[pos].Add(keys[pos].data(), number);
        gathered_at[static_cast<std::size_t>(number)] = gathered++;
      }
    }
    std::sort(failures.begin(), failures.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // groups[pos][g]: the group of equal keys of gathered record g in index
    // pos; taken[pos][group]: a kept record holds that key.
    std::vector<std::vector<std::int32_t>> groups(Run.Trees.size());
    std::vector<std::vector<bool>> taken(Run.Trees.size());
    for (std::size_t pos = 0; pos < Run.Trees.size(); ++pos) {
      const std::int32_t runs = sorts[pos].SortIntoGroups(gathered_at, gathered, groups[pos]);
      taken[pos].assign(static_cast<std::size_t>(runs), false);
    }
    std::vector<bool> kept(static_cast<std::size_t>(gathered), false);
    for (std::int32_t pass = 0; pass < passes; ++pass) {
      for (std::int32_t number = 1; number <= used; ++number) {
        progress.Report(static_cast<std::int64_t>(pass) * used + number,
                        static_cast<std::int64_t>(passes) * used);
        if (!visited(pass, number)) continue;
        const auto failure = std::lower_bound(failures.begin(), failures.end(), number,
                                              [](const auto& f, std::int32_t n) { return f.first < n; });
        if (failure != failures.end() && failure->first == number) {
          DoLog(failure->second);
          Run.Result = false;
          continue;
        }
        const std::int32_t at = gathered_at[static_cast<std::size_t>(number)];
        if (at < 0) continue;  // deleted
        const auto g = static_cast<std::size_t>(at);
        const std::int32_t id = ids[static_cast<std::size_t>(number)];
        // A unique index names itself; a clash in another index does not.
        bool clash = false;
        std::string violated_index;
        for (const bool unique : {true, false}) {
          for (std::size_t pos = 0; pos < Run.Trees.size() && !clash; ++pos) {
            if (Run.Trees[pos]->KeyUnique() != unique) continue;
            if (!taken[pos][static_cast<std::size_t>(groups[pos][g])]) continue;
            clash = true;
            if (unique) violated_index = table.GetIndexDefinition(static_cast<std::uint8_t>(pos)).IndexName;
          }
        }
        if (clash) {
          // The record is lost unless the data-lost callback says to keep
          // it (no callback: the record goes).
          bool keep_going = true;
          if (!stop_asking && FDataLost.Procedure != nullptr) {
            FDataLost.Procedure(FDataLost.ClientData, kDataLossKeyViolation, violated_index, keep_going,
                                stop_asking);
          }
          if (keep_going) {
            DoLog("Error rebuilding index keys for physical record # " + RecordRef(number, id) + "), " +
                  "error fixed but physical record deleted");
            to_delete.push_back(number);
          } else {
            DoLog("Error rebuilding index keys for physical record # " + RecordRef(number, id) + "), " +
                  "physical record kept without index keys");
          }
          Run.Result = false;
          continue;
        }
        for (std::size_t pos = 0; pos < Run.Trees.size(); ++pos) {
          taken[pos][static_cast<std::size_t>(groups[pos][g])] = true;
        }
        kept[g] = true;
        // The record keeps its keys when only its words fail (it stays
        // reachable through every other index).
        if (Run.HasTextIndex) {
          try {
            ReadStoredRecord(number, record);
            AddStoredRecordTextWords(record.data(), number);
          } catch (const std::exception& e) {
            DoLog(UnexpectedError(e, "rebuild of index keys", number, id, "repair"));
            Run.Result = false;
          }
        }
      }
    }
    for (std::size_t pos = 0; pos < Run.Trees.size(); ++pos) {
      const TIndexKeySort& sorted = sorts[pos];
      TIndexTreeBuilder builder(table, static_cast<std::uint8_t>(pos));
      for (std::size_t i = 0; i < sorted.Size(); ++i) {
        const auto g = static_cast<std::size_t>(gathered_at[static_cast<std::size_t>(sorted.Record(i))]);
        if (!kept[g]) continue;
        if (!builder.Add(sorted.Key(i), sorted.Record(i))) throw std::logic_error("index build keys out of order");
      }
      builder.Finish();
    }
  } else {
    for (std::int32_t pass = 0; pass < passes; ++pass) {
      for (std::int32_t number = 1; number <= used; ++number) {
        progress.Report(static_cast<std::int64_t>(pass) * used + number,
                        static_cast<std::int64_t>(passes) * used);
        const bool resurrected = Run.Resurrected[static_cast<std::size_t>(number)];
        if (Run.RecoverDeletedRecords && resurrected != (pass == 1)) continue;
        std::int32_t id = 0;
        std::string violated_index;
        try {
          {
            TRepairReader reader(*this, used - number + 1);
            TRecordPin pin;
            while (!table.GetRecord(&reader, number,
                                    TReadRequest{.ReadAhead = true, .Direction = TReadDirection::Forward},
                                    pin)) {
              RefreshIfChanged();
            }
            record.assign(pin->Buffer(), pin->Buffer() + table.RecordSize());
            record.resize(std::max<std::size_t>(FRecordSize, record.size()), 0);
          }
          if (GetRecordStatus(record.data()) == kRecordDeleted) continue;
          id = GetRecordID(record.data());
          std::vector<std::vector<std::uint8_t>> keys;
          for (std::size_t pos = 0; pos < Run.Trees.size(); ++pos) {
            keys.push_back(BuildKey(static_cast<std::uint8_t>(pos), record.data()));
            TIndexTree& tree = *Run.Trees[pos];
            if (tree.KeyUnique() && tree.IndexKeyExists(keys.back().data())) {
              violated_index = table.GetIndexDefinition(static_cast<std::uint8_t>(pos)).IndexName;
              tree.RaiseKeyViolation();
            }
          }
          std::size_t added = 0;
          try {
            for (; added < Run.Trees.size(); ++added) {
              Run.Trees[added]->AddIndexKey(keys[added].data(), number);
            }
          } catch (...) {
            while (added-- > 0) Run.Trees[added]->RemoveIndexKey(keys[added].data());
            throw;
          }
          // The record keeps its keys when only its words fail (it stays
          // reachable through every other index).
          if (Run.HasTextIndex) {
            try {
              AddStoredRecordTextWords(record.data(), number);
            } catch (const std::exception& e) {
              DoLog(UnexpectedError(e, "rebuild of index keys", number, id, "repair"));
              Run.Result = false;
            }
          }
        } catch (const EVEDRIXEngineError& e) {
          if (e.ErrorCode() == VEDRIX_KEYVIOL) {
            // The record is lost unless the data-lost callback says to keep
            // it (no callback: the record goes).
            bool keep_going = true;
            if (!stop_asking && FDataLost.Procedure != nullptr) {
              FDataLost.Procedure(FDataLost.ClientData, kDataLossKeyViolation, violated_index,
                                  keep_going, stop_asking);
            }
            if (keep_going) {
              DoLog("Error rebuilding index keys for physical record # " + RecordRef(number, id) +
                    "), " + "error fixed but physical record deleted");
              to_delete.push_back(number);
            } else {
              DoLog("Error rebuilding index keys for physical record # " + RecordRef(number, id) +
                    "), " + "physical record kept without index keys");
            }
          } else {
            DoLog(UnexpectedError(e, "rebuild of index keys", number, id, "repair"));
          }
          Run.Result = false;
        } catch (const std::exception& e) {
          DoLog(UnexpectedError(e, "rebuild of index keys", number, id, "repair"));
          Run.Result = false;
        }
      }
    }
  }
  progress.Finish();

  // The records whose unique keys were taken go onto the free chain, their
  // BLOBs emptied as a delete empties them (the chains stay with the slot).
  for (const std::int32_t number : to_delete) {
    ReadStoredRecord(number, record);
    if (table.HasBlobFields()) {
      TBlobWriteJournal journal(table);
      EmptyRecordBlobs(record.data(), journal);
    }
    TRecordPin slot;
    while (!table.GetRecord(this, number, TReadRequest{}, slot)) RefreshIfChanged();
    std::memcpy(slot->Buffer(), record.data(), static_cast<std::size_t>(table.RecordSize()));
    table.FreeRecordToChain(*slot);
    slot->SetIsDirty(true);
    --Run.LiveCount;
    // A record brought back was never counted in the header.
    // (A damaged count is set from the live records afterwards.)
    if (!Run.Resurrected[static_cast<std::size_t>(number)] && table.RecordCount() > 0) {
      table.DecRecordCount();
    }
  }
  WriteTextIndexParams();
  table.FlushBuffers(TFlushOptions{.ForceIndexHeader = true});
}

void TLocalDataCursor::RepairCounters(TRepairRun& Run) {
  TDataTable& table = *FDataTable;
  const bool verify = Run.VerifyOnly;
  const std::int32_t last_id = table.GetLastRecordID();
  const std::int32_t next_id = verify ? Run.VerifyNextID : last_id;
  // As with auto-increment values, a counter at the largest integer hands
  // out 1 next: a table holding the largest RecordID goes on from the
  // largest of its other IDs.
  const std::int32_t needed = Run.LargestID == kMaxInt32 ? Run.LargestIDBelowMax : Run.LargestID;
  if (next_id < needed || last_id == kMaxInt32) {
    DoLog(Run.Fixed("Invalid next available record ID of " + Num(next_id)));
    if (!verify) table.SetLastRecordID(needed);
    Run.Result = false;
  }
  const std::int32_t last_auto_inc = table.GetLastAutoIncID();
  // After the largest integer the counter starts again from 1, so a stored
  // largest integer allows any counter.
  if (last_auto_inc < Run.LargestAutoInc && Run.LargestAutoInc != kMaxInt32) {
    DoLog(Run.Fixed("Invalid next available auto-increment value of " + Num(last_auto_inc)));
    if (!verify) table.SetLastAutoIncID(Run.LargestAutoInc);
    Run.Result = false;
  }
  const std::int32_t count = table.RecordCount();
  if (count != Run.LiveCount) {
    if (Run.RecoverDeletedRecords) {
      DoLog("Record count adjusted to reflect undeleted records");
    } else {
      DoLog(Run.Fixed("Invalid total record count of " + Num(count)));
    }
    if (!verify) table.SetRecordCount(Run.LiveCount);
    Run.Result = false;
  }
}

}  // namespace vedrix
