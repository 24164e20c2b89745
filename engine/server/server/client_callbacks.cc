#include "engine/server/server/client_callbacks.h"

#include "engine/server/server/connection_thread.h"
#include "engine/server/wire/callback_messages.h"
#include "engine/server/wire/wire_reader.h"
#include "engine/server/wire/wire_writer.h"

namespace vedrix {
namespace {

TConnection& ConnectionOf(void* client_data) { return *static_cast<TConnection*>(client_data); }

// Sends `call` as a callback of `type`; with `wait_for_answer` returns the
// answer (nullptr when none came).
template <typename TCall>
std::unique_ptr<TMessageReader> Call(TConnection& connection, std::uint16_t type, const TCall& call,
                                     bool wait_for_answer) {
  return connection.CallClient(
      type, [&](TMessageWriter& w) { PackMessage(w, call, connection.ClientVersion); }, wait_for_answer);
}

}  // namespace

void ProgressToClient(void* client_data, std::uint16_t percent) {
  Call(ConnectionOf(client_data), kProgressCallback, TProgressCall{percent}, false);
}

void AbortProgressToClient(void* client_data, std::uint16_t percent, bool& abort) {
  TConnection& connection = ConnectionOf(client_data);
  const auto answer = Call(connection, kAbortProgressCallback, TAbortProgressCall{percent, abort}, true);
  abort = answer == nullptr ? true : UnpackMessage<TAbortProgressAnswer>(*answer, connection.ClientVersion).Abort;
}

void SteppedProgressToClient(void* client_data, const std::string& step, std::uint16_t percent) {
  Call(ConnectionOf(client_data), kSteppedProgressCallback, TSteppedProgressCall{step, percent}, false);
}

void LogToClient(void* client_data, const std::string& text) {
  Call(ConnectionOf(client_data), kLogCallback, TLogCall{text}, false);
}

void DataLostToClient(void* client_data, std::uint8_t cause, const std::string& context, bool& continue_,
                      bool& stop_asking) {
  TConnection& connection = ConnectionOf(client_data);
  const auto answer =
      Call(connection, kDataLostCallback, TDataLostCallbackItems{cause, context, continue_, stop_asking}, true);
  if (answer == nullptr) {
    continue_ = false;
    return;
  }
  const auto given = UnpackMessage<TDataLostAnswer>(*answer, connection.ClientVersion);
  continue_ = given.Continue;
  stop_asking = given.StopAsking;
}

}  // namespace vedrix
