// The client half of the table maintenance, exchange and index requests.
#include "engine/server/wire/callback_messages.h"
#include "engine/server/client/remote_table_requests.h"

#include <algorithm>

#include "engine/core/index_file.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/request_codes.h"
#include "engine/lib/scope_exit.h"
#include "engine/server/client/remote_request.h"
#include "engine/server/wire/exchange_messages.h"
#include "engine/server/wire/index_messages.h"
#include "engine/server/wire/maintenance_messages.h"
#include "engine/server/wire/record_stream.h"
#include "engine/server/wire/wire_format.h"

namespace vedrix {
// Each request method here wraps a typed message in a lambda and hands it to Run, which carries it
// through the session: take the request, check the connection, pack, exchange, then raise an error
// or read the reply. While the exchange waits, AnswerCallback turns the server's questions and
// reports into calls of the installed callbacks. The methods share one cursor state: Position
// copies it into requests that depend on the cursor's place, and TakeState replaces it from
// replies. The table name and temporary flag must be set before the requests that send them.
TRemoteTableRequests::TRemoteTableRequests(TRemoteSession& session, std::int32_t directory_id,
                                           std::int32_t cursor_id, std::size_t bookmark_size)
    : session_(session), directory_id_(directory_id), cursor_id_(cursor_id), bookmark_size_(bookmark_size) {
  state_.Bookmark.assign(bookmark_size_, 0);
}

// The bookmark is resized after the copy so that it matches the new size: a 10-byte bookmark with
// BookmarkSize 14 gains four zero bytes, a longer one is cut. This is the only place after
// construction that changes bookmark_size_; states taken from replies leave it alone.
void TRemoteTableRequests::SetState(const TCursorInfo& Value, std::size_t BookmarkSize) {
  state_ = Value;
  bookmark_size_ = BookmarkSize;
  state_.Bookmark.resize(bookmark_size_, 0);
}

// Runs to the end before it returns, so the lambdas may capture the caller's locals by reference.
// There are three outcomes: a hook's exception wins over everything, then the server's error is
// raised, and only a successful reply reaches `read` in the normal way. An exception from `read`
// itself goes to the caller.
void TRemoteTableRequests::Run(TRequestCode code, const std::function<void(TMessageWriter&)>& pack,
                               const std::function<void(TMessageReader&)>& read, bool read_despite_hook_error,
                               const std::function<void(TMessageReader&)>& read_failure) {
  session_.StartRemoteRequest();
  // The guard is set up only once the request has started, and ends it on every later way out,
  // including a throw from packing, the connection check or reading the reply. The reply is
  // therefore read while the request is still held.
  const TScopeExit end([&] { session_.EndRemoteRequest(); });
  session_.CheckForConnection(true);
  session_.SetRequestCode(code);
  session_.BeginPack();
  pack(session_.Request());
  session_.EndPack();
  Exchange();
  // A hook's own exception is the caller's answer, before the server's.
  if (hook_error_) {
    // Code 0 means the server succeeded. For a request that changed the server's cursor, skipping
    // the reply here would leave state_ describing the position before the change, even though the
    // caller sees only the hook's exception.
    if (read && read_despite_hook_error && session_.Reply().Code() == 0) {
      try {
        read(session_.Reply());
      } catch (const std::exception&) {
        // The hook's exception is the one reported.
      }
    }
    if (read_failure && session_.Reply().Code() != 0) {
      try {
        // The error items come first in the reply and have to be read past before `read_failure`
        // finds its own part. Their content is not used here, because the hook's exception is
        // raised instead.
        UnpackErrorItems(session_.Reply(), session_.RemoteVersion());
        read_failure(session_.Reply());
      } catch (const std::exception&) {
        // The hook's exception is the one reported.
      }
    }
    std::rethrow_exception(hook_error_);
  }
  if (read_failure && session_.Reply().Code() != 0) {
    try {
      // The reply code is not 0, so this call is expected to raise; it has then consumed the error
      // items, and the handler goes on reading the same reply from there.
      session_.CheckForException();
    } catch (...) {
      try {
        read_failure(session_.Reply());
      } catch (const std::exception&) {
        // The server's error is the one reported.
      }
      // The inner handler has finished by now, so the bare throw raises the server's error again
      // and not one from `read_failure`.
      throw;
    }
  }
  // This stands before `read` so that an error reply is never unpacked as the request's own reply
  // type.
  session_.CheckForException();
  if (read) read(session_.Reply());
}

void TRemoteTableRequests::Exchange() {
  // The member outlives a request. It is cleared before sending, so that a throw from Send or from
  // receiving does not leave the exception of an earlier request behind.
  hook_error_ = nullptr;
  session_.Send();
  hook_error_ = session_.ReceiveAnswering(
      [this](std::uint16_t type, TMessageReader& call) { return AnswerCallback(type, call); });
}

TCallbackAnswer TRemoteTableRequests::AnswerCallback(std::uint16_t type, TMessageReader& reply) {
  // Callbacks that wait are answered with request 780; the others only
  // report. A hook's exception goes to the session, which answers for it.
  const TEngineVersion server = session_.RemoteVersion();
  switch (type) {
    case kRecordFilterCallback: {
      // An index build reads the records through the cursor's filters.
      const auto call = UnpackMessage<TRecordFilterCall>(reply, server);
      // Without a RecordFilter callback the record does not pass. A call that carries no filter
      // number is treated as filter 0, the first one.
      const bool passes =
          callbacks_.RecordFilter && callbacks_.RecordFilter(call.Record, call.RecordNumber, call.Filter.value_or(0));
      return AnswerWith(TRecordFilterAnswer{passes}, server);
    }
    case kProgressCallback: {
      const auto call = UnpackMessage<TProgressCall>(reply, server);
      if (callbacks_.Progress) callbacks_.Progress(call.Percent);
      return {};
    }
    case kSteppedProgressCallback: {
      const auto call = UnpackMessage<TSteppedProgressCall>(reply, server);
      if (callbacks_.SteppedProgress) callbacks_.SteppedProgress(call.Step, call.Percent);
      return {};
    }
    case kLogCallback: {
      const auto call = UnpackMessage<TLogCall>(reply, server);
      if (callbacks_.Log) callbacks_.Log(call.Text);
      return {};
    }
    case kDataLostCallback: {
      auto call = UnpackMessage<TDataLostCallbackItems>(reply, server);
      // The hook gets references to these local copies and may change either. Without a hook both
      // go back as they came, so the server's own proposal stands.
      bool continue_ = call.Continue;
      bool stop_asking = call.StopAsking;
      if (callbacks_.DataLost) callbacks_.DataLost(call.Cause, call.Context, continue_, stop_asking);
      return AnswerWith(TDataLostAnswer{continue_, stop_asking}, server);
    }
    case kCachedUpdateErrorCallback: {
      const auto call = UnpackMessage<TCachedUpdateErrorCall>(reply, server);
      TErrorContext error_context = ErrorContextOf(call.Error);
      // The location is filled in from this side's session, so that the error shown to the hook
      // names the server it came from.
      error_context.RemoteName = session_.GetRemoteLocation();
      // 0 stands for fail, and is what the server gets when no CacheError hook is installed.
      std::uint8_t response = 0;
      // The error's code does not travel with the question.
      try {
        // Raising and catching at once is how the exception object for the hook is made. The hook
        // is called inside the handler because `error` is valid only there; an exception the hook
        // raises itself leaves this function and reaches the session.
        GetEngineBase().RaiseError(VEDRIX_REMOTEUNKNOWN, error_context);
      } catch (const EVEDRIXEngineError& error) {
        if (callbacks_.CacheError) {
          response = callbacks_.CacheError(call.RecordNumber, call.Record, call.OldRecord, error, call.Operation,
                                           call.Retrying.Value);
        }
      }
      return AnswerWith(TCachedUpdateErrorAnswer{response}, server);
    }
    default:
      // A callback none of these requests asks for: the answer for none.
      return {};
  }
}

// Builds a bookmark of exactly bookmark_size_ bytes. With size 14, a 10-byte state bookmark is
// followed by four zero bytes, and a 20-byte one, which TakeState may have accepted, contributes
// its first 14. state_ itself is not changed.
TPositionPrefix TRemoteTableRequests::Position() const {
  // The bookmark as the cursor's size (a state taken from a reply may carry
  // a shorter one).
  TWireBytes bookmark(bookmark_size_, 0);
  std::copy_n(state_.Bookmark.begin(), std::min(bookmark_size_, state_.Bookmark.size()), bookmark.begin());
  return TPositionPrefix{cursor_id_, std::move(bookmark), state_.Bof, state_.Eof};
}

// The size is checked before the move, so a refused bookmark leaves the former state in place. The
// limit is the larger of the current size and the longest key plus four bytes. bookmark_size_ is
// not adjusted here; that waits for SetState.
void TRemoteTableRequests::TakeState(TCursorInfo state) {
  // An index build or deletion leaves the server cursor on another index,
  // whose bookmark may be longer than the one sent: any bookmark up to the
  // longest key with its record number is taken (the cursor checks it once
  // it knows the new structure).
  if (state.Bookmark.size() > std::max<std::size_t>(bookmark_size_, kMaxIndexKeySize + 4)) {
    RaiseFramingError("bookmark");
  }
  state_ = std::move(state);
}

void TRemoteTableRequests::ReadState(TMessageReader& reader) { TakeState(UnpackMessage<TStateReply>(reader).State); }

namespace {

// Copies the definitions in order into a list the message owns, leaving the caller's array as it
// was.
TFieldDefinitionList FieldList(std::span<TFieldDefinition> fields) {
  return TFieldDefinitionList{std::vector<TFieldDefinition>(fields.begin(), fields.end())};
}

}  // namespace

// Passes no reader, so nothing beyond success or error is taken from the reply, and state_ stays
// as it was.
void TRemoteTableRequests::CreateTable(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                                       std::uint8_t IndexCount, TIndexSlots& Indexes,
                                       const TCreateTableOptions& Options) {
  Run(REQUEST_CREATETABLE, [&](TMessageWriter& w) {
    PackMessage(w, TCreateTableRequest{cursor_id_, table_name_, temporary_, TTableParamItems::Of(Params),
                                       Options.ReplaceExisting, FieldList(Fields), TIndexSlotList{IndexCount, Indexes}});
  });
}

// table_name_ is kept, so a following CreateTable on this object uses the same name unless
// SetTableName changes it.
void TRemoteTableRequests::DeleteTable() {
  Run(REQUEST_DELETETABLE, [&](TMessageWriter& w) { PackMessage(w, TTableNameRequest{cursor_id_, table_name_}); });
}

void TRemoteTableRequests::RenameTable(const std::string& NewTableName) {
  Run(REQUEST_RENAMETABLE,
      [&](TMessageWriter& w) { PackMessage(w, TRenameTableRequest{cursor_id_, table_name_, NewTableName}); });
  // Reached only when Run did not raise, so after a refused rename later requests still send the
  // old name.
  table_name_ = NewTableName;
}

// The reply's state is not read, so state_ still has the bookmark from before the change. The
// caller has to bring the new state and bookmark size through SetState before a positioned request
// relies on them.
void TRemoteTableRequests::AlterTable(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                                      std::uint8_t IndexCount, TIndexSlots& Indexes,
                                      const TAlterTableOptions& Options) {
  Run(REQUEST_ALTERTABLE, [&](TMessageWriter& w) {
    PackMessage(w, TAlterTableRequest{cursor_id_, table_name_, TTableParamItems::Of(Params), Options.SuppressBackups,
                                      Options.SendProgress, Options.SendDataLoss, FieldList(Fields),
                                      TIndexSlotList{IndexCount, Indexes}});
  });
}

// Takes the new state from the reply, so that later positioned requests do not start from a
// bookmark into the records that were removed.
void TRemoteTableRequests::EmptyTable() {
  Run(
      REQUEST_EMPTYTABLE, [&](TMessageWriter& w) { PackMessage(w, TCursorRequest{cursor_id_}); },
      [&](TMessageReader& r) { ReadState(r); });
}

std::int32_t TRemoteTableRequests::OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                                                 bool SendProgress) {
  std::int32_t count = 0;
  Run(
      REQUEST_OPTIMIZETABLE,
      [&](TMessageWriter& w) {
        PackMessage(w,
                    TOptimizeTableRequest{cursor_id_, table_name_, OptimizeIndexName, SuppressBackups, SendProgress});
      },
      [&](TMessageReader& r) { count = UnpackMessage<TOptimizeTableReply>(r).Count.value_or(0); });
  return count;
}

