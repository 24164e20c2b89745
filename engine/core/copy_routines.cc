// Raw and compressed copies between shared file objects, and the reading of
// stored items back: framing, progress reports, and refusal of damaged items.
#include "engine/core/copy_routines.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/file_registry.h"
#include "engine/core/engine.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/crypto/md5.h"
#include "engine/lib/scope_exit.h"

namespace vedrix {

namespace {

const TMD5Digest& CompressedTagDigest() {
  static const TMD5Digest digest = [] {
    TMD5Digest d;
    MD5DigestString(kCompressedCopyTag, d);
    return d;
  }();
  return digest;
}

[[noreturn]] void RaiseFor(TBaseFile* file, TEngineErrorCode code) {
  GetEngineBase().RaiseError(code, {.TableName = file != nullptr ? file->FileName() : std::string()});
}

// Holds a file object's section for the lifetime of the guard.
class TSectionGuard {
 public:
  explicit TSectionGuard(TBaseFile* file) : file_(file) { file_->LockFileSection(); }
  ~TSectionGuard() { file_->UnlockFileSection(); }
  TSectionGuard(const TSectionGuard&) = delete;
  TSectionGuard& operator=(const TSectionGuard&) = delete;

 private:
  TBaseFile* file_;
};

// Holds the sections of two file objects. They are always taken in one
// order (by the objects' addresses), whichever is source and which target,
// so that two copies crossing between the same files cannot deadlock.
class TPairGuard {
 public:
  TPairGuard(TBaseFile* a, TBaseFile* b)
      : first_(std::less<TBaseFile*>()(a, b) ? a : b), second_(first_ == a ? b : a) {
    first_->LockFileSection();
    if (second_ != first_) second_->LockFileSection();
  }
  ~TPairGuard() {
    if (second_ != first_) second_->UnlockFileSection();
    first_->UnlockFileSection();
  }
  TPairGuard(const TPairGuard&) = delete;
  TPairGuard& operator=(const TPairGuard&) = delete;

 private:
  TBaseFile* first_;
  TBaseFile* second_;
};

// Progress as done / total in whole percent: 0 first, then each time it has
// grown by `step`, and 100 at the end unless 100 was the last report.
class TProgress {
 public:
  TProgress(void* client_data, pCopyFileCallback callback, std::uint16_t step, std::string name,
            std::int64_t total)
      : client_data_(client_data), callback_(callback), step_(step), name_(std::move(name)),
        total_(total) {
    Report(0);
  }
  void Update(std::int64_t done) {
    if (callback_ == nullptr || total_ <= 0) return;
    std::int64_t percent = done >= total_ ? 100 : done * 100 / total_;
    if (percent - last_ >= step_) Report(static_cast<std::uint16_t>(percent));
  }
  void Finish() {
    if (last_ != 100) Report(100);
  }

