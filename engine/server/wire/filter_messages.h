// The filter requests of remote cursors and their replies, each described
// once (see wire_fields.h): add a filter given as a packed evaluation tree
// or one that asks the client about each record, drop, activate and
// deactivate a filter, and rate a packed tree against a cursor's indexes.
// The server names filters by ids of the session; filter 0 is the null
// handle, which stands for every filter of the cursor.
#pragma once

#include <cstdint>
#include <tuple>

#include "engine/server/wire/cursor_messages.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

// Peers before 4.11 send one more item with a new filter, which nothing
// reads; from 4.06 on the activation reply carries the filter's execution
// time.
inline constexpr TEngineVersion kFilterExtraItemVersion = 41100;
inline constexpr TEngineVersion kFilterTimeVersion = 40600;
// A packed evaluation tree: an Int32 size, then the tree as one item of
// exactly that size.
struct TPackedTree {
  TWireBytes Bytes;
  bool operator==(const TPackedTree&) const = default;

  void WireEncode(TMessageWriter& writer) const {
    writer.PackInt32(static_cast<std::int32_t>(Bytes.size()));
    writer.Pack(Bytes.data(), Bytes.size());
  }
  void WireDecode(TMessageReader& reader) {
    const std::int32_t size = reader.UnpackInt32();
    if (size < 0 || size > kMaxBlockBytes) RaiseFramingError("packed tree size out of range");
    const auto bytes = reader.UnpackRaw();
    if (bytes.size() != static_cast<std::size_t>(size)) RaiseFramingError("packed tree size disagrees with its item");
    Bytes.assign(bytes.begin(), bytes.end());
  }
};

// The item older peers send after the existing-bitmaps flag.
using TOldFilterItem = TUntil<TWireBytes, kFilterExtraItemVersion>;

// The server always frees its copy of the tree; the flag travels for the
// peers that read it.
struct TAddExpressionFilterRequest {
  std::int32_t Cursor = 0;
  TPackedTree Tree;
  bool FreeTokens = true;
  bool UseExisting = false;
  TOldFilterItem OldItem;
  bool CalculateCosts = false;
  bool operator==(const TAddExpressionFilterRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TAddExpressionFilterRequest::Cursor,      &TAddExpressionFilterRequest::Tree,
                 &TAddExpressionFilterRequest::FreeTokens,  &TAddExpressionFilterRequest::UseExisting,
                 &TAddExpressionFilterRequest::OldItem,     &TAddExpressionFilterRequest::CalculateCosts};
};
// The new filter's id and its rating against the cursor's indexes.
struct TAddExpressionFilterReply {
  std::int32_t Filter = 0;
  std::uint8_t Level = 0;
  bool operator==(const TAddExpressionFilterReply&) const = default;
  static constexpr auto kFields = std::tuple{&TAddExpressionFilterReply::Filter, &TAddExpressionFilterReply::Level};
};

// A callback filter has nothing to rate; the costs flag travels for the
// peers that read it.
struct TAddCallbackFilterRequest {
  std::int32_t Cursor = 0;
  bool UseExisting = false;
  TOldFilterItem OldItem;
  bool CalculateCosts = false;
  bool operator==(const TAddCallbackFilterRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TAddCallbackFilterRequest::Cursor, &TAddCallbackFilterRequest::UseExisting,
                 &TAddCallbackFilterRequest::OldItem, &TAddCallbackFilterRequest::CalculateCosts};
};
// The new filter's id.
struct TFilterId {
  std::int32_t Filter = 0;
  bool operator==(const TFilterId&) const = default;
  static constexpr auto kFields = std::tuple{&TFilterId::Filter};
};

// Drop, activate or deactivate a filter (0: every filter of the cursor);
// drop and deactivate answer the cursor state (TStateReply).
struct TFilterRequest {
  TPositionPrefix Position;
  std::int32_t Filter = 0;
  bool operator==(const TFilterRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TFilterRequest::Position, &TFilterRequest::Filter};
};
struct TActivateFilterReply {
  TSince<double, kFilterTimeVersion> ExecutionTime;
  TCursorInfo State;
  bool operator==(const TActivateFilterReply&) const = default;
  static constexpr auto kFields = std::tuple{&TActivateFilterReply::ExecutionTime, &TActivateFilterReply::State};
};

}  // namespace vedrix
