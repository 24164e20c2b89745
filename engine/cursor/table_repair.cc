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
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/cursor/blob_write_journal.h"
#include "engine/cursor/btree.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/table_repair_internal.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/date_utils.h"
#include "engine/lib/text/formatted_text.h"
#include "platform/format_settings.h"

namespace vedrix {

using repair_internal::kMaxInt32;
using repair_internal::Num;
using repair_internal::RecordRef;

namespace {

// The data-lost cause of a record whose unique key another record holds.
constexpr std::uint8_t kDataLossKeyViolation = 1;

// The local date and time now in the short date and long time format of the
// format settings (never the process locale).
std::string NowText() {
  const std::shared_ptr<const TFormatSettings> settings = GetFormatSettings();
  const TTimeStamp now = CurrentLocalTimeStamp();
  return FormatDateTimeText(settings->ShortDateFormat + " " + settings->LongTimeFormat, now.Date,
                            now.Time, *settings);
}

// The stepped progress of one step: a report whenever the percentage has
// grown by the session's progress step, and a closing 100.
class TStepProgress {
 public:
  TStepProgress(TLocalDataCursor& cursor, std::string text, std::uint16_t step)
      : cursor_(cursor), text_(std::move(text)), step_(step) {}
  void Report(std::int64_t done, std::int64_t total) {
    const auto percent = static_cast<std::uint16_t>(total > 0 ? done * 100 / total : 100);
    if (percent >= last_ + step_ && percent != last_) {
      cursor_.DoSteppedProgress(text_, percent);
      last_ = percent;
    }
  }
  void Finish() {
    if (last_ != 100) cursor_.DoSteppedProgress(text_, 100);
    last_ = 100;
  }

 private:
  TLocalDataCursor& cursor_;
  std::string text_;
  std::uint16_t step_;
  std::uint16_t last_ = 0;
};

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
  // The callbacks belong to this run: the close at its end clears them.
  const auto stepped = FSteppedProgress;
  const auto log = FLog;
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
    FSteppedProgress = stepped;
    FLog = log;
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
  table.RepairHeaders(this, verify, data_valid, index_valid, blob_valid);
  Run.Result = data_valid && index_valid && blob_valid;
  Run.IndexValid = index_valid;
  DoSteppedProgress(header_step, 100);

