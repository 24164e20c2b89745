// Directory transactions: restricted and full, the TableID order of the
// transaction bytes, commit with and without releasing locks, rollback, and
// the exclusions a transaction imposes on a peer. Every peer scenario runs
// twice: against another process and against a second session of this
// process, which must exclude each other in the same way.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "directory_test_util.h"

namespace vedrix {
namespace {

using directory_testing::AddRecords;
using directory_testing::ConfigureShortLockWaits;
using directory_testing::DiskRecordCount;
using directory_testing::RaisedCode;
using directory_testing::ReadAll;
using directory_testing::TDirectoryTest;

class TransactionTest : public TDirectoryTest {};

TEST_F(TransactionTest, RestrictedTransactionStartsInTableIDOrder) {
  MakeTable("zulu", 0);
  MakeTable("alpha", 0);
  MakeTable("mike", 0);
  // TableIDs follow the first shared opens: zulu 1, alpha 2.
  TDataTable* zulu = Open("zulu");
  TDataTable* alpha = Open("alpha");
  ASSERT_LT(zulu->DataTableLocks()->TableID(), alpha->DataTableLocks()->TableID());

  std::vector<std::string> tables = {"ALPHA.dat", "mike", "zulu"};
  directory_->StartTransaction(false, &tables);
  ASSERT_TRUE(directory_->InTransaction());
  EXPECT_TRUE(directory_->RestrictedTransaction());
  const auto& order = directory_->TransactionDataTables();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], zulu);
  EXPECT_EQ(order[1], alpha);
  EXPECT_EQ(order[2]->TableName(), "mike");  // opened for the transaction, newest ID
  for (TDataTable* t : order) EXPECT_TRUE(t->InTransaction());
  EXPECT_EQ(order[2]->UseCount(), 0);

  directory_->CommitTransaction(false, true, false);
  EXPECT_FALSE(directory_->InTransaction());
  EXPECT_FALSE(zulu->InTransaction());
  // The table opened only for the transaction is gone with it.
  EXPECT_EQ(directory_->FindDataTable("mike"), nullptr);
  Close(zulu);
  Close(alpha);
}

TEST_F(TransactionTest, FailedStartLeavesNoTransactionBehind) {
  MakeTable("a", 0);
  std::vector<std::string> tables = {"a", "missing"};
  EXPECT_EQ(RaisedCode([&] { directory_->StartTransaction(false, &tables); }), VEDRIX_OSENOENT);
  EXPECT_FALSE(directory_->InTransaction());
  EXPECT_EQ(directory_->DataTableCount(), 0u);
  // Nothing stays locked: a full transaction can start.
  directory_->StartTransaction(false, nullptr);
  EXPECT_TRUE(directory_->InTransaction());
  directory_->RollbackTransaction(false);
}

TEST_F(TransactionTest, CommitWithoutReleasingLocksWritesAndStaysInTheTransaction) {
  for (bool restricted : {true, false}) {
    SCOPED_TRACE(restricted ? "restricted" : "full");
    const std::string name = restricted ? "r" : "f";
    MakeTable(name, 1);
    TDataTable* table = Open(name);
    std::vector<std::string> tables = {name};
    directory_->StartTransaction(false, restricted ? &tables : nullptr);
    AddRecords(*table, 2);
    EXPECT_EQ(DiskRecordCount(DataPath(name)), 1);  // nothing written yet

    directory_->CommitTransaction(false, false, false);
    EXPECT_EQ(DiskRecordCount(DataPath(name)), 3);
    EXPECT_TRUE(directory_->InTransaction());
    EXPECT_TRUE(table->InTransaction());

    AddRecords(*table, 1);
    directory_->CommitTransaction(true, true, false);
    EXPECT_EQ(DiskRecordCount(DataPath(name)), 4);
    EXPECT_FALSE(directory_->InTransaction());
    EXPECT_FALSE(table->InTransaction());
    Close(table);
  }
}

