// Log record layout.
#include "engine/server/wire/data_log_record.h"

#include <algorithm>

#include "engine/lib/fixed_codec.h"

namespace vedrix {
namespace {

// A short string of `capacity` characters at `dst` (length byte first).
void PutShortString(std::uint8_t* dst, const std::string& text, std::size_t capacity) {
  const std::size_t length = std::min(text.size(), capacity);
  // The length must fit in one byte, so no capacity may exceed 255; a 300-character text in a
  // 255-character field stores 255.
  dst[0] = static_cast<std::uint8_t>(length);
  std::copy_n(text.data(), length, dst + 1);
}

// Caps the stored length at the field's capacity, so a length byte of 200 in a 30-character field
// yields 30 characters and never reads into the next field.
std::string GetShortString(const std::uint8_t* src, std::size_t capacity) {
  const std::size_t length = std::min<std::size_t>(src[0], capacity);
  return std::string(reinterpret_cast<const char*>(src + 1), length);
}

}  // namespace

std::array<std::uint8_t, kDataLogRecordSize> EncodeLogRecord(const TDataLogRecord& record) {
  // Zeroed first because short texts leave the rest of their field unwritten.
  std::array<std::uint8_t, kDataLogRecordSize> bytes{};
  std::uint8_t* p = bytes.data();
  EncodeDouble(p + 0, record.DateTime);
  p[8] = record.Category;
  p[9] = record.EventType;
  // A text takes its capacity plus the length byte: 10 + 1 + 255 = 266, where the next field
  // starts. Changing a capacity shifts all later offsets, here and in DecodeLogRecord.
  PutShortString(p + 10, record.Text, 255);
  EncodeInt64(p + 266, record.ServerVersion);
  EncodeInt64(p + 274, record.ClientVersion);
  PutShortString(p + 282, record.ClientAddress, 60);
  p[343] = record.ClientEncrypted ? 1 : 0;
  PutShortString(p + 344, record.ClientUser, 30);
  EncodeFixed16(p + 375, record.ClientRequest);
  PutShortString(p + 377, record.ClientRequestName, 30);
  EncodeInt32(p + 408, record.ClientThread);
  // The last field ends at 412 + 4 = 416, exactly kDataLogRecordSize.
  EncodeInt32(p + 412, record.ClientSession);
  return bytes;
}

TDataLogRecord DecodeLogRecord(const std::array<std::uint8_t, kDataLogRecordSize>& bytes) {
  const std::uint8_t* p = bytes.data();
  TDataLogRecord record;
  record.DateTime = DecodeDouble(p + 0);
  record.Category = p[8];
  record.EventType = p[9];
  record.Text = GetShortString(p + 10, 255);
  record.ServerVersion = DecodeInt64(p + 266);
  record.ClientVersion = DecodeInt64(p + 274);
  record.ClientAddress = GetShortString(p + 282, 60);
  // Any nonzero byte reads as true, though EncodeLogRecord writes only 0 or 1.
  record.ClientEncrypted = p[343] != 0;
  record.ClientUser = GetShortString(p + 344, 30);
  record.ClientRequest = DecodeFixed16(p + 375);
  record.ClientRequestName = GetShortString(p + 377, 30);
  record.ClientThread = DecodeInt32(p + 408);
  record.ClientSession = DecodeInt32(p + 412);
  return record;
}

}  // namespace vedrix
