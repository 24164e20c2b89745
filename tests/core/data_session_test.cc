// Local session: settings and their change notification, the private
// folder, passwords (retired ones come back as the same object), directories
// opened with use counts, "Memory", and the engine's session list.
#include "engine/core/data_session.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "directory_test_util.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine.h"
#include "engine/core/table_password.h"
#include "platform/system_info.h"

namespace vedrix {
namespace {

using directory_testing::TDirectoryTest;

// A session that counts the setting changes a remote session would send.
class TCountingSession final : public TDataSession {
 public:
  using TDataSession::TDataSession;
  // The overrides from here to CloseDataDirectory do nothing, because the test that uses this
  // class calls only the setters.
  bool IsRemote() const override { return false; }
  void AddPassword(const std::string&) override {}
  void DeletePassword(const std::string&) override {}
  void DeleteAllPasswords() override {}
  bool CheckForPassword(const std::string&) const override { return false; }
  TDataPassword* GetDataPassword(const std::string&) const override { return nullptr; }
  TDataPassword* FindPasswordForDigest(const TMD5Digest&) const override { return nullptr; }
  TDataDirectory* OpenDataDirectory(const std::string&, const std::string&, bool, bool,
                                    bool) override {
    return nullptr;
  }
  void CloseDataDirectory(TDataDirectory*, bool) override {}
  // Starts at zero for each session object, so a test can compare it directly with the number of
  // changes it made.
  int sent = 0;

