// A database server for the remote benchmarks: on loopback with a free
// port, its configuration file and temporary files in `work`, and user
// "bench" (password "pw") holding every right on database `database` in
// `folder`. The caller starts it (after installing any handlers).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/engine.h"
#include "engine/server/server/database_server.h"

namespace vedrix::bench {

// `max_connect` 0 keeps the configuration's default connection limit.
inline std::unique_ptr<TDataServer> MakeBenchServer(TDataEngine& engine, const std::filesystem::path& work,
                                                    const std::string& database,
                                                    const std::filesystem::path& folder,
                                                    std::int32_t max_connect = 0) {
  TServerParams params;
  params.ServerName = "Bench";
  params.ServerMainAddress = "127.0.0.1";
  params.ServerMainThreadCacheSize = 4;
  params.ServerConfigFileName = (work / "bench").string();
  auto server = std::make_unique<TDataServer>(engine, params);
  TConfiguration& configuration = server->Configuration();
  configuration.AddUser("bench", "pw", "", false, 100);
  bool directory_error = false;
  configuration.AddDatabase(database, "", folder.string(), directory_error);
  configuration.AddDatabaseUser(database, "bench", kAllDatabaseRights);
  TServerSettings settings = configuration.GetServer();
  if (max_connect > 0) settings.MaxConnect = max_connect;
  settings.TempDirectory = work.string();
  configuration.ModifyServer(settings);
  return server;
}

}  // namespace vedrix::bench
