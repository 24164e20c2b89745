// TVEDRIXQuery: the dataset through which applications run SQL. Its SQL
// text holds one statement or a script of statements separated by ";" with
// named parameters (":Name"). The query cuts the text one statement at a
// time (sql_param_parser.h), hands each to an engine statement of its
// database with the parameter values bound by position, and sums rows
// affected and execution time. When the last statement that ran produced a
// result cursor the query opens on it like a table.
//
// A script reports progress through the query's events; a failing
// statement goes to OnQueryError, which answers continue (go on with the
// next statement), retry (parse and run the failed statement again) or
// abort (roll back a transaction the script started, then EAbort).
//
// Parameters: Params describes the statement in Text. During a script each
// statement's parameters take their values by name from the parameters of
// every statement before it in the run; after the run Text, Params (with
// the first statement's own values) and the prepared statement describe the
// first statement again. A DataSource supplies the values of parameters
// that were not set (Bound false) from the fields of the same name in its
// current row, and a change of that row runs the query again.
//
// Thread-compatible: one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/db_dataset.h"
#include "engine/components/sql_param_parser.h"
#include "engine/components/vedrix_params.h"
#include "engine/sql/statement_interface.h"
#include "platform/db/data_link.h"

namespace vedrix {

class TDataCursorBase;
class TQueryExecution;
class TQueryStatement;
class TVEDRIXQuery;

enum class TAbortAction : std::uint8_t { aaContinue, aaRetry, aaAbort };

enum class TSQLStatementType : std::uint8_t {
  stUnknown,
  stSelect,
  stInsert,
  stUpdate,
  stDelete,
  stCreateTable,
  stCreateIndex,
  stAlterTable,
  stEmptyTable,
  stOptimizeTable,
  stExportTable,
  stImportTable,
  stVerifyTable,
  stRepairTable,
  stUpgradeTable,
  stDropIndex,
  stDropTable,
  stRenameTable,
  stStartTransaction,
  stRollbackTransaction,
  stCommitTransaction,
  stBackup,
  stRestore,
};

// The component's statement type of an engine statement kind.
TSQLStatementType StatementTypeOfKind(std::uint8_t engine_kind);

// The link through which a query follows its parameter source: a change of
// the source's current row (or the source opening) runs the query again.
class TVEDRIXQueryDataLink : public TDetailDataLink {
 public:
  explicit TVEDRIXQueryDataLink(TVEDRIXQuery& query) : query_(query) {}
  TDataSet* DetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* field) override;
  void CheckBrowseMode() override;

 private:
  TVEDRIXQuery& query_;
};

class TVEDRIXQuery : public TVEDRIXDBDataSet {
 public:
  using TNotifyEvent = std::function<void(TVEDRIXQuery& sender)>;
  using TAbortProgressEvent = std::function<void(TVEDRIXQuery& sender, std::uint16_t percent_done, bool& abort)>;
  using TProgressEvent = std::function<void(TVEDRIXQuery& sender, std::uint16_t percent_done)>;
  using TSteppedProgressEvent =
      std::function<void(TVEDRIXQuery& sender, const std::string& step, std::uint16_t percent_done)>;
  using TLogEvent = std::function<void(TVEDRIXQuery& sender, const std::string& log_message)>;
  using TDataLostEvent = std::function<void(TVEDRIXQuery& sender, std::uint8_t cause, const std::string& context_info,
                                            bool& continue_, bool& stop_asking)>;
  using TAbortErrorEvent = std::function<void(TVEDRIXQuery& sender, const std::exception& error, TAbortAction& action)>;

  TVEDRIXQuery();
  ~TVEDRIXQuery() override;

  std::string EngineVersion() const;

  // ---- SQL text ----
  // The lines of the SQL text, joined with line feeds.
  std::string SQL() const;
  // A different text closes and unprepares the query, then parses its first
  // statement (rebuilding Params when ParamCheck is set). The same text
  // again changes nothing.
  void SetSQL(const std::string& text);
  void SetSQLLines(const std::vector<std::string>& lines);
  const std::vector<std::string>& SQLLines() const { return sql_lines_; }
  // The statement being prepared or run, parameters replaced by "?".
  const std::string& Text() const { return text_; }
  bool ParamCheck() const { return param_check_; }
  void SetParamCheck(bool value) { param_check_ = value; }

  // ---- parameters ----
  TVEDRIXParams& Params() { return params_; }
  const TVEDRIXParams& Params() const { return params_; }
  std::uint16_t ParamCount() const { return static_cast<std::uint16_t>(params_.Count()); }
  TVEDRIXParam& ParamByName(const std::string& name) { return params_.ParamByName(name); }
  TDataSource* DataSource() const { return data_link_.DataSource(); }
  // Refuses a source that follows this query ("Circular data links are
  // not allowed").
  void SetDataSource(TDataSource* source);
  // For every parameter named like a field of the parameter source: that
  // master field, and this query's field of the name when it has one.
  void GetDetailLinkFields(std::vector<TField*>& master_fields, std::vector<TField*>& detail_fields);

  // ---- preparation and execution ----
  bool Prepared() const { return prepared_; }
  // Both directions need the dataset closed.
  void SetPrepared(bool value);
  void Prepare();
  void UnPrepare();
  // Runs the whole script. When the last statement that ran was a SELECT,
  // the query is open on its result afterwards.
  void ExecSQL();
  // Keeps the current result as a table; nothing without a result.
  void SaveToTable(const std::string& new_database_name, const std::string& new_table_name);

