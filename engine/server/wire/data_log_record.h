// The server log record: 416 packed little-endian bytes that travel
// unchanged to the engine's log hook and over the wire in the reply to the
// log-record request. Texts are short strings (a length byte and at most the
// field's characters); longer texts are cut.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/server/wire/wire_format.h"

namespace vedrix {

inline constexpr std::size_t kDataLogRecordSize = 416;

enum TLogCategory : std::uint8_t { lcInformation = 0, lcWarning = 1, lcError = 2 };

enum TLogEventType : std::uint8_t {
  leNone, leServerStart, leServerStop, leConnect, leReconnect, leDisconnect, leLogin, leLogout,
  leDeadSession, leNoSession, leAddressBlock, leMaxConnect, leInvalidLogin, leLoginDenied,
  leConfiguration, leScheduledEvent, leEncryptionMismatch, leVersionMismatch
};

struct TDataLogRecord {
  double DateTime = 0;  // local time, TDateTime
  std::uint8_t Category = lcInformation;
  std::uint8_t EventType = leNone;
  std::string Text{};               // at most 255
  TEngineVersion ServerVersion = kWireEngineVersion;
  TEngineVersion ClientVersion = 0;
  std::string ClientAddress{};      // at most 60
  bool ClientEncrypted = false;
  std::string ClientUser{};         // at most 30
  std::uint16_t ClientRequest = 0;
  std::string ClientRequestName{};  // at most 30
  std::int32_t ClientThread = 0;
  std::int32_t ClientSession = 0;

  bool operator==(const TDataLogRecord&) const = default;
};

// The 416 bytes of `record`, texts cut to their fields.
std::array<std::uint8_t, kDataLogRecordSize> EncodeLogRecord(const TDataLogRecord& record);
TDataLogRecord DecodeLogRecord(const std::array<std::uint8_t, kDataLogRecordSize>& bytes);

}  // namespace vedrix
