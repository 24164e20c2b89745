// The server's statement and backup handlers against what a client may
// send: names that try to leave the database's folder, rights the user
// lacks, lengths and handles that do not fit, and the reports a running
// statement sends back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/lib/error_codes.h"
#include "engine/server/server/backup_handlers.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/client/remote_statement.h"
#include "engine/server/server/statement_handlers.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/statement_kinds.h"
#include "server_test_support.h"

namespace vedrix::test {
namespace {

namespace fs = std::filesystem;

// The mask with only bit 0 set. It is the one right that alice has on "other" and that the user
// "reader" has on "db", so a SELECT passes there while saving, changing or creating is refused.
constexpr TDatabaseRights kReadOnly = 1u << 0;

// Every test gets a new fixture, and so its own folder, server and table `t` with ids 1 to 30. Run
// and Prepared work as alice through `client_` and the directory handle `db_`; tests about other
// users or sessions open their own client and pass it to the static or parameterized helpers. The
// typed helpers raise engine errors, which ErrorOf turns into codes, while Backup, Restore and
// BackupInfo return the reply's result code. Tests rely on the row count, so a change to the
// INSERT loop changes their expectations.
class StatementHandlersTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the rig's server is already listening. What
  // remains is to give it databases, users and handlers, and only then a client.
  StatementHandlersTest() {
    GetDataEngine().SetIsServer(true);
    // The two folders are siblings under the scratch folder, so from "db" the path "../other/t"
    // points at a real neighbouring database and "../escaped" at the scratch folder itself.
    fs::create_directories(DbFolder());
    fs::create_directories(OtherFolder());
    // Each database folder keeps its own lock file.
    GetDataEngine().ChangeSettings([&](TEngineSettings& s) { s.LockFileName = "vedrix.lck"; });
    TConfiguration& configuration = rig_.Configuration();
    bool directory_error = false;
    configuration.AddDatabase("db", "", DbFolder().string(), directory_error);
    configuration.AddDatabase("other", "", OtherFolder().string(), directory_error);
    // The unequal rights let tests tell two refusals apart: a name that is no database gives
    // VEDRIX_REMOTENODB, while "other", which exists but is read-only for alice, gives
    // VEDRIX_REMOTENOTAUTH.
    configuration.AddDatabaseUser("db", "alice", kAllDatabaseRights);
    configuration.AddDatabaseUser("other", "alice", kReadOnly);
    configuration.AddUser("reader", "pw", "", false, 100);
    configuration.AddDatabaseUser("db", "reader", kReadOnly);
    // The set is completed with the statement and backup handlers before it is installed, and the
    // client logs in after that, so the requests below find all of them in place.
    auto handlers = StandardDataHandlers();
    RegisterStatementHandlers(*handlers);
    RegisterBackupHandlers(*handlers);
    InstallDataHandlers(rig_.Server(), handlers);
    client_ = rig_.LoggedInClient();
    db_ = OpenDatabase(*client_, "db");
    // Run needs both `client_` and `db_`, so the table can be made only after the database is
    // open.
    Run("CREATE TABLE t (id INTEGER, s VARCHAR(10), PRIMARY KEY (id))");
    for (int i = 1; i <= 30; ++i) Run("INSERT INTO t VALUES (" + std::to_string(i) + ", 'row')");
  }
  // This body runs before any member is destroyed, so the session ends while the server is still
  // alive and the engine still has its server flag. The flag is then cleared because the engine
  // from GetDataEngine() is not a member of this fixture.
  ~StatementHandlersTest() override {
    client_.reset();
    GetDataEngine().SetIsServer(false);
  }

  fs::path DbFolder() const { return scratch_.Path() / "db"; }
  fs::path OtherFolder() const { return scratch_.Path() / "other"; }