  bool RequestLive() const { return request_live_; }
  void SetRequestLive(bool value) { request_live_ = value; }
  std::int32_t MaxRowCount() const { return max_row_count_; }
  // Reaches a prepared statement at once.
  void SetMaxRowCount(std::int32_t value);
  bool ReadOnly() const { return read_only_; }
  // REQUIRES: the dataset is closed.
  void SetReadOnly(bool value);
  bool GeneratePlan() const { return generate_plan_; }
  void SetGeneratePlan(bool value) { generate_plan_ = value; }
  // The plan of the last statement that ran (when GeneratePlan), CR LF
  // between lines.
  const std::string& Plan() const { return plan_; }

  // ---- results of the last run ----
  std::int32_t RowsAffected() const { return rows_affected_; }
  double ExecutionTime() const { return execution_time_; }
  TStatementInterface* StmtHandle() const { return statement_.get(); }
  TSQLStatementType SQLStatementType() const;
  bool ResultIsLive() const;
  std::string TableName() const;
  std::int32_t LocaleID() const;

  bool CanModify() const override;

  // ---- events ----
  TAbortProgressEvent OnQueryProgress;
  TProgressEvent OnSaveProgress;
  TNotifyEvent OnGetParams, BeforeExecute, AfterExecute;
  TAbortErrorEvent OnQueryError;
  TProgressEvent OnAlterProgress, OnOptimizeProgress, OnExportProgress, OnImportProgress, OnIndexProgress;
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TDataLostEvent OnDataLost;

  bool SetDBFlag(int flag, bool value) override;

  // ---- provider answers ----
  // The one table the SQL text reads or writes (empty for several).
  std::string PSGetTableName() override;
  // A non-empty text replaces the SQL text.
  void PSSetCommandText(const std::string& text) override;
  void PSExecute() override { ExecSQL(); }
  // The ORDER BY of the SQL text as an index (the dataset has no order of its own).
  std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;
  // A copy of Params, kept by the query.
  const TParams* PSGetParams() override;
  // A non-empty list becomes Params; the query closes either way.
  void PSSetParams(const TParams& params) override;

  // The parameter source's row changed: close and open again.
  void RefreshParams();

 protected:
  TCursorInterface* CreateHandle() override;
  // A new database or session name: the statement prepared on the old
  // database goes, and with it the query's hold on that database.
  void UnprepareForRebinding() override { UnPrepare(); }

 private:
  // Where the next statement begins, and where the current one began.
  struct TParseState {
    TSQLTextPosition Next;
    TSQLTextPosition Statement;
  };
  // Progress of one run of the script.
  struct TScriptRun;

  // The callback kind of SaveToTable's progress (no statement kind).
  static constexpr std::uint8_t kSaveCallbackKind = 255;

  std::string FullText() const;
  void QueryChanged();
  // Parses the statement at the parse position into Text; with `create`
  // Params is rebuilt from its parameters, taking values by name from
  // `carried` (the current Params when null).
  void ParseStatement(bool create, const TVEDRIXParams* carried);
  bool CreateParams() const { return param_check_; }
  void SetPreparedState(bool value);
  void FreeStatement();
  // Runs the statements from the parse position; answers the result
  // cursor of the last statement that ran (nullptr when it gave none) and
  // that statement's engine kind.
  TDataCursorBase* ExecuteScript(std::uint8_t* last_kind = nullptr);
  // Prepares and runs the statement in Text; a failure goes to
  // OnQueryError (retry moves the parse position back to the statement).
  void RunStatement(TScriptRun& run, TDataCursorBase*& result, std::int32_t length);
  void WireCallbacks(TScriptRun& run);
  void DetachCallbacks();
  // Parameters not set by the application take the values of the source's
  // fields of their names.
  void BindMasterParams();
  void RollbackScriptTransaction(const TScriptRun& run);
  // After a run of several statements: Text and Params (with
  // `first_params`' values) describe the first statement again.
  void RestoreFirstStatement(const TVEDRIXParams& first_params);

  static void AbortProgressCallback(void* client_data, std::uint16_t percent_done, bool& abort);
  static void ProgressCallback(void* client_data, std::uint16_t percent_done);
  static void SteppedProgressCallback(void* client_data, const std::string& step, std::uint16_t percent_done);
  static void LogCallback(void* client_data, const std::string& log_message);
  static void DataLostCallback(void* client_data, std::uint8_t cause, const std::string& context_info,
                               bool& continue_, bool& stop_asking);

  std::vector<std::string> sql_lines_;
  std::string full_text_;  // the lines, each followed by a line feed
  std::string text_;
  TParseState parse_;
  TParseState saved_parse_;
  TVEDRIXParams params_;
  TVEDRIXQueryDataLink data_link_;
  std::unique_ptr<TQueryExecution> execution_;
  std::unique_ptr<TStatementInterface> statement_;
  TDataCursorBase* existing_cursor_ = nullptr;  // set while opening on a produced cursor
  bool use_existing_cursor_ = false;
  bool prepared_ = false;
  // The prepared statement is the last of a script's run, not the one
  // that Text shows.
  bool leftover_statement_ = false;
  bool param_check_ = true;
  bool request_live_ = false;
  bool read_only_ = false;
  bool generate_plan_ = false;
  bool destroying_ = false;
  std::int32_t max_row_count_ = -1;
  std::int32_t rows_affected_ = 0;
  double execution_time_ = 0;
  std::string plan_;
  // The copy of Params handed to the provider.
  TParams provider_params_;
  // Which of the events the current statement's callbacks feed.
  std::uint8_t callback_kind_ = 0;
};

}  // namespace vedrix
