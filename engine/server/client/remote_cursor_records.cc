// The remote cursor's filters, record changes, locks and BLOBs, and its
// answers to the server's callbacks.
#include <algorithm>
#include <cstring>

#include "engine/core/record_buffer.h"
#include "engine/cursor/filter_expression.h"
#include "engine/cursor/filter_state.h"
#include "engine/cursor/record_layout.h"
#include "engine/expr/builder.h"
#include "engine/expr/pack.h"
#include "engine/expr/parser.h"
#include "engine/expr/verifier.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/server/wire/callback_messages.h"
#include "engine/server/wire/filter_messages.h"
#include "engine/server/wire/blob_messages.h"
#include "engine/server/client/remote_cursor.h"
#include "engine/server/client/remote_directory.h"

namespace vedrix {
namespace {

// The BLOB field of a request: the cursor, the field and the record buffer.
TBlobField BlobFieldOf(std::int32_t cursor, std::uint16_t field, const std::uint8_t* record, std::int32_t size) {
  return TBlobField{cursor, field, TWireBytes(record, record + size)};
}

// The record a BLOB change sends back becomes the caller's.
void TakeRecordReply(TMessageReader& reader, std::uint8_t* record, std::int32_t size) {
  const auto reply = UnpackMessage<TRecordReply>(reader);
  CheckItemSize(reply.Record, static_cast<std::size_t>(size), "record");
  std::memcpy(record, reply.Record.data(), reply.Record.size());
}

}  // namespace

// ---------------------------------------------------------------------------
// Callbacks

bool TRemoteDataCursor::PassesCallbackFilter(std::span<const std::uint8_t> Record, std::int32_t RecordNumber,
                                             std::int32_t Filter) {
  if (Record.size() != static_cast<std::size_t>(layout_.RecordSize())) RaiseFramingError("record");
  // The filter the server evaluates; an older server names none, and the
  // first callback filter answers.
  for (const TRemoteFilter& entry : filters_) {
    if (!entry.Filter->IsCallbackFilter() || (Filter != 0 && entry.RemoteID != Filter)) continue;
    return entry.Filter->Evaluate(layout_.RecordSize(), Record.data(), RecordNumber);
  }
  return false;
}

TCallbackAnswer TRemoteDataCursor::AnswerCallback(std::uint16_t Type, TMessageReader& Reply) {
  const TEngineVersion server = transport_.RemoteVersion();
  switch (Type) {
    case kRecordFilterCallback: {
      const auto call = UnpackMessage<TRecordFilterCall>(Reply, server);
      const bool passes = PassesCallbackFilter(call.Record, call.RecordNumber, call.Filter.value_or(0));
      return AnswerWith(TRecordFilterAnswer{passes}, server);
    }
    case kProgressCallback:
      DoProgress(UnpackMessage<TProgressCall>(Reply, server).Percent);
      return {};
    case kSteppedProgressCallback: {
      const auto call = UnpackMessage<TSteppedProgressCall>(Reply, server);
      if (FSteppedProgress.Procedure != nullptr) {
        FSteppedProgress.Procedure(FSteppedProgress.ClientData, call.Step, call.Percent);
      }
      return {};
    }
    case kLogCallback:
      DoLog(UnpackMessage<TLogCall>(Reply, server).Text);
      return {};
    case kDataLostCallback: {
      auto call = UnpackMessage<TDataLostCallbackItems>(Reply, server);
      if (FDataLost.Procedure != nullptr) {
        FDataLost.Procedure(FDataLost.ClientData, call.Cause, call.Context, call.Continue, call.StopAsking);
      }
      return AnswerWith(TDataLostAnswer{call.Continue, call.StopAsking}, server);
    }
    default:
      RaiseError(VEDRIX_REMOTECALLBACKERR);
  }
}

// ---------------------------------------------------------------------------
// Filters

TFilter* TRemoteDataCursor::AddFilter(void* ClientData, TFilterFunction FilterCallBack, bool UseExisting) {
  CheckOpen();
  // No callback is no filter: refused here, as locally, before the server
  // is asked to call back for each record.
  if (FilterCallBack == nullptr) RaiseError(VEDRIX_INVALIDFILTER, {.Message = "invalid filter specified"});
  DropReadAhead();
  TRemoteRequest request = NewRequest(REQUEST_ADDCALLBACKFILTER);
  PackMessage(request.Items(), TAddCallbackFilterRequest{remote_id_, UseExisting, {}, false},
              transport_.RemoteVersion());
  TRemoteFilter entry;
  entry.Filter = std::make_unique<TFilter>(ClientData, FilterCallBack, UseExisting);
  entry.RemoteID = UnpackMessage<TFilterId>(request.Run(), transport_.RemoteVersion()).Filter;
  filters_.push_back(std::move(entry));
  return filters_.back().Filter.get();
}

TFilter* TRemoteDataCursor::AddFilter(const TAddFilterParams& Params) {
  if (Params.FilterExpr.empty() && Params.NextToken == nullptr) {
    return AddFilter(Params.ClientData, Params.FilterCallBack, Params.UseExisting);
  }
  CheckOpen();
  DropReadAhead();
  // The server evaluates the tree: a filter text becomes one here, checked
  // against the table's definitions, and travels packed.
  TExpTokenPtr copy;
  if (!Params.FilterExpr.empty()) {
    copy = ParseFilterText(Params);
  } else {
    copy = CopyExpTokenTree(Params.NextToken);
    if (copy != nullptr) CopyParamReferences(Params.NextToken, copy.get());
  }
  if (copy == nullptr) RaiseError(VEDRIX_INVALIDFILTER, {.Message = "invalid filter specified"});
  TOptimizeLevel level = olNone;
  const std::int32_t remote_filter = SendExpressionFilter(*copy, Params.UseExisting, Params.CalculateCosts, level);
  TRemoteFilter entry;
  // The client's handle of a filter the server evaluates: never asked here.
  entry.Filter = std::make_unique<TFilter>([](const std::uint8_t*, std::int32_t) { return false; }, Params.UseExisting);
  entry.RemoteID = remote_filter;
  entry.Filter->SetOptimizeLevel(level);
  // The client keeps the tree: ResetFilter binds its parameters here and
  // sends it again.
  entry.Filter->SetExpression(
      std::make_shared<TFilterExpression>(Params.FilterExpr, std::move(copy), Params.CalculateCosts));
  filters_.push_back(std::move(entry));
  return filters_.back().Filter.get();
}

namespace {

// Field values are read where the tree is evaluated, on the server; the
// client's copy of the tree is only packed.
bool NoFieldValue(void*, const std::uint8_t*, TExpToken*) { return false; }

template <typename TList>
auto FindFilter(TList& filters, const TFilter* handle) {
  auto it = filters.begin();
  while (it != filters.end() && it->Filter.get() != handle) ++it;
  return it;
}

}  // namespace

TExpTokenPtr TRemoteDataCursor::ParseFilterText(const TAddFilterParams& Params) {
  TExpressionParser parser;
  parser.FErrorCode = VEDRIX_INVALIDFILTER;
  parser.FErrorTableName = TableName();
  parser.FErrorContext = "filter expression";
  parser.SetExpression(Params.FilterExpr, 1, 1);
  parser.NextToken();
  TExpTokenPtr parsed = parser.ParseWholeExpression(kFilterParseOptions);
  TExpressionVerifier verifier;
  verifier.FErrorCode = VEDRIX_INVALIDFILTER;
  verifier.FErrorTableName = TableName();
  verifier.FErrorContext = "filter expression";
  verifier.SetFieldCallback(static_cast<TDataCursor*>(this), ResolveFilterField);
  verifier.VerifyExpression(parsed.get(), true, true);
  if (parsed == nullptr || parsed->FDataType != dtBOOLEAN) {
    RaiseError(VEDRIX_INVALIDFILTER, {.Message = "filter expression must be a boolean expression",
                                      .Line = parsed != nullptr ? parsed->FLine : 0,
                                      .Column = parsed != nullptr ? parsed->FColumn : 0});
  }
  return BuildEvaluationTree(parsed.get(), this, NoFieldValue, layout_.LocaleID(), Params.CaseInsensitive,
                             Params.NoPartialMatch);
}

// The entry of `FilterHandle`; filters_.end() for the null handle, which
// stands for every filter of the cursor. The server knows the null handle as
// filter 0 (its own numbers start at 1).
std::vector<TRemoteDataCursor::TRemoteFilter>::iterator TRemoteDataCursor::ListedFilter(const TFilter* FilterHandle) {
  CheckOpen();
  const auto it = FindFilter(filters_, FilterHandle);
  if (FilterHandle != nullptr && it == filters_.end()) RaiseError(VEDRIX_NOSUCHFILTER);
  DropReadAhead();
  return it;
}

// The request that drops, activates or deactivates the filter of `Entry`
// (filters_.end(): every filter) on the server.
TFilterRequest TRemoteDataCursor::FilterRequestOf(std::vector<TRemoteFilter>::iterator Entry) const {
  return TFilterRequest{Prefix(), Entry == filters_.end() ? 0 : Entry->RemoteID};
}

void TRemoteDataCursor::DropFilter(TFilter* FilterHandle) {
  const auto it = ListedFilter(FilterHandle);
  TRemoteRequest request = NewRequest(REQUEST_DROPFILTER);
  PackMessage(request.Items(), FilterRequestOf(it), transport_.RemoteVersion());
  const auto reply = UnpackMessage<TStateReply>(RunAnswering(request), transport_.RemoteVersion());
  if (it == filters_.end()) {
    filters_.clear();
  } else {
    filters_.erase(it);
  }
  TakeState(CheckedState(reply.State));
}

void TRemoteDataCursor::ActivateFilter(TFilter* FilterHandle) {
  const auto it = ListedFilter(FilterHandle);
  TRemoteRequest request = NewRequest(REQUEST_ACTIVATEFILTER);
  PackMessage(request.Items(), FilterRequestOf(it), transport_.RemoteVersion());
  const auto reply = UnpackMessage<TActivateFilterReply>(RunAnswering(request), transport_.RemoteVersion());
  // An older server sends no time.
  if (transport_.RemoteVersion() >= kFilterTimeVersion) filter_execution_time_ = reply.ExecutionTime.Value;
  TakeState(CheckedState(reply.State));
  if (it == filters_.end()) {
    for (TRemoteFilter& entry : filters_) entry.Filter->SetActive(true);
  } else {
    it->Filter->SetActive(true);
  }
}

void TRemoteDataCursor::DeactivateFilter(TFilter* FilterHandle) {
  const auto it = ListedFilter(FilterHandle);
  TRemoteRequest request = NewRequest(REQUEST_DEACTIVATEFILTER);
  PackMessage(request.Items(), FilterRequestOf(it), transport_.RemoteVersion());
  const auto reply = UnpackMessage<TStateReply>(RunAnswering(request), transport_.RemoteVersion());
  TakeState(CheckedState(reply.State));
  if (it == filters_.end()) {
    for (TRemoteFilter& entry : filters_) entry.Filter->SetActive(false);
  } else {
    it->Filter->SetActive(false);
  }
}

void TRemoteDataCursor::CheckCallbacks(void* NewClientData) {
  TDataCursor::CheckCallbacks(NewClientData);
  for (TRemoteFilter& entry : filters_) {
    if (entry.Filter->IsCallbackFilter()) entry.Filter->SetClientData(NewClientData);
  }
}

bool TRemoteDataCursor::FiltersInEffect() const {
  for (const TRemoteFilter& entry : filters_) {
    if (entry.Filter->IsActive()) return true;
  }
  return false;
}

TOptimizeLevel TRemoteDataCursor::FilterOptimizeLevel() const {
  // The level of an AND of every filter, active or not, as the local cursor
  // rates it.
  bool any = false;
  TOptimizeLevel level = olNone;
  for (const TRemoteFilter& entry : filters_) {
    level = any ? EvaluateAndOptimizeLevels(level, entry.Filter->OptimizeLevel()) : entry.Filter->OptimizeLevel();
    any = true;
  }
  return level;
}

// ---------------------------------------------------------------------------
// Records

void TRemoteDataCursor::ClearRecord(std::uint8_t* RecordBuffer) const { std::memset(RecordBuffer, 0, layout_.RecordSize()); }

void TRemoteDataCursor::InitRecord(std::uint8_t* RecordBuffer) {
  // The defaults come with the table's description: no request.
  ClearRecord(RecordBuffer);
  FillDefaultValues(RecordBuffer);
}

void TRemoteDataCursor::CanonicalizeRecord(std::uint8_t* RecordBuffer) const {
  CheckOpen();
  vedrix::CanonicalizeRecord(RecordBuffer, FDefinition->RecordSize(), StoredFieldDefinitions());
}

TMD5Digest TRemoteDataCursor::CalcRecordHash(const std::uint8_t* RecordBuffer) const {
  CheckOpen();
  std::vector<std::uint8_t> copy(RecordBuffer, RecordBuffer + FDefinition->RecordSize());
  CanonicalizeRecord(copy.data());
  const std::vector<const TFieldDefinition*> fields = StoredFieldDefinitions();
  return vedrix::CalcRecordHash(copy.data(), static_cast<std::int32_t>(copy.size()), fields, FResultSet);
}

// Copies a record the server sent back into the caller's buffer; false
// when the reply carried none (an older server).
bool TRemoteDataCursor::CopyReturnedRecord(const std::optional<TWireBytes>& Record, std::uint8_t* RecordBuffer) const {
  if (!Record) return false;
  CheckItemSize(*Record, static_cast<std::size_t>(layout_.RecordSize()), "record");
  std::memcpy(RecordBuffer, Record->data(), Record->size());
  return true;
}

// The reply of an append or modify: the state, then the record as stored
// (record number, hash, auto-increment values), which the caller's buffer
// gets as a local change leaves it; a server that sends only the state
// leaves the buffer as it was.
void TRemoteDataCursor::TakeStoredRecord(TMessageReader& Reply, std::uint8_t* RecordBuffer) {
  const auto reply = UnpackMessage<TPositionedReply>(Reply);
  TakeState(CheckedState(reply.State));
  KeepCurrentRecord(RecordBuffer, CopyReturnedRecord(reply.Record, RecordBuffer));
  NoteSessionAutoInc();
}

void TRemoteDataCursor::AppendRecord(std::uint8_t* RecordBuffer, const TAppendOptions& /*Options*/) {
  CheckOpen();
  DropReadAhead();
  DropBlobCopies();
  TRemoteRequest request = NewRequest(REQUEST_APPENDRECORD);
  // BLOB values already went to the server's buffers with each write.
  PackMessage(request.Items(),
              TAppendRecordRequest{Prefix(), TWireBytes(RecordBuffer, RecordBuffer + layout_.RecordSize()), true, {}});
  TakeStoredRecord(RunChange(request, RecordBuffer), RecordBuffer);
}

void TRemoteDataCursor::ModifyRecord(std::uint8_t* RecordBuffer, bool UnlockIt, bool /*SkipKeyChecks*/) {
  CheckOpen();
  DropReadAhead();
  DropBlobCopies();
  TRemoteRequest request = NewRequest(REQUEST_MODIFYRECORD);
  PackMessage(request.Items(),
              TModifyRecordRequest{Prefix(), TWireBytes(RecordBuffer, RecordBuffer + layout_.RecordSize()), UnlockIt, true, {}});
  TakeStoredRecord(RunChange(request, RecordBuffer), RecordBuffer);
  if (UnlockIt) locked_records_.erase(state_.PhysicalRecordNumber);
}

void TRemoteDataCursor::DeleteRecord(std::uint8_t* RecordBuffer) {
  CheckOpen();
  DropReadAhead();
  DropBlobCopies();
  TRemoteRequest request = NewRequest(REQUEST_DELETERECORD);
  PackMessage(request.Items(),
              TDeleteRecordRequest{Prefix(), TWireBytes(RecordBuffer, RecordBuffer + layout_.RecordSize()), true});
  const std::int32_t deleted = state_.PhysicalRecordNumber;
  TakeState(CheckedState(UnpackMessage<TStateReply>(RunChange(request, RecordBuffer)).State));
  locked_records_.erase(deleted);
}

TMessageReader& TRemoteDataCursor::RunChange(TRemoteRequest& Request, std::uint8_t* RecordBuffer) {
  try {
    return RunAnswering(Request);
  } catch (const EVEDRIXEngineError& e) {
    // Without a current record the caller's buffer is cleared, as a local
    // change leaves it.
    if (e.ErrorCode() == VEDRIX_NOCURRREC) ClearRecord(RecordBuffer);
    throw;
  }
}

void TRemoteDataCursor::NoteSessionAutoInc() {
  // The session's last auto-increment value follows the table's counter
  // after a change that assigns or raises it, as a local change does.
  if (Layout().HasAutoIncFields()) DataSession().SessionLastAutoInc = state_.LastAutoIncValue;
}

void TRemoteDataCursor::CancelRecord() {
  if (!FIsOpen) return;
  DropBlobCopies();
  TRemoteRequest request = NewRequest(REQUEST_CANCELRECORD);
  PackMessage(request.Items(), TCursorRequest{remote_id_});
  request.Run();
  // The server's cancel gives back the lock of the record it stands on.
  locked_records_.erase(state_.PhysicalRecordNumber);
}

void TRemoteDataCursor::BeginEdit(std::uint8_t* RecordBuffer, bool LockIt) {
  // The server locks only the record the client holds as it is stored: the
  // copy of the last reply when it is the current record's, else a fresh
  // read.
  CheckOpen();
  if (current_record_number_ != 0 && current_record_number_ == state_.PhysicalRecordNumber && !FBOF && !FEOF) {
    std::memcpy(RecordBuffer, current_record_.data(), layout_.RecordSize());
  } else {
    const std::uint16_t result = GetCurrentRecord(RecordBuffer, false);
    if (result != 0) RaiseError(static_cast<TEngineErrorCode>(result));
  }
  if (!LockIt) return;
  const std::uint16_t result = GetCurrentRecord(RecordBuffer, true);
  if (result != 0) RaiseError(static_cast<TEngineErrorCode>(result));
  locked_records_.insert(state_.PhysicalRecordNumber);
}

bool TRemoteDataCursor::RecordIsLocked() const {
  // The record the cursor stands on, however it was locked: by its edit or
  // by its number before the cursor moved onto it.
  return table_locked_ || (state_.PhysicalRecordNumber != 0 && locked_records_.contains(state_.PhysicalRecordNumber));
}

bool TRemoteDataCursor::LockSemaphore(std::int32_t SemaphoreToLock) {
  if (!FIsOpen) return false;
  TRemoteRequest request = NewRequest(REQUEST_LOCKSEMAPHORE);
  PackMessage(request.Items(), TSemaphoreRequest{remote_id_, SemaphoreToLock});
  return UnpackMessage<TSemaphoreReply>(request.Run()).Done;
}

bool TRemoteDataCursor::UnlockSemaphore(std::int32_t SemaphoreToUnlock) {
  if (!FIsOpen) return false;
  TRemoteRequest request = NewRequest(REQUEST_UNLOCKSEMAPHORE);
  PackMessage(request.Items(), TSemaphoreRequest{remote_id_, SemaphoreToUnlock});
  return UnpackMessage<TSemaphoreReply>(request.Run()).Done;
}

void TRemoteDataCursor::SetToCursor(TCursorInterface& Source) {
  CheckOpen();
  auto* source = dynamic_cast<TRemoteDataCursor*>(&Source);
  if (source == nullptr || &source->transport_ != &transport_ || !source->IsOpen()) RaiseError(VEDRIX_RECNOTFOUND);
  DropReadAhead();
  TRemoteRequest request = NewRequest(REQUEST_SETTOCURSOR);
  PackPosition(request.Items());
  source->PackPosition(request.Items());
  UnpackState(RunAnswering(request));
}

void TRemoteDataCursor::LockRecord(std::int32_t RecordToLock) {
  // 0 names the current record, as on a local cursor: the server locks it
  // inside the read of the record its cursor stands on. Another record,
  // named by its physical number, is locked by a request of its own and the
  // cursor stays where it is. Before the first or past the last record the
  // cursor stands on no record, though its physical number names the
  // neighbour at that crack: a number is then always another record.
  CheckOpen();
  if (FExclusive || MarkedReadOnly()) return;
  const bool on_record = !FBOF && !FEOF;
  if (RecordToLock == 0 || (on_record && RecordToLock == state_.PhysicalRecordNumber)) {
    std::vector<std::uint8_t> record(layout_.RecordSize(), 0);
    BeginEdit(record.data(), true);
    return;
  }
  DropReadAhead();
  TRemoteRequest request = NewRequest(REQUEST_LOCKRECORD);
  PackMessage(request.Items(), TLockRecordRequest{Prefix(), RecordToLock});
  try {
    request.Run();
  } catch (const EVEDRIXEngineError& e) {
    // A server that does not know the request answers it as unknown.
    if (e.ErrorCode() == VEDRIX_REMOTEINVREQUEST) RaiseNotAvailable("Locking a record other than the current one");
    throw;
  }
  locked_records_.insert(RecordToLock);
}

void TRemoteDataCursor::UnlockRecord(std::int32_t RecordToUnlock) {
  CheckOpen();
  TRemoteRequest request = NewRequest(REQUEST_UNLOCKRECORD);
  PackMessage(request.Items(), TUnlockRecordRequest{PositionPrefix(), RecordToUnlock});
  request.Run();
  locked_records_.erase(RecordToUnlock == 0 ? state_.PhysicalRecordNumber : RecordToUnlock);
}

void TRemoteDataCursor::LockTable() {
  CheckOpen();
  DropReadAhead();
  TRemoteRequest request = NewRequest(REQUEST_LOCKTABLE);
  PackMessage(request.Items(), TCursorRequest{remote_id_});
  UnpackState(request.Run());
  table_locked_ = true;
}

void TRemoteDataCursor::UnlockTable() {
  CheckOpen();
  TRemoteRequest request = NewRequest(REQUEST_UNLOCKTABLE);
  PackMessage(request.Items(), TCursorRequest{remote_id_});
  request.Run();
  table_locked_ = false;
}

bool TRemoteDataCursor::TryLockTableForTransaction() {
  try {
    LockTable();
    return true;
  } catch (const EVEDRIXEngineError& e) {
    if (e.ErrorCode() == VEDRIX_REMOTECOMMLOST) throw;
    return false;
  }
}

// ---------------------------------------------------------------------------
// BLOBs

std::int32_t TRemoteDataCursor::OpenBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer, std::uint8_t Mode,
                                         bool UsePhysicalFields, bool /*SystemBlob*/) {
  CheckOpen();
  TRemoteRequest request = NewRequest(REQUEST_OPENBLOB);
  PackMessage(request.Items(), TOpenBlobRequest{BlobFieldOf(remote_id_, FieldNum, RecordBuffer, layout_.RecordSize()), Mode, UsePhysicalFields});
  TMessageReader& reader = request.Run();
  const auto reply = UnpackMessage<TOpenBlobReply>(reader);
  CheckItemSize(reply.Record, static_cast<std::size_t>(layout_.RecordSize()), "record");
  std::memcpy(RecordBuffer, reply.Record.data(), reply.Record.size());
  // A BLOB opened for reading stays as the reply sent it: its reads need
  // no request (the bytes came with the open already). The copy keeps the
  // reply's own buffer, so the bytes are not copied again.
  const std::int32_t slot = BlobSlotValue(FieldNum, RecordBuffer, UsePhysicalFields);
  std::erase_if(blob_copies_, [slot](const TBlobCopy& copy) { return copy.Slot == slot; });
  if (Mode == 1 && slot < 0) blob_copies_.push_back({slot, reply.Data.Bytes, reader.ReleaseBuffer()});
  return static_cast<std::int32_t>(reply.Data.Bytes.size());
}