  // Returns the directory handle that later requests must carry. It belongs to the session that
  // opened it, which is why tests with a second client open "db" again through that client.
  static std::int32_t OpenDatabase(TRemoteSession& client, const std::string& name) {
    Request(client, REQUEST_OPENDATADIR, [&](TMessageWriter& w) {
      w.PackString(name);
      w.PackBoolean(false);
    });
    // A refused open raises here; otherwise the next line would take whatever the error reply
    // holds for a handle.
    client.CheckForException();
    return client.Reply().UnpackInt32();
  }

  // The statement refers to `*client_`, so it must be gone before the client is. Locals of a test
  // body meet this, since they end before the fixture's destructor runs.
  std::unique_ptr<TRemoteStatement> Prepared(const std::string& sql) {
    auto statement = std::make_unique<TRemoteStatement>(*client_, db_);
    statement->PrepareStatement(sql);
    return statement;
  }
  void Run(const std::string& sql) {
    std::string plan;
    // The temporary statement lives to the end of this expression, so it is released right after
    // executing, and also when executing throws. Errors from preparing and from executing both
    // reach the caller.
    Prepared(sql)->ExecuteStatement(TParameterList{}, false, plan);
  }

  // A remote session logged in as `user`.
  std::unique_ptr<TRemoteSession> Client(const std::string& user, const std::string& password) {
    // Starts from the rig's settings to get the port and the 10 s time limit, then replaces
    // alice's name and password.
    TRemoteSettings settings = rig_.ClientSettings();
    settings.UserName = user;
    settings.Password = password;
    auto client = std::make_unique<TRemoteSession>(settings);
    client->Connect();
    client->Login();
    return client;
  }

  // The result code of a backup request (131) for `file` and `tables`.
  int Backup(TRemoteSession& client, std::int32_t directory, const std::string& file,
             const std::vector<std::string>& tables) {
    // The items are read by position, so their order and widths are part of the request: the table
    // count must stand before the names. The result code is returned, not raised, and after a 0
    // the caller goes on unpacking client.Reply().
    Request(client, REQUEST_BACKUP, [&](TMessageWriter& w) {
      w.PackInt32(directory);
      w.PackString(file);
      w.PackString("described");
      w.PackByte(6);
      w.PackInt32(static_cast<std::int32_t>(tables.size()));
      for (const std::string& table : tables) w.PackString(table);
      w.PackBoolean(false);
      w.PackBoolean(false);
    });
    return client.GetResultCode();
  }
  // Packs the same items as Backup without the description and the byte after it, and leaves the
  // reply to the caller in the same way.
  int Restore(TRemoteSession& client, std::int32_t directory, const std::string& file,
              const std::vector<std::string>& tables) {
    Request(client, REQUEST_RESTORE, [&](TMessageWriter& w) {
      w.PackInt32(directory);
      w.PackString(file);
      w.PackInt32(static_cast<std::int32_t>(tables.size()));
      for (const std::string& table : tables) w.PackString(table);
      w.PackBoolean(false);
      w.PackBoolean(false);
    });
    return client.GetResultCode();
  }
  // Takes no table list, so only the file name can be refused for where it points.
  int BackupInfo(TRemoteSession& client, std::int32_t directory, const std::string& file) {
    Request(client, REQUEST_BACKUPINFO, [&](TMessageWriter& w) {
      w.PackInt32(directory);
      w.PackString(file);
    });
    return client.GetResultCode();
  }