TEST_F(TransactionTest, FullTransactionCoversTablesOpenedDuringIt) {
  for (const char* name : {"a", "b", "c"}) MakeTable(name, 1);
  TDataTable* a = Open("a");
  TDataTable* b = Open("b");
  directory_->StartTransaction(false, nullptr);
  EXPECT_FALSE(directory_->RestrictedTransaction());
  EXPECT_TRUE(a->InTransaction());
  EXPECT_TRUE(b->InTransaction());
  TDataTable* c = Open("c");
  EXPECT_TRUE(c->InTransaction());
  AddRecords(*c, 1);
  Close(c);
  // Closed while in the transaction: kept until it ends.
  ASSERT_EQ(directory_->FindDataTable("c"), c);
  directory_->CommitTransaction(false, true, false);
  EXPECT_EQ(DiskRecordCount(DataPath("c")), 2);
  EXPECT_EQ(directory_->FindDataTable("c"), nullptr);
  Close(a);
  Close(b);
}

TEST_F(TransactionTest, RollbackLeavesTheFilesAsTheyWere) {
  directory_->RollbackTransaction(false);  // outside a transaction: nothing
  EXPECT_FALSE(directory_->InTransaction());

  for (bool restricted : {true, false}) {
    SCOPED_TRACE(restricted ? "restricted" : "full");
    const std::string name = restricted ? "r" : "f";
    MakeTable(name, 2);
    const std::vector<std::uint8_t> before = ReadAll(DataPath(name));
    TDataTable* table = Open(name);
    std::vector<std::string> tables = {name};
    directory_->StartTransaction(false, restricted ? &tables : nullptr);
    AddRecords(*table, 3, 0x5A);
    EXPECT_EQ(table->Headers().RecordCount(), 5);
    directory_->RollbackTransaction(false);
    EXPECT_FALSE(directory_->InTransaction());
    EXPECT_EQ(table->Headers().RecordCount(), 2);
    Close(table);
    EXPECT_EQ(ReadAll(DataPath(name)), before);
  }
}

// ---- peers --------------------------------------------------------------------------

// Return codes of a peer command: 0 done, 20 + (code - 10220) for a lock
// error 10221-10230, 2 any other failure, 100 + n for a record count n.
int LockCode(TEngineErrorCode code) { return code >= 10221 && code <= 10230 ? code - 10200 : 2; }
constexpr int kWriteLockFailed = 27;  // 10227
constexpr int kTransLockFailed = 29;  // 10229

// The other side of a peer scenario: a directory of the same folder in its
// own session, answering one-letter commands on one-letter tables.
class TPeerState {
 public:
  TPeerState(TDataSession& session, const std::string& folder)
      : directory_(session.OpenDataDirectory("peer", folder, false, false, true)) {}

  int Handle(char command, char table_name) {
    try {
      switch (command) {
        case 'r':  // take and hold the table read lock
          Table(table_name)->Locks().ReadLockTable();
          return 0;
        case 'u':
          Table(table_name)->Locks().ReadUnlockTable();
          return 0;
        case 'w':  // write lock and release at once
          Table(table_name)->Locks().WriteLockTable();
          Table(table_name)->Locks().WriteUnlockTable();
          return 0;
        case 'F':
          directory_->StartTransaction(false, nullptr);
          return 0;
        case 'c':
          directory_->CommitTransaction(false, true, false);
          return 0;
        case 'n': {
          TDataTable* table = Table(table_name);
          table->Locks().ReadLockTable();
          int count = table->Headers().RecordCount();
          table->Locks().ReadUnlockTable();
          return 100 + count;
        }
        case 'k': {  // how many of records 1-6 can be locked (each released at once)
          TDataTable* table = Table(table_name);
          int locked = 0;
          for (std::int32_t n = 1; n <= 6; ++n) {
            try {
              table->Locks().LockRecord(n);
            } catch (const EVEDRIXEngineError&) {
              continue;
            }
            // LockRecord leaves the table read lock to its caller.
            table->Locks().EndTableRead();
            table->Locks().UnlockRecord(n);
            ++locked;
          }
          return 100 + locked;
        }
        case 'x': {  // close the table object this peer holds
          auto it = tables_.find(table_name);
          if (it == tables_.end() || it->second == nullptr) return 2;
          directory_->CloseDataTable(it->second, TCloseTableOptions{});
          tables_.erase(it);
          return 0;
        }
      }
      return 2;
    } catch (const EVEDRIXEngineError& e) {
      return LockCode(e.ErrorCode());
    } catch (...) {
      return 2;
    }
  }

