// The calls a server makes to its client while a request runs, and the
// client's answers, each described once (see wire_fields.h). A call is the
// callback type (callback_types.h) followed by the call's items; an answer
// travels as request 780.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "engine/server/wire/callback_types.h"
#include "engine/server/wire/wire_blocks.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

// What every call begins with: its callback type.
struct TCallbackHead {
  std::uint16_t Type = 0;
  bool operator==(const TCallbackHead&) const = default;
  static constexpr auto kFields = std::tuple{&TCallbackHead::Type};
};

// Progress of a long operation, in percent.
struct TProgressCall {
  std::uint16_t Percent = 0;
  bool operator==(const TProgressCall&) const = default;
  static constexpr auto kFields = std::tuple{&TProgressCall::Percent};
};

// Progress, and the abort flag the server proposes; the client answers
// whether to abort.
struct TAbortProgressCall {
  std::uint16_t Percent = 0;
  bool Abort = false;
  bool operator==(const TAbortProgressCall&) const = default;
  static constexpr auto kFields = std::tuple{&TAbortProgressCall::Percent, &TAbortProgressCall::Abort};
};
struct TAbortProgressAnswer {
  bool Abort = false;
  bool operator==(const TAbortProgressAnswer&) const = default;
  static constexpr auto kFields = std::tuple{&TAbortProgressAnswer::Abort};
};

// The step a long operation is at, and its progress in percent.
struct TSteppedProgressCall {
  std::string Step;
  std::uint16_t Percent = 0;
  bool operator==(const TSteppedProgressCall&) const = default;
  static constexpr auto kFields = std::tuple{&TSteppedProgressCall::Step, &TSteppedProgressCall::Percent};
};

// A line of a verification's or repair's log.
struct TLogCall {
  std::string Text;
  bool operator==(const TLogCall&) const = default;
  static constexpr auto kFields = std::tuple{&TLogCall::Text};
};

// The data-lost call is TDataLostCallbackItems (callback_types.h); the
// client answers the two flags.
struct TDataLostAnswer {
  bool Continue = false;
  bool StopAsking = false;
  bool operator==(const TDataLostAnswer&) const = default;
  static constexpr auto kFields = std::tuple{&TDataLostAnswer::Continue, &TDataLostAnswer::StopAsking};
};

// Does this record pass? The record, its number and the filter asked
// (older servers name none: the client's first callback filter answers).
struct TRecordFilterCall {
  TWireBytes Record;
  std::int32_t RecordNumber = 0;
  TTrailing<std::int32_t> Filter;
  bool operator==(const TRecordFilterCall&) const = default;
  static constexpr auto kFields =
      std::tuple{&TRecordFilterCall::Record, &TRecordFilterCall::RecordNumber, &TRecordFilterCall::Filter};
};
struct TRecordFilterAnswer {
  bool Passes = false;
  bool operator==(const TRecordFilterAnswer&) const = default;
  static constexpr auto kFields = std::tuple{&TRecordFilterAnswer::Passes};
};

// A running procedure's status and progress, and the stop flag the server
// proposes (always "go on"); the client answers whether to stop.
struct TProcedureProgressCall {
  std::string Status;
  std::uint16_t Percent = 0;
  bool Stop = false;
  bool operator==(const TProcedureProgressCall&) const = default;
  static constexpr auto kFields =
      std::tuple{&TProcedureProgressCall::Status, &TProcedureProgressCall::Percent, &TProcedureProgressCall::Stop};
};
struct TProcedureProgressAnswer {
  bool Stop = false;
  bool operator==(const TProcedureProgressAnswer&) const = default;
  static constexpr auto kFields = std::tuple{&TProcedureProgressAnswer::Stop};
};

// The client's answer to a password question (the call carries no items):
// whether it gave one.
struct TPasswordAnswer {
  bool Given = false;
  bool operator==(const TPasswordAnswer&) const = default;
  static constexpr auto kFields = std::tuple{&TPasswordAnswer::Given};
};

// Clients from 4.19 on are told whether a change is being applied again.
inline constexpr TEngineVersion kRetryingVersion = 41900;

// A cached change the server could not apply: the record, the record as it
// was (zeros for an insert), its number, the change's kind, whether it is
// being applied again, and the error (its code does not travel); the
// client answers what to do with the change.
struct TCachedUpdateErrorCall {
  TWireBytes Record;
  TWireBytes OldRecord;
  std::int32_t RecordNumber = 0;
  std::uint8_t Operation = 0;
  TSince<bool, kRetryingVersion> Retrying;
  TErrorItems Error;
  bool operator==(const TCachedUpdateErrorCall&) const = default;
  static constexpr auto kFields =
      std::tuple{&TCachedUpdateErrorCall::Record,    &TCachedUpdateErrorCall::OldRecord,
                 &TCachedUpdateErrorCall::RecordNumber, &TCachedUpdateErrorCall::Operation,
                 &TCachedUpdateErrorCall::Retrying,  &TCachedUpdateErrorCall::Error};
};
struct TCachedUpdateErrorAnswer {
  std::uint8_t Response = 0;
  bool operator==(const TCachedUpdateErrorAnswer&) const = default;
  static constexpr auto kFields = std::tuple{&TCachedUpdateErrorAnswer::Response};
};

// Whether the server waits for the client's answer to a call of `type`
// (the progress, stepped-progress and log calls only report).
inline bool CallbackWaits(std::uint16_t type) {
  return type == kPasswordCallback || type == kRecordFilterCallback || type == kAbortProgressCallback ||
         type == kDataLostCallback || type == kProcedureProgressCallback || type == kCachedUpdateErrorCallback;
}

// Whether `type` is a call this format knows.
inline bool KnownCallback(std::uint16_t type) { return type <= kCachedUpdateErrorCallback; }

// Packs the answer that stands for "no answer" to a waiting call of `type`:
// no password, the record does not pass, abort, stop, fail the change. A
// client sends it when its handler is missing or failed; the server takes
// the same values when no answer comes.
inline void PackDefaultCallbackAnswer(TMessageWriter& writer, std::uint16_t type, TEngineVersion peer) {
  switch (type) {
    case kPasswordCallback:
      PackMessage(writer, TPasswordAnswer{false}, peer);
      break;
    case kRecordFilterCallback:
      PackMessage(writer, TRecordFilterAnswer{false}, peer);
      break;
    case kAbortProgressCallback:
      PackMessage(writer, TAbortProgressAnswer{true}, peer);
      break;
    case kDataLostCallback:
      PackMessage(writer, TDataLostAnswer{false, false}, peer);
      break;
    case kProcedureProgressCallback:
      PackMessage(writer, TProcedureProgressAnswer{true}, peer);
      break;
    case kCachedUpdateErrorCallback:
      PackMessage(writer, TCachedUpdateErrorAnswer{0}, peer);
      break;
    default:
      break;
  }
}

}  // namespace vedrix
