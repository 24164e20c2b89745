// TVEDRIXDBDataSet: an engine dataset bound to a session and a database by
// name. The database is opened through its session while at least one
// operation needs it (a flag of DBFlags: 0 the open dataset, 3 a table's
// metadata or maintenance operation, 4 field definitions, 5 index
// operations, 6 provider transactions and statements) and released again
// when the last flag clears; meanwhile the dataset is a client of the
// database component, which closes it when it disconnects.
//
// The dataset answers the framework's data provider (provider_support.h):
// transactions and statements run on its database while flag 6 holds it,
// and a row of a delta is written by OnUpdateRecord, else by the SQL of an
// update object of the statement kind (TVEDRIXDataSetUpdateSQLObject).
//
// Thread-compatible: one thread at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/engine_dataset.h"
#include "platform/db/provider_support.h"

namespace vedrix {

class TDataDirectory;
class TVEDRIXDatabase;
class TVEDRIXSession;

// An update object that gives the SQL of each update kind: the lines of
// one statement or script, with ":Name" parameters. A parameter named
// "OLD_" and a field name takes the field's value as read; one named by a
// field name takes the field's new value.
class TVEDRIXDataSetUpdateSQLObject : public TVEDRIXDataSetUpdateObject {
 public:
  virtual std::vector<std::string> GetSQL(TUpdateKind update_kind) const = 0;
};

class TVEDRIXDBDataSet : public TVEDRIXDataSet, public IProviderSupport {
 public:
  TVEDRIXDBDataSet() = default;
  ~TVEDRIXDBDataSet() override;

  TVEDRIXDatabase* Database() const { return database_; }
  // The database's engine directory, or nullptr without a database.
  TDataDirectory* DBHandle() const;
  // The database's session when bound, else the session named by
  // SessionName, else the default session.
  TVEDRIXSession* DBSession() const;
  // A new name needs the dataset closed and unprepares a query first; a
  // database still held by another flag refuses a new DatabaseName
  // ("Cannot perform this operation on an open database").
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& value);
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& value);
  std::uint16_t DBFlags() const { return db_flags_; }

  // The session named by SessionName opens the database named by
  // DatabaseName ("Session name '%s' is not valid" for an unknown session).
  TVEDRIXDatabase* OpenDatabase();
  void CloseDatabase(TVEDRIXDatabase* database);
  // Sets or clears one flag and answers its previous state; the first flag
  // set opens the database, the last one cleared releases it. Flags above
  // 15 are never set.
  virtual bool SetDBFlag(int flag, bool value);
  // The database component disconnects: the dataset closes.
  virtual void CloseForDatabase() { Close(); }

  // ---- provider answers ----------------------------------------------------------
  std::string PSGetQuoteChar() override { return "\""; }
  bool PSIsSQLBased() override { return false; }
  bool PSIsSQLSupported() override { return true; }
  // Whether the database of DatabaseName in the session of SessionName is
  // in a transaction (an unknown session raises).
  bool PSInTransaction() override;
  // Holds the database (flag 6) and starts a transaction on it; a failure
  // leaves flag 6 as it was.
  void PSStartTransaction() override;
  // Commits (flushed) or rolls back, then releases flag 6 whatever happens.
  void PSEndTransaction(bool commit) override;
  // Runs `sql` on the database (flag 6 held for the call); with
  // `result_set` through a new query component handed to the caller.
  int PSExecuteStatement(const std::string& sql, const TParams* params,
                         std::unique_ptr<TDataSet>* result_set = nullptr) override;
  // The cursor reads its records afresh.
  void PSReset() override;
  // An engine error keeps its engine error code.
  std::unique_ptr<EUpdateError> PSGetUpdateException(std::exception_ptr error,
                                                     const EUpdateError* previous) override;
  // OnUpdateRecord first (applied when it answers uaApplied), then the SQL
  // of an update object of the statement kind; a statement that touches no
  // row raises "Datensatz nicht gefunden oder von einem anderen Benutzer
  // geändert".
  bool PSUpdateRecord(TUpdateKind update_kind, TDataSet& delta) override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  // Called by the DatabaseName and SessionName setters on a closed dataset
  // before the name changes: whatever was prepared on the database of the
  // old names goes (a query's statement).
  virtual void UnprepareForRebinding() {}

 private:
  TVEDRIXSession* NamedSession() const;
  // Before the first flag: a database component of DatabaseName that still
  // sits in the default session moves into the session of SessionName
  // when that session exists now and knows no database of that name.
  void BindDatabaseSession();
  // Runs the update object's SQL for one row; false when it gives none.
  bool ApplyUpdateSQL(const TVEDRIXDataSetUpdateSQLObject& update_object, TUpdateKind update_kind, TDataSet& delta);

  std::uint16_t db_flags_ = 0;
  TVEDRIXDatabase* database_ = nullptr;
  std::string database_name_;
  std::string session_name_;
};

}  // namespace vedrix