// The request carries no source name: the table copied is the one cursor_id_ stands for, and
// table_name_ plays no part.
void TRemoteTableRequests::CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                                     bool CopyIndexes, bool SendProgress) {
  Run(
      REQUEST_COPYTABLE,
      [&](TMessageWriter& w) {
        PackMessage(w, TCopyTableRequest{cursor_id_, NewDataDirectoryName, NewTableName, CopyIndexes, SendProgress});
      },
      [&](TMessageReader& r) { ReadState(r); });
}

// False means that the server answered and did not find the table valid. A repair that could not
// be carried out raises instead, so the two cases stay apart.
bool TRemoteTableRequests::RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog,
                                       bool ForceIndexRebuild, bool /*RecoverDeletedRecords*/) {
  bool valid = false;
  Run(
      REQUEST_REPAIRTABLE,
      [&](TMessageWriter& w) {
        PackMessage(w, TRepairTableRequest{cursor_id_, table_name_, VerifyOnly, FixBlobSignatures, SendProgress,
                                           SendLog, ForceIndexRebuild});
      },
      [&](TMessageReader& r) { valid = UnpackMessage<TRepairTableReply>(r).Valid; });
  return valid;
}

// A reply without the Completed item counts as not completed, so true is returned only when the
// server said so.
bool TRemoteTableRequests::UpgradeTable(bool SendProgress, bool SendLog) {
  bool completed = false;
  Run(
      REQUEST_UPGRADETABLE,
      [&](TMessageWriter& w) { PackMessage(w, TUpgradeTableRequest{cursor_id_, table_name_, SendProgress, SendLog}); },
      [&](TMessageReader& r) { completed = UnpackMessage<TUpgradeTableReply>(r).Completed.value_or(false); });
  return completed;
}

