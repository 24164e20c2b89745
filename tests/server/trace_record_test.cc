// The packed form of a remote session's trace record: every field at its
// offset, texts as short strings cut to 255 characters.
#include <gtest/gtest.h>

#include <string>

#include "engine/lib/fixed_codec.h"
#include "engine/server/wire/trace_record.h"

namespace vedrix {
namespace {

TEST(TraceRecord, FieldsSitAtTheirOffsets) {
  TDataTraceRecord record;
  record.DateTime = 46000.5;
  record.EventType = teReply;
  record.ElapsedTime = 0x01020304;
  record.RemoteEncryption = true;
  record.RemoteCompression = 6;
  record.RemoteHost = std::string(300, 'h');
  record.RemoteAddress = "10.0.0.5";
  record.RemotePort = 12005;
  record.RemoteService = "vedrix";
  record.RemoteUser = "alice";
  record.RemoteRequestID = 0;
  record.RemoteRequestName = "";
  record.RemoteRequestSize = 0;
  record.RemoteReplyResultID = 11287;
  record.RemoteReplyResultName = "VEDRIX_REMOTEINVLOGIN";
  record.RemoteReplySize = 77;

  const auto bytes = EncodeTraceRecord(record);
  // The size does not depend on the texts: six of them at 256 bytes each (a length byte and 255
  // characters) make 1536, and the other fields take 31.
  ASSERT_EQ(bytes.size(), 1567u);
  const std::uint8_t* p = bytes.data();
  EXPECT_EQ(DecodeDouble(p + 0), 46000.5);
  EXPECT_EQ(p[8], teReply);
  EXPECT_EQ(DecodeFixed32(p + 9), 0x01020304u);
  EXPECT_EQ(p[13], 1);
  EXPECT_EQ(p[14], 6);
  EXPECT_EQ(p[15], 255);  // 300 characters cut to the short string's 255
  EXPECT_EQ(DecodeShortString(p + 271, 256), "10.0.0.5");
  EXPECT_EQ(DecodeInt32(p + 527), 12005);
  EXPECT_EQ(DecodeShortString(p + 531, 256), "vedrix");
  EXPECT_EQ(DecodeShortString(p + 787, 256), "alice");
  // The request's number, name and size fill bytes 1043 to 1304 even in a reply, so the reply's
  // fields start at 1305 in both kinds of record.
  EXPECT_EQ(DecodeFixed16(p + 1305), 11287);
  EXPECT_EQ(DecodeShortString(p + 1307, 256), "VEDRIX_REMOTEINVLOGIN");
  EXPECT_EQ(DecodeInt32(p + 1563), 77);

  TDataTraceRecord expected = record;
  // Decoding cannot bring back the 45 characters cut off, so the expected host is shortened before
  // the comparison.
  expected.RemoteHost.resize(255);
  EXPECT_EQ(DecodeTraceRecord(bytes), expected);

  TDataTraceRecord request;
  // This record fills the request fields that were zero or empty above, which shows that their
  // offsets hold real values too.
  request.EventType = teRequest;
  request.RemoteRequestID = 1040;
  request.RemoteRequestName = "REQUEST_GETEVENT";
  request.RemoteRequestSize = 123;
  const auto request_bytes = EncodeTraceRecord(request);
  EXPECT_EQ(DecodeFixed16(request_bytes.data() + 1043), 1040);
  EXPECT_EQ(DecodeShortString(request_bytes.data() + 1045, 256), "REQUEST_GETEVENT");
  EXPECT_EQ(DecodeInt32(request_bytes.data() + 1301), 123);
}

}  // namespace
}  // namespace vedrix
