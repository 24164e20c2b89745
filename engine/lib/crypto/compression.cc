// Whole-buffer deflate and inflate over zlib's stream interface. The output
// buffer grows in fixed steps from an initial capacity; the stream always
// writes just past the bytes already produced. Any failure ends the stream,
// drops the partial output and raises vedrix::Exception.
#include "engine/lib/crypto/compression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "platform/exceptions.h"

namespace vedrix {
namespace {

// zlib's texts for its negative results.
const char* ZlibResultText(int result) {
  switch (result) {
    case Z_ERRNO: return "file error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_DATA_ERROR: return "data error";
    case Z_MEM_ERROR: return "insufficient memory";
    case Z_BUF_ERROR: return "buffer error";
    case Z_VERSION_ERROR: return "incompatible version";
    default: return "unknown error";
  }
}

[[noreturn]] void RaiseZlibError(const char* prefix, int result, std::size_t limit) {
  std::string text = std::string(prefix) + ZlibResultText(result);
  if (text.size() > limit) text.resize(limit);
  throw Exception(text);
}

constexpr std::size_t kMaxChunk = std::numeric_limits<uInt>::max();

// Feeds the next piece of input; zlib counts input in uInt.
void FeedInput(z_stream& stream, const std::uint8_t*& next, std::size_t& remaining) {
  if (stream.avail_in == 0 && remaining > 0) {
    const std::size_t chunk = std::min(remaining, kMaxChunk);
    stream.next_in = const_cast<Bytef*>(next);
    stream.avail_in = static_cast<uInt>(chunk);
    next += chunk;
    remaining -= chunk;
  }
}

// Makes room for up to `step` more bytes after `produced` (never more than
// `limit` in total) and points the stream there.
void ProvideOutput(z_stream& stream, std::vector<std::uint8_t>& out, std::size_t produced,
                   std::size_t step, std::size_t limit) {
  if (out.size() - produced == 0) out.resize(std::min(out.size() + step, limit));
  const std::size_t room = std::min(out.size() - produced, kMaxChunk);
  stream.next_out = out.data() + produced;
  stream.avail_out = static_cast<uInt>(room);
}

// zlib's working memory (some 270 KB for deflate, 40 KB for inflate) is set
// up once per thread and reset between buffers. Setting it up anew for every
// buffer made the allocator hand that memory back to the system and fault it
// in again for each 64 KB piece of a backup, which cost more than the
// compression itself. A stream that failed is ended and set up afresh on the
// next call, so no state of a broken buffer reaches the next one.
class Workspace {
 public:
  explicit Workspace(bool inflating) : inflating_(inflating) {}
  ~Workspace() { Discard(); }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // Returns a stream ready for a new buffer at `level` (ignored for inflate).
  z_stream& Acquire(int level) {
    if (ready_ && level_ == level) {
      const int reset = inflating_ ? inflateReset(&stream_) : deflateReset(&stream_);
      if (reset == Z_OK) {
        // A reset keeps the input and output pointers: a stream that ended
        // before its input did (bytes after the end of a compressed value)
        // would otherwise hand those bytes of the last buffer to the next.
        stream_.next_in = nullptr;
        stream_.avail_in = 0;
        stream_.next_out = nullptr;
        stream_.avail_out = 0;
        return stream_;
      }
    }
    Discard();
    stream_ = z_stream{};
    const int result = inflating_
        ? inflateInit2(&stream_, MAX_WBITS)
        : deflateInit2(&stream_, level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (inflating_) CheckDecompressResult(result); else CheckCompressResult(result);
    ready_ = true;
    level_ = level;
    return stream_;
  }

  void Discard() {
    if (!ready_) return;
    ready_ = false;
    if (inflating_) inflateEnd(&stream_); else deflateEnd(&stream_);
  }

 private:
  z_stream stream_{};
  bool inflating_;
  bool ready_ = false;
  int level_ = 0;
};

// Ends the use of a workspace stream: a buffer that did not reach its end
// leaves the stream discarded.
class StreamUse {
 public:
  StreamUse(Workspace& workspace, int level)
      : workspace_(workspace), stream_(workspace.Acquire(level)) {}
  ~StreamUse() {
    if (!finished_) workspace_.Discard();
  }
  StreamUse(const StreamUse&) = delete;
  StreamUse& operator=(const StreamUse&) = delete;
  z_stream& stream() { return stream_; }
  void Finish() { finished_ = true; }