// Import and export share one message layout and differ only in the request code and in what
// Headers means, reading or writing them. The reply moves the cursor, so its state is taken along
// with the count.
std::int32_t TRemoteTableRequests::TextExchange(TRequestCode code, const std::string& FileName, char Delimiter,
                                                std::uint16_t FieldCount, const TFieldDefinition* const* FieldList,
                                                const std::string& DateFormat, const std::string& TimeFormat,
                                                char DecimalSeparator, bool Headers, bool SendProgress) {
  TTextExchangeRequest request{Position(), FileName, {Delimiter}, {}, DateFormat, TimeFormat, {DecimalSeparator},
                               Headers,    SendProgress};
  for (std::uint16_t i = 0; i < FieldCount; ++i) {
    // Null entries are skipped and the order of the rest is kept: three entries with the middle
    // one null send two fields.
    if (FieldList[i] != nullptr) request.Fields.Items.push_back(*FieldList[i]);
  }
  std::int32_t count = 0;
  Run(
      code, [&](TMessageWriter& w) { PackMessage(w, request); },
      [&](TMessageReader& r) {
        auto reply = UnpackMessage<TTextExchangeReply>(r);
        TakeState(std::move(reply.State));
        count = reply.Count.value_or(0);
      });
  return count;
}

std::int32_t TRemoteTableRequests::ImportTable(const std::string& FileName, char Delimiter, std::uint16_t FieldCount,
                                               const TFieldDefinition* const* FieldList, const std::string& DateFormat,
                                               const std::string& TimeFormat, char DecimalSeparator, bool ReadHeaders,
                                               bool SendProgress) {
  return TextExchange(REQUEST_IMPORTTABLE, FileName, Delimiter, FieldCount, FieldList, DateFormat, TimeFormat,
                      DecimalSeparator, ReadHeaders, SendProgress);
}

