// INSERT ... VALUES and the transaction of data-changing statements.
#include "engine/sql/change_execution.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/cursor/record_layout.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/verifier.h"
#include "engine/lib/text/collation.h"
#include "engine/lib/text/field_conversion.h"
#include "engine/sql/bound_trees.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/table_targets.h"

namespace vedrix {

namespace {

TExpressionVerifier& VerifierOf(TDataQuery& Query) {
  return *Query.QueryStatement()->ExpressionVerifier();
}

// An INSERT value cannot read a column: every column is unknown there.
bool NoColumns(void*, TExpToken*) { return false; }

// Gives the target column and its node the table's field at `Position`.
void BindTargetColumn(TUpdateField& Field, TSourceTable& Table, std::uint16_t Position,
                      const TFieldDefinition& Definition) {
  // A set source table also marks the column as bound: VerifyUpdateFields passes over such
  // columns.
  Field.FSourceTable = &Table;
  Field.FFieldName = Definition.FieldName;
  Field.FFieldNum = Position;
  Field.FDataType = Definition.DataType;
  Field.FSubType = Definition.SubType;
  Field.FDataSize = Definition.DataSize;
  Field.FDataDecimals = Definition.DataDecimals;
  Field.FExpressionLiteral = Definition.FieldName;
  // The node repeats the column's type because VerifyUpdateValues checks each value against the
  // target's node, not against the TUpdateField.
  TExpToken& node = *Field.FExpressionTokens;
  node.FFieldName = Definition.FieldName;
  node.FFieldNumber = Position;
  node.FSourceAlias = Table.AliasName();
  node.FDataSource = &Table;
  node.FDataType = Definition.DataType;
  node.FSubType = Definition.SubType;
  node.SetDataSize(Definition.DataSize);
  node.FDataDecimals = Definition.DataDecimals;
}

// The target list "*" becomes one column per visible field of the table,
// each placed where the star stood.
void ExpandAllColumns(TDataQuery& Query, TSourceTable& Table) {
  TCursorInterface& cursor = SourceCursor(Table);
  // Plain pointers to columns that FDerivedUpdateFields owns. They stay good while that list
  // grows, since it moves its unique_ptrs and not the columns.
  std::vector<TUpdateField*> fields;
  for (const auto& field : Query.Parsed().FUpdateFields) {
    if (field->FFieldName != "*") {
      // Preparation binds its own copy of the written target.
      auto column = std::make_unique<TUpdateField>(&Query);
      // A column written by name is copied without being bound; VerifyUpdateFields looks up its
      // position afterwards.
      column->FFieldName = field->FFieldName;
      column->FAliasName = field->FAliasName;
      column->FExpressionLiteral = field->FExpressionLiteral;
      column->FExpressionTokens = BoundTreeCopy(field->FExpressionTokens.get(), Query);
      fields.push_back(column.get());
      Query.MutablePrepared().FDerivedUpdateFields.push_back(std::move(column));
      continue;
    }
    const TExpToken& star = *field->FExpressionTokens;
    // Field positions start at 1. With a hidden field at position 2 of 3, the star yields the
    // columns at positions 1 and 3.
    for (std::int32_t pos = 1; pos <= cursor.Layout().FieldCount(); ++pos) {
      const TFieldDefinition& definition = *cursor.Layout().GetFieldDefinitionByPos(pos);
      if (definition.Hidden) continue;
      auto column = std::make_unique<TUpdateField>(&Query);
      column->FExpressionTokens = std::make_unique<TExpToken>();
      column->FExpressionTokens->FTokenType = etFIELD;
      column->FExpressionTokens->FTokenLiteral = definition.FieldName;
      // The new nodes take the star's place in the text, so an error on one of them points at the
      // star.
      column->FExpressionTokens->FLine = star.FLine;
      column->FExpressionTokens->FColumn = star.FColumn;
      BindTargetColumn(*column, Table, static_cast<std::uint16_t>(pos), definition);
      fields.push_back(column.get());
      Query.MutablePrepared().FDerivedUpdateFields.push_back(std::move(column));
    }
  }
  Query.MutablePrepared().FTargetFields = std::move(fields);
}

// The position of the visible or hidden field `Name` in the cursor, 0 when
// it has none.
std::uint16_t FieldPosition(TCursorInterface& Cursor, const std::string& Name) {
  // Positions start at 1, which leaves 0 free to mean that no field has the name.
  for (std::int32_t pos = 1; pos <= Cursor.Layout().FieldCount(); ++pos) {
    if (SameNames(Cursor.Layout().GetFieldDefinitionByPos(pos)->FieldName, Name)) return static_cast<std::uint16_t>(pos);
  }
  return 0;
}

// A target column that names another source table of the statement (by
// its correlation name, or a column only that table has).
bool NamesOtherSourceTable(TDataQuery& Query, const TSourceTable& Target, const TUpdateField& Field) {
  for (const auto& t : Query.Prepared().FSourceTables) {
    // Tables without an open cursor have no layout to search, so they cannot be recognised here.
    if (t.get() == &Target || t->FDataCursor == nullptr) continue;
    if (!Field.FAliasName.empty()) {
      // A column written with a correlation name is matched by that name alone; whether the table
      // has such a column is not looked at.
      if (SameNames(Field.FAliasName, t->AliasName())) return true;
    } else if (FieldPosition(SourceCursor(*t), Field.FFieldName) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

void VerifyUpdateFields(TDataQuery& Query, TSourceTable& Table) {
  // Has to come first: it fills FTargetFields, which the rest of the method binds and counts.
  ExpandAllColumns(Query, Table);
  // INSERT ... SELECT has its values from the SELECT's columns already.
  if (Query.Prepared().FTargetValues.empty()) {
    // Preparation types its own copies of the written values; the
    // statement's parameters among them are bound in the copies.
    for (const auto& value : Query.Parsed().FUpdateValues) {
      auto copy = std::make_unique<TUpdateValue>(&Query);
      copy->FExpressionLiteral = value->FExpressionLiteral;
      copy->FExpressionTokens = BoundTreeCopy(value->FExpressionTokens.get(), Query);
      Query.MutablePrepared().FTargetValues.push_back(copy.get());
      Query.MutablePrepared().FDerivedUpdateValues.push_back(std::move(copy));
    }
  }
  TCursorInterface& cursor = SourceCursor(Table);
  for (TUpdateField* field : Query.Prepared().FTargetFields) {
    if (field->FSourceTable != nullptr) continue;  // from the star
    TExpToken* node = field->FExpressionTokens.get();
    // A correlation name other than the target's rules the column out even when the target has a
    // field of that name. In an update of T, a column written U.Name is not taken for T's Name.
    const bool other_alias = !field->FAliasName.empty() && !SameNames(field->FAliasName, Table.AliasName());
    const std::uint16_t position = other_alias ? 0 : FieldPosition(cursor, field->FFieldName);
    if (position == 0) {
      // Position 0 covers two cases, and this picks the message: the column belongs to another
      // table of the statement, or it is not known as a field at all.
      if (NamesOtherSourceTable(Query, Table, *field)) {
        VerifierOf(Query).GeneralError(node, "Only columns from the table being updated can be assigned a value");
      }
      VerifierOf(Query).ExpectedTokenTypesError(node, {etFIELD});
    }
    BindTargetColumn(*field, Table, position, *cursor.Layout().GetFieldDefinitionByPos(position));
  }
  const std::size_t columns = Query.Prepared().FTargetFields.size();
  const std::size_t values = Query.Prepared().FTargetValues.size();
  if (columns != values) {
    // Points at the first column or value left without a partner: with 3 columns and 2 values it
    // is the third column, with 2 columns and 3 values the third value.
    TExpToken* at = columns > values ? Query.Prepared().FTargetFields[values]->FExpressionTokens.get()
                                     : Query.Prepared().FTargetValues[columns]->FExpressionTokens.get();
    VerifierOf(Query).GeneralError(at, "The number of columns must match match the number of values");
  }
}

void VerifyUpdateValues(TDataQuery& Query, bool AllowUnknownTypes, void* ResolverData,
                        bool (*Resolver)(void*, TExpToken*)) {
  TExpressionVerifier& verifier = VerifierOf(Query);
  // Without a resolver no column reference can be resolved, which is what the values of INSERT ...
  // VALUES need.
  verifier.SetFieldCallback(ResolverData, Resolver != nullptr ? Resolver : NoColumns);
  // Values and columns are paired by index, which relies on VerifyUpdateFields having raised an
  // error on unequal counts.
  for (std::size_t i = 0; i < Query.Prepared().FTargetValues.size(); ++i) {
    TExpToken* value = Query.Prepared().FTargetValues[i]->FExpressionTokens.get();
    TExpToken* target = Query.Prepared().FTargetFields[i]->FExpressionTokens.get();
    // An INSERT ... SELECT value reads a result column already typed.
    if (Query.Parsed().FQueryType != skInsert || Query.Parsed().FSubQueries.empty())
      verifier.VerifyExpression(value, false, AllowUnknownTypes);
    verifier.VerifyDateTimeLiteral(target, value);
    verifier.CheckArgumentTypes(target, value, AllowUnknownTypes);
  }
  verifier.SetFieldCallback(nullptr, nullptr);
}

namespace {

// The string value's text: up to its first zero byte.
std::size_t TextLength(const TExpToken& Value) {
  const auto size = static_cast<std::size_t>(std::max(0, Value.DataSize()));
  const auto* text = reinterpret_cast<const char*>(Value.Value());
  // Bounded by both the data size and the value's buffer, so a text without a zero byte is not
  // read past its end. The bytes "abc", zero, "xyz" with size 7 give 3.
  return strnlen(text, std::min(size, static_cast<std::size_t>(Value.ValueBufferSize())));
}

}  // namespace

void PutValue(TDataQuery& Query, TCursorInterface& Target, std::uint8_t* Record,
              const TUpdateField& Field, const TUpdateValue& Value) {
  // The value must have been evaluated already: this reads the result held in the node. Nulls,
  // BLOBs and all other types then take separate ways into the record.
  const TExpToken& value = *Value.FExpressionTokens;
  const bool update = Query.Parsed().FQueryType == skUpdate;
  if (value.FIsNull) {
    if (update && Field.FDataType == dtBLOB) {
      // An UPDATE empties the record's BLOB rather than dropping its handle.
      Target.OpenBlob(Field.FFieldNum, Record, 2);
      Target.TruncateBlob(Field.FFieldNum, Record, 0);
    } else {
      Target.Layout().PutField(Field.FFieldNum, Record, nullptr);
    }
    return;
  }
  if (Field.FDataType == dtBLOB) {
    const bool text = value.FDataType == dtSTRING ||
                      (value.FDataType == dtBLOB && value.FSubType == stMEMO);
    // A string stored in a BLOB ends at its first zero byte. A memo value gives one byte less than
    // its data size, so 6 stores 5 bytes and 0 stores none. Any other value is stored at its full
    // data size.
    const std::size_t size =
        text ? (value.FDataType == dtSTRING ? TextLength(value)
                                            : static_cast<std::size_t>(std::max(0, value.DataSize() - 1)))
             : static_cast<std::size_t>(std::max(0, value.DataSize()));
    Target.OpenBlob(Field.FFieldNum, Record, 2);
    // Without this, a shorter value would leave the end of the old one behind: 10 bytes written
    // over 100 would still read as 100.
    if (update) Target.TruncateBlob(Field.FFieldNum, Record, 0);
    Target.PutBlob(Field.FFieldNum, Record, 0, value.Value(), static_cast<std::int32_t>(size));
    return;
  }
  // A work area that holds any stored value, zeros after the value taken.
  std::array<std::uint8_t, kConvertBufferSize + 1> work{};
  // The smallest of the three sizes, so the copy neither reads past the value's buffer nor writes
  // past the work area, whose extra byte stays zero even when the rest is full. A negative data
  // size counts as 0.
  const auto taken = std::min<std::size_t>(
      {kConvertBufferSize, static_cast<std::size_t>(std::max(0, value.DataSize())),
       static_cast<std::size_t>(value.ValueBufferSize())});
  std::memcpy(work.data(), value.Value(), taken);
  // Equal types need no conversion, and the copied bytes go to the field as they are. Otherwise
  // the work area is both source and destination of the conversion.
  if (value.FDataType != Field.FDataType &&
      !ConvertFieldValue(value.FDataType, static_cast<std::uint32_t>(taken), value.FDataDecimals,
                         Field.FDataType, Field.FDataSize, Field.FDataDecimals,
                         std::span<std::uint8_t>(work.data(), kConvertBufferSize))) {
    Query.ExecuteError("Internal error: type mismatch between column " + Field.FFieldName +
                       " and constant value " + Value.FExpressionLiteral +
                       (update ? " in UPDATE statement" : " in INSERT statement"));
  }
  Target.Layout().PutField(Field.FFieldNum, Record, work.data());
}

void AppendValues(TDataQuery& Query, TCursorInterface& Target, std::uint8_t* Record, const TValueSource& Source) {
  // Starts from an initialised record, so fields that the statement does not name do not keep
  // values from a row built earlier in the same buffer.
  Target.InitRecord(Record);
  try {
    for (std::size_t i = 0; i < Query.Prepared().FTargetFields.size(); ++i) {
      TExpToken* value = Query.Prepared().FTargetValues[i]->FExpressionTokens.get();
      // Leaves the result in the value's own node, where PutValue picks it up before the next
      // value is evaluated.
      EvaluateExpToken(value, Source.RecordData, Source.ClientData, Source.Reader, Target.LocaleID());
      PutValue(Query, Target, Record, *Query.Prepared().FTargetFields[i], *Query.Prepared().FTargetValues[i]);
    }
    Target.AppendRecord(Record);
  } catch (...) {
    // BLOB values opened for the record that was not stored.
    Target.CancelAllBlobs(Record);
    // The caller still gets the error, and its transaction object can roll back.
    throw;
  }
}

void PrepareInsertValuesQuery(TDataQuery& Query) {
  TSourceTable& target = *Query.MasterSourceTable();
  target.FJoinOrder = 1;
  // Must precede the verification below, which takes the columns' positions and types from the
  // open cursor's layout.
  OpenSourceTable(target, Query.Prepared().FWantLiveResult);
  if (Query.DataSession()->ActsAsServer()) Query.CheckRights(target.FDataDirectory);
  VerifyUpdateFields(Query, target);
  // Unknown types are allowed because a parameter may have no type before it is given a value;
  // ExecuteInsertValuesQuery verifies again for statements with parameters.
  VerifyUpdateValues(Query, true, nullptr, nullptr);
  OpenExtraTables(Query);
}

void ExecuteInsertValuesQuery(TDataQuery& Query) {
  // Set before anything can fail, so a failed run does not show the count of the previous one.
  Query.FOutcome.FRowsAffected = 0;
  // The parameters' types are known now: the values are checked again.
  if (!Query.QueryStatement()->ConstantParameters().empty()) VerifyUpdateValues(Query, true, nullptr, nullptr);
  TSourceTable& table = *Query.MasterSourceTable();
  TCursorInterface& target = SourceCursor(table);
  // The record this run builds.
  std::vector<std::uint8_t> record(target.Layout().RecordSize());
  // Created before the record is filled: when AppendValues raises, the destructor rolls back the
  // transaction this object started.
  TChangeTransaction transaction(Query, target);
  AppendValues(Query, target, record.data(), {});
  // Counts the row only after it has been stored, and may commit at once if the interval is 1.
  transaction.RowChanged();
  transaction.Finish();
  Query.FOutcome.FRowsAffected = transaction.RowsAffected();
}

TChangeTransaction::TChangeTransaction(TDataQuery& Query, TCursorInterface& Target)
    : query_(Query), target_(Target), directory_(Target.DataDirectory()) {
  // Inside a transaction that is already open, own_ stays false: Finish, Abort and the destructor
  // leave its end to whoever started it. Interval commits then happen only if the statement asks
  // for them.
  if (directory_.InTransaction()) {
    interval_commits_ = Query.Parsed().FCommitIntervalSet;
    interval_ = Query.Parsed().FCommitInterval;
    return;
  }
  if (Query.Parsed().FCommitIntervalSet) {
    interval_ = Query.Parsed().FCommitInterval;
  } else {
    const TEngineSettingsPtr settings = directory_.EngineSettings();
    const TEngineSettings& engine = *settings;
    const std::int32_t record_length = std::max<std::int32_t>(1, Target.TableInfo().RecordSize);
    // As many records as fit into twice the data buffer size, capped by the buffer count. A size
    // of 65,536 and records of 1,000 bytes give 131, if the count allows that many.
    interval_ = std::min(2 * engine.MaxDataBufferSize / record_length, engine.MaxDataBufferCount);
  }
  interval_commits_ = true;
  const std::vector<std::string> tables{Target.TableName()};
  directory_.StartTransaction(false, &tables);
  // Set once the transaction has really started, since it makes this object responsible for ending
  // it.
  own_ = true;
}

TChangeTransaction::~TChangeTransaction() {
  // Reached without Finish or Abort when an error unwinds the statement. Rows of earlier interval
  // commits stay; only those since the last commit are undone.
  if (!own_ || ended_) return;
  try {
    directory_.RollbackTransaction(false);
  } catch (...) {
    // The statement's own error is the one that propagates.
  }
}

void TChangeTransaction::RowChanged() {
  ++count_;
  // In a transaction of its own, rows count as affected only once committed. With an interval of
  // 100, an abort after 250 rows reports 200; inside an outer transaction it reports 250.
  if (!own_) rows_affected_ = count_;
  // An interval below 1 (a record longer than twice the data buffer) commits
  // every row.
  if (interval_commits_ && count_ % std::max(1, interval_) == 0) {
    // Keeps the locks, because the statement goes on changing rows.
    Commit(false);
    // Follows the commit, so a commit that raises leaves the count at the last one that succeeded.
    rows_affected_ = count_;
  }
}

void TChangeTransaction::Finish() {
  if (!own_ || ended_) return;
  Commit(true);
  // Set after the commit: if that raises, the destructor still rolls back.
  ended_ = true;
  rows_affected_ = count_;
}

void TChangeTransaction::Abort() {
  if (!own_ || ended_) return;
  // Set before the rollback, unlike in Finish, so that a rollback that raises is not tried a
  // second time by the destructor.
  ended_ = true;
  directory_.RollbackTransaction(false);
}

void TChangeTransaction::End(bool Aborted, TChangeProgress& Progress) {
  if (Aborted) {
    Abort();
  } else {
    Finish();
    // Full progress is reported only after the commit has gone through.
    Progress.Finish();
  }
  // Written for both endings; after an abort it holds the rows that earlier interval commits made
  // permanent.
  query_.FOutcome.FRowsAffected = rows_affected_;
}

// Total and step are raised to at least 1: an empty table would otherwise divide by zero, and a
// step of 0 would report every row.
TChangeProgress::TChangeProgress(TQueryStatement& Statement, std::int64_t TotalRows)
    : statement_(Statement),
      total_(static_cast<double>(std::max<std::int64_t>(TotalRows, 1))),
      step_(std::max<std::int32_t>(Statement.ProgressPercent(), 1)) {}

bool TChangeProgress::Abort(std::int64_t RowNumber) {
  const auto percent = static_cast<std::int32_t>(static_cast<double>(RowNumber) / total_ * 100.0);
  // Reports only when a whole step has passed. For 1,000 rows, a step of 5 and a last report of
  // 10, row 149 is at 14 percent and stays silent, while row 155 is at 15 and is reported.
  if (percent < last_reported_ + step_) return false;
  bool abort = false;
  statement_.DoAbortProgress(static_cast<std::uint16_t>(std::min(percent, 100)), abort);
  last_reported_ = percent;
  // True when the progress handler asked to stop; ending the statement is left to the caller.
  return abort;
}

void TChangeProgress::Finish() {
  if (last_reported_ == 100) return;
  // The handler's wish to abort has no effect here, as End calls this after the changes are
  // committed.
  bool ignored = false;
  statement_.DoAbortProgress(100, ignored);
  last_reported_ = 100;
}

void TChangeTransaction::Commit(bool ReleaseLocks) {
  directory_.CommitTransaction(query_.Parsed().FCommitFlush, ReleaseLocks, false);
  // Only for interval commits on a target that offers the local files capability; the final
  // commit, which releases the locks, passes over it.
  if (TLocalFilesCapability* local = target_.LocalFilesCapability(); local != nullptr && !ReleaseLocks) {
    local->SynchLastUpdateStamps();
  }
}

}  // namespace vedrix
