// The configuration model: users, rights by the first matching pattern,
// address rules, database folders, events, defaults and the lock.
#include <atomic>
#include <fstream>
#include <thread>

#include "configuration_test_support.h"
#include "engine/server/server/server_configuration.h"

namespace vedrix::test {
namespace {

constexpr TDatabaseRights kRead = RightBit(TDatabaseRight::drRead);
constexpr TDatabaseRights kInsert = RightBit(TDatabaseRight::drInsert);

class ServerConfigurationTest : public ::testing::Test {
 protected:
  // Members are built in the order declared, and config_ takes its path from folder_, so folder_
  // must stay first. Destruction runs the other way round, so the folder outlives the
  // configuration that names a file in it.
  TScratchFolder folder_;
  TConfiguration config_{folder_ / "quorve.scf"};
};

TEST_F(ServerConfigurationTest, UserNamesIgnoreCasePasswordsDoNot) {
  EXPECT_TRUE(config_.AddUser("Admin", "QPOrelt", "", true, 100));
  EXPECT_FALSE(config_.AddUser("admin", "x", "", false, 1));
  EXPECT_TRUE(config_.LoginUser("ADMIN", "QPOrelt"));
  EXPECT_FALSE(config_.LoginUser("ADMIN", "qporelt"));
  EXPECT_FALSE(config_.LoginUser("nobody", "QPOrelt"));
  EXPECT_TRUE(config_.CheckForAdministrator("aDMIN"));
  EXPECT_TRUE(config_.AddUser("bob", "pw", "Bob", false, 1));
  EXPECT_TRUE(config_.AddUser("Carl", "pw", "", false, 1));
  std::vector<std::string> names;
  config_.GetUserList(names);
  // The list keeps each name as it was first written and sorts without regard to case. Sorting by
  // byte value would put "Carl" before "bob".
  EXPECT_EQ(names, (std::vector<std::string>{"Admin", "bob", "Carl"}));
  EXPECT_TRUE(config_.ModifyUserPassword("BOB", "new"));
  EXPECT_TRUE(config_.LoginUser("bob", "new"));
  EXPECT_TRUE(config_.DeleteUser("CARL"));
  // The entry went with the call above under another spelling, so a second delete finds nothing
  // and reports false. ModifyUser likewise reports false and does not create the user.
  EXPECT_FALSE(config_.DeleteUser("Carl"));
  EXPECT_FALSE(config_.ModifyUser("Carl", "", "", false, 1));
}

TEST_F(ServerConfigurationTest, ConnectionLimitPerUser) {
  config_.AddUser("one", "pw", "", false, 1);
  // This call does more than check: when it returns true it also takes one of the user's
  // connections. With a limit of 1 the first call succeeds and the second is refused until
  // DisconnectUser gives the connection back.
  EXPECT_TRUE(config_.CheckUserMaxConnections("one"));
  EXPECT_FALSE(config_.CheckUserMaxConnections("one"));
  config_.DisconnectUser("one");
  EXPECT_TRUE(config_.CheckUserMaxConnections("ONE"));
  config_.DisconnectUser("one");
  config_.DisconnectUser("one");  // at 0 it stays 0
  EXPECT_TRUE(config_.CheckUserMaxConnections("one"));
  // This proves the count stopped at 0 after the extra disconnect. Had it dropped to -1, the call
  // above would only bring it back to 0, and this one would still fit under the limit of 1.
  EXPECT_FALSE(config_.CheckUserMaxConnections("one"));
  EXPECT_FALSE(config_.CheckUserMaxConnections("missing"));
}

// The rights of a user on a database: the first pattern in name order that
// matches, never a union; administrators have all rights.
TEST_F(ServerConfigurationTest, RightsMatrix) {
  bool directory_error = false;
  ASSERT_TRUE(config_.AddDatabase("Sales", "", "", directory_error));
  ASSERT_TRUE(config_.AddDatabase("Empty", "", "", directory_error));
  // Only boss gets a user entry. The other names below are never added as users, so their rights
  // come purely from matching the name against the database's patterns.
  ASSERT_TRUE(config_.AddUser("boss", "pw", "", true, 10));
  ASSERT_TRUE(config_.AddDatabaseUser("Sales", "*", kRead));
  ASSERT_TRUE(config_.AddDatabaseUser("Sales", "bob", kAllDatabaseRights));
  ASSERT_TRUE(config_.AddDatabaseUser("Sales", "al*", kRead | kInsert));
  ASSERT_TRUE(config_.AddDatabaseUser("Sales", "a*", kInsert));
  ASSERT_FALSE(config_.AddDatabaseUser("Sales", "BOB", kRead));  // the pattern exists in another case
  std::vector<std::string> patterns;
  ASSERT_TRUE(config_.GetDatabaseUserList("sales", patterns));
  // Patterns were added out of order and come back sorted. The character "*" sorts before letters,
  // so "*" leads, and "a*" precedes "al*" because "*" is less than "l". This order decides which
  // pattern wins.
  EXPECT_EQ(patterns, (std::vector<std::string>{"*", "a*", "al*", "bob"}));

  struct Case {
    const char* user;
    const char* database;
    TDatabaseRights rights;
  };
  // Bob holds all rights under his own name, yet gets only kRead, because the search ends at "*".
  // Likewise alice gets kRead and not kRead | kInsert. The last row shows that an administrator's
  // full rights still require the database to exist.
  const Case cases[] = {
      {"bob", "Sales", kRead},              // "*" sorts first
      {"carl", "SALES", kRead},
      {"alice", "Sales", kRead},            // "*" before "a*" before "al*"
      {"boss", "Sales", kAllDatabaseRights},
      {"boss", "Empty", kAllDatabaseRights},
      {"bob", "Empty", 0},                  // no patterns: administrators only
      {"bob", "Missing", 0},
      {"boss", "Missing", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config_.GetDatabaseRights(c.user, c.database), c.rights) << c.user << " on " << c.database;
  }

  // With "*" gone, the next match in name order takes effect, so the same users now get different
  // answers without any change to their own patterns.
  ASSERT_TRUE(config_.DeleteDatabaseUser("Sales", "*"));
  // Albert shows that matching a name ignores case too, since "a*" covers him. Carl matches none
  // of the three patterns left and so has no rights at all.
  const Case without_star[] = {
      {"bob", "Sales", kAllDatabaseRights},
      {"alice", "Sales", kInsert},          // "a*" sorts before "al*"
      {"Albert", "Sales", kInsert},
      {"carl", "Sales", 0},
  };
  for (const Case& c : without_star) {
    EXPECT_EQ(config_.GetDatabaseRights(c.user, c.database), c.rights) << c.user << " without *";
  }
  TDatabaseRights rights = 0;
  // "A*" finds the stored "a*", and the new mask replaces the old one: the result is kRead alone,
  // not kInsert | kRead. The list check for alice below depends on this step, because with kInsert
  // only she could not read Sales.
  ASSERT_TRUE(config_.ModifyDatabaseUser("Sales", "A*", kRead));
  ASSERT_TRUE(config_.GetDatabaseUser("Sales", "a*", rights));
  EXPECT_EQ(rights, kRead);

  // Reading needs drRead (or administrator); the list follows the same rule.
  std::vector<std::string> readable;
  config_.GetDatabaseList("alice", true, readable);
  EXPECT_EQ(readable, (std::vector<std::string>{"Sales"}));
  readable.clear();
  config_.GetDatabaseList("carl", true, readable);
  EXPECT_TRUE(readable.empty());
  readable.clear();
  // With false the rights are not applied: carl sees both databases, sorted by name, though he can
  // read neither.
  config_.GetDatabaseList("carl", false, readable);
  EXPECT_EQ(readable, (std::vector<std::string>{"Empty", "Sales"}));
  std::string path;
  EXPECT_FALSE(config_.CheckForDatabase("carl", "Sales", path));
  EXPECT_TRUE(config_.CheckForDatabase("alice", "sales", path));
}

TEST_F(ServerConfigurationTest, ProcedureRightsFollowTheSameRule) {
  ASSERT_TRUE(config_.AddProcedure("Close", "month end"));
  ASSERT_TRUE(config_.AddUser("boss", "pw", "", true, 10));
  // A mask of 0 is still an entry that matches. It ends the search and refuses, which differs from
  // having no entry, where the search would go on to "bob".
  ASSERT_TRUE(config_.AddProcedureUser("Close", "*", 0));
  ASSERT_TRUE(config_.AddProcedureUser("Close", "bob", RightBit(TProcedureRight::prExecute)));
  EXPECT_FALSE(config_.CheckForProcedure("bob", "Close"));  // "*" without execute sorts first
  // An administrator may execute the procedure although "*" is stored without that right, so the
  // patterns do not restrict administrators here either.
  EXPECT_TRUE(config_.CheckForProcedure("boss", "close"));
  ASSERT_TRUE(config_.DeleteProcedureUser("Close", "*"));
  EXPECT_TRUE(config_.CheckForProcedure("BOB", "Close"));
  EXPECT_FALSE(config_.CheckForProcedure("bob", "Missing"));
  std::vector<std::string> list;
  config_.GetProcedureList("bob", true, list);
  EXPECT_EQ(list, (std::vector<std::string>{"Close"}));
  list.clear();
  // After "*" was deleted only "bob" is left, so carl matches no pattern and the filtered list
  // stays empty.
  config_.GetProcedureList("carl", true, list);
  EXPECT_TRUE(list.empty());
  std::string description;
  ASSERT_TRUE(config_.ModifyProcedure("CLOSE", "year end"));
  ASSERT_TRUE(config_.GetProcedure("close", description));
  EXPECT_EQ(description, "year end");
}

TEST_F(ServerConfigurationTest, AddressRules) {
  struct Case {
    std::vector<std::string> allowed;
    std::vector<std::string> blocked;
    const char* address;
    bool accepted;
  };
  const Case cases[] = {
      {{"*"}, {"192.168.1.*"}, "192.168.1.5", false},
      {{"*"}, {"192.168.1.*"}, "10.0.0.1", true},
      {{}, {}, "10.0.0.1", false},  // an empty allowed list refuses all
      {{}, {}, "", false},
      {{"10.*", "172.16.*"}, {}, "172.16.0.9", true},
      {{"10.*"}, {}, "11.0.0.1", false},
      {{"10.*"}, {"10.0.0.1"}, "10.0.0.1", false},
      {{"10.*"}, {"10.0.0.1"}, "10.0.0.12", true},
      {{"*.example.org"}, {}, "HOST.EXAMPLE.ORG", true},
  };
  for (const Case& c : cases) {
    // The settings are replaced as a whole, so each case starts from a copy of the current ones.
    // Both lists are overwritten every time, so no rule carries over from the case before.
    TServerSettings settings = config_.GetServer();
    settings.AuthAddresses = c.allowed;
    settings.BlockAddresses = c.blocked;
    config_.ModifyServer(settings);
    EXPECT_EQ(config_.CheckIPAddress(c.address), c.accepted) << c.address;
  }
}

TEST_F(ServerConfigurationTest, DatabaseFolders) {
  // Starting at true shows that the call resets the flag itself when there is no folder trouble.
  bool directory_error = true;
  EXPECT_TRUE(config_.AddDatabase("NoFolder", "", "", directory_error));
  EXPECT_FALSE(directory_error);
  // None of the three levels below the scratch folder exists yet, so AddDatabase has to create the
  // parents as well.
  const std::string nested = folder_ / "data/year/2026";
  EXPECT_TRUE(config_.AddDatabase("Year", "the year", nested, directory_error));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  std::string description;
  std::string path;
  ASSERT_TRUE(config_.GetDatabase("year", description, path));
  EXPECT_EQ(description, "the year");
  EXPECT_EQ(path.find('/'), std::string::npos);  // stored with backslashes
  // False has two meanings that the flag tells apart: here the name is taken, and directory_error
  // is false; below the folder cannot be created, and it is true.
  EXPECT_FALSE(config_.AddDatabase("year", "", "", directory_error));
  EXPECT_FALSE(directory_error);

  // A folder below a plain file cannot be created: nothing changes.
  const std::string blocker = folder_ / "plain-file";
  { std::ofstream(blocker) << "x"; }
  EXPECT_FALSE(config_.AddDatabase("Bad", "", blocker + "/sub", directory_error));
  EXPECT_TRUE(directory_error);
  EXPECT_FALSE(config_.GetDatabase("Bad", description, path));
  EXPECT_FALSE(config_.ModifyDatabase("Year", "changed", blocker + "/sub", directory_error));
  EXPECT_TRUE(directory_error);
  ASSERT_TRUE(config_.GetDatabase("Year", description, path));
  // The failed ModifyDatabase must not leave half a change: the folder is tried before the new
  // description is kept, so the old text is still there.
  EXPECT_EQ(description, "the year");
  EXPECT_TRUE(config_.DeleteDatabase("YEAR"));
  EXPECT_FALSE(config_.DeleteDatabase("Year"));
}

TEST_F(ServerConfigurationTest, CheckForDatabaseGivesTheAbsoluteFolder) {
  bool directory_error = false;
  const std::string data = folder_ / "data";
  ASSERT_TRUE(config_.AddDatabase("Data", "", data, directory_error));
  ASSERT_TRUE(config_.AddDatabaseUser("Data", "*", kRead));
  std::string path;
  ASSERT_TRUE(config_.CheckForDatabase("anyone", "DATA", path));
  // GetDatabase returns the stored form with backslashes, while this path must name the real
  // folder, because the caller opens files with it. Comparing path objects compares them element
  // by element.
  EXPECT_EQ(std::filesystem::path(path), std::filesystem::path(data));
}

TEST_F(ServerConfigurationTest, EventsKeepRunStateAcrossChanges) {
  // DayOfMonth is 33, past the end of any month, and reads back as 33 below: the configuration
  // stores the number as given and does not clamp it.
  TEventSettings settings{.Description = "nightly", .RunType = 2, .StartDate = 46000, .EndDate = 46365,
                          .StartTime = 0.125, .EndTime = 0.25, .Interval = 1, .Days = {true, false, true},
                          .DayOfMonth = 33, .DayOfWeek = 2, .Months = {true}};
  ASSERT_TRUE(config_.AddEvent("Nightly", settings));
  EXPECT_FALSE(config_.AddEvent("NIGHTLY", settings));
  ASSERT_TRUE(config_.ModifyEventInProgress("nightly", true, 46001.5));
  // No time is passed here. The last run reads back below as 46001.5, the value given with the
  // in-progress call, so that call has to come first.
  ASSERT_TRUE(config_.ModifyEventLastRun("Nightly"));
  settings.Description = "changed";
  // ModifyEvent replaces the settings only. The run flag and last run time are kept apart from
  // them, so editing an event while it runs does not make it look idle or never run.
  ASSERT_TRUE(config_.ModifyEvent("Nightly", settings));
  TEventSettings back;
  double last_run = 0;
  bool in_progress = false;
  ASSERT_TRUE(config_.GetEvent("nightly", back, last_run, in_progress));
  EXPECT_EQ(back.Description, "changed");
  EXPECT_EQ(back.DayOfMonth, 33);
  EXPECT_EQ(back.Days, settings.Days);
  EXPECT_EQ(last_run, 46001.5);
  EXPECT_TRUE(in_progress);
  EXPECT_FALSE(config_.ModifyEventInProgress("missing", true, 1));
  EXPECT_TRUE(config_.DeleteEvent("NIGHTLY"));
  EXPECT_FALSE(config_.GetEvent("nightly", back, last_run, in_progress));
}

TEST_F(ServerConfigurationTest, DefaultsBeforeAndAfterSetDefault) {
  TServerSettings server = config_.GetServer();
  EXPECT_FALSE(server.DenyNewLogins);
  EXPECT_EQ(server.MaxConnect, 5);
  EXPECT_EQ(server.ConnectTimeout, 300);
  EXPECT_EQ(server.DeadInterval, 30);
  EXPECT_EQ(server.DeadExpires, 43200);
  EXPECT_EQ(server.MaxDead, 64);
  EXPECT_FALSE(server.TempDirectory.empty());
  EXPECT_TRUE(server.AuthAddresses.empty());
  // The allowed list starts empty, and an empty list refuses everyone, so even the local machine
  // is turned away until SetDefault or an administrator fills it.
  EXPECT_FALSE(config_.CheckIPAddress("127.0.0.1"));
  EXPECT_FALSE(config_.IsDirty());

  config_.SetDefault();
  EXPECT_TRUE(config_.CheckIPAddress("127.0.0.1"));
  EXPECT_TRUE(config_.LoginUser("admin", "QPOrelt"));
  EXPECT_TRUE(config_.CheckForAdministrator("Admin"));
  // The user is copied by value, so it does not depend on how long the snapshot lives. The
  // function at() throws if SetDefault did not create the entry, where operator[] could not be
  // used to detect that.
  const TConfigUser admin = config_.Snapshot().Users.at("Admin");
  EXPECT_EQ(admin.FullName, "Server Administrator");
  EXPECT_EQ(admin.MaxConnections, 100);
  // 2047 is 2 to the power of 11 minus 1, so the eleven lowest bits are set.
  EXPECT_EQ(config_.GetAdminRights(), 2047u);
}

TEST_F(ServerConfigurationTest, TemporaryFolderIsCreatedOrReplaced) {
  TServerSettings server = config_.GetServer();
  server.TempDirectory = folder_ / "tmp/sessions";
  config_.ModifyServer(server);
  config_.CheckTemporaryDirectory();
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "tmp/sessions"));
  { std::ofstream(folder_ / "file") << "x"; }
  // The parent is a plain file, so this folder can never be created, and the check has to fall
  // back to the system's temporary folder and store that in the settings.
  server.TempDirectory = folder_ / "file/below";
  config_.ModifyServer(server);
  config_.CheckTemporaryDirectory();
  EXPECT_EQ(config_.GetServer().TempDirectory, std::filesystem::temp_directory_path().string());
}