std::int32_t TRemoteTableRequests::ExportTable(const std::string& FileName, char Delimiter, std::uint16_t FieldCount,
                                               const TFieldDefinition* const* FieldList, const std::string& DateFormat,
                                               const std::string& TimeFormat, char DecimalSeparator, bool WriteHeaders,
                                               bool SendProgress) {
  return TextExchange(REQUEST_EXPORTTABLE, FileName, Delimiter, FieldCount, FieldList, DateFormat, TimeFormat,
                      DecimalSeparator, WriteHeaders, SendProgress);
}

void TRemoteTableRequests::SaveToStream(std::vector<std::uint8_t>& DestBuffer, std::uint8_t Mode, bool SendProgress,
                                        bool CachedUpdatesSource) {
  TSaveStreamRequest request{Position(), {Mode}, SendProgress, std::nullopt};
  // The item is either true or left out, never sent as false, so an ordinary save has the same
  // message as one that does not know the item.
  if (CachedUpdatesSource) request.CachedUpdatesSource = true;
  Run(
      REQUEST_SAVETOSTREAM, [&](TMessageWriter& w) { PackMessage(w, request, session_.RemoteVersion()); },
      [&](TMessageReader& r) {
        auto reply = UnpackMessage<TSaveStreamReply>(r);
        // Replaces whatever DestBuffer held. This happens before the state is checked, so if
        // TakeState refuses the bookmark the bytes are already in the buffer.
        DestBuffer.assign(reply.Stream.Bytes.begin(), reply.Stream.Bytes.end());
        TakeState(std::move(reply.State));
      });
}

