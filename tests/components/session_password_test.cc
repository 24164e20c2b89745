// Table passwords and transactions of session and database components, run
// on local sessions and (the remote run) through a database server: a
// password a session adds, removes or is asked for through OnPassword
// decides whether it opens an enciphered table, whoever created it; a
// commit that keeps its locks leaves the transaction running.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "component_test_util.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/core/data_directory.h"
#include "engine/lib/error_codes.h"
#include "remote_folder.h"

namespace vedrix {
namespace {

using testing_components::CodeOf;
using testing_components::ComponentTest;
using testing_components::TRemoteFolder;
using testing_components::TScratchDir;

// One more user of the test folder: its own session and database.
struct TUser {
  explicit TUser(const std::string& name) : Session(name), Database(&Session) {}
  TVEDRIXSession Session;
  TVEDRIXDatabase Database;
};

class SessionPasswordTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    // Lock waits of a few milliseconds: a lock another user holds fails at
    // once instead of after minutes.
    Instance().SetTableTransLockRetryCount(3);
    Instance().SetTableTransLockWaitTime(1);
    Instance().SetTableWriteLockRetryCount(3);
    Instance().SetTableWriteLockWaitTime(1);
    db_ = std::make_unique<TVEDRIXDatabase>();
    db_->SetDatabaseName("Main");
    remote_.Attach(Globals(), *db_, dir_.Path());
  }
  void TearDown() override {
    users_.clear();
    db_.reset();
    remote_.Release(Globals());
    ComponentTest::TearDown();
  }

  // A user with a session of its own on the test folder (remote on the
  // remote run) and its database "Db_<name>" connected.
  TUser& NewUser(const std::string& name) {
    users_.push_back(std::make_unique<TUser>(name));
    TUser& user = *users_.back();
    remote_.AttachSession(user.Session);
    user.Database.SetDatabaseName("Db_" + name);
    remote_.Attach(Globals(), user.Database, dir_.Path());
    user.Session.Open();
    user.Database.Open();
    return user;
  }

  // Opens table `name` through `user`'s database and answers the error
  // code (0 when it opened) and, when it opened, its record count.
  static int OpenTable(TUser& user, const std::string& name, int* records = nullptr) {
    TVEDRIXTable table;
    table.SetSessionName(user.Session.SessionName());
    table.SetDatabaseName(user.Database.DatabaseName());
    table.SetTableName(name);
    const int code = CodeOf([&] { table.Open(); });
    if (code == 0 && records != nullptr) *records = table.RecordCount();
    return code;
  }

  // Creates the enciphered table "Sec" with one row through `creator`.
  static void CreateSec(TUser& creator) {
    creator.Database.Execute("CREATE TABLE Sec (Id INTEGER, PRIMARY KEY (Id) ENCRYPTED WITH 'Geheim7')");
    creator.Database.Execute("INSERT INTO Sec (Id) VALUES (1)");
  }

  // The database is closed and opened again: nothing a table object of
  // the old connection knew is left.
  static void Reconnect(TUser& user) {
    user.Database.Close();
    user.Database.Open();
  }

  TScratchDir dir_;
  std::unique_ptr<TVEDRIXDatabase> db_;
  std::vector<std::unique_ptr<TUser>> users_;
  TRemoteFolder remote_;  // the remote run's server
};

TEST_F(SessionPasswordTest, AddedAndRemovedPasswordsDecideWhetherAnotherSessionOpensTheTable) {
  TUser& creator = NewUser("Creator");
  CreateSec(creator);
  TUser& reader = NewUser("Reader");
  EXPECT_EQ(OpenTable(reader, "Sec"), VEDRIX_NOTSUFFTABLERIGHTS);

  reader.Session.AddPassword("geheim7");  // passwords are exact
  EXPECT_EQ(OpenTable(reader, "Sec"), VEDRIX_NOTSUFFTABLERIGHTS);
  reader.Session.AddPassword("Geheim7");
  int records = -1;
  EXPECT_EQ(OpenTable(reader, "Sec", &records), 0);
  EXPECT_EQ(records, 1);

  reader.Session.RemovePassword("Geheim7");
  Reconnect(reader);
  EXPECT_EQ(OpenTable(reader, "Sec"), VEDRIX_NOTSUFFTABLERIGHTS);
  reader.Session.AddPassword("Geheim7");
  EXPECT_EQ(OpenTable(reader, "Sec"), 0);
  reader.Session.RemoveAllPasswords();
  Reconnect(reader);
  EXPECT_EQ(OpenTable(reader, "Sec"), VEDRIX_NOTSUFFTABLERIGHTS);
}

TEST_F(SessionPasswordTest, TheCreatorLosesTheTableWithItsPasswords) {
  TUser& creator = NewUser("Creator");
  CreateSec(creator);
  EXPECT_EQ(OpenTable(creator, "Sec"), 0);  // the create gave it the password
  creator.Session.RemoveAllPasswords();
  Reconnect(creator);
  EXPECT_EQ(OpenTable(creator, "Sec"), VEDRIX_NOTSUFFTABLERIGHTS);
  creator.Session.AddPassword("Geheim7");
  EXPECT_EQ(OpenTable(creator, "Sec"), 0);
  creator.Session.RemovePassword("Geheim7");
  Reconnect(creator);
  EXPECT_EQ(OpenTable(creator, "Sec"), VEDRIX_NOTSUFFTABLERIGHTS);
}