 private:
  Workspace& workspace_;
  z_stream& stream_;
  bool finished_ = false;
};

Workspace& DeflateWorkspace() {
  thread_local Workspace workspace(false);
  return workspace;
}

Workspace& InflateWorkspace() {
  thread_local Workspace workspace(true);
  return workspace;
}

}  // namespace

int CheckCompressResult(int result) {
  if (result < 0) RaiseZlibError("Compression error: ", result, 40);
  return result;
}

int CheckDecompressResult(int result) {
  if (result < 0) RaiseZlibError("Decompression error: ", result, 42);
  return result;
}

namespace compression_internal {

std::vector<std::uint8_t> Compress(const void* inBuffer, std::size_t inBytes, int level,
                                   std::size_t initialCapacity, std::size_t growStep) {
  growStep = std::max<std::size_t>(growStep, 1);
  std::vector<std::uint8_t> out(std::max<std::size_t>(initialCapacity, 1));
  StreamUse use(DeflateWorkspace(), level);
  z_stream& stream = use.stream();

  const auto* next = static_cast<const std::uint8_t*>(inBuffer);
  std::size_t remaining = inBytes;
  std::size_t produced = 0;
  const std::size_t limit = std::numeric_limits<std::size_t>::max();
  for (;;) {
    FeedInput(stream, next, remaining);
    ProvideOutput(stream, out, produced, growStep, limit);
    const uInt room = stream.avail_out;
    const int flush = remaining > 0 ? Z_NO_FLUSH : Z_FINISH;
    const int result = CheckCompressResult(deflate(&stream, flush));
    produced += room - stream.avail_out;
    if (result == Z_STREAM_END) break;
  }
  use.Finish();
  out.resize(produced);
  out.shrink_to_fit();
  return out;
}

std::vector<std::uint8_t> Decompress(const void* inBuffer, std::size_t inBytes,
                                     std::size_t maxOutBytes, std::size_t initialCapacity,
                                     std::size_t growStep) {
  growStep = std::max<std::size_t>(growStep, 1);
  // One byte beyond the maximum is enough to notice a stream that exceeds it.
  const std::size_t limit = maxOutBytes == std::numeric_limits<std::size_t>::max()
                                ? maxOutBytes
                                : maxOutBytes + 1;
  const std::size_t initial = std::clamp<std::size_t>(initialCapacity, 1, limit);
  std::vector<std::uint8_t> out;
  // With room for the byte that tells a stream of exactly the starting size
  // from a longer one, without moving what was inflated.
  out.reserve(std::min(initial + 1, limit));
  out.resize(initial);
  StreamUse use(InflateWorkspace(), 0);
  z_stream& stream = use.stream();

  const auto* next = static_cast<const std::uint8_t*>(inBuffer);
  std::size_t remaining = inBytes;
  std::size_t produced = 0;
  for (;;) {
    FeedInput(stream, next, remaining);
    ProvideOutput(stream, out, produced, growStep, limit);
    const uInt room = stream.avail_out;
    int result = inflate(&stream, Z_NO_FLUSH);
    produced += room - stream.avail_out;
    // A stream that needs a preset dictionary can never be inflated here and
    // would otherwise be retried for ever.
    if (result == Z_NEED_DICT) result = Z_DATA_ERROR;
    CheckDecompressResult(result);
    if (produced > maxOutBytes) CheckDecompressResult(Z_DATA_ERROR);
    if (result == Z_STREAM_END) break;
  }
  use.Finish();
  out.resize(produced);
  // Spare room is handed back unless it is the one byte of the check above
  // (giving that back would copy the whole output once more).
  if (out.capacity() > produced + 1) out.shrink_to_fit();
  return out;
}

}  // namespace compression_internal

std::vector<std::uint8_t> CompressBuffer(const void* inBuffer, std::size_t inBytes, int level) {
  std::size_t capacity = inBytes + inBytes / 10 + 12;
  capacity = (capacity + kCompressGrowStep - 1) / kCompressGrowStep * kCompressGrowStep;
  return compression_internal::Compress(inBuffer, inBytes, level, capacity, kCompressGrowStep);
}

std::vector<std::uint8_t> DecompressBuffer(const void* inBuffer, std::size_t inBytes,
                                           std::size_t maxOutBytes, std::size_t expectedOutBytes) {
  const std::size_t initial = expectedOutBytes > 0 ? std::min(expectedOutBytes, maxOutBytes)
                                                   : kDecompressInitialCapacity;
  return compression_internal::Decompress(inBuffer, inBytes, maxOutBytes, initial,
                                          kDecompressGrowStep);
}

}  // namespace vedrix
