// TRemoteTableRequests: the client half of the table maintenance, exchange
// and index requests of a cursor whose table lives on a database server.
// It is made for one server cursor (and its directory) and offers one
// method per request, each with the signature of the cursor operation it
// carries out on the server; the remote cursor forwards those operations
// here.
//
// What the requests need besides their arguments is the cursor's own
// state: the table name and temporary flag (create, alter, repair,
// upgrade, delete, rename, optimise name the table), and the cursor state
// of the last reply, whose bookmark and crack flags the positioned
// requests (import, export, streams, indexes) send first. Replies that end
// with a new cursor state replace it.
//
// While a long request runs the server reports progress, stepped progress,
// log lines and lost data, asks about changes a stream could not apply and
// whether records pass the cursor's callback filters; the callables of
// `TCallbacks` answer them on the requesting thread (a missing one: a
// report is dropped, a question gets the answer that stands for none). The
// session reads every reply (TRemoteSession::ReceiveAnswering).
//
// The index requests ask a server that can (kFeatureIndexChange) to
// describe the change in its reply: the index the cursor stands on and the
// table's header and index slots afterwards (IndexChange()). That reply is
// read even when a caller's hook raised while the request ran, so the
// change is known whenever the server made it. A server that can
// (kFeatureIndexFailure) says in the error reply of a failed index request
// whether its cursor changed before the failure (IndexFailure()).
//
// Optimise, import and export return the count the server adds to its
// reply (0 from a server that sends none). A remote repair never brings deleted records back (the request has no
// such flag).
//
// Thread-compatible: the session's request lock serialises the requests.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/cursor_interface.h"
#include "engine/lib/request_codes.h"
#include "engine/server/client/client_transport.h"
#include "engine/server/wire/cursor_messages.h"
#include "engine/server/wire/index_messages.h"
#include "engine/server/wire/table_messages.h"
#include "engine/server/wire/wire_blocks.h"

namespace vedrix {

class TRemoteTableRequests {
 public:
  struct TCallbacks {
    // Whether a record passes the cursor's callback filter `Filter` (0: its
    // first), while the server reads the table for the request.
    std::function<bool(std::span<const std::uint8_t> Record, std::int32_t RecordNumber, std::int32_t Filter)>
        RecordFilter{};
    std::function<void(std::uint16_t PercentDone)> Progress{};
    std::function<void(const std::string& StepText, std::uint16_t PercentDone)> SteppedProgress{};
    std::function<void(const std::string& Text)> Log{};
    // Continue and StopAsking arrive with the server's proposal.
    std::function<void(std::uint8_t Cause, const std::string& ContextInfo, bool& Continue, bool& StopAsking)>
        DataLost{};
    // A change of a stream load (mode 2) failed: the record number, the
    // record and the stored record, the error, the operation (0 insert, 1
    // update, 2 delete) and whether this is a retry. Answers 0 fail,
    // 1 abort, 2 retry, 3 or more skip.
    std::function<std::uint8_t(std::int32_t RecordNumber, std::span<const std::uint8_t> Record,
                               std::span<const std::uint8_t> OldRecord, const std::exception& Error,
                               std::uint8_t OperationType, bool Retrying)>
        CacheError{};
  };

  // `cursor_id` names the server cursor; `bookmark_size` is its bookmark's
  // size (0 until the cursor is open; SetState brings the real one).
  TRemoteTableRequests(TRemoteSession& session, std::int32_t directory_id, std::int32_t cursor_id,
                       std::size_t bookmark_size = 0);

  void SetCallbacks(TCallbacks Callbacks) { callbacks_ = std::move(Callbacks); }
  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& Value) { table_name_ = Value; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool Value) { temporary_ = Value; }
  // The cursor state the positioned requests start from, and the size of
  // the bookmarks in replies.
  const TCursorInfo& State() const { return state_; }
  void SetState(const TCursorInfo& Value, std::size_t BookmarkSize);
  std::int32_t DirectoryId() const { return directory_id_; }
  std::int32_t CursorId() const { return cursor_id_; }

  // ---- records
  // The current record's values as a new record (RecordSize bytes into
  // RecordBuffer); the server holds a new BLOB buffer for each BLOB the
  // clone carries, named by the clone's field, and `Blobs` receives their
  // bytes in field order. Answers the read's result (0, or why there is no
  // current record).
  std::uint16_t CloneCurrentRecord(std::uint8_t* RecordBuffer, std::size_t RecordSize,
                                   std::vector<std::vector<std::uint8_t>>& Blobs);