void TRemoteTableRequests::LoadFromStream(const std::uint8_t* SourceBuffer, std::int32_t SourceBufferSize,
                                          std::uint8_t Mode, bool SendProgress, bool SendErrors) {
  TLoadStreamRequest request{Position(), {}, {Mode}, SendProgress, {SendErrors}};
  // The span refers to the caller's buffer without copying it, so the buffer must stay unchanged
  // until the call returns, also while hooks run. A negative size becomes 0 and sends an empty
  // stream; cast directly, -5 would turn into a huge unsigned length.
  request.Stream.Bytes = std::span(SourceBuffer, static_cast<std::size_t>(std::max(SourceBufferSize, 0)));
  Run(
      REQUEST_LOADFROMSTREAM, [&](TMessageWriter& w) { PackMessage(w, request, session_.RemoteVersion()); },
      [&](TMessageReader& r) { ReadState(r); });
}

// Tests the feature bits of the connected server. The answer is true or no item at all, so a
// server without the feature gets a request without the extra item.
TTrailing<bool> TRemoteTableRequests::DescribeIndexChange() const {
  if ((session_.RemoteFeatures() & kFeatureIndexChange) == 0) return std::nullopt;
  return true;
}

// Needs both features. A server with only kFeatureIndexFailure gets no item, because in the index
// requests this one follows the change item and is not sent without it.
TTrailing<bool> TRemoteTableRequests::ReportIndexFailure() const {
  if (!DescribeIndexChange().has_value() || (session_.RemoteFeatures() & kFeatureIndexFailure) == 0) {
    return std::nullopt;
  }
  return true;
}

// Run calls this once the error items have been read. If unpacking raises, the assignment does not
// happen and index_failure_ stays empty, as BeginIndexRequest left it.
void TRemoteTableRequests::ReadIndexFailure(TMessageReader& reader) {
  index_failure_ = UnpackMessage<TIndexFailure>(reader);
}

// Has to come before Run: a request that fails before its reply is read would otherwise leave the
// previous request's change or failure to be taken for its own.
void TRemoteTableRequests::BeginIndexRequest() {
  index_change_.reset();
  index_failure_.reset();
}

// The state goes first, so a refused bookmark raises before index_change_ is set, and a
// description is kept only together with the state that belongs to it.
void TRemoteTableRequests::ReadIndexChange(TMessageReader& reader) {
  auto reply = UnpackMessage<TIndexChangeReply>(reader);
  TakeState(std::move(reply.State));
  index_change_ = std::move(reply.Change);
}

