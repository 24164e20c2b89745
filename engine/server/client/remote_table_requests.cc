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
#include "engine/server/wire/wire_format.h"

namespace vedrix {
namespace {

// The count a server adds after the reply's items (records optimised,
// imported or exported); 0 from a server that sends none.
std::int32_t TrailingCount(TMessageReader& reader) {
  return reader.RemainingReplySize() > 0 ? reader.UnpackInt32() : 0;
}

}  // namespace

namespace {

// Servers from 4.17 on take a stream's mode (and a load's errors flag),
// and from 4.25 on take the data-lost flag of a new index.
constexpr TEngineVersion kStreamModeVersion = 41700;
constexpr TEngineVersion kIndexDataLostVersion = 42500;

void PackCharacter(TMessageWriter& writer, char value) {
  writer.PackWord(static_cast<std::uint16_t>(static_cast<unsigned char>(value)));
}

}  // namespace

TRemoteTableRequests::TRemoteTableRequests(TRemoteSession& session, std::int32_t directory_id,
                                           std::int32_t cursor_id, std::size_t bookmark_size)
    : session_(session), directory_id_(directory_id), cursor_id_(cursor_id), bookmark_size_(bookmark_size) {
  state_.Bookmark.assign(bookmark_size_, 0);
}

void TRemoteTableRequests::SetState(const TCursorInfo& Value, std::size_t BookmarkSize) {
  state_ = Value;
  bookmark_size_ = BookmarkSize;
  state_.Bookmark.resize(bookmark_size_, 0);
}

void TRemoteTableRequests::Run(TRequestCode code, const std::function<void(TMessageWriter&)>& pack,
                               const std::function<void(TMessageReader&)>& read) {
  session_.StartRemoteRequest();
  const TScopeExit end([&] { session_.EndRemoteRequest(); });
  session_.CheckForConnection(true);
  session_.SetRequestCode(code);
  session_.BeginPack();
  pack(session_.Request());
  session_.EndPack();
  Exchange();
  if (read) read(session_.Reply());
}

void TRemoteTableRequests::Exchange() {
  hook_error_ = nullptr;
  session_.Send();
  for (;;) {
    std::uint16_t type = 0;
    session_.Receive(type);
    if (session_.Reply().Code() != VEDRIX_REMOTECALLBACK) break;
    AnswerCallback(type, session_.Reply());
  }
  // A hook's own exception is the caller's answer, before the server's.
  if (hook_error_) std::rethrow_exception(hook_error_);
  session_.CheckForException();
}

namespace {

// Runs a caller's hook; its exception is kept in `error` (the first one
// only) instead of leaving the server's replies unread.
template <typename THook>
bool RunHook(std::exception_ptr& error, THook&& hook) {
  try {
    hook();
    return true;
  } catch (...) {
    if (!error) error = std::current_exception();
    return false;
  }
}

}  // namespace

void TRemoteTableRequests::AnswerCallback(std::uint16_t type, TMessageReader& reply) {
  // Callbacks that wait are answered with request 780; the others only
  // report.
  std::function<void(TMessageWriter&)> answer;
  switch (type) {
    case kProgressCallback: {
      const auto call = UnpackMessage<TProgressCall>(reply, session_.RemoteVersion());
      if (callbacks_.Progress) RunHook(hook_error_, [&] { callbacks_.Progress(call.Percent); });
      break;
    }
    case kSteppedProgressCallback: {
      const auto call = UnpackMessage<TSteppedProgressCall>(reply, session_.RemoteVersion());
      if (callbacks_.SteppedProgress) {
        RunHook(hook_error_, [&] { callbacks_.SteppedProgress(call.Step, call.Percent); });
      }
      break;
    }
    case kLogCallback: {
      const auto call = UnpackMessage<TLogCall>(reply, session_.RemoteVersion());
      if (callbacks_.Log) RunHook(hook_error_, [&] { callbacks_.Log(call.Text); });
      break;
    }
    case kDataLostCallback: {
      auto call = UnpackMessage<TDataLostCallbackItems>(reply, session_.RemoteVersion());
      bool continue_ = call.Continue;
      bool stop_asking = call.StopAsking;
      // A hook that raised stops the operation, as its exception would
      // locally.
      if (callbacks_.DataLost &&
          !RunHook(hook_error_, [&] { callbacks_.DataLost(call.Cause, call.Context, continue_, stop_asking); })) {
        continue_ = false;
      }
      if (hook_error_) continue_ = false;
      answer = AnswerWith(TDataLostAnswer{continue_, stop_asking}, session_.RemoteVersion());
      break;
    }
    case kCachedUpdateErrorCallback: {
      const auto call = UnpackMessage<TCachedUpdateErrorCall>(reply, session_.RemoteVersion());
      const std::vector<std::uint8_t>& record = call.Record;
      const std::vector<std::uint8_t>& old_record = call.OldRecord;
      const std::int32_t record_number = call.RecordNumber;
      const std::uint8_t operation = call.Operation;
      const bool retrying = call.Retrying.Value;
      TErrorContext error_context = ErrorContextOf(call.Error);
      error_context.RemoteName = session_.GetRemoteLocation();
      std::uint8_t response = 0;
      // The error's code does not travel with the question.
      try {
        GetEngineBase().RaiseError(VEDRIX_REMOTEUNKNOWN, error_context);
      } catch (const std::exception& error) {
        if (callbacks_.CacheError) {
          RunHook(hook_error_, [&] {
            response = callbacks_.CacheError(record_number, record, old_record, error, operation, retrying);
          });
        }
      }
      answer = AnswerWith(TCachedUpdateErrorAnswer{response}, session_.RemoteVersion());
      break;
    }
    default:
      // A callback none of these requests asks for.
      GetEngineBase().RaiseError(VEDRIX_REMOTECALLBACKERR);
  }
  if (answer) {
    session_.SetRequestCode(REQUEST_CALLBACKRESPONSE);
    session_.BeginPack();
    answer(session_.Request());
    session_.EndPack();
    session_.Send();
  }
}

void TRemoteTableRequests::PackPosition(TMessageWriter& writer) const {
  writer.PackInt32(cursor_id_);
  writer.Pack(state_.Bookmark.data(), bookmark_size_);
  writer.PackBoolean(state_.Bof);
  writer.PackBoolean(state_.Eof);
}

void TRemoteTableRequests::ReadState(TMessageReader& reader) {
  // An index build or deletion leaves the server cursor on another index,
  // whose bookmark may be longer than the one sent: any bookmark up to the
  // longest key with its record number is read (the cursor reopens on the
  // new structure afterwards).
  state_ = UnpackCursorInfo(reader, std::max<std::size_t>(bookmark_size_, kMaxIndexKeySize + 4));
}

void TRemoteTableRequests::PackStructure(TMessageWriter& writer, std::span<TFieldDefinition> Fields,
                                         std::uint8_t IndexCount, const TIndexSlots& Indexes) const {
  writer.PackWord(static_cast<std::uint16_t>(Fields.size()));
  for (const TFieldDefinition& field : Fields) PackFieldDefinition(writer, field);
  PackIndexSlots(writer, IndexCount, Indexes);
}

namespace {

void PackTableParams(TMessageWriter& w, const TTableParams& Params) {
  w.PackInt32(Params.LocaleID);
  w.PackWord(Params.UserMajorVersion);
  w.PackWord(Params.UserMinorVersion);
  w.PackBoolean(Params.Encrypted);
  w.PackString(Params.Password);
  w.PackString(Params.Description);
  w.PackInt32(Params.IndexPageSize);
  w.PackInt32(Params.BlobBlockSize);
  w.PackInt32(Params.LastAutoIncID);
  PackTextIndexParams(w, Params.TextStopWords, Params.TextSpaceChars, Params.TextIncludeChars);
}

}  // namespace

void TRemoteTableRequests::CreateTable(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                                       std::uint8_t IndexCount, TIndexSlots& Indexes,
                                       const TCreateTableOptions& Options) {
  Run(REQUEST_CREATETABLE, [&](TMessageWriter& w) {
    w.PackInt32(cursor_id_);
    w.PackString(table_name_);
    w.PackBoolean(temporary_);
    PackTableParams(w, Params);
    w.PackBoolean(Options.ReplaceExisting);
    PackStructure(w, Fields, IndexCount, Indexes);
  });
}

void TRemoteTableRequests::DeleteTable() {
  Run(REQUEST_DELETETABLE, [&](TMessageWriter& w) {
    w.PackInt32(cursor_id_);
    w.PackString(table_name_);
  });
}

void TRemoteTableRequests::RenameTable(const std::string& NewTableName) {
  Run(REQUEST_RENAMETABLE, [&](TMessageWriter& w) {
    w.PackInt32(cursor_id_);
    w.PackString(table_name_);
    w.PackString(NewTableName);
  });
  table_name_ = NewTableName;
}

void TRemoteTableRequests::AlterTable(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                                      std::uint8_t IndexCount, TIndexSlots& Indexes,
                                      const TAlterTableOptions& Options) {
  Run(REQUEST_ALTERTABLE, [&](TMessageWriter& w) {
    w.PackInt32(cursor_id_);
    w.PackString(table_name_);
    PackTableParams(w, Params);
    w.PackBoolean(Options.SuppressBackups);
    w.PackBoolean(Options.SendProgress);
    w.PackBoolean(Options.SendDataLoss);
    PackStructure(w, Fields, IndexCount, Indexes);
  });
}

void TRemoteTableRequests::EmptyTable() {
  Run(
      REQUEST_EMPTYTABLE, [&](TMessageWriter& w) { w.PackInt32(cursor_id_); },
      [&](TMessageReader& r) { ReadState(r); });
}

std::int32_t TRemoteTableRequests::OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                                                 bool SendProgress) {
  std::int32_t count = 0;
  Run(REQUEST_OPTIMIZETABLE, [&](TMessageWriter& w) {
    w.PackInt32(cursor_id_);
    w.PackString(table_name_);
    w.PackString(OptimizeIndexName);
    w.PackBoolean(SuppressBackups);
    w.PackBoolean(SendProgress);
  }, [&](TMessageReader& r) { count = TrailingCount(r); });
  return count;
}

