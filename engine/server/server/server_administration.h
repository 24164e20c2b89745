// TServerAdministration: the administration operations (administration.h)
// acting on the database server of this process, and the functions that
// find and build that server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/server/wire/administration.h"
#include "engine/server/wire/admin_types.h"
#include "engine/server/wire/data_log_record.h"
#include "engine/server/server/server_session.h"

namespace vedrix {

class TDataServer;

// The administration of the server `server` in this process.
// Both the administration interface of the server layer and the one the
// engine object's facade forwards to.
class TServerAdministration final : public IServerAdministration, public TServerAdministrationBase {
 public:
  explicit TServerAdministration(TDataServer& server) : server_(server) {}

  // GetMemoryUsage: the process's resident memory in bytes.
  VEDRIX_ADMIN_OPERATIONS(VEDRIX_ADMIN_OVERRIDE)
  // The admin listener is started and stopped only on the server itself.
  void StartAdminServer() override;
  void StopAdminServer() override;
  void StartMainServer() override { StartServer(); }
  void StopMainServer() override { StopServer(); }
  std::int32_t GetMainPort() const;
  std::int32_t GetAdminPort() const;

 private:
  [[noreturn]] void Raise(std::uint16_t code, TErrorContext context) const;

  TDataServer& server_;
};

// The resident memory of this process in bytes (0 when the system does not
// tell).
double ProcessMemoryUsage();

// The server of `engine`, or null (a client engine, or an engine not yet
// started).
TDataServer* ServerOf(TDataEngine& engine);
// `server` as the database server it is, or null.
TDataServer* AsDataServer(TDataServerBase* server);
// Builds the database server for the engine that is starting as a server
// and starts its admin and main listeners; the engine core calls it
// through its server factory.
std::unique_ptr<TDataServerBase> CreateDatabaseServer(const TServerParams& params);

}  // namespace vedrix
