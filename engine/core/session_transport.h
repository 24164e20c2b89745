// TSessionTransport: the transport half of a remote data session, through
// which every remote branch of the session, directory, table and cursor
// operations sends one request and reads its reply. Every branch follows one
// pattern:
//
//   StartRemoteRequest();
//   try {
//     CheckForConnection(true);
//     SetRequestCode(code);
//     BeginPack(); Pack(...) / PackString(...) per item; EndPack();
//     SendReceive();            // answers server callbacks in between
//     CheckForException();      // raises the reply's engine error
//     Unpack(...) / UnpackString(...) per reply item;
//   } finally { EndRemoteRequest(); }
//
// The remote session of the client/server layer implements it; nothing in
// the engine core implements it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vedrix {

class TSessionTransport {
 public:
  virtual ~TSessionTransport() = default;

  // Enters the session's request lock (the ping thread takes it too).
  virtual void StartRemoteRequest() = 0;
  // Shrinks the send and receive buffers back to 65,536 bytes and leaves the
  // request lock. Callers run it on every exit.
  virtual void EndRemoteRequest() = 0;

  // Nothing when connected and logged in; otherwise reconnects (through
  // HandleReconnect when Interactive) and raises the connection error when
  // that fails.
  virtual void CheckForConnection(bool Interactive) = 0;
  // Asks the reconnect hook and reconnects; EAbort when the user stops it,
  // 11280 when the reconnect fails.
  virtual void HandleReconnect() = 0;

  // The 16-bit request code of the pending request header.
  virtual void SetRequestCode(std::uint16_t Value) = 0;
  virtual std::uint16_t GetRequestCode() const = 0;

  // Starts the parameter block right behind the 27-byte request header.
  virtual void BeginPack() = 0;
  // Appends one item: the Int32 length, then the bytes.
  virtual void Pack(const void* Buffer, std::int32_t BufferSize) = 0;
  virtual void PackString(const std::string& Text) = 0;
  // Completes the message (compression, header with the signature digest,
  // size rounded up to a multiple of 8, encryption from byte 20 on an
  // encrypted connection) and keeps a copy of the finished header.
  virtual void EndPack() = 0;

  // Writes the message; on failure disconnects and raises 11276.
  virtual void Send() = 0;
  // Reads replies until one is final or a server callback arrives that the
  // session does not answer itself; then CallbackType names it and the
  // unpack position is behind the callback's first item.
  virtual void Receive(std::uint16_t& CallbackType) = 0;
  // Sends the packed request and waits for the final reply, answering
  // server callbacks; reconnects once when the connection breaks.
  virtual void SendReceive() = 0;

  // Result code of the last reply: 0 success, 11284 server callback, else
  // an engine error code.
  virtual std::uint16_t GetResultCode() const = 0;
  // UnpackException when the last reply's result code is not 0.
  virtual void CheckForException() = 0;
  // Unpacks the error context of the reply and raises its result code
  // through the engine's RaiseError with the remote location as remote name.
  virtual void UnpackException() = 0;

  // Copies the next reply item into Buffer and returns its length. Raises
  // 15002 when the item would run past the reply or past BufferSize.
  virtual std::int32_t Unpack(void* Buffer, std::int32_t BufferSize) = 0;
  // The next reply item as 8-bit text; returns its length. Raises 15002
  // when the item would run past the reply.
  virtual std::int32_t UnpackString(std::string& Text) = 0;

  // The whole receive buffer of the last reply.
  virtual std::span<const std::uint8_t> GetReceiveBuffer() const = 0;
  // Host name, else address, of the server; empty for a local session.
  virtual std::string GetRemoteLocation() const = 0;

  // Sends the session options (request 40) and raises the reply's error.
  virtual void SetSessionParams() = 0;
  // Logs out when logged in and closes the connection.
  virtual void Disconnect() = 0;
};

}  // namespace vedrix
