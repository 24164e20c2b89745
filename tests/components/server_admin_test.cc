// The component layer's server administration: the same steps through the
// engine of a server process (TVEDRIXServerControl) and through a remote
// session on a server's admin listener (TVEDRIXRemoteAdmin) give the same
// answers; and the guards of both families.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "component_test_util.h"
#include "engine/components/remote_admin.h"
#include "engine/components/server_control.h"
#include "engine/components/session.h"
#include "engine/components/server/in_process_server.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/server/server/server_administration.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

using testing_components::ErrorText;
using testing_components::TScratchDir;

// The default administrator of a new server configuration.
constexpr const char* kAdmin = "Admin";
// Only the remote half of the comparison logs in with this pair; the server half works on its own
// engine without a login.
constexpr const char* kAdminPassword = "QPOrelt";

// Runs one fixed series of administration steps and returns one line of text per answer. Family is
// any type with the method names used here; the two structs below share no base class. The test at
// the end picks lines by index, so a note added or moved in the middle shifts the indexes it uses.
template <typename Family>
std::vector<std::string> Transcript(Family& f, const std::string& folder) {
  std::vector<std::string> out;
  auto note = [&](const std::string& what) { out.push_back(what); };
  // Turns the outcome of a call into text: the error code, or "ok" when nothing was thrown. Other
  // exception types are not caught and fail the test.
  auto code_of = [&](const std::function<void()>& call) {
    try {
      call();
    } catch (const EVEDRIXEngineError& e) {
      return std::to_string(e.ErrorCode());
    }
    // Both returns must have the same type for the lambda's return type to be deduced, hence the
    // explicit std::string.
    return std::string("ok");
  };
  auto join = [](const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& item : list) text += item + ";";
    return text;
  };
  // The leftover entry shows whether UserNames replaces the list or appends to it; the expected
  // line has no "stale" in it.
  std::vector<std::string> list{"stale"};

  f.AddUser("bob", "pw", "clerk", false, 7);
  // The user exists as "bob", so the duplicate error here shows that user names are compared
  // without regard to case.
  note("dup user " + code_of([&] { f.AddUser("BOB", "x", "", false, 1); }));
  note("blank user " + code_of([&] { f.AddUser("", "x", "", false, 1); }));
  f.UserNames(list);
  note("users " + join(list));
  // The out values start with something other than the expected answer, so a read that leaves them
  // alone is noticed. The password comes back empty, not as "pw" and not as "unchanged".
  std::string password = "unchanged";
  std::string description;
  bool administrator = true;
  std::uint16_t limit = 0;
  f.User("bob", password, description, administrator, limit);
  note("bob [" + password + "] " + description + " " + std::to_string(administrator) + " " + std::to_string(limit));

  f.AddDatabase("Sales", "numbers", folder + "/sales");
  note("memory " + code_of([&] { f.AddDatabase("MEMORY", "", folder + "/m"); }));
  // The two strings are only places for the output here; the note keeps nothing but the error
  // code.
  note("missing db " + code_of([&] { f.Database("none", description, password); }));
  TDatabaseRights rights;
  rights.set(static_cast<std::size_t>(TDatabaseRight::drRead));
  rights.set(static_cast<std::size_t>(TDatabaseRight::drInsert));
  // The name with the star is stored as an entry of its own and is read back below under exactly
  // the same spelling.
  f.AddDatabaseUser("Sales", "b*", rights);
  TDatabaseRights read;
  f.DatabaseUser("Sales", "b*", read);
  // A bitset prints its highest bit first, so the read and insert rights appear as the two ones at
  // the right end.
  note("rights " + read.to_string());
  note("missing db user " + code_of([&] { f.DatabaseUser("Sales", "zed", read); }));

  f.AddProcedure("Close", "month end");
  TProcedureRights execute;
  // Only bit 0 is set, so the printed rights should end in a single 1.
  execute.set(0);
  f.AddProcedureUser("Close", "bob", execute);
  TProcedureRights proc_read;
  f.ProcedureUser("Close", "bob", proc_read);
  note("proc rights " + proc_read.to_string());

  TEventSchedule event;
  event.RunType = TEventRunType::rtMonthly;
  event.DayOfMonth = TEventDayOfMonth::md1st;
  event.DayOfWeek = TEventDayOfWeek::wdSunday;
  event.Months[0] = true;
  f.AddEvent("Report", event);
  TEventSchedule back;
  // Starts on a different day than the one stored, so the note proves that Event filled the field
  // in. The -1 in last_run does the same for the time of the last run.
  back.DayOfMonth = TEventDayOfMonth::mdLastDayOfWeek;
  TDateTime last_run = -1;
  f.Event("Report", back, last_run);
  note("event " + std::to_string(static_cast<int>(back.RunType)) + " " +
       std::to_string(static_cast<int>(back.DayOfMonth)) + " " + std::to_string(static_cast<int>(back.DayOfWeek)) +
       " " + std::to_string(back.Months[0]) + " " + std::to_string(last_run));
  note("missing event " + code_of([&] { f.Event("none", back, last_run); }));

  TServerSettings config;
  // The settings are read first and written back whole, so only the two fields changed here differ
  // from what the server had.
  f.Config(config);
  config.ConnectTimeout = 30;
  config.BlockAddresses = {"10.*"};
  f.ModifyConfig(config);
  TServerSettings config_back;
  f.Config(config_back);
  note("config " + std::to_string(config_back.ConnectTimeout) + " " + join(config_back.BlockAddresses));
  std::int32_t id = 0;
  TDateTime created = 0;
  std::string user = "unchanged";
  bool encrypted = false;
  // No session 99 is expected, so the call returns false and leaves its outputs alone. That is why
  // one variable can stand for several of them. The last operand is passed by reference and read
  // only after SessionInfo has returned, so the note would show a changed user.
  note("session info " + std::to_string(f.SessionInfo(99, id, created, created, user, user, encrypted, user)) + " " +
       user);
  note("disconnect " + std::to_string(f.Disconnect(12345)));
  f.DeleteUser("bob");
  // The first delete removed bob, so this second one must fail with the error for an unknown user.
  note("deleted " + code_of([&] { f.DeleteUser("bob"); }));
  return out;
}

