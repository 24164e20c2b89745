// TAdminClient: the remote administration requests of a remote session that
// is connected and logged in to a server's admin listener (and the one
// request a user sends to the main listener: a new password of his own).
// Each method packs its request, sends it, raises the engine error the
// server reports and unpacks the reply into its results.
//
// Without a remote session (null) nothing is sent: results keep their
// values, numbers answer 0, lists documented as cleared are cleared, the
// log record is all zero.
//
// Thread-safety: as the remote session (each request takes its lock).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/server/wire/admin_types.h"
#include "engine/server/wire/data_log_record.h"
#include "engine/server/wire/administration.h"
#include "engine/core/server_admin.h"

namespace vedrix {

class TRemoteSession;
class TMessageReader;
class TMessageWriter;

class TAdminClient final : public IServerAdministration {
 public:
  explicit TAdminClient(TRemoteSession* session) : session_(session) {}

  // ModifyUserPassword is sent to the main listener: the logged-in user's
  // own password. The settings' address lists are appended to, never
  // cleared.
  VEDRIX_ADMIN_OPERATIONS(VEDRIX_ADMIN_OVERRIDE)

  // ---- facts of the server beyond the administration interface
  double GetDateTime();
  std::string GetServerName();
  std::string GetServerDescription();
  std::string GetMainAddress();
  std::int32_t GetMainPort();
  std::int32_t GetMainThreadCacheSize();
  std::string GetAdminAddress();
  std::int32_t GetAdminPort();
  std::int32_t GetAdminThreadCacheSize();
  // The server's version from the connect reply: "4.31 Build 3"; the zero
  // values ("0.00 Build 0") before a connect or without a session.
  std::string GetEngineVersion() const;

 private:
  // One exchange: false without a remote session.
  bool Call(std::uint16_t code, const std::function<void(TMessageWriter&)>& pack,
            const std::function<void(TMessageReader&)>& unpack);
  bool ServerSendsConnectionLimit() const;
  // The peer version the descriptions are packed for and read from.
  std::int64_t PeerVersion() const;
  // A request described by `TRequest` without a reply's items.
  template <typename TRequest>
  void Send(std::uint16_t code, const TRequest& request);
  // A request (null: one without items) and its reply; without a remote
  // session the reply is the default one.
  template <typename TReply, typename TRequest>
  TReply Ask(std::uint16_t code, const TRequest* request);
  // A list of names, asked with a name (null: no items); cleared first.
  void AskNames(std::uint16_t code, const std::string* name, std::vector<std::string>& list);
  std::string AskText(std::uint16_t code);
  std::int32_t AskInt(std::uint16_t code);

  TRemoteSession* session_;
};

}  // namespace vedrix
