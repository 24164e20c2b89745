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
// Thread-compatible: the session's request lock serialises the requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/server/client_transport.h"
#include "engine/server/parameter_list.h"
#include "engine/server/wire_blocks.h"
#include "engine/sql/query_statement.h"

namespace vedrix {

class TRemoteStatement {
 public:
  // Request 790 on the server directory `directory_id`.
  TRemoteStatement(TRemoteSession& session, std::int32_t directory_id);
  ~TRemoteStatement();
  TRemoteStatement(const TRemoteStatement&) = delete;
  TRemoteStatement& operator=(const TRemoteStatement&) = delete;

  void PrepareStatement(const std::string& SQLText, std::int32_t SQLLineOffset = 1, std::int32_t SQLColumnOffset = 1);
  // `Plan` receives the plan text when `GeneratePlan`. The Want flags ask
  // the server for the reports the installed callbacks take.
  void ExecuteStatement(const TParameterList& Parameters, bool GeneratePlan, std::string& Plan,
                        bool WantProgress = false, bool WantDataLost = false, bool WantLog = false);
  void SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                         bool SendProgress = false);

  void SetAbortProgressCallback(void* ClientData, pAbortProgressCallback Callback);
  void SetProgressCallback(void* ClientData, pProgressCallback Callback);
  void SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback Callback);
  void SetDataLostCallback(void* ClientData, pDataLostCallback Callback);
  void SetLogCallback(void* ClientData, pLogCallback Callback);

  // ---- properties ----------------------------------------------------------
  std::int32_t RemoteID() const { return remote_id_; }
  bool WantLiveResult() const { return want_live_result_; }
  void SetWantLiveResult(bool Value) { want_live_result_ = Value; }
  std::int32_t MaxNumOfRows() const { return max_num_of_rows_; }
  void SetMaxNumOfRows(std::int32_t Value) { max_num_of_rows_ = Value; }
  std::uint8_t StatementType() const { return statement_type_; }
  bool IsLiveResult() const { return is_live_result_; }
  bool InPlaceResult() const { return in_place_result_; }
  bool SelectAllColumns() const { return select_all_columns_; }
  std::int32_t ParametersCount() const { return parameters_count_; }
  const std::string& TableName() const { return table_name_; }
  double ExecutionTime() const { return execution_time_; }
  std::int32_t RowsAffected() const { return rows_affected_; }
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

  TRemoteSession& session_;
  std::int32_t remote_id_ = 0;
  bool want_live_result_ = false;
  std::int32_t max_num_of_rows_ = -1;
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