std::int32_t TRemoteDataCursor::GetBlob(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                                        std::int32_t Offset, void* Buffer, std::int32_t ReadBytes,
                                        bool UsePhysicalFields) {
  CheckOpen();
  if (ReadBytes <= 0) return 0;
  if (Offset >= 0 && !blob_copies_.empty()) {
    const std::int32_t slot = BlobSlotValue(FieldNum, RecordBuffer, UsePhysicalFields);
    for (const TBlobCopy& copy : blob_copies_) {
      if (copy.Slot != slot) continue;
      // What the server would send: at most ReadBytes, nothing past the end.
      const auto size = static_cast<std::int64_t>(copy.Data.size());
      const std::int64_t read = std::max<std::int64_t>(0, std::min<std::int64_t>(ReadBytes, size - Offset));
      if (read > 0) std::memcpy(Buffer, copy.Data.data() + Offset, static_cast<std::size_t>(read));
      return static_cast<std::int32_t>(read);
    }
  }
  TRemoteRequest request = NewRequest(REQUEST_GETBLOB);
  PackMessage(request.Items(),
              TGetBlobRequest{BlobFieldOf(remote_id_, FieldNum, RecordBuffer, layout_.RecordSize()), Offset, ReadBytes, UsePhysicalFields});
  const std::span<const std::uint8_t> data = UnpackMessage<TGetBlobReply>(request.Run()).Data.Bytes;
  // Never more than the caller's buffer holds.
  if (data.size() > static_cast<std::size_t>(ReadBytes)) RaiseFramingError("BLOB read");
  if (!data.empty()) std::memcpy(Buffer, data.data(), data.size());
  return static_cast<std::int32_t>(data.size());
}

