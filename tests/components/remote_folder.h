// The remote run of a component test program (remote_suite.h): the
// program's default session becomes a remote session logged in to a
// database server in this process that serves the test's folder, and a
// database component attached by TRemoteFolder reaches the folder through
// the server instead of opening it locally. On a local run it only sets the
// database's folder.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/vedrix_engine.h"
#include "remote_suite.h"

namespace vedrix::testing_components {

class TRemoteFolder {
 public:
  // Points `database` at `folder`: directly, or through the loopback server,
  // which serves each folder under the server database name it was first
  // attached with (`remote_name`), to the test's user with `rights` (every
  // right for the first name).
  void Attach(TVEDRIXGlobals& globals, TVEDRIXDatabase& database, const std::string& folder,
              const std::string& remote_name = "db", TDatabaseRights rights = kAllDatabaseRights) {
    if (!test::RemoteSuite()) {
      database.SetDirectory(folder);
      return;
    }
    if (server_ == nullptr) {
      TVEDRIXEngineInstance& instance = globals.EngineInstance();
      instance.SetActive(true);
      server_ = std::make_unique<test::TLoopbackDatabase>(instance.Handle(), folder, remote_name);
      served_.insert(remote_name);
      TVEDRIXSession& session = globals.DefaultSession();
      session.Close();
      ConnectSession(session);
    } else if (served_.insert(remote_name).second) {
      server_->AddDatabase(remote_name, folder, rights);
    }
    database.SetRemoteDatabase(remote_name);
  }

  // A session of the test's own: remote on the remote run (after the first
  // Attach), left as it is on a local one.
  void AttachSession(TVEDRIXSession& session) {
    if (server_ != nullptr) ConnectSession(session);
  }

  // The default session logs out before the server stops; call before the
  // process-wide objects go.
  void Release(TVEDRIXGlobals& globals) {
    if (server_ == nullptr) return;
    globals.DefaultSession().Close();
    server_.reset();
  }

 private:
  void ConnectSession(TVEDRIXSession& session) {
    session.SetSessionType(TSessionType::stRemote);
    session.SetRemoteAddress("127.0.0.1");
    session.SetRemotePort(server_->Server().MainPort());
    session.SetRemoteUser("alice");
    session.SetRemotePassword("secret");
  }

  std::unique_ptr<test::TLoopbackDatabase> server_;
  std::set<std::string> served_;  // the server's database names
};

}  // namespace vedrix::testing_components
