// Building a new secondary index over the records of an open table.
//
// The build works in two passes so that a build that stops leaves nothing
// behind: the first pass adds every live record's key to the new index and
// only notes the records whose key collides; the index file is backed up
// before and comes back from the backup when the build stops. Only once
// every record has been visited are the noted records dropped, each losing
// its keys in every index and going onto the free chain.
#include <cstring>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/lib/engine_error.h"
#include "engine/cursor/btree.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {

namespace {

constexpr std::uint8_t kDataLossUnknown = 0;
constexpr std::uint8_t kDataLossKeyViolation = 1;

}  // namespace

void TLocalDataCursor::AddSecondaryIndex(TIndexDefinition NewIndexDefinition) {
  CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  if (FDataTable == nullptr) RaiseError(VEDRIX_NOCURRREC);
  const TErrorContext context{.IndexName = NewIndexDefinition.IndexName};

  // Key size: flag byte plus key bytes per field, RecordID tail when not
  // unique; the whole key must fit the limits.
  std::int32_t key_size = 0;
  std::uint8_t field_count = 0;
  for (std::size_t i = 0; i < kMaxKeyFields && NewIndexDefinition.KeyFields[i] != 0; ++i) {
    const std::uint16_t number = NewIndexDefinition.KeyFields[i];
    if (number == kKeyFieldRecordID) {
      key_size += kRecordIDKeySize;
    } else if (number == kKeyFieldRecordHash) {
      key_size += kRecordHashKeySize;
    } else {
      const TFieldDefinition* field = FDataTable->GetFieldDefinitionByNumber(number);
      if (field == nullptr) RaiseError(VEDRIX_INVALIDKEY, context);
      key_size += GetFieldKeySize(*field) + 1;
    }
    ++field_count;
  }
  if (key_size == 0) RaiseError(VEDRIX_INVALIDKEY, context);
  if (!NewIndexDefinition.KeyUnique) key_size += 4;
  if (key_size > kMaxIndexKeySize || key_size > FDataTable->IndexPageBufferSize() / 3) {
    RaiseError(VEDRIX_INVALIDKEY, context);
  }
  NewIndexDefinition.KeySize = static_cast<std::uint16_t>(key_size);
  NewIndexDefinition.KeyFieldCount = field_count;

  // Nothing unwritten may be in the caches: a stopped build drops them.
  FlushBuffers(true, false, true, true, FDataTable->HasBlobFields());
  InternalBackupIndex(*FDataDirectory);
  dropped_by_last_build_ = 0;
  std::vector<std::int32_t> dropped;
  bool stopped = false;
  try {
    FDataTable->AddSecondaryIndex(NewIndexDefinition);
    const std::uint8_t position = FDataTable->IndexCount();
    TIndexTree tree(*FDataTable, position, this);
    const std::int32_t used = FDataTable->PhysicalRecordsUsed();
    bool stop_asking = false;
    std::uint16_t last_progress = 0;
    const std::uint16_t step = DataSession().ProgressPercent();
    std::vector<std::uint8_t> record;
    for (std::int32_t number = 1; number <= used && !stopped; ++number) {
      ReadStoredRecord(number, record);
      if (GetRecordStatus(record.data()) == kRecordDeleted) continue;
      std::uint8_t cause = kDataLossUnknown;
      std::string context_text;
      bool failed = false;
      try {
        const std::vector<std::uint8_t> key = BuildKey(position, record.data());
        tree.AddIndexKey(key.data(), number);
      } catch (const EVEDRIXEngineError& e) {
        failed = true;
        if (e.ErrorCode() == VEDRIX_KEYVIOL) {
          cause = kDataLossKeyViolation;
          context_text = NewIndexDefinition.IndexName;
        }
      } catch (const std::exception&) {
        failed = true;
      }
      if (failed) {
        bool keep_going = true;
        if (!stop_asking && FDataLost.Procedure != nullptr) {
          FDataLost.Procedure(FDataLost.ClientData, cause, context_text, keep_going, stop_asking);
        }
        if (keep_going) {
          dropped.push_back(number);
        } else {
          stopped = true;
        }
      }
      const auto percent = static_cast<std::uint16_t>(static_cast<std::int64_t>(number) * 100 / used);
      if (percent >= last_progress + step) {
        DoProgress(percent);
        last_progress = percent;
      }
    }
    if (last_progress != 100) DoProgress(100);

    if (!stopped) {
      // The records to drop lose their keys in every other index.
      for (const std::int32_t number : dropped) {
        ReadStoredRecord(number, record);
        for (std::uint8_t pos = 0; pos <= FDataTable->IndexCount(); ++pos) {
          if (pos == position) continue;
          TIndexTree other(*FDataTable, pos, this);
          const std::vector<std::uint8_t> key = BuildKey(pos, record.data());
          other.RemoveIndexKey(key.data());
        }
        TRecordPin slot;
        while (!FDataTable->GetRecord(this, number, TReadRequest{}, slot)) RefreshIfChanged();
        FDataTable->FreeRecordToChain(*slot);
        slot->SetIsDirty(true);
        slot.Release();
        FDataTable->DecRecordCount();
      }
      FlushBuffers(true, false, true, true, false);
    }
  } catch (...) {
    stopped = true;
    dropped.clear();
    try {
      FDataTable->FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
      InternalRestoreIndex(*FDataDirectory, false, true);
      FDataTable->FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
    } catch (const std::exception&) {
    }
    throw;
  }
  if (stopped) {
    FDataTable->FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
    InternalRestoreIndex(*FDataDirectory, false, true);
    FDataTable->FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
    return;
  }
  InternalRestoreIndex(*FDataDirectory, true, true);
  dropped_by_last_build_ = static_cast<std::int32_t>(dropped.size());
}

}  // namespace vedrix

namespace vedrix {

void TLocalDataCursor::RebuildPrimaryKeys() {
  TDataTable& table = *FDataTable;
  TIndexTree tree(table, 0, this);
  std::int32_t left_out = 0;
  std::vector<std::uint8_t> record;
  for (std::int32_t number = 1; number <= table.PhysicalRecordsUsed(); ++number) {
    {
      TRecordPin pin;
      while (!table.GetRecord(this, number, TReadRequest{.ReadAhead = true,
                                                          .Direction = TReadDirection::Forward},
                              pin)) {
        RefreshIfChanged();
      }
      if (pin->Status() == kRecordDeleted) continue;
      record.assign(pin->Buffer(), pin->Buffer() + table.RecordSize());
    }
    record.resize(FRecordSize, 0);
    const std::vector<std::uint8_t> key = BuildKey(0, record.data());
    try {
      tree.AddIndexKey(key.data(), number);
    } catch (const EVEDRIXEngineError& e) {
      if (e.ErrorCode() != VEDRIX_KEYVIOL) throw;
      ++left_out;
    }
  }
  if (left_out > 0) {
    const std::string notice = std::to_string(left_out) + " records of the table '" + ProperTableName() +
                               "' share their RecordID with another record and were left out of"
                               " its rebuilt primary index";
    GetDataEngine().Log(notice);
    DoLog(notice);
  }
}

}  // namespace vedrix
