// The remote cursor's table maintenance, streams and cached updates.
//
// Create, delete, rename, alter, empty, optimise, copy, repair, upgrade,
// import, export, the streams and the index additions and deletions go to
// the server through TRemoteTableRequests: the requests name this cursor's
// server cursor and table (the operations on a closed cursor, such as
// create, delete and rename, only the directory and the table name). The
// progress, stepped-progress, log and data-lost hooks installed on this
// cursor answer the server's reports while a request runs, so a caller sees
// the reports a local cursor gives; the server is asked to send them
// whenever a hook listens, as the local cursor reports whatever the Send
// flags say. After an operation that can change the table's structure the
// open cursor closes and reopens on the server to take the new
// description, and goes back to the index it was using when that still
// exists (after an index deletion, as locally, to the primary index). The
// description comes afresh only when no other cursor of the directory
// holds the table; those keep the one they share.
//
// An index addition or deletion does not reopen the cursor where the
// server describes the change in its reply (index_messages.h): the cursor
// takes the new index slots and header and stands where the server's
// cursor stands, keeping its filters (the server's cursor keeps them too)
// and losing its range, as a local cursor does. A failed addition leaves
// the structure as it was; the range, which the server's cursor may or may
// not have dropped, is dropped on both sides. A shared or read-only cursor
// is refused before any request and keeps its range.
//
// Cached updates keep their cache on the client (remote_cursor_cached.cc).
#include <functional>
#include <utility>

#include "engine/cursor/cursor_cached_updates.h"
#include "engine/cursor/table_definitions.h"
#include "engine/lib/error_codes.h"
#include "engine/server/client/remote_cursor.h"
#include "engine/server/client/remote_directory.h"
#include "engine/server/client/remote_table_requests.h"
#include "engine/server/wire/record_stream.h"