 private:
  TDataTable* Table(char name) {
    TDataTable*& table = tables_[name];
    if (table == nullptr) {
      table = directory_->OpenDataTable(std::string(1, name), {}, TOpenTableOptions{});
    }
    return table;
  }
  TDataDirectory* directory_;
  std::map<char, TDataTable*> tables_;
};

class TPeer {
 public:
  virtual ~TPeer() = default;
  virtual int Ask(char command, char table = 'a') = 0;
};

// A child process with an engine of its own; forked before this process
// builds its engine, so that it shares no file descriptions with it.
class TProcessPeer final : public TPeer {
 public:
  explicit TProcessPeer(const std::string& folder)
      : child_([folder](test::TChildChannel& parent) { return Serve(folder, parent); }) {}
  // Closing the channel ends the child's commands; the child is reaped.
  ~TProcessPeer() override { child_.Wait(); }
  int Ask(char command, char table) override {
    child_.Send(command);
    child_.Send(table);
    return child_.ReceiveByte();
  }

 private:
  static int Serve(const std::string& folder, test::TChildChannel& parent) {
    TDataEngine engine;
    ConfigureShortLockWaits(engine);
    engine.Initialize("vedrix.lck");
    TLocalDataSession* session = StartLocalDataSession(engine);
    std::unique_ptr<TPeerState> state;
    for (;;) {
      const int command = parent.ReceiveByte();
      const int table = parent.ReceiveByte();
      if (command < 0 || table < 0) break;
      if (!state) state = std::make_unique<TPeerState>(*session, folder);
      parent.Send(static_cast<char>(state->Handle(static_cast<char>(command), static_cast<char>(table))));
    }
    return 0;
  }

  test::TChildProcess child_;
};

// A second session of this process on the same folder.
class TSessionPeer final : public TPeer {
 public:
  TSessionPeer(TDataEngine& engine, const std::string& folder)
      : engine_(engine), session_(StartLocalDataSession(engine)), folder_(folder) {}
  ~TSessionPeer() override {
    state_.reset();
    engine_.CloseDataSession(session_);
  }
  int Ask(char command, char table) override {
    if (!state_) state_ = std::make_unique<TPeerState>(*session_, folder_);
    return state_->Handle(command, table);
  }

 private:
  TDataEngine& engine_;
  TLocalDataSession* session_;
  std::string folder_;
  std::unique_ptr<TPeerState> state_;
};

enum class TPeerKind { Process, Session };

