#include "engine/components/db_dataset.h"

#include "engine/components/component_messages.h"
#include "engine/components/database.h"
#include "engine/components/engine_instance.h"
#include "engine/components/session.h"
#include "engine/components/vedrix_engine.h"
#include "platform/db/db_error.h"

namespace vedrix {

TVEDRIXDBDataSet::~TVEDRIXDBDataSet() {
  CloseForDestruction();
  // A flag an operation left set (none should) must not keep the database.
  if (db_flags_ != 0) {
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
    if (TVEDRIXSession* session = globals.EngineInstance().FindSession(session_name_)) return session;
  }
  return &globals.DefaultSession();
}

TVEDRIXDatabase* TVEDRIXDBDataSet::OpenDatabase() { return NamedSession()->OpenDatabase(database_name_); }

void TVEDRIXDBDataSet::CloseDatabase(TVEDRIXDatabase* database) {
  if (database != nullptr && database->Session() != nullptr) database->Session()->CloseDatabase(database);
}

bool TVEDRIXDBDataSet::SetDBFlag(int flag, bool value) {
  if (flag < 0 || flag > 15) return false;
  const auto bit = static_cast<std::uint16_t>(1u << flag);
  const bool previous = (db_flags_ & bit) != 0;
  if (previous == value) return previous;
  if (value) {
    if (db_flags_ == 0) {
      TVEDRIXDatabase* database = OpenDatabase();
      database_ = database;
      database_->RegisterClient(this);
    }
    db_flags_ = static_cast<std::uint16_t>(db_flags_ | bit);
  } else {
    db_flags_ = static_cast<std::uint16_t>(db_flags_ & ~bit);
    if (db_flags_ == 0 && database_ != nullptr) {
      TVEDRIXDatabase* database = database_;
      database_->UnRegisterClient(this);
      database_ = nullptr;
      CloseDatabase(database);
    }
  }
  return previous;
}

void TVEDRIXDBDataSet::InternalOpen() {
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
  TVEDRIXDataSet::InternalClose();
  SetDBFlag(0, false);
}

void TVEDRIXDBDataSet::SetDatabaseName(const std::string& value) {
  std::string normalized = NormalizeDatabaseName(value);
  if (normalized == database_name_) return;
  CheckInactive();
  if (database_ != nullptr) DatabaseError(SDatabaseOpen);
  database_name_ = std::move(normalized);
  DataEvent(TDataEvent::dePropertyChange);
}

void TVEDRIXDBDataSet::SetSessionName(const std::string& value) {
  if (value == session_name_) return;
  CheckInactive();
  session_name_ = value;
  DataEvent(TDataEvent::dePropertyChange);
}

}  // namespace vedrix