 protected:
  // The base class setters end up here when a value really changes, so counting the calls shows
  // which setters reported something.
  void SessionParamsChanged() override { ++sent; }
};

// The fixture brings an engine, a session and a directory that is already open once. Tests that
// need default settings or an empty password list make their own TLocalDataSession on the same
// engine.
class DataSessionTest : public TDirectoryTest {};

TEST_F(DataSessionTest, DefaultsAndProgressPercent) {
  TLocalDataSession session(engine_);
  EXPECT_EQ(session.LockRetries(), 15);
  EXPECT_EQ(session.LockWait(), 100);
  EXPECT_EQ(session.LockProtocol(), lpPessimistic);
  EXPECT_EQ(session.Progress(), 20);
  // The percentage is derived from the progress setting: 100 / 20 = 5.
  EXPECT_EQ(session.ProgressPercent(), 5);
  EXPECT_FALSE(session.ForceBufferFlush());
  EXPECT_FALSE(session.StrictChangeDetection());
  EXPECT_FALSE(session.IsRemote());
  EXPECT_EQ(session.PrivateDirectory(), GetTempDirectory());

  struct {
    std::uint16_t progress;
    // The expected value is the whole quotient of 100 and progress, so 3 gives 33 and 101 gives 0.
    // Progress 0 cannot be divided by and gives 100, the same as 1.
    std::uint16_t percent;
  } cases[] = {{0, 100}, {1, 100}, {3, 33}, {20, 5}, {101, 0}};
  for (const auto& c : cases) {
    session.SetProgress(c.progress);
    EXPECT_EQ(session.ProgressPercent(), c.percent) << c.progress;
  }
}

TEST_F(DataSessionTest, OnlyChangedSettingsAreSent) {
  TCountingSession session(engine_);
  // Setting a value that is already in force is no change, so these six calls must leave the
  // counter at zero.
  session.SetLockWait(100);  // the default
  session.SetLockRetries(15);
  session.SetProgress(20);
  session.SetLockProtocol(lpPessimistic);
  session.SetForceBufferFlush(false);
  session.SetStrictChangeDetection(false);
  EXPECT_EQ(session.sent, 0);

  // The repeated call matters: the second 50 equals the current value, so the seven calls from
  // here on give only six notifications.
  session.SetLockWait(50);
  session.SetLockWait(50);
  session.SetLockRetries(3);
  session.SetProgress(10);
  session.SetLockProtocol(lpOptimistic);
  session.SetForceBufferFlush(true);
  session.SetStrictChangeDetection(true);
  EXPECT_EQ(session.sent, 6);
  EXPECT_EQ(session.LockWait(), 50);
  EXPECT_EQ(session.LockRetries(), 3);
  EXPECT_EQ(session.LockProtocol(), lpOptimistic);
  EXPECT_TRUE(session.ForceBufferFlush());
  EXPECT_TRUE(session.StrictChangeDetection());
}

TEST_F(DataSessionTest, PrivateDirectoryIsTrimmedAndEndsWithSeparator) {
  TLocalDataSession session(engine_);
  // Spaces and tabs go from both ends before the separator is added, otherwise the slash would
  // follow the tab.
  session.SetPrivateDirectory("  /srv/private \t");
  EXPECT_EQ(session.PrivateDirectory(), "/srv/private/");
  // Backslashes become slashes, and the one at the end already counts as the separator, so no
  // second one is added.
  session.SetPrivateDirectory("C:\\temp\\");
  EXPECT_EQ(session.PrivateDirectory(), "C:/temp/");
  // An empty name means the current directory. The expected text gets a slash only if it lacks
  // one, since a root folder already ends with it.
  session.SetPrivateDirectory("");
  std::string current = GetCurrentDirectoryName();
  if (current.back() != '/') current += '/';
  EXPECT_EQ(session.PrivateDirectory(), current);
}

TEST_F(DataSessionTest, PasswordsAreKeptAliveAndComeBackAsTheSameObject) {
  TLocalDataSession session(engine_);
  // An empty password is ignored without an error.
  session.AddPassword("");
  EXPECT_EQ(session.PasswordCount(), 0u);

  // Adding the same text twice keeps one password, so with the differently spelled one below the
  // count is 2.
  session.AddPassword("secret");
  session.AddPassword("secret");
  session.AddPassword("Secret");  // case-sensitive: a second password
  EXPECT_EQ(session.PasswordCount(), 2u);
  // The session keeps ownership of this object. The pointer is held through the deletions below to
  // show that the object outlives them.
  TDataPassword* secret = session.GetDataPassword("secret");
  ASSERT_NE(secret, nullptr);
  EXPECT_TRUE(session.CheckForPassword("Secret"));
  EXPECT_FALSE(session.CheckForPassword("SECRET"));

  // A table's stored digest finds the password that enciphered it.
  EXPECT_EQ(session.FindPasswordForDigest(secret->EncipheredDigest()), secret);
  // This password never enters the session, so its digest is a proper one that must still find
  // nothing.
  TDataPassword other;
  other.Initialize("other");
  EXPECT_EQ(session.FindPasswordForDigest(other.EncipheredDigest()), nullptr);

  // Deleting moves the object to the retired ones: it is no longer found by its text, but it is
  // not destroyed.
  session.DeletePassword("secret");
  EXPECT_FALSE(session.CheckForPassword("secret"));
  EXPECT_EQ(session.RetiredPasswordCount(), 1u);
  EXPECT_EQ(secret->Password(), "secret");  // still alive for tables using it
  // Adding the text again takes the retired object back instead of making a new one, so the old
  // pointer matches and the retired count falls to 0.
  session.AddPassword("secret");
  EXPECT_EQ(session.GetDataPassword("secret"), secret);
  EXPECT_EQ(session.RetiredPasswordCount(), 0u);

  // Both spellings are retired together. The digest lookup below covers only active passwords, so
  // it finds nothing although the object can still be read.
  session.DeleteAllPasswords();
  EXPECT_EQ(session.PasswordCount(), 0u);
  EXPECT_EQ(session.RetiredPasswordCount(), 2u);
  EXPECT_EQ(session.FindPasswordForDigest(secret->EncipheredDigest()), nullptr);
}

TEST_F(DataSessionTest, DirectoriesAreSharedByFolderWithUseCounts) {
  TDataDirectory* first = session_->OpenDataDirectory("db", dir_.Path(), false, false, false);
  EXPECT_EQ(first, directory_);
  EXPECT_EQ(directory_->UseCount(), 2);

  // The folder compares trimmed, ignoring case and the trailing separator.
  std::string shouted = dir_.Path();
  // The parameter is unsigned char because toupper is undefined for negative char values, which a
  // path with non-ASCII bytes could give.
  std::transform(shouted.begin(), shouted.end(), shouted.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  TDataDirectory* same =
      session_->OpenDataDirectory("other", "  " + shouted + "/  ", true, false, false);
  EXPECT_EQ(same, directory_);
  EXPECT_EQ(directory_->UseCount(), 3);
  EXPECT_FALSE(directory_->KeepTablesOpen());  // a match keeps its setting
  // The object keeps the spelling of the path it was first opened with, not the capitals of the
  // later call. Directory ends with a separator and ProperDataDirectoryName does not.
  EXPECT_EQ(directory_->Directory(), dir_.Path() + "/");
  EXPECT_EQ(directory_->ProperDataDirectoryName(), dir_.Path());

  // With CompareNames another name makes a second object on the same folder.
  TDataDirectory* named = session_->OpenDataDirectory("other", dir_.Path(), true, false, true);
  EXPECT_NE(named, directory_);
  // The second object counts its own uses from one and takes KeepTablesOpen from the call that
  // made it.
  EXPECT_EQ(named->UseCount(), 1);
  EXPECT_TRUE(named->KeepTablesOpen());
  EXPECT_EQ(session_->DataDirectoryCount(), 2u);

  // Two of the three uses end here, so the count is 1 and the directory stays in the session's
  // list.
  session_->CloseDataDirectory(directory_, false);
  session_->CloseDataDirectory(directory_, false);
  EXPECT_EQ(directory_->UseCount(), 1);
  EXPECT_EQ(session_->DataDirectoryCount(), 2u);
  // This was the only use of the second object, so it leaves the list at once, while the first one
  // on the same folder stays.
  session_->CloseDataDirectory(named, false);
  EXPECT_EQ(session_->DataDirectoryCount(), 1u);
  session_->CloseDataDirectory(nullptr, false);  // not open here: ignored
  session_->CloseDataDirectory(directory_, false);
  EXPECT_FALSE(session_->HasOpenDirectories());
}

TEST_F(DataSessionTest, MemoryDirectoryHasNoPathUnlessGiven) {
  // The name alone selects the in-memory kind. Its empty path stays empty and is not replaced by
  // the current directory.
  TDataDirectory* memory = session_->OpenDataDirectory("Memory", "", false, false, false);
  EXPECT_TRUE(memory->InMemory());
  EXPECT_EQ(memory->Directory(), "");
  EXPECT_FALSE(memory->ReadOnly());
  // Names compare without regard to case, so even with name comparison on this finds the same
  // object.
  EXPECT_EQ(session_->OpenDataDirectory("MEMORY", "", false, false, true), memory);
  EXPECT_EQ(memory->UseCount(), 2);

  // The name matches but the path differs, which is enough for a separate object. The path is
  // tidied like a disk path: trimmed, with slashes and a closing separator.
  TDataDirectory* with_path =
      session_->OpenDataDirectory("memory", " mem\\work ", false, false, false);
  EXPECT_NE(with_path, memory);
  EXPECT_TRUE(with_path->InMemory());
  EXPECT_EQ(with_path->Directory(), "mem/work/");
  // Disk folders are never in memory, whatever their path says.
  EXPECT_FALSE(directory_->InMemory());
}

TEST_F(DataSessionTest, DirectoryWithoutUsableLockFileIsReadOnly) {
  // Opening a folder that does not exist succeeds. The error is put off until something asks to
  // write, here through CheckNotReadOnly.
  TDataDirectory* missing =
      session_->OpenDataDirectory("gone", dir_.File("no/such/folder"), false, false, false);
  EXPECT_TRUE(missing->ReadOnly());
  EXPECT_EQ(directory_testing::RaisedCode([&] { missing->CheckNotReadOnly("t"); }),
            VEDRIX_OSEACCES);
  EXPECT_FALSE(directory_->ReadOnly());
  EXPECT_EQ(directory_testing::RaisedCode([&] { directory_->CheckNotReadOnly("t"); }), 0);
}

// This counter is global, so a test has to reset it before it counts.
int g_password_asks = 0;
bool AnswerPassword(void* client_data) {
  ++g_password_asks;
  // The answer depends only on the client data, so a null pointer makes the hook refuse and shows
  // which registration is in force.
  return client_data != nullptr;
}
std::string g_path_client;
void GetPath(void* client_data, const std::string& name, std::string& path) {
  // The client data is read as text, so it must point to a zero-terminated string.
  g_path_client = static_cast<const char*>(client_data);
  path = "/data/" + name;
}

TEST_F(DataSessionTest, HooksAnswerAndFollowNewClientData) {
  TLocalDataSession session(engine_);
  // Without hooks the password question is answered with no, and the path passed in is left as it
  // was.
  EXPECT_FALSE(session.AskForPassword());  // no hook
  std::string path = "unchanged";
  session.DoGetPath("db", path);
  EXPECT_EQ(path, "unchanged");

  // Client data is a plain void pointer, to which a string literal does not convert, hence the
  // writable arrays.
  static char first[] = "first";
  static char second[] = "second";
  session.SetPasswordCallback(first, &AnswerPassword);
  session.SetGetPathCallback(first, &GetPath);
  g_password_asks = 0;
  EXPECT_TRUE(session.AskForPassword());
  session.DoGetPath("db", path);
  EXPECT_EQ(path, "/data/db");
  EXPECT_EQ(g_path_client, "first");

  // Only the client data changes; the path hook set earlier stays and now receives the second
  // string.
  session.CheckCallbacks(second);
  session.DoGetPath("db", path);
  EXPECT_EQ(g_path_client, "second");

  // Inside the engine the password hook is saved; leaving restores it.
  session.SetInsideEngine(true);
  // The replacement has null client data, so it refuses while the session is inside the engine.
  // The saved hook accepts again afterwards.
  session.SetPasswordCallback(nullptr, &AnswerPassword);
  EXPECT_FALSE(session.AskForPassword());
  session.SetInsideEngine(false);
  EXPECT_TRUE(session.AskForPassword());
  // One ask before entering the engine, one inside and one after leaving it make three.
  EXPECT_EQ(g_password_asks, 3);
}

// The password hook of the next test: adds the password it is given.
bool AddTablePassword(void* client_data) {
  auto* session = static_cast<TLocalDataSession*>(client_data);
  // A second ask finds the password already there and answers no, so asking again brings nothing
  // new.
  if (session->CheckForPassword("pw")) return false;
  session->AddPassword("pw");
  return true;
}

TEST_F(DataSessionTest, EncipheredTablesFindTheirPasswordThroughTheSession) {
  TDataTableDescription description = directory_testing::SmallTable();
  description.Encrypted = true;
  description.Password = "pw";
  TDataTable* created = directory_->CreateDataTable("secret", {}, false, false, description);
  directory_testing::AddRecords(*created, 2, 0x51);
  Close(created);
  TDataPassword* pw = session_->GetDataPassword("pw");  // the create added it
  ASSERT_NE(pw, nullptr);

  // With the password retired and no hook set, the stored digest matches nothing. The open fails
  // and must leave no table object in the directory.
  session_->DeleteAllPasswords();
  EXPECT_EQ(directory_testing::RaisedCode([&] { Open("secret"); }), VEDRIX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(directory_->DataTableCount(), 0u);

  // The session is its own client data, so the hook can add the password to the session that is
  // asking for it.
  session_->SetPasswordCallback(session_, &AddTablePassword);
  TDataTable* table = Open("secret");
  EXPECT_EQ(session_->GetDataPassword("pw"), pw);  // the retired object came back
  // Deleting the password while the table is open leaves the table working.
  session_->DeletePassword("pw");
  TRecordPin record;
  // Reading a record's contents, not just the headers, shows that the table can still decipher its
  // blocks with the retired password.
  ASSERT_TRUE(table->Blocks().GetRecord(nullptr, 2, TReadRequest{}, record));
  EXPECT_EQ(record->ID(), 2);
  EXPECT_EQ(record->Buffer()[30], 0x51);
  // The pin refers to a record in the table's blocks, so it is given up before the table closes.
  record.Release();
  Close(table);
}

TEST_F(DataSessionTest, EngineOwnsStartedSessionsAndTheirDirectories) {
  // The count is compared with its starting value, so sessions the engine already has do not
  // matter.
  std::size_t before = engine_.DataSessionCount();
  TLocalDataSession* session = StartLocalDataSession(engine_);
  EXPECT_EQ(engine_.DataSessionCount(), before + 1);
  TDataDirectory* directory = session->OpenDataDirectory("db", dir_.Path(), false, false, false);
  MakeTable(*directory, "t", 2);
  // The table and its directory are deliberately left open; closing the session has to deal with
  // both.
  TDataTable* table = directory->OpenDataTable("t", {}, TOpenTableOptions{});
  EXPECT_EQ(table->Headers().RecordCount(), 2);
  // Closing the session frees its directory and the table open in it.
  engine_.CloseDataSession(session);
  EXPECT_EQ(engine_.DataSessionCount(), before);
  // An exclusive open would be refused if the closed session had left a file or lock behind.
  TDataTable* again = Open("t", true);  // exclusive: nothing else holds it
  EXPECT_EQ(again->Headers().RecordCount(), 2);
  Close(again);
}

}  // namespace
}  // namespace vedrix
