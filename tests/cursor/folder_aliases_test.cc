// One folder reached through several names: a symbolic link, a path with
// "./" or "..", a trailing or doubled separator. Every name is the same
// folder, so a session keeps one directory object for it, and sessions and
// processes that use different names share one table: its locks exclude
// each other, its changes are seen and its open is counted once.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "remote_suite.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using Record = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

class FolderAliasesTest : public ::testing::Test {
 protected:
  FolderAliasesTest() {
    cursor_testing::InitializeProcessTestEngine(engine_);
    real_ = dir_.Path() + "/db";
    fs::create_directories(real_);
    fs::create_directory_symlink(real_, dir_.Path() + "/link");
    TLocalDataSession* session = StartLocalDataSession(engine_);
    TDataDirectory* directory = session->OpenDataDirectory("", real_, false, false, false);
    {
      TLocalDataCursor creator(*directory);
      creator.SetTableName("T");
      creator.SetExclusive(true);
      TIndexSlots slots{};
      slots[0] = Index("", {1}, true);
      std::vector<TFieldDefinition> fields = Numbered({Field("Id", dtINTEGER), Field("Name", dtSTRING, 10)});
      creator.CreateTable(TTableParams{}, fields, 0, slots, {.OpenAfterCreate = true});
      for (std::int32_t id = 1; id <= 3; ++id) Append(creator, id);
    }
    session->CloseDataDirectory(directory, false);
    engine_.CloseDataSession(session);
  }

  static void Append(TCursorInterface& cursor, std::int32_t id) {
    Record r(cursor.Layout().RecordSize(), 0);
    cursor.InitRecord(r.data());
    cursor.Layout().PutField(1, r.data(), &id);
    cursor.Layout().PutField(2, r.data(), "x");
    cursor.AppendRecord(r.data());
  }

  // Other names of the folder `real_`.
  std::vector<std::string> Aliases() const {
    return {dir_.Path() + "/link", dir_.Path() + "/link/", real_ + "/", real_ + "//", real_ + "/.",
            dir_.Path() + "/./db", dir_.Path() + "/db/../db", dir_.Path() + "/link/../db"};
  }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
  std::string real_;
};

// A user of the table through the folder name `path`, in a session of its
// own.
struct TUser {
  TUser(TDataEngine& engine, const std::string& path, bool exclusive = false)
      : session(StartLocalDataSession(engine)) {
    session->SetLockProtocol(lpPessimistic);
    directory = session->OpenDataDirectory("", path, false, false, false);
    cursor = std::make_unique<TLocalDataCursor>(*directory);
    cursor->SetTableName("T");
    cursor->SetExclusive(exclusive);
    cursor->OpenCursor();
  }
  ~TUser() {
    cursor.reset();
    session->CloseDataDirectory(directory, false);
    GetDataEngine().CloseDataSession(session);
  }
  TUser(const TUser&) = delete;
  TUser& operator=(const TUser&) = delete;
  TLocalDataSession* session;
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TLocalDataCursor> cursor;
};

TEST_F(FolderAliasesTest, ASessionKeepsOneDirectoryForEveryNameOfTheFolder) {
  TLocalDataSession* session = StartLocalDataSession(engine_);
  TDataDirectory* first = session->OpenDataDirectory("", real_, false, false, false);
  for (const std::string& alias : Aliases()) {
    SCOPED_TRACE(alias);
    EXPECT_EQ(session->OpenDataDirectory("", alias, false, false, false), first);
  }
  EXPECT_EQ(first->UseCount(), static_cast<std::int32_t>(Aliases().size()) + 1);
  // A table opened through two names is one table object.
  TLocalDataCursor a(*first);
  a.SetTableName("T");
  a.OpenCursor();
  TDataDirectory* other = session->OpenDataDirectory("", dir_.Path() + "/link", false, false, false);
  TLocalDataCursor b(*other);
  b.SetTableName("T");
  b.OpenCursor();
  EXPECT_EQ(a.DataTable(), b.DataTable());
  // A folder that is really another one stays another directory.
  fs::create_directories(dir_.Path() + "/db2");
  TDataDirectory* second = session->OpenDataDirectory("", dir_.Path() + "/db2", false, false, false);
  EXPECT_NE(second, first);
  session->CloseDataDirectory(second, false);
}

TEST_F(FolderAliasesTest, SessionsUsingTwoNamesShareLocksAndChanges) {
  for (const std::string& alias : {dir_.Path() + "/link", real_ + "//", dir_.Path() + "/./db/"}) {
    SCOPED_TRACE(alias);
    {
      // An exclusive open through one name keeps out the other.
      TUser exclusive(engine_, alias, true);
      EXPECT_EQ(CodeOf([&] { TUser shared(engine_, real_); }), VEDRIX_OSEACCES);
    }
    TUser real(engine_, real_);
    EXPECT_EQ(CodeOf([&] { TUser exclusive(engine_, alias, true); }), VEDRIX_OSEACCES);
    TUser other(engine_, alias);
    real.cursor->LockRecord(1);
    EXPECT_NE(CodeOf([&] { other.cursor->LockRecord(1); }), 0);
    real.cursor->UnlockRecord(1);
    other.cursor->LockRecord(1);
    other.cursor->UnlockRecord(1);
    // A change through one name is seen through the other.
    Append(*other.cursor, 100);
    real.cursor->Refresh();
    EXPECT_EQ(real.cursor->RecordCount(), 4);
    real.cursor->SetCurrentRecordForChange(4);
    Record r(real.cursor->Layout().RecordSize(), 0);
    real.cursor->BeginEdit(r.data(), true);
    real.cursor->DeleteRecord(r.data());
    other.cursor->Refresh();
    EXPECT_EQ(other.cursor->RecordCount(), 3);
  }
}

