#include "engine/server/server/client_callbacks.h"

#include "engine/server/server/connection_thread.h"
#include "engine/server/wire/wire_fields.h"
#include "engine/server/wire/wire_reader.h"
#include "engine/server/wire/wire_writer.h"

namespace vedrix {
namespace {

TConnection& ConnectionOf(void* client_data) { return *static_cast<TConnection*>(client_data); }

}  // namespace

void ProgressToClient(void* client_data, std::uint16_t percent) {
  ConnectionOf(client_data).CallClient(kProgressCallback, [&](TMessageWriter& w) { w.PackWord(percent); }, false);
}

void AbortProgressToClient(void* client_data, std::uint16_t percent, bool& abort) {
  const auto answer = ConnectionOf(client_data).CallClient(
      kAbortProgressCallback,
      [&](TMessageWriter& w) {
        w.PackWord(percent);
        w.PackBoolean(abort);
      },
      true);
  abort = answer == nullptr ? true : answer->UnpackBoolean();
}

void SteppedProgressToClient(void* client_data, const std::string& step, std::uint16_t percent) {
  ConnectionOf(client_data)
      .CallClient(
          kSteppedProgressCallback,
          [&](TMessageWriter& w) {
            w.PackString(step);
            w.PackWord(percent);
          },
          false);
}

void LogToClient(void* client_data, const std::string& text) {
  ConnectionOf(client_data).CallClient(kLogCallback, [&](TMessageWriter& w) { w.PackString(text); }, false);
}

void DataLostToClient(void* client_data, std::uint8_t cause, const std::string& context, bool& continue_,
                      bool& stop_asking) {
  const auto answer = ConnectionOf(client_data)
                          .CallClient(
                              kDataLostCallback,
                              [&](TMessageWriter& w) {
                                PackMessage(w, TDataLostCallbackItems{cause, context, continue_, stop_asking});
                              },
                              true);
  if (answer == nullptr) {
    continue_ = false;
    return;
  }
  continue_ = answer->UnpackBoolean();
  stop_asking = answer->UnpackBoolean();
}

}  // namespace vedrix
