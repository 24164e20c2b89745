// The remote run of a component test program (remote_suite.h): the
// program's default session becomes a remote session logged in to a
// database server in this process that serves the test's folder, and a
// database component attached by TRemoteFolder reaches the folder through
// the server instead of opening it locally. On a local run it only sets the
// database's folder.
#pragma once

#include <memory>
#include <string>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/vedrix_engine.h"
#include "remote_suite.h"

namespace vedrix::testing_components {

class TRemoteFolder {
 public:
  // Points `database` at `folder`: directly, or through the loopback server.
  void Attach(TVEDRIXGlobals& globals, TVEDRIXDatabase& database, const std::string& folder) {
    if (!test::RemoteSuite()) {
      database.SetDirectory(folder);
      return;
    }
    if (server_ == nullptr) {
      TVEDRIXEngineInstance& instance = globals.EngineInstance();
      instance.SetActive(true);
      server_ = std::make_unique<test::TLoopbackDatabase>(instance.Handle(), folder);
      TVEDRIXSession& session = globals.DefaultSession();
      session.Close();
      session.SetSessionType(TSessionType::stRemote);
      session.SetRemoteAddress("127.0.0.1");
      session.SetRemotePort(server_->Server().MainPort());
      session.SetRemoteUser("alice");
      session.SetRemotePassword("secret");
    }
    database.SetRemoteDatabase("db");
  }

  // The default session logs out before the server stops; call before the
  // process-wide objects go.
  void Release(TVEDRIXGlobals& globals) {
    if (server_ == nullptr) return;
    globals.DefaultSession().Close();
    server_.reset();
  }

 private:
  std::unique_ptr<test::TLoopbackDatabase> server_;
};

}  // namespace vedrix::testing_components