TEST_F(FolderAliasesTest, ProcessesUsingTwoNamesShareLocksAndChanges) {
  const std::string alias = dir_.Path() + "/link/";
  test::TPipe locked, go, done;
  test::TChildProcess child([&] {
    TUser user(engine_, alias);
    user.cursor->LockRecord(2);
    Append(*user.cursor, 50);
    locked.Send(1);
    if (go.Receive() != 1) return 2;
    user.cursor->UnlockRecord(2);
    done.Send(1);
    return 0;
  });
  TUser real(engine_, real_);
  ASSERT_EQ(locked.Receive(), 1);
  EXPECT_EQ(CodeOf([&] { real.cursor->LockRecord(2); }), VEDRIX_RECLOCKFAILED);
  real.cursor->Refresh();
  EXPECT_EQ(real.cursor->RecordCount(), 4);
  go.Send(1);
  ASSERT_EQ(done.Receive(), 1);
  ASSERT_EQ(child.Wait(), 0);
  real.cursor->LockRecord(2);
  real.cursor->UnlockRecord(2);
}

// A server may serve one folder under two database names, here one of
// them through a link; its clients, and a process using the folder itself,
// share one table.
TEST_F(FolderAliasesTest, ClientsOfTwoDatabaseNamesShareLocksAndChanges) {
  test::TPipe locked, go, done;
  // A child still waiting hears "stop" when the test ends early.
  struct TStop {
    test::TPipe& go;
    ~TStop() {
      go.Send(0);
      go.Send(0);
    }
  } stop{go};
  test::TChildProcess child([&] {
    if (go.Receive() != 1) return 2;
    TUser user(engine_, real_ + "/./");
    user.cursor->LockRecord(3);
    locked.Send(1);
    if (go.Receive() != 1) return 3;
    user.cursor->UnlockRecord(3);
    done.Send(1);
    return 0;
  });
  engine_.SetIsServer(true);
  {
    test::TLoopbackDatabase loopback(engine_, real_, "a");
    loopback.AddDatabase("b", dir_.Path() + "/link/");
    TDataDirectory& a = loopback.NewClient();
    TDataDirectory& second = loopback.NewClient();
    TDataDirectory* b = second.DataSession()->OpenDataDirectory("b", "", false, false, false);
    const auto open = [](TDataDirectory& directory, bool exclusive) {
      auto cursor = NewDataCursor(directory);
      cursor->SetTableName("T");
      cursor->SetExclusive(exclusive);
      cursor->OpenCursor();
      return cursor;
    };
    {
      auto exclusive = open(a, true);
      EXPECT_EQ(CodeOf([&] { open(*b, false); }), VEDRIX_OSEACCES);
    }
    // The remote cursors lock the record they stand on.
    const auto lock = [](TCursorInterface& cursor, std::int32_t number) {
      Record r(cursor.Layout().RecordSize(), 0);
      cursor.SetToBegin();
      while (cursor.GetNextRecord(r.data()) == 0 && cursor.PhysicalRecordNumber() != number) {
      }
      cursor.LockRecord(number);
    };
    auto through_a = open(a, false);
    auto through_b = open(*b, false);
    EXPECT_EQ(CodeOf([&] { open(a, true); }), VEDRIX_OSEACCES);
    lock(*through_a, 1);
    EXPECT_EQ(CodeOf([&] { lock(*through_b, 1); }), VEDRIX_RECLOCKFAILED);
    through_a->UnlockRecord(1);
    lock(*through_b, 1);
    through_b->UnlockRecord(1);
    Append(*through_b, 100);
    through_a->Refresh();
    EXPECT_EQ(through_a->RecordCount(), 4);
    // A lock of another process holds against both names.
    go.Send(1);
    ASSERT_EQ(locked.Receive(), 1);
    EXPECT_EQ(CodeOf([&] { lock(*through_a, 3); }), VEDRIX_RECLOCKFAILED);
    EXPECT_EQ(CodeOf([&] { lock(*through_b, 3); }), VEDRIX_RECLOCKFAILED);
    go.Send(1);
    ASSERT_EQ(done.Receive(), 1);
    lock(*through_b, 3);
    through_b->UnlockRecord(3);
    through_a.reset();
    through_b.reset();
    second.DataSession()->CloseDataDirectory(b, false);
  }
  engine_.SetIsServer(false);
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace vedrix