// The Server family on the engine component.
struct TServerFamily {
  // Only a reference is kept, so the control must outlive this adapter. The methods add no checks
  // or conversions of their own: what Transcript records is the answer of the component.
  TVEDRIXServerControl& c;
  void AddUser(const std::string& n, const std::string& p, const std::string& d, bool a, std::uint16_t m) {
    c.AddServerUser(n, p, d, a, m);
  }
  void UserNames(std::vector<std::string>& l) { c.GetServerUserNames(l); }
  void User(const std::string& n, std::string& p, std::string& d, bool& a, std::uint16_t& m) {
    c.GetServerUser(n, p, d, a, m);
  }
  void DeleteUser(const std::string& n) { c.DeleteServerUser(n); }
  void AddDatabase(const std::string& n, const std::string& d, const std::string& p) { c.AddServerDatabase(n, d, p); }
  void Database(const std::string& n, std::string& d, std::string& p) { c.GetServerDatabase(n, d, p); }
  void AddDatabaseUser(const std::string& n, const std::string& u, const TDatabaseRights& r) {
    c.AddServerDatabaseUser(n, u, r);
  }
  void DatabaseUser(const std::string& n, const std::string& u, TDatabaseRights& r) {
    c.GetServerDatabaseUser(n, u, r);
  }
  void AddProcedure(const std::string& n, const std::string& d) { c.AddServerProcedure(n, d); }
  void AddProcedureUser(const std::string& n, const std::string& u, const TProcedureRights& r) {
    c.AddServerProcedureUser(n, u, r);
  }
  void ProcedureUser(const std::string& n, const std::string& u, TProcedureRights& r) {
    c.GetServerProcedureUser(n, u, r);
  }
  void AddEvent(const std::string& n, const TEventSchedule& e) { c.AddServerEvent(n, e); }
  void Event(const std::string& n, TEventSchedule& e, TDateTime& l) { c.GetServerEvent(n, e, l); }
  void Config(TServerSettings& s) { c.GetServerConfig(s); }
  void ModifyConfig(const TServerSettings& s) { c.ModifyServerConfig(s); }
  // Several parameters share a type, two times and three strings, so a swapped pair would still
  // compile. The order has to follow GetServerSessionInfo exactly.
  bool SessionInfo(std::int32_t n, std::int32_t& i, TDateTime& a, TDateTime& b, std::string& u, std::string& x, bool& e,
                   std::string& l) {
    return c.GetServerSessionInfo(n, i, a, b, u, x, e, l);
  }
  bool Disconnect(std::int32_t i) { return c.DisconnectServerSession(i); }
};

