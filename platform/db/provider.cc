/*
 * Reads a dataset into a delta of original rows and later writes the delta's changed rows back,
 * row by row, within a transaction. Each row is first offered to the dataset and, if declined,
 * turned into a parameterised INSERT, UPDATE or DELETE. Failures reach the caller's handler, whose
 * answer decides between retrying, counting and stopping. The dataset and its support interface
 * are two references to the same object, which must outlive the provider.
 */
#include "platform/db/provider.h"

#include <algorithm>

#include "platform/db/dataset.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"

namespace vedrix {

namespace {

// Casts across from TDataSet to the interface, which works only if the concrete dataset class
// derives from both; otherwise the constructor raises and no provider comes into being.
IProviderSupport& SupportOf(TDataSet& dataset) {
  auto* support = dynamic_cast<IProviderSupport*>(&dataset);
  if (support == nullptr) DatabaseError(db_messages::SNoProviderSupport);
  return *support;
}

TUpdateKind KindOf(TUpdateStatus status) {
  switch (status) {
    case TUpdateStatus::usInserted: return TUpdateKind::ukInsert;
    case TUpdateStatus::usDeleted: return TUpdateKind::ukDelete;
    default: return TUpdateKind::ukModify;
  }
}

// `name` between two quote characters, a quote character inside doubled.
std::string Quoted(const std::string& name, const std::string& quote) {
  // Without a quote character names go into the SQL as they are. With " as the quote, the name a"b
  // becomes "a""b".
  if (quote.empty()) return name;
  std::string text = quote;
  for (char c : name) {
    text += c;
    if (std::string(1, c) == quote) text += c;
  }
  return text + quote;
}

// The item has no name because the statement's ? markers are matched by position; it keeps the
// field's own type, not one taken from the value.
TParam& AddValue(TParams& params, const TField& field, const TVariant& value) {
  TParam& param = params.Add(std::string(), field.DataType());
  param.SetValue(value);
  return param;
}

}  // namespace

TDataSetProvider::TDataSetProvider(TDataSet& dataset) : dataset_(dataset), support_(SupportOf(dataset)) {}

std::unique_ptr<TDeltaDataSet> TDataSetProvider::GetRecords() {
  const bool was_active = dataset_.Active();
  if (was_active) support_.PSReset();
  else dataset_.Open();
  std::unique_ptr<TDeltaDataSet> delta;
  dataset_.DisableControls();
  try {
    std::vector<TDeltaColumn> columns;
    std::vector<TField*> fields;
    for (const auto& field : dataset_.Fields()) {
      // Only fkData fields become columns. The two vectors grow together, so value i of a row
      // belongs to column i.
      if (field->FieldKind() != TFieldKind::fkData) continue;
      columns.push_back({field->FieldName(), field->DataType(), field->Size(), field->Required()});
      fields.push_back(field.get());
    }
    delta = std::make_unique<TDeltaDataSet>(std::move(columns));
    for (dataset_.First(); !dataset_.Eof(); dataset_.Next()) {
      std::vector<TVariant> values;
      values.reserve(fields.size());
      for (const TField* field : fields) values.push_back(field->AsVariant());
      delta->AddOriginal(values);
    }
    delta->First();
  } catch (...) {
    dataset_.EnableControls();
    if (!was_active) dataset_.Close();
    throw;
  }
  dataset_.EnableControls();
  if (!was_active) dataset_.Close();
  return delta;
}

int TDataSetProvider::ApplyUpdates(TDeltaDataSet& delta, int max_errors) {
  errors_.clear();
  // A transaction the dataset is already in stays the caller's: it is neither committed nor rolled
  // back here, whatever the errors.
  const bool own_transaction = !support_.PSInTransaction();
  if (own_transaction) support_.PSStartTransaction();
  int error_count = 0;
  bool stopped = false;
  std::unique_ptr<EUpdateError> previous;
  try {
    for (int row = 0; row < delta.RowCount() && !stopped; ++row) {
      const TUpdateStatus status = delta.RowStatus(row);
      if (status == TUpdateStatus::usUnmodified) continue;
      const TUpdateKind kind = KindOf(status);
      delta.GotoRow(row);
      // Loops only for rrApply, which runs the same row again with the same kind. There is no
      // limit on retries, so a handler must change something or stop answering rrApply.
      for (;;) {
        try {
          ApplyRow(delta, kind);
          break;
        } catch (...) {
          std::unique_ptr<EUpdateError> error = support_.PSGetUpdateException(std::current_exception(), previous.get());
          TResolverResponse response = TResolverResponse::rrSkip;
          if (OnUpdateError) OnUpdateError(delta, *error, kind, response);
          if (response == TResolverResponse::rrApply) continue;
          // rrIgnore leaves the row out of the count, out of Errors() and out of the chain of
          // previous errors.
          if (response == TResolverResponse::rrIgnore) break;
          ++error_count;
          errors_.push_back({row, kind, error->what(), error->ErrorCode(), error->PreviousError()});
          previous = std::move(error);
          // The limit must be passed, not just reached: with max_errors 2 the third failure stops
          // the run, with 0 the first does, and a negative value sets no limit.
          if (response == TResolverResponse::rrAbort || (max_errors >= 0 && error_count > max_errors)) stopped = true;
          break;
        }
      }
    }
  } catch (...) {
    // A failure outside the rows (the delta, an update error handler): the
    // run's own transaction does not stay open.
    if (own_transaction) {
      // A failing rollback is swallowed so that the caller gets the exception that ended the run.
      try {
        support_.PSEndTransaction(false);
      } catch (...) {
      }
    }
    throw;
  }
  // Failures within the limit still commit the rows that succeeded; only a stopped run is rolled
  // back.
  if (own_transaction) support_.PSEndTransaction(!stopped);
  return error_count;
}

void TDataSetProvider::ApplyRow(TDeltaDataSet& delta, TUpdateKind kind) {
  if (support_.PSUpdateRecord(kind, delta)) return;
  ResolveWithSQL(delta, kind);
}

void TDataSetProvider::ResolveWithSQL(TDeltaDataSet& delta, TUpdateKind kind) {
  if (!support_.PSIsSQLSupported()) DatabaseError(db_messages::SProviderSQLNotSupported);
  const std::string table = support_.PSGetTableName();
  if (table.empty()) DatabaseError(db_messages::SNoTableName);
  const std::string quote = support_.PSGetQuoteChar();
  std::vector<TField*> changed;
  for (const auto& field : delta.Fields())
    if (delta.NewValueAssigned(*field)) changed.push_back(field.get());
  // The row is found by its values as read: those of the key fields, with
  // UpdateMode the changed or all other fields too, so that a row another
  // user changed meanwhile is not overwritten.
  std::vector<TField*> keys;
  for (const std::string& name : SplitNameList(support_.PSGetKeyFields()))
    if (TField* field = delta.FindField(name); field != nullptr && !field->IsBlob()) keys.push_back(field);
  auto add_key = [&](TField* field) {
    if (!field->IsBlob() && std::find(keys.begin(), keys.end(), field) == keys.end()) keys.push_back(field);
  };
  // With no usable key field the mode is overruled and all non-BLOB fields are compared; add_key
  // keeps a field from being listed twice.
  if (keys.empty() || UpdateMode == TUpdateMode::upWhereAll) {
    for (const auto& field : delta.Fields()) add_key(field.get());
  } else if (UpdateMode == TUpdateMode::upWhereChanged) {
    for (TField* field : changed) add_key(field);
  }

  TParams params;
  std::string where;
  auto add_where = [&] {
    for (TField* key : keys) {
      where += where.empty() ? " WHERE " : " AND ";
      // SQL's = is never true for NULL, so a Null old value needs IS NULL and takes no parameter.
      const TVariant old_value = key->OldValue();
      if (old_value.IsNull()) {
        where += Quoted(key->FieldName(), quote) + " IS NULL";
      } else {
        where += Quoted(key->FieldName(), quote) + " = ?";
        AddValue(params, *key, old_value);
      }
    }
  };
  std::string sql;
  switch (kind) {
    case TUpdateKind::ukInsert: {
      if (changed.empty()) return;  // nothing to write
      std::string names, markers;
      for (TField* field : changed) {
        names += (names.empty() ? "" : ", ") + Quoted(field->FieldName(), quote);
        markers += markers.empty() ? "?" : ", ?";
        AddValue(params, *field, field->NewValue());
      }
      sql = "INSERT INTO " + Quoted(table, quote) + " (" + names + ") VALUES (" + markers + ")";
      break;
    }
    case TUpdateKind::ukModify: {
      if (changed.empty()) return;
      std::string sets;
      for (TField* field : changed) {
        sets += (sets.empty() ? "" : ", ") + Quoted(field->FieldName(), quote) + " = ?";
        AddValue(params, *field, field->NewValue());
      }
      // Must follow the SET loop: parameters are positional, and the SET markers stand before the
      // WHERE ones in the text. Changing A to 5 where the key Id is 7 gives SET "A" = ? WHERE "Id"
      // = ? with the values 5, 7.
      add_where();
      sql = "UPDATE " + Quoted(table, quote) + " SET " + sets + where;
      break;
    }
    case TUpdateKind::ukDelete:
      add_where();
      sql = "DELETE FROM " + Quoted(table, quote) + where;
      break;
  }
  if (support_.PSExecuteStatement(sql, &params, nullptr) == 0) DatabaseError(db_messages::SRecordChanged);
}

TParams TDataSetProvider::Execute(const std::string& command_text, const TParams* params) {
  if (!command_text.empty()) support_.PSSetCommandText(command_text);
  if (params != nullptr) support_.PSSetParams(*params);
  support_.PSExecute();
  return GetParams();
}

TParams TDataSetProvider::GetParams() {
  const TParams* params = support_.PSGetParams();
  return params != nullptr ? *params : TParams();
}

std::vector<std::unique_ptr<TIndexDef>> TDataSetProvider::IndexDefs(TIndexOptions types) {
  return PickIndexDefs(support_.PSGetIndexDefs(), types);
}

}  // namespace vedrix