 private:
  void Report(std::uint16_t percent) {
    if (callback_ == nullptr) return;
    callback_(client_data_, name_, percent);
    last_ = percent;
  }
  void* client_data_;
  pCopyFileCallback callback_;
  std::int64_t step_;
  std::string name_;
  std::int64_t total_;
  std::int64_t last_ = -1;
};

std::int32_t ReadSome(TBaseFile* file, std::int32_t handle, void* buffer, std::int32_t count) {
  std::int32_t n = file->Read(handle, buffer, count);
  if (n < 0) RaiseFor(file, VEDRIX_READERR);
  return n;
}

void WriteAll(TBaseFile* file, std::int32_t handle, const void* buffer, std::int32_t count) {
  if (count == 0) return;
  if (file->Write(handle, buffer, count) != count) RaiseFor(file, VEDRIX_WRITEERR);
}

// `write(bytes, count)` puts bytes into the copy's target.
// A piece that does not compress into a chunk raises naming `error_file`.
template <class TWrite>
void WriteChunk(TBaseFile* error_file, TWrite& write, const std::uint8_t* piece, std::int32_t count,
                std::uint8_t level) {
  // The engine's compression (its hook when one is installed); raises 15001.
  std::vector<std::uint8_t> packed =
      GetDataEngine().Compress(piece, static_cast<std::size_t>(count), level);
  if (packed.size() > static_cast<std::size_t>(kCopyChunkBufferSize)) {
    RaiseFor(error_file, VEDRIX_COMPRESS);
  }
  std::uint8_t length[4];
  std::uint32_t n = static_cast<std::uint32_t>(packed.size());
  for (int i = 0; i < 4; ++i) length[i] = static_cast<std::uint8_t>(n >> (8 * i));
  write(length, 4);
  write(packed.data(), static_cast<std::int32_t>(packed.size()));
}

// Reads the next chunk of a compressed item into `out`. False when no
// further length can be read or the length is below 1 (the item's end).
// A length beyond the chunk buffer, data shorter than the length, or a piece
// that does not inflate to at most `max_piece` bytes is a damaged item.
// `stored` grows by the bytes consumed.
bool ReadChunk(TBaseFile* file, std::int32_t handle, std::vector<std::uint8_t>& chunk,
               std::int64_t max_piece, std::vector<std::uint8_t>& out, std::int64_t& stored) {
  std::uint8_t length[4];
  if (ReadSome(file, handle, length, 4) != 4) return false;
  std::int32_t n = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(length[0]) | static_cast<std::uint32_t>(length[1]) << 8 |
      static_cast<std::uint32_t>(length[2]) << 16 | static_cast<std::uint32_t>(length[3]) << 24);
  if (n < 1) return false;
  if (n > kCopyChunkBufferSize) RaiseFor(file, VEDRIX_UNCOMPRESS);
  if (ReadSome(file, handle, chunk.data(), n) != n) RaiseFor(file, VEDRIX_UNCOMPRESS);
  // Raises 15002 for a damaged piece or one that inflates beyond max_piece.
  out = GetDataEngine().Decompress(chunk.data(), static_cast<std::size_t>(n),
                                   static_cast<std::size_t>(max_piece));
  stored += n + 4;
  return true;
}

// Reads the first bytes of a stored item. True (positioned behind the level
// byte) for a compressed item; false (positioned back at the item's start)
// for a raw one.
bool OpenStoredItem(TBaseFile* file, std::int32_t handle) {
  std::int64_t start = file->Seek(handle, 0, kSeekFromCurrent);
  std::uint8_t preamble[kCompressedPreambleSize];
  std::int32_t n = ReadSome(file, handle, preamble, kCompressedPreambleSize);
  if (n == kCompressedPreambleSize &&
      std::memcmp(preamble, CompressedTagDigest().data(), kMD5DigestSize) == 0) {
    return true;
  }
  file->Seek(handle, start, kSeekFromStart);
  return false;
}

// Reads the `total_bytes` of an item at the file's position, stored
// (compressed chunks) or plain, handing each piece to
// on_piece(bytes, size, bytes done so far). An item that ends early raises:
// a stored one as damaged, a plain one as a read error.
template <class TOnPiece>
void ReadItem(TBaseFile* from_file, std::int32_t from_handle, std::int64_t total_bytes,
              TOnPiece&& on_piece) {
  std::int64_t done = 0;
  if (OpenStoredItem(from_file, from_handle)) {
    std::vector<std::uint8_t> chunk(kCopyChunkBufferSize);
    std::vector<std::uint8_t> piece;
    std::int64_t stored = 0;
    while (done < total_bytes) {
      std::int64_t max_piece = std::min<std::int64_t>(kCopyPieceSize, total_bytes - done);
      if (!ReadChunk(from_file, from_handle, chunk, max_piece, piece, stored)) break;
      done += static_cast<std::int64_t>(piece.size());
      on_piece(piece.data(), static_cast<std::int32_t>(piece.size()), done);
    }
    // An item that ends before its size is damaged, not a smaller file.
    if (done < total_bytes) RaiseFor(from_file, VEDRIX_UNCOMPRESS);
  } else {
    std::vector<std::uint8_t> piece(kCopyPieceSize);
    while (done < total_bytes) {
      std::int32_t want = static_cast<std::int32_t>(std::min<std::int64_t>(kCopyPieceSize, total_bytes - done));
      std::int32_t n = ReadSome(from_file, from_handle, piece.data(), want);
      if (n == 0) break;
      done += n;
      on_piece(piece.data(), n, done);
    }
    if (done < total_bytes) RaiseFor(from_file, VEDRIX_READERR);
  }
}

// The body of CopyToFile, CopyToHandle and CopyToTarget; `write(bytes,
// count)` puts bytes into the target; a compression failure names
// `error_file`. REQUIRES: the source's section held.
template <class TWrite>
void CopyOut(TBaseFile* from_file, std::int32_t from_handle, TWrite&& write,
             TBaseFile* error_file, std::uint8_t compression, TProgress& progress) {
  if (compression != 0) {
    write(CompressedTagDigest().data(), kMD5DigestSize);
    write(&compression, 1);
  }
  from_file->Seek(from_handle, 0, kSeekFromStart);
  std::vector<std::uint8_t> piece(kCopyPieceSize);
  std::int64_t done = 0;
  for (;;) {
    std::int32_t n = ReadSome(from_file, from_handle, piece.data(), kCopyPieceSize);
    if (n > 0) {
      if (compression != 0) {
        WriteChunk(error_file, write, piece.data(), n, compression);
      } else {
        write(piece.data(), n);
      }
      done += n;
      progress.Update(done);
    }
    if (n < kCopyPieceSize) break;
  }
}

}  // namespace