  // Record pass.
  const std::uint16_t step = DataSession().ProgressPercent();
  Run.VerifyNextID = table.GetLastRecordID();
  FRecordIDList.clear();
  FRecordIDList.reserve(static_cast<std::size_t>(std::max(0, table.PhysicalRecordsUsed())));
  Run.Resurrected.assign(static_cast<std::size_t>(table.PhysicalRecordsUsed()) + 1, false);
  for (std::uint8_t pos = 0; pos <= table.IndexCount(); ++pos) {
    Run.Trees.push_back(std::make_unique<TIndexTree>(table, pos, this));
  }
  TStepProgress records(*this,
                        verify ? "Verifying record, index, and BLOB data"
                               : "Repairing record, index, and BLOB data",
                        step);
  for (std::int32_t number = 1; number <= table.PhysicalRecordsUsed(); ++number) {
    RepairRecord(Run, number);
    records.Report(number, table.PhysicalRecordsUsed());
  }
  records.Finish();
  if (!verify) table.FlushBuffers();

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
  while (!table.GetRecord(this, RecordNumber,
                          TReadRequest{.ReadAhead = true, .Direction = TReadDirection::Forward},
                          pin)) {
    RefreshIfChanged();
  }
  std::vector<std::uint8_t>& image = Run.Image;
  image.assign(pin->Buffer(), pin->Buffer() + table.RecordSize());
  image.resize(std::max<std::size_t>(FRecordSize, image.size()), 0);
  std::int32_t id = GetRecordID(image.data());
  bool changed = false;
  bool relink = false;
  try {
    // RecordID: unique and not 0.
    auto at = std::lower_bound(FRecordIDList.begin(), FRecordIDList.end(), id);
    if (id == 0 || (at != FRecordIDList.end() && *at == id)) {
      DoLog(Run.Fixed("Record ID " + Num(id) + " for physical record # " + Num(RecordNumber) +
                      " is invalid"));
      Run.Result = false;
      if (verify) {
        Run.VerifyNextID = Run.VerifyNextID == kMaxInt32 ? 1 : Run.VerifyNextID + 1;
        id = Run.VerifyNextID;
      } else {
        id = table.GetNextRecordID();
        EncodeInt32(image.data() + kRecordIDOffset, id);
        changed = true;
      }
      at = std::lower_bound(FRecordIDList.begin(), FRecordIDList.end(), id);
    }
    if (at == FRecordIDList.end() || *at != id) FRecordIDList.insert(at, id);
    Run.LargestID = std::max(Run.LargestID, id);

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
      if (!Run.ForceIndexRebuild && Run.IndexValid) {
        for (std::size_t pos = 0; pos < Run.Trees.size() && Run.IndexValid; ++pos) {
          try {
            const std::vector<std::uint8_t> key =
                BuildKey(static_cast<std::uint8_t>(pos), image.data());
            if (!Run.Trees[pos]->KeyPointsToRecord(key.data(), RecordNumber)) {
              Run.IndexValid = false;
            }
          } catch (const std::exception&) {
            Run.IndexValid = false;
          }
        }
      }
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
  } catch (const std::exception& e) {
    DoLog("Unexpected error '" + std::string(e.what()) + "'" +
          (verify ? " during verification for physical record # " : " during repair for physical record # ") +
          RecordRef(RecordNumber, id) + "), " +
          (verify ? "continuing with verification" : "continuing with repair"));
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
      DoLog("Unexpected error '" + std::string(e.what()) + "'" +
            " during repair for physical record # " + RecordRef(RecordNumber, id) + "), " +
            "continuing with repair");
      Run.Result = false;
    }
  }
}

void TLocalDataCursor::RebuildIndexes(TRepairRun& Run) {
  TDataTable& table = *FDataTable;
  // Nothing of the record pass may stay unwritten while the index file is
  // started over.
  table.FlushBuffers();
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
  for (std::int32_t pass = 0; pass < passes; ++pass) {
    for (std::int32_t number = 1; number <= used; ++number) {
      progress.Report(static_cast<std::int64_t>(pass) * used + number,
                      static_cast<std::int64_t>(passes) * used);
      const bool resurrected = Run.Resurrected[static_cast<std::size_t>(number)];
      if (Run.RecoverDeletedRecords && resurrected != (pass == 1)) continue;
      std::int32_t id = 0;
      std::string violated_index;
      try {
        ReadStoredRecord(number, record);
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
          DoLog("Unexpected error '" + std::string(e.what()) + "'" +
                " during rebuild of index keys for physical record # " + RecordRef(number, id) +
                "), " + "continuing with repair");
        }
        Run.Result = false;
      } catch (const std::exception& e) {
        DoLog("Unexpected error '" + std::string(e.what()) + "'" +
              " during rebuild of index keys for physical record # " + RecordRef(number, id) +
              "), " + "continuing with repair");
        Run.Result = false;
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
    if (!Run.Resurrected[static_cast<std::size_t>(number)]) table.DecRecordCount();
  }
  table.FlushBuffers(TFlushOptions{.ForceIndexHeader = true});
}

void TLocalDataCursor::RepairCounters(TRepairRun& Run) {
  TDataTable& table = *FDataTable;
  const bool verify = Run.VerifyOnly;
  const std::int32_t last_id = table.GetLastRecordID();
  const std::int32_t next_id = verify ? Run.VerifyNextID : last_id;
  if (next_id < Run.LargestID || last_id == kMaxInt32) {
    DoLog(Run.Fixed("Invalid next available record ID of " + Num(next_id)));
    if (!verify) table.SetLastRecordID(Run.LargestID);
    Run.Result = false;
  }
  const std::int32_t last_auto_inc = table.GetLastAutoIncID();
  if (last_auto_inc < Run.LargestAutoInc || last_auto_inc == kMaxInt32) {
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
