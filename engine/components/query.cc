/*
 * Runs a script of SQL statements one after another and shows the cursor of the last one as a
 * dataset. ParseStatement cuts the script up, keeping the current statement in text_ and the place
 * of the next one in parse_. Opening the dataset through CreateHandle and calling ExecSQL both
 * lead to ExecuteScript, which has RunStatement prepare, wire and execute one statement at a time.
 * Database flags hold the database while a statement lives, and closing must come before
 * unpreparing, because the dataset reads the statement's cursor.
 */
#include "engine/components/query.h"

#include "engine/components/component_messages.h"
#include "engine/components/database.h"
#include "engine/components/engine_params.h"
#include "engine/components/session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/statement_kinds.h"
#include "platform/db/db_error.h"
#include "platform/db/field.h"
#include "platform/exceptions.h"

namespace vedrix {

namespace {

constexpr std::string_view SNoSQLStatement = "No SQL statement available";
constexpr std::string_view SCircularLink = "Circular data links are not allowed";

// How deep a chain of parameter sources is followed when a new source is
// checked for a link back to the query.
constexpr int kMaxSourceChain = 64;

// "\r\n", "\r" and "\n" each end one line. Empty lines inside the text are kept, but a break at
// the end adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// Adds every parameter of `from` to `into`, replacing a value of the same
// name that `into` already holds.
void MergeParams(TVEDRIXParams& into, const TVEDRIXParams& from) {
  for (int i = 0; i < from.Count(); ++i) {
    const TVEDRIXParam& item = from.Items(i);
    if (item.Name().empty()) continue;
    TVEDRIXParam* target = into.FindParam(item.Name());
    if (target == nullptr) target = &into.Add();
    target->Assign(item);
  }
}

}  // namespace

// Whole ranges are cast, so the two enumerations must keep their numbering in step. The kinds from
// skEmptyTable to skUpgradeTable sit one below their statement types, hence the + 1. A kind that
// no test matches gives stUnknown.
TSQLStatementType StatementTypeOfKind(std::uint8_t kind) {
  using T = TSQLStatementType;
  if (kind >= skSelect && kind <= skCreateTable) return static_cast<T>(kind);
  if (kind == skAlterTable) return T::stAlterTable;
  if (kind >= skEmptyTable && kind <= skUpgradeTable) return static_cast<T>(kind + 1);
  if (kind == skDropTable) return T::stDropTable;
  if (kind == skRenameTable) return T::stRenameTable;
  if (kind == skCreateIndex) return T::stCreateIndex;
  if (kind == skDropIndex) return T::stDropIndex;
  if (kind >= skStartTransaction && kind <= skRestore) return static_cast<T>(kind);
  return T::stUnknown;
}

// ---- the parameter source's link ----------------------------------------------------

TDataSet* TVEDRIXQueryDataLink::DetailDataSet() const { return &query_; }

void TVEDRIXQueryDataLink::ActiveChanged() {
  if (query_.Active()) query_.RefreshParams();
}

void TVEDRIXQueryDataLink::RecordChanged(TField* field) {
  // Only a change of the whole row (a scroll, a refresh) runs the query
  // again; an edit of one field waits for the post.
  if (field == nullptr && query_.Active()) query_.RefreshParams();
}

void TVEDRIXQueryDataLink::CheckBrowseMode() {
  if (query_.Active()) query_.CheckBrowseMode();
}

// ---- one run of the script ------------------------------------------------------------

struct TVEDRIXQuery::TScriptRun {
  // The last answer of OnQueryError, handed to the next call as its starting value: after aaRetry,
  // a handler that leaves its argument alone answers retry again.
  TAbortAction Action = TAbortAction::aaContinue;
  // The script itself started the transaction that is running.
  bool ScriptTransaction = false;
  // Set once text follows a statement, even if that proves to be blanks; the first statement must
  // then be restored after the run.
  bool MultiStatement = false;
  std::uint8_t LastKind = skUnknown;
  // The values of every parameter the run has seen so far, by name.
  TVEDRIXParams Carried;
};

// ---- TVEDRIXQuery ------------------------------------------------------------------

TVEDRIXQuery::TVEDRIXQuery() : data_link_(*this), execution_(std::make_unique<TLocalQueryExecution>()) {}

// The order counts: the dataset reads the statement's cursor, so it closes before
// SetPreparedState(false) frees the statement, and the statement goes before the flags release the
// database.
TVEDRIXQuery::~TVEDRIXQuery() {
  destroying_ = true;
  CloseForDestruction();
  data_link_.SetDataSource(nullptr);
  SetPreparedState(false);
  try {
    if (DBFlags() != 0) {
      for (int flag = 15; flag >= 0; --flag) TVEDRIXDBDataSet::SetDBFlag(flag, false);
    }
  } catch (...) {
    // Nothing can be reported from a destructor.
  }
}

std::string TVEDRIXQuery::EngineVersion() const { return std::string(kVedrixEngineVersion); }

// ---- SQL text ----------------------------------------------------------------------------

std::string TVEDRIXQuery::SQL() const {
  std::string text;
  for (std::size_t i = 0; i < sql_lines_.size(); ++i) {
    if (i > 0) text += '\n';
    text += sql_lines_[i];
  }
  return text;
}

void TVEDRIXQuery::SetSQL(const std::string& text) { SetSQLLines(SplitLines(text)); }

// Setting the same lines again changes nothing: an open result, the prepared statement and the
// parameter values stay.
void TVEDRIXQuery::SetSQLLines(const std::vector<std::string>& lines) {
  if (lines == sql_lines_) return;
  Close();
  UnPrepare();
  sql_lines_ = lines;
  QueryChanged();
}

std::string TVEDRIXQuery::FullText() const {
  std::string text;
  for (const std::string& line : sql_lines_) {
    text += line;
    text += '\n';
  }
  return text;
}

// ParseStatement reads full_text_ from parse_.Next on, so both are renewed before it is called.
// When CreateParams() is false, params_ keeps what it held under the old text.
void TVEDRIXQuery::QueryChanged() {
  full_text_ = FullText();
  parse_ = TParseState{};
  Close();
  UnPrepare();
  ParseStatement(CreateParams(), nullptr);
  DataEvent(TDataEvent::dePropertyChange);
}

// With `create`, params_ is rebuilt from the names in this statement alone: values come over from
// `carried`, or else from the old params_, and a parameter that no longer occurs is dropped.
// Without it params_ is left untouched.
void TVEDRIXQuery::ParseStatement(bool create, const TVEDRIXParams* carried) {
  // Its Next is where this statement begins, the place a retry goes back to.
  saved_parse_ = parse_;
  TParsedSQLStatement parsed = ParseSQLStatement(full_text_, parse_.Next);
  if (create) {
    TVEDRIXParams fresh;
    for (const std::string& name : parsed.ParamNames) fresh.CreateParam(TFieldType::ftUnknown, name);
    fresh.AssignValues(carried != nullptr ? *carried : params_);
    params_.Assign(fresh);
  }
  text_ = std::move(parsed.Text);
  parse_.Statement = parsed.Start;
  parse_.Next = parsed.Next;
}

// ---- parameters ---------------------------------------------------------------------------

void TVEDRIXQuery::SetDataSource(TDataSource* source) {
  if (source == data_link_.DataSource()) return;
  if (source != nullptr) {
    TDataSet* dataset = source->DataSet();
    // Follows the chain from source to source. If the new source shows query B and B is itself fed
    // from this query, B is caught by DependsOn or, one round later, by meeting `this`. The bound
    // ends the walk on a ring that does not include this query.
    for (int depth = 0; dataset != nullptr && depth < kMaxSourceChain; ++depth) {
      if (dataset == this || dataset->DependsOn(this)) DatabaseError(SCircularLink);
      auto* query = dynamic_cast<TVEDRIXQuery*>(dataset);
      if (query == nullptr || query->DataSource() == nullptr) break;
      dataset = query->DataSource()->DataSet();
    }
  }
  data_link_.SetDataSource(source);
}

// Links go by name: a parameter whose name is also a field of the source's dataset counts as a
// link, and a field of that name in the query's own result is its detail field. A parameter
// without a master field is passed over here, while BindMasterParams raises for it.
void TVEDRIXQuery::GetDetailLinkFields(std::vector<TField*>& master_fields, std::vector<TField*>& detail_fields) {
  master_fields.clear();
  detail_fields.clear();
  TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  if (master == nullptr) return;
  for (int i = 0; i < params_.Count(); ++i) {
    TField* field = master->FindField(params_.Items(i).Name());
    if (field == nullptr) continue;
    master_fields.push_back(field);
    if (TField* own = FindField(params_.Items(i).Name())) detail_fields.push_back(own);
  }
}

void TVEDRIXQuery::BindMasterParams() {
  TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  if (master == nullptr) return;
  for (int i = 0; i < params_.Count(); ++i) {
    TVEDRIXParam& param = params_.Items(i);
    // A bound parameter keeps its value and needs no field of its name in the source.
    if (param.Bound()) continue;
    // An unknown field raises the framework's field-not-found error.
    param.AssignField(master->FieldByName(param.Name()));
    // Still not set by the application: the next run reads the source again.
    param.SetBound(false);
  }
}

// Close and Open run the whole script again, and BindMasterParams then reads the source's new row.
// The controls are disabled so that they don't show the closed moment between; they are enabled on
// the error path too, or they would stay frozen.
void TVEDRIXQuery::RefreshParams() {
  DisableControls();
  try {
    TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
    if (master != nullptr && master->Active() && master->State() != TDataSetState::dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

// ---- preparation ------------------------------------------------------------------------

void TVEDRIXQuery::SetPrepared(bool value) {
  if (value) Prepare();
  else UnPrepare();
}

void TVEDRIXQuery::Prepare() {
  CheckInactive();
  // The answer is taken as the flag's earlier state: if preparing fails, only a flag that this
  // call set is dropped.
  const bool was_set = SetDBFlag(1, true);
  try {
    SetPreparedState(true);
  } catch (...) {
    if (!was_set) SetDBFlag(1, false);
    throw;
  }
}

void TVEDRIXQuery::UnPrepare() {
  // The open dataset reads the statement's result cursor.
  if (prepared_) CheckInactive();
  SetPreparedState(false);
  SetDBFlag(1, false);
}

// Asking for the state it already has does nothing, so a run uses a statement the caller prepared
// without preparing it again.
void TVEDRIXQuery::SetPreparedState(bool value) {
  if (value == prepared_) return;
  if (!value) {
    FreeStatement();
    return;
  }
  if (text_.empty()) DatabaseError(SNoSQLStatement);
  TDataDirectory* directory = DBHandle();
  if (directory == nullptr) DatabaseError(SDatabaseClosed);
  // The directory makes the statement: a remote session's statement runs
  // on the database server, a local one in this process.
  std::unique_ptr<TStatementInterface> statement = NewDataStatement(*directory, *execution_);
  statement->SetWantLiveResult(request_live_);
  statement->SetMaxNumOfRows(max_row_count_);
  statement->PrepareStatement(text_, parse_.Statement.Line, parse_.Statement.Column);
  // Stored only after PrepareStatement succeeded; when that raises, the local pointer frees the
  // statement and prepared_ stays false.
  statement_ = std::move(statement);
  prepared_ = true;
}

void TVEDRIXQuery::FreeStatement() {
  statement_.reset();
  prepared_ = false;
  leftover_statement_ = false;
}

// Frees the statement when the last flag goes. With flags 0 and 1 set (value 3), clearing flag 0
// leaves 2 and the statement stays; with only flag 0 set, 1 & ~1 is 0 and it is freed. So an
// ExecSQL that opens no result keeps its statement only if another flag, such as Prepare's flag 1,
// is still set.
bool TVEDRIXQuery::SetDBFlag(int flag, bool value) {
  if (!value && flag >= 0 && flag <= 15) {
    const auto bit = static_cast<std::uint16_t>(1u << flag);
    if ((DBFlags() & bit) != 0) {
      // The statement lives on the database's directory: it goes before
      // the database is released.
      if ((DBFlags() & ~bit) == 0) SetPreparedState(false);
    }
  }
  return TVEDRIXDBDataSet::SetDBFlag(flag, value);
}

void TVEDRIXQuery::SetMaxRowCount(std::int32_t value) {
  max_row_count_ = value;
  if (statement_ != nullptr) statement_->SetMaxNumOfRows(value);
}

void TVEDRIXQuery::SetReadOnly(bool value) {
  if (value == read_only_) return;
  CheckInactive();
  read_only_ = value;
}

bool TVEDRIXQuery::CanModify() const { return TVEDRIXDBDataSet::CanModify() && !read_only_; }

TSQLStatementType TVEDRIXQuery::SQLStatementType() const {
  return statement_ != nullptr ? StatementTypeOfKind(statement_->StatementType()) : TSQLStatementType::stUnknown;
}

bool TVEDRIXQuery::ResultIsLive() const {
  return statement_ != nullptr && statement_->IsLiveResult();
}

std::string TVEDRIXQuery::TableName() const { return statement_ != nullptr ? statement_->TableName() : std::string(); }

std::int32_t TVEDRIXQuery::LocaleID() const {
  // Only a local statement knows the locale of its tables.
  const auto* local = dynamic_cast<const TQueryStatement*>(statement_.get());
  return local != nullptr ? local->LocaleID() : 0;
}

// ---- opening and execution --------------------------------------------------------------

TCursorInterface* TVEDRIXQuery::CreateHandle() {
  // ExecSQL has run the script already; running it here again would repeat its changes.
  if (use_existing_cursor_) return dynamic_cast<TCursorInterface*>(existing_cursor_);
  if (sql_lines_.empty()) DatabaseError(SNoSQLStatement);
  // A script whose last statement gives no cursor fails the open with
  // "Error creating table handle".
  return dynamic_cast<TCursorInterface*>(ExecuteScript());
}

void TVEDRIXQuery::ExecSQL() {
  CheckInactive();
  // Flag 0 holds the database for the run. It stays set when a SELECT result is opened, and is
  // cleared when there is nothing to show or an error passes on.
  SetDBFlag(0, true);
  try {
    if (sql_lines_.empty()) DatabaseError(SNoSQLStatement);
    std::uint8_t last_kind = skUnknown;
    TDataCursorBase* cursor = ExecuteScript(&last_kind);
    if (last_kind == skSelect && cursor != nullptr) {
      // Open calls CreateHandle, which picks up existing_cursor_. The pair is reset on both ways
      // out, or a later Open would be given this old cursor instead of running the script.
      use_existing_cursor_ = true;
      existing_cursor_ = cursor;
      try {
        Open();
      } catch (...) {
        use_existing_cursor_ = false;
        existing_cursor_ = nullptr;
        throw;
      }
      use_existing_cursor_ = false;
      existing_cursor_ = nullptr;
    } else {
      SetDBFlag(0, false);
    }
  } catch (...) {
    SetDBFlag(0, false);
    throw;
  }
}

// Each round runs the statement in text_ and then parses the next one, until Next.Position lies
// past the text. The result is the cursor of the last statement run, nullptr when it gave none or
// when it failed and OnQueryError let that pass. Row counts and times add up over the script.
TDataCursorBase* TVEDRIXQuery::ExecuteScript(std::uint8_t* last_kind) {
  const auto length = static_cast<std::int32_t>(full_text_.size());
  // A run before left the last statement of its script prepared: the run
  // starts again with the first. A first statement the caller prepared
  // stays (preparing some statements already acts, e.g. SELECT INTO
  // creates its table).
  if (prepared_ && leftover_statement_) FreeStatement();
  rows_affected_ = 0;
  execution_time_ = 0;
  plan_.clear();
  TScriptRun run;
  run.Carried.Assign(params_);
  // The first statement's parameters as they were when it ran (with what
  // OnGetParams or the parameter source gave them).
  TVEDRIXParams first_params;
  first_params.Assign(params_);
  bool first = true;
  bool moved_on = false;  // a statement after the first was prepared
  TDataCursorBase* result = nullptr;
  try {
    for (;;) {
      RunStatement(run, result, length);
      if (first) first_params.Assign(params_);
      first = false;
      if (AfterExecute) AfterExecute(*this);
      // With CreateParams() on, ParseStatement keeps only the next statement's parameters, so the
      // others live on in Carried. If statements 1 and 3 use :id and statement 2 only :name, the
      // value of id reaches statement 3 this way.
      MergeParams(run.Carried, params_);
      if (parse_.Next.Position > length) break;
      ParseStatement(CreateParams(), &run.Carried);
      // Only blanks after the last ";": the statement that ran stays.
      if (text_.empty()) break;
      // SetPreparedState(true) does nothing while prepared_ is set, so without this the old
      // statement would run again in place of the new one.
      FreeStatement();
      moved_on = true;
    }
  } catch (...) {
    if (run.MultiStatement) RestoreFirstStatement(first_params);
    leftover_statement_ = prepared_ && moved_on;
    throw;
  }
  if (result != nullptr) {
    // A read-only cursor makes the query itself read-only, so that CanModify refuses edits.
    if (auto* cursor = dynamic_cast<TCursorInterface*>(result); cursor != nullptr && cursor->ReadOnly()) read_only_ = true;
  }
  if (last_kind != nullptr) *last_kind = run.LastKind;
  // Needed too when the loop ended on an empty text_, which this fills with the first statement
  // again.
  if (run.MultiStatement) RestoreFirstStatement(first_params);
  leftover_statement_ = prepared_ && moved_on;
  return result;
}

// On an engine error OnQueryError decides: aaAbort ends the script with EAbort in place of the
// error, aaRetry sets the parser back, and another answer lets the script go on with no cursor
// from this statement. Without a handler the error passes on unchanged.
void TVEDRIXQuery::RunStatement(TScriptRun& run, TDataCursorBase*& result, std::int32_t length) {
  try {
    if (parse_.Next.Position <= length) run.MultiStatement = true;
    SetPreparedState(true);
    WireCallbacks(run);
    if (BeforeExecute) BeforeExecute(*this);
    plan_.clear();
    // Converted only now, because OnGetParams and the parameter source (both in WireCallbacks) and
    // BeforeExecute may still change the values.
    const TEngineParamRecords records = ParamsToEngine(params_);
    std::string plan;
    TDataCursorBase* cursor = statement_->ExecuteStatement(records.View(), generate_plan_, plan);
    rows_affected_ += statement_->RowsAffected();
    execution_time_ += statement_->ExecutionTime();
    plan_ = std::move(plan);
    DetachCallbacks();
    result = cursor;
    run.LastKind = statement_->StatementType();
  } catch (const Exception& error) {
    DetachCallbacks();
    result = nullptr;
    run.LastKind = skUnknown;
    if (!OnQueryError) {
      RollbackScriptTransaction(run);
      throw;
    }
    TAbortAction action = run.Action;
    OnQueryError(*this, error, action);
    run.Action = action;
    if (action == TAbortAction::aaAbort) {
      RollbackScriptTransaction(run);
      throw EAbort();
    }
    // Retry: the failed statement is parsed and run again.
    if (action == TAbortAction::aaRetry) parse_ = saved_parse_;
  }
}

// Acts only after a START TRANSACTION of this script that no COMMIT or ROLLBACK has followed, and
// only while the database reports a transaction.
void TVEDRIXQuery::RollbackScriptTransaction(const TScriptRun& run) {
  TVEDRIXDatabase* database = Database();
  if (run.ScriptTransaction && database != nullptr && database->InTransaction()) database->Rollback();
}

void TVEDRIXQuery::RestoreFirstStatement(const TVEDRIXParams& first_params) {
  // Text and Params show the first statement again; the statement that ran
  // last stays prepared, so that the statement's kind, table and result
  // are those of the last statement. The next run starts with the first.
  parse_ = TParseState{};
  ParseStatement(CreateParams(), &first_params);
  // Needed when CreateParams() is false: ParseStatement then leaves params_ alone, with the values
  // the last statement ran with.
  params_.AssignValues(first_params);
}

// ---- callbacks ----------------------------------------------------------------------------

void TVEDRIXQuery::WireCallbacks(TScriptRun& run) {
  TStatementInterface& statement = *statement_;
  // The static callbacks get only the query as client data; this tells them which event to raise.
  callback_kind_ = statement.StatementType();
  switch (callback_kind_) {
    case skSelect:
    case skInsert:
    case skUpdate:
    case skDelete:
      if (OnQueryProgress) statement.SetAbortProgressCallback(this, &AbortProgressCallback);
      // Goes before BindMasterParams, so that a parameter the handler binds is not overwritten
      // from the source.
      if (params_.Count() > 0 && OnGetParams) OnGetParams(*this);
      BindMasterParams();
      break;
    case skAlterTable:
    case skCreateIndex:
      statement.SetProgressCallback(this, &ProgressCallback);
      statement.SetDataLostCallback(this, &DataLostCallback);
      break;
    case skOptimizeTable:
    case skExportTable:
    case skImportTable:
      statement.SetProgressCallback(this, &ProgressCallback);
      break;
    case skVerifyTable:
    case skRepairTable:
    case skUpgradeTable:
      statement.SetSteppedProgressCallback(this, &SteppedProgressCallback);
      statement.SetLogCallback(this, &LogCallback);
      break;
    case skStartTransaction:
      run.ScriptTransaction = true;
      break;
    case skRollback:
    case skCommit:
      run.ScriptTransaction = false;
      break;
    default:
      break;
  }
}

// Clears all five, whichever were set, so that a statement that stays prepared keeps no pointer to
// the query between runs. There is no statement when preparing it failed.
void TVEDRIXQuery::DetachCallbacks() {
  if (statement_ == nullptr) return;
  statement_->SetAbortProgressCallback(nullptr, nullptr);
  statement_->SetProgressCallback(nullptr, nullptr);
  statement_->SetSteppedProgressCallback(nullptr, nullptr);
  statement_->SetLogCallback(nullptr, nullptr);
  statement_->SetDataLostCallback(nullptr, nullptr);
}

void TVEDRIXQuery::AbortProgressCallback(void* client_data, std::uint16_t percent_done, bool& abort) {
  auto& self = *static_cast<TVEDRIXQuery*>(client_data);
  if (self.OnQueryProgress) self.OnQueryProgress(self, percent_done, abort);
}

// One engine callback serves several statement kinds. kSaveCallbackKind is set by SaveToTable, not
// by a statement.
void TVEDRIXQuery::ProgressCallback(void* client_data, std::uint16_t percent_done) {
  auto& self = *static_cast<TVEDRIXQuery*>(client_data);
  const TProgressEvent* event = nullptr;
  switch (self.callback_kind_) {
    case skAlterTable: event = &self.OnAlterProgress; break;
    case skOptimizeTable: event = &self.OnOptimizeProgress; break;
    case skExportTable: event = &self.OnExportProgress; break;
    case skImportTable: event = &self.OnImportProgress; break;
    case skCreateIndex: event = &self.OnIndexProgress; break;
    case kSaveCallbackKind: event = &self.OnSaveProgress; break;
    default: break;
  }
  if (event != nullptr && *event) (*event)(self, percent_done);
}

void TVEDRIXQuery::SteppedProgressCallback(void* client_data, const std::string& step, std::uint16_t percent_done) {
  auto& self = *static_cast<TVEDRIXQuery*>(client_data);
  // WireCallbacks installs this callback for verify, repair and upgrade only, so the last branch
  // stands for upgrade.
  const TSteppedProgressEvent& event = self.callback_kind_ == skVerifyTable   ? self.OnVerifyProgress
                                       : self.callback_kind_ == skRepairTable ? self.OnRepairProgress
                                                                              : self.OnUpgradeProgress;
  if (event) event(self, step, percent_done);
}

void TVEDRIXQuery::LogCallback(void* client_data, const std::string& log_message) {
  auto& self = *static_cast<TVEDRIXQuery*>(client_data);
  const TLogEvent& event = self.callback_kind_ == skVerifyTable   ? self.OnVerifyLog
                           : self.callback_kind_ == skRepairTable ? self.OnRepairLog
                                                                  : self.OnUpgradeLog;
  if (event) event(self, log_message);
}

void TVEDRIXQuery::DataLostCallback(void* client_data, std::uint8_t cause, const std::string& context_info,
                                    bool& continue_, bool& stop_asking) {
  auto& self = *static_cast<TVEDRIXQuery*>(client_data);
  // Without a handler both answers keep the values the engine passed in.
  if (self.OnDataLost) self.OnDataLost(self, cause, context_info, continue_, stop_asking);
}

// ---- provider answers ------------------------------------------------------------------

std::string TVEDRIXQuery::PSGetTableName() { return GetTableNameFromSQL(SQL()); }

void TVEDRIXQuery::PSSetCommandText(const std::string& text) {
  if (!text.empty()) SetSQL(text);
}

std::unique_ptr<TIndexDef> TVEDRIXQuery::PSGetDefaultOrder() {
  return GetIndexForOrderBy(SQL(), this);
}

// The result points into provider_params_, which the next call overwrites.
const TParams* TVEDRIXQuery::PSGetParams() {
  params_.AssignTo(provider_params_);
  return &provider_params_;
}

// An empty set leaves params_ as it is, but the query closes in either case, so the next Open runs
// with the values then held.
void TVEDRIXQuery::PSSetParams(const TParams& params) {
  if (!params.Empty()) params_.Assign(params);
  Close();
}

// ---- keeping a result ------------------------------------------------------------------

void TVEDRIXQuery::SaveToTable(const std::string& new_database_name, const std::string& new_table_name) {
  // Without a statement or an open result the call returns without an error and saves nothing.
  TStatementInterface* statement = statement_.get();
  if (statement == nullptr || Handle() == nullptr) return;
  // A database component's name stands for its folder, or on a remote
  // session for the server's database it reaches; anything else is taken
  // as a folder (empty: beside the statement's tables).
  std::string directory = new_database_name;
  if (!directory.empty()) {
    if (TVEDRIXDatabase* database = DBSession()->FindDatabase(directory); database != nullptr) {
      // In a remote session a database with RemoteDatabase "Sales" gives "Sales", even if it has a
      // Directory. A local session, or an empty RemoteDatabase, takes the Directory; if that is
      // empty too, the name itself goes on as the folder.
      if (DBSession()->SessionType() == TSessionType::stRemote && !database->RemoteDatabase().empty()) {
        directory = database->RemoteDatabase();
      } else if (!database->Directory().empty()) {
        directory = database->Directory();
      }
    }
  }
  // Sends the progress to OnSaveProgress; the next run sets the kind anew in WireCallbacks.
  callback_kind_ = kSaveCallbackKind;
  statement->SetProgressCallback(this, &ProgressCallback);
  try {
    statement->SaveResultToTable(directory, new_table_name);
  } catch (...) {
    statement->SetProgressCallback(nullptr, nullptr);
    throw;
  }
  statement->SetProgressCallback(nullptr, nullptr);
}

}  // namespace vedrix