class TransactionPeerTest : public ::testing::TestWithParam<TPeerKind> {
 protected:
  TransactionPeerTest()
      : process_peer_(GetParam() == TPeerKind::Process ? new TProcessPeer(dir_.Path()) : nullptr) {
    ConfigureShortLockWaits(engine_);
    engine_.Initialize("vedrix.lck");
    session_ = StartLocalDataSession(engine_);
    directory_ = session_->OpenDataDirectory("db", dir_.Path(), false, false, false);
    if (GetParam() == TPeerKind::Session) {
      session_peer_ = std::make_unique<TSessionPeer>(engine_, dir_.Path());
    }
    // Tables a (TableID 1) and b (TableID 2) with one record each.
    for (const char* name : {"a", "b"}) {
      TDataTable* t = directory_->CreateDataTable(name, {}, false, false,
                                                  directory_testing::SmallTable());
      AddRecords(*t, 1);
      directory_->CloseDataTable(t, TCloseTableOptions{});
    }
    a_ = Open("a");
    b_ = Open("b");
  }
  ~TransactionPeerTest() override {
    session_peer_.reset();
    try {
      directory_->RollbackTransaction(false);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }

  TPeer& Peer() {
    return process_peer_ ? static_cast<TPeer&>(*process_peer_) : *session_peer_;
  }
  TDataTable* Open(const std::string& name) {
    return directory_->OpenDataTable(name, {}, TOpenTableOptions{});
  }
  std::string DataPath(const std::string& name) const { return dir_.File(name + ".dat"); }

  testing_files::TScratchDir dir_;
  std::unique_ptr<TProcessPeer> process_peer_;
  TDataEngine engine_;
  TLocalDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TSessionPeer> session_peer_;
  TDataTable* a_ = nullptr;
  TDataTable* b_ = nullptr;
};

TEST_P(TransactionPeerTest, RestrictedCommitTakesEveryWriteLockBeforeWritingAny) {
  ASSERT_LT(a_->DataTableLocks()->TableID(), b_->DataTableLocks()->TableID());
  std::vector<std::string> tables = {"b", "a"};
  directory_->StartTransaction(false, &tables);
  AddRecords(*a_, 2);
  AddRecords(*b_, 2);

  // A reader of a blocks a's write range. Tables commit last to first, so
  // without taking every lock first b would be written before a fails.
  ASSERT_EQ(Peer().Ask('r', 'a'), 0);
  EXPECT_EQ(RaisedCode([&] { directory_->CommitTransaction(false, true, false); }),
            VEDRIX_WRITELOCK);
  EXPECT_EQ(DiskRecordCount(DataPath("a")), 1);
  EXPECT_EQ(DiskRecordCount(DataPath("b")), 1);
  EXPECT_TRUE(directory_->InTransaction());
  EXPECT_TRUE(a_->InTransaction());
  EXPECT_TRUE(b_->InTransaction());
  // The lock taken on b before the failure was given back: b still only
  // holds its transaction byte, so the peer can read it.
  EXPECT_EQ(Peer().Ask('n', 'b'), 101);

  ASSERT_EQ(Peer().Ask('u', 'a'), 0);
  directory_->CommitTransaction(false, true, false);
  EXPECT_EQ(DiskRecordCount(DataPath("a")), 3);
  EXPECT_EQ(DiskRecordCount(DataPath("b")), 3);
  EXPECT_EQ(Peer().Ask('n', 'a'), 103);
  EXPECT_EQ(Peer().Ask('n', 'b'), 103);
}

TEST_P(TransactionPeerTest, RestrictedTransactionKeepsWritersOfItsTablesOut) {
  std::vector<std::string> tables = {"a"};
  directory_->StartTransaction(false, &tables);
  EXPECT_EQ(Peer().Ask('w', 'a'), kWriteLockFailed);
  EXPECT_EQ(Peer().Ask('w', 'b'), 0);  // not in the transaction
  EXPECT_EQ(Peer().Ask('n', 'a'), 101);  // readers are not kept out
  directory_->CommitTransaction(false, true, false);
  EXPECT_EQ(Peer().Ask('w', 'a'), 0);
}

TEST_P(TransactionPeerTest, FullTransactionExcludesAnotherFullTransactionAndWriters) {
  directory_->StartTransaction(false, nullptr);
  EXPECT_EQ(Peer().Ask('F'), kTransLockFailed);
  EXPECT_EQ(Peer().Ask('w', 'b'), kWriteLockFailed);
  directory_->RollbackTransaction(false);
  EXPECT_EQ(Peer().Ask('F'), 0);
  EXPECT_EQ(Peer().Ask('c'), 0);
  EXPECT_EQ(Peer().Ask('w', 'b'), 0);
}

TEST_P(TransactionPeerTest, CommitBecomesVisibleThroughTheUpdateStamp) {
  EXPECT_EQ(Peer().Ask('n', 'a'), 101);
  directory_->StartTransaction(false, nullptr);
  AddRecords(*a_, 4);
  EXPECT_EQ(Peer().Ask('n', 'a'), 101);  // the peer's cache is current
  directory_->CommitTransaction(false, true, false);
  EXPECT_EQ(Peer().Ask('n', 'a'), 105);
}

// Locks and gives back each record, as an edit does.
void LockAndRelease(TDataTable& table, std::initializer_list<std::int32_t> records) {
  for (std::int32_t n : records) {
    table.Locks().LockRecord(n);
    table.Locks().EndTableRead();
    table.Locks().UnlockRecord(n);
  }
}

// Record locks given back inside a transaction stay held until it ends;
// the commit and the rollback then release every one of them, the runs of
// neighbouring records and the single ones alike.
TEST_P(TransactionPeerTest, TransactionHoldsReleasedRecordLocksUntilItEnds) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    directory_->StartTransaction(false, nullptr);
    LockAndRelease(*a_, {1, 3, 4, 5});
    EXPECT_EQ(Peer().Ask('k', 'a'), 102) << "only records 2 and 6 are free";
    EXPECT_EQ(Peer().Ask('k', 'b'), 106) << "another table is not touched";
    if (commit) {
      directory_->CommitTransaction(false, true, false);
    } else {
      directory_->RollbackTransaction(false);
    }
    EXPECT_EQ(Peer().Ask('k', 'a'), 106);
    // This session can lock them again: nothing of the transaction is left.
    LockAndRelease(*a_, {1, 3, 4, 5});
  }
}

