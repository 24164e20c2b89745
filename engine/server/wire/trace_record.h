// The trace record of a remote session: one per traced connect, reconnect,
// disconnect, request sent or reply received, handed to the session's trace
// hook. EncodeTraceRecord gives its 1567-byte packed form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vedrix {

inline constexpr std::size_t kTraceRecordSize = 1567;

enum TTraceEventType : std::uint8_t { teConnect = 0, teReconnect = 1, teDisconnect = 2, teRequest = 3, teReply = 4 };

struct TDataTraceRecord {
  double DateTime = 0;  // local time, TDateTime
  std::uint8_t EventType = teConnect;
  std::uint32_t ElapsedTime = 0;  // milliseconds the step took
  bool RemoteEncryption = false;
  std::uint8_t RemoteCompression = 0;
  std::string RemoteHost{};     // each text at most 255
  std::string RemoteAddress{};
  std::int32_t RemotePort = 0;
  std::string RemoteService{};
  std::string RemoteUser{};
  std::uint16_t RemoteRequestID = 0;  // request events, else 0
  std::string RemoteRequestName{};
  std::int32_t RemoteRequestSize = 0;
  std::uint16_t RemoteReplyResultID = 0;  // reply events, else 0
  std::string RemoteReplyResultName{};
  std::int32_t RemoteReplySize = 0;

  bool operator==(const TDataTraceRecord&) const = default;
};

// The packed little-endian record, texts as short strings cut to 255.
std::array<std::uint8_t, kTraceRecordSize> EncodeTraceRecord(const TDataTraceRecord& record);
TDataTraceRecord DecodeTraceRecord(const std::array<std::uint8_t, kTraceRecordSize>& bytes);

}  // namespace vedrix
