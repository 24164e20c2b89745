// Suites that run twice: once on a local session, and once more through a
// database server on the loopback interface. CTest starts such a program a
// second time with VEDRIX_REMOTE_SUITE=1 (vedrix_remote_suite in
// tests/CMakeLists.txt); its fixture then takes the directory it works on
// from a TLoopbackDatabase instead of opening the folder locally, and every
// cursor and statement it makes goes to the server.
//
// A case that is local by nature (it reads the table files, the tree or a
// local-only object) says so with VEDRIX_LOCAL_ONLY("why") as its first
// line; the remote run then skips it with that reason.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/server/client/client_transport.h"
#include "engine/server/server/database_server.h"
#include "engine/server/client/remote_directory.h"
#include "engine/server/server/request_table.h"
#include "engine/server/server/server_configuration.h"

namespace vedrix::test {

// Whether this run of the program goes through the loopback server.
inline bool RemoteSuite() {
  const char* value = std::getenv("VEDRIX_REMOTE_SUITE");
  return value != nullptr && std::string_view(value) == "1";
}

#define VEDRIX_LOCAL_ONLY(reason)                    \
  if (::vedrix::test::RemoteSuite()) {               \
    GTEST_SKIP() << "local by nature: " << (reason); \
  }

// A database server in this process on `engine`, serving the folder
// `folder` as database `name` to the user "alice" (password "secret", every
// right), and any number of clients logged in to it, each a remote data
// session with that database open. The engine is the process's one engine
// object: the server and its clients share it, as an engine that is both a
// server and a client of itself would. Clients close before the server.
class TLoopbackDatabase {
 public:
  TLoopbackDatabase(TDataEngine& engine, const std::string& folder, const std::string& name = "db")
      : engine_(engine), name_(name) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vedrix-loopback-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    scratch_ = pattern;
    TServerParams params;
    params.ServerName = "Loopback";
    params.ServerDescription = "Loopback test server";
    params.ServerMainAddress = "127.0.0.1";
    params.ServerAdminAddress = "127.0.0.1";
    params.ServerMainThreadCacheSize = 4;
    params.ServerAdminThreadCacheSize = 1;
    params.ServerConfigFileName = (scratch_ / "loopback").string();
    server_ = std::make_unique<TDataServer>(engine_, params);
    TConfiguration& configuration = server_->Configuration();
    configuration.AddUser("alice", "secret", "", false, 100);
    bool directory_error = false;
    configuration.AddDatabase(name_, "", folder, directory_error);
    if (directory_error) throw std::runtime_error("loopback database folder refused: " + folder);
    configuration.AddDatabaseUser(name_, "alice", kAllDatabaseRights);
    TServerSettings settings = configuration.GetServer();
    settings.MaxConnect = 100;
    settings.ConnectTimeout = 5;
    settings.DeadInterval = 0;
    settings.TempDirectory = scratch_.string();
    configuration.ModifyServer(settings);
    server_->StartMainServer();
  }
  ~TLoopbackDatabase() {
    while (!clients_.empty()) {
      TClient& client = clients_.back();
      if (client.Directory != nullptr) client.Session->CloseDataDirectory(client.Directory, false);
      engine_.CloseDataSession(client.Session);
      clients_.pop_back();
    }
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }
  TLoopbackDatabase(const TLoopbackDatabase&) = delete;
  TLoopbackDatabase& operator=(const TLoopbackDatabase&) = delete;

  // A new client connection with the database open; it lives as long as
  // this object. With strict change detection its server session notices
  // other users' changes at every read, as cursors of one local directory
  // see each other's at once.
  TDataDirectory& NewClient(bool strict_change_detection = false) {
    TClient client;
    TRemoteSettings settings;
    settings.StrictChangeDetection = strict_change_detection;
    settings.Port = server_->MainPort();
    settings.UserName = "alice";
    settings.Password = "secret";
    settings.TimeOut = std::chrono::seconds(30);
    client.Transport = std::make_unique<TRemoteSession>(settings);
    client.Transport->Connect();
    client.Transport->Login();
    client.Session = StartRemoteDataSession(engine_, *client.Transport);
    client.Directory = client.Session->OpenDataDirectory(name_, "", false, false, false);
    clients_.push_back(std::move(client));
    return *clients_.back().Directory;
  }

  // Serves `folder` as one more database `name` to "alice", with `rights`.
  void AddDatabase(const std::string& name, const std::string& folder,
                   TDatabaseRights rights = kAllDatabaseRights) {
    TConfiguration& configuration = server_->Configuration();
    bool directory_error = false;
    configuration.AddDatabase(name, "", folder, directory_error);
    if (directory_error) throw std::runtime_error("loopback database folder refused: " + folder);
    configuration.AddDatabaseUser(name, "alice", rights);
  }

  TDataServer& Server() { return *server_; }

 private:
  struct TClient {
    std::unique_ptr<TRemoteSession> Transport;
    TDataSession* Session = nullptr;
    TDataDirectory* Directory = nullptr;
  };

  TDataEngine& engine_;
  std::string name_;
  std::filesystem::path scratch_;
  std::unique_ptr<TDataServer> server_;
  std::vector<TClient> clients_;
};

}  // namespace vedrix::test
