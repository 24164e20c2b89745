/*
 * Holds a database component open for as long as some operation of the dataset needs it. Each need
 * is one bit of db_flags_: the first bit set opens the database by name through its session and
 * registers the dataset as a client, and the last bit cleared undoes both. An open dataset uses
 * bit 0 and provider transactions and statements use bit 6, so the two can overlap without one
 * closing the database under the other. Provider updates pass from PSUpdateRecord to
 * ApplyUpdateSQL, which fills the parameters from the delta row, and on to PSExecuteStatement.
 */
#include "engine/components/db_dataset.h"

#include "engine/components/component_messages.h"
#include "engine/components/database.h"
#include "engine/components/engine_instance.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/sql_param_parser.h"
#include "engine/components/vedrix_engine.h"
#include "engine/components/vedrix_params.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/lib/engine_error.h"
#include "platform/ansi_text.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"
#include "platform/db/delta_dataset.h"

namespace vedrix {

TVEDRIXDBDataSet::~TVEDRIXDBDataSet() {
  // Virtual calls made from here still reach this class's InternalClose, which clears flag 0. Once
  // the base destructor runs they would reach only the base version.
  CloseForDestruction();
  // A flag an operation left set (none should) must not keep the database.
  if (db_flags_ != 0) {
    // Whatever bits remain are folded into bit 0, so one SetDBFlag(0, false) takes the mask to
    // zero and runs the release step. With 0x0048 left (bits 3 and 6), clearing bit 0 alone would
    // find it already clear and return early.
    db_flags_ = 1;
    try {
      SetDBFlag(0, false);
    } catch (...) {
      // Nothing can be reported from a destructor.
    }
  }
}

TDataDirectory* TVEDRIXDBDataSet::DBHandle() const { return database_ != nullptr ? database_->Handle() : nullptr; }

TVEDRIXSession* TVEDRIXDBDataSet::NamedSession() const {
  TVEDRIXGlobals& globals = TVEDRIXGlobals::Current();
  if (session_name_.empty()) return &globals.DefaultSession();
  TVEDRIXSession* session = globals.EngineInstance().FindSession(session_name_);
  if (session == nullptr) DatabaseError(SSessionNameInvalid, {session_name_});
  return session;
}

TVEDRIXSession* TVEDRIXDBDataSet::DBSession() const {
  if (database_ != nullptr && database_->Session() != nullptr) return database_->Session();
  TVEDRIXGlobals& globals = TVEDRIXGlobals::Current();
  if (!session_name_.empty()) {
    // An unknown name falls through to the default session here, where NamedSession raises.
    if (TVEDRIXSession* session = globals.EngineInstance().FindSession(session_name_)) return session;
  }
  return &globals.DefaultSession();
}

TVEDRIXDatabase* TVEDRIXDBDataSet::OpenDatabase() { return NamedSession()->OpenDatabase(database_name_); }

void TVEDRIXDBDataSet::CloseDatabase(TVEDRIXDatabase* database) {
  // The close goes to the session the database belongs to now, whatever session_name_ would
  // resolve to. A null database or one without a session is left alone.
  if (database != nullptr && database->Session() != nullptr) database->Session()->CloseDatabase(database);
}

void TVEDRIXDBDataSet::BindDatabaseSession() {
  if (session_name_.empty() || database_name_.empty()) return;
  TVEDRIXGlobals& globals = TVEDRIXGlobals::Current();
  TVEDRIXSession* session = globals.EngineInstance().FindSession(session_name_);
  if (session == nullptr || session->FindDatabase(database_name_) != nullptr) return;
  // A database component made before its session existed stayed in the
  // default session; now that the session is there it moves into it.
  if (TVEDRIXDatabase* database = globals.DefaultSession().FindDatabase(database_name_)) database->BindSession(true);
}

bool TVEDRIXDBDataSet::SetDBFlag(int flag, bool value) {
  if (flag < 0 || flag > 15) return false;
  const auto bit = static_cast<std::uint16_t>(1u << flag);
  const bool previous = (db_flags_ & bit) != 0;
  // The flags are bits, not counters: setting one twice and clearing it once leaves it clear. A
  // nested user must therefore put back the state returned here instead of clearing the flag.
  if (previous == value) return previous;
  if (value) {
    // The bit is recorded only after the database is open and the dataset registered. When
    // OpenDatabase raises, the mask is still 0 and database_ still null, so the next call tries
    // again from the start.
    if (db_flags_ == 0) {
      BindDatabaseSession();
      TVEDRIXDatabase* database = OpenDatabase();
      database_ = database;
      database_->RegisterClient(this);
    }
    db_flags_ = static_cast<std::uint16_t>(db_flags_ | bit);
  } else {
    db_flags_ = static_cast<std::uint16_t>(db_flags_ & ~bit);
    if (db_flags_ == 0 && database_ != nullptr) {
      // The local copy keeps the pointer for the last step. By the time the session closes the
      // database, the dataset is no longer a client of it and database_ is null.
      TVEDRIXDatabase* database = database_;
      database_->UnRegisterClient(this);
      database_ = nullptr;
      CloseDatabase(database);
    }
  }
  return previous;
}

// ---- provider answers ---------------------------------------------------------------------

bool TVEDRIXDBDataSet::PSInTransaction() {
  // The database is only looked up, not opened: one that the session does not know counts as not
  // being in a transaction.
  TVEDRIXDatabase* database = NamedSession()->FindDatabase(database_name_);
  return database != nullptr && database->InTransaction();
}

void TVEDRIXDBDataSet::PSStartTransaction() {
  const bool previous = SetDBFlag(6, true);
  try {
    database_->StartTransaction(nullptr);
  } catch (...) {
    SetDBFlag(6, previous);
    throw;
  }
}

void TVEDRIXDBDataSet::PSEndTransaction(bool commit) {
  try {
    if (database_ != nullptr) database_->EndTransaction(commit, true);
  } catch (...) {
    SetDBFlag(6, false);
    throw;
  }
  // The flag is cleared outright, not restored, because it ends the hold that PSStartTransaction
  // left behind. If the dataset is open, bit 0 still keeps the database.
  SetDBFlag(6, false);
}

int TVEDRIXDBDataSet::PSExecuteStatement(const std::string& sql, const TParams* params,
                                         std::unique_ptr<TDataSet>* result_set) {
  // Outside a transaction with the dataset closed, the mask goes from 0 to 0x40 and back to 0, so
  // the database is held for this call alone. Within a provider transaction `previous` is true and
  // the later calls leave bit 6 set.
  const bool previous = SetDBFlag(6, true);
  int rows = 0;
  try {
    std::unique_ptr<TVEDRIXQuery> query;
    if (result_set != nullptr) query = std::make_unique<TVEDRIXQuery>();
    if (params != nullptr) {
      TVEDRIXParams copy;
      // The statement runs with a copy in the engine's parameter type, so the caller's const
      // parameters stay as they were.
      copy.Assign(*params);
      rows = database_->Execute(sql, &copy, query.get());
    } else {
      rows = database_->Execute(sql, nullptr, query.get());
    }
    // The query is handed over only after Execute has succeeded; on a failure *result_set is
    // unchanged and the query is destroyed.
    if (result_set != nullptr) *result_set = std::move(query);
  } catch (...) {
    SetDBFlag(6, previous);
    throw;
  }
  SetDBFlag(6, previous);
  return rows;
}

void TVEDRIXDBDataSet::PSReset() {
  IProviderSupport::PSReset();
  if (Handle() != nullptr) Handle()->Refresh();
}

std::unique_ptr<EUpdateError> TVEDRIXDBDataSet::PSGetUpdateException(std::exception_ptr error,
                                                                     const EUpdateError* previous) {
  // Rethrowing is the way to learn the type behind an exception_ptr. Errors other than engine
  // errors are caught and left to the base class's conversion.
  try {
    std::rethrow_exception(error);
  } catch (const EVEDRIXEngineError& e) {
    return std::make_unique<EUpdateError>(e.what(), std::string(), e.ErrorCode(),
                                          previous != nullptr ? previous->ErrorCode() : 0, error);
  } catch (...) {
  }
  return IProviderSupport::PSGetUpdateException(error, previous);
}

bool TVEDRIXDBDataSet::PSUpdateRecord(TUpdateKind update_kind, TDataSet& delta) {
  if (OnUpdateRecord) {
    // The action starts as uaFail, so a handler that does not touch it, or answers anything but
    // uaApplied, lets the update object have its turn.
    TUpdateAction action = TUpdateAction::uaFail;
    OnUpdateRecord(delta, update_kind, action);
    if (action == TUpdateAction::uaApplied) return true;
  }
  const auto* update_sql = dynamic_cast<const TVEDRIXDataSetUpdateSQLObject*>(UpdateObject());
  return update_sql != nullptr && ApplyUpdateSQL(*update_sql, update_kind, delta);
}

namespace {

// The value a parameter named by a field takes: the new value the row
// gives the field, or the value as read when it gives none. A dataset
// without old and new sides shows the row as it is to be written.
TVariant NewOrOldValue(TDataSet& delta, TField& field) {
  if (auto* changes = dynamic_cast<TDeltaDataSet*>(&delta))
    return changes->NewValueAssigned(field) ? field.NewValue() : field.OldValue();
  return field.Value();
}

}  // namespace

bool TVEDRIXDBDataSet::ApplyUpdateSQL(const TVEDRIXDataSetUpdateSQLObject& update_object, TUpdateKind update_kind,
                                      TDataSet& delta) {
  std::string text;
  for (const std::string& line : update_object.GetSQL(update_kind)) text += line + "\n";
  // Text of blanks and line ends alone counts as no SQL for this update kind: the row is reported
  // as not applied instead of raising.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return false;
  // The parameters of every statement of the text, in order.
  TVEDRIXParams parsed;
  TSQLTextPosition at;
  while (at.Position <= static_cast<std::int32_t>(text.size())) {
    TParsedSQLStatement statement = ParseSQLStatement(text, at);
    for (const std::string& name : statement.ParamNames) parsed.CreateParam(TFieldType::ftUnknown, name);
    // A parse that does not move forward ends the loop, which would otherwise read the same
    // statement forever.
    if (statement.Next.Position <= at.Position) break;
    at = statement.Next;
  }
  TParams params;
  parsed.AssignTo(params);
  for (int i = 0; i < params.Count(); ++i) {
    TParam& param = params[i];
    TField* field = nullptr;
    TVariant value;
    // "OLD_ID" looks up the field "ID" and takes its value as read, while "ID" goes through
    // NewOrOldValue. The length test lets "OLD_" itself through with an empty field name.
    if (param.Name.size() >= 4 && AnsiSameText(std::string_view(param.Name).substr(0, 4), "OLD_")) {
      field = delta.FindField(std::string_view(param.Name).substr(4));
      if (field != nullptr) value = field->OldValue();
    } else {
      field = delta.FindField(param.Name);
      if (field != nullptr) value = NewOrOldValue(delta, *field);
    }
    // A parameter that names no field is left as it is.
    if (field == nullptr) continue;
    param.DataType = field->DataType();
    param.SetValue(value);
  }
  if (PSExecuteStatement(text, &params, nullptr) == 0) DatabaseError(db_messages::SRecordChanged);
  return true;
}

void TVEDRIXDBDataSet::InternalOpen() {
  // The flag comes before the base step because that step creates the cursor, and the database has
  // to be bound by then.
  const bool was_set = SetDBFlag(0, true);
  try {
    TVEDRIXDataSet::InternalOpen();
  } catch (...) {
    // The cursor never opened, so the close step will not run: the flag
    // goes here.
    if (!was_set && Handle() == nullptr) SetDBFlag(0, false);
    throw;
  }
}

void TVEDRIXDBDataSet::InternalClose() {
  // The cursor goes before the flag; the other way round, the database could be released while the
  // cursor still stands on it.
  TVEDRIXDataSet::InternalClose();
  SetDBFlag(0, false);
}

void TVEDRIXDBDataSet::SetDatabaseName(const std::string& value) {
  std::string normalized = NormalizeDatabaseName(value);
  // The comparison uses the normalized name, so another spelling that normalizes to the current
  // one is no change and is accepted even on an open dataset.
  if (normalized == database_name_) return;
  CheckInactive();
  // An override may give up its prepared statement here, so database_ is tested only afterwards:
  // what still holds it then is some other flag.
  UnprepareForRebinding();
  if (database_ != nullptr) DatabaseError(SDatabaseOpen);
  database_name_ = std::move(normalized);
  DataEvent(TDataEvent::dePropertyChange);
}

void TVEDRIXDBDataSet::SetSessionName(const std::string& value) {
  if (value == session_name_) return;
  CheckInactive();
  UnprepareForRebinding();
  session_name_ = value;
  DataEvent(TDataEvent::dePropertyChange);
}

}  // namespace vedrix
