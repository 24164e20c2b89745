/*
 * Sends a running operation's reports and questions to the client on whose behalf it runs. Each
 * callback turns its untyped data pointer back into the connection and packs its values as a
 * message for that client's version. Progress and log lines go out through TellClient, while the
 * abort and data-loss questions go through AskClient and copy the answer into the caller's
 * reference parameters. A question without an answer ends in the cautious choice: stop.
 */
#include "engine/server/server/client_callbacks.h"

#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/server/server/connection_thread.h"
#include "engine/server/wire/callback_messages.h"
#include "engine/server/wire/wire_reader.h"
#include "engine/server/wire/wire_writer.h"

namespace vedrix {
namespace {

TConnection& ConnectionOf(void* client_data) { return *static_cast<TConnection*>(client_data); }

// The returned function holds references to both arguments, and the callers pass a temporary as
// the call. It is therefore valid only until the end of the statement that creates it and must not
// be stored for later.
template <typename TCall>
std::function<void(TMessageWriter&)> ItemsOf(const TConnection& connection, const TCall& call) {
  return [&connection, &call](TMessageWriter& w) { PackMessage(w, call, connection.ClientVersion); };
}

}  // namespace

void RaiseUnreadableAnswer(std::uint16_t type) {
  GetEngineBase().RaiseError(VEDRIX_REMOTECALLBACKERR,
                             {.Message = "the answer to server callback " + std::to_string(type) + " is unreadable"});
}

void TellClient(TConnection& connection, std::uint16_t type, const std::function<void(TMessageWriter&)>& pack) {
  connection.CallClient(type, pack, false);
}

void ProgressToClient(void* client_data, std::uint16_t percent) {
  TConnection& connection = ConnectionOf(client_data);
  TellClient(connection, kProgressCallback, ItemsOf(connection, TProgressCall{percent}));
}

void AbortProgressToClient(void* client_data, std::uint16_t percent, bool& abort) {
  TConnection& connection = ConnectionOf(client_data);
  const auto answer = AskClient<TAbortProgressAnswer>(connection, kAbortProgressCallback,
                                                      ItemsOf(connection, TAbortProgressCall{percent, abort}));
  // The client was sent the current flag and its answer replaces it; without an answer the
  // operation is aborted.
  abort = answer ? answer->Abort : true;
}

void SteppedProgressToClient(void* client_data, const std::string& step, std::uint16_t percent) {
  TConnection& connection = ConnectionOf(client_data);
  TellClient(connection, kSteppedProgressCallback, ItemsOf(connection, TSteppedProgressCall{step, percent}));
}

void LogToClient(void* client_data, const std::string& text) {
  TConnection& connection = ConnectionOf(client_data);
  TellClient(connection, kLogCallback, ItemsOf(connection, TLogCall{text}));
}

void DataLostToClient(void* client_data, std::uint8_t cause, const std::string& context, bool& continue_,
                      bool& stop_asking) {
  TConnection& connection = ConnectionOf(client_data);
  const auto answer = AskClient<TDataLostAnswer>(
      connection, kDataLostCallback, ItemsOf(connection, TDataLostCallbackItems{cause, context, continue_, stop_asking}));
  // Without an answer the operation does not continue, and stop_asking keeps the value the caller
  // gave it.
  if (!answer) {
    continue_ = false;
    return;
  }
  continue_ = answer->Continue;
  stop_asking = answer->StopAsking;
}

}  // namespace vedrix