void TRemoteDataCursor::PutBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer, std::int32_t Offset,
                                const void* Buffer, std::int32_t WriteBytes, bool UsePhysicalFields) {
  CheckOpen();
  DropBlobCopies();
  TRemoteRequest request = NewRequest(REQUEST_PUTBLOB);
  TPutBlobRequest put{BlobFieldOf(remote_id_, FieldNum, RecordBuffer, layout_.RecordSize()), Offset, {}, UsePhysicalFields};
  put.Data.Bytes = {static_cast<const std::uint8_t*>(Buffer), static_cast<std::size_t>(std::max(WriteBytes, 0))};
  PackMessage(request.Items(), put);
  TakeRecordReply(request.Run(), RecordBuffer, layout_.RecordSize());
}

void TRemoteDataCursor::TruncateBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer, std::int32_t NewBytes,
                                     bool UsePhysicalFields) {
  CheckOpen();
  DropBlobCopies();
  TRemoteRequest request = NewRequest(REQUEST_TRUNCATEBLOB);
  PackMessage(request.Items(), TTruncateBlobRequest{BlobFieldOf(remote_id_, FieldNum, RecordBuffer, layout_.RecordSize()), NewBytes, UsePhysicalFields});
  TakeRecordReply(request.Run(), RecordBuffer, layout_.RecordSize());
}