TEST_F(SessionPasswordTest, OnPasswordIsAskedUntilItsPasswordFitsOrItGivesUp) {
  TUser& creator = NewUser("Creator");
  CreateSec(creator);
  TUser& reader = NewUser("Reader");
  struct TCase {
    std::vector<std::string> offered;  // one per question; then the answer is no
    int expected_code;
    int expected_questions;
  };
  const TCase cases[] = {
      {{"Geheim7"}, 0, 1},
      {{"falsch", "Geheim7"}, 0, 2},
      {{}, VEDRIX_NOTSUFFTABLERIGHTS, 1},
      {{"falsch"}, VEDRIX_NOTSUFFTABLERIGHTS, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.offered));
    reader.Session.RemoveAllPasswords();
    Reconnect(reader);
    int questions = 0;
    reader.Session.OnPassword = [&](TVEDRIXSession& sender, bool& go_on) {
      EXPECT_EQ(&sender, &reader.Session);
      if (questions < static_cast<int>(c.offered.size())) {
        sender.AddPassword(c.offered[static_cast<std::size_t>(questions)]);
        go_on = true;
      }
      ++questions;
    };
    int records = -1;
    EXPECT_EQ(OpenTable(reader, "Sec", &records), c.expected_code);
    EXPECT_EQ(questions, c.expected_questions);
    if (c.expected_code == 0) EXPECT_EQ(records, 1);
  }
  // A password the handler gave stays with the session: the next open asks
  // nothing.
  reader.Session.RemoveAllPasswords();
  Reconnect(reader);
  int questions = 0;
  reader.Session.OnPassword = [&](TVEDRIXSession& sender, bool& go_on) {
    ++questions;
    sender.AddPassword("Geheim7");
    go_on = true;
  };
  EXPECT_EQ(OpenTable(reader, "Sec"), 0);
  EXPECT_EQ(OpenTable(reader, "Sec"), 0);
  EXPECT_EQ(questions, 1);
}

// A handler that raises ends the open that asked with its own exception;
// the session is not disturbed by it: later questions are asked and
// answered as before, and a password added afterwards opens the table.
TEST_F(SessionPasswordTest, AnOnPasswordThatRaisesEndsOnlyTheOpenThatAsked) {
  TUser& creator = NewUser("Creator");
  CreateSec(creator);
  TUser& reader = NewUser("Reader");
  struct TRefused : std::runtime_error {
    TRefused() : std::runtime_error("no password today") {}
  };
  int questions = 0;
  reader.Session.OnPassword = [&](TVEDRIXSession&, bool&) {
    ++questions;
    throw TRefused();
  };
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    TVEDRIXTable table;
    table.SetSessionName(reader.Session.SessionName());
    table.SetDatabaseName(reader.Database.DatabaseName());
    table.SetTableName("Sec");
    EXPECT_THROW(table.Open(), TRefused);
  }
  EXPECT_EQ(questions, kRounds);
  reader.Session.OnPassword = [&](TVEDRIXSession&, bool& go_on) {
    ++questions;
    go_on = false;
  };
  EXPECT_EQ(OpenTable(reader, "Sec"), VEDRIX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(questions, kRounds + 1);
  reader.Session.AddPassword("Geheim7");
  int records = -1;
  EXPECT_EQ(OpenTable(reader, "Sec", &records), 0);
  EXPECT_EQ(records, 1);
}

TEST_F(SessionPasswordTest, ACommitThatKeepsItsLocksLeavesTheTransactionRunning) {
  TUser& writer = NewUser("Writer");
  TVEDRIXDatabase& db = writer.Database;
  db.Execute("CREATE TABLE T (Id INTEGER, PRIMARY KEY (Id))");
  TUser& other = NewUser("Other");
  // The other user's insert: its error code, 0 when it went in.
  const auto other_inserts = [&] {
    return CodeOf([&] { other.Database.Execute("INSERT INTO T (Id) VALUES (100)"); });
  };

  db.StartTransaction();
  db.Execute("INSERT INTO T (Id) VALUES (1)");
  db.Handle()->CommitTransaction(false, false, false);
  // The transaction goes on: its locks keep every other user from starting
  // one or from writing, and a later change still belongs to it.
  EXPECT_TRUE(db.InTransaction());
  EXPECT_EQ(CodeOf([&] { other.Database.StartTransaction(); }), VEDRIX_TRANSLOCK);
  EXPECT_EQ(other_inserts(), VEDRIX_TRANSLOCK);
  db.Execute("INSERT INTO T (Id) VALUES (2)");
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());

  // What the commit wrote stays; what came after it is gone.
  int records = -1;
  EXPECT_EQ(OpenTable(other, "T", &records), 0);
  EXPECT_EQ(records, 1);
  // The rollback ended the transaction and gave its locks back.
  EXPECT_EQ(CodeOf([&] { other.Database.StartTransaction(); }), 0);
  other.Database.Rollback();

  // A commit that releases its locks ends the transaction.
  db.StartTransaction();
  db.Execute("INSERT INTO T (Id) VALUES (3)");
  db.Handle()->CommitTransaction(false, true, false);
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(other_inserts(), 0);
  EXPECT_EQ(OpenTable(other, "T", &records), 0);
  EXPECT_EQ(records, 3);
}

}  // namespace
}  // namespace vedrix
