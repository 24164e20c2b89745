// Trace record layout.
#include "engine/server/wire/trace_record.h"

#include "engine/lib/fixed_codec.h"

namespace vedrix {

// Converts a trace record to and from a packed byte array of fixed size, in which each value sits
// at a constant offset. EncodeTraceRecord and DecodeTraceRecord share no table of offsets, so a
// change to the layout has to be made in both.
std::array<std::uint8_t, kTraceRecordSize> EncodeTraceRecord(const TDataTraceRecord& record) {
  std::array<std::uint8_t, kTraceRecordSize> bytes{};
  std::uint8_t* p = bytes.data();
  EncodeDouble(p + 0, record.DateTime);
  p[8] = record.EventType;
  EncodeFixed32(p + 9, record.ElapsedTime);
  p[13] = record.RemoteEncryption ? 1 : 0;
  p[14] = record.RemoteCompression;
  // Each offset is the previous one plus the width of its field: this string takes 256 bytes from
  // 15, so the next begins at 271. Widening one field shifts all that follow.
  EncodeShortString(p + 15, 256, record.RemoteHost);
  EncodeShortString(p + 271, 256, record.RemoteAddress);
  EncodeInt32(p + 527, record.RemotePort);
  EncodeShortString(p + 531, 256, record.RemoteService);
  EncodeShortString(p + 787, 256, record.RemoteUser);
  EncodeFixed16(p + 1043, record.RemoteRequestID);
  EncodeShortString(p + 1045, 256, record.RemoteRequestName);
  EncodeInt32(p + 1301, record.RemoteRequestSize);
  EncodeFixed16(p + 1305, record.RemoteReplyResultID);
  EncodeShortString(p + 1307, 256, record.RemoteReplyResultName);
  EncodeInt32(p + 1563, record.RemoteReplySize);
  return bytes;
}

// Reads the fields at the offsets the encoder wrote them to. The array type fixes the length, so
// no size check is needed here.
TDataTraceRecord DecodeTraceRecord(const std::array<std::uint8_t, kTraceRecordSize>& bytes) {
  const std::uint8_t* p = bytes.data();
  TDataTraceRecord record;
  record.DateTime = DecodeDouble(p + 0);
  record.EventType = p[8];
  record.ElapsedTime = DecodeFixed32(p + 9);
  // Any nonzero byte counts as true, while the encoder writes exactly 1.
  record.RemoteEncryption = p[13] != 0;
  record.RemoteCompression = p[14];
  record.RemoteHost = DecodeShortString(p + 15, 256);
  record.RemoteAddress = DecodeShortString(p + 271, 256);
  record.RemotePort = DecodeInt32(p + 527);
  record.RemoteService = DecodeShortString(p + 531, 256);
  record.RemoteUser = DecodeShortString(p + 787, 256);
  record.RemoteRequestID = DecodeFixed16(p + 1043);
  record.RemoteRequestName = DecodeShortString(p + 1045, 256);
  record.RemoteRequestSize = DecodeInt32(p + 1301);
  record.RemoteReplyResultID = DecodeFixed16(p + 1305);
  record.RemoteReplyResultName = DecodeShortString(p + 1307, 256);
  record.RemoteReplySize = DecodeInt32(p + 1563);
  return record;
}

}  // namespace vedrix
