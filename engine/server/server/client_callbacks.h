// The engine hooks that send a long operation's reports to the client of
// the connection given as their client data, as the server's calls to its
// client (callback_types.h).
#pragma once

#include <cstdint>
#include <string>

#include "engine/server/wire/callback_types.h"

namespace vedrix {

// Hooks for engine objects; `client_data` is the request's TConnection.
void ProgressToClient(void* client_data, std::uint16_t percent);
// Asks the client; without an answer the operation aborts.
void AbortProgressToClient(void* client_data, std::uint16_t percent, bool& abort);
void SteppedProgressToClient(void* client_data, const std::string& step, std::uint16_t percent);
void LogToClient(void* client_data, const std::string& text);
// Asks the client; without an answer the operation stops.
void DataLostToClient(void* client_data, std::uint8_t cause, const std::string& context, bool& continue_,
                      bool& stop_asking);

}  // namespace vedrix
