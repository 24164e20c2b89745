// The admin listener: who may connect and log in, the configuration
// changed remotely and read back after a restart, the refusal codes of the
// configuration requests, the main listener seeing a changed user at once,
// the server and session requests, and the limits on what an administrator
// may send.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "engine/server/client/admin_client.h"
#include "engine/server/server/admin_handlers.h"
#include "platform/system_info.h"
#include "server_test_support.h"

namespace vedrix::test {
namespace {

// Runs a real server in the test process and drives its admin listener over the network, then
// compares the replies with the server's log, configuration and session lists. A test builds a
// TServerRig, calls StartAdmin before it uses the admin port, opens a logged-in session and wraps
// it in a TAdminClient. Refusals arrive as exceptions, which ErrorOf turns into codes, with 0 for
// success. Where a client must send something the normal one would not, the message is packed by
// hand. Effects the server reaches in its own time, such as noticing a closed connection, are
// awaited with WaitFor.
TRemoteSettings AdminSettings(TServerRig& rig) {
  TRemoteSettings settings = rig.ClientSettings();
  settings.Port = rig.AdminPort();
  settings.Encrypted = true;
  settings.UserName = "root";
  settings.Password = "rootpw";
  return settings;
}

TEST(AdminServer, RefusesUnencryptedConnectsAndNonAdministrators) {
  TServerRig rig;  // the main listener accepts unencrypted connections
  rig.StartAdmin();
  struct TCase {
    const char* Name;
    std::function<void(TRemoteSettings&)> Change;
    // Tells which of the two steps must give the expected code. A missing encryption is refused at
    // connect, before a name is sent; a wrong name or password can show at login at the earliest.
    bool AtLogin;
    int Expected;
    const char* LogText;
  };
  const std::vector<TCase> cases = {
      {"administrator", {}, true, 0, "Admin login"},
      {"unencrypted", [](TRemoteSettings& s) { s.Encrypted = false; }, false, VEDRIX_REMOTEENCRYPTREQ,
       "Admin connection rejected, encrypted connection required"},
      {"no administrator",
       [](TRemoteSettings& s) {
         s.UserName = "alice";
         s.Password = "secret";
       },
       true, VEDRIX_REMOTENOTADMIN, "Invalid admin login"},
      {"wrong password", [](TRemoteSettings& s) { s.Password = "guess"; }, true, VEDRIX_REMOTEINVLOGIN,
       "Invalid admin login"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRemoteSettings settings = AdminSettings(rig);
    // An empty std::function tests as false, and calling it would throw, so the administrator case
    // with its {} change goes on with the settings as they are.
    if (c.Change) c.Change(settings);
    // Two cases share the text "Invalid admin login", so finding it in the log proves nothing for
    // the second of them. The count has to grow during the case itself.
    const int logged_before = rig.LogCount(c.LogText);
    TRemoteSession client(settings);
    const int at_connect = ErrorOf([&] { client.Connect(); });
    // After a failed connect the login is not tried and counts as -1. The administrator case
    // expects 0 at login, so a refused connect fails it instead of passing as a login without
    // error.
    const int at_login = at_connect != 0 ? -1 : ErrorOf([&] { client.Login(); });
    EXPECT_EQ(c.AtLogin ? at_login : at_connect, c.Expected);
    EXPECT_GT(rig.LogCount(c.LogText), logged_before);
    client.Logout();
  }
}

TEST(AdminServer, AdminRequestsAreServedOnTheAdminListenerOnly) {
  TServerRig rig;
  rig.StartAdmin();
  auto user = rig.LoggedInClient();
  std::vector<std::string> names;
  // The refusal comes from the listener, not from the user's rights: the code is
  // VEDRIX_REMOTEINVREQUEST, as for a request this listener does not serve, while alice at the
  // admin listener gets VEDRIX_REMOTENOTADMIN.
  EXPECT_EQ(ErrorOf([&] { TAdminClient(user.get()).GetUserNames(names); }), VEDRIX_REMOTEINVREQUEST);
  // A user changes his own password on the main listener, not here.
  auto admin = rig.AdminSession();
  EXPECT_EQ(ErrorOf([&] { TAdminClient(admin.get()).ModifyUserPassword("root", "x"); }), VEDRIX_REMOTEINVREQUEST);
  TAdminClient(admin.get()).GetUserNames(names);
  // The default administrator of a new configuration, and the rig's users.
  EXPECT_EQ(names, (std::vector<std::string>{"Admin", "alice", "root"}));
}

// Entries are added, changed and deleted in one session and read back in another after the
// restart. The values given first differ from those given last, so a reload that lost a change or
// a deletion shows up as an old value or a surplus name.
TEST(AdminServer, ConfigurationChangesSurviveARestart) {
  TServerRig rig;
  rig.StartAdmin();
  const std::string data = (rig.Folder() / "sales").string();
  {
    // The enclosing braces end this session before the server restarts; the checks further down
    // log in anew.
    auto session = rig.AdminSession();
    TAdminClient admin(session.get());
    admin.AddUser("bob", "pw1", "first", false, 3);
    admin.ModifyUser("bob", "pw2", "second", true, 4);
    admin.AddUser("carol", "pw", "", false, 1);
    admin.DeleteUser("carol");
    admin.AddDatabase("Sales", "old", data);
    admin.ModifyDatabase("Sales", "Sales data", data);
    // The name is a pattern and is kept as text. It is not resolved to bob, so the list read back
    // after the restart holds "b*" itself.
    admin.AddDatabaseUser("Sales", "b*", 0x3);
    admin.ModifyDatabaseUser("Sales", "b*", 0x7);
    admin.AddDatabaseUser("Sales", "gone", 0x1);
    admin.DeleteDatabaseUser("Sales", "gone");
    admin.AddProcedure("Close", "old");
    admin.ModifyProcedure("Close", "Month end");
    admin.AddProcedureUser("Close", "bob", 1);
    admin.AddProcedure("Scrap", "");
    admin.DeleteProcedure("Scrap");
    TEventSettings event;
    event.Description = "nightly";
    event.RunType = skDaily;
    event.StartDate = 1000;
    event.EndDate = 90000;
    // Times are fractions of a day: 2.0 / 24 is 02:00 and 3.0 / 24 is 03:00, which gives the event
    // a window of one hour.
    event.StartTime = 2.0 / 24;
    event.EndTime = 3.0 / 24;
    event.Interval = 1;
    // One day and one month are set and the rest stay false. Reading back Days[1] as true and
    // Days[0] as false would expose flags shifted by one place; Months[11] is the last of the
    // twelve.
    event.Days[1] = true;
    event.DayOfMonth = 1;
    event.DayOfWeek = 1;
    event.Months[11] = true;
    admin.AddEvent("Backup", event);
    // The same structure is sent again with a single difference, so the interval of 2 found after
    // the restart can come from the ModifyEvent call alone, and the other fields must have
    // survived it.
    event.Interval = 2;
    admin.ModifyEvent("Backup", event);
    admin.AddEvent("Once", event);
    admin.DeleteEvent("Once");
  }
  // Nothing in the test creates this folder, so its presence shows that the server made it while
  // handling the database requests.
  EXPECT_TRUE(std::filesystem::is_directory(data));
  rig.Restart();
  rig.StartAdmin();
  auto session = rig.AdminSession();
  TAdminClient admin(session.get());
  std::vector<std::string> names;
  admin.GetUserNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Admin", "alice", "bob", "root"}));
  TAdminUser bob;
  // Names are found without regard to case: the user was added as "bob" and is asked for as "BOB",
  // and the database "Sales" is later asked for as "sales".
  admin.GetUser("BOB", bob);
  EXPECT_EQ(bob.Description, "second");
  EXPECT_TRUE(bob.Administrator);
  EXPECT_EQ(bob.MaxConnections, 4);
  // The stored password is not readable through the admin requests, so the change from pw1 to pw2
  // is checked by a login against the server's configuration object.
  EXPECT_TRUE(rig.Configuration().LoginUser("bob", "pw2"));

  admin.GetDatabaseNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Sales"});
  std::string description;
  std::string path;
  admin.GetDatabase("sales", description, path);
  EXPECT_EQ(description, "Sales data");
  admin.GetDatabaseUserNames("Sales", names);
  EXPECT_EQ(names, std::vector<std::string>{"b*"});
  std::uint32_t rights = 0;
  admin.GetDatabaseUser("Sales", "b*", rights);
  EXPECT_EQ(rights, 0x7u);

  admin.GetProcedureNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Close"});
  admin.GetProcedure("Close", description);
  EXPECT_EQ(description, "Month end");
  // The variable still holds 0x7 from the database user, so the 1 expected next must have come
  // from this reply.
  admin.GetProcedureUser("Close", "bob", rights);
  EXPECT_EQ(rights, 1u);

  admin.GetEventNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Backup"});
  TEventSettings read;
  // Starts at -1 so that the 0 expected for an event that has not run must have been read from the
  // reply and is not a leftover.
  double last_run = -1;
  admin.GetEvent("Backup", read, last_run);
  EXPECT_EQ(read.Description, "nightly");
  EXPECT_EQ(read.RunType, skDaily);
  EXPECT_EQ(read.Interval, 2);
  EXPECT_DOUBLE_EQ(read.StartTime, 2.0 / 24);
  EXPECT_DOUBLE_EQ(read.EndDate, 90000);
  EXPECT_TRUE(read.Days[1]);
  EXPECT_FALSE(read.Days[0]);
  EXPECT_TRUE(read.Months[11]);
  EXPECT_EQ(read.DayOfMonth, 1);
  EXPECT_EQ(last_run, 0);
}

TEST(AdminServer, ConfigurationRequestsRefuseWithTheirCodes) {
  TServerRig rig;
  rig.StartAdmin();
  auto session = rig.AdminSession();
  TAdminClient admin(session.get());
  const std::string data = (rig.Folder() / "db").string();
  admin.AddDatabase("Db", "", data);
  admin.AddDatabaseUser("Db", "alice", 1);
  admin.AddProcedure("Proc", "");
  admin.AddProcedureUser("Proc", "alice", 1);
  admin.AddEvent("Event", {});
  std::uint32_t rights = 0;
  std::string text;
  TAdminUser user;
  TEventSettings event;
  double last_run = 0;
  // The calls run later, in the loop, and capture by reference, so the variables above must
  // outlive the table. The cases share one configuration and depend on the entries added above:
  // "ALICE", "db", "proc" and "EVENT" are duplicates because names match without regard to case.
  // Since each case is expected to be refused, none of them prepares or spoils the state for a
  // later one.
  const std::vector<std::pair<std::function<void()>, int>> cases = {
      {[&] { admin.AddUser("", "pw", "", false, 1); }, VEDRIX_REMOTEINVUSER},
      {[&] { admin.AddUser("ALICE", "pw", "", false, 1); }, VEDRIX_REMOTEDUPUSER},
      {[&] { admin.ModifyUser("nobody", "pw", "", false, 1); }, VEDRIX_REMOTENOUSER},
      {[&] { admin.DeleteUser("nobody"); }, VEDRIX_REMOTENOUSER},
      {[&] { admin.GetUser("nobody", user); }, VEDRIX_REMOTENOUSER},
      {[&] { admin.AddDatabase("memory", "", data + "2"); }, VEDRIX_REMOTEINVDB},
      {[&] { admin.AddDatabase("Remote_Query", "", data + "2"); }, VEDRIX_REMOTEINVDB},
      {[&] { admin.AddDatabase("", "", data + "2"); }, VEDRIX_REMOTEINVDB},
      {[&] { admin.AddDatabase("db", "", data); }, VEDRIX_REMOTEDUPDB},
      {[&] { admin.ModifyDatabase("none", "", data); }, VEDRIX_REMOTENODB},
      {[&] { admin.DeleteDatabase("none"); }, VEDRIX_REMOTENODB},
      {[&] { admin.GetDatabase("none", text, text); }, VEDRIX_REMOTENODB},
      {[&] { admin.AddDatabaseUser("Db", "", 1); }, VEDRIX_REMOTEINVDBUSER},
      {[&] { admin.AddDatabaseUser("none", "x", 1); }, VEDRIX_REMOTENODB},
      {[&] { admin.AddDatabaseUser("Db", "ALICE", 1); }, VEDRIX_REMOTEDUPDBUSER},
      {[&] { admin.ModifyDatabaseUser("Db", "nobody", 1); }, VEDRIX_REMOTENODBUSER},
      {[&] { admin.GetDatabaseUser("none", "alice", rights); }, VEDRIX_REMOTENODB},
      {[&] { admin.DeleteDatabaseUser("Db", "nobody"); }, VEDRIX_REMOTENODBUSER},
      {[&] { admin.AddProcedure("", ""); }, VEDRIX_REMOTEINVPROC},
      {[&] { admin.AddProcedure("proc", ""); }, VEDRIX_REMOTEDUPPROC},
      {[&] { admin.GetProcedure("none", text); }, VEDRIX_REMOTENOPROC},
      {[&] { admin.AddProcedureUser("Proc", "", 1); }, VEDRIX_REMOTEINVPROCUSER},
      {[&] { admin.AddProcedureUser("Proc", "alice", 1); }, VEDRIX_REMOTEDUPPROCUSER},
      {[&] { admin.GetProcedureUser("Proc", "nobody", rights); }, VEDRIX_REMOTENOPROCUSER},
      {[&] { admin.DeleteProcedureUser("none", "alice"); }, VEDRIX_REMOTENOPROC},
      {[&] { admin.AddEvent("", {}); }, VEDRIX_REMOTEINVEVENT},
      {[&] { admin.AddEvent("EVENT", {}); }, VEDRIX_REMOTEDUPEVENT},
      {[&] { admin.ModifyEvent("none", {}); }, VEDRIX_REMOTENOEVENT},
      {[&] { admin.GetEvent("none", event, last_run); }, VEDRIX_REMOTENOEVENT},
      {[&] { admin.DeleteEvent("none"); }, VEDRIX_REMOTENOEVENT},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ErrorOf(cases[i].first), cases[i].second);
  }
  // The refused AddDatabase cases name this folder. A database whose name is not accepted must
  // leave no folder behind, so the name has to be checked before the folder is made.
  EXPECT_FALSE(std::filesystem::exists(data + "2"));
  // The connection stays open after every refusal.
  std::vector<std::string> names;
  admin.GetUserNames(names);
  // Admin, alice and root: the refused AddUser and DeleteUser calls left the list as it was.
  EXPECT_EQ(names.size(), 3u);
}

TEST(AdminServer, AChangedUserCountsAtItsNextMainRequest) {
  TServerRig rig;
  rig.StartAdmin();
  auto session = rig.AdminSession();
  TAdminClient admin(session.get());
  admin.AddDatabase("Db", "", (rig.Folder() / "db").string());
  auto alice = rig.LoggedInClient();
  // Asks for the rights on alice's existing connection, without a new login. That makes each call
  // a check of whether the server looks at the present configuration or at something remembered
  // from when she logged in.
  auto main_rights = [&] {
    Request(*alice, REQUEST_GETDBUSER, [](TMessageWriter& w) {
      w.PackString("Db");
      w.PackString("alice");
    });
    // Must come before the unpacking: a refusal carries a code instead of the rights, and this
    // turns it into the exception that ErrorOf reads.
    alice->CheckForException();
    return alice->Reply().UnpackInt32();
  };
  EXPECT_EQ(ErrorOf([&] { main_rights(); }), VEDRIX_REMOTENODBUSER);
  admin.AddDatabaseUser("Db", "alice", 0x1);
  EXPECT_EQ(main_rights(), 0x1);
  admin.ModifyDatabaseUser("Db", "alice", 0x5);
  EXPECT_EQ(main_rights(), 0x5);
  admin.DeleteDatabaseUser("Db", "alice");
  EXPECT_EQ(ErrorOf([&] { main_rights(); }), VEDRIX_REMOTENODBUSER);
  // A new password counts at the next login.
  admin.ModifyUser("alice", "changed", "", false, 100);
  // The rig's client settings still carry the former password. Connect stands outside ErrorOf
  // because it has to succeed; the refusal is due at the login.
  TRemoteSession old_password(rig.ClientSettings());
  old_password.Connect();
  EXPECT_EQ(ErrorOf([&] { old_password.Login(); }), VEDRIX_REMOTEINVLOGIN);
}

TEST(AdminServer, PasswordsNeverReachTheAdministrator) {
  TServerRig rig;
  rig.StartAdmin();
  auto session = rig.AdminSession();
  TAdminClient admin(session.get());
  TAdminUser user;
  admin.GetUser("alice", user);
  EXPECT_EQ(user.Password, "");
  EXPECT_EQ(user.MaxConnections, 100);
  // Written back as read: the description changes, the password stays.
  admin.ModifyUser("alice", user.Password, "clerk", false, 5);
  // A program that reads a user, edits the description and writes everything back must not lock
  // the user out, so the former password still has to log in. The description and the limit,
  // changed from 100 to 5, show that the request itself took effect.
  EXPECT_TRUE(rig.Configuration().LoginUser("alice", "secret"));
  admin.GetUser("alice", user);
  EXPECT_EQ(user.Description, "clerk");
  EXPECT_EQ(user.MaxConnections, 5);
}

TEST(AdminServer, OversizedItemsAreRefusedAndChangeNothing) {
  TServerRig rig;
  rig.StartAdmin();
  auto session = rig.AdminSession();
  TAdminClient admin(session.get());
  // Starting from the current settings leaves the address list as the one thing wrong with the
  // request.
  TServerSettings settings = rig.Configuration().GetServer();
  const TServerSettings before = settings;
  // One entry more than the limit, the smallest list that must be refused; the name and the
  // description below also exceed their limits by exactly one character.
  settings.AuthAddresses.assign(kMaxAdminListCount + 1, "10.*");
  EXPECT_EQ(ErrorOf([&] { admin.ModifyConfig(settings); }), VEDRIX_REMOTEINVREQUEST);
  EXPECT_EQ(rig.Configuration().GetServer().AuthAddresses, before.AuthAddresses);
  const std::string long_name(kMaxAdminNameLength + 1, 'n');
  EXPECT_EQ(ErrorOf([&] { admin.AddUser(long_name, "pw", "", false, 1); }), VEDRIX_REMOTEINVREQUEST);
  EXPECT_EQ(ErrorOf([&] { admin.AddProcedure("p", std::string(kMaxAdminTextLength + 1, 'd')); }),
            VEDRIX_REMOTEINVREQUEST);
  std::vector<std::string> names;
  admin.GetProcedureNames(names);
  EXPECT_TRUE(names.empty());
  // Short day flags: an event request whose 7-byte block holds 3 bytes.
  Request(*session, REQUEST_ADDEVENT, [](TMessageWriter& w) {
    w.PackString("e");
    w.PackString("");
    w.PackByte(0);
    for (int i = 0; i < 4; ++i) w.PackDouble(0);
    w.PackWord(0);
    // The month flags below have all their 12 bytes. A server that trusted the expected size of 7
    // would read 4 bytes past this block.
    const std::uint8_t days[3] = {};
    w.Pack(days, sizeof days);
    w.PackByte(0);
    w.PackByte(0);
    const std::uint8_t months[12] = {};
    w.Pack(months, sizeof months);
  });
  // The request was packed by hand and raises nothing by itself, so the code is read from the
  // session. The next call then uses the same connection, which must still be in step after the
  // malformed message.
  EXPECT_EQ(session->GetResultCode(), VEDRIX_REMOTEINVREQUEST);
  admin.GetEventNames(names);
  EXPECT_TRUE(names.empty());
}

TEST(AdminServer, AClientBefore409NeitherSendsNorReadsTheConnectionLimit) {
  TServerRig rig;
  rig.StartAdmin();
  TRawClient raw(rig.AdminPort());
  // The version is sent as a whole number, 10000 times its value: 40500 is 4.05, which lies below
  // 4.09, or 40900. The server shapes its later messages for this connection by it.
  raw.Connect(40500, ClientProcessIdentity(), ClientThreadValue(), true);
  ASSERT_TRUE(raw.Receive());
  ASSERT_EQ(raw.Reply().Code(), 0);
  TWireCipher cipher;
  // The cipher goes in after the connect reply has been read and before the login is sent, so the
  // connect exchange travels without it and everything after it is enciphered.
  raw.UseCipher(&cipher);
  raw.Login("root", "rootpw");
  ASSERT_TRUE(raw.Receive());
  ASSERT_EQ(raw.Reply().Code(), 0);
  // The message ends after the administrator flag. A server that expected a connection limit here
  // would run out of bytes, so it must fill in 100 itself.
  raw.Send(REQUEST_ADDUSER, [](TMessageWriter& w) {
    w.PackString("old");
    w.PackString("pw");
    w.PackString("from 4.05");
    w.PackBoolean(false);
  });
  ASSERT_TRUE(raw.Receive());
  EXPECT_EQ(raw.Reply().Code(), 0);
  std::string password;
  std::string description;
  bool administrator = true;
  std::uint16_t limit = 0;
  ASSERT_TRUE(rig.Configuration().GetUser("old", password, description, administrator, limit));
  EXPECT_EQ(limit, 100);
  // Set directly, since this client has no way to send a limit. With 7 stored, the reply to the
  // next request has a value of its own that it must leave out.
  rig.Configuration().ModifyUser("old", "pw", "from 4.05", false, 7);
  raw.Send(REQUEST_GETUSER, [](TMessageWriter& w) { w.PackString("old"); });
  ASSERT_TRUE(raw.Receive());
  ASSERT_EQ(raw.Reply().Code(), 0);
  std::string text;
  raw.Reply().UnpackString(text);
  EXPECT_EQ(text, "");  // never the password
  raw.Reply().UnpackString(text);
  EXPECT_EQ(text, "from 4.05");
  EXPECT_FALSE(raw.Reply().UnpackBoolean());
  EXPECT_EQ(raw.Reply().RemainingReplySize(), 0u);  // no connection limit for this client
}

TEST(AdminServer, SettingsLogAndServerRequests) {
  TServerRig rig;
  // Log records are numbered from 1 while the rig's log is indexed from 0, so record 1 is at(0)
  // and record number count is the last one.
  rig.Server().SetLogStore({.Count = [&] { return static_cast<std::int32_t>(rig.Log().size()); },
                            .Record = [&](std::int32_t n) { return rig.Log().at(static_cast<std::size_t>(n - 1)); }});
  rig.StartAdmin();
  auto session = rig.AdminSession();
  TAdminClient admin(session.get());
  TServerSettings settings;
  admin.GetConfig(settings);
  settings.ConnectTimeout = 30;
  settings.BlockAddresses = {"10.0.0.*"};
  admin.ModifyConfig(settings);
  TServerSettings read;
  admin.GetConfig(read);
  admin.GetConfig(read);  // the lists are appended to
  // The 30 sent above is not kept: the server answers with 60. Single values are overwritten by
  // the second GetConfig, whereas the one blocked address now stands in the list twice.
  EXPECT_EQ(read.ConnectTimeout, 60);
  EXPECT_EQ(read.BlockAddresses, (std::vector<std::string>{"10.0.0.*", "10.0.0.*"}));

  const std::int32_t count = admin.GetLogCount();
  ASSERT_GT(count, 0);
  // The log may grow between the two requests, but new records go to the end, so the number
  // fetched before still points to the same record.
  EXPECT_EQ(admin.GetLogRecord(count).Text, rig.Log().at(static_cast<std::size_t>(count - 1)).Text);
  EXPECT_EQ(admin.GetServerName(), "Rig");
  EXPECT_EQ(admin.GetServerDescription(), "Test server");
  EXPECT_EQ(admin.GetAdminPort(), rig.AdminPort());
  EXPECT_EQ(admin.GetMainPort(), rig.Port());
  EXPECT_EQ(admin.GetMainAddress(), "127.0.0.1");
  EXPECT_EQ(admin.GetEngineVersion(), "4.31 Build 3");
  EXPECT_EQ(admin.GetMemoryUsage(), 0);
  // Times are counted in days, so 1.0 / 24 / 60 allows a difference of one minute.
  EXPECT_NEAR(admin.GetUTCDateTime(), GetUTCNow(), 1.0 / 24 / 60);
  EXPECT_EQ(ErrorOf([&] { admin.GetMainThreadCacheSize(); }), VEDRIX_REMOTEINVREQUEST);
  EXPECT_EQ(ErrorOf([&] { admin.GetAdminThreadCacheSize(); }), VEDRIX_REMOTEINVREQUEST);

  EXPECT_GE(admin.GetUpTime(), 0);
  // Stops the main listener and leaves the admin listener running, which is why this same session
  // can go on to ask for the up time, -1 while stopped, and start the server again.
  admin.StopServer();
  EXPECT_EQ(admin.GetUpTime(), -1);
  EXPECT_FALSE(rig.Server().MainServerActive());
  admin.StartServer();
  EXPECT_TRUE(rig.Server().MainServerActive());
}

TEST(AdminServer, ListsDisconnectsAndRemovesServerSessions) {
  TServerRig rig;
  rig.StartAdmin();
  auto session = rig.AdminSession();
  TAdminClient admin(session.get());
  auto alice = rig.LoggedInClient();
  // The administrator's own session is not counted; the 1 is alice.
  EXPECT_EQ(admin.GetSessionCount(), 1);
  EXPECT_EQ(admin.GetConnectedSessionCount(), 1);
  TServerSessionInfo info;
  info.UserName = "unchanged";
  // Sessions are numbered from 1, so with one session both 0 and 2 are out of range. The call then
  // returns false and must leave the caller's structure untouched.
  EXPECT_FALSE(admin.GetSessionInfo(0, info));
  EXPECT_FALSE(admin.GetSessionInfo(2, info));
  EXPECT_EQ(info.UserName, "unchanged");
  ASSERT_TRUE(admin.GetSessionInfo(1, info));
  EXPECT_EQ(info.Id, alice->RemoteId());
  EXPECT_EQ(info.UserName, "alice");
  EXPECT_EQ(info.UserAddress, "127.0.0.1");

  EXPECT_FALSE(admin.DisconnectSession(info.Id + 1000));
  EXPECT_TRUE(admin.DisconnectSession(info.Id));
  EXPECT_EQ(admin.GetConnectedSessionCount(), 0);
  EXPECT_EQ(admin.GetSessionCount(), 1);  // dead, kept for a reconnect
  // A dead session is found again: it stays, and the counts do not move.
  EXPECT_TRUE(admin.DisconnectSession(info.Id));
  EXPECT_EQ(admin.GetConnectedSessionCount(), 0);
  EXPECT_EQ(admin.GetSessionCount(), 1);
  EXPECT_TRUE(admin.RemoveSession(info.Id));
  EXPECT_EQ(admin.GetSessionCount(), 0);
  // Unlike a second disconnect, which still finds the dead session, a second removal finds nothing
  // and returns false.
  EXPECT_FALSE(admin.RemoveSession(info.Id));
}

TEST(AdminServer, ANewDeadSessionIntervalStartsTheSweepAnew) {
  TServerRig rig;
  // A server whose sweep waits an hour.
  rig.ChangeSettings([](auto& s) { s.DeadInterval = 3600; });
  // The restart makes the sweep begin with the long interval already in force, so its first wait
  // is the hour that the new setting has to cut short.
  rig.RestartWith([](TServerParams&) {});
  rig.StartAdmin();
  auto session = rig.AdminSession();
  TAdminClient admin(session.get());
  auto alice = rig.LoggedInClient();
  alice->Disconnect();
  // Disconnect drops the connection without logging out, and the server notices this a little
  // later. The interval may be changed only after that, when there is a dead session for the sweep
  // to remove.
  ASSERT_TRUE(TServerRig::WaitFor([&] { return rig.Server().ConnectedSessionCount() == 0; }));
  ASSERT_EQ(rig.Server().SessionCount(), 1);  // dead, kept for a reconnect
  TServerSettings settings;
  admin.GetConfig(settings);
  settings.DeadInterval = 1;
  settings.MaxDead = 0;
  // Has to reach a sweep that is already waiting. If the new values were merely stored, the dead
  // session would stay until the 3600 seconds had run out.
  admin.ModifyConfig(settings);
  // The sweep runs at the new interval, not after the old one has passed.
  EXPECT_TRUE(TServerRig::WaitFor([&] { return rig.Server().SessionCount() == 0; }));
}

TEST(AdminServer, StartingTheRunningAdminListenerAgainLogsAndKeepsItsConnections) {
  TServerRig rig;
  rig.StartAdmin();
  auto session = rig.AdminSession();
  TAdminClient admin(session.get());
  const auto started = [&] {
    int n = 0;
    // Adds 1 for each record that begins with this text; the prefix match leaves room for whatever
    // follows the address.
    for (const auto& record : rig.Log()) n += record.Text.starts_with("Starting admin server on address 127.0.0.1");
    return n;
  };
  ASSERT_EQ(started(), 1);
  rig.StartAdmin();
  EXPECT_EQ(started(), 2);
  // The administrator's connection was not closed and needs no reconnect.
  std::vector<std::string> names;
  admin.GetUserNames(names);
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(rig.LogCount("Admin connection closed"), 0);
  // Still one session, so the second start neither dropped the administrator's session nor caused
  // another beside it.
  EXPECT_EQ(rig.Server().Sessions(TServerKind::kAdmin).Count(), 1);
}

TEST(AdminServer, AReconnectCannotTakeALiveAdminSession) {
  TServerRig rig;
  rig.StartAdmin();
  auto session = rig.AdminSession();
  // Another client that knows the session's id and claims its process.
  TRawClient intruder(rig.AdminPort());
  // The claim is as good as it can be: the id is the real one, and the process identity matches
  // because both clients run in the test process. The refusal must therefore rest on the session
  // still being connected.
  intruder.Send(REQUEST_RECONNECT, [&](TMessageWriter& w) {
    w.PackCurrency(kWireEngineVersion);
    w.PackInt32(session->RemoteId());
    w.PackBoolean(true);
    w.PackString(ClientProcessIdentity());
    w.PackInt32(ClientThreadValue());
  });
  ASSERT_TRUE(intruder.Receive());
  EXPECT_EQ(intruder.Reply().Code(), VEDRIX_REMOTECONNECT);
  EXPECT_TRUE(intruder.ClosedByServer());
  // The administrator's connection was not touched.
  std::vector<std::string> names;
  TAdminClient(session.get()).GetUserNames(names);
  EXPECT_EQ(names.size(), 3u);
  EXPECT_TRUE(session->Connected());
}

TEST(AdminServer, AdminConnectionsAreLimited) {
  TServerRig rig;
  rig.StartAdmin();
  std::vector<std::unique_ptr<TRemoteSession>> admins;
  for (std::int32_t i = 0; i < kMaxAdminConnections; ++i) {
    admins.push_back(std::make_unique<TRemoteSession>(AdminSettings(rig)));
    // A connection takes its place without a login, so connecting is enough to reach the limit.
    // The vector keeps the sessions alive, as destroying one would free its place.
    admins.back()->Connect();
  }
  TRemoteSession one_more(AdminSettings(rig));
  EXPECT_EQ(ErrorOf([&] { one_more.Connect(); }), VEDRIX_REMOTEMAXCONNECT);
  // Returns before the server has seen the close, so the next connect may still be refused. The
  // wait repeats the attempt on the same object until it gives 0.
  admins.back()->Disconnect();
  // The freed place is taken once the server has noticed the close.
  EXPECT_TRUE(TServerRig::WaitFor([&] { return ErrorOf([&] { one_more.Connect(); }) == 0; }));
}

// The end of every admin connection is logged once, whether the
// administrator logged out, the connection dropped, or its connect was
// refused; the main listener's connections log their own line.
TEST(AdminServer, EveryEndedAdminConnectionIsLogged) {
  TServerRig rig;
  rig.StartAdmin();
  struct TCase {
    const char* Name;
    std::function<void(TRemoteSettings&)> Change;
    std::function<void(TRemoteSession&)> End;
  };
  // The refused case has no End, and must not need one: its connect fails, so the loop skips both
  // the login and the call of End, which would throw if empty.
  const std::vector<TCase> cases = {
      {"logged out", {}, [](TRemoteSession& s) { s.Logout(); }},
      {"dropped", {}, [](TRemoteSession& s) { s.Disconnect(); }},
      {"refused", [](TRemoteSettings& s) { s.Encrypted = false; }, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int closed_before = rig.LogCount("Admin connection closed");
    TRemoteSettings settings = AdminSettings(rig);
    if (c.Change) c.Change(settings);
    {
      TRemoteSession client(settings);
      if (ErrorOf([&] { client.Connect(); }) == 0) {
        client.Login();
        c.End(client);
      }
    }
    // The server logs the end in its own time, after the client has gone, so the line is awaited.
    // Waiting for more than the former count, rather than for an exact one, lets the check below
    // catch a second line.
    EXPECT_TRUE(TServerRig::WaitFor([&] { return rig.LogCount("Admin connection closed") > closed_before; }));
    // Nothing more comes: one line per connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig.LogCount("Admin connection closed"), closed_before + 1);
  }
  // The two texts differ in the capital letter, so the admin lines counted above do not appear in
  // this count as long as the match respects case.
  EXPECT_EQ(rig.LogCount("Connection closed"), 0);
  const int admin_closed = rig.LogCount("Admin connection closed");
  // The session is a temporary that is gone at the end of the statement, and its close must add
  // one main line and no admin line.
  rig.LoggedInClient()->Disconnect();
  EXPECT_TRUE(TServerRig::WaitFor([&] { return rig.LogCount("Connection closed") == 1; }));
  EXPECT_EQ(rig.LogCount("Admin connection closed"), admin_closed);
}

}  // namespace
}  // namespace vedrix::test
