// Copy routines: copy the contents of one shared file object into another,
// raw or in the compressed copy format (engine/core/FORMAT.md), with
// progress reports. Backups put several stored items one after another into
// one file; CopyFromHandle and SkipFromHandle read them back one by one.
//
// Each routine holds the file sections of both files for the whole copy,
// taken in one order whichever file is the source, so that copies crossing
// between the same two files on different threads cannot deadlock.
// Results: 0, or the negated registry code when the file a routine creates or
// opens fails. Everything else raises an engine error: a failed read 9217, a
// failed or short write 9218, a damaged stored item 15002, a compression
// failure 15001.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base_file.h"

namespace vedrix {

class TFileRegistry;

// Progress of a copy: the file name and the percentage done. The result is
// not used.
using pCopyFileCallback = bool (*)(void* ClientData, const std::string& FileName,
                                   std::uint16_t Percent);

// Size of the pieces a raw source is read in, and of the uncompressed piece
// behind every chunk of a compressed item.
inline constexpr std::int32_t kCopyPieceSize = 65536;
// Largest stored chunk a reader accepts: the size of its chunk buffer.
inline constexpr std::int32_t kCopyChunkBufferSize = 131072;
// Text whose MD5 digest opens every compressed item.
inline constexpr char kCompressedCopyTag[] = "VEDRIX_COMP";
// Digest plus the level byte.
inline constexpr std::int32_t kCompressedPreambleSize = 17;

// Where a copy puts its bytes when they do not go straight to a file handle.
class TCopyTarget {
 public:
  virtual ~TCopyTarget() = default;
  // Takes `count` bytes; raises an engine error when they cannot be written.
  virtual void Write(const void* buffer, std::int32_t count) = 0;
  // Room into which the next bytes may be read directly, to be followed by
  // Commit of the count read (which takes them as Write would); empty when
  // the target offers none.
  virtual std::span<std::uint8_t> Room() { return {}; }
  virtual void Commit(std::int32_t count) { (void)count; }
};

// Hands the bytes written to it on to `sink` in pieces of kCopyPieceSize
// that begin at multiples of kCopyPieceSize in the target (the first piece
// ends at the first such multiple after `position`, the target's position
// when the writer starts). On a disk file every write but the last then
// covers whole pages, and small writes (a backup's framing) travel with the
// piece they precede instead of shifting every later piece off the page
// boundaries. Bytes not yet passed on are lost unless Flush is called.
// Thread-compatible.
class TAlignedPieceWriter final : public TCopyTarget {
 public:
  using TSink = std::function<void(const std::uint8_t* bytes, std::int32_t count)>;
  TAlignedPieceWriter(TSink sink, std::int64_t position);
  void Write(const void* buffer, std::int32_t count) override;
  // The rest of the current piece.
  std::span<std::uint8_t> Room() override;
  void Commit(std::int32_t count) override;
  // Passes on what is held (a piece shorter than the rest).
  void Flush();

 private:
  TSink sink_;
  std::vector<std::uint8_t> piece_;  // kCopyPieceSize bytes
  std::int32_t held_ = 0;            // bytes of piece_ not yet passed on
  std::int32_t room_;                // bytes from the last boundary passed to the next one
};

// Creates `to_name` (exclusive, not temporary) and copies the whole source
// into it: raw when `compression` is 0, else compressed at that level (1-9).
std::int32_t CopyToFile(TFileRegistry& registry, TBaseFile* from_file, std::int32_t from_handle,
                        bool to_is_memory, const std::string& to_name, std::uint8_t compression,
                        void* client_data, pCopyFileCallback callback,
                        std::uint16_t progress_percent);

// As CopyToHandle, writing the stored item to `target`.
std::int32_t CopyToTarget(TBaseFile* from_file, std::int32_t from_handle, TCopyTarget& target,
                          std::uint8_t compression, void* client_data, pCopyFileCallback callback,
                          std::uint16_t progress_percent);

// Opens `from_name` exclusively for reading and writes its stored item (raw
// or compressed, told apart by the digest) into the target from its start.
std::int32_t CopyFromFile(TFileRegistry& registry, TBaseFile* to_file, std::int32_t to_handle,
                          bool from_is_memory, const std::string& from_name, void* client_data,
                          pCopyFileCallback callback, std::uint16_t progress_percent);

// As CopyToFile, writing one stored item at the target's current position.
std::int32_t CopyToHandle(TBaseFile* from_file, std::int32_t from_handle, TBaseFile* to_file,
                          std::int32_t to_handle, std::uint8_t compression, void* client_data,
                          pCopyFileCallback callback, std::uint16_t progress_percent);

// Reads one stored item at the source's position and writes `total_bytes`
// uncompressed bytes into the target from its start. The source is left just
// behind the item.
std::int32_t CopyFromHandle(TBaseFile* to_file, std::int32_t to_handle, TBaseFile* from_file,
                            std::int32_t from_handle, std::int64_t total_bytes, void* client_data,
                            pCopyFileCallback callback, std::uint16_t progress_percent);

// Moves the source's position over one stored item of `total_bytes`
// uncompressed bytes.
std::int32_t SkipFromHandle(TBaseFile* from_file, std::int32_t from_handle,
                            std::int64_t total_bytes);

}  // namespace vedrix