void CollectLog(void* client_data, const std::string& text) {
  static_cast<std::vector<std::string>*>(client_data)->push_back(text);
}

TEST_P(TransactionPeerTest, BackupAndRestoreWaitForAnotherTransactionAndRestoreKeepsReadersOut) {
  std::vector<std::string> log;
  directory_->SetLogCallback(&log, &CollectLog);
  const std::string backup = dir_.File("peer.vbk");
  ASSERT_EQ(Peer().Ask('F'), 0);
  EXPECT_FALSE(directory_->Backup(backup, "", 0, {"a", "b"}, false, false));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("Error during backup of database db - ", 0), 0u) << log.back();
  ASSERT_EQ(Peer().Ask('c'), 0);
  EXPECT_TRUE(directory_->Backup(backup, "", 0, {"a", "b"}, false, false));

  // A reader of a table keeps a restore of the directory out, and the
  // restore fails before it touches a file.
  const std::vector<std::uint8_t> saved = ReadAll(DataPath("a"));
  AddRecords(*a_, 1);
  const std::vector<std::uint8_t> changed = ReadAll(DataPath("a"));
  for (TDataTable*& t : {std::ref(a_), std::ref(b_)}) {
    directory_->CloseDataTable(t, TCloseTableOptions{});
    t = nullptr;
  }
  ASSERT_EQ(Peer().Ask('r', 'b'), 0);
  EXPECT_FALSE(directory_->Restore(backup, {"a"}, false, false));
  EXPECT_EQ(ReadAll(DataPath("a")), changed);
  ASSERT_EQ(Peer().Ask('u', 'b'), 0);
  EXPECT_TRUE(directory_->Restore(backup, {"a"}, false, false)) << log.back();
  EXPECT_EQ(ReadAll(DataPath("a")), saved);
}

// The files of a table another user holds open are never replaced under
// it: that user would go on reading and writing files no longer in the
// folder. The restore fails, and the table keeps its files and records.
TEST_P(TransactionPeerTest, RestoreLeavesATableAnotherUserHoldsOpen) {
  std::vector<std::string> log;
  directory_->SetLogCallback(&log, &CollectLog);
  const std::string backup = dir_.File("open.vbk");
  ASSERT_TRUE(directory_->Backup(backup, "", 0, {"a"}, false, false));
  AddRecords(*a_, 2);
  directory_->CloseDataTable(a_, TCloseTableOptions{});
  a_ = nullptr;
  const std::vector<std::uint8_t> data = ReadAll(DataPath("a"));
  const std::vector<std::uint8_t> index = ReadAll(dir_.File("a.idx"));

  ASSERT_EQ(Peer().Ask('n', 'a'), 103);  // opens a and keeps it open, unlocked
  EXPECT_FALSE(directory_->Restore(backup, {"a"}, false, false));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("Error during restore of database db - ", 0), 0u) << log.back();
  EXPECT_EQ(ReadAll(DataPath("a")), data);
  EXPECT_EQ(ReadAll(dir_.File("a.idx")), index);
  // Nothing of the attempt is left in the folder.
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"a.dat", "a.idx", "b.dat", "b.idx", "open.vbk",
                                          "vedrix.lck"}));
  // The peer's table is the one in the folder: its writes stay visible.
  ASSERT_EQ(Peer().Ask('w', 'a'), 0);
  EXPECT_EQ(Peer().Ask('n', 'a'), 103);

  ASSERT_EQ(Peer().Ask('x', 'a'), 0);
  EXPECT_TRUE(directory_->Restore(backup, {"a"}, false, false)) << log.back();
  EXPECT_EQ(DiskRecordCount(DataPath("a")), 1);
  EXPECT_EQ(Peer().Ask('n', 'a'), 101);
}

INSTANTIATE_TEST_SUITE_P(Peers, TransactionPeerTest,
                         ::testing::Values(TPeerKind::Process, TPeerKind::Session),
                         [](const ::testing::TestParamInfo<TPeerKind>& info) {
                           return info.param == TPeerKind::Process ? std::string("OtherProcess")
                                                                   : std::string("OtherSession");
                         });

}  // namespace
}  // namespace vedrix
