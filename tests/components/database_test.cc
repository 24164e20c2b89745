/*
 * Tests the database component on scratch folders: its name and connection guards, transactions
 * and the locks they hold against another session or process, backup and restore, and how a
 * session shares and frees temporary databases. Most tests use one fixture database that is named
 * but not opened; Execute opens it when first needed. Locking is tested with short retry counts,
 * so that a blocked statement fails quickly with an engine error. For backup and restore a
 * substitute directory records what the component asks the engine for, which shows whether hooks
 * are installed and removed around the call.
 */
#include "engine/components/database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "../child_process.h"
#include "../platform/db/memory_dataset.h"
#include "component_test_util.h"
#include "engine/components/session.h"
#include "engine/core/data_directory.h"
#include "engine/lib/engine_error.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

using testing_components::ComponentTest;
using testing_components::ErrorText;
using testing_components::TScratchDir;

class DatabaseTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    db_ = std::make_unique<TVEDRIXDatabase>();
    db_->SetDatabaseName("Main");
    db_->SetDirectory(dir_.Path());
  }
  // The database is destroyed before the base class tears down what it set up, the reverse of the
  // order in SetUp.
  void TearDown() override {
    db_.reset();
    ComponentTest::TearDown();
  }
  int Count(TVEDRIXDatabase& db, const std::string& table) {
    // Rows of a table, counted by a no-op update.
    return db.Execute("UPDATE " + table + " SET id = id");
  }
  // Declared before the database so that it is destroyed after it.
  TScratchDir dir_;
  std::unique_ptr<TVEDRIXDatabase> db_;
};

TEST_F(DatabaseTest, NamesAndGuards) {
  EXPECT_EQ(db_->EngineVersion(), "4.31 Build 3");
  EXPECT_EQ(ErrorText([&] { db_->SetDatabaseName("C:/data"); }), "Database name 'C:\\data' is not valid");
  TVEDRIXDatabase second;
  // Names are compared without regard to case: "main" collides with the fixture's "Main".
  EXPECT_EQ(ErrorText([&] { second.SetDatabaseName("main"); }), "Database name 'main' already exists");
  // The fixture names the database without opening it, so the guard for closed databases applies
  // here.
  EXPECT_EQ(ErrorText([&] { db_->Commit(); }), "Cannot perform this operation on a closed database");
  TVEDRIXDatabase unnamed;
  EXPECT_EQ(ErrorText([&] { unnamed.Open(); }), "Database name is missing");
  db_->Open();
  EXPECT_TRUE(db_->Connected());
  EXPECT_EQ(ErrorText([&] { db_->SetDirectory("/elsewhere"); }),
            "Cannot perform this operation on an open database");
  // KeepConnection := False with no users closes at once.
  db_->SetKeepConnection(false);
  EXPECT_FALSE(db_->Connected());
}

TEST_F(DatabaseTest, MemoryNamesOpenTheInMemoryDatabase) {
  // Case and surrounding slashes or backslashes do not matter for this name.
  for (const char* name : {"Memory", "\\memory\\", "/MEMORY"}) {
    SCOPED_TRACE(name);
    TVEDRIXDatabase db;
    db.Temporary = true;  // a path-like name is allowed on a temporary database
    db.SetDatabaseName(name);
    // A real folder is set as well, yet the handle must be in memory: the name decides, not the
    // directory.
    db.SetDirectory(dir_.Path());
    db.Open();
    EXPECT_TRUE(db.Handle()->InMemory());
    db.Close();
  }
}

