// The client half of a server statement.
#include "engine/server/wire/callback_messages.h"
#include "engine/server/wire/callback_types.h"
#include "engine/server/wire/directory_messages.h"
#include "engine/server/client/remote_statement.h"

#include <algorithm>

#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/request_codes.h"
#include "engine/lib/scope_exit.h"
#include "engine/lib/fixed_codec.h"
#include "engine/server/client/remote_cursor.h"
#include "engine/server/client/remote_directory.h"
#include "engine/server/client/remote_request.h"
#include "engine/server/wire/statement_messages.h"
#include "engine/sql/statement_kinds.h"
#include "platform/ansi_text.h"

namespace vedrix {
namespace {


// One request on the session: the request lock, the connection check, the
// items `pack` adds, and `finish` once the final reply is in.
template <typename TPack, typename TExchange>
void RunRequest(TRemoteSession& session, TRequestCode code, TPack pack, TExchange exchange) {
  // The lock is taken before the scope exit exists, so it is released just when it was obtained,
  // also when packing or the exchange throws. `exchange` runs with the lock still held, which lets
  // it read the session's reply safely until it returns.
  session.StartRemoteRequest();
  const TScopeExit end([&] { session.EndRemoteRequest(); });
  session.CheckForConnection(true);
  session.SetRequestCode(code);
  session.BeginPack();
  pack(session.Request());
  session.EndPack();
  exchange();
}

}  // namespace

// The id the server answers with is kept in remote_id_; the prepare, execute, save and free
// requests send it first to name the statement.
TRemoteStatement::TRemoteStatement(TRemoteSession& session, std::int32_t directory_id) : session_(session) {
  RunRequest(
      session_, REQUEST_CREATESTMT, [&](TMessageWriter& w) { PackMessage(w, TCreateStatementRequest{directory_id}); },
      [&] {
        session_.SendReceive();
        session_.CheckForException();
        remote_id_ = UnpackMessage<TStatementId>(session_.Reply()).Statement;
      });
}

TRemoteStatement::TRemoteStatement(TRemoteDataDirectory& directory)
    : TRemoteStatement(directory.Transport(), directory.RemoteID) {
  // With a directory, a prepare builds a result cursor and an execute carries transaction changes
  // over to the client's side; without one both steps are skipped.
  directory_ = &directory;
}

namespace {

// The values of a statement's parameters as the list the request carries;
// a value outside the buffer or a BLOB without its bytes is refused.
TParameterList ToParameterList(const TStatementParameters& Parameters) {
  // The message counts parameters from 1, so index 0 is reported as parameter 1. The code after
  // each call relies on the raise not returning.
  const auto refuse = [](std::size_t i, const char* what) {
    GetEngineBase().RaiseError(VEDRIX_SQLEXEC, {.Message = "The value of parameter " + std::to_string(i + 1) + " " + what});
  };
  TParameterList list;
  // Count may exceed the definitions present; the smaller number keeps the index inside Params.
  const std::size_t count = std::min<std::size_t>(Parameters.Count, Parameters.Params.size());
  for (std::size_t i = 0; i < count; ++i) {
    const TFieldDefinition& definition = Parameters.Params[i];
    const bool is_blob = definition.DataType == dtBLOB;
    const std::size_t size = is_blob ? kBlobParameterSize : definition.DataSize;
    const std::size_t offset = definition.Offset;
    // A slot is one flag byte followed by the value, hence the extra 1: a 4-byte value at offset
    // 10 needs a buffer of at least 15 bytes.
    if (offset + 1 + size > Parameters.Buffer.size()) refuse(i, "lies outside the parameter buffer");
    const std::size_t index = list.Add(definition);
    const std::uint8_t* slot = Parameters.Buffer.data() + offset;
    // The definition is already in the list, so a parameter whose flag is not 1 keeps its position
    // and goes out without a value.
    if (slot[0] != 1) continue;
    if (!is_blob) {
      list.SetValue(index, slot + 1, size);
      continue;
    }
    // A BLOB's slot holds no data, just two 32-bit numbers after the flag byte: the length, then
    // the handle that finds the bytes in BlobValues.
    const std::int32_t length = DecodeInt32(slot + 1);
    const std::int32_t handle = DecodeInt32(slot + 5);
    // Handles count from 1. Handle 2 with length 5 takes the first 5 bytes of BlobValues[1]; a
    // length beyond the stored bytes is refused, a shorter one cuts them. The sign and lower bound
    // are tested first, because the casts to size_t would turn negative numbers into huge ones.
    if (length < 0 || handle < 1 || static_cast<std::size_t>(handle) > Parameters.BlobValues.size() ||
        static_cast<std::size_t>(length) > Parameters.BlobValues[static_cast<std::size_t>(handle) - 1].size()) {
      refuse(i, "is not available");
    }
    list.SetBlob(index,
                 Parameters.BlobValues[static_cast<std::size_t>(handle) - 1].substr(0, static_cast<std::size_t>(length)));
  }
  return list;
}

}  // namespace

// The result goes first, while the server still has the statement. An exception leaving a
// destructor would end the program, so a failed free request is swallowed.
TRemoteStatement::~TRemoteStatement() {
  DropResult();
  try {
    RunRequest(
        session_, REQUEST_FREESTMT, [&](TMessageWriter& w) { PackMessage(w, TStatementId{remote_id_}); },
        [&] {
          session_.SendReceive();
          session_.CheckForException();
        });
  } catch (...) {
    // The server frees the statement with the session.
  }
}

// Expects a packed request and the lock held by RunRequest. It sends, serves the server's
// callbacks through the hooks on this thread, and returns with the final reply unread in the
// session for the caller to unpack.
void TRemoteStatement::Exchange() {
  session_.Send();
  const TEngineVersion server = session_.RemoteVersion();
  const std::exception_ptr handler_error =
      session_.ReceiveAnswering([&](std::uint16_t type, TMessageReader& call) -> TCallbackAnswer {
        switch (type) {
          case kProgressCallback: {
            const auto items = UnpackMessage<TProgressCall>(call, server);
            if (progress_ != nullptr) progress_(progress_data_, items.Percent);
            return {};
          }
          case kAbortProgressCallback: {
            auto items = UnpackMessage<TAbortProgressCall>(call, server);
            if (abort_progress_ != nullptr) abort_progress_(abort_progress_data_, items.Percent, items.Abort);
            // The answer carries Abort as it stands after the hook; without a hook the server gets
            // back the value it sent.
            return AnswerWith(TAbortProgressAnswer{items.Abort}, server);
          }
          case kSteppedProgressCallback: {
            const auto items = UnpackMessage<TSteppedProgressCall>(call, server);
            if (stepped_progress_ != nullptr) stepped_progress_(stepped_progress_data_, items.Step, items.Percent);
            return {};
          }
          case kLogCallback: {
            const auto items = UnpackMessage<TLogCall>(call, server);
            if (log_ != nullptr) log_(log_data_, items.Text);
            return {};
          }
          case kDataLostCallback: {
            auto items = UnpackMessage<TDataLostCallbackItems>(call, server);
            // As with the abort flag, Continue and StopAsking return as the server proposed them
            // when no hook is set.
            if (data_lost_ != nullptr) {
              data_lost_(data_lost_data_, items.Cause, items.Context, items.Continue, items.StopAsking);
            }
            return AnswerWith(TDataLostAnswer{items.Continue, items.StopAsking}, server);
          }
          default:
            // A callback a statement does not answer: the one for none.
            return {};
        }
      });
  // A hook's exception takes precedence over the server's error, the same order as in
  // TRemoteRequest::Receive.
  if (handler_error) std::rethrow_exception(handler_error);
  session_.CheckForException();
}

// Gives up everything the last prepare opened. The cursor was built on the result directory, so it
// must be destroyed before that directory is closed. With nothing held, the call does nothing, so
// repeating it is harmless.
void TRemoteStatement::DropResult() {
  result_cursor_.reset();
  // Taken over and cleared before the request goes out, so a failure cannot lead to a second close
  // of the same handle. When the mirror took the handle, the flag is false and the mirror's own
  // closing deals with it.
  const std::int32_t handle = closes_directory_handle_ ? result_directory_handle_ : 0;
  result_directory_handle_ = 0;
  closes_directory_handle_ = false;
  if (handle != 0) {
    try {
      TRemoteRequest request(session_, REQUEST_CLOSEDATADIR);
      PackMessage(request.Items(), TDirectoryRequest{handle});
      request.Run();
    } catch (...) {
      // The server closes what is left with the session.
    }
  }
  if (result_directory_ != nullptr) {
    TRemoteDataDirectory* mirror = result_directory_;
    // Cleared first, so the statement keeps no pointer to a directory the session may free.
    result_directory_ = nullptr;
    mirror->DataSession()->CloseDataDirectory(mirror, true);
  }
}

// Finds or makes the client's mirror of the database a live result lies in. It runs in the middle
// of reading the prepare reply, so no further request may go out on the session here; NoRemoteCall
// is therefore true, and the server has the database open already.
TRemoteDataDirectory& TRemoteStatement::OpenLiveResultDirectory() {
  TDataDirectory* opened = directory_->DataSession()->OpenDataDirectory(
      result_directory_name_, "", directory_->KeepTablesOpen(), true, true);
  auto* mirror = dynamic_cast<TRemoteDataDirectory*>(opened);
  if (mirror == nullptr) {
    // The directory is given back before raising, because result_directory_ does not hold it yet
    // and DropResult would miss it.
    directory_->DataSession()->CloseDataDirectory(opened, true);
    GetEngineBase().RaiseError(VEDRIX_REMOTEINVREQUEST, {.DatabaseName = result_directory_name_,
                                                         .Message = "the result's database is not remote"});
  }
  // Recorded at once, so that DropResult closes it even if building the cursor fails afterwards.
  result_directory_ = mirror;
  // Decides who closes the server's handle. A mirror with RemoteID 0 that receives handle 9 takes
  // it as its own and closes it later. A mirror already open under 7 keeps 7, and the statement
  // must close 9 itself in DropResult. A handle of 0 needs no close in either case.
  if (mirror->RemoteID == 0 && result_directory_handle_ != 0) {
    mirror->RemoteID = result_directory_handle_;
  } else {
    closes_directory_handle_ = true;
  }
  return *mirror;
}

TCursorInterface* TRemoteStatement::ResultCursor() const { return result_cursor_.get(); }

void TRemoteStatement::PrepareStatement(const std::string& SQLText, std::int32_t SQLLineOffset,
                                        std::int32_t SQLColumnOffset) {
  // The server drops the earlier result with this prepare.
  DropResult();
  // Reset before the request, so that a failed prepare leaves no statement type and no text, and a
  // later execute does not prepare the old text again.
  statement_type_ = skUnknown;
  prepared_text_.clear();
  RunRequest(
      session_, REQUEST_PREPARESTMT,
      [&](TMessageWriter& w) {
        PackMessage(w, TStatementId{remote_id_});
        PackMessage(w, TPrepareStatementRequest{TSQLText{SQLText}, want_live_result_, max_num_of_rows_,
                                                TSQLTextOffsets{SQLLineOffset, SQLColumnOffset}});
      },
      [&] {
        session_.SendReceive();
        session_.CheckForException();
        TMessageReader& reply = session_.Reply();
        const TEngineVersion server = session_.RemoteVersion();
        const auto head = UnpackMessage<TPrepareStatementReply>(reply, server);
        statement_type_ = head.StatementType;
        is_live_result_ = head.LiveResult;
        in_place_result_ = head.InPlaceResult;
        select_all_columns_ = head.SelectAllColumns;
        parameters_count_ = head.ParametersCount.Value;
        table_name_.clear();
        result_directory_name_.clear();
        result_directory_handle_ = 0;
        result_set_info_ = {};
        // For other statements the reply ends with the table name; there is no result set, and the
        // fields cleared above stay empty.
        if (statement_type_ != skSelect) {
          table_name_ = UnpackMessage<TStatementTableName>(reply, server).Table;
          return;
        }
        if (is_live_result_) {
          auto live = UnpackMessage<TLiveResultDirectory>(reply, server);
          result_directory_name_ = std::move(live.Name);
          result_directory_handle_ = live.Handle.Value;
        } else {
          result_directory_name_ = "Remote_Query";
        }
        // The table description, cursor state and fields that follow are
        // the result cursor's to read.
        result_set_info_ = UnpackResultSetInfo(reply);
        // Without a directory no cursor can be built and no mirror can own the handle, so the
        // statement closes it. For a result that is not live the handle is 0 and nothing is sent.
        if (directory_ == nullptr) {
          closes_directory_handle_ = true;
          return;
        }
        // A live result lies on a table of the database the server names,
        // which may be another one than the statement's.
        TRemoteDataDirectory& owner = is_live_result_ ? OpenLiveResultDirectory() : *directory_;
        // The constructor reads the rest of the reply, so it has to run here, under the lock and
        // directly after UnpackResultSetInfo.
        result_cursor_ = std::make_unique<TRemoteDataCursor>(owner, result_set_info_, is_live_result_,
                                                             select_all_columns_, reply);
      });
  // Reached when the prepare succeeded. The text, offsets and row limit are what ExecuteStatement
  // needs to repeat it.
  prepared_text_ = SQLText;
  prepared_line_ = SQLLineOffset;
  prepared_column_ = SQLColumnOffset;
  prepared_max_rows_ = max_num_of_rows_;
}

void TRemoteStatement::ExecuteStatement(const TParameterList& Parameters, bool GeneratePlan, std::string& Plan,
                                        bool WantProgress, bool WantDataLost, bool WantLog) {
  // The row limit travels with the prepare, so a changed one takes effect by preparing again:
  // prepared with 100 and now set to 10, the text is sent once more. This replaces the result
  // cursor, so pointers obtained from ResultCursor before are no longer valid.
  if (!prepared_text_.empty() && prepared_max_rows_ != max_num_of_rows_) {
    // A copy is needed: PrepareStatement takes the text by reference and clears prepared_text_
    // before sending it.
    const std::string text = prepared_text_;
    PrepareStatement(text, prepared_line_, prepared_column_);
  }
  Plan.clear();
  // A run that fails reports no rows and no time of its own, not those of
  // the run before it.
  execution_time_ = 0;
  rows_affected_ = 0;
  RunRequest(
      session_, REQUEST_EXECUTESTMT,
      [&](TMessageWriter& w) {
        const TEngineVersion server = session_.RemoteVersion();
        PackMessage(w, TStatementId{remote_id_}, server);
        PackMessage(w,
                    TExecuteStatementRequest{Parameters, {{GeneratePlan, WantProgress, WantDataLost, WantLog}}},
                    server);
      },
      [&] {
        Exchange();
        TMessageReader& reply = session_.Reply();
        const TEngineVersion server = session_.RemoteVersion();
        const auto head = UnpackMessage<TExecuteStatementReply>(reply, server);
        execution_time_ = head.ExecutionTime;
        rows_affected_ = head.RowsAffected;
        // The optional parts of the reply have to be read in the order they were written: the plan
        // if it was asked for, then a started transaction's tables, then a SELECT's cursor state.
        // Skipping one that is present would misread the next.
        if (GeneratePlan) Plan = std::move(UnpackMessage<TExecutionPlan>(reply, server).Plan.Value.Text);
        transaction_tables_.clear();
        if (statement_type_ == skStartTransaction) {
          transaction_tables_ = std::move(UnpackMessage<TStartedTransaction>(reply, server).Tables.Value.Items);
        }
        // A SELECT's new cursor state follows; the result cursor reads it.
        if (statement_type_ == skSelect && result_cursor_ != nullptr) result_cursor_->TakeExecutedState(reply);
      });
  // The transaction statements ran on the server's side of the directory;
  // the client's side takes the same state, as the transaction requests
  // leave it.
  if (directory_ == nullptr) return;
  // The first argument of true, like the last one in the commit and rollback calls, keeps the
  // directory from sending a request for what the server has already done. An empty table list is
  // passed as nullptr. A failed execute raises before this point, so the client's state stays
  // unchanged.
  if (statement_type_ == skStartTransaction) {
    directory_->StartTransaction(true, transaction_tables_.empty() ? nullptr : &transaction_tables_);
  } else if (statement_type_ == skCommit) {
    directory_->CommitTransaction(false, true, true);
  } else if (statement_type_ == skRollback) {
    directory_->RollbackTransaction(true);
  }
}

void TRemoteStatement::SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                                         bool SendProgress) {
  RunRequest(
      session_, REQUEST_SAVERESULT,
      [&](TMessageWriter& w) {
        PackMessage(w, TStatementId{remote_id_});
        PackMessage(w, TSaveResultRequest{NewDataDirectoryName, NewTableName, SendProgress});
      },
      [&] { Exchange(); });
}

