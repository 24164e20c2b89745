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
#include "engine/server/client/client_transport.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

class TRemoteRequest {
 public:
  TRemoteRequest(TRemoteSession& Session, TRequestCode Code);
  // Takes the request lock to read the reply of a request sent ahead
  // (SendAhead) with `Ticket`: Claimed() says whether that reply is still
  // waiting; if not (another request came between and dropped it), nothing
  // was sent and the caller asks again.
  struct TAhead {
    std::uint64_t Ticket = 0;
  };
  TRemoteRequest(TRemoteSession& Session, TAhead Ahead);
  ~TRemoteRequest();
  TRemoteRequest(const TRemoteRequest&) = delete;
  TRemoteRequest& operator=(const TRemoteRequest&) = delete;

  TMessageWriter& Items() { return session_.Request(); }
  // Sends the request and returns the final reply, answering the server's
  // callbacks meanwhile (TRemoteSession::ReceiveAnswering); raises what a
  // handler raised, else the server's error.
  TMessageReader& Run(const TRemoteCallbackAnswer& Answer = {});
  // Sends the request without waiting for its reply and returns the
  // ticket that claims the reply (0 when it could not be sent).
  std::uint64_t SendAhead();
  bool Claimed() const { return claimed_; }
  // The reply of a claimed request, as Run returns it.
  TMessageReader& Receive(const TRemoteCallbackAnswer& Answer = {});

 private:
  TRemoteSession& session_;
  bool claimed_ = false;
};

}  // namespace vedrix