TEST_F(DatabaseTest, TransactionsCommitAndRollBackWithTheirEvents) {
  db_->Execute("CREATE TABLE t (id INTEGER, PRIMARY KEY (id))");
  std::vector<std::string> events;
  db_->OnStartTransaction = [&](TVEDRIXDatabase&) { events.push_back("start"); };
  db_->OnCommit = [&](TVEDRIXDatabase&) { events.push_back("commit"); };
  db_->OnRollback = [&](TVEDRIXDatabase&) { events.push_back("rollback"); };
  // The handlers are already assigned, so this refused commit and the refused second start below
  // also prove that a refusal fires no event: the final list holds four entries.
  EXPECT_EQ(ErrorText([&] { db_->Commit(); }), "Database 'Main' has no active transaction");
  db_->StartTransaction();
  EXPECT_TRUE(db_->InTransaction());
  EXPECT_EQ(ErrorText([&] { db_->StartTransaction(); }), "Database 'Main' already has an active transaction");
  db_->Execute("INSERT INTO t (id) VALUES (1)");
  db_->Rollback();
  // The count runs outside a transaction of the component and must not add a start or commit event
  // either.
  EXPECT_EQ(Count(*db_, "t"), 0);
  db_->StartTransaction();
  db_->Execute("INSERT INTO t (id) VALUES (2)");
  db_->Commit();
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Count(*db_, "t"), 1);
  EXPECT_EQ(events, (std::vector<std::string>{"start", "rollback", "start", "commit"}));
}

TEST_F(DatabaseTest, ASecondSessionWaitsForTheLockOfATransaction) {
  // Short waits: the default of the transaction lock is 32768 tries.
  Instance().SetTableTransLockRetryCount(3);
  Instance().SetTableWriteLockRetryCount(3);
  db_->Execute("CREATE TABLE t (id INTEGER, PRIMARY KEY (id))");
  db_->Execute("INSERT INTO t (id) VALUES (1)");
  db_->StartTransaction();
  db_->Execute("UPDATE t SET id = 5");
  // Locks are held per session, so the contender needs a session of its own; its retry count and
  // wait time are kept small too.
  TVEDRIXSession other("Other");
  other.SetLockRetryCount(2);
  other.SetLockWaitTime(10);
  TVEDRIXDatabase second(&other);
  // The same name is allowed here because names need to be unique within one session, and this
  // database belongs to another.
  second.SetDatabaseName("Main");
  second.SetDirectory(dir_.Path());
  // Caught by hand because the error code is checked as well. A range is accepted, as the test
  // does not fix which lock is refused first.
  try {
    second.Execute("UPDATE t SET id = 7");
    ADD_FAILURE() << "no lock error";
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_GE(e.ErrorCode(), 10221);
    EXPECT_LE(e.ErrorCode(), 10258);
  }
  db_->Commit();
  // The same statement goes through once the commit has released the lock, and it changes the one
  // record, whose id is 5 by now.
  EXPECT_EQ(second.Execute("UPDATE t SET id = 7"), 1);
}

// The child is forked before this process creates its own engine objects,
// so it starts from nothing, like a second program on the same folder.
TEST(DatabaseProcessTest, AnotherProcessIsLockedOutDuringATransactionAndSeesTheCommit) {
  TScratchDir dir;
  const std::string path = dir.Path();
  // Parent and child take turns through single letters: 'g' says the parent's transaction holds
  // its insert, 'w' that the child has made its blocked attempt, 'c' that the commit is done. Each
  // side waits for the other's letter, so no step depends on timing.
  test::TChildProcess child([path](test::TChildChannel& parent) {
    // The codes 50 and 51 lie outside the answers 0 to 7, so a broken exchange can be told from a
    // failed check.
    if (parent.Receive() != 'g') return 50;
    TVEDRIXGlobals globals;
    globals.EngineInstance().SetTableTransLockRetryCount(3);
    globals.EngineInstance().SetTableWriteLockRetryCount(3);
    globals.Session().SetLockRetryCount(1);
    globals.Session().SetLockWaitTime(5);
    TVEDRIXDatabase db;
    db.SetDatabaseName("Main");
    db.SetDirectory(path);
    // Collects one bit for each check that holds: 1 for the lockout, 2 for the committed row, 4
    // for the later insert. The parent expects 1 + 2 + 4 = 7.
    int answer = 0;
    try {
      db.Execute("INSERT INTO t (id) VALUES (2)");
    } catch (const EVEDRIXEngineError&) {
      answer |= 1;  // locked out while the parent's transaction runs
    }
    parent.Send('w');
    if (parent.Receive() != 'c') return 51;
    if (db.Execute("UPDATE t SET id = id") == 1) answer |= 2;  // sees the committed row
    if (db.Execute("INSERT INTO t (id) VALUES (3)") == 1) answer |= 4;
    return answer;
  });
  // Created after the fork, so the child inherits no engine objects from the parent.
  TVEDRIXGlobals globals;
  TVEDRIXDatabase db;
  db.SetDatabaseName("Main");
  db.SetDirectory(path);
  db.Execute("CREATE TABLE t (id INTEGER, PRIMARY KEY (id))");
  db.StartTransaction();
  db.Execute("INSERT INTO t (id) VALUES (1)");
  // Sent after the insert, when the transaction already holds its locks; sent earlier, the child's
  // insert could succeed.
  child.Send('g');
  EXPECT_EQ(child.Receive(), 'w');
  db.Commit();
  child.Send('c');
  EXPECT_EQ(child.Wait(), 7);
  // Rows 1 and 3: the child's insert of 2 was locked out and never repeated.
  EXPECT_EQ(db.Execute("UPDATE t SET id = id"), 2);
}