namespace vedrix {

void TRemoteDataCursor::CheckMaintenanceGuards(bool NeedsClosed, bool Writes) const {
  // The server runs the operation on an exclusive cursor of its own, so
  // the local cursor's refusals are made here, before any request: a
  // shared or read-only cursor is refused as it is locally.
  if (NeedsClosed) CheckNotOpen();
  CheckExclusive();
  if (Writes) CheckNotReadOnly();
}

TRemoteTableRequests TRemoteDataCursor::MaintenanceRequests() {
  DropReadAhead();
  TRemoteTableRequests requests(transport_, RemoteDirectory().RemoteID, remote_id_);
  requests.SetTableName(FTableName);
  requests.SetTemporary(FTemporary);
  if (FIsOpen) requests.SetState(state_, static_cast<std::size_t>(BookmarkSize()));
  TRemoteTableRequests::TCallbacks callbacks;
  callbacks.RecordFilter = [this](std::span<const std::uint8_t> record, std::int32_t number, std::int32_t filter) {
    return PassesCallbackFilter(record, number, filter);
  };
  if (FProgress.Procedure != nullptr) {
    callbacks.Progress = [hook = FProgress](std::uint16_t percent) { hook.Procedure(hook.ClientData, percent); };
  }
  if (FSteppedProgress.Procedure != nullptr) {
    callbacks.SteppedProgress = [hook = FSteppedProgress](const std::string& step, std::uint16_t percent) {
      hook.Procedure(hook.ClientData, step, percent);
    };
  }
  if (FLog.Procedure != nullptr) {
    callbacks.Log = [hook = FLog](const std::string& text) { hook.Procedure(hook.ClientData, text); };
  }
  if (FDataLost.Procedure != nullptr) {
    callbacks.DataLost = [hook = FDataLost](std::uint8_t cause, const std::string& context, bool& go_on,
                                            bool& stop_asking) {
      hook.Procedure(hook.ClientData, cause, context, go_on, stop_asking);
    };
  }
  if (cache_error_callback_ != nullptr) {
    callbacks.CacheError = [callback = cache_error_callback_, data = cache_error_client_data_](
                               std::int32_t number, std::span<const std::uint8_t> record,
                               std::span<const std::uint8_t> old_record, const std::exception& error,
                               std::uint8_t operation, bool retrying) {
      std::vector<std::uint8_t> values(record.begin(), record.end());
      std::vector<std::uint8_t> stored(old_record.begin(), old_record.end());
      std::uint8_t response = 0;
      callback(data, number, static_cast<std::uint16_t>(values.size()), values.data(),
               operation == 0 ? nullptr : stored.data(), error, operation, retrying, response);
      return response;
    };
  }
  requests.SetCallbacks(std::move(callbacks));
  ++request_count_;
  return requests;
}

void TRemoteDataCursor::TakeMaintenanceState(const TRemoteTableRequests& Requests) {
  if (FIsOpen) TakeState(Requests.State());
}

void TRemoteDataCursor::ReloadAfterFailure() {
  // A build whose request failed may still have changed the table on the
  // server (a caller's hook raised while the server ran it to its end):
  // the cursor takes the structure afresh; the request's own failure is
  // the one reported.
  try {
    ReloadStructure();
  } catch (const std::exception&) {
  }
}

void TRemoteDataCursor::ReloadStructure(bool KeepIndex) {
  if (!FIsOpen) return;
  const bool named = KeepIndex && FIndexPos != kPhysicalOrder && FIndexPos != kNoIndexChosen;
  const std::string index_name = named ? FIndex.IndexName : std::string();
  // The cache of cached updates outlives the reopening.
  std::unique_ptr<TCachedUpdates> cache = std::move(cached_);
  TLocalDataCursor* const cache_cursor = cache_cursor_;
  CloseCursor(false);
  OpenCursor();
  cached_ = std::move(cache);
  cache_cursor_ = cache_cursor;
  // Like a local cursor, one whose index was deleted stands on the primary
  // index.
  if (named && IndexExists(index_name)) {
    SetIndexName(index_name);
  } else if (!KeepIndex && FIndexPos != 0) {
    SetIndexPos(0);
  }
}

bool TRemoteDataCursor::WantsProgress(bool SendProgress) const {
  return SendProgress || FProgress.Procedure != nullptr;
}

void TRemoteDataCursor::CreateTable(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                                    std::uint8_t IndexCount, TIndexSlots& Indexes,
                                    const TCreateTableOptions& Options) {
  // The refusals and the normalised definitions a local create gives, in
  // its order: the guards first, then the structure, checked and
  // normalised in the caller's definitions before anything is sent.
  CheckTransaction();
  CheckMaintenanceGuards(true, true);
  TTableParams params = Params;
  params.IndexPageSize = RoundUpTo8(params.IndexPageSize);
  params.BlobBlockSize = RoundUpTo8(params.BlobBlockSize);
  TTableDefinitionChecker(ProperTableName(), ProperDataDirectoryName())
      .ValidateTableParams(params, Fields, IndexCount, Indexes);
  MaintenanceRequests().CreateTable(Params, Fields, IndexCount, Indexes, Options);
  if (Options.OpenAfterCreate) OpenCursor();
}

void TRemoteDataCursor::DeleteTable() {
  CheckTransaction();  // a running transaction is committed first, as locally
  MaintenanceRequests().DeleteTable();
}

void TRemoteDataCursor::RenameTable(const std::string& NewTableName) {
  CheckTransaction();
  MaintenanceRequests().RenameTable(NewTableName);
}

void TRemoteDataCursor::AlterTable(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                                   std::uint8_t IndexCount, TIndexSlots& Indexes,
                                   const TAlterTableOptions& Options) {
  CheckMaintenanceGuards(true, true);
  TAlterTableOptions options = Options;
  options.SendProgress = WantsProgress(Options.SendProgress);
  options.SendDataLoss = Options.SendDataLoss || FDataLost.Procedure != nullptr;
  MaintenanceRequests().AlterTable(Params, Fields, IndexCount, Indexes, options);
  ReloadStructure();
}

void TRemoteDataCursor::EmptyTable() {
  CheckMaintenanceGuards(false, true);
  TRemoteTableRequests requests = MaintenanceRequests();
  requests.EmptyTable();
  // The structure stays: the cursor keeps its index, range and filters,
  // which the server's cursor applies to the emptied table.
  TakeMaintenanceState(requests);
}

std::int32_t TRemoteDataCursor::OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                                              bool SendProgress) {
  CheckMaintenanceGuards(true, true);
  const std::int32_t result =
      MaintenanceRequests().OptimizeTable(OptimizeIndexName, SuppressBackups, WantsProgress(SendProgress));
  ReloadStructure();
  return result;
}

void TRemoteDataCursor::CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                                  bool CopyIndexes, bool SendProgress) {
  TRemoteTableRequests requests = MaintenanceRequests();
  requests.CopyTable(NewDataDirectoryName, NewTableName, CopyIndexes, WantsProgress(SendProgress));
  TakeMaintenanceState(requests);
}