// The Remote family on a session component.
struct TRemoteFamily {
  // The method names and parameter lists must stay equal to those of TServerFamily, since
  // Transcript is compiled against both. A step added there needs a method in each struct.
  TVEDRIXRemoteAdmin& c;
  void AddUser(const std::string& n, const std::string& p, const std::string& d, bool a, std::uint16_t m) {
    c.AddRemoteUser(n, p, d, a, m);
  }
  void UserNames(std::vector<std::string>& l) { c.GetRemoteUserNames(l); }
  void User(const std::string& n, std::string& p, std::string& d, bool& a, std::uint16_t& m) {
    c.GetRemoteUser(n, p, d, a, m);
  }
  void DeleteUser(const std::string& n) { c.DeleteRemoteUser(n); }
  void AddDatabase(const std::string& n, const std::string& d, const std::string& p) { c.AddRemoteDatabase(n, d, p); }
  void Database(const std::string& n, std::string& d, std::string& p) { c.GetRemoteDatabase(n, d, p); }
  void AddDatabaseUser(const std::string& n, const std::string& u, const TDatabaseRights& r) {
    c.AddRemoteDatabaseUser(n, u, r);
  }
  void DatabaseUser(const std::string& n, const std::string& u, TDatabaseRights& r) {
    c.GetRemoteDatabaseUser(n, u, r);
  }
  void AddProcedure(const std::string& n, const std::string& d) { c.AddRemoteProcedure(n, d); }
  void AddProcedureUser(const std::string& n, const std::string& u, const TProcedureRights& r) {
    c.AddRemoteProcedureUser(n, u, r);
  }
  void ProcedureUser(const std::string& n, const std::string& u, TProcedureRights& r) {
    c.GetRemoteProcedureUser(n, u, r);
  }
  void AddEvent(const std::string& n, const TEventSchedule& e) { c.AddRemoteEvent(n, e); }
  void Event(const std::string& n, TEventSchedule& e, TDateTime& l) { c.GetRemoteEvent(n, e, l); }
  void Config(TServerSettings& s) { c.GetRemoteConfig(s); }
  void ModifyConfig(const TServerSettings& s) { c.ModifyRemoteConfig(s); }
  // As in the other family, the order of the equally typed arguments is what matters here.
  bool SessionInfo(std::int32_t n, std::int32_t& i, TDateTime& a, TDateTime& b, std::string& u, std::string& x, bool& e,
                   std::string& l) {
    return c.GetRemoteSessionInfo(n, i, a, b, u, x, e, l);
  }
  bool Disconnect(std::int32_t i) { return c.DisconnectRemoteSession(i); }
};

