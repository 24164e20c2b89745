// The exchange requests of a remote cursor, each described once (see
// wire_fields.h): import and export of a delimited text file on the
// server, and the binary table stream in both directions. Load replies
// with the cursor state (TStateReply).
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "engine/server/wire/blob_messages.h"
#include "engine/server/wire/cursor_messages.h"
#include "engine/server/wire/table_messages.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

// Peers from 4.17 on send (and read) a stream's mode, and a load's errors
// flag.
inline constexpr TEngineVersion kStreamModeVersion = 41700;

// Import and export alike; Headers is read headers for an import, write
// headers for an export.
struct TTextExchangeRequest {
  TPositionPrefix Position;
  std::string FileName;
  TWireCharacter Delimiter;
  TFieldDefinitionList Fields;
  std::string DateFormat;
  std::string TimeFormat;
  TWireCharacter DecimalSeparator;
  bool Headers = false;
  bool Progress = false;
  bool operator==(const TTextExchangeRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TTextExchangeRequest::Position,   &TTextExchangeRequest::FileName,
                 &TTextExchangeRequest::Delimiter,  &TTextExchangeRequest::Fields,
                 &TTextExchangeRequest::DateFormat, &TTextExchangeRequest::TimeFormat,
                 &TTextExchangeRequest::DecimalSeparator, &TTextExchangeRequest::Headers,
                 &TTextExchangeRequest::Progress};
};
// The state, then the records moved: a trailing item older clients ignore
// and older servers do not send (read as 0).
struct TTextExchangeReply {
  TCursorInfo State;
  TTrailing<std::int32_t> Count;
  bool operator==(const TTextExchangeReply&) const = default;
  static constexpr auto kFields = std::tuple{&TTextExchangeReply::State, &TTextExchangeReply::Count};
};

// The stream travels as a sized item (at most kMaxBlockBytes).
struct TLoadStreamRequest {
  TPositionPrefix Position;
  TSizedBlob Stream;
  TSince<std::uint8_t, kStreamModeVersion> Mode;
  bool Progress = false;
  TSince<bool, kStreamModeVersion> SendErrors;
  bool operator==(const TLoadStreamRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TLoadStreamRequest::Position, &TLoadStreamRequest::Stream, &TLoadStreamRequest::Mode,
                 &TLoadStreamRequest::Progress, &TLoadStreamRequest::SendErrors};
};

// CachedUpdatesSource (sent set only, by the cache of a remote cursor)
// asks for the stream a cache fills from (mode 1; a result's carries the
// table fields its computed columns read that no column shows); older
// servers read no such item and save the plain stream.
struct TSaveStreamRequest {
  TPositionPrefix Position;
  TSince<std::uint8_t, kStreamModeVersion> Mode;
  bool Progress = false;
  TTrailing<bool> CachedUpdatesSource;
  bool operator==(const TSaveStreamRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TSaveStreamRequest::Position, &TSaveStreamRequest::Mode,
                                             &TSaveStreamRequest::Progress, &TSaveStreamRequest::CachedUpdatesSource};
};
struct TSaveStreamReply {
  TSizedBlob Stream;
  TCursorInfo State;
  bool operator==(const TSaveStreamReply&) const = default;
  static constexpr auto kFields = std::tuple{&TSaveStreamReply::Stream, &TSaveStreamReply::State};
};

}  // namespace vedrix
