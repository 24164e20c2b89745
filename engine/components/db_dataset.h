// TVEDRIXDBDataSet: an engine dataset bound to a session and a database by
// name. The database is opened through its session while at least one
// operation needs it (a flag of DBFlags: 0 the open dataset, 3 a table's
// metadata or maintenance operation, 4 field definitions, 5 index
// operations, 6 provider transactions and statements) and released again
// when the last flag clears; meanwhile the dataset is a client of the
// database component, which closes it when it disconnects.
//
// Thread-compatible: one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "engine/components/engine_dataset.h"

namespace vedrix {

class TDataDirectory;
class TVEDRIXDatabase;
class TVEDRIXSession;

class TVEDRIXDBDataSet : public TVEDRIXDataSet {
 public:
  TVEDRIXDBDataSet() = default;
  ~TVEDRIXDBDataSet() override;

  TVEDRIXDatabase* Database() const { return database_; }
  // The database's engine directory, or nullptr without a database.
  TDataDirectory* DBHandle() const;
  // The database's session when bound, else the session named by
  // SessionName, else the default session.
  TVEDRIXSession* DBSession() const;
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

 protected:
  void InternalOpen() override;
  void InternalClose() override;

 private:
  TVEDRIXSession* NamedSession() const;

  std::uint16_t db_flags_ = 0;
  TVEDRIXDatabase* database_ = nullptr;
  std::string database_name_;
  std::string session_name_;
};

}  // namespace vedrix