// The server settings are read and replaced under the configuration lock:
// readers never see a list while a writer replaces it.
TEST_F(ServerConfigurationTest, ServerSettingsAreGuardedByTheLock) {
  TConfiguration config(folder_ / "locked.scf");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) {
      TServerSettings settings;
      // Each round stores 1 to 7 equal strings of 40 characters, with the letter changing from
      // round to round. A reader that caught a replacement halfway would see a wrong length or two
      // different letters.
      settings.AuthAddresses.assign(static_cast<std::size_t>(1 + i % 7), std::string(40, 'a' + i % 26));
      settings.TempDirectory = std::string(100 + i % 50, 't');
      config.ModifyServer(settings);
    }
    stop = true;
  });
  std::size_t seen = 0;
  while (!stop) {
    const TServerSettings read = config.GetServer();
    for (const auto& address : read.AuthAddresses) {
      ASSERT_EQ(address.size(), 40u);
      ASSERT_EQ(address, read.AuthAddresses.front());
    }
    seen += read.AuthAddresses.size();
    config.CheckIPAddress("1.2.3.4");
  }
  writer.join();
  // The writer may finish before the loop above has read anything. This last read then still
  // counts: round 99 stores 1 + 99 % 7 = 2 addresses, so seen cannot stay 0.
  seen += config.GetServer().AuthAddresses.size();
  EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace vedrix::test