std::int32_t TRemoteDataCursor::GetBlobSize(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                                            bool UsePhysicalFields) {
  CheckOpen();
  TRemoteRequest request = NewRequest(REQUEST_GETBLOBSIZE);
  PackMessage(request.Items(), TBlobFieldRequest{BlobFieldOf(remote_id_, FieldNum, RecordBuffer, layout_.RecordSize()), UsePhysicalFields});
  const std::int32_t size = UnpackMessage<TBlobSizeReply>(request.Run()).Size;
  if (size < 0) RaiseFramingError("BLOB size");
  return size;
}

void TRemoteDataCursor::FreeBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer, bool UsePhysicalFields,
                                 bool /*SystemBlob*/) {
  CheckOpen();
  DropBlobCopies();
  TRemoteRequest request = NewRequest(REQUEST_FREEBLOB);
  PackMessage(request.Items(),
              TBlobFieldRequest{BlobFieldOf(remote_id_, FieldNum, RecordBuffer, layout_.RecordSize()), UsePhysicalFields});
  const auto reply = UnpackMessage<TFreeBlobReply>(request.Run());
  // The slot as the server's free left it (the chain back after the last
  // use), from a server that sends the record.
  CopyReturnedRecord(reply.Record, RecordBuffer);
}

std::int32_t TRemoteDataCursor::BlobSlotValue(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                                              bool UsePhysicalFields, bool* Blank) {
  std::int32_t slot = 0;
  bool blank = true;
  if (UsePhysicalFields) {
    layout_.GetPhysicalField(FieldNum, RecordBuffer, &slot, blank);
  } else {
    layout_.GetField(FieldNum, RecordBuffer, &slot, blank);
  }
  if (Blank != nullptr) *Blank = blank;
  return slot;
}

