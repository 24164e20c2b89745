// TRemoteStatement: the client half of an SQL statement that lives on the
// database server: create (790) on a directory the session opened there,
// prepare (800), execute (810) with a parameter list, keep the result as a
// table (830) and free (820, in the destructor; a failure there is
// dropped, the server frees what is left with the session).
//
// While a statement runs, the server may report progress, log lines and
// lost data; the installed callbacks of the SQL statement's kinds answer
// them, as a local statement's would.
//
// A prepared SELECT leaves the server's result cursor registered for the
// session: `ResultSetInfo().CursorHandle` names it to the cursor requests.
//
// Made on a TRemoteDataDirectory (NewDataStatement does so), the statement
// is a TStatementInterface: a prepared SELECT's result is a remote cursor
// on the server's result cursor, which the statement owns until it is
// prepared again or freed, as the server's statement owns its side.
//
// Thread-compatible: the session's request lock serialises the requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/client/client_transport.h"
#include "engine/server/wire/parameter_list.h"
#include "engine/server/wire/wire_blocks.h"
#include "engine/sql/statement_interface.h"

namespace vedrix {

class TRemoteDataCursor;
class TRemoteDataDirectory;

class TRemoteStatement final : public TStatementInterface {
 public:
  // Request 790 on the server directory `directory_id`. Such a statement
  // has no result cursor: ExecuteStatement returns null for it.
  TRemoteStatement(TRemoteSession& session, std::int32_t directory_id);
  // Request 790 on the server's side of `directory`.
  explicit TRemoteStatement(TRemoteDataDirectory& directory);
  ~TRemoteStatement() override;
  TRemoteStatement(const TRemoteStatement&) = delete;
  TRemoteStatement& operator=(const TRemoteStatement&) = delete;

  void PrepareStatement(const std::string& SQLText, std::int32_t SQLLineOffset = 1,
                        std::int32_t SQLColumnOffset = 1) override;
  // `Plan` receives the plan text when `GeneratePlan`. The Want flags ask
  // the server for the reports the installed callbacks take.
  void ExecuteStatement(const TParameterList& Parameters, bool GeneratePlan, std::string& Plan,
                        bool WantProgress = false, bool WantDataLost = false, bool WantLog = false);
  void SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                         bool SendProgress);

  // ---- TStatementInterface: the server reports what the installed
  // callbacks take.
  TCursorInterface* ExecuteStatement(const TStatementParameters& Parameters, bool GeneratePlan,
                                     std::string& Plan) override;
  void SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName) override;
  TCursorInterface* ResultCursor() const override;
  bool IsRemote() const override { return true; }

  void SetAbortProgressCallback(void* ClientData, pAbortProgressCallback Callback) override;
  void SetProgressCallback(void* ClientData, pProgressCallback Callback) override;
  void SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback Callback) override;
  void SetDataLostCallback(void* ClientData, pDataLostCallback Callback) override;
  void SetLogCallback(void* ClientData, pLogCallback Callback) override;

  // ---- properties ----------------------------------------------------------
  std::int32_t RemoteID() const { return remote_id_; }
  bool WantLiveResult() const override { return want_live_result_; }
  void SetWantLiveResult(bool Value) override { want_live_result_ = Value; }
  std::int32_t MaxNumOfRows() const override { return max_num_of_rows_; }
  void SetMaxNumOfRows(std::int32_t Value) override { max_num_of_rows_ = Value; }
  std::uint8_t StatementType() const override { return statement_type_; }
  bool IsLiveResult() const override { return is_live_result_; }
  bool InPlaceResult() const override { return in_place_result_; }
  bool SelectAllColumns() const override { return select_all_columns_; }
  std::int32_t ParametersCount() const override { return parameters_count_; }
  const std::string& TableName() const override { return table_name_; }
  double ExecutionTime() const override { return execution_time_; }
  std::int32_t RowsAffected() const override { return rows_affected_; }
  // A prepared SELECT's result: its directory (for a live result, the
  // directory's name and the server's handle of it) and the cursor's info.
  const std::string& ResultDirectoryName() const { return result_directory_name_; }
  std::int32_t ResultDirectoryHandle() const { return result_directory_handle_; }
  const TResultSetInfo& ResultSetInfo() const { return result_set_info_; }
  // The tables of an executed START TRANSACTION (empty: all tables).
  const std::vector<std::string>& TransactionTables() const { return transaction_tables_; }

 private:
  // Sends the packed request and reads replies, answering the server's
  // callbacks, until the final reply; raises the server's error.
  void Exchange();

  // Frees the result cursor of the last prepare, closes the server's extra
  // open of a live result's directory and the client's use of its mirror.
  void DropResult();
  // The mirror of the database a live result lies in, opened through the
  // session without a request (the statement's own directory when the
  // result is there); it takes the server's handle when it has none yet.
  TRemoteDataDirectory& OpenLiveResultDirectory();

  TRemoteSession& session_;
  // The directory the statement was made on (null: made by id).
  TRemoteDataDirectory* directory_ = nullptr;
  std::unique_ptr<TRemoteDataCursor> result_cursor_;
  std::int32_t remote_id_ = 0;
  bool want_live_result_ = false;
  std::int32_t max_num_of_rows_ = -1;
  // The last prepare as sent: a row limit changed after it travels with a
  // prepare again before the next execution, as a local statement takes it
  // at once.
  std::string prepared_text_;
  std::int32_t prepared_line_ = 1;
  std::int32_t prepared_column_ = 1;
  std::int32_t prepared_max_rows_ = -1;
  std::uint8_t statement_type_ = 0;
  bool is_live_result_ = false;
  bool in_place_result_ = false;
  bool select_all_columns_ = false;
  std::int32_t parameters_count_ = 0;
  std::string table_name_;
  double execution_time_ = 0;
  std::int32_t rows_affected_ = 0;
  std::string result_directory_name_;
  std::int32_t result_directory_handle_ = 0;
  // Whether the statement closes that handle when the result goes (a
  // mirror that took it closes it itself).
  bool closes_directory_handle_ = false;
  // The session's use of the live result's mirror directory, or null.
  TRemoteDataDirectory* result_directory_ = nullptr;
  TResultSetInfo result_set_info_;
  std::vector<std::string> transaction_tables_;

  void* abort_progress_data_ = nullptr;
  pAbortProgressCallback abort_progress_ = nullptr;
  void* progress_data_ = nullptr;
  pProgressCallback progress_ = nullptr;
  void* stepped_progress_data_ = nullptr;
  pSteppedProgressCallback stepped_progress_ = nullptr;
  void* data_lost_data_ = nullptr;
  pDataLostCallback data_lost_ = nullptr;
  void* log_data_ = nullptr;
  pLogCallback log_ = nullptr;
};

}  // namespace vedrix