// The hooks set at this moment decide what the server is asked to report; any one of the three
// progress hooks turns progress on. The returned cursor belongs to the statement and lasts until
// the next prepare or the statement's end; it is nullptr for anything but a SELECT, and for a
// statement without a directory.
TCursorInterface* TRemoteStatement::ExecuteStatement(const TStatementParameters& Parameters, bool GeneratePlan,
                                                    std::string& Plan) {
  ExecuteStatement(ToParameterList(Parameters), GeneratePlan, Plan,
                   progress_ != nullptr || abort_progress_ != nullptr || stepped_progress_ != nullptr,
                   data_lost_ != nullptr, log_ != nullptr);
  return statement_type_ == skSelect ? result_cursor_.get() : nullptr;
}

void TRemoteStatement::SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName) {
  SaveResultToTable(NewDataDirectoryName, NewTableName, progress_ != nullptr);
}

// Clearing a hook drops its client data too, so no stale pointer is kept. The data is passed back
// to the hook as given, and must stay valid while the hook is set.
void TRemoteStatement::SetAbortProgressCallback(void* ClientData, pAbortProgressCallback Callback) {
  abort_progress_data_ = Callback != nullptr ? ClientData : nullptr;
  abort_progress_ = Callback;
}
void TRemoteStatement::SetProgressCallback(void* ClientData, pProgressCallback Callback) {
  progress_data_ = Callback != nullptr ? ClientData : nullptr;
  progress_ = Callback;
}
void TRemoteStatement::SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback Callback) {
  stepped_progress_data_ = Callback != nullptr ? ClientData : nullptr;
  stepped_progress_ = Callback;
}
// Setting this hook also makes the next execute ask the server for data-loss questions, so it has
// to be in place before the run.
void TRemoteStatement::SetDataLostCallback(void* ClientData, pDataLostCallback Callback) {
  data_lost_data_ = Callback != nullptr ? ClientData : nullptr;
  data_lost_ = Callback;
}
// The log hook is called from Exchange while the request is still running and its lock is held.
void TRemoteStatement::SetLogCallback(void* ClientData, pLogCallback Callback) {
  log_data_ = Callback != nullptr ? ClientData : nullptr;
  log_ = Callback;
}

}  // namespace vedrix
