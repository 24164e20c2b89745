// Buffer compression: round trips at every level, interchange with plain
// zlib, the growth paths of both directions, the error texts, and refusal of
// damaged, truncated, dictionary-bound and oversized streams.
#include "engine/lib/crypto/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/exceptions.h"

namespace vedrix {
namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Text-like data that deflates well but not trivially.
std::vector<std::uint8_t> TextBytes(std::size_t size) {
  static const char kWords[] = "Meyer Mueller Schmidt Schulz Wagner Becker Hoffmann ";
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(kWords[(i * 7 + i / 13) % (sizeof(kWords) - 1)]);
  return bytes;
}

std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

std::vector<std::uint8_t> ZlibCompress(const std::vector<std::uint8_t>& data) {
  uLongf size = compressBound(data.size());
  std::vector<std::uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), data.size(), 6), Z_OK);
  out.resize(size);
  return out;
}

TEST(CompressionTest, RoundTripsAtEveryLevel) {
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {}, {0x42}, RandomBytes(1000, 1), TextBytes(1000), TextBytes(200000), RandomBytes(70000, 2),
  };
  for (int level = 0; level <= 9; ++level) {
    for (const auto& input : inputs) {
      const auto packed = CompressBuffer(input.data(), input.size(), level);
      ASSERT_GE(packed.size(), 2u);
      EXPECT_EQ(packed[0] & 0x0F, Z_DEFLATED) << "zlib header";
      EXPECT_EQ(((packed[0] << 8) | packed[1]) % 31, 0) << "zlib header check";
      EXPECT_EQ(DecompressBuffer(packed.data(), packed.size(), input.size()), input)
          << "level " << level << ", " << input.size() << " bytes";
    }
  }
}

TEST(CompressionTest, InterchangesWithPlainZlib) {
  const auto input = TextBytes(300000);
  // Ours -> zlib's uncompress.
  const auto packed = CompressBuffer(input.data(), input.size(), 9);
  std::vector<std::uint8_t> plain(input.size());
  uLongf plainSize = plain.size();
  ASSERT_EQ(uncompress(plain.data(), &plainSize, packed.data(), packed.size()), Z_OK);
  EXPECT_EQ(plainSize, input.size());
  EXPECT_EQ(plain, input);
  // zlib's compress2 -> ours; the output is larger than one 65,536-byte step
  // and ends with exactly the decompressed size.
  const auto theirs = ZlibCompress(input);
  const auto back = DecompressBuffer(theirs.data(), theirs.size(), 1 << 20);
  EXPECT_EQ(back.size(), input.size());
  EXPECT_EQ(back, input);
}

// zlib's working memory is kept per thread between buffers: a buffer never
// sees what an earlier one left behind, whatever its level, and a stream that
// failed half-way does not spoil the next one.
TEST(CompressionTest, EachBufferStartsFromAFreshStream) {
  const auto text = TextBytes(100000);
  const auto random = RandomBytes(70000, 3);
  const auto fresh = [](const std::vector<std::uint8_t>& data, int level) {
    uLongf size = compressBound(data.size());
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), data.size(), level), Z_OK);
    out.resize(size);
    return out;
  };
  for (int level : {9, 1, 1, 6, 0, 6}) {
    const auto& input = level % 2 ? text : random;
    EXPECT_EQ(CompressBuffer(input.data(), input.size(), level), fresh(input, level))
        << "level " << level;
  }

  const auto packed = CompressBuffer(text.data(), text.size(), 6);
  const auto truncated = std::vector<std::uint8_t>(packed.begin(), packed.begin() + packed.size() / 2);
  EXPECT_EQ(MessageOf([&] { DecompressBuffer(truncated.data(), truncated.size(), 1 << 20); }),
            "Decompression error: buffer error");
  EXPECT_EQ(MessageOf([&] { DecompressBuffer(packed.data(), packed.size(), 1000); }),
            "Decompression error: data error");
  EXPECT_EQ(DecompressBuffer(packed.data(), packed.size(), text.size()), text);
  // A stream that ends before its input does (bytes after the end of a
  // stored value) leaves nothing of that input to the next buffer.
  const auto small = TextBytes(300);
  auto trailing = CompressBuffer(small.data(), small.size(), 6);
  const auto exact = trailing;
  trailing.insert(trailing.end(), {0x11, 0x22, 0x33});
  EXPECT_EQ(DecompressBuffer(trailing.data(), trailing.size(), small.size()), small);
  EXPECT_EQ(DecompressBuffer(exact.data(), exact.size(), small.size()), small);
  EXPECT_THROW(CompressBuffer(text.data(), text.size(), 10), Exception);
  EXPECT_EQ(CompressBuffer(text.data(), text.size(), 6), packed);
}

