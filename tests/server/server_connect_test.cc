// Connect and login: the refusal codes in their order, login retries and
// limits, what a connection may send before it has a session or a user,
// and the server's small rules (configuration file name, log record).
#include <gtest/gtest.h>

#include "server_test_support.h"

namespace vedrix::test {
namespace {

// One row of the refusal table. Setup changes the server before the client exists, and Client
// changes what the client sends; either may be empty. Expected is 0 when the client should get in.
struct TRefusalCase {
  const char* Name;
  std::function<void(TServerRig&)> Setup;
  std::function<void(TRemoteSettings&)> Client;
  bool AtLogin;  // refused at login rather than at connect
  int Expected;
};

TEST(ServerConnect, RefusalCodesOfConnectAndLogin) {
  // Several causes share a code on purpose of the protocol's answers: a blocked and a not allowed
  // address look the same, as do a wrong password and an unknown user. The connection limit and
  // the user's own limit also share one code, but the first shows at connect and the second only
  // at login, with the right password.
  const std::vector<TRefusalCase> cases = {
      {"accepted", {}, {}, true, 0},
      {"max connections", [](TServerRig& r) { r.ChangeSettings([](auto& s) { s.MaxConnect = 0; }); }, {}, false,
       VEDRIX_REMOTEMAXCONNECT},
      {"address blocked",
       [](TServerRig& r) { r.ChangeSettings([](auto& s) { s.BlockAddresses = {"127.0.0.*"}; }); }, {}, false,
       VEDRIX_REMOTEADDRESSBLOCK},
      {"address not allowed",
       [](TServerRig& r) { r.ChangeSettings([](auto& s) { s.AuthAddresses = {"10.*"}; }); }, {}, false,
       VEDRIX_REMOTEADDRESSBLOCK},
      {"logins denied", [](TServerRig& r) { r.ChangeSettings([](auto& s) { s.DenyNewLogins = true; }); }, {}, true,
       VEDRIX_REMOTENOLOGIN},
      {"wrong password", {}, [](TRemoteSettings& c) { c.Password = "guess"; }, true, VEDRIX_REMOTEINVLOGIN},
      {"unknown user", {}, [](TRemoteSettings& c) { c.UserName = "mallory"; }, true, VEDRIX_REMOTEINVLOGIN},
      {"user limit",
       [](TServerRig& r) { r.Configuration().ModifyUser("alice", "secret", "", false, 0); }, {}, true,
       VEDRIX_REMOTEMAXCONNECT},
  };
  for (const TRefusalCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerRig rig;
    // Calling an empty std::function throws, so rows without a change must be skipped here and for
    // Client below.
    if (c.Setup) c.Setup(rig);
    TRemoteSettings settings = rig.ClientSettings();
    if (c.Client) c.Client(settings);
    TRemoteSession client(settings);
    const int at_connect = ErrorOf([&] { client.Connect(); });
    // The value -1 marks a login that was not tried. If connect fails in a row that should fail at
    // login, or in the accepted row, the comparison below then fails too.
    const int at_login = at_connect != 0 ? -1 : ErrorOf([&] { client.Login(); });
    EXPECT_EQ(c.AtLogin ? at_login : at_connect, c.Expected);
    EXPECT_EQ(client.LoggedIn(), c.Expected == 0);
    // A refused connect leaves no session behind; a refused login ends the
    // client's connection and with it the session that never logged in.
    EXPECT_TRUE(TServerRig::WaitFor([&] { return rig.Server().SessionCount() == (c.Expected == 0 ? 1 : 0); }));
  }
}

TEST(ServerConnect, VersionAndEncryptionChecksCloseTheConnection) {
  struct TCase {
    TEngineVersion Version;
    bool EncryptedOnly;
    int Expected;
  };
  // The rows sit on the edges of the accepted range: 39999 is refused, 40000 accepted and 50000
  // refused again. In the last row the version is accepted in itself, and the plain connection is
  // what the server refuses.
  for (const TCase& c : {TCase{39999, false, VEDRIX_REMOTEVERSION}, TCase{50000, false, VEDRIX_REMOTEVERSION},
                         TCase{40000, false, 0}, TCase{43100, true, VEDRIX_REMOTEENCRYPTREQ}}) {
    SCOPED_TRACE(c.Version);
    TServerRig rig(c.EncryptedOnly);
    TRawClient raw(rig.Port());
    raw.Connect(c.Version);
    ASSERT_TRUE(raw.Receive());
    EXPECT_EQ(raw.Reply().Code(), c.Expected);
    if (c.Expected != 0) {
      // A refusal is a readable reply that holds just the code, and only then does the connection
      // close, so the client can tell the reason from a lost connection.
      EXPECT_EQ(raw.Reply().RemainingReplySize(), 0u);
      EXPECT_TRUE(raw.ClosedByServer());
    } else {
      // Items are unpacked in the order the server packed them, so the number has to be read
      // before the version.
      EXPECT_GT(raw.Reply().UnpackInt32(), 0);
      EXPECT_EQ(raw.Reply().UnpackCurrency(), kWireEngineVersion);
    }
  }
  // An encrypted client passes the encrypted-only server and works.
  TServerRig rig(true);
  TRemoteSettings settings = rig.ClientSettings();
  settings.Encrypted = true;
  settings.Compression = 6;
  TRemoteSession client(settings);
  client.Connect();
  client.Login();
  // A request after login shows that encryption and compression carry on past the handshake, in
  // both directions.
  Request(client, REQUEST_GETSERVERDESC);
  std::string text;
  client.Reply().UnpackString(text);
  EXPECT_EQ(text, "Test server");
}

TEST(ServerConnect, LoginRetriesAskTheCallbackAndStopAfterThreeFailures) {
  TServerRig rig;
  TRemoteSettings settings = rig.ClientSettings();
  settings.Password = "wrong";
  {
    TRemoteSession client(settings);
    int asked = 0;
    client.OnLogin = [&](std::string& user, std::string& password) {
      ++asked;
      user = "alice";
      // The password from the settings is the first try, "still wrong" the second and "secret" the
      // third, so the callback runs twice before the login succeeds.
      password = asked == 1 ? "still wrong" : "secret";
      return true;
    };
    client.Connect();
    client.Login();  // refused once, then the same connection logs in
    EXPECT_TRUE(client.LoggedIn());
    EXPECT_EQ(asked, 2);
    client.Logout();
  }
  TRemoteSession client(settings);
  int asked = 0;
  client.OnLogin = [&](std::string& user, std::string& password) {
    ++asked;
    user = "alice";
    password = "nope";
    return true;
  };
  client.Connect();
  EXPECT_EQ(ErrorOf([&] { client.Login(); }), VEDRIX_REMOTEINVLOGIN);
  // Three failures need only two questions: the first try uses the settings, and after the third
  // failure the client gives up without asking again.
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(client.Connected());
  // Two failures of the first client, three of the second.
  EXPECT_EQ(rig.LogCount("Invalid login"), 5);
}

TEST(ServerConnect, GuessingIsLimitedPerConnectionAndPerAddress) {
  TServerRig rig;
  // The connection limit is lower than the address limit, so the two can be reached one after the
  // other. Delays of a few milliseconds keep the test quick, and the window of 60 seconds is long
  // enough that no failure expires during it.
  rig.Server().LoginThrottle().SetLimits({.PerConnection = 2,
                                          .PerAddress = 3,
                                          .Window = std::chrono::seconds(60),
                                          .FirstDelay = std::chrono::milliseconds(1),
                                          .MaxDelay = std::chrono::milliseconds(5)});
  TRawClient raw(rig.Port());
  raw.Connect();
  ASSERT_TRUE(raw.Receive());
  // Both failures still get their answer. The second reaches the limit of 2, and the server closes
  // the connection after that reply.
  for (int i = 0; i < 2; ++i) {
    raw.Login("alice", "guess");
    ASSERT_TRUE(raw.Receive());
    EXPECT_EQ(raw.Reply().Code(), VEDRIX_REMOTEINVLOGIN);
  }
  EXPECT_TRUE(raw.ClosedByServer());
  // The address has one failure left; after it even the right password is
  // refused until the window passes.
  TRemoteSettings wrong = rig.ClientSettings();
  wrong.Password = "guess";
  // This client has no login callback, so it makes a single try. Added to the two failures above
  // it brings the address to its limit of 3, although the connection is new.
  TRemoteSession guesser(wrong);
  guesser.Connect();
  EXPECT_EQ(ErrorOf([&] { guesser.Login(); }), VEDRIX_REMOTEINVLOGIN);
  TRemoteSession right(rig.ClientSettings());
  right.Connect();
  // The right password gets the same code as a wrong one, so the answer does not tell that the
  // limit was the cause.
  EXPECT_EQ(ErrorOf([&] { right.Login(); }), VEDRIX_REMOTEINVLOGIN);
}

TEST(ServerConnect, OnlyConnectPingReconnectAndLogoutBeforeASession) {
  TServerRig rig;
  TRawClient raw(rig.Port());
  raw.Send(REQUEST_GETSERVERNAME);
  ASSERT_TRUE(raw.Receive());
  EXPECT_EQ(raw.Reply().Code(), VEDRIX_REMOTEINVREQUEST);
  raw.Send(REQUEST_PING);  // never answered
  // Since the ping gets no answer, the next reply belongs to this login. An answered ping would
  // put the replies one step out of line with the requests.
  raw.Send(REQUEST_LOGIN);
  ASSERT_TRUE(raw.Receive());
  EXPECT_EQ(raw.Reply().Code(), VEDRIX_REMOTEINVREQUEST);
  // With a session but no user: login only.
  raw.Connect();
  ASSERT_TRUE(raw.Receive());
  EXPECT_EQ(raw.Reply().Code(), 0);
  // A second connect request is refused like any other code once the session exists. None of these
  // refusals ends the connection, which the login below relies on.
  for (TRequestCode code : {REQUEST_GETSERVERNAME, REQUEST_GETDBNAMES, REQUEST_CONNECTPARAMS}) {
    raw.Send(code);
    ASSERT_TRUE(raw.Receive());
    EXPECT_EQ(raw.Reply().Code(), VEDRIX_REMOTEINVREQUEST) << code;
  }
  raw.Login("alice", "secret");
  ASSERT_TRUE(raw.Receive());
  EXPECT_EQ(raw.Reply().Code(), 0);
  raw.Send(REQUEST_GETSERVERNAME);
  ASSERT_TRUE(raw.Receive());
  std::string name;
  raw.Reply().UnpackString(name);
  EXPECT_EQ(name, "Rig");
  // An admin-only code stays refused after login, and the connection lives.
  raw.Send(REQUEST_GETUSERNAMES);
  ASSERT_TRUE(raw.Receive());
  EXPECT_EQ(raw.Reply().Code(), VEDRIX_REMOTEINVREQUEST);
}

TEST(ServerConnect, ReconnectNeedsTheSameProcessAndThread) {
  TServerRig rig;
  auto client = rig.LoggedInClient();
  const std::int32_t id = client->RemoteId();
  // Disconnect drops the connection without logging out, so the session stays on the server and
  // can be claimed again.
  client->Disconnect();
  // The server notices the closed connection in its own time. Without this wait the session could
  // still count as connected, and the last case would be refused for that reason.
  ASSERT_TRUE(TServerRig::WaitFor([&] { return rig.Server().ConnectedSessionCount() == 0; }));
  struct TCase {
    std::int32_t Id;
    std::string Identity;
    std::int32_t Thread;
    int Expected;
  };
  const std::string identity = ClientProcessIdentity();
  std::string other_case = identity;
  // Swapping the case of every letter gives an identity that differs only in case. The cast to
  // unsigned char is needed because these functions are undefined for negative char values.
  for (char& c : other_case) c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
  // The secret the client got at login; every case shows it, so only the
  // identity decides.
  const TReconnectSecret secret = rig.Server().Sessions(TServerKind::kMain).Find(id)->ReconnectSecret();
  // The accepted case has to come last, because it binds the session to a new connection. Each
  // earlier row changes one thing, the identity, the thread or the id, and leaves the session free
  // for the next.
  for (const TCase& c : {TCase{id, "otherpc1", ClientThreadValue(), VEDRIX_REMOTECONNECT},
                         TCase{id, identity, ClientThreadValue() + 1, VEDRIX_REMOTECONNECT},
                         TCase{id + 1000, identity, ClientThreadValue(), VEDRIX_REMOTECONNECT},
                         TCase{id, other_case, ClientThreadValue(), 0}}) {
    TRawClient raw(rig.Port());
    // The fields have no names on the wire, so their order is the format, with the secret as the
    // last item.
    raw.Send(REQUEST_RECONNECT, [&](TMessageWriter& w) {
      w.PackCurrency(kWireEngineVersion);
      w.PackInt32(c.Id);
      w.PackBoolean(false);
      w.PackString(c.Identity);
      w.PackInt32(c.Thread);
      w.Pack(secret.data(), secret.size());
    });
    ASSERT_TRUE(raw.Receive());
    EXPECT_EQ(raw.Reply().Code(), c.Expected) << c.Identity << " " << c.Thread;
  }
}

TEST(ServerConnect, OwnPasswordAndRightsOnlyForTheSessionsUser) {
  TServerRig rig;
  rig.Configuration().AddUser("bob", "bobpw", "", false, 10);
  bool folder_error = false;
  ASSERT_TRUE(rig.Configuration().AddDatabase("Sales", "", rig.Configuration().GetServer().TempDirectory, folder_error));
  ASSERT_TRUE(rig.Configuration().AddDatabaseUser("Sales", "alice", 3));
  auto client = rig.LoggedInClient();
  // The request itself only brings back a reply. CheckForException turns an error code in it into
  // an exception, from which ErrorOf gets the number; without an exception ErrorOf gives 0.
  auto change = [&](const std::string& user) {
    Request(*client, REQUEST_MODIFYUSERPASSWORD, [&](TMessageWriter& w) {
      w.PackString(user);
      w.PackString("new");
    });
    client->CheckForException();
  };
  // Alice may not change Bob's password, and the answer says there is no such user although Bob
  // exists. The login check below shows that his password was left alone.
  EXPECT_EQ(ErrorOf([&] { change("bob"); }), VEDRIX_REMOTENOUSER);
  EXPECT_TRUE(rig.Configuration().LoginUser("bob", "bobpw"));
  // The session belongs to "alice", so comparing the names must ignore case for this to count as
  // her own account.
  EXPECT_EQ(ErrorOf([&] { change("ALICE"); }), 0);
  EXPECT_TRUE(rig.Configuration().LoginUser("alice", "new"));

  auto rights = [&](const std::string& database, const std::string& user) {
    Request(*client, REQUEST_GETDBUSER, [&](TMessageWriter& w) {
      w.PackString(database);
      w.PackString(user);
    });
    client->CheckForException();
    return client->Reply().UnpackInt32();
  };
  EXPECT_EQ(rights("Sales", "alice"), 3);
  // Asking about another user's rights is refused, while a missing database has a code of its own,
  // as the next line shows.
  EXPECT_EQ(ErrorOf([&] { rights("Sales", "bob"); }), VEDRIX_REMOTENODBUSER);
  EXPECT_EQ(ErrorOf([&] { rights("Nowhere", "alice"); }), VEDRIX_REMOTENODB);
  Request(*client, REQUEST_GETDBNAMES);
  // The reply starts with the number of names, and Sales is the only database in the rig.
  EXPECT_EQ(client->Reply().UnpackInt32(), 1);
}

TEST(ServerConnect, ConfigurationFileNameRule) {
  struct TCase {
    const char* Given;
    const char* Expected;
  };
  // Blanks around the name are cut off, and an empty rest gives the default name. The ending is
  // added unless the name already ends in it in any case, so "srv.cfg" becomes "srv.cfg.scf". Only
  // the end counts, so ".scf" in a folder name does not.
  for (const TCase& c : {TCase{"", "quorve.scf"}, TCase{"  \t", "quorve.scf"}, TCase{" srv ", "srv.scf"},
                         TCase{"srv.SCF", "srv.SCF"}, TCase{"srv.cfg", "srv.cfg.scf"},
                         TCase{"dir.scf/srv", "dir.scf/srv.scf"}}) {
    EXPECT_EQ(ConfigurationFileNameFor(c.Given), c.Expected) << c.Given;
  }
}

TEST(ServerConnect, LogRecordLayout) {
  // Text has 300 characters and the address 70, both more than their fields hold, so the record
  // also shows how too long values are cut.
  TDataLogRecord record{.DateTime = 46000.5, .Category = lcWarning, .EventType = leMaxConnect,
                        .Text = std::string(300, 't'), .ClientVersion = 42300,
                        .ClientAddress = std::string(70, 'a'), .ClientEncrypted = true,
                        .ClientUser = "alice", .ClientRequest = 20, .ClientRequestName = "REQUEST_LOGIN",
                        .ClientThread = 7, .ClientSession = 9};
  const auto bytes = EncodeLogRecord(record);
  EXPECT_EQ(bytes[8], lcWarning);
  EXPECT_EQ(bytes[9], leMaxConnect);
  // Strings are stored as a length byte followed by a field of fixed size. The text's length is at
  // 10 and its characters fill 11 to 265, so the next field starts at 266 whatever the text's real
  // length.
  EXPECT_EQ(bytes[10], 255);
  EXPECT_EQ(bytes[266], 43100 & 0xFF);
  EXPECT_EQ(bytes[282], 60);
  EXPECT_EQ(bytes[343], 1);
  EXPECT_EQ(bytes[344], 5);
  // The request code takes the two bytes 375 and 376. The name's length follows at 377, and 13 is
  // the number of characters in "REQUEST_LOGIN".
  EXPECT_EQ(bytes[375], 20);
  EXPECT_EQ(bytes[377], 13);
  EXPECT_EQ(bytes[408], 7);
  EXPECT_EQ(bytes[412], 9);
  const TDataLogRecord back = DecodeLogRecord(bytes);
  // The cut happens when encoding, so decoding gives the first 255 and 60 characters, while values
  // that fit come back whole.
  EXPECT_EQ(back.Text, std::string(255, 't'));
  EXPECT_EQ(back.ClientAddress, std::string(60, 'a'));
  EXPECT_EQ(back.ClientUser, "alice");
  EXPECT_EQ(back.ClientSession, 9);
}

}  // namespace
}  // namespace vedrix::test