  // ---- structure and maintenance
  void CreateTable(const TTableParams& Params, std::span<TFieldDefinition> Fields, std::uint8_t IndexCount,
                   TIndexSlots& Indexes, const TCreateTableOptions& Options = {});
  void DeleteTable();
  void RenameTable(const std::string& NewTableName);
  void AlterTable(const TTableParams& Params, std::span<TFieldDefinition> Fields, std::uint8_t IndexCount,
                  TIndexSlots& Indexes, const TAlterTableOptions& Options = {});
  void EmptyTable();
  std::int32_t OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups, bool SendProgress = false);
  void CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName, bool CopyIndexes,
                 bool SendProgress = false);
  bool RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog, bool ForceIndexRebuild,
                   bool RecoverDeletedRecords);
  // Whether the server's conversion ran to its end.
  bool UpgradeTable(bool SendProgress, bool SendLog);

  // ---- exchange
  std::int32_t ImportTable(const std::string& FileName, char Delimiter, std::uint16_t FieldCount,
                           const TFieldDefinition* const* FieldList, const std::string& DateFormat,
                           const std::string& TimeFormat, char DecimalSeparator, bool ReadHeaders, bool SendProgress);
  std::int32_t ExportTable(const std::string& FileName, char Delimiter, std::uint16_t FieldCount,
                           const TFieldDefinition* const* FieldList, const std::string& DateFormat,
                           const std::string& TimeFormat, char DecimalSeparator, bool WriteHeaders, bool SendProgress);
  // With CachedUpdatesSource the stream a cache fills from (mode 1).
  void SaveToStream(std::vector<std::uint8_t>& DestBuffer, std::uint8_t Mode, bool SendProgress,
                    bool CachedUpdatesSource = false);
  void LoadFromStream(const std::uint8_t* SourceBuffer, std::int32_t SourceBufferSize, std::uint8_t Mode,
                      bool SendProgress, bool SendErrors);

  // ---- indexes
  void AddPrimaryIndex(TIndexDefinition NewIndexDefinition, const TIndexBuildOptions& Options = {});
  void AddSecondaryIndex(TIndexDefinition NewIndexDefinition, const TIndexBuildOptions& Options = {});
  void DeleteIndex(const std::string& DeleteIndexName);
  void DeleteAllIndexes();
  // The change the last index request's reply described; none from a
  // server that does not describe it, or when no such reply was read.
  const std::optional<TIndexChange>& IndexChange() const { return index_change_; }
  // What the error reply of the last index request said about the server's
  // cursor; none from a server that does not say it (kFeatureIndexFailure),
  // or when the request did not fail.
  const std::optional<TIndexFailure>& IndexFailure() const { return index_failure_; }
  // The word rules of the table's full-text index.
  TTextIndexRules GetTextIndexParams();

 private:
  // One request: the request lock, the connection check, the items `pack`
  // adds; the final reply (after the callbacks were answered) is read by
  // `read`, also when a hook raised and the server's reply is a success
  // if `read_despite_hook_error`. An error reply's items after the error
  // items go to `read_failure` (a failure to read them is dropped: the
  // server's error is the one raised).
  void Run(TRequestCode code, const std::function<void(TMessageWriter&)>& pack,
           const std::function<void(TMessageReader&)>& read = {}, bool read_despite_hook_error = false,
           const std::function<void(TMessageReader&)>& read_failure = {});
  // The position prefix of the last state.
  TPositionPrefix Position() const;
  // Takes the state of a reply (see ReadState), or reads a TStateReply.
  void TakeState(TCursorInfo state);
  void ReadState(TMessageReader& reader);
  // Reads replies until the final one, answering the server's callbacks.
  void Exchange();
  TCallbackAnswer AnswerCallback(std::uint16_t type, TMessageReader& reply);
  std::int32_t TextExchange(TRequestCode code, const std::string& FileName, char Delimiter, std::uint16_t FieldCount,
                            const TFieldDefinition* const* FieldList, const std::string& DateFormat,
                            const std::string& TimeFormat, char DecimalSeparator, bool Headers, bool SendProgress);
  void AddIndex(TRequestCode code, const TIndexDefinition& definition, const TIndexBuildOptions& options);
  // The trailing item by which the index requests ask for the change's
  // description (none when the server cannot give it); the reply of one
  // read into the state and IndexChange().
  TTrailing<bool> DescribeIndexChange() const;
  // The trailing item that asks the server to say in an error reply whether
  // its cursor changed (only behind DescribeIndexChange); that part of an
  // error reply read into IndexFailure().
  TTrailing<bool> ReportIndexFailure() const;
  void ReadIndexChange(TMessageReader& reader);
  void ReadIndexFailure(TMessageReader& reader);
  // Forgets what the last index request's replies said.
  void BeginIndexRequest();

  TRemoteSession& session_;
  std::int32_t directory_id_ = 0;
  std::int32_t cursor_id_ = 0;
  std::size_t bookmark_size_ = 0;
  std::string table_name_;
  bool temporary_ = false;
  TCursorInfo state_;
  TCallbacks callbacks_;
  // The first exception a caller's hook raised while the request ran; the
  // request reads on to its final reply, so that the connection stays in
  // step, and raises it then.
  std::exception_ptr hook_error_;
  std::optional<TIndexChange> index_change_;
  std::optional<TIndexFailure> index_failure_;
};

}  // namespace vedrix