TEST_F(DatabaseTest, BackupAndRestoreReportProgressAndLogAndRefuseADamagedFile) {
  db_->Execute("CREATE TABLE a (id INTEGER, PRIMARY KEY (id))");
  db_->Execute("CREATE TABLE b (id INTEGER, PRIMARY KEY (id))");
  db_->Execute("INSERT INTO a (id) VALUES (1)");
  db_->Execute("INSERT INTO b (id) VALUES (1)");
  std::vector<std::string> progress, log;
  db_->OnBackupProgress = [&](TVEDRIXDatabase&, const std::string& step, std::uint16_t pct) {
    progress.push_back("backup " + step + " " + std::to_string(pct));
  };
  db_->OnBackupLog = [&](TVEDRIXDatabase&, const std::string& text) { log.push_back(text); };
  const std::string file = dir_.File("all.bkp");
  ASSERT_TRUE(db_->Backup(file, "Nightly", 6, {"a", "b"}));
  EXPECT_FALSE(progress.empty());
  std::string description;
  TDateTime when = 0;
  std::vector<std::string> tables;
  ASSERT_TRUE(db_->BackupInfo(file, description, when, tables));
  EXPECT_EQ(description, "Nightly");
  EXPECT_EQ(tables, (std::vector<std::string>{"a", "b"}));
  // A TDateTime counts days from the end of 1899, so 40000 falls in 2009. The check rejects the
  // initial 0 without depending on the clock.
  EXPECT_GT(when, 40000.0);

  // Added after the backup, so a restore that works brings the count back from 2 to 1.
  db_->Execute("INSERT INTO a (id) VALUES (2)");
  progress.clear();
  db_->OnRestoreProgress = [&](TVEDRIXDatabase&, const std::string& step, std::uint16_t pct) {
    progress.push_back("restore " + step + " " + std::to_string(pct));
  };
  std::vector<std::string> restore_log;
  db_->OnRestoreLog = [&](TVEDRIXDatabase&, const std::string& text) { restore_log.push_back(text); };
  ASSERT_TRUE(db_->Restore(file, {"a"}));
  EXPECT_FALSE(progress.empty());
  // Tests for a prefix: the first report must come from the restore handler, not from the backup
  // handler that is still assigned.
  EXPECT_EQ(progress.front().rfind("restore ", 0), 0u);
  EXPECT_EQ(Count(*db_, "a"), 1);

  // A damaged backup: the restore refuses it with a log line and changes nothing.
  {
    // The file is opened for reading and writing so that it is overwritten in place, from the
    // middle on, and not truncated. The block closes the stream, so the bytes are on file before
    // the restore reads it.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(std::filesystem::file_size(file) / 2));
    const char junk[64] = {'\x5a', '\x5a', '\x5a'};
    f.write(junk, sizeof junk);
  }
  // Rows 1 and 9 are in the table now. Had the damaged file been restored, the count would fall
  // back to 1.
  db_->Execute("INSERT INTO a (id) VALUES (9)");
  restore_log.clear();
  EXPECT_FALSE(db_->Restore(file, {"a", "b"}));
  EXPECT_FALSE(restore_log.empty());
  EXPECT_EQ(Count(*db_, "a"), 2);

  // A failed backup without handlers: false, and no hook stays behind (a
  // report on the directory afterwards reaches no handler).
  db_->OnBackupProgress = nullptr;
  db_->OnBackupLog = nullptr;
  // The folder "missing" was never created, so the backup cannot write its file.
  EXPECT_FALSE(db_->Backup(dir_.File("missing/x.bkp"), "", 0, {"a"}));
  std::vector<std::string> late;
  db_->OnBackupProgress = [&](TVEDRIXDatabase&, const std::string& step, std::uint16_t) { late.push_back(step); };
  db_->OnBackupLog = [&](TVEDRIXDatabase&, const std::string& text) { late.push_back(text); };
  // The reports are sent straight to the directory with new handlers assigned, so a hook left over
  // from the failed backup would be heard.
  db_->Handle()->DoSteppedProgress("late", 1);
  db_->Handle()->DoLog("late");
  EXPECT_TRUE(late.empty());
}

