// Malformed frames and items are refused with the framing error before
// anything is sized from them: a table of damaged messages, a compression
// bomb, items that overrun the block or their destination, and a short run
// of random and mutated frames (VEDRIX_LONG_TESTS=1 runs many more).
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "engine/lib/crypto/compression.h"
#include "engine/lib/fixed_codec.h"
#include "wire_test_support.h"
#include "long_tests.h"

// The largest single allocation made while tracking is on, to show that no
// size read from a frame is allocated before it is checked.
namespace {
std::atomic<bool> g_tracking{false};
std::atomic<std::size_t> g_largest{0};
}  // namespace

void* operator new(std::size_t size) {
  if (g_tracking.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vedrix::test {
namespace {

class WireFramingTest : public WireTest {
 protected:
  // A valid plain message: an Int32, a string and a 20-byte raw item.
  std::vector<std::uint8_t> ValidMessage() {
    writer_.BeginPack();
    writer_.PackInt32(42);
    writer_.PackString("table");
    const std::uint8_t raw[20] = {};
    writer_.Pack(raw, sizeof raw);
    return Finish(writer_, 150, {});
  }

  // Reads the whole frame and its items the way a handler would; returns
  // the engine error raised (0 when none) and the largest allocation.
  TEngineErrorCode ReadAll(const std::vector<std::uint8_t>& message, std::size_t limit, std::size_t& largest) {
    g_largest = 0;
    g_tracking = true;
    const TEngineErrorCode code = RaisedCode([&] {
      reader_.BeginUnpack(std::span<const std::uint8_t>(message), {.Signatures = &signatures_, .Limit = limit});
      reader_.UnpackInt32();
      std::string text;
      reader_.UnpackString(text);
      std::uint8_t raw[20];
      reader_.Unpack(raw, sizeof raw);
    });
    g_tracking = false;
    largest = g_largest;
    return code;
  }
};

TEST_F(WireFramingTest, DamagedFramesAreRefusedWithoutAllocatingTheirClaims) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  };
  const auto set32 = [](std::size_t offset, std::int32_t value) {
    return [offset, value](std::vector<std::uint8_t>& m) { EncodeInt32(m.data() + offset, value); };
  };
  // Item offsets in ValidMessage: Int32 at 27, string length at 35, raw
  // length at 44.
  const Case cases[] = {
      {"total size huge", set32(16, 0x7FFFFFF8)},
      {"total size above limit", set32(16, 1 << 20)},
      {"total size below minimum", set32(16, 24)},
      {"total size zero", set32(16, 0)},
      {"total size negative", set32(16, -64)},
      {"total size odd", set32(16, 73)},
      {"total size not a multiple of 8", set32(16, 76)},
      {"total size beyond the bytes received", set32(16, 80)},
      {"total size short of the bytes received", set32(16, 64)},
      {"message cut inside the frame", [](auto& m) { m.resize(18); }},
      {"message cut before its total size", [](auto& m) { m.resize(m.size() - 8); }},
      {"block size huge", set32(23, 0x7FFFFFF0)},
      {"block size negative", set32(23, -1)},
      {"block size cuts the first item", set32(23, 4)},
      {"compression byte undefined", [](auto& m) { m[20] = 100; }},
      {"compressed block that is not zlib", [](auto& m) { m[20] = 1; }},
      {"item length huge", set32(27, 0x7FFFFFFF)},
      {"item length negative", set32(27, -4)},
      {"Int32 item of 3 bytes", set32(27, 3)},
      {"string length beyond the block", set32(35, 1000)},
      {"raw item longer than its destination", set32(44, 24)},
      {"signature damaged", [](auto& m) { m[3] ^= 0x40; }},
  };
  const std::vector<std::uint8_t> valid = ValidMessage();
  std::size_t largest = 0;
  ASSERT_EQ(ReadAll(valid, 4096, largest), 0);
  ASSERT_GE(largest, valid.size());  // the tracking sees the frame's copy
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> message = valid;
    c.damage(message);
    EXPECT_EQ(ReadAll(message, 4096, largest), kWireFramingError);
    // The copy of the frame and the error texts; never a claimed size.
    EXPECT_LT(largest, 4096u);
  }
}

TEST_F(WireFramingTest, CompressionBombIsStoppedAtTheLimit) {
  const std::vector<std::uint8_t> zeros(32u << 20, 0);
  writer_.BeginPack();
  // One item that inflates to 32 MB from a block of a few tens of KB.
  std::vector<std::uint8_t> block(4);
  EncodeInt32(block.data(), static_cast<std::int32_t>(zeros.size()));
  block.insert(block.end(), zeros.begin(), zeros.end());
  const std::vector<std::uint8_t> compressed = CompressBuffer(block.data(), block.size(), 9);
  std::vector<std::uint8_t> message(FramedSize(compressed.size()));
  TMessageHeader{.Signature = signatures_.Own(),
                 .TotalSize = static_cast<std::int32_t>(message.size()),
                 .Compression = 9,
                 .Code = 580,
                 .BlockSize = static_cast<std::int32_t>(compressed.size())}
      .EncodeTo(message.data());
  std::copy(compressed.begin(), compressed.end(), message.begin() + kMessageHeaderSize);
  ASSERT_LT(message.size(), 256u << 10);

  const std::size_t limit = 1u << 20;
  g_largest = 0;
  g_tracking = true;
  const auto code = RaisedCode([&] { reader_.BeginUnpack(std::span<const std::uint8_t>(message),
                                                         {.Signatures = &signatures_, .Limit = limit}); });
  g_tracking = false;
  EXPECT_EQ(code, kWireFramingError);
  // The block is measured before anything is allocated for it: nothing
  // beyond the copy of the frame, far below the 32 MB the block claims.
  EXPECT_GT(g_largest.load(), 0u);
  EXPECT_LE(g_largest.load(), message.size());
  // Under a limit that holds it, the same message reads back whole.
  reader_.BeginUnpack(std::span<const std::uint8_t>(message), {.Signatures = &signatures_, .Limit = 64u << 20});
  EXPECT_EQ(reader_.SkipUnpack(), static_cast<std::int32_t>(zeros.size()));
}

TEST_F(WireFramingTest, ARefusedItemLeavesThePositionForAnotherRead) {
  writer_.BeginPack();
  writer_.PackString("twelve bytes");
  reader_.BeginUnpack(Finish(writer_, 1, {}), {.Signatures = &signatures_});
  char small[4];
  EXPECT_EQ(RaisedCode([&] { reader_.Unpack(small, sizeof small); }), kWireFramingError);
  EXPECT_EQ(RaisedCode([&] { reader_.UnpackInt32(); }), kWireFramingError);
  std::string text;
  EXPECT_EQ(reader_.UnpackString(text), 12);
  EXPECT_EQ(RaisedCode([&] { reader_.SkipUnpack(); }), kWireFramingError);
}

TEST_F(WireFramingTest, WriterRefusesAMessageBeyondTheInt32Sizes) {
  writer_.BeginPack();
  EXPECT_EQ(RaisedCode([&] { writer_.Pack(nullptr, std::size_t{1} << 31); }), VEDRIX_COMPRESS);
  EXPECT_EQ(writer_.BlockSize(), 0u);
}

// Random and mutated frames through the reader: each one either reads or is
// refused with the framing error; nothing else escapes and the sanitizers
// see no bad access.
TEST_F(WireFramingTest, RandomAndMutatedFramesAreReadOrRefused) {
  const int rounds = vedrix::test::LongTestsWanted() ? 200000 : 3000;
  std::mt19937 random(20261212);
  TWireCipher cipher;
  std::vector<std::vector<std::uint8_t>> seeds;
  for (std::uint8_t level : {0, 1, 6}) {
    writer_.BeginPack();
    writer_.PackInt32(5);
    writer_.PackString(std::string(40 + level * 100, 'q'));
    writer_.PackDouble(1.5);
    seeds.push_back(Finish(writer_, 250, {.PreferredLevel = level, .Cipher = level == 6 ? &cipher : nullptr}));
  }
  const std::int32_t interesting[] = {0, -1, 1, 4, 7, 8, 27, 32, 0x7FFFFFFF, -0x7FFFFFFF - 1, 65536};
  int accepted = 0;
  int refused = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::uint8_t> message = seeds[random() % seeds.size()];
    const bool encrypted = message == seeds[2];
    switch (random() % 4) {
      case 0:  // flip a few bytes anywhere after the signature
        for (int i = 0, n = 1 + static_cast<int>(random() % 4); i < n; ++i) {
          message[16 + random() % (message.size() - 16)] ^= static_cast<std::uint8_t>(1 + random() % 255);
        }
        break;
      case 1:  // an interesting Int32 at a field or item length
        EncodeInt32(message.data() + 16 + random() % (message.size() - 19),
                    interesting[random() % std::size(interesting)]);
        break;
      case 2:  // cut or extend
        message.resize(random() % (message.size() + 16));
        break;
      default:  // a random frame under a valid signature
        message.resize(random() % 200);
        for (auto& byte : message) byte = static_cast<std::uint8_t>(random());
        if (message.size() >= 16) std::copy(signatures_.Own().begin(), signatures_.Own().end(), message.begin());
        break;
    }
    try {
      reader_.BeginUnpack(std::span<const std::uint8_t>(message),
                          {.Signatures = &signatures_, .Cipher = encrypted ? &cipher : nullptr, .Limit = 1 << 20});
      while (reader_.RemainingReplySize() > 0) reader_.SkipUnpack();
      ++accepted;
    } catch (const EVEDRIXEngineError& e) {
      ASSERT_EQ(e.ErrorCode(), kWireFramingError);
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace vedrix::test