  // Members are destroyed in reverse order, so the scratch folder, declared first, outlives the
  // server and the client that use files in it.
  TScratchFolder scratch_;
  TServerRig rig_;
  std::unique_ptr<TRemoteSession> client_;
  std::int32_t db_ = 0;
};

TEST_F(StatementHandlersTest, SavedResultsStayInsideAConfiguredDatabase) {
  auto statement = Prepared("SELECT id FROM t WHERE id <= 3");
  std::string plan;
  statement->ExecuteStatement(TParameterList{}, false, plan);
  // With this link "out/escaped" contains no "..", yet it resolves to the scratch folder. A check
  // of the name's text alone would let it through.
  fs::create_symlink(scratch_.Path(), DbFolder() / "out");
  const struct {
    const char* database;
    const char* table;
    int code;
  } refused[] = {
      {"", "../escaped", VEDRIX_REMOTENOTAUTH},
      {"", "/tmp/escaped", VEDRIX_REMOTENOTAUTH},
      {"", "out/escaped", VEDRIX_REMOTENOTAUTH},
      {"", "sub/escaped", VEDRIX_REMOTENOTAUTH},
      {"nosuch", "kept", VEDRIX_REMOTENODB},
      {"/tmp", "kept", VEDRIX_REMOTENODB},
      {"other", "kept", VEDRIX_REMOTENOTAUTH},  // alice may only read there
  };
  // One executed statement serves all seven attempts and the good save at the end, so a refusal
  // must also leave its result intact.
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.database) + " " + r.table);
    EXPECT_EQ(ErrorOf([&] { statement->SaveResultToTable(r.database, r.table); }), r.code);
  }
  // Both "../escaped" and "out/escaped" would end up as this file, so one check covers the two.
  EXPECT_FALSE(fs::exists(scratch_.Path() / "escaped.dat"));
  EXPECT_FALSE(fs::exists("/tmp/escaped.dat"));
  // A plain name is kept beside the database's tables.
  statement->SaveResultToTable("", "kept");
  EXPECT_TRUE(fs::exists(DbFolder() / "kept.dat"));
}

TEST_F(StatementHandlersTest, SavingAResultNeedsTheCreateRight) {
  auto reader = Client("reader", "pw");
  const std::int32_t db = OpenDatabase(*reader, "db");
  TRemoteStatement statement(*reader, db);
  statement.PrepareStatement("SELECT id FROM t");
  std::string plan;
  // Reading is allowed, so the query succeeds and leaves a result; the refusal that follows can
  // come only from saving it.
  statement.ExecuteStatement(TParameterList{}, false, plan);
  EXPECT_EQ(ErrorOf([&] { statement.SaveResultToTable("", "kept"); }), VEDRIX_REMOTENOTAUTH);
  // The statement checks the reader's rights on its own tables too.
  TRemoteStatement change(*reader, db);
  // Preparing and executing are both inside the call, so the test does not depend on which of the
  // two makes the check.
  EXPECT_EQ(ErrorOf([&] {
              change.PrepareStatement("DELETE FROM t");
              change.ExecuteStatement(TParameterList{}, false, plan);
            }),
            VEDRIX_REMOTENOTAUTH);
}

TEST_F(StatementHandlersTest, BackupFilesStayInsideTheDatabaseFolder) {
  fs::create_symlink(scratch_.Path(), DbFolder() / "out");
  const struct {
    const char* file;
    std::vector<std::string> tables;
  } refused[] = {
      {"../escaped.bak", {"t"}},
      {"/tmp/escaped.bak", {"t"}},
      {"out/escaped.bak", {"t"}},
      {"fine.bak", {"../other/t"}},
      {"fine.bak", {"/etc/t"}},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.file);
    EXPECT_EQ(Backup(*client_, db_, r.file, r.tables), VEDRIX_REMOTENOTAUTH);
    // None of these backup files exists, so getting VEDRIX_REMOTENOTAUTH shows that the name is
    // judged before a missing file could be reported.
    EXPECT_EQ(Restore(*client_, db_, r.file, r.tables), VEDRIX_REMOTENOTAUTH);
    // A first table of "t" marks the rows whose file name is the bad part. In the others
    // "fine.bak" is acceptable and only the table leaves the folder, which BackupInfo cannot be
    // asked about.
    if (r.tables[0] == "t") {
      EXPECT_EQ(BackupInfo(*client_, db_, r.file), VEDRIX_REMOTENOTAUTH);
    }
  }
  EXPECT_FALSE(fs::exists(scratch_.Path() / "escaped.bak"));
  EXPECT_FALSE(fs::exists("/tmp/escaped.bak"));
  // A refused table name must stop the backup without leaving a file behind, even though the file
  // name itself was allowed.
  EXPECT_FALSE(fs::exists(DbFolder() / "fine.bak"));
}