std::int32_t CopyToHandle(TBaseFile* from_file, std::int32_t from_handle, TBaseFile* to_file,
                          std::int32_t to_handle, std::uint8_t compression, void* client_data,
                          pCopyFileCallback callback, std::uint16_t progress_percent) {
  if (from_file == nullptr || to_file == nullptr) return -VEDRIX_OSEBADF;
  TPairGuard sections(from_file, to_file);
  std::int64_t total = from_file->GetFileSize();
  TProgress progress(client_data, callback, progress_percent, from_file->FileName(), total);
  CopyOut(from_file, from_handle,
          [&](const void* bytes, std::int32_t count) {
            WriteAll(to_file, to_handle, bytes, count);
          },
          to_file, compression, progress);
  progress.Finish();
  return 0;
}

std::int32_t CopyToTarget(TBaseFile* from_file, std::int32_t from_handle, TCopyTarget& target,
                          std::uint8_t compression, void* client_data, pCopyFileCallback callback,
                          std::uint16_t progress_percent) {
  if (from_file == nullptr) return -VEDRIX_OSEBADF;
  TSectionGuard section(from_file);
  std::int64_t total = from_file->GetFileSize();
  TProgress progress(client_data, callback, progress_percent, from_file->FileName(), total);
  if (compression == 0) {
    // Read straight into the target's room where it offers some, sparing a
    // copy of every piece.
    from_file->Seek(from_handle, 0, kSeekFromStart);
    std::vector<std::uint8_t> piece;
    std::int64_t done = 0;
    for (;;) {
      std::span<std::uint8_t> room = target.Room();
      const bool in_place = !room.empty();
      if (!in_place) {
        piece.resize(kCopyPieceSize);
        room = piece;
      }
      const auto want =
          static_cast<std::int32_t>(std::min<std::size_t>(room.size(), kCopyPieceSize));
      const std::int32_t n = ReadSome(from_file, from_handle, room.data(), want);
      if (in_place) {
        target.Commit(n);
      } else if (n > 0) {
        target.Write(piece.data(), n);
      }
      done += n;
      if (n > 0) progress.Update(done);
      if (n < want) break;
    }
  } else {
    CopyOut(from_file, from_handle,
            [&](const void* bytes, std::int32_t count) { target.Write(bytes, count); }, from_file,
            compression, progress);
  }
  progress.Finish();
  return 0;
}

TAlignedPieceWriter::TAlignedPieceWriter(TSink sink, std::int64_t position)
    : sink_(std::move(sink)),
      piece_(kCopyPieceSize),
      room_(kCopyPieceSize - static_cast<std::int32_t>(position % kCopyPieceSize)) {}

void TAlignedPieceWriter::Write(const void* buffer, std::int32_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    if (held_ == 0 && count >= room_) {
      // A whole piece in the caller's buffer goes out as it is.
      sink_(bytes, room_);
      bytes += room_;
      count -= room_;
      room_ = kCopyPieceSize;
      continue;
    }
    const std::int32_t n = std::min(count, room_ - held_);
    std::memcpy(piece_.data() + held_, bytes, static_cast<std::size_t>(n));
    held_ += n;
    bytes += n;
    count -= n;
    if (held_ == room_) {
      sink_(piece_.data(), held_);
      held_ = 0;
      room_ = kCopyPieceSize;
    }
  }
}

std::span<std::uint8_t> TAlignedPieceWriter::Room() {
  return {piece_.data() + held_, static_cast<std::size_t>(room_ - held_)};
}

void TAlignedPieceWriter::Commit(std::int32_t count) {
  held_ += count;
  if (held_ == room_) {
    sink_(piece_.data(), held_);
    held_ = 0;
    room_ = kCopyPieceSize;
  }
}