void TRemoteTableRequests::CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                                     bool CopyIndexes, bool SendProgress) {
  Run(
      REQUEST_COPYTABLE,
      [&](TMessageWriter& w) {
        w.PackInt32(cursor_id_);
        w.PackString(NewDataDirectoryName);
        w.PackString(NewTableName);
        w.PackBoolean(CopyIndexes);
        w.PackBoolean(SendProgress);
      },
      [&](TMessageReader& r) { ReadState(r); });
}

bool TRemoteTableRequests::RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog,
                                       bool ForceIndexRebuild, bool /*RecoverDeletedRecords*/) {
  bool valid = false;
  Run(
      REQUEST_REPAIRTABLE,
      [&](TMessageWriter& w) {
        w.PackInt32(cursor_id_);
        w.PackString(table_name_);
        w.PackBoolean(VerifyOnly);
        w.PackBoolean(FixBlobSignatures);
        w.PackBoolean(SendProgress);
        w.PackBoolean(SendLog);
        w.PackBoolean(ForceIndexRebuild);
      },
      [&](TMessageReader& r) { valid = r.UnpackBoolean(); });
  return valid;
}

void TRemoteTableRequests::UpgradeTable(bool SendProgress, bool SendLog) {
  Run(REQUEST_UPGRADETABLE, [&](TMessageWriter& w) {
    w.PackInt32(cursor_id_);
    w.PackString(table_name_);
    w.PackBoolean(SendProgress);
    w.PackBoolean(SendLog);
  });
}