TEST_F(StatementHandlersTest, BackupInfoAndRestoreRoundTrip) {
  ASSERT_EQ(Backup(*client_, db_, "week.bak", {"t"}), 0);
  EXPECT_TRUE(client_->Reply().UnpackBoolean());
  EXPECT_TRUE(fs::exists(DbFolder() / "week.bak"));

  ASSERT_EQ(BackupInfo(*client_, db_, "week.bak"), 0);
  // The values are unpacked in the order the server packed them: success flag, description, a
  // double, the table count, then that many names. Skipping one would misread all that follow.
  TMessageReader& info = client_->Reply();
  EXPECT_TRUE(info.UnpackBoolean());
  std::string description;
  info.UnpackString(description);
  EXPECT_EQ(description, "described");
  EXPECT_GT(info.UnpackDouble(), 0.0);
  ASSERT_EQ(info.UnpackInt32(), 1);
  std::string table;
  info.UnpackString(table);
  EXPECT_EQ(table, "t");

  // Removes ids 11 to 30, leaving 10 rows for the restore to replace.
  Run("DELETE FROM t WHERE id > 10");
  ASSERT_EQ(Restore(*client_, db_, "week.bak", {"t"}), 0);
  EXPECT_TRUE(client_->Reply().UnpackBoolean());
  auto count = Prepared("SELECT COUNT(*) FROM t");
  std::string plan;
  count->ExecuteStatement(TParameterList{}, false, plan);
  count->SaveResultToTable("", "counted");
  // The restored table holds its 30 rows again.
  auto check = Prepared("SELECT id FROM t WHERE id = 30");
  check->ExecuteStatement(TParameterList{}, false, plan);
  // Id 30 was among the deleted rows, so this would be 0 had the restore not brought it back.
  EXPECT_EQ(check->RowsAffected(), 1);
}

TEST_F(StatementHandlersTest, BackupAndRestoreNeedTheirRights) {
  auto reader = Client("reader", "pw");
  const std::int32_t db = OpenDatabase(*reader, "db");
  // Alice makes the backup first, so the reader's later requests name a file that exists and their
  // refusals are about rights, not about a missing file.
  ASSERT_EQ(Backup(*client_, db_, "week.bak", {"t"}), 0);
  EXPECT_EQ(Backup(*reader, db, "mine.bak", {"t"}), VEDRIX_REMOTENOTAUTH);
  EXPECT_EQ(BackupInfo(*reader, db, "week.bak"), VEDRIX_REMOTENOTAUTH);
  EXPECT_EQ(Restore(*reader, db, "week.bak", {"t"}), VEDRIX_REMOTENOTAUTH);
  EXPECT_FALSE(fs::exists(DbFolder() / "mine.bak"));
}

TEST_F(StatementHandlersTest, TheInMemoryDatabaseKeepsNoBackupFiles) {
  // The fixture never configures "Memory", yet it opens like a database. The table lists below are
  // empty, so no table name can be the cause of the refusals.
  const std::int32_t memory = OpenDatabase(*client_, "Memory");
  EXPECT_EQ(Backup(*client_, memory, "mem.bak", {}), VEDRIX_REMOTENOTAUTH);
  EXPECT_EQ(Restore(*client_, memory, "mem.bak", {}), VEDRIX_REMOTENOTAUTH);
}

