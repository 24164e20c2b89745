// One request of a remote directory or cursor: it holds the connection's
// request lock from construction to destruction, packs its items, and Run
// sends it and reads replies until the final one, handing each server
// callback to the requester's answer routine on this very thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/lib/request_codes.h"
#include "engine/server/client_transport.h"

namespace vedrix {

// Answers one server callback (its type; the reply's items follow). The
// answer's flags go back with request 780; nullopt sends nothing (reports).
using TRemoteCallbackAnswer = std::function<std::optional<std::vector<bool>>(std::uint16_t, TMessageReader&)>;

class TRemoteRequest {
 public:
  TRemoteRequest(TRemoteSession& Session, TRequestCode Code);
  ~TRemoteRequest();
  TRemoteRequest(const TRemoteRequest&) = delete;
  TRemoteRequest& operator=(const TRemoteRequest&) = delete;

  TMessageWriter& Items() { return session_.Request(); }
  // Sends the request and returns the final reply; raises the server's
  // error, and 11285 for a callback nobody answers.
  TMessageReader& Run(const TRemoteCallbackAnswer& Answer = {});

 private:
  TRemoteSession& session_;
};

}  // namespace vedrix