bool TRemoteDataCursor::RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog,
                                    bool ForceIndexRebuild, bool RecoverDeletedRecords) {
  CheckMaintenanceGuards(true, !VerifyOnly);
  // The repair request has no such flag (CanRecoverDeletedRecords answers
  // false): such a repair is refused rather than run without them.
  CheckRepairOptions(VerifyOnly, RecoverDeletedRecords);
  const bool sound = MaintenanceRequests().RepairTable(
      VerifyOnly, FixBlobSignatures, SendProgress || FSteppedProgress.Procedure != nullptr,
      SendLog || FLog.Procedure != nullptr, ForceIndexRebuild, RecoverDeletedRecords);
  if (!VerifyOnly) ReloadStructure();
  return sound;
}

bool TRemoteDataCursor::UpgradeTable(bool SendProgress, bool SendLog) {
  CheckMaintenanceGuards(true, true);
  const bool completed = MaintenanceRequests().UpgradeTable(SendProgress || FSteppedProgress.Procedure != nullptr,
                                                            SendLog || FLog.Procedure != nullptr);
  ReloadStructure();
  // The hooks served that conversion only, as on a local cursor.
  if (completed) {
    FSteppedProgress = {};
    FLog = {};
  }
  return completed;
}

std::int32_t TRemoteDataCursor::ImportTable(const std::string& FileName, char Delimiter, std::uint16_t FieldCount,
                                            const TFieldDefinition* const* FieldList, const std::string& DateFormat,
                                            const std::string& TimeFormat, char DecimalSeparator, bool ReadHeaders,
                                            bool SendProgress) {
  TRemoteTableRequests requests = MaintenanceRequests();
  const std::int32_t result = requests.ImportTable(FileName, Delimiter, FieldCount, FieldList, DateFormat,
                                                   TimeFormat, DecimalSeparator, ReadHeaders,
                                                   WantsProgress(SendProgress));
  TakeMaintenanceState(requests);
  return result;
}

std::int32_t TRemoteDataCursor::ExportTable(const std::string& FileName, char Delimiter, std::uint16_t FieldCount,
                                            const TFieldDefinition* const* FieldList, const std::string& DateFormat,
                                            const std::string& TimeFormat, char DecimalSeparator, bool WriteHeaders,
                                            bool SendProgress) {
  TRemoteTableRequests requests = MaintenanceRequests();
  const std::int32_t result = requests.ExportTable(FileName, Delimiter, FieldCount, FieldList, DateFormat,
                                                   TimeFormat, DecimalSeparator, WriteHeaders,
                                                   WantsProgress(SendProgress));
  TakeMaintenanceState(requests);
  return result;
}

void TRemoteDataCursor::AddPrimaryIndex(TIndexDefinition NewIndexDefinition, const TIndexBuildOptions& Options) {
  AddIndex(std::move(NewIndexDefinition), Options, true);
}

void TRemoteDataCursor::AddSecondaryIndex(TIndexDefinition NewIndexDefinition, const TIndexBuildOptions& Options) {
  AddIndex(std::move(NewIndexDefinition), Options, false);
}

void TRemoteDataCursor::AddIndex(TIndexDefinition NewIndexDefinition, const TIndexBuildOptions& Options,
                                 bool Primary) {
  TIndexBuildOptions options = Options;
  options.SendProgress = WantsProgress(Options.SendProgress);
  // A build told to drop colliding records asks nobody, as locally: the
  // server's build without the question drops them.
  options.SendDataLost = !Options.SuppressKeyViolation && (Options.SendDataLost || FDataLost.Procedure != nullptr);
  ChangeIndexes(
      [&](TRemoteTableRequests& requests) {
        if (Primary) {
          requests.AddPrimaryIndex(std::move(NewIndexDefinition), options);
        } else {
          requests.AddSecondaryIndex(std::move(NewIndexDefinition), options);
        }
      },
      true);
}

void TRemoteDataCursor::DeleteIndex(const std::string& DeleteIndexName) {
  ChangeIndexes([&](TRemoteTableRequests& requests) { requests.DeleteIndex(DeleteIndexName); }, false);
}