// A directory that records what a backup or restore asks the engine for and
// reports through its hooks during the call, as the engine does; it can
// fail the call with an engine error.
class TRecordingDirectory final : public TDataDirectory {
 public:
  struct TRequest {
    bool SendProgress;
    bool SendLog;
    bool operator==(const TRequest&) const = default;
    // GoogleTest finds this friend by argument-dependent lookup and prints both flags when a
    // comparison fails.
    friend void PrintTo(const TRequest& r, std::ostream* os) {
      *os << "{progress " << r.SendProgress << ", log " << r.SendLog << "}";
    }
  };
  explicit TRecordingDirectory(TDataSession& session) : TDataDirectory(session, "Recorded", "") {}

  std::vector<TRequest> Requests;
  bool Fail = false;

  bool Backup(const std::string&, const std::string&, std::uint8_t, const std::vector<std::string>&,
              bool SendProgress, bool SendLog) override {
    return Run(SendProgress, SendLog);
  }
  bool Restore(const std::string&, const std::vector<std::string>&, bool SendProgress, bool SendLog) override {
    return Run(SendProgress, SendLog);
  }
  bool BackupInfo(const std::string&, std::string&, TDateTime&, std::vector<std::string>&) override {
    return Unused();
  }
  void ListTableNames(std::vector<std::string>&, bool) override { Unused(); }
  TDataTable* OpenDataTable(const std::string&, const std::string&, const TOpenTableOptions&) override {
    Unused();
    return nullptr;
  }
  void CloseDataTable(TDataTable*, const TCloseTableOptions&) override { Unused(); }
  TDataTable* CreateDataTable(const std::string&, const std::string&, bool, bool,
                              const TDataTableDescription&) override {
    Unused();
    return nullptr;
  }
  void RenameDataTable(const std::string&, TDataDirectory&, const std::string&, bool) override { Unused(); }
  void DeleteDataTable(const std::string&) override { Unused(); }
  bool DataTableExists(const std::string&, bool, bool) override { return Unused(); }
  void StartTransaction(bool, const std::vector<std::string>*) override { Unused(); }
  void CommitTransaction(bool, bool, bool) override { Unused(); }
  void RollbackTransaction(bool) override { Unused(); }

 private:
  // Records the request first, then reports, and fails last, so a failing call still leaves its
  // request and reports to check. The reports are sent whatever the flags say; whether they are
  // heard depends on the hooks alone.
  bool Run(bool send_progress, bool send_log) {
    Requests.push_back({send_progress, send_log});
    DoSteppedProgress("Tables", 50);
    DoLog("one line");
    if (Fail) DataSession()->DataEngine().RaiseError(VEDRIX_WRITEERR);
    return true;
  }
  // Reports a failure without ending the call, so the overrides still have to return something:
  // false here, or a null pointer for a table.
  static bool Unused() {
    ADD_FAILURE() << "a backup or restore called another directory operation";
    return false;
  }
};

