// Whole-buffer compression with zlib's stream interface (zlib format: header
// and Adler-32 trailer, 15-bit window, memory level 8, default strategy).
// These are the built-in routines behind TDataEngine::Compress/Decompress.
// Every failure raises vedrix::Exception with "Compression error: ..." or
// "Decompression error: ..." and zlib's text for the result; nothing is
// returned half-filled. Inflation is capped by the caller's maximum, so a
// hostile stream can never make the engine allocate without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vedrix {

// Output buffer sizing: compression starts at InBytes + InBytes / 10 + 12
// rounded up to a multiple of 256 and grows in steps of 256 bytes;
// decompression starts at the size the caller expects where it knows one,
// else at 65,536 bytes, and grows in steps of 65,536.
inline constexpr std::size_t kCompressGrowStep = 256;
inline constexpr std::size_t kDecompressInitialCapacity = 65536;
inline constexpr std::size_t kDecompressGrowStep = 65536;

// Returns `result` when it is not negative; for a negative zlib result raises
// Exception("Compression error: " + zlib's message), at most 40 characters.
int CheckCompressResult(int result);
// The same with "Decompression error: ", at most 42 characters.
int CheckDecompressResult(int result);

// Compresses `inBytes` bytes at `inBuffer` at `level` (0..9) into a buffer of
// exactly the compressed size. An empty input gives a valid empty stream.
std::vector<std::uint8_t> CompressBuffer(const void* inBuffer, std::size_t inBytes, int level);

// Inflates one zlib stream into a buffer of exactly the decompressed size.
// Raises "Decompression error: data error" when the output would exceed
// `maxOutBytes` or the stream asks for a preset dictionary, and zlib's data
// or buffer error for a corrupt or truncated stream. Bytes after the end of
// the stream are ignored. `expectedOutBytes` (0: not known) is the size the
// caller expects: the output buffer starts at that size (never beyond
// `maxOutBytes`), so that a stream of that size inflates without growing.
std::vector<std::uint8_t> DecompressBuffer(const void* inBuffer, std::size_t inBytes,
                                           std::size_t maxOutBytes,
                                           std::size_t expectedOutBytes = 0);

namespace compression_internal {
// The routines above with the buffer sizing as parameters; tests use small
// sizes to exercise the growth paths.
std::vector<std::uint8_t> Compress(const void* inBuffer, std::size_t inBytes, int level,
                                   std::size_t initialCapacity, std::size_t growStep);
std::vector<std::uint8_t> Decompress(const void* inBuffer, std::size_t inBytes,
                                     std::size_t maxOutBytes, std::size_t initialCapacity,
                                     std::size_t growStep);
}  // namespace compression_internal

}  // namespace vedrix