// Each half has its own scratch folder and engine, so the second transcript starts from a new
// configuration and not from what the first one left. Transcript never notes the folder path, so
// the different folders cause no difference in the text.
TEST(ServerAdministration, TheServerAndTheRemoteFamiliesGiveTheSameAnswers) {
  std::vector<std::string> on_server;
  std::vector<std::string> through_session;
  std::vector<bool> stored_days;
  {
    // Declared before the globals, so the folder is destroyed after the engine that keeps its
    // files there.
    TScratchDir scratch;
    TVEDRIXGlobals globals;
    TVEDRIXEngineInstance& instance = globals.EngineInstance();
    // Must come before SetActive: without it an engine of type etServer refuses to start, as the
    // last test shows.
    UseInProcessServer(instance);
    instance.SetEngineType(TEngineType::etServer);
    instance.SetServerMainAddress("127.0.0.1");
    // Port 0 lets the system choose a free port, so the test does not collide with a server
    // already running.
    instance.SetServerMainPort(0);
    instance.SetServerAdminAddress("127.0.0.1");
    instance.SetServerAdminPort(0);
    instance.SetServerConfigFileName(scratch.File("server"));
    instance.SetActive(true);
    TVEDRIXServerControl control(instance);
    TServerFamily family{control};
    on_server = Transcript(family, scratch.Path());
    TDataServer* server = ServerOf(instance.Handle());
    ASSERT_NE(server, nullptr);
    TEventSettings stored;
    double last_run = 0;
    // Reads the event below the component layer, to see the stored numbers and not the enum values
    // the components translate them to.
    TServerAdministration(*server).GetEvent("Report", stored, last_run);
    // md1st and wdSunday are stored as 1 and 1.
    EXPECT_EQ(stored.DayOfMonth, 1);
    // The stored days count from 1 while the enums count from 0: the same event appears as "0 0"
    // for both days in the transcript.
    EXPECT_EQ(stored.DayOfWeek, 1);
    instance.SetActive(false);
  }
  {
    TScratchDir scratch;
    TVEDRIXGlobals globals;
    TVEDRIXEngineInstance& instance = globals.EngineInstance();
    instance.SetActive(true);
    TServerParams params;
    params.ServerMainAddress = "127.0.0.1";
    params.ServerAdminAddress = "127.0.0.1";
    params.ServerConfigFileName = scratch.File("server");
    // A server of this client engine's core, in the same process.
    std::unique_ptr<TDataServerBase> made = CreateDatabaseServer(params);
    // Wraps the server owned by `made`, which is declared earlier and therefore outlives this
    // object and the session.
    TServerAdministration server(*AsDataServer(made.get()));
    TVEDRIXSession session("Admin");
    session.SetSessionType(TSessionType::stRemote);
    // The administration requests go to the admin listener, so the session takes that port and not
    // the main one.
    session.SetRemotePort(server.GetAdminPort());
    session.SetRemoteEncryption(true);
    session.SetRemoteUser(kAdmin);
    session.SetRemotePassword(kAdminPassword);
    session.Open();
    TVEDRIXRemoteAdmin remote(session);
    TRemoteFamily family{remote};
    through_session = Transcript(family, scratch.Path());
    EXPECT_EQ(remote.GetRemoteEngineVersion(), "4.31 Build 3");
    // No server answers the thread-cache sizes: both raise 11308, and the
    // connection serves the next request.
    EXPECT_EQ(testing_components::CodeOf([&] { remote.GetRemoteMainThreadCacheSize(); }), VEDRIX_REMOTEINVREQUEST);
    EXPECT_EQ(testing_components::CodeOf([&] { remote.GetRemoteAdminThreadCacheSize(); }), VEDRIX_REMOTEINVREQUEST);
    EXPECT_EQ(remote.GetRemoteAdminPort(), server.GetAdminPort());
    // Closed while the server still exists, which is destroyed only at the end of the block.
    session.Close();
  }
  EXPECT_EQ(on_server, through_session);
  // A few answers spelled out, so that two equally wrong families fail too.
  ASSERT_GE(on_server.size(), 14u);
  EXPECT_EQ(on_server[0], "dup user 11292");
  EXPECT_EQ(on_server[2], "users Admin;bob;");
  // The fields are the empty password, the description, the administrator flag as 0 and the limit
  // of 7 connections given to AddUser.
  EXPECT_EQ(on_server[3], "bob [] clerk 0 7");
  EXPECT_EQ(on_server[4], "memory 11293");
  EXPECT_EQ(on_server[6], "rights 00000000011");
  // The numbers are the run type, day of month, day of week, the flag of Months[0] and the last
  // run, which is 0 for an event that has not run.
  EXPECT_EQ(on_server[9], "event 4 0 0 1 0.000000");
  // The timeout was written as 30 but is read back as 60, so the server does not keep the smaller
  // value.
  EXPECT_EQ(on_server[11], "config 60 10.*;");
  EXPECT_EQ(on_server[12], "session info 0 unchanged");
  EXPECT_EQ(on_server.back(), "deleted 11291");
}

class AdministrationGuards : public testing_components::ComponentTest {};

