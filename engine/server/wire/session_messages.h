// The requests that open, resume and set up a session, each described once
// (see wire_fields.h): connect and reconnect with their replies, the login
// block, the session's engine settings and the removal of its in-memory
// tables.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "engine/server/wire/wire_fields.h"

namespace vedrix {

// Servers from 4.23 on send their build number (and what they read beyond
// their version's requests) after their version; clients from 4.23 on read
// them.
inline constexpr TEngineVersion kBuildNumberVersion = 42300;
// Servers from 4.20 on take the request that removes a client's in-memory
// tables.
inline constexpr TEngineVersion kMemoryTablesVersion = 42000;

// Who connects: the client's version, whether it enciphers, and the
// process and thread that identify it when it comes back.
struct TConnectRequest {
  TEngineVersion Version = kWireEngineVersion;
  bool Encrypted = false;
  std::string Process;
  std::int32_t Thread = 0;
  bool operator==(const TConnectRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TConnectRequest::Version, &TConnectRequest::Encrypted,
                                             &TConnectRequest::Process, &TConnectRequest::Thread};
};

// The session the server opened and its version. What follows depends on
// that version, so a client reads TServerBuildItems with it.
struct TConnectReply {
  std::int32_t Session = 0;
  TEngineVersion Version = kWireEngineVersion;
  bool operator==(const TConnectReply&) const = default;
  static constexpr auto kFields = std::tuple{&TConnectReply::Session, &TConnectReply::Version};
};

// The server's build number and the requests it reads beyond its version's
// (the main server only; clients that do not know the item never read it).
struct TServerBuildItems {
  TSince<std::int32_t, kBuildNumberVersion> Build;
  TSince<TTrailing<std::int32_t>, kBuildNumberVersion> Features;
  bool operator==(const TServerBuildItems&) const = default;
  static constexpr auto kFields = std::tuple{&TServerBuildItems::Build, &TServerBuildItems::Features};
};

// A session taken up again on a new connection: the connect items with the
// session's id after the version, and last the secret the login handed out
// (older clients send none).
struct TReconnectRequest {
  TEngineVersion Version = kWireEngineVersion;
  std::int32_t Session = 0;
  bool Encrypted = false;
  std::string Process;
  std::int32_t Thread = 0;
  TTrailing<TWireBytes> Secret{};
  bool operator==(const TReconnectRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TReconnectRequest::Version, &TReconnectRequest::Session, &TReconnectRequest::Encrypted,
                 &TReconnectRequest::Process, &TReconnectRequest::Thread,  &TReconnectRequest::Secret};
};

// The enciphered block of user name and password, after its size.
struct TLoginRequest {
  std::int32_t Size = 0;
  TWireBytes Block;
  bool operator==(const TLoginRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TLoginRequest::Size, &TLoginRequest::Block};
};

// The secret a reconnect of the session must show; servers that hand out
// none send nothing.
struct TLoginReply {
  TTrailing<TWireBytes> Secret{};
  bool operator==(const TLoginReply&) const = default;
  static constexpr auto kFields = std::tuple{&TLoginReply::Secret};
};

// The engine settings of the client's session.
struct TSessionParamsRequest {
  bool ForceBufferFlush = false;
  bool StrictChangeDetection = false;
  std::uint8_t LockRetries = 0;
  std::uint16_t LockWait = 0;
  std::uint8_t LockProtocol = 0;
  std::uint16_t Progress = 0;
  bool operator==(const TSessionParamsRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TSessionParamsRequest::ForceBufferFlush, &TSessionParamsRequest::StrictChangeDetection,
                 &TSessionParamsRequest::LockRetries,      &TSessionParamsRequest::LockWait,
                 &TSessionParamsRequest::LockProtocol,     &TSessionParamsRequest::Progress};
};

// Removes the in-memory tables of the client's computer (named by at most
// 15 characters).
struct TRemoveMemoryTablesRequest {
  std::string Computer;
  bool operator==(const TRemoveMemoryTablesRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TRemoveMemoryTablesRequest::Computer};
};

}  // namespace vedrix