TEST(CompressionTest, EmptyInputGivesAValidEmptyStream) {
  const auto packed = CompressBuffer(nullptr, 0, 6);
  EXPECT_EQ(packed, (std::vector<std::uint8_t>{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_TRUE(DecompressBuffer(packed.data(), packed.size(), 0).empty());
}

TEST(CompressionTest, OutputGrowsPastTheInitialCapacity) {
  // Tiny starting buffers and odd steps force every growth path; the stream
  // must continue exactly after the bytes already produced.
  const auto random = RandomBytes(5000, 3);
  const auto text = TextBytes(50000);
  for (const auto* input : {&random, &text}) {
    for (std::size_t initial : {1u, 16u, 255u}) {
      const auto packed =
          compression_internal::Compress(input->data(), input->size(), 6, initial, 256);
      EXPECT_EQ(packed, CompressBuffer(input->data(), input->size(), 6));
      for (std::size_t step : {1u, 7u, 4096u}) {
        EXPECT_EQ(compression_internal::Decompress(packed.data(), packed.size(), input->size(),
                                                   initial, step),
                  *input)
            << "initial " << initial << ", step " << step;
      }
    }
  }
}

TEST(CompressionTest, ResultChecksRaiseZlibsTexts) {
  struct Case {
    int result;
    const char* text;
  };
  const Case cases[] = {
      {Z_ERRNO, "file error"},       {Z_STREAM_ERROR, "stream error"},
      {Z_DATA_ERROR, "data error"},  {Z_MEM_ERROR, "insufficient memory"},
      {Z_BUF_ERROR, "buffer error"}, {Z_VERSION_ERROR, "incompatible version"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageOf([&] { CheckCompressResult(c.result); }),
              std::string("Compression error: ") + c.text);
    EXPECT_EQ(MessageOf([&] { CheckDecompressResult(c.result); }),
              std::string("Decompression error: ") + c.text);
  }
  for (int ok : {Z_OK, Z_STREAM_END, Z_NEED_DICT}) {
    EXPECT_EQ(CheckCompressResult(ok), ok);
    EXPECT_EQ(CheckDecompressResult(ok), ok);
  }
}

TEST(CompressionTest, RefusesStreamsThatAreNotWhole) {
  const auto input = TextBytes(100000);
  const auto packed = CompressBuffer(input.data(), input.size(), 6);
  const std::string garbage = "this is no zlib stream at all";
  auto corrupt = packed;
  corrupt[packed.size() / 2] ^= 0xFF;
  auto badChecksum = packed;
  badChecksum.back() ^= 0x01;

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"garbage", {garbage.begin(), garbage.end()}, "Decompression error: data error"},
      {"empty", {}, "Decompression error: buffer error"},
      {"truncated",
       {packed.begin(), packed.begin() + packed.size() / 2},
       "Decompression error: buffer error"},
      {"trailer cut", {packed.begin(), packed.end() - 2}, "Decompression error: buffer error"},
      {"flipped byte", corrupt, "Decompression error: data error"},
      {"bad checksum", badChecksum, "Decompression error: data error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageOf([&] { DecompressBuffer(c.bytes.data(), c.bytes.size(), 1 << 20); }),
              c.message)
        << c.name;
  }
}

TEST(CompressionTest, RefusesAStreamThatNeedsAPresetDictionary) {
  // Such a stream can never be inflated here; it must fail, not loop.
  const std::string dictionary = "Mueller Meyer Schmidt";
  const std::string text = "Mueller Mueller Meyer";
  z_stream stream{};
  ASSERT_EQ(deflateInit(&stream, 6), Z_OK);
  ASSERT_EQ(deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                                 static_cast<uInt>(dictionary.size())),
            Z_OK);
  std::vector<std::uint8_t> packed(256);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = packed.data();
  stream.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);

  EXPECT_EQ(MessageOf([&] { DecompressBuffer(packed.data(), packed.size(), 1 << 20); }),
            "Decompression error: data error");
}

TEST(CompressionTest, CapsTheInflatedSize) {
  // 64 MB of zeros pack into about 64 KB; a cap far below must stop the
  // inflation early instead of producing everything first.
  const std::vector<std::uint8_t> zeros(64u << 20, 0);
  const auto bomb = CompressBuffer(zeros.data(), zeros.size(), 9);
  ASSERT_LT(bomb.size(), 100000u);
  EXPECT_EQ(MessageOf([&] { DecompressBuffer(bomb.data(), bomb.size(), 1 << 20); }),
            "Decompression error: data error");

  // Exactly at the cap is fine, one byte less is refused.
  const auto input = TextBytes(100000);
  const auto packed = CompressBuffer(input.data(), input.size(), 6);
  EXPECT_EQ(DecompressBuffer(packed.data(), packed.size(), input.size()), input);
  EXPECT_EQ(MessageOf([&] { DecompressBuffer(packed.data(), packed.size(), input.size() - 1); }),
            "Decompression error: data error");
  EXPECT_EQ(MessageOf([&] { DecompressBuffer(packed.data(), packed.size(), 0); }),
            "Decompression error: data error");
}

TEST(CompressionTest, RefusesALevelOutsideZlibsRange) {
  const auto input = TextBytes(100);
  EXPECT_EQ(MessageOf([&] { CompressBuffer(input.data(), input.size(), 10); }),
            "Compression error: stream error");
  EXPECT_EQ(MessageOf([&] { CompressBuffer(input.data(), input.size(), -2); }),
            "Compression error: stream error");
}

}  // namespace
}  // namespace vedrix