TEST_F(DatabaseTest, BackupAndRestoreAskTheEngineForTheReportsWithAHandlerAndRemoveTheirHooks) {
  // Declared before the database that borrows it, so it is still alive when that database is
  // destroyed.
  TRecordingDirectory directory(*Globals().Session().Handle());
  TVEDRIXDatabase db;
  db.AttachHandle(&directory);
  std::vector<std::string> heard;
  const auto progress = [&](TVEDRIXDatabase&, const std::string& step, std::uint16_t) {
    heard.push_back("progress " + step);
  };
  const auto log = [&](TVEDRIXDatabase&, const std::string& text) { heard.push_back("log " + text); };
  // With every handler assigned, a report on the directory reaches one of
  // them only while a hook is installed.
  const auto hooks_left = [&] {
    // Assigned after the call under test, so that a forgotten hook has a handler to reach even in
    // the rounds that ran without one.
    db.OnBackupProgress = db.OnRestoreProgress = progress;
    db.OnBackupLog = db.OnRestoreLog = log;
    heard.clear();
    directory.DoSteppedProgress("after", 100);
    directory.DoLog("after");
    return heard;
  };
  struct TCase {
    bool Progress;
    bool Log;
    bool Fail;
  };
  for (const bool restore : {false, true}) {
    // Six combinations, run for backup and for restore. The failing ones cover both no handlers
    // and both handlers, as the hooks must also go when the engine raises.
    for (const TCase c : {TCase{false, false, false}, TCase{true, false, false}, TCase{false, true, false},
                          TCase{true, true, false}, TCase{false, false, true}, TCase{true, true, true}}) {
      SCOPED_TRACE(std::string(restore ? "restore" : "backup") + " progress " + std::to_string(c.Progress) +
                   " log " + std::to_string(c.Log) + " fail " + std::to_string(c.Fail));
      db.OnBackupProgress = db.OnRestoreProgress = nullptr;
      db.OnBackupLog = db.OnRestoreLog = nullptr;
      // Assigns the handler of the operation under test and leaves the other one empty, so looking
      // at the wrong handler would ask for the wrong flags.
      if (c.Progress) (restore ? db.OnRestoreProgress : db.OnBackupProgress) = progress;
      if (c.Log) (restore ? db.OnRestoreLog : db.OnBackupLog) = log;
      directory.Requests.clear();
      directory.Fail = c.Fail;
      heard.clear();
      const auto call = [&] { return restore ? db.Restore("x.bkp", {"a"}) : db.Backup("x.bkp", "", 0, {"a"}); };
      if (c.Fail) {
        EXPECT_THROW(call(), EVEDRIXEngineError);
      } else {
        EXPECT_TRUE(call());
      }
      // One request per call, with each flag set exactly when its handler is assigned.
      EXPECT_EQ(directory.Requests, (std::vector<TRecordingDirectory::TRequest>{{c.Progress, c.Log}}));
      std::vector<std::string> expected;
      if (c.Progress) expected.push_back("progress Tables");
      if (c.Log) expected.push_back("log one line");
      EXPECT_EQ(heard, expected);
      // Has to come last in the round, since it replaces the handlers and clears what was heard.
      EXPECT_TRUE(hooks_left().empty());
    }
  }
}

TEST_F(DatabaseTest, SessionOpenDatabaseCountsUsersOfATemporaryDatabase) {
  TVEDRIXSession& session = Globals().Session();
  TVEDRIXDatabase* first = session.OpenDatabase(dir_.Path());
  TVEDRIXDatabase* again = session.OpenDatabase(dir_.Path());
  EXPECT_EQ(first, again);
  EXPECT_TRUE(first->Temporary);
  // Opening the same folder twice gives one database with two users, so two closes are needed
  // below.
  EXPECT_EQ(first->RefCount, 2);
  const int count = session.DatabaseCount();
  session.CloseDatabase(first);
  session.CloseDatabase(first);
  EXPECT_EQ(session.DatabaseCount(), count);  // keeps its connection by default
  // Removes the database without users from the session; the pointers first and again are not used
  // after this.
  session.DropConnections();
  EXPECT_EQ(session.DatabaseCount(), count - 1);
  std::vector<std::string> names;
  // Created through the fixture's named database and listed through the folder path, since both
  // reach the same folder.
  db_->Execute("CREATE TABLE listed (id INTEGER)");
  session.GetTableNames(dir_.Path(), names);
  EXPECT_EQ(names, std::vector<std::string>{"listed"});
}

