// Two clients of the server and one local process of their own on the same
// table: a record lock taken through the server holds against the other
// client and against the local process, and changes made by any of the
// three reach the others.
#include <gtest/gtest.h>

#include <memory>

#include "../child_process.h"
#include "data_handler_rig.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "engine/server/client/remote_cursor.h"
#include "engine/server/client/remote_directory.h"

namespace vedrix::test {
namespace {

class DataHandlersProcessTest : public DataHandlerRig {
 protected:
  DataHandlersProcessTest() : DataHandlerRig(false) {
    TDataEngine& engine = rig_.Server().Engine();
    engine.ChangeSettings([&](TEngineSettings& s) {
      s.WriteLockRetries = s.ReadLockRetries = 20;
      s.WriteLockWaitTime = s.ReadLockWaitTime = 2;
    });
  }
  // Puts `client`'s cursor on record number 1 and reads it, locking it
  // when asked; the error code of the read (0 when it worked).
  int ReadFirst(TDataClient& client, std::int32_t cursor, bool lock) {
    client.Call(REQUEST_SETTORECNO, [&](TMessageWriter& w) {
      w.PackInt32(cursor);
      w.PackInt32(1);
    });
    client.State = UnpackCursorInfo(client.Session().Reply(), BookmarkSize());
    // A lock compares the record the client holds with the stored one, so
    // the record is read first.
    std::vector<std::uint8_t> record(RecordSize(), 0);
    const auto read = [&](bool lock_it) {
      TMessageReader& reply = client.Call(REQUEST_GETCURRECORD, [&](TMessageWriter& w) {
        client.PackPosition(w, cursor);
        w.Pack(record.data(), record.size());
        w.PackBoolean(lock_it);
      });
      reply.UnpackWord();
      client.State = UnpackCursorInfo(reply, BookmarkSize());
      const auto bytes = reply.UnpackRaw();
      record.assign(bytes.begin(), bytes.end());
    };
    read(false);
    return lock ? ErrorOf([&] { read(true); }) : 0;
  }
  // The local process, started before this one opens any table so that it
  // shares none of its open files: 'l' tries the lock on record 1 and
  // answers 'y' or 'n'; 'a' appends number 500 and answers 'd'; 'c'
  // answers the record count it sees; 'q' ends.
  std::unique_ptr<TChildProcess> StartLocalProcess() {
    const std::string folder = data_.Path().string();
    return std::make_unique<TChildProcess>([this, folder](TChildChannel& channel) {
      // The table exists only once the parent's first command comes.
      char command = channel.Receive();
      TLocalDataSession* session = StartLocalDataSession(rig_.Server().Engine());
      TDataDirectory* directory = session->OpenDataDirectory("Shop", folder, false, false, false);
      auto cursor = OpenLocal(*directory, "People");
      for (; command != 'q' && command != 0; command = channel.Receive()) {
        if (command == 'l') {
          cursor->SetToRecordNumber(1);
          std::vector<std::uint8_t> record(cursor->Layout().RecordSize());
          cursor->GetCurrentRecord(record.data());
          const int code = ErrorOf([&] { cursor->GetCurrentRecord(record.data(), true); });
          if (code == 0) cursor->UnlockRecord(0);
          channel.Send(code == 0 ? 'y' : 'n');
        } else if (command == 'a') {
          std::vector<std::uint8_t> record(cursor->Layout().RecordSize(), 0);
          cursor->InitRecord(record.data());
          const std::int32_t number = 500;
          cursor->Layout().PutField(kNumber, record.data(), &number);
          cursor->AppendRecord(record.data());
          channel.Send('d');
        } else if (command == 'c') {
          cursor->Refresh();
          channel.Send(static_cast<char>(cursor->RecordCount()));
        }
      }
      cursor.reset();
      session->CloseDataDirectory(directory, false);
      return 0;
    });
  }
  std::int32_t RemoteCount(TDataClient& client, std::int32_t cursor) {
    TMessageReader& reply = client.Call(REQUEST_REFRESH, [&](TMessageWriter& w) { client.PackPosition(w, cursor); });
    client.State = UnpackCursorInfo(reply, BookmarkSize());
    return client.State.RecordCount;
  }
};

TEST_F(DataHandlersProcessTest, RecordLocksHoldAcrossClientsAndProcesses) {
  auto local = StartLocalProcess();
  SetUpShop();
  TDataClient first(rig_, "alice", "secret");
  TDataClient second(rig_, "alice", "secret");
  const std::int32_t first_cursor = first.OpenCursor(first.OpenDirectory("Shop"), "People", BookmarkSize());
  const std::int32_t second_cursor = second.OpenCursor(second.OpenDirectory("Shop"), "People", BookmarkSize());
  ASSERT_EQ(ReadFirst(first, first_cursor, true), 0);
  EXPECT_EQ(ReadFirst(second, second_cursor, true), VEDRIX_RECLOCKFAILED);
  local->Send('l');
  EXPECT_EQ(local->Receive(), 'n');

  // The lock's release is seen by both others.
  first.Call(REQUEST_UNLOCKRECORD, [&](TMessageWriter& w) {
    first.PackPosition(w, first_cursor);
    w.PackInt32(0);
  });
  local->Send('l');
  EXPECT_EQ(local->Receive(), 'y');
  EXPECT_EQ(ReadFirst(second, second_cursor, true), 0);
  second.Call(REQUEST_UNLOCKRECORD, [&](TMessageWriter& w) {
    second.PackPosition(w, second_cursor);
    w.PackInt32(0);
  });

  local->Send('q');
  EXPECT_EQ(local->Wait(), 0);
}

TEST_F(DataHandlersProcessTest, ChangesReachEveryUser) {
  auto local = StartLocalProcess();
  SetUpShop();
  TDataClient first(rig_, "alice", "secret");
  TDataClient second(rig_, "alice", "secret");
  const std::int32_t first_cursor = first.OpenCursor(first.OpenDirectory("Shop"), "People", BookmarkSize());
  const std::int32_t second_cursor = second.OpenCursor(second.OpenDirectory("Shop"), "People", BookmarkSize());
  // A change by the local process and one by the first client reach the
  // first client (whose state still counts only its own change), the
  // second client and the local process.
  local->Send('a');
  ASSERT_EQ(local->Receive(), 'd');
  const std::vector<std::uint8_t> record = RecordOf("Remote", 600);
  first.Call(REQUEST_APPENDRECORD, [&](TMessageWriter& w) {
    first.PackPosition(w, first_cursor);
    w.Pack(record.data(), record.size());
    w.PackBoolean(true);
    w.PackInt32(0);
  });
  first.State = UnpackCursorInfo(first.Session().Reply(), BookmarkSize());
  EXPECT_EQ(first.State.RecordCount, kPeople + 2);
  local->Send('c');
  EXPECT_EQ(local->Receive(), static_cast<char>(kPeople + 2));
  EXPECT_EQ(RemoteCount(second, second_cursor), kPeople + 2);
  EXPECT_EQ(RemoteCount(first, first_cursor), kPeople + 2);
  local->Send('q');
  EXPECT_EQ(local->Wait(), 0);
}

// A client of the server whose cursor is the remote cursor the factory
// hands out for a remote session's directory.
struct TCursorClient {
  TCursorClient(TServerRig& rig, TDataEngine& engine) : transport(rig.ClientSettings()) {
    transport.Connect();
    transport.Login();
    session = StartRemoteDataSession(engine, transport);
    directory = session->OpenDataDirectory("Shop", "", false, false, false);
    cursor = NewDataCursor(*directory);
    cursor->SetTableName("People");
    cursor->OpenCursor();
  }
  ~TCursorClient() {
    cursor.reset();
    session->CloseDataDirectory(directory, false);
    session->DataEngine().CloseDataSession(session);
  }
  // Reads record number 1 and locks it; the error code (0 when it worked).
  int LockFirst() {
    cursor->SetToRecordNumber(1);
    std::vector<std::uint8_t> record(cursor->Layout().RecordSize(), 0);
    return ErrorOf([&] { cursor->BeginEdit(record.data(), true); });
  }
  TRemoteSession transport;
  TDataSession* session = nullptr;
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TCursorInterface> cursor;
};

TEST_F(DataHandlersProcessTest, RemoteCursorsShareLocksAndChangesWithALocalProcess) {
  auto local = StartLocalProcess();
  SetUpShop();
  TDataEngine& engine = rig_.Server().Engine();
  TCursorClient first(rig_, engine);
  TCursorClient second(rig_, engine);
  ASSERT_NE(dynamic_cast<TRemoteDataCursor*>(first.cursor.get()), nullptr);

  ASSERT_EQ(first.LockFirst(), 0);
  EXPECT_EQ(second.LockFirst(), VEDRIX_RECLOCKFAILED);
  local->Send('l');
  EXPECT_EQ(local->Receive(), 'n');
  first.cursor->UnlockRecord(0);
  local->Send('l');
  EXPECT_EQ(local->Receive(), 'y');
  ASSERT_EQ(second.LockFirst(), 0);
  second.cursor->UnlockRecord(0);

  // An insert by the local process and one through the first client reach
  // every user.
  local->Send('a');
  ASSERT_EQ(local->Receive(), 'd');
  std::vector<std::uint8_t> record = RecordOf("Remote", 600);
  first.cursor->AppendRecord(record.data());
  EXPECT_EQ(first.cursor->RecordCount(), kPeople + 2);
  second.cursor->Refresh();
  EXPECT_EQ(second.cursor->RecordCount(), kPeople + 2);
  local->Send('c');
  EXPECT_EQ(local->Receive(), static_cast<char>(kPeople + 2));
  // The second client finds both new records by their keys.
  std::vector<std::uint8_t> found(second.cursor->Layout().RecordSize(), 0);
  for (const std::int32_t number : {500, 600}) {
    EXPECT_TRUE(second.cursor->ExactFind(RecordOf("", number).data(), found.data())) << number;
    EXPECT_EQ(NumberOf(found.data()), number);
  }

  local->Send('q');
  EXPECT_EQ(local->Wait(), 0);
}

}  // namespace
}  // namespace vedrix::test
