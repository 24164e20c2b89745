// The message codec: frame sizes, the compression byte rule, the cipher
// range, the signature check and round trips of every item kind.
#include <cmath>
#include <limits>
#include <string>

#include "engine/lib/fixed_codec.h"
#include "engine/lib/request_codes.h"
#include "engine/server/wire/wire_blocks.h"
#include "wire_test_support.h"

namespace vedrix::test {
namespace {

using WireCodecTest = WireTest;

TEST_F(WireCodecTest, EmptyBlockIsA32ByteMessage) {
  writer_.BeginPack();
  const auto message = Finish(writer_, REQUEST_PING, {});
  // The header takes 27 bytes: the signature in 0 to 15, the total size at 16, the compression
  // byte at 20, the code at 21 and the block size at 23. Without items, those 27 are padded to the
  // next multiple of 8, which is 32.
  ASSERT_EQ(message.size(), 32u);
  EXPECT_EQ(DecodeInt32(message.data() + 16), 32);
  EXPECT_EQ(DecodeInt32(message.data() + 23), 0);
  EXPECT_EQ(message[20], 0);
  EXPECT_EQ(DecodeFixed16(message.data() + 21), 1);
  const TMD5Digest sig = DigestOf("VEDRIX_SIG");
  EXPECT_TRUE(std::equal(sig.begin(), sig.end(), message.begin()));
  reader_.BeginUnpack(message, {.Signatures = &signatures_});
  // After unpacking, the size is header plus block, 27 + 0; the field on the wire counted the
  // padding as well.
  EXPECT_EQ(reader_.Header().TotalSize, 27);
  EXPECT_EQ(reader_.RemainingReplySize(), 0u);
}

// Preferred level 6: the byte sent and the level used per block size and
// peer version. A block of N bytes is one item of N - 4 bytes.
TEST_F(WireCodecTest, CompressionByteFollowsBlockSizeAndPeerVersion) {
  struct Case {
    std::size_t block;
    TEngineVersion peer;
    std::uint8_t byte;
  };
  // For newer peers, blocks up to 16 bytes go uncompressed (60), those up to 1024 at level 1 (61),
  // and 1025 bytes at the preferred level (6). The 41000 peer gets a plain 6 at each size tried,
  // while 41100 already gets 60.
  const Case cases[] = {
      {16, 43100, 60}, {17, 43100, 61}, {1024, 43100, 61}, {1025, 43100, 6},
      {16, 41000, 6},  {17, 41000, 6},  {1025, 41000, 6},  {16, 41100, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.block << " peer " << c.peer);
    writer_.BeginPack();
    const std::string item(c.block - 4, 'x');
    writer_.PackString(item);
    ASSERT_EQ(writer_.BlockSize(), c.block);
    const auto message = Finish(writer_, 800, {.PreferredLevel = 6, .PeerVersion = c.peer});
    EXPECT_EQ(message[20], c.byte);
    EXPECT_EQ(message.size() % 8, 0u);
    reader_.BeginUnpack(message, {.Signatures = &signatures_});
    EXPECT_EQ(reader_.PreferredLevel(), 6);
    // The reader reports the block's size after inflating, which is what the writer had before
    // compressing.
    EXPECT_EQ(reader_.Header().BlockSize, static_cast<std::int32_t>(c.block));
    std::string back;
    reader_.UnpackString(back);
    EXPECT_EQ(back, item);
  }
}

TEST_F(WireCodecTest, CompressionByteDecodesBothLevels) {
  // From 10 up, the tens digit is the preferred level and the units digit the level used: 61 means
  // 6 preferred, 1 used. A single digit stands for both.
  EXPECT_EQ(UsedLevelOf(61), 1);
  EXPECT_EQ(PreferredLevelOf(61), 6);
  EXPECT_EQ(UsedLevelOf(60), 0);
  EXPECT_EQ(PreferredLevelOf(60), 6);
  EXPECT_EQ(UsedLevelOf(6), 6);
  EXPECT_EQ(PreferredLevelOf(6), 6);
  // The level used comes first, the preferred one second. Equal levels collapse to one digit, so 9
  // and 9 give 9, not 99.
  EXPECT_EQ(EncodeCompressionByte(1, 9), 91);
  EXPECT_EQ(EncodeCompressionByte(9, 9), 9);
}

TEST_F(WireCodecTest, EncryptionChangesOnlyBytes20To27OfA32ByteMessage) {
  TWireCipher cipher;
  writer_.BeginPack();
  const auto plain = Finish(writer_, 123, {});
  // BeginPack starts the writer over, so the two messages differ by the cipher alone.
  writer_.BeginPack();
  const auto enciphered = Finish(writer_, 123, {.Cipher = &cipher});
  ASSERT_EQ(enciphered.size(), 32u);
  for (std::size_t i = 0; i < 32; ++i) {
    // Signature and total size stay readable, so a receiver can learn the frame's length before
    // deciphering. Of the 12 bytes from 20 on, one whole 8-byte block is enciphered and the last 4
    // stay as they are.
    if (i < 20 || i >= 28) {
      EXPECT_EQ(enciphered[i], plain[i]) << "byte " << i;
    }
  }
  EXPECT_FALSE(std::equal(plain.begin() + 20, plain.begin() + 28, enciphered.begin() + 20));
  // The same eight bytes as one Blowfish-CBC block from a zero vector.
  TBlowfishContext context;
  // The cipher's key is the 16-byte MD5 digest of the password, not the password's characters.
  const TMD5Digest key = DigestOf("brindlequay");
  BlowfishInit(context, key.data(), key.size(), nullptr);
  std::uint8_t block[8];
  // With a zero vector, the first CBC block equals the bare block cipher's output, so a single
  // block call gives the bytes to expect.
  BlowfishEncryptBlock(context, plain.data() + 20, block);
  EXPECT_TRUE(std::equal(block, block + 8, enciphered.begin() + 20));

  reader_.BeginUnpack(enciphered, {.Signatures = &signatures_, .Cipher = &cipher});
  EXPECT_EQ(reader_.Code(), 123);
}

TEST_F(WireCodecTest, WrongEncryptionPasswordIsRefused) {
  TWireCipher sender("secret");
  TWireCipher receiver("other");
  writer_.BeginPack();
  writer_.PackString("payload payload payload");
  const auto message = Finish(writer_, 50, {.Cipher = &sender});
  // A wrong password has no error code of its own: the signature is sent in plain and still
  // matches, but the fields behind it decipher to nonsense and the frame is refused as malformed.
  EXPECT_EQ(RaisedCode([&] { reader_.BeginUnpack(message, {.Signatures = &signatures_, .Cipher = &receiver}); }),
            kWireFramingError);
}

TEST_F(WireCodecTest, DefaultSignatureIsAcceptedByAnEngineWithAnotherSignature) {
  TSignatureCheck other("ACME_SIG");
  TMessageWriter default_writer(DigestOf("VEDRIX_SIG"));
  default_writer.BeginPack();
  const auto bytes = default_writer.EndPack(1, {});
  EXPECT_NO_THROW(reader_.BeginUnpack(bytes, {.Signatures = &other}));
  TMessageWriter own_writer(other.Own());
  own_writer.BeginPack();
  const auto own = own_writer.EndPack(1, {});
  EXPECT_NO_THROW(reader_.BeginUnpack(own, {.Signatures = &other}));
  // Acceptance covers the engine's own signature and the default one; a third is refused like any
  // damaged frame.
  TMessageWriter stranger(DigestOf("STRANGER"));
  stranger.BeginPack();
  const auto strange = stranger.EndPack(1, {});
  EXPECT_EQ(RaisedCode([&] { reader_.BeginUnpack(strange, {.Signatures = &other}); }), kWireFramingError);
}

// Every item kind, in one message, under each of plain, compressed,
// enciphered, and compressed and enciphered.
TEST_F(WireCodecTest, EveryItemKindRoundTrips) {
  TWireCipher cipher("k");
  struct Mode {
    const char* name;
    std::uint8_t level;
    bool encrypt;
  };
  const Mode modes[] = {{"plain", 0, false}, {"compressed", 9, false}, {"enciphered", 0, true}, {"both", 1, true}};
  const std::string text_with_high_bytes = "Gr\xFC\xDF" "e\x80\x00z";
  const std::string high(text_with_high_bytes.data(), 8);
  std::vector<std::uint8_t> raw(768);
  // 7 is odd, so the low bytes run through all 256 values, three times over in 768 bytes.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7);
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    writer_.BeginPack();
    writer_.PackBoolean(true);
    writer_.PackBoolean(false);
    writer_.PackByte(0xFE);
    writer_.PackWord(0xBEEF);
    writer_.PackInt32(std::numeric_limits<std::int32_t>::min());
    writer_.PackInt64(-1234567890123456789LL);
    writer_.PackDouble(45000.75);
    writer_.PackCurrency(kWireEngineVersion);
    writer_.PackString("");
    writer_.PackString(high);
    writer_.Pack(raw.data(), raw.size());
    writer_.PackInt32(7);  // handle
    TCursorInfo info{.RecordNumber = 3, .PhysicalRecordNumber = 9, .RecordCount = 10, .PhysicalRecordsUsed = 11,
                     .LastAutoIncValue = 12, .LastUpdated = 45123.5, .TotalRecordCount = 13,
                     .Bookmark = {1, 2, 3, 4, 5, 6, 7, 8}, .Bof = false, .Eof = true};
    PackCursorInfo(writer_, info);
    TResultSetInfo result{.CursorHandle = 44, .TableName = "Result", .Exclusive = true, .Temporary = true,
                          .ResultSet = true, .SourceTable = false};
    PackResultSetInfo(writer_, result);
    // The empty buffer shows that a BLOB without bytes keeps its place in the list; the one of
    // 3000 bytes gives the compressing modes something to shrink.
    const std::vector<std::vector<std::uint8_t>> blobs = {{}, {9, 8, 7}, std::vector<std::uint8_t>(3000, 0x55)};
    PackBlobBuffers(writer_, blobs);
    const auto message =
        Finish(writer_, 0, {.PreferredLevel = mode.level, .Cipher = mode.encrypt ? &cipher : nullptr});
    reader_.BeginUnpack(message, {.Signatures = &signatures_, .Cipher = mode.encrypt ? &cipher : nullptr});
    // An item is a length and its bytes, with no mark of its type, so the reads must follow the
    // packing order exactly.
    EXPECT_TRUE(reader_.UnpackBoolean());
    EXPECT_FALSE(reader_.UnpackBoolean());
    EXPECT_EQ(reader_.UnpackByte(), 0xFE);
    EXPECT_EQ(reader_.UnpackWord(), 0xBEEF);
    EXPECT_EQ(reader_.UnpackInt32(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(reader_.UnpackInt64(), -1234567890123456789LL);
    EXPECT_EQ(reader_.UnpackDouble(), 45000.75);
    EXPECT_EQ(reader_.UnpackCurrency(), 43100);
    // Filled beforehand, so that reading an empty string has to clear the target and not just
    // leave it alone.
    std::string text = "not empty";
    EXPECT_EQ(reader_.UnpackString(text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(reader_.UnpackString(text), 8);
    EXPECT_EQ(text, high);
    std::vector<std::uint8_t> raw_back(768);
    EXPECT_EQ(reader_.Unpack(raw_back.data(), raw_back.size()), 768);
    EXPECT_EQ(raw_back, raw);
    EXPECT_EQ(reader_.UnpackInt32(), 7);
    // The 8 is the longest bookmark the reader accepts, exactly the length packed above.
    EXPECT_EQ(UnpackCursorInfo(reader_, 8), info);
    EXPECT_EQ(UnpackResultSetInfo(reader_), result);
    EXPECT_EQ(UnpackBlobBuffers(reader_, blobs.size(), 1 << 20), blobs);
    EXPECT_EQ(reader_.RemainingReplySize(), 0u);
  }
}

TEST_F(WireCodecTest, ErrorItemsCarryLineAndColumnOnlyTowardsNewerPeers) {
  const TErrorContext context{.UserName = "u", .DatabaseName = "d", .TableName = "t", .FieldName = "f",
                              .IndexName = "i", .Message = "m", .ProcedureName = "p", .EventName = "e",
                              .Line = 4, .Column = 17};
  // The two versions lie on either side of 40900, the first that gets the position.
  for (const TEngineVersion peer : {TEngineVersion{43100}, TEngineVersion{40800}}) {
    SCOPED_TRACE(peer);
    writer_.BeginPack();
    PackErrorItems(writer_, context, peer);
    const auto message = Finish(writer_, VEDRIX_REMOTENOTAUTH, {});
    reader_.BeginUnpack(message, {.Signatures = &signatures_});
    // Reader and writer must be given the same peer version. With 40800 neither handles line and
    // column, so both stay 0 and the block is still used up.
    const TErrorContext back = UnpackErrorItems(reader_, peer);
    EXPECT_EQ(back.UserName, "u");
    EXPECT_EQ(back.EventName, "e");
    EXPECT_EQ(back.Message, "m");
    EXPECT_EQ(back.Line, peer >= 40900 ? 4 : 0);
    EXPECT_EQ(back.Column, peer >= 40900 ? 17 : 0);
    EXPECT_EQ(reader_.RemainingReplySize(), 0u);
  }
}

TEST_F(WireCodecTest, ForeignExceptionsTravelAsUnknownErrorWithTheirMessage) {
  writer_.BeginPack();
  // The code is returned, not packed: the caller puts it into the frame's header, where
  // reader_.Code() finds it, and the block carries the context alone.
  const auto code = PackExceptionItems(writer_, std::runtime_error("disk on fire"), kWireEngineVersion);
  EXPECT_EQ(code, VEDRIX_REMOTEUNKNOWN);
  reader_.BeginUnpack(Finish(writer_, code, {}), {.Signatures = &signatures_});
  EXPECT_EQ(reader_.Code(), VEDRIX_REMOTEUNKNOWN);
  const TErrorContext back = UnpackErrorItems(reader_, kWireEngineVersion);
  EXPECT_EQ(back.Message, "disk on fire");
  EXPECT_EQ(back.UserName, "");

  writer_.BeginPack();
  try {
    // Raised through the engine to get a real engine exception with its context. Were nothing
    // thrown, the block would stay empty and the reads below would fail.
    engine_.RaiseError(VEDRIX_REMOTENOTAUTH, {.UserName = "bob", .DatabaseName = "Sales"});
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(PackExceptionItems(writer_, e, kWireEngineVersion), VEDRIX_REMOTENOTAUTH);
  }
  reader_.BeginUnpack(Finish(writer_, VEDRIX_REMOTENOTAUTH, {}), {.Signatures = &signatures_});
  const TErrorContext engine_back = UnpackErrorItems(reader_, kWireEngineVersion);
  EXPECT_EQ(engine_back.UserName, "bob");
  EXPECT_EQ(engine_back.DatabaseName, "Sales");
}

}  // namespace
}  // namespace vedrix::test