void TRemoteTableRequests::AddIndex(TRequestCode code, const TIndexDefinition& definition,
                                    const TIndexBuildOptions& options) {
  BeginIndexRequest();
  const TAddIndexRequest request{Position(),          {definition},         options.SendProgress,
                                 {options.SendDataLost}, DescribeIndexChange(), ReportIndexFailure()};
  // The `true` has the reply read even after a hook raised, since the index may have been built
  // all the same. The two delete requests, which carry no progress or lost-data flags, pass
  // `false`.
  Run(
      code, [&](TMessageWriter& w) { PackMessage(w, request, session_.RemoteVersion()); },
      [&](TMessageReader& r) { ReadIndexChange(r); }, true, [&](TMessageReader& r) { ReadIndexFailure(r); });
}

// Differs from AddSecondaryIndex only in the request code; the definition goes out as given, with
// no check on this side.
void TRemoteTableRequests::AddPrimaryIndex(TIndexDefinition NewIndexDefinition, const TIndexBuildOptions& Options) {
  AddIndex(REQUEST_ADDPRIMARYINDEX, NewIndexDefinition, Options);
}

void TRemoteTableRequests::AddSecondaryIndex(TIndexDefinition NewIndexDefinition, const TIndexBuildOptions& Options) {
  AddIndex(REQUEST_ADDSECONDARYINDEX, NewIndexDefinition, Options);
}

// The position is packed into the request before it is sent, and the reply replaces it, because
// the cursor may stand on another index afterwards.
void TRemoteTableRequests::DeleteIndex(const std::string& DeleteIndexName) {
  BeginIndexRequest();
  const TDeleteIndexRequest request{Position(), DeleteIndexName, DescribeIndexChange(), ReportIndexFailure()};
  Run(
      REQUEST_DELETEINDEX, [&](TMessageWriter& w) { PackMessage(w, request); },
      [&](TMessageReader& r) { ReadIndexChange(r); }, false, [&](TMessageReader& r) { ReadIndexFailure(r); });
}

void TRemoteTableRequests::DeleteAllIndexes() {
  BeginIndexRequest();
  const TDeleteAllIndexesRequest request{Position(), DescribeIndexChange(), ReportIndexFailure()};
  Run(
      REQUEST_DELETEALLINDEXES, [&](TMessageWriter& w) { PackMessage(w, request); },
      [&](TMessageReader& r) { ReadIndexChange(r); }, false, [&](TMessageReader& r) { ReadIndexFailure(r); });
}

std::uint16_t TRemoteTableRequests::CloneCurrentRecord(std::uint8_t* RecordBuffer, std::size_t RecordSize,
                                                       std::vector<std::vector<std::uint8_t>>& Blobs) {
  std::uint16_t result = 0;
  // Cleared before the request, so that a failed clone does not leave the BLOBs of an earlier
  // record with the caller.
  Blobs.clear();
  Run(
      REQUEST_CLONECURRECORD, [&](TMessageWriter& w) { PackMessage(w, Position()); },
      [&](TMessageReader& r) {
        auto reply = UnpackMessage<TCloneRecordReply>(r);
        // Must precede the copy below, which writes as many bytes as the reply carries into a
        // buffer the caller sized for RecordSize. As the state is also taken first, a refused
        // reply leaves RecordBuffer untouched.
        CheckItemSize(reply.Record, RecordSize, "record size");
        result = reply.Result;
        TakeState(std::move(reply.State));
        std::copy(reply.Record.begin(), reply.Record.end(), RecordBuffer);
        for (TBlobBufferItem& blob : reply.Blobs.Items) Blobs.push_back(std::move(blob.Data));
      });
  return result;
}

// Asks by cursor id alone and takes no state from the reply, so the position for later requests is
// unaffected.
TTextIndexRules TRemoteTableRequests::GetTextIndexParams() {
  TTextIndexRules rules;
  Run(
      REQUEST_TEXTINDEXPARAMS, [&](TMessageWriter& w) { PackMessage(w, TCursorRequest{cursor_id_}); },
      [&](TMessageReader& r) { rules = UnpackMessage<TTextIndexRulesReply>(r).Rules; });
  return rules;
}

}  // namespace vedrix