std::int32_t TRemoteTableRequests::TextExchange(TRequestCode code, const std::string& FileName, char Delimiter,
                                                std::uint16_t FieldCount, const TFieldDefinition* const* FieldList,
                                                const std::string& DateFormat, const std::string& TimeFormat,
                                                char DecimalSeparator, bool Headers, bool SendProgress) {
  std::int32_t count = 0;
  Run(
      code,
      [&](TMessageWriter& w) {
        PackPosition(w);
        w.PackString(FileName);
        PackCharacter(w, Delimiter);
        std::vector<const TFieldDefinition*> fields;
        for (std::uint16_t i = 0; i < FieldCount; ++i) {
          if (FieldList[i] != nullptr) fields.push_back(FieldList[i]);
        }
        PackFieldDefinitions(w, fields);
        w.PackString(DateFormat);
        w.PackString(TimeFormat);
        PackCharacter(w, DecimalSeparator);
        w.PackBoolean(Headers);
        w.PackBoolean(SendProgress);
      },
      [&](TMessageReader& r) {
        ReadState(r);
        count = TrailingCount(r);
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

void TRemoteTableRequests::SaveToStream(std::vector<std::uint8_t>& DestBuffer, std::uint8_t Mode, bool SendProgress) {
  Run(
      REQUEST_SAVETOSTREAM,
      [&](TMessageWriter& w) {
        PackPosition(w);
        if (session_.RemoteVersion() >= kStreamModeVersion) w.PackByte(Mode);
        w.PackBoolean(SendProgress);
      },
      [&](TMessageReader& r) {
        const std::int32_t size = r.UnpackInt32();
        const auto stream = r.UnpackRaw();
        if (size < 0 || static_cast<std::size_t>(size) != stream.size()) RaiseFramingError("stream size");
        DestBuffer.assign(stream.begin(), stream.end());
        ReadState(r);
      });
}

void TRemoteTableRequests::LoadFromStream(const std::uint8_t* SourceBuffer, std::int32_t SourceBufferSize,
                                          std::uint8_t Mode, bool SendProgress, bool SendErrors) {
  const bool modern = session_.RemoteVersion() >= kStreamModeVersion;
  Run(
      REQUEST_LOADFROMSTREAM,
      [&](TMessageWriter& w) {
        PackPosition(w);
        w.PackInt32(SourceBufferSize);
        w.Pack(SourceBuffer, static_cast<std::size_t>(std::max(SourceBufferSize, 0)));
        if (modern) w.PackByte(Mode);
        w.PackBoolean(SendProgress);
        if (modern) w.PackBoolean(SendErrors);
      },
      [&](TMessageReader& r) { ReadState(r); });
}

void TRemoteTableRequests::AddIndex(TRequestCode code, const TIndexDefinition& definition,
                                    const TIndexBuildOptions& options) {
  Run(
      code,
      [&](TMessageWriter& w) {
        PackPosition(w);
        PackIndexDefinition(w, definition);
        w.PackBoolean(options.SendProgress);
        if (session_.RemoteVersion() >= kIndexDataLostVersion) w.PackBoolean(options.SendDataLost);
      },
      [&](TMessageReader& r) { ReadState(r); });
}

void TRemoteTableRequests::AddPrimaryIndex(TIndexDefinition NewIndexDefinition, const TIndexBuildOptions& Options) {
  AddIndex(REQUEST_ADDPRIMARYINDEX, NewIndexDefinition, Options);
}

void TRemoteTableRequests::AddSecondaryIndex(TIndexDefinition NewIndexDefinition, const TIndexBuildOptions& Options) {
  AddIndex(REQUEST_ADDSECONDARYINDEX, NewIndexDefinition, Options);
}

void TRemoteTableRequests::DeleteIndex(const std::string& DeleteIndexName) {
  Run(
      REQUEST_DELETEINDEX,
      [&](TMessageWriter& w) {
        PackPosition(w);
        w.PackString(DeleteIndexName);
      },
      [&](TMessageReader& r) { ReadState(r); });
}

void TRemoteTableRequests::DeleteAllIndexes() {
  Run(
      REQUEST_DELETEALLINDEXES, [&](TMessageWriter& w) { PackPosition(w); },
      [&](TMessageReader& r) { ReadState(r); });
}

std::uint16_t TRemoteTableRequests::CloneCurrentRecord(std::uint8_t* RecordBuffer, std::size_t RecordSize,
                                                       std::vector<std::vector<std::uint8_t>>& Blobs) {
  std::uint16_t result = 0;
  Blobs.clear();
  Run(
      REQUEST_CLONECURRECORD, [&](TMessageWriter& w) { PackPosition(w); },
      [&](TMessageReader& r) {
        result = r.UnpackWord();
        ReadState(r);
        const auto record = r.UnpackRaw();
        if (record.size() != RecordSize) RaiseFramingError("record size");
        std::copy(record.begin(), record.end(), RecordBuffer);
        // The BLOB entries end the reply.
        while (r.RemainingReplySize() > 0) {
          const std::int32_t size = r.UnpackInt32();
          if (size < 0) RaiseFramingError("BLOB size");
          if (size == 0) {
            Blobs.emplace_back();
            continue;
          }
          const auto bytes = r.UnpackRaw();
          if (bytes.size() != static_cast<std::size_t>(size)) RaiseFramingError("BLOB size");
          Blobs.emplace_back(bytes.begin(), bytes.end());
        }
      });
  return result;
}

TTextIndexRules TRemoteTableRequests::GetTextIndexParams() {
  TTextIndexRules rules;
  Run(
      REQUEST_TEXTINDEXPARAMS, [&](TMessageWriter& w) { w.PackInt32(cursor_id_); },
      [&](TMessageReader& r) { rules = UnpackTextIndexParams(r); });
  return rules;
}

}  // namespace vedrix
