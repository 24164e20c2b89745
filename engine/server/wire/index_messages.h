// The index requests of a remote cursor, each described once (see
// wire_fields.h): add a primary or secondary index, delete one index, and
// delete all of them (a position prefix alone, TPositionPrefix). Each
// replies with the cursor state (TStateReply).
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "engine/server/wire/cursor_messages.h"
#include "engine/server/wire/table_messages.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

// Peers from 4.25 on send (and read) the data-lost flag of a new index.
inline constexpr TEngineVersion kIndexDataLostVersion = 42500;

struct TAddIndexRequest {
  TPositionPrefix Position;
  TIndexDefinitionItem Definition;
  bool Progress = false;
  TSince<bool, kIndexDataLostVersion> DataLost;
  bool operator==(const TAddIndexRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TAddIndexRequest::Position, &TAddIndexRequest::Definition,
                                             &TAddIndexRequest::Progress, &TAddIndexRequest::DataLost};
};

struct TDeleteIndexRequest {
  TPositionPrefix Position;
  std::string Name;
  bool operator==(const TDeleteIndexRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TDeleteIndexRequest::Position, &TDeleteIndexRequest::Name};
};

}  // namespace vedrix