TEST_F(StatementHandlersTest, SQLTextLengthMustMatchItsItem) {
  TRemoteStatement statement(*client_, db_);
  const struct {
    const char* what;
    std::int32_t length;
    std::string text;
  } cases[] = {
      {"longer than the text", 1000, "SELECT * FROM t"},
      {"shorter than the text", 3, "SELECT * FROM t"},
      {"negative", -1, "SELECT * FROM t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Packed by hand so that the length item and the string can disagree. The text has 15
    // characters, against stated lengths of 1000, 3 and -1; each must be refused as a damaged
    // message.
    Request(*client_, REQUEST_PREPARESTMT, [&](TMessageWriter& w) {
      w.PackInt32(statement.RemoteID());
      w.PackInt32(c.length);
      w.PackString(c.text);
      w.PackBoolean(false);
      w.PackInt32(-1);
      w.PackInt32(1);
      w.PackInt32(1);
    });
    EXPECT_EQ(client_->GetResultCode(), VEDRIX_UNCOMPRESS);
  }
  // The statement is still usable.
  statement.PrepareStatement("SELECT * FROM t");
  EXPECT_EQ(statement.StatementType(), skSelect);
}

TEST_F(StatementHandlersTest, StatementHandlesAreTheSessionsOwn) {
  TRemoteStatement statement(*client_, db_);
  // This second session is also alice, so ownership has to be decided by session; a check by user
  // name would accept the handle.
  auto other = rig_.LoggedInClient();
  const std::int32_t id = statement.RemoteID();
  const struct {
    TRequestCode code;
  } requests[] = {{REQUEST_PREPARESTMT}, {REQUEST_EXECUTESTMT}, {REQUEST_SAVERESULT}, {REQUEST_FREESTMT}};
  for (const auto& r : requests) {
    SCOPED_TRACE(r.code);
    // Another session's statement, and a number that names nothing.
    for (const std::int32_t handle : {id, id + 1000, 0}) {
      // The body holds just the handle and a zero, too little for a full prepare request. The
      // expected code is the one for an invalid request, so the handle has to be rejected before
      // the remaining items matter.
      Request(*other, r.code, [&](TMessageWriter& w) {
        w.PackInt32(handle);
        w.PackInt32(0);
      });
      EXPECT_EQ(other->GetResultCode(), VEDRIX_REMOTEINVREQUEST);
    }
  }
  // The other session also tried to free this handle, so preparing here proves that the owner's
  // statement survived.
  statement.PrepareStatement("SELECT * FROM t");
}

TEST_F(StatementHandlersTest, AStatementOfAClosedDirectoryIsGone) {
  const std::int32_t second = OpenDatabase(*client_, "other");
  auto statement = std::make_unique<TRemoteStatement>(*client_, second);
  // Closing the directory on the server also ends the statements opened on it, though the client
  // object still holds its old handle.
  Request(*client_, REQUEST_CLOSEDATADIR, [&](TMessageWriter& w) { w.PackInt32(second); });
  ASSERT_EQ(client_->GetResultCode(), 0);
  EXPECT_EQ(ErrorOf([&] { statement->PrepareStatement("SELECT 1 FROM t"); }), VEDRIX_REMOTEINVREQUEST);
  statement.reset();  // its free is refused quietly
  // The session and its other directory, `db_`, must remain usable after the refused requests.
  Run("SELECT * FROM t");
}

TEST_F(StatementHandlersTest, ADamagedParameterListIsRefused) {
  auto statement = Prepared("SELECT id FROM t WHERE id = ?");
  EXPECT_EQ(statement->ParametersCount(), 1);
  Request(*client_, REQUEST_EXECUTESTMT, [&](TMessageWriter& w) {
    w.PackInt32(statement->RemoteID());
    w.PackWord(1);
    TFieldDefinition definition;
    definition.DataType = dtINTEGER;
    definition.DataSize = 4;
    // The definition places 4 bytes at offset 40000, so the value would end at 40004, while the
    // data sent after it is only 5 bytes long. The server must notice this before reading the
    // value.
    definition.Offset = 40000;
    std::vector<std::uint8_t> encoded(TFieldDefinition::kEncodedLength);
    definition.EncodeTo(encoded.data());
    w.Pack(encoded.data(), encoded.size());
    std::vector<std::uint8_t> slot(5, 1);
    w.Pack(slot.data(), slot.size());
  });
  EXPECT_EQ(client_->GetResultCode(), VEDRIX_UNCOMPRESS);
}

TEST_F(StatementHandlersTest, ExecutionReportsReachTheClient) {
  auto statement = Prepared("UPDATE t SET s = 'changed'");
  struct TSeen {
    int reports = 0;
  } seen;
  // The first argument comes back to the callback as `data`, so `seen` has to outlive the
  // execution. Setting `abort` to false lets the update go on through all 30 rows.
  statement->SetAbortProgressCallback(&seen, [](void* data, std::uint16_t, bool& abort) {
    ++static_cast<TSeen*>(data)->reports;
    abort = false;
  });
  std::string plan;
  statement->ExecuteStatement(TParameterList{}, true, plan, true);
  EXPECT_EQ(statement->RowsAffected(), 30);
  EXPECT_GT(seen.reports, 0);
  EXPECT_FALSE(plan.empty());
  // Asking to stop ends the statement early.
  auto stopped = Prepared("UPDATE t SET s = 'again'");
  stopped->SetAbortProgressCallback(nullptr, [](void*, std::uint16_t, bool& abort) { abort = true; });
  stopped->ExecuteStatement(TParameterList{}, false, plan, true);
  // An abort is not an error: ExecuteStatement returns normally and the lower row count is the
  // only sign of it.
  EXPECT_LT(stopped->RowsAffected(), 30);
}


// A client's SQL names databases: a folder, relative or absolute, names no
// database, and another database is used with the user's rights on it.
TEST_F(StatementHandlersTest, StatementsNameDatabasesNotFolders) {
  fs::create_directories(scratch_.Path() / "loose");
  {
    // A table outside every database, and one in "other" (made locally).
    TLocalDataSession* local = StartLocalDataSession(GetDataEngine());
    local->SetInsideEngine(true);
    for (const fs::path& folder : {scratch_.Path() / "loose", OtherFolder()}) {
      TDataDirectory* directory = local->OpenDataDirectory("", folder.string(), false, false, false);
      {
        // The inner block destroys the statement before its execution object, and both before the
        // directory they work on is closed.
        TLocalQueryExecution execution;
        TQueryStatement create(*directory, execution);
        create.PrepareStatement("CREATE TABLE u (a INTEGER)");
        TDataCursorBase* none = nullptr;
        std::string plan;
        create.ExecuteStatement(none, {}, false, plan);
      }
      local->CloseDataDirectory(directory, false);
    }
    GetDataEngine().CloseDataSession(local);
  }
  const std::string loose = (scratch_.Path() / "loose").string();
  // The cases vary the way a folder is written: absolute, relative, in brackets with an extension,
  // as the target of a write, and inside a subquery. The last two name a real database, where
  // alice's read right decides: the INSERT is refused and the SELECT returns 0, no error.
  const struct {
    std::string sql;
    int code;
  } cases[] = {
      {"SELECT a FROM \"" + loose + "/u\"", VEDRIX_REMOTENODB},
      {"SELECT a FROM \"../loose/u\"", VEDRIX_REMOTENODB},
      {"SELECT a FROM [../loose/u.DAT]", VEDRIX_REMOTENODB},
      {"INSERT INTO \"" + loose + "/u\" VALUES (1)", VEDRIX_REMOTENODB},
      {"CREATE TABLE \"../loose/v\" (a INTEGER)", VEDRIX_REMOTENODB},
      {"SELECT id FROM t WHERE id IN (SELECT a FROM \"" + loose + "/u\")", VEDRIX_REMOTENODB},
      {"INSERT INTO \"other/u\" VALUES (1)", VEDRIX_REMOTENOTAUTH},  // alice only reads "other"
      {"SELECT a FROM \"other/u\"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ErrorOf([&] { Run(c.sql); }), c.code);
  }
  EXPECT_FALSE(fs::exists(scratch_.Path() / "loose" / "v.dat"));
}

TEST_F(StatementHandlersTest, TheResultCursorIsReadWithTheCursorRequests) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "canned");
    TRemoteStatement statement(*client_, db_);
    statement.SetWantLiveResult(live);
    statement.PrepareStatement("SELECT id, s FROM t WHERE id <= 7");
    EXPECT_EQ(statement.IsLiveResult(), live);
    // The handle exists as soon as the statement is prepared, but the rows are read only after it
    // has been executed.
    const std::int32_t cursor = statement.ResultSetInfo().CursorHandle;
    ASSERT_NE(cursor, 0);
    std::string plan;
    statement.ExecuteStatement(TParameterList{}, false, plan);
    Request(*client_, REQUEST_READFIRSTRECORDBLOCK, [&](TMessageWriter& w) {
      w.PackInt32(cursor);
      // Asks for up to 100 records where the query matches ids 1 to 7, so the reply's count has to
      // be 7 and not the number asked for.
      w.PackInt32(100);
    });
    ASSERT_EQ(client_->GetResultCode(), 0);
    TMessageReader& reply = client_->Reply();
    // The word and the cursor information stand before the record count and must be unpacked to
    // reach it, though their values are not checked.
    reply.UnpackWord();
    UnpackCursorInfo(reply, 64);
    EXPECT_EQ(reply.UnpackInt32(), 7);
    // Preparing again retires the old result cursor's handle.
    statement.PrepareStatement("SELECT id FROM t WHERE id = 1");
    Request(*client_, REQUEST_READFIRSTRECORDBLOCK, [&](TMessageWriter& w) {
      w.PackInt32(cursor);
      w.PackInt32(1);
    });
    EXPECT_EQ(client_->GetResultCode(), VEDRIX_REMOTEINVREQUEST);
  }
}

