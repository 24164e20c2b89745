// The engine object: defaults, limits and lock layout by LargeFileSupport,
// signature digests, table versions, the cipher and compression hooks with
// their built-in fall-backs, custom functions, triggers and error answers,
// the session list, and Initialize/Reset.
#include "engine/core/engine.h"
#include "engine/core/data_file.h"

#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/lib/error_codes.h"
#include "engine/lib/crypto/md5.h"

namespace vedrix {
namespace {

using ::testing::ElementsAre;

// The test framework builds a new fixture for each test, so settings, hooks and sessions held by
// one engine do not carry over into the next test. Constructing the engine also makes it the one
// that GetDataEngine() returns, which helpers such as TestSession rely on.
class EngineTest : public ::testing::Test {
 protected:
  TDataEngine engine_;
};

// Runs `call` and returns the code of the engine error it raised.
template <typename Call>
TEngineErrorCode RaisedCode(Call&& call) {
  // Only the engine's own error type is caught. Any other exception passes through to the test
  // framework, which fails the test.
  try {
    call();
  } catch (const EVEDRIXEngineError& e) {
    return e.ErrorCode();
  }
  // ADD_FAILURE records the failure and goes on, so a value can still be returned; FAIL would
  // return without one and not compile in this function.
  ADD_FAILURE() << "no engine error raised";
  return VEDRIX_NONE;
}

TEST_F(EngineTest, DefaultsBeforeInitialize) {
  // Addresses are compared, so both accessors must reach this very object and not an equal copy.
  EXPECT_EQ(&GetDataEngine(), &engine_);
  EXPECT_EQ(&GetEngineBase(), &engine_);
  EXPECT_FALSE(engine_.Initialized());
  EXPECT_FALSE(engine_.IsServer());
  EXPECT_FALSE(engine_.Settings()->LargeFileSupport);
  EXPECT_FALSE(engine_.Settings()->TempTablesInDataDirectory);
  EXPECT_EQ(engine_.Signature(), "VEDRIX_SIG");
  EXPECT_EQ(engine_.Settings()->LockFileName, "vedrix.lck");
  // The order is data, index and blob, once each for the plain, backup, upgrade and temporary
  // files. The temporary extensions equal the plain ones.
  EXPECT_THAT((std::vector<std::string>{engine_.Settings()->DataExtension, engine_.Settings()->IndexExtension,
                                        engine_.Settings()->BlobExtension, engine_.Settings()->DataBackupExtension,
                                        engine_.Settings()->IndexBackupExtension, engine_.Settings()->BlobBackupExtension,
                                        engine_.Settings()->DataUpgradeExtension, engine_.Settings()->IndexUpgradeExtension,
                                        engine_.Settings()->BlobUpgradeExtension, engine_.Settings()->DataTempExtension,
                                        engine_.Settings()->IndexTempExtension, engine_.Settings()->BlobTempExtension}),
              ElementsAre(".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk", ".dup", ".iup", ".bup",
                          ".dat", ".idx", ".blb"));
  // Size and count alternate for data, index and blob buffers; the index buffers get twice the
  // size limit of the other two, 65536 against 32768.
  EXPECT_THAT((std::vector<std::int32_t>{engine_.Settings()->MaxDataBufferSize, engine_.Settings()->MaxDataBufferCount,
                                         engine_.Settings()->MaxIndexBufferSize, engine_.Settings()->MaxIndexBufferCount,
                                         engine_.Settings()->MaxBlobBufferSize, engine_.Settings()->MaxBlobBufferCount}),
              ElementsAre(32768, 8192, 65536, 8192, 32768, 8192));
  EXPECT_EQ(engine_.Settings()->FilterIndexThreshhold, 1);
  // The retry default of 32768 needs the unsigned type: it is one more than a signed 16-bit value
  // can hold.
  EXPECT_THAT((std::vector<std::uint16_t>{engine_.Settings()->ReadLockWaitTime, engine_.Settings()->ReadLockRetries,
                                          engine_.Settings()->WriteLockWaitTime, engine_.Settings()->WriteLockRetries,
                                          engine_.Settings()->TransLockWaitTime, engine_.Settings()->TransLockRetries,
                                          engine_.Settings()->MaxReadLockCount}),
              ElementsAre(3, 32768, 3, 32768, 3, 32768, 100));
  EXPECT_EQ(engine_.FunctionCount(), 0);
}

// The expected values for one setting of LargeFileSupport. The rows in the test fill it by
// position, so the order of the fields here and of the numbers there must change together.
struct LockLayout {
  bool large_files;
  std::int64_t maximum_file_size;
  std::int32_t maximum_num_records;
  std::int64_t file_lock_byte, record_lock_byte;
  std::int64_t file_range, trans_range, read_range, write_range, trans_write_range, record_range;
  std::int64_t trans_byte, read_byte, write_byte, trans_write_byte, semaphore_byte, semaphore_range;
};

TEST_F(EngineTest, LimitsAndLockLayoutFollowLargeFileSupport) {
  // The largest signed 64-bit value, 2^63 - 1. The large layout counts its lock bytes down from
  // here, as the small one does from 2^32 - 1.
  constexpr std::int64_t kTop63 = 9'223'372'036'854'775'807;
  // The positions follow from one another. In the small layout the transaction byte is
  // 4'294'967'295 - 65'535 = 4'294'901'760, and the read and write bytes lie another 4096 lower at
  // 4'294'897'664. The transaction write range is the product of two ranges, 4096 * 65'535 =
  // 268'431'360. The large layout keeps the same distances below 2^63 - 1, so a changed range
  // moves several of these numbers at once.
  const LockLayout layouts[] = {
      {false, 4'000'000'000, 200'000'000, 4'294'967'295, 4'294'967'295,
       65535, 4096, 65535, 65535, 268'431'360, 200'000'000,
       4'294'901'760, 4'294'897'664, 4'294'897'664, 4'294'897'664, 4'094'967'295, 1024},
      {true, 128'000'000'000, 1'000'000'000, kTop63, kTop63,
       65535, 4096, 65535, 65535, 268'431'360, 1'000'000'000,
       9'223'372'036'854'710'272, 9'223'372'036'854'706'176, 9'223'372'036'854'706'176,
       9'223'372'036'854'706'176, 9'223'372'035'854'775'807, 1024},
  };
  // Switching back and forth shows nothing of the previous layout survives.
  for (int round = 0; round < 2; ++round) {
    for (const LockLayout& want : layouts) {
      SCOPED_TRACE(want.large_files);
      // The flag is set before Initialize, and the limits that depend on it are read after
      // Initialize.
      engine_.ChangeSettings([&](TEngineSettings& s) { s.LargeFileSupport = want.large_files; });
      engine_.Initialize("vedrix.lck");
      EXPECT_EQ(engine_.Settings()->MaximumFileSize, want.maximum_file_size);
      EXPECT_EQ(engine_.Settings()->MaximumNumRecords, want.maximum_num_records);
      EXPECT_EQ(engine_.Settings()->FileLockByte, want.file_lock_byte);
      EXPECT_EQ(engine_.Settings()->RecordLockByte, want.record_lock_byte);
      EXPECT_EQ(engine_.Settings()->FileLockRange, want.file_range);
      EXPECT_EQ(engine_.Settings()->TransLockRange, want.trans_range);
      EXPECT_EQ(engine_.Settings()->ReadLockRange, want.read_range);
      EXPECT_EQ(engine_.Settings()->WriteLockRange, want.write_range);
      EXPECT_EQ(engine_.Settings()->TransWriteLockRange, want.trans_write_range);
      EXPECT_EQ(engine_.Settings()->RecordLockRange, want.record_range);
      EXPECT_EQ(engine_.Settings()->TransLockByte, want.trans_byte);
      EXPECT_EQ(engine_.Settings()->ReadLockByte, want.read_byte);
      EXPECT_EQ(engine_.Settings()->WriteLockByte, want.write_byte);
      EXPECT_EQ(engine_.Settings()->TransWriteLockByte, want.trans_write_byte);
      // One record lock range below the record lock byte: 4'294'967'295 - 200'000'000 =
      // 4'094'967'295. Taking off the semaphore range of 1024 gives 4'094'966'271, still above the
      // largest small file of 4'000'000'000 bytes.
      EXPECT_EQ(engine_.Settings()->SemaphoreLockByte, want.semaphore_byte);
      EXPECT_EQ(engine_.Settings()->SemaphoreLockRange, want.semaphore_range);
      // The semaphore bytes and the record area stay clear of the table data.
      EXPECT_LT(engine_.Settings()->MaximumFileSize, engine_.Settings()->SemaphoreLockByte - engine_.Settings()->SemaphoreLockRange);
      // Each layout starts from an engine that has been reset, so the next Initialize is a full
      // one.
      engine_.Reset();
    }
  }
}

TEST_F(EngineTest, SignatureDigestAndAcceptedDigests) {
  // Compared with fixed text and not with a computed digest, so a change to the default signature,
  // the digest or the hex form shows up here.
  EXPECT_EQ(MD5DigestToHex(engine_.SignatureDigest()), "A9D8FC75478CA0EFAAFB70C16FDB43EC");

  TMD5Digest default_digest, own_digest, other_digest;
  MD5DigestString("VEDRIX_SIG", default_digest);
  MD5DigestString("MY_SIG", own_digest);
  MD5DigestString("OTHER_SIG", other_digest);
  EXPECT_TRUE(engine_.IsAcceptedSignatureDigest(default_digest));
  EXPECT_FALSE(engine_.IsAcceptedSignatureDigest(own_digest));

  // From here on two digests are accepted, that of the new text and that of the default. The check
  // on the third text shows that setting a signature does not open the engine to others.
  engine_.SetSignature("MY_SIG");
  EXPECT_EQ(engine_.Signature(), "MY_SIG");
  EXPECT_EQ(MD5DigestToHex(engine_.SignatureDigest()), "FB1FD70849DF68BC1B718FDF578B930D");
  EXPECT_TRUE(engine_.IsAcceptedSignatureDigest(own_digest));
  EXPECT_TRUE(engine_.IsAcceptedSignatureDigest(default_digest));
  EXPECT_FALSE(engine_.IsAcceptedSignatureDigest(other_digest));
}

// A change makes a new settings value: holders of the old one keep it
// unchanged, and the signature digest follows the new text.
TEST_F(EngineTest, ChangingSettingsMakesANewValueAndLeavesTheOldOneAlone) {
  const TEngineSettingsPtr before = engine_.Settings();
  engine_.ChangeSettings([](TEngineSettings& s) {
    s.MaxDataBufferSize = 4096;
    // Only the text is assigned, never the digest, yet the new value must carry the digest that
    // belongs to this text.
    s.Signature = "OTHER_SIG";
  });
  const TEngineSettingsPtr after = engine_.Settings();
  ASSERT_NE(before, after);
  EXPECT_EQ(before->MaxDataBufferSize, 32768);
  EXPECT_EQ(after->MaxDataBufferSize, 4096);
  EXPECT_EQ(after->MaxIndexBufferSize, before->MaxIndexBufferSize);  // the rest is copied
  TMD5Digest other_digest;
  MD5DigestString("OTHER_SIG", other_digest);
  EXPECT_EQ(after->SignatureDigest, other_digest);
  EXPECT_TRUE(after->IsAcceptedSignatureDigest(other_digest));
  // The old value judges by its own signature, so code that still holds it does not start to
  // accept the new digest halfway through its work.
  EXPECT_FALSE(before->IsAcceptedSignatureDigest(other_digest));
  EXPECT_EQ(engine_.Signature(), "OTHER_SIG");
}

TEST(EngineVersions, ValidVersionAndVersionText) {
  // Bytes 0 to 6 are the known versions; 7 is the first one past them and 255 the largest a byte
  // can hold. An unknown version gives an empty text and no error.
  const struct {
    std::uint8_t byte;
    bool valid;
    const char* text;
  } cases[] = {{0, true, "1.00"}, {1, true, "1.02"}, {2, true, "1.04"}, {3, true, "1.08"},
               {4, true, "2.00"}, {5, true, "3.00"}, {6, true, "4.00"}, {7, false, ""},
               {255, false, ""}};
  for (const auto& c : cases) {
    // int{} makes the failure message print a number; a std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(TDataEngine::ValidVersion(c.byte), c.valid) << int{c.byte};
    EXPECT_EQ(TDataEngine::VersionToStr(c.byte), c.text) << int{c.byte};
  }
}

// ---- cipher ----------------------------------------------------------------

TEST_F(EngineTest, BuiltinCipherEnciphersWholeBlocksAndResetsTheChain) {
  // Blowfish of the zero block under the all-zero 8-byte key is the
  // published vector 4EF997456198DD78; with a zero IV the first CBC block
  // equals it.
  const std::uint8_t zero_key[8] = {};
  TCipherState state = engine_.CryptoInit(zero_key, 8);
  // The size also serves as a mark of the built-in cipher: the hook test looks for it again after
  // the hooks are removed.
  EXPECT_EQ(state.Size(), 4184u);
  std::uint8_t block[8] = {};
  engine_.Encrypt(state, block, sizeof(block));
  const std::uint8_t expected[8] = {0x4E, 0xF9, 0x97, 0x45, 0x61, 0x98, 0xDD, 0x78};
  EXPECT_EQ(0, std::memcmp(block, expected, 8));

  TMD5Digest key;
  MD5DigestString("secret", key);
  TCipherState keyed = engine_.CryptoInit(key.data(), 16);
  // Twenty bytes are two whole blocks of 8 and a tail of 4, so one buffer covers the chained
  // blocks and the part too short to encipher.
  std::vector<std::uint8_t> plain(20);
  std::iota(plain.begin(), plain.end(), 1);
  std::vector<std::uint8_t> buffer = plain;
  engine_.Encrypt(keyed, buffer.data(), buffer.size());
  EXPECT_NE(0, std::memcmp(&buffer[0], &plain[0], 8));
  EXPECT_NE(0, std::memcmp(&buffer[8], &plain[8], 8));
  EXPECT_EQ(0, std::memcmp(&buffer[16], &plain[16], 4));  // the tail stays plain

  // The chain restarts for every buffer: the same input enciphers the same.
  std::vector<std::uint8_t> again = plain;
  engine_.Encrypt(keyed, again.data(), again.size());
  EXPECT_EQ(again, buffer);

  // Uses the same state after two Encrypt calls. Without the restarted chain the first block would
  // come back wrong, as it would be combined with a leftover block.
  engine_.Decrypt(keyed, buffer.data(), buffer.size());
  EXPECT_EQ(buffer, plain);

  // Shorter than one block, so there is nothing to encipher and all seven bytes must come back as
  // they were.
  std::uint8_t short_buffer[7] = {1, 2, 3, 4, 5, 6, 7};
  engine_.Encrypt(keyed, short_buffer, sizeof(short_buffer));
  EXPECT_THAT(short_buffer, ElementsAre(1, 2, 3, 4, 5, 6, 7));
}

// A host cipher that XORs every byte with the state's one key byte and
// counts the resets.
struct XorCipherHost {
  // Goes up once per Encrypt or Decrypt call, however many blocks the call has, and must stop
  // moving once the hooks are removed.
  int resets = 0;
  int blocks = 0;
  bool fail_second_block = false;

  // Makes a one-byte state and stores the first key byte in it as the mask. An empty key gives the
  // mask 0, which leaves blocks unchanged.
  static void Init(void* client, const void* key, std::int32_t key_len, TCipherState& out) {
    static_cast<void>(client);
    out = TCipherState(1);
    *static_cast<std::uint8_t*>(out.Data()) =
        key_len > 0 ? *static_cast<const std::uint8_t*>(key) : 0;
  }
  // Serves as both the encrypt and the decrypt hook, since a second XOR with the same mask undoes
  // the first. It works on exactly 8 bytes, as the engine hands over whole blocks only.
  static void Block(void* client, TCipherState& data, std::uint8_t* block) {
    auto* host = static_cast<XorCipherHost*>(client);
    // The counter goes up first, so with blocks starting at 0 the second call throws, before it
    // has touched its block.
    if (++host->blocks == 2 && host->fail_second_block) throw std::runtime_error("host failed");
    const std::uint8_t mask = *static_cast<const std::uint8_t*>(data.Data());
    for (int i = 0; i < 8; ++i) block[i] ^= mask;
  }
  static void Reset(void* client, TCipherState&) { ++static_cast<XorCipherHost*>(client)->resets; }
};

TEST_F(EngineTest, CipherHooksReplaceTheBuiltinCipherUntilRemoved) {
  XorCipherHost host;
  engine_.SetCryptoInitCallback(&host, &XorCipherHost::Init);
  engine_.SetEncryptBlockCallback(&host, &XorCipherHost::Block);
  engine_.SetDecryptBlockCallback(&host, &XorCipherHost::Block);
  engine_.SetCryptoResetCallback(&host, &XorCipherHost::Reset);

  const std::uint8_t key = 0x0F;
  TCipherState state = engine_.CryptoInit(&key, 1);
  EXPECT_EQ(state.Size(), 1u);
  // With the mask 0x0F, byte 0 becomes 0x0F and byte 7 becomes 0x08. The last two bytes lie beyond
  // the one whole block, so they never reach the hook.
  std::uint8_t buffer[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  engine_.Encrypt(state, buffer, sizeof(buffer));
  EXPECT_THAT(buffer, ElementsAre(0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 8, 9));
  EXPECT_EQ(host.resets, 1);

  // A failing block still ends with a reset, and the error reaches the caller.
  host.blocks = 0;
  host.fail_second_block = true;
  // Sixteen bytes make two blocks, which is what it takes to reach the failing second call.
  std::uint8_t two_blocks[16] = {};
  EXPECT_THROW(engine_.Decrypt(state, two_blocks, sizeof(two_blocks)), std::runtime_error);
  EXPECT_EQ(host.resets, 2);

  // Removed hooks: the built-in cipher is back, and it refuses the host's
  // one-byte state instead of reading past its end.
  engine_.SetCryptoInitCallback(nullptr, nullptr);
  engine_.SetEncryptBlockCallback(nullptr, nullptr);
  engine_.SetDecryptBlockCallback(nullptr, nullptr);
  engine_.SetCryptoResetCallback(nullptr, nullptr);
  EXPECT_EQ(engine_.CryptoInit(&key, 1).Size(), 4184u);
  EXPECT_THROW(engine_.Encrypt(state, buffer, sizeof(buffer)), EDatabaseError);
  // Still 2: neither the built-in cipher nor the refused call goes to the removed reset hook.
  EXPECT_EQ(host.resets, 2);
}

// ---- compression -----------------------------------------------------------

std::vector<std::uint8_t> SampleData(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  // The values step by 7 and wrap at 251: index 35 gives 245 and index 36 gives 252 % 251 = 1. The
  // pattern repeats every 251 bytes, so it packs well and is the same on every run.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 7) % 251);
  return data;
}

TEST_F(EngineTest, BuiltinCompressionRoundTripsWithinTheCap) {
  // The empty input matters: it must still give a stream with some bytes in it, because a stream
  // of no bytes is itself an error, as the next test shows.
  for (std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{200'000}}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> data = SampleData(size);
    const std::vector<std::uint8_t> packed = engine_.Compress(data.data(), data.size(), 6);
    EXPECT_FALSE(packed.empty());
    EXPECT_EQ(engine_.Decompress(packed.data(), packed.size()), data);
    EXPECT_EQ(engine_.Decompress(packed.data(), packed.size(), size), data);  // exact cap
  }
}

TEST_F(EngineTest, BadStreamsAndOversizedInflationRaise15002) {
  // Large enough that half the stream, or one changed byte in its middle, hits real data.
  const std::vector<std::uint8_t> data = SampleData(100'000);
  const std::vector<std::uint8_t> packed = engine_.Compress(data.data(), data.size(), 9);
  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b', 0, 1, 2, 3};
  std::vector<std::uint8_t> corrupt = packed;
  // XOR with 0xFF flips all eight bits, so the byte is certain to differ from the original
  // whatever it was.
  corrupt[corrupt.size() / 2] ^= 0xFF;

  EXPECT_EQ(RaisedCode([&] { engine_.Decompress(garbage.data(), garbage.size()); }),
            VEDRIX_UNCOMPRESS);
  EXPECT_EQ(RaisedCode([&] { engine_.Decompress(packed.data(), packed.size() / 2); }),
            VEDRIX_UNCOMPRESS);
  EXPECT_EQ(RaisedCode([&] { engine_.Decompress(corrupt.data(), corrupt.size()); }),
            VEDRIX_UNCOMPRESS);
  EXPECT_EQ(RaisedCode([&] { engine_.Decompress(nullptr, 0); }), VEDRIX_UNCOMPRESS);
  // A good stream with a cap of 99'999 for 100'000 bytes: one byte too many is refused with the
  // same code as a broken stream, and no shortened result comes back.
  EXPECT_EQ(RaisedCode([&] { engine_.Decompress(packed.data(), packed.size(), data.size() - 1); }),
            VEDRIX_UNCOMPRESS);
  // The code can still be read from the engine after the exception has been handled.
  EXPECT_EQ(engine_.LastErrorNumber(), VEDRIX_UNCOMPRESS);

  // This part is about the wording only; that the same bytes raise has been settled above.
  try {
    engine_.Decompress(garbage.data(), garbage.size());
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.Message(), "VEDRIX Engine Error # 15002 Error uncompressing data");
  }
}

struct CompressionHost {
  int compress_calls = 0;
  int decompress_calls = 0;
  std::size_t inflate_to = 0;  // bytes the decompress hook hands back
  bool fail = false;

  // Copies the input and appends the level, so the output shows that both arrived: 1, 2, 3 at
  // level 5 becomes 1, 2, 3, 5.
  static void Compress(void* client, const void* in, std::size_t in_bytes, std::int32_t level,
                       std::vector<std::uint8_t>& out) {
    auto* host = static_cast<CompressionHost*>(client);
    // Counted before the failure check, so a call that throws counts as well.
    ++host->compress_calls;
    if (host->fail) throw std::runtime_error("host compression failed");
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    out.assign(bytes, bytes + in_bytes);
    out.push_back(static_cast<std::uint8_t>(level));
  }
  // Ignores its input and hands back inflate_to bytes, which lets the test place the size exactly
  // at the cap or just above it.
  static void Decompress(void* client, const void*, std::size_t, std::vector<std::uint8_t>& out) {
    auto* host = static_cast<CompressionHost*>(client);
    ++host->decompress_calls;
    if (host->fail) throw std::runtime_error("host decompression failed");
    out.assign(host->inflate_to, 0xAB);
  }
};

TEST_F(EngineTest, CompressionHooksAreCalledCheckedAndRemovable) {
  CompressionHost host;
  engine_.SetCompressCallback(&host, &CompressionHost::Compress);
  engine_.SetDecompressCallback(&host, &CompressionHost::Decompress);

  const std::uint8_t input[3] = {1, 2, 3};
  EXPECT_THAT(engine_.Compress(input, 3, 5), ElementsAre(1, 2, 3, 5));
  host.inflate_to = 10;
  EXPECT_EQ(engine_.Decompress(input, 3, 10).size(), 10u);
  // The cap holds for a hook too.
  EXPECT_EQ(RaisedCode([&] { engine_.Decompress(input, 3, 9); }), VEDRIX_UNCOMPRESS);

  host.fail = true;
  // A failing compression hook reaches the caller as the engine's own error code, unlike a failing
  // cipher hook, whose exception passes through unchanged.
  EXPECT_EQ(RaisedCode([&] { engine_.Compress(input, 3, 5); }), VEDRIX_COMPRESS);
  EXPECT_EQ(RaisedCode([&] { engine_.Decompress(input, 3); }), VEDRIX_UNCOMPRESS);
  EXPECT_EQ(host.compress_calls, 2);
  // Three calls: the one at the cap, the one over it and the failing one. The call over the cap
  // counts because the hook ran before its output was refused.
  EXPECT_EQ(host.decompress_calls, 3);

  engine_.SetCompressCallback(nullptr, nullptr);
  engine_.SetDecompressCallback(nullptr, nullptr);
  const std::vector<std::uint8_t> packed = engine_.Compress(input, 3, 5);
  EXPECT_THAT(engine_.Decompress(packed.data(), packed.size()), ElementsAre(1, 2, 3));
  // The counts have not moved, so the round trip above went through the built-in compression.
  EXPECT_EQ(host.compress_calls, 2);
  EXPECT_EQ(host.decompress_calls, 3);
}

// ---- custom functions ------------------------------------------------------

TFunctionDefinition Definition(std::string_view name, std::uint8_t params) {
  TFunctionDefinition definition;
  definition.Name = std::string(name);
  definition.ResultDataType = dtINTEGER;
  // The tests also use the count as a label, to tell apart definitions whose names differ only in
  // case.
  definition.ParamCount = params;
  return definition;
}

struct FunctionHost {
  std::vector<TFunctionDefinition> definitions;
  int loads = 0;
  std::string last_name;

  static void Load(void* client, std::vector<TFunctionDefinition>& out, std::size_t max_count) {
    auto* host = static_cast<FunctionHost*>(client);
    ++host->loads;
    // Runs inside Initialize, while the engine is asking for the list.
    EXPECT_EQ(max_count, 1023u);
    // Does not hold itself to max_count: a host with 1100 definitions hands over all of them and
    // leaves the cut to the engine.
    out.insert(out.end(), host->definitions.begin(), host->definitions.end());
  }
  static void Call(void* client, const std::string& name, std::int32_t param_count,
                   std::span<const TFieldDefinition> params, std::span<const std::uint8_t> values,
                   std::span<const std::string_view> long_values, TEngineDataType,
                   TEngineSubType, std::optional<std::vector<std::uint8_t>>& result) {
    auto* host = static_cast<FunctionHost*>(client);
    host->last_name = name;
    host->last_params.assign(params.begin(), params.end());
    host->last_values.assign(values.begin(), values.end());
    // Copies the views and not the characters. They stay valid in the test because they point into
    // a string literal.
    host->last_long.assign(long_values.begin(), long_values.end());
    // An unset optional is how the hook says it has no value; CustomFunction then answers false.
    if (host->give_no_result) return;
    // The result is the parameter count as a single byte, so a call with two parameters must give
    // exactly one byte, 2.
    result = std::vector<std::uint8_t>{static_cast<std::uint8_t>(param_count)};
  }
  std::vector<TFieldDefinition> last_params;
  std::vector<std::uint8_t> last_values;
  std::vector<std::string_view> last_long;
  bool give_no_result = false;
};

TEST_F(EngineTest, CustomFunctionsLoadOnInitializeAndGoOnReset) {
  FunctionHost host;
  host.definitions = {Definition("UPPER", 1), Definition("Distance", 2), Definition("upper", 3)};
  engine_.SetGetCustomFunctionsCallback(&host, &FunctionHost::Load);
  engine_.Initialize("vedrix.lck");
  ASSERT_EQ(engine_.FunctionCount(), 3);

  // Positions run from 1 to FunctionCount(), so 0 and 4 lie just outside a list of three and give
  // a null pointer.
  EXPECT_EQ(engine_.GetFunctionDefinitionByPos(0), nullptr);
  ASSERT_NE(engine_.GetFunctionDefinitionByPos(3), nullptr);
  EXPECT_EQ(engine_.GetFunctionDefinitionByPos(3)->ParamCount, 3);
  EXPECT_EQ(engine_.GetFunctionDefinitionByPos(4), nullptr);
  // Names compare ignoring case; the first in position order wins.
  ASSERT_NE(engine_.GetFunctionDefinitionByName("upper"), nullptr);
  EXPECT_EQ(engine_.GetFunctionDefinitionByName("upper")->ParamCount, 1);
  // Compares pointers: both lookups must lead to the same stored definition and not to copies of
  // it.
  EXPECT_EQ(engine_.GetFunctionDefinitionByName("DISTANCE"), engine_.GetFunctionDefinitionByPos(2));
  EXPECT_EQ(engine_.GetFunctionDefinitionByName("Missing"), nullptr);

  engine_.Reset();
  EXPECT_EQ(engine_.FunctionCount(), 0);
  EXPECT_EQ(engine_.GetFunctionDefinitionByPos(1), nullptr);
  EXPECT_EQ(engine_.GetFunctionDefinitionByName("upper"), nullptr);

  // A second Initialize loads them again, never twice over.
  engine_.Initialize("vedrix.lck");
  engine_.Initialize("vedrix.lck");
  EXPECT_EQ(engine_.FunctionCount(), 3);
  // One load for each Initialize call. The list still has three functions after the last two loads
  // in a row, so a load replaces the list and does not add to it.
  EXPECT_EQ(host.loads, 3);
}

TEST_F(EngineTest, HostHandingOverTooManyFunctionsKeepsTheFirst1023) {
  FunctionHost host;
  // The names count from 0 and the positions from 1, so position 1023 is F1022, and F1023 is the
  // first one to be cut.
  for (int i = 0; i < 1100; ++i) host.definitions.push_back(Definition("F" + std::to_string(i), 0));
  engine_.SetGetCustomFunctionsCallback(&host, &FunctionHost::Load);
  engine_.Initialize("vedrix.lck");
  EXPECT_EQ(engine_.FunctionCount(), 1023);
  EXPECT_EQ(engine_.GetFunctionDefinitionByPos(1023)->Name, "F1022");
  EXPECT_EQ(engine_.GetFunctionDefinitionByName("F1023"), nullptr);
}

TEST_F(EngineTest, CustomFunctionsReachTheHookWithFieldDefinitionRecords) {
  // The engine object is the evaluator's custom function host while it lives.
  EXPECT_EQ(GetCustomFunctionHost(), &engine_);
  // Filled with two bytes, so that the one-byte answer later shows a successful call replaces the
  // whole content.
  std::vector<std::uint8_t> result = {9, 9};
  const std::vector<TCustomFunctionParam> params = {
      {.FieldNum = 1, .FieldName = "_A_1", .DataType = dtINTEGER, .DataSize = 4, .Offset = 0},
      {.FieldNum = 2, .FieldName = "_Memo_2", .DataType = dtBLOB, .SubType = stMEMO,
       .DataSize = 8, .Offset = 5}};
  // One extra byte stands before each value, which is why the second Offset is 5 although the
  // first DataSize is 4. The record is (1 + 4) + (1 + 8) = 14 bytes long.
  const std::vector<std::uint8_t> record = {1, 7, 0, 0, 0, 1, 3, 0, 0, 0, 1, 0, 0, 0};
  const std::vector<std::string_view> long_values = {"abc"};
  // No hook: no value, the result untouched.
  EXPECT_FALSE(engine_.CustomFunction("DISTANCE", 2, params, record, long_values, dtINTEGER,
                                      stNONE, result));

  FunctionHost host;
  engine_.SetCustomFunctionCallback(&host, &FunctionHost::Call);
  ASSERT_TRUE(engine_.CustomFunction("DISTANCE", 2, params, record, long_values, dtINTEGER,
                                     stNONE, result));
  EXPECT_THAT(result, ElementsAre(2));
  EXPECT_EQ(host.last_name, "DISTANCE");
  ASSERT_EQ(host.last_params.size(), 2u);
  EXPECT_EQ(host.last_params[1].FieldNum, 2);
  EXPECT_EQ(host.last_params[1].FieldName, "_Memo_2");
  EXPECT_EQ(host.last_params[1].DataType, dtBLOB);
  EXPECT_EQ(host.last_params[1].SubType, stMEMO);
  EXPECT_EQ(host.last_params[1].DataSize, 8);
  EXPECT_EQ(host.last_params[1].Offset, 5);
  EXPECT_EQ(host.last_values, record);
  ASSERT_EQ(host.last_long.size(), 1u);
  EXPECT_EQ(host.last_long[0], "abc");
  // The records encode to 768 bytes each, name at its slot.
  std::vector<std::uint8_t> encoded(TFieldDefinition::kEncodedLength);
  // EncodeTo writes into the caller's memory, so the buffer is given its full encoded length
  // first.
  host.last_params[0].EncodeTo(encoded.data());
  EXPECT_EQ(encoded[2], 4);  // length byte of "_A_1"
  EXPECT_EQ(encoded[164], dtINTEGER);

  host.give_no_result = true;
  EXPECT_FALSE(engine_.CustomFunction("DISTANCE", 2, params, record, long_values, dtINTEGER,
                                      stNONE, result));
  // The client pointer stays set; a null function is enough to switch the hook off.
  engine_.SetCustomFunctionCallback(&host, nullptr);
  EXPECT_FALSE(engine_.CustomFunction("DISTANCE", 2, params, record, long_values, dtINTEGER,
                                      stNONE, result));
}

// ---- triggers and errors ---------------------------------------------------

class TestSession : public TDataSessionBase {
 public:
  // With a vector given, the destructor appends the id to it, which records the order of
  // destruction. The vector must outlive the session.
  explicit TestSession(std::vector<int>* freed = nullptr, int id = 0) : freed_(freed), id_(id) {}
  ~TestSession() override {
    if (freed_ != nullptr) freed_->push_back(id_);
    // Asks the engine to close a session that is already being destroyed. The engine must have
    // taken it off its list by then, or it would free it a second time.
    if (close_self_) GetDataEngine().CloseDataSession(this);
  }
  bool InsideEngine() const override { return inside_; }
  void SetInsideEngine(bool value) override {
    // Counts real changes only, so a repeated write of the same value does not show.
    if (value != inside_) ++changes_;
    inside_ = value;
  }
  int changes_ = 0;
  bool close_self_ = false;

 private:
  std::vector<int>* freed_;
  int id_;
  bool inside_ = false;
};

struct TriggerHost {
  TDataEngine* engine = nullptr;
  std::vector<int> types;
  // One entry per sample and not per call: an outer call that nests samples twice, with the inner
  // call's entry in between.
  std::vector<bool> inside_seen;
  bool nest = false;
  bool raise = false;

  static bool OnTrigger(void* client, std::uint8_t type, TDataSessionBase* session,
                        TDataDirectory*, TDataCursor*, std::int32_t, std::uint8_t*,
                        std::uint8_t*) {
    auto* host = static_cast<TriggerHost*>(client);
    host->types.push_back(type);
    host->inside_seen.push_back(session->InsideEngine());
    if (host->nest) {
      // Cleared before the inner call, because that call runs this same hook; left set, it would
      // nest without end.
      host->nest = false;
      host->engine->Trigger(kTriggerAfterInsert, session, nullptr, nullptr, 1, nullptr, nullptr);
      host->inside_seen.push_back(session->InsideEngine());  // still inside after the inner call
    }
    // Comes after the type and the flag are recorded, so a raising call still leaves its entries.
    if (host->raise) throw std::runtime_error("trigger failed");
    return true;
  }
  static bool OnError(void* client, std::uint8_t type, TDataSessionBase* session,
                      TDataDirectory*, TDataCursor*, std::int32_t, std::uint8_t*,
                      const std::exception&, std::uint8_t& response) {
    auto* host = static_cast<TriggerHost*>(client);
    host->types.push_back(type);
    host->inside_seen.push_back(session->InsideEngine());
    response = kErrorResponseRetry;
    return true;
  }
};

TEST_F(EngineTest, TriggerAndErrorHooksRunInsideTheEngine) {
  TestSession session;
  // No hooks: nothing is called and the response stays as it was.
  engine_.Trigger(kTriggerBeforeInsert, &session, nullptr, nullptr, -1, nullptr, nullptr);
  std::uint8_t response = kErrorResponseFail;
  engine_.Error(kErrorInsert, &session, nullptr, nullptr, -1, nullptr, std::runtime_error("x"),
                response);
  EXPECT_EQ(response, kErrorResponseFail);
  // A flag switched on and off again would look untouched in InsideEngine(); the change count
  // shows that without a hook the engine does not touch it at all.
  EXPECT_EQ(session.changes_, 0);

  TriggerHost host;
  host.engine = &engine_;
  engine_.SetTriggerCallback(&host, &TriggerHost::OnTrigger);
  engine_.SetErrorCallback(&host, &TriggerHost::OnError);

  host.nest = true;
  engine_.Trigger(kTriggerBeforeInsert, &session, nullptr, nullptr, -1, nullptr, nullptr);
  EXPECT_THAT(host.types, ElementsAre(kTriggerBeforeInsert, kTriggerAfterInsert));
  // The outer call on entry, the inner call on entry, and the outer call once the inner one is
  // done. The third would be false if the inner call cleared the flag instead of restoring it.
  EXPECT_THAT(host.inside_seen, ElementsAre(true, true, true));
  EXPECT_FALSE(session.InsideEngine());

  engine_.Error(kErrorDelete, &session, nullptr, nullptr, 4, nullptr, std::runtime_error("x"),
                response);
  EXPECT_EQ(response, kErrorResponseRetry);
  EXPECT_FALSE(session.InsideEngine());

  // A raising hook still restores the flag.
  host.raise = true;
  EXPECT_THROW(
      engine_.Trigger(kTriggerAfterDelete, &session, nullptr, nullptr, 4, nullptr, nullptr),
      std::runtime_error);
  EXPECT_FALSE(session.InsideEngine());

  // A session that was already inside stays inside.
  host.raise = false;
  session.SetInsideEngine(true);
  // The flag was true before the call, so restoring means true here; always clearing it afterwards
  // would fail this check.
  engine_.Trigger(kTriggerAfterUpdate, &session, nullptr, nullptr, 4, nullptr, nullptr);
  EXPECT_TRUE(session.InsideEngine());
}

// RunRecordChange takes a before step, the change itself and a function that answers a failed
// change. Answer 2 starts another round, 1 ends in EAbort, and anything else, even an unknown
// value, raises the original error again.
TEST(RecordChangeAnswers, RetryAbortAndFail) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> answers;  // one per failed attempt
    // 99 is more than any case can use up, so there the answers alone end the loop.
    int fail_attempts;                  // attempts that raise before one succeeds
    int want_runs;
    enum { kSucceeds, kRaisesOriginal, kAborts } outcome;
  };
  // In "retry until success" the first two runs raise and are each answered with 2; the third run
  // succeeds, so three runs are expected. In "retry then abort" the second failure gets the 1, so
  // it stops after two.
  const Case cases[] = {
      {"no answer raises after one attempt", {}, 99, 1, Case::kRaisesOriginal},
      {"fail answer raises", {0}, 99, 1, Case::kRaisesOriginal},
      {"unknown answer raises", {7}, 99, 1, Case::kRaisesOriginal},
      {"abort answer aborts", {1}, 99, 1, Case::kAborts},
      {"retry until success", {2, 2}, 2, 3, Case::kSucceeds},
      {"retry then fail", {2, 2, 0}, 99, 3, Case::kRaisesOriginal},
      {"retry then abort", {2, 1}, 99, 2, Case::kAborts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int befores = 0;
    int runs = 0;
    std::size_t answered = 0;
    auto run = [&] {
      TDataEngine::RunRecordChange(
          [&] { ++befores; },
          [&] {
            // runs++ compares the old count, so with fail_attempts at 2 the runs numbered 0 and 1
            // raise and the third passes. It counts failed and successful runs alike.
            if (runs++ < c.fail_attempts) throw std::runtime_error("key violation");
          },
          [&](const std::exception& e) -> std::uint8_t {
            EXPECT_STREQ(e.what(), "key violation");
            // Falls back to fail once the list is used up, so a case with too few answers ends and
            // does not loop.
            return answered < c.answers.size() ? c.answers[answered++] : kErrorResponseFail;
          });
    };
    switch (c.outcome) {
      case Case::kSucceeds: EXPECT_NO_THROW(run()); break;
      case Case::kRaisesOriginal: EXPECT_THROW(run(), std::runtime_error); break;
      case Case::kAborts: EXPECT_THROW(run(), EAbort); break;
    }
    EXPECT_EQ(runs, c.want_runs);
    EXPECT_EQ(befores, c.want_runs);  // the before-trigger runs on every round
  }

  // An exception of the before-trigger is not answered.
  int answers = 0;
  // The before step raises a type of its own, which must come out unchanged. The answer would be
  // retry, so asking for it here would repeat the round for ever.
  EXPECT_THROW(TDataEngine::RunRecordChange([] { throw std::logic_error("before"); }, [] {},
                                            [&](const std::exception&) -> std::uint8_t {
                                              ++answers;
                                              return kErrorResponseRetry;
                                            }),
               std::logic_error);
  EXPECT_EQ(answers, 0);
}

// ---- sessions, Initialize and Reset ----------------------------------------

TEST_F(EngineTest, SessionListAddsClosesAndFreesLastToFirst) {
  std::vector<int> freed;
  // The engine takes ownership through the unique_ptr; the raw pointer that comes back is kept
  // only to name the session later.
  TDataSessionBase* first = engine_.AddDataSession(std::make_unique<TestSession>(&freed, 1));
  engine_.AddDataSession(std::make_unique<TestSession>(&freed, 2));
  auto* third = static_cast<TestSession*>(
      engine_.AddDataSession(std::make_unique<TestSession>(&freed, 3)));
  third->close_self_ = true;  // closes itself again on the way out
  engine_.AddDataSession(std::make_unique<TestSession>(&freed, 4));
  EXPECT_EQ(engine_.DataSessionCount(), 4u);

  engine_.CloseDataSession(first);
  EXPECT_THAT(freed, ElementsAre(1));
  // The session behind this pointer is gone, so the pointer can only serve as a key to look up in
  // the list.
  engine_.CloseDataSession(first);  // already closed: nothing happens
  TestSession stranger;
  // This session lives on the stack and was never added, so the engine must not free it.
  engine_.CloseDataSession(&stranger);
  EXPECT_EQ(engine_.DataSessionCount(), 3u);

  engine_.Reset();
  // Session 1 was closed by hand; Reset frees the rest from the end, 4, 3, 2. Session 3 closes
  // itself on the way out and still appears only once.
  EXPECT_THAT(freed, ElementsAre(1, 4, 3, 2));
  EXPECT_EQ(engine_.DataSessionCount(), 0u);
}

TEST_F(EngineTest, InitializeAndResetFillAndEmptyTheSharedLists) {
  engine_.Initialize("other.lck");
  EXPECT_TRUE(engine_.Initialized());
  EXPECT_EQ(engine_.Settings()->LockFileName, "other.lck");
  ASSERT_GT(engine_.LocaleList().Count(), 1u);
  EXPECT_EQ(engine_.LocaleList()[0].Name(), "ANSI Standard");

  TBaseFile* file = nullptr;
  // Counted as an in-memory file. Nothing closes it before Reset, so Reset itself has to drop it.
  ASSERT_GT(engine_.FileRegistry().CreateFile("mem/t.dat", true, file, false, false), 0);
  EXPECT_EQ(engine_.FileRegistry().Count(true), 1u);

  engine_.Reset();
  EXPECT_FALSE(engine_.Initialized());
  EXPECT_EQ(engine_.LocaleList().Count(), 0u);
  EXPECT_EQ(engine_.FileRegistry().Count(true), 0u);  // in-memory tables are gone
  EXPECT_EQ(engine_.FileRegistry().Count(false), 0u);
}

struct TestServer : TDataServerBase {
  // Static because the factory is a plain function with no object to count in. The values last for
  // the whole test run, so the exact counts below hold only while a single test creates this
  // server.
  static inline int created = 0;
  static inline int freed = 0;
  static inline std::string name;
  ~TestServer() override { ++freed; }
  static std::unique_ptr<TDataServerBase> Create(const TServerParams& params) {
    ++created;
    name = params.ServerName;
    return std::make_unique<TestServer>();
  }
  static std::unique_ptr<TDataServerBase> Fail(const TServerParams&) {
    throw std::runtime_error("port in use");
  }
};

TEST_F(EngineTest, ServerEngineCreatesItsServerOnceAndFreesItOnReset) {
  engine_.SetIsServer(true);
  // A server engine without a factory has no way to get its server, so Initialize raises and
  // leaves the engine uninitialized.
  engine_.SetServerFactory(nullptr);
  EXPECT_THROW(engine_.Initialize("vedrix.lck"), EDatabaseError);
  EXPECT_FALSE(engine_.Initialized());

  engine_.SetServerFactory(&TestServer::Fail);
  // The factory's own exception comes through unchanged. The engine does not count as initialized
  // after it, so the next Initialize tries again and succeeds.
  EXPECT_THROW(engine_.Initialize("vedrix.lck"), std::runtime_error);
  EXPECT_FALSE(engine_.Initialized());

  engine_.SetServerFactory(&TestServer::Create);
  engine_.Initialize("vedrix.lck", {.ServerName = "Main"});
  EXPECT_TRUE(engine_.Initialized());
  EXPECT_NE(engine_.Server(), nullptr);
  EXPECT_EQ(TestServer::name, "Main");
  engine_.Initialize("vedrix.lck");  // a server exists: not created again
  EXPECT_EQ(TestServer::created, 1);

  engine_.Reset();
  // Checked together with the freed count: the engine must both destroy the server and drop its
  // pointer to it.
  EXPECT_EQ(engine_.Server(), nullptr);
  EXPECT_EQ(TestServer::freed, 1);
  engine_.SetServerFactory(nullptr);
}

TEST_F(EngineTest, RandomDrawsStayInRange) {
  engine_.Initialize("vedrix.lck");
  // A limit of 0 leaves no number to draw from; the answer is 0 and not an error.
  EXPECT_EQ(engine_.Random(0), 0u);
  std::vector<int> seen(10);
  for (int i = 0; i < 2000; ++i) {
    const std::uint32_t draw = engine_.Random(10);
    // ASSERT and not EXPECT, because the draw is used as an index on the next line and a value of
    // 10 or more would write past the vector.
    ASSERT_LT(draw, 10u);
    ++seen[draw];
  }
  // 2000 draws over ten values average 200 each, so an even generator leaves one out with a chance
  // of about 10 * 0.9^2000, which is practically nil.
  for (int count : seen) EXPECT_GT(count, 0);
}

TEST_F(EngineTest, ErrorsRaisedThroughTheCoreEngine) {
  try {
    // The table name passed here must turn up inside the message text, next to the number of the
    // code.
    GetDataEngine().RaiseError(VEDRIX_TABLEEXISTS, {.TableName = "customer"});
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.Message(), "VEDRIX Engine Error # 13060 The table 'customer' already exists");
    // Leaves the test on success, so the failure at the end is reached only when nothing was
    // raised.
    return;
  }
  FAIL() << "no engine error raised";
}

}  // namespace
}  // namespace vedrix