// A database component that takes the name of a temporary database nobody
// holds frees it and takes its place; one still held keeps its name.
TEST_F(DatabaseTest, ANamedDatabaseTakesThePlaceOfAnUnheldTemporaryOne) {
  TVEDRIXSession& session = Globals().Session();
  const int count = session.DatabaseCount();
  // Opened and closed at once, which leaves a temporary database that is registered but has no
  // user.
  session.CloseDatabase(session.OpenDatabase("Memory"));
  EXPECT_EQ(session.DatabaseCount(), count + 1);  // kept: sessions keep connections
  {
    TVEDRIXDatabase named;
    named.SetDatabaseName("memory");
    // The count stays the same because one database left and another took its place.
    EXPECT_EQ(session.DatabaseCount(), count + 1);
    EXPECT_EQ(session.FindDatabase("memory"), &named);
    // The name now leads to the component, so no temporary database is created, and the call opens
    // the component.
    TVEDRIXDatabase* opened = session.OpenDatabase("memory");
    EXPECT_EQ(opened, &named);
    EXPECT_TRUE(named.Connected());
    session.CloseDatabase(opened);
  }
  EXPECT_EQ(session.DatabaseCount(), count);

  // Left open this time, so the temporary database has a user and the component is refused the
  // name.
  TVEDRIXDatabase* held = session.OpenDatabase("Memory");
  {
    TVEDRIXDatabase named;
    EXPECT_EQ(ErrorText([&] { named.SetDatabaseName("memory"); }), "Database name 'memory' already exists");
    EXPECT_EQ(session.FindDatabase("memory"), held);
  }
  // Closed first, so that dropping the connections finds no user and can remove it.
  session.CloseDatabase(held);
  session.DropConnections();
  EXPECT_EQ(session.DatabaseCount(), count);
}

}  // namespace
}  // namespace vedrix

namespace vedrix {
namespace {

// Closing the clients asks each one once: a client that closes but stays
// registered, or one that refuses, cannot keep the database in a loop.
TEST_F(DatabaseTest, ClosingDataSetsEndsWhenAClientStaysOrRefuses) {
  db_->Open();
  testing::TMemoryDataSet polite({{"id", TFieldType::ftInteger}});
  testing::TMemoryDataSet stubborn({{"id", TFieldType::ftInteger}});
  polite.Open();
  stubborn.Open();
  db_->RegisterClient(&polite);
  db_->RegisterClient(&stubborn);
  // Raising in BeforeClose is how a data set refuses to close; the exception must pass through
  // both CloseDataSets and Close.
  stubborn.BeforeClose = [](TDataSet&) { throw EAbort(); };
  EXPECT_THROW(db_->CloseDataSets(), EAbort);
  EXPECT_THROW(db_->Close(), EAbort);
  // A refused close leaves the database connected, so it can be tried again once the client gives
  // way.
  EXPECT_TRUE(db_->Connected());
  stubborn.BeforeClose = nullptr;
  db_->Close();
  EXPECT_FALSE(db_->Connected());
  EXPECT_FALSE(polite.Active());
  EXPECT_FALSE(stubborn.Active());
  EXPECT_EQ(db_->DataSetCount(), 2);  // closed clients stay registered
  db_->Open();
  db_->CloseDataSets();  // nothing open: returns at once
  // The database knows its clients by pointer, and these two are locals that end before the
  // fixture's database does, so they must be taken off its list here.
  db_->UnRegisterClient(&polite);
  db_->UnRegisterClient(&stubborn);
}

}  // namespace
}  // namespace vedrix