// SELECT ... INTO creates a table: the create right on the target
// database, the read right on the sources; and SQL reaches no table through
// a link out of the database, as the cursor requests do not.
TEST_F(StatementHandlersTest, SelectIntoNeedsTheCreateRightAndNoLinkLeavesTheDatabase) {
  auto reader = Client("reader", "pw");
  const std::int32_t db = OpenDatabase(*reader, "db");
  std::string plan;
  TRemoteStatement into(*reader, db);
  EXPECT_EQ(ErrorOf([&] {
              into.PrepareStatement("SELECT id INTO made FROM t");
              into.ExecuteStatement(TParameterList{}, false, plan);
            }),
            VEDRIX_REMOTENOTAUTH);
  EXPECT_FALSE(fs::exists(DbFolder() / "made.dat"));
  // The same statement run by alice succeeds, so the reader's refusal was about the right and not
  // the SQL. The table it makes is also the source of the copies below.
  Run("SELECT id INTO made FROM t");
  EXPECT_TRUE(fs::exists(DbFolder() / "made.dat"));

  // A table outside every database, reachable through links in "db".
  const fs::path outside = scratch_.Path() / "outside";
  fs::create_directories(outside);
  // Copies each file of the table "made", whatever its extension, and links to the copy: made.dat
  // becomes outside/hidden.dat, reached as linked.dat. The result is a complete table that would
  // open if links were followed. The new links appear in the folder being walked, but their stem
  // is "linked", so they are skipped if the iterator meets them.
  for (const auto& entry : fs::directory_iterator(DbFolder())) {
    if (entry.path().stem() != "made") continue;
    fs::copy_file(entry.path(), outside / ("hidden" + entry.path().extension().string()));
    fs::create_symlink(outside / ("hidden" + entry.path().extension().string()),
                       DbFolder() / ("linked" + entry.path().extension().string()));
  }
  // The target of this link does not exist, and an ordinary existence test would report the link
  // itself as absent. Creating a table called "dangling" would then write through it to
  // outside/fresh.dat.
  fs::create_symlink(outside / "fresh.dat", DbFolder() / "dangling.dat");
  for (const std::string sql : {"SELECT id FROM linked", "INSERT INTO linked VALUES (99)", "DELETE FROM linked",
                                "SELECT id INTO dangling FROM t", "SELECT t.id FROM t JOIN linked ON t.id = linked.id"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(ErrorOf([&] { Run(sql); }), VEDRIX_REMOTENOTAUTH);
  }
  EXPECT_FALSE(fs::exists(outside / "fresh.dat"));
}

// Every refusal of an SQL statement for want of authority names the user
// it refuses, whichever check makes it: the rights, the table names and the
// files of EXPORT and IMPORT.
TEST_F(StatementHandlersTest, SqlRefusalsNameTheUser) {
  const fs::path outside = scratch_.Path() / "outside";
  fs::create_directories(outside);
  // The temporary stream is closed at the end of this statement, so the row is on disk before
  // IMPORT is tried and the refusal cannot be due to a missing or empty file.
  std::ofstream(outside / "rows.txt") << "1\n";
  fs::create_symlink(outside / "linked.dat", DbFolder() / "linked.dat");
  const std::string sqls[] = {
      "CREATE TABLE \"other/v\" (a INTEGER)",
      "SELECT id INTO linked FROM t",
      "EXPORT TABLE t TO \"../outside/t.txt\"",
      "EXPORT TABLE t TO \"" + (outside / "t.txt").string() + "\"",
      "IMPORT TABLE t FROM \"../outside/rows.txt\"",
  };
  for (const std::string& sql : sqls) {
    SCOPED_TRACE(sql);
    // This starting value shows up in the failure message when a statement wrongly succeeds, which
    // an empty string would not make clear.
    std::string user = "no error";
    std::string message;
    int code = 0;
    try {
      Run(sql);
    } catch (const EVEDRIXEngineError& e) {
      code = e.ErrorCode();
      user = e.ErrorUserName();
      message = e.what();
    }
    EXPECT_EQ(code, VEDRIX_REMOTENOTAUTH);
    EXPECT_EQ(user, "alice");
    // The name has to be in the text as well as in the error's user field, since a client may show
    // only the message.
    EXPECT_NE(message.find("user 'alice'"), std::string::npos) << message;
  }
  EXPECT_FALSE(fs::exists(outside / "t.txt"));
}

// The server's sessions confine what a client names whatever the engine's
// IsServer says, and errors name the database, never its folder.
TEST_F(StatementHandlersTest, NamesStayConfinedWhenTheEngineFlagIsOff) {
  // The constructor turned the flag on and did all its setup with it; from here on only the
  // server's sessions can do the confining. The destructor clears the flag again, which changes
  // nothing.
  GetDataEngine().SetIsServer(false);
  fs::create_directories(scratch_.Path() / "loose");
  const std::string escaped = (scratch_.Path() / "escaped.txt").string();
  const struct {
    std::string sql;
    int code;
  } cases[] = {
      {"SELECT id FROM \"../loose/u\"", VEDRIX_REMOTENODB},
      {"SELECT id FROM \"" + (scratch_.Path() / "loose").string() + "/u\"", VEDRIX_REMOTENODB},
      {"SELECT id INTO \"../loose/made\" FROM t", VEDRIX_REMOTENODB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ErrorOf([&] { Run(c.sql); }), c.code);
  }
  // Any error will do for the two exports; what counts is that no file appears. From the "db"
  // folder "../escaped.txt" is the same file as `escaped`, so the single check after them covers
  // both spellings.
  EXPECT_NE(ErrorOf([&] { Run("EXPORT TABLE t TO \"" + escaped + "\""); }), 0);
  EXPECT_NE(ErrorOf([&] { Run("EXPORT TABLE t TO \"../escaped.txt\""); }), 0);
  EXPECT_FALSE(fs::exists(escaped));
  EXPECT_FALSE(fs::exists(scratch_.Path() / "loose" / "made.dat"));
  // No transaction to commit: the error names the database "db".
  std::string message;
  // ErrorOf returns only the code, and here the text matters, so the exception is caught directly.
  try {
    Run("COMMIT");
  } catch (const EVEDRIXEngineError& e) {
    message = e.what();
  }
  // An empty message would pass the two checks that a path is absent, so the test stops here if
  // COMMIT raised nothing.
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(message.find(DbFolder().string()), std::string::npos) << message;
  EXPECT_EQ(message.find(scratch_.Path().string()), std::string::npos) << message;
  EXPECT_NE(message.find("for db database"), std::string::npos) << message;
}

}  // namespace
}  // namespace vedrix::test