bool TRemoteDataCursor::ValidBlobHandle(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                                        bool UsePhysicalFields) {
  // An open BLOB's slot holds its negated buffer handle.
  bool blank = true;
  const std::int32_t slot = BlobSlotValue(FieldNum, RecordBuffer, UsePhysicalFields, &blank);
  return !blank && slot < 0;
}

void TRemoteDataCursor::CancelAllBlobs(std::uint8_t* /*RecordBuffer*/) {
  if (!FIsOpen) return;
  DropBlobCopies();
  TRemoteRequest request = NewRequest(REQUEST_FREEALLBLOBS);
  PackMessage(request.Items(), TFreeAllBlobsRequest{remote_id_, false});
  request.Run();
}

void TRemoteDataCursor::CreateBlobCopies(std::uint8_t* RecordBuffer, bool UsePhysicalFields) {
  // The BLOB buffers live on the server: each BLOB field is opened there in
  // copy mode, and its slot then names the server's private copy.
  CheckOpen();
  const std::uint16_t count =
      UsePhysicalFields ? static_cast<std::uint16_t>(StoredFieldDefinitions().size()) : layout_.FieldCount();
  for (std::uint16_t pos = 1; pos <= count; ++pos) {
    const TFieldDefinition* field = UsePhysicalFields ? layout_.GetPhysicalFieldDefinition(pos) : layout_.GetFieldDefinition(pos);
    if (field->DataType == dtBLOB) OpenBlob(pos, RecordBuffer, 3, UsePhysicalFields, false);
  }
}

}  // namespace vedrix