void TRemoteDataCursor::ChangeIndexes(const std::function<void(TRemoteTableRequests&)>& Send, bool Adds) {
  // A shared or read-only cursor is refused here, before the request, so
  // that it keeps its range as a local one does.
  CheckMaintenanceGuards(false, true);
  TRemoteTableRequests requests = MaintenanceRequests();
  try {
    Send(requests);
  } catch (...) {
    if (requests.IndexChange().has_value()) {
      // The server made the change; a caller's hook raised meanwhile.
      try {
        TakeIndexChange(requests);
      } catch (const std::exception&) {
        ReloadAfterFailure();
      }
    } else if (requests.IndexFailure().has_value()) {
      // The server says whether its cursor changed: a refusal left it (and
      // so this cursor) as it was; a change that failed part-way dropped
      // its range, and an addition's undo gave the table its indexes back.
      if (requests.IndexFailure()->Changed) {
        if (Adds) {
          AfterFailedIndexAddition();
        } else {
          ReloadAfterFailure();
        }
      }
    } else if (Adds) {
      AfterFailedIndexAddition();
    }
    throw;
  }
  if (requests.IndexChange().has_value()) {
    try {
      TakeIndexChange(requests);
    } catch (...) {
      // A description this cursor cannot take: it learns the structure by
      // opening again.
      ReloadAfterFailure();
      throw;
    }
    return;
  }
  // A server that does not describe the change: the cursor reopens on the
  // new structure.
  TakeMaintenanceState(requests);
  ReloadStructure(Adds);
}

void TRemoteDataCursor::TakeIndexChange(const TRemoteTableRequests& Requests) {
  if (!FIsOpen || definition_ == nullptr) return;
  const TIndexChange& change = *Requests.IndexChange();
  definition_->AssignDataHeader(change.Header.Value);
  definition_->SetIndexCount(change.Indexes.Count);
  for (std::uint8_t slot = 0; slot < kTextIndexSlot; ++slot) {
    definition_->SetIndexDefinition(slot, slot <= change.Indexes.Count ? change.Indexes.Slots[slot]
                                                                       : TIndexDefinition{});
  }
  definition_->SetIndexDefinition(kTextIndexSlot, change.Indexes.Slots[kTextIndexSlot]);
  // The definition behind the position may be new: loaded afresh.
  FIndexPos = kNoIndexChosen;
  UseIndex(change.Position);
  range_in_effect_ = false;
  DropBlobCopies();
  TakeState(CheckedState(Requests.State()));
  current_record_number_ = 0;
}

void TRemoteDataCursor::AfterFailedIndexAddition() {
  if ((transport_.RemoteFeatures() & kFeatureIndexChange) == 0) {
    ReloadAfterFailure();
    return;
  }
  // The server's build left the structure as it was. Its cursor dropped
  // the range when the build had begun and kept it when the request was
  // refused before: without one on either side they agree again.
  try {
    ResetRange();
  } catch (const std::exception&) {
    // The addition's own failure is the one reported.
  }
}

void TRemoteDataCursor::SaveToStream(std::vector<std::uint8_t>& DestBuffer, std::uint8_t Mode, bool SendProgress) {
  TRemoteTableRequests requests = MaintenanceRequests();
  requests.SaveToStream(DestBuffer, Mode, WantsProgress(SendProgress));
  TakeMaintenanceState(requests);
}

void TRemoteDataCursor::LoadFromStream(const std::uint8_t* SourceBuffer, std::int32_t SourceBufferSize,
                                       std::uint8_t Mode, bool SendProgress, bool SendErrors) {
  TRemoteTableRequests requests = MaintenanceRequests();
  try {
    requests.LoadFromStream(SourceBuffer, SourceBufferSize, Mode, WantsProgress(SendProgress), SendErrors);
  } catch (const EVEDRIXEngineError& e) {
    // A damaged stream keeps the records before the damage: the state this
    // cursor knows is taken again so that its counts show them.
    if (e.ErrorCode() != VEDRIX_REMOTECOMMLOST && FIsOpen) {
      try {
        Refresh();
      } catch (const EVEDRIXEngineError&) {
        // The load's own failure is the one reported.
      }
    }
    throw;
  }
  // A load leaves the structure as it was: the cursor keeps its index,
  // range and filters, and a change stream leaves it on the record its last
  // change wrote (as a local cursor), where the cache of cached updates
  // learns that record's number and hash.
  TakeMaintenanceState(requests);
}

void TRemoteDataCursor::DeleteAllIndexes() {
  ChangeIndexes([](TRemoteTableRequests& requests) { requests.DeleteAllIndexes(); }, false);
}

TTextWordRules TRemoteDataCursor::TextWordRules() {
  TTextIndexRules read = MaintenanceRequests().GetTextIndexParams();
  TTextWordRules rules;
  if (read.StopWords) rules.StopWords = std::move(*read.StopWords);
  rules.SpaceChars = read.SpaceChars;
  rules.IncludeChars = read.IncludeChars;
  return rules;
}

}  // namespace vedrix