// Goes through the states in which no server can answer. An inactive session or engine raises an
// exception, while an active one without a server gives empty answers.
TEST_F(AdministrationGuards, InactiveAndLocalSessionsAndClientEngines) {
  TVEDRIXSession session("Local");
  TVEDRIXRemoteAdmin remote(session);
  std::vector<std::string> list{"stale"};
  EXPECT_THROW(remote.GetRemoteUserNames(list), Exception);
  // The exception comes before the list is touched, so the old entry is still there.
  EXPECT_EQ(list, std::vector<std::string>{"stale"});
  session.Open();
  remote.GetRemoteUserNames(list);  // a local session sends nothing
  // Unlike the inactive case, the list is cleared, so a caller does not take old names for an
  // answer.
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(remote.GetRemoteLogRecord(1), TDataLogRecord{});
  EXPECT_EQ(remote.GetRemoteEngineVersion(), "0.00 Build 0");

  TVEDRIXServerControl control(Instance());
  // The control stays bound to the instance through the stop and the restart; the same object is
  // used on both sides.
  Instance().SetActive(false);
  EXPECT_THROW(control.GetServerUserNames(list), Exception);
  Instance().SetActive(true);
  list = {"stale"};
  control.GetServerUserNames(list);  // a client engine has no server
  EXPECT_TRUE(list.empty());
  // Nothing is added and nothing is thrown; an exception here would fail the test.
  control.AddServerUser("x", "y", "", false, 1);
  EXPECT_EQ(control.GetServerSessionCount(), 0);
  EXPECT_EQ(control.GetServerLogCount(), 0);
  EXPECT_EQ(control.GetServerLogRecord(1), TDataLogRecord{});
}

// The component layer holds no server: an engine of type etServer starts
// only once the server part handed it the factory, and a new instance
// starts without one again.
TEST(InProcessServer, AServerEngineStartsOnlyWithTheServerPart) {
  TScratchDir scratch;
  // Kept as a lambda because the settings are applied three times: before the failed start, after
  // ResetDefaults and on the second instance.
  const auto make_server_engine = [&](TVEDRIXEngineInstance& instance) {
    instance.SetEngineType(TEngineType::etServer);
    instance.SetServerMainAddress("127.0.0.1");
    instance.SetServerMainPort(0);
    instance.SetServerAdminAddress("127.0.0.1");
    instance.SetServerAdminPort(0);
    instance.SetServerConfigFileName(scratch.File("server"));
  };
  {
    TVEDRIXGlobals globals;
    TVEDRIXEngineInstance& instance = globals.EngineInstance();
    make_server_engine(instance);
    EXPECT_EQ(ErrorText([&] { instance.SetActive(true); }), "No database server is available to this engine");
    // The failed start must leave the engine inactive and without a server object, so that it can
    // be started later.
    EXPECT_FALSE(instance.Active());
    EXPECT_EQ(instance.Handle().Server(), nullptr);

    UseInProcessServer(instance);
    instance.ResetDefaults();  // the factory is no setting: it stays
    // ResetDefaults has put the settings back, so the server type, addresses and file name are
    // needed again.
    make_server_engine(instance);
    instance.SetActive(true);
    ASSERT_NE(instance.Handle().Server(), nullptr);
    TVEDRIXServerControl control(instance);
    std::int32_t logged = -1;
    // One assignment sets both values: `count` is the answer given to the caller, and `logged`
    // shows that the handler itself ran.
    instance.SetOnServerLogCount([&](TVEDRIXEngineInstance&, std::int32_t& count) { count = logged = 7; });
    EXPECT_EQ(control.GetServerLogCount(), 7);
    EXPECT_EQ(logged, 7);
    instance.SetActive(false);
    // Stopping the engine also takes its server away.
    EXPECT_EQ(instance.Handle().Server(), nullptr);
  }
  // A second set of globals in the same process: the factory given to the first instance must not
  // carry over to this one.
  TVEDRIXGlobals globals;
  TVEDRIXEngineInstance& instance = globals.EngineInstance();
  make_server_engine(instance);
  EXPECT_EQ(ErrorText([&] { instance.SetActive(true); }), "No database server is available to this engine");
}

}  // namespace
}  // namespace vedrix