void TAlignedPieceWriter::Flush() {
  if (held_ == 0) return;
  sink_(piece_.data(), held_);
  room_ -= held_;
  held_ = 0;
}

std::int32_t CopyToFile(TFileRegistry& registry, TBaseFile* from_file, std::int32_t from_handle,
                        bool to_is_memory, const std::string& to_name, std::uint8_t compression,
                        void* client_data, pCopyFileCallback callback,
                        std::uint16_t progress_percent) {
  if (from_file == nullptr) return -VEDRIX_OSEBADF;
  // The target is created before the source's section is entered: the
  // registry takes its list lock before a file section, never after.
  TBaseFile* to_file = nullptr;
  std::int32_t to_handle = registry.CreateFile(to_name, to_is_memory, to_file, false, false);
  if (to_handle < 0) return to_handle;
  const TScopeExit closer([&registry, to_file, to_is_memory, to_handle] {
    registry.CloseFile(to_file, to_is_memory, to_handle);
  });
  return CopyToHandle(from_file, from_handle, to_file, to_handle, compression, client_data,
                      callback, progress_percent);
}

std::int32_t CopyFromFile(TFileRegistry& registry, TBaseFile* to_file, std::int32_t to_handle,
                          bool from_is_memory, const std::string& from_name, void* client_data,
                          pCopyFileCallback callback, std::uint16_t progress_percent) {
  if (to_file == nullptr) return -VEDRIX_OSEBADF;
  TBaseFile* from_file = nullptr;
  bool marked_read_only = false;
  bool read_only = true;
  std::int32_t from_handle = registry.OpenFile(from_name, from_is_memory, from_file,
                                               marked_read_only, read_only, true, false, false);
  if (from_handle < 0) return from_handle;
  const TScopeExit closer([&registry, from_file, from_is_memory, from_handle] {
    registry.CloseFile(from_file, from_is_memory, from_handle);
  });
  TPairGuard sections(to_file, from_file);
  to_file->Seek(to_handle, 0, kSeekFromStart);
  std::int64_t size = from_file->GetFileSize();
  if (OpenStoredItem(from_file, from_handle)) {
    TProgress progress(client_data, callback, progress_percent, to_file->FileName(),
                       size - kCompressedPreambleSize);
    std::vector<std::uint8_t> chunk(kCopyChunkBufferSize);
    std::vector<std::uint8_t> piece;
    std::int64_t stored = 0;
    while (ReadChunk(from_file, from_handle, chunk, kCopyPieceSize, piece, stored)) {
      WriteAll(to_file, to_handle, piece.data(), static_cast<std::int32_t>(piece.size()));
      progress.Update(stored);
    }
    progress.Finish();
  } else {
    TProgress progress(client_data, callback, progress_percent, to_file->FileName(), size);
    std::vector<std::uint8_t> piece(kCopyPieceSize);
    std::int64_t done = 0;
    for (;;) {
      std::int32_t n = ReadSome(from_file, from_handle, piece.data(), kCopyPieceSize);
      WriteAll(to_file, to_handle, piece.data(), n);
      done += n;
      progress.Update(done);
      if (n < kCopyPieceSize) break;
    }
    progress.Finish();
  }
  return 0;
}

std::int32_t CopyFromHandle(TBaseFile* to_file, std::int32_t to_handle, TBaseFile* from_file,
                            std::int32_t from_handle, std::int64_t total_bytes, void* client_data,
                            pCopyFileCallback callback, std::uint16_t progress_percent) {
  if (from_file == nullptr || to_file == nullptr) return -VEDRIX_OSEBADF;
  TPairGuard sections(to_file, from_file);
  to_file->Seek(to_handle, 0, kSeekFromStart);
  TProgress progress(client_data, callback, progress_percent, to_file->FileName(), total_bytes);
  ReadItem(from_file, from_handle, total_bytes,
           [&](const std::uint8_t* piece, std::int32_t size, std::int64_t done) {
             WriteAll(to_file, to_handle, piece, size);
             progress.Update(done);
           });
  progress.Finish();
  return 0;
}

std::int32_t SkipFromHandle(TBaseFile* from_file, std::int32_t from_handle,
                            std::int64_t total_bytes) {
  if (from_file == nullptr) return -VEDRIX_OSEBADF;
  TSectionGuard source(from_file);
  ReadItem(from_file, from_handle, total_bytes, [](const std::uint8_t*, std::int32_t, std::int64_t) {});
  return 0;
}

}  // namespace vedrix
