// The undo journal of a table's flushes (see table_undo_journal.h).
//
// Layout, little-endian: the mark "VXUNDO2\n"; the journal's length (u64,
// everything from the mark to the end mark); the file count (u32); per file
// its size before the flush (i64, -1 for a file the table lacks); the entry
// count (u32); per entry the file's index (u32), the offset (i64), the
// length (u32) and the old bytes; the CRC-32C of everything before it (u64,
// the high half 0); the end mark "VXUNDOK\n". Anything else is a journal
// cut short.
//
// The file is reused from flush to flush: a journal is written over the
// previous one from the start (bytes behind its length are left-overs and
// mean nothing), and a commit overwrites the start mark with "VXUNDO-\n".
// An empty file or one that starts with that mark holds no journal. With a
// commit point the first entry is file 0's first bytes, so that the
// journal's first few hundred bytes tell whether its flush finished; a
// syncing flush's journal puts them last and is ended by its commit only.
#include "engine/core/table_undo_journal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <iterator>
#include <thread>

#include "engine/lib/crc32c.h"
#include "platform/file_names.h"

namespace vedrix {

namespace {

constexpr char kStartMark[8] = {'V', 'X', 'U', 'N', 'D', 'O', '2', '\n'};
constexpr char kEmptyMark[8] = {'V', 'X', 'U', 'N', 'D', 'O', '-', '\n'};
constexpr char kEndMark[8] = {'V', 'X', 'U', 'N', 'D', 'O', 'K', '\n'};
constexpr std::size_t kMarkSize = sizeof kStartMark;
// The most bytes one read or write moves (the file interface counts in 32 bits).
constexpr std::int64_t kMaxTransfer = 1 << 30;
// Ranges of one file at most this far apart are saved as one.
constexpr std::int64_t kMergeGap = 8192;

std::uint64_t CheckValue(const std::uint8_t* data, std::size_t size) { return Crc32c(data, size); }

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Put64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads the journal's fields in order; any read past the end fails.
class TReader {
 public:
  TReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Get32(std::uint32_t& value) {
    if (size_ - at_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{data_[at_ + i]} << (8 * i);
    at_ += 4;
    return true;
  }
  bool Get64(std::uint64_t& value) {
    if (size_ - at_ < 8) return false;
    value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t{data_[at_ + i]} << (8 * i);
    at_ += 8;
    return true;
  }
  const std::uint8_t* Take(std::size_t count) {
    if (size_ - at_ < count) return nullptr;
    const std::uint8_t* start = data_ + at_;
    at_ += count;
    return start;
  }
  std::size_t At() const { return at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct TEntry {
  std::uint32_t File;
  std::int64_t Offset;
  const std::uint8_t* Bytes;
  std::uint32_t Size;
};

// Parses a whole journal; false for one cut short or damaged.
bool Parse(const std::vector<std::uint8_t>& image, std::vector<std::int64_t>& sizes,
           std::vector<TEntry>& entries) {
  if (image.size() < 2 * kMarkSize + 24 ||
      std::memcmp(image.data(), kStartMark, kMarkSize) != 0 ||
      std::memcmp(image.data() + image.size() - kMarkSize, kEndMark, kMarkSize) != 0) {
    return false;
  }
  const std::size_t checked = image.size() - kMarkSize - 8;
  TReader tail(image.data() + checked, 8);
  std::uint64_t check = 0;
  if (!tail.Get64(check) || check != CheckValue(image.data(), checked)) return false;
  TReader in(image.data() + kMarkSize, checked - kMarkSize);
  std::uint64_t length = 0;
  if (!in.Get64(length) || length != image.size()) return false;
  std::uint32_t files = 0;
  if (!in.Get32(files) || files > 16) return false;
  for (std::uint32_t i = 0; i < files; ++i) {
    std::uint64_t size = 0;
    if (!in.Get64(size)) return false;
    sizes.push_back(static_cast<std::int64_t>(size));
  }
  std::uint32_t count = 0;
  if (!in.Get32(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    TEntry entry{};
    std::uint64_t offset = 0;
    if (!in.Get32(entry.File) || !in.Get64(offset) || !in.Get32(entry.Size)) return false;
    entry.Offset = static_cast<std::int64_t>(offset);
    entry.Bytes = in.Take(entry.Size);
    if (entry.Bytes == nullptr || entry.File >= files || entry.Offset < 0) return false;
    entries.push_back(entry);
  }
  return in.At() == checked - kMarkSize;
}

// Whether the commit point's bytes `now` show a write after `saved` that
// landed whole. They start with a 32-bit counter (the header's update
// stamp) that every write moves on, and a write puts its first byte last
// and alone: another first byte is a write that landed. The same first
// byte is the one before: a write that stopped before it (whose other
// bytes may have landed, the counter's upper bytes one more where its
// first byte was 0xFF) - or, the counter moved on by a multiple of 256, as
// many later writes.
bool HeaderWritten(const std::uint8_t* saved, const std::uint8_t* now) {
  if (saved[0] != now[0]) return true;
  const auto counter = [](const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
  };
  const std::uint32_t before = counter(saved);
  const std::uint32_t after = counter(now);
  return after != before && !(saved[0] == 0xFF && after == before + 256u);
}

}  // namespace

TTableUndoJournal::~TTableUndoJournal() { Close(); }

void TTableUndoJournal::Close() {
  if (file_.IsOpen()) file_.CloseFile();
}

bool TTableUndoJournal::Open(bool Create) {
  if (file_.IsOpen()) return true;
  // The name is the data file's as the folder holds it, with the
  // journal's extension, and every user makes it the same way: looked up
  // under exactly that name, a missing journal (the usual case, asked
  // about on every read lock) costs one look at the name, never a listing
  // of the folder.
  if (!Create && !FileExistsAsNamed(file_name_)) return false;
  file_.SetFileName(file_name_);
  // Another user closing the table may be deleting an empty journal at
  // this moment (it holds the file unshared for that instant, and then the
  // name is gone): the open is tried again.
  constexpr int kTries = 200;
  for (int attempt = 1;; ++attempt) {
    try {
      if (!file_.Exists()) {
        if (!Create) return false;
        // Created once, then opened shared like any other opener.
        file_.CreateFile();
        file_.CloseFile();
      }
      file_.OpenFile();
      return true;
    } catch (const std::exception&) {
      if (file_.IsOpen()) file_.CloseFile();
      if (attempt == kTries) throw;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
}

bool TTableUndoJournal::HoldsJournal() {
  std::uint8_t mark[kMarkSize];
  const std::int32_t read = file_.ReadAt(0, mark, static_cast<std::int32_t>(kMarkSize), true);
  return read > 0 && !(read == static_cast<std::int32_t>(kMarkSize) &&
                       std::memcmp(mark, kEmptyMark, kMarkSize) == 0);
}

bool TTableUndoJournal::PastCommitPoint(const std::uint8_t* image, std::size_t size,
                                        TEngineFile* DataFile,
                                        const std::uint8_t* DataFileStart) const {
  if (commit_point_ < 4 || DataFile == nullptr || !DataFile->IsOpen()) return false;
  if (size < kMarkSize || std::memcmp(image, kStartMark, kMarkSize) != 0) return false;
  TReader in(image + kMarkSize, size - kMarkSize);
  std::uint64_t length = 0;
  std::uint32_t files = 0;
  if (!in.Get64(length) || !in.Get32(files) || files == 0 || files > 16) return false;
  for (std::uint32_t i = 0; i < files; ++i) {
    std::uint64_t file_size = 0;
    if (!in.Get64(file_size)) return false;
  }
  std::uint32_t count = 0;
  std::uint32_t file = 0;
  std::uint64_t offset = 0;
  std::uint32_t entry_size = 0;
  if (!in.Get32(count) || count == 0 || !in.Get32(file) || !in.Get64(offset) || !in.Get32(entry_size)) {
    return false;
  }
  const auto point = static_cast<std::size_t>(commit_point_);
  if (file != 0 || offset != 0 || entry_size < point) return false;
  const std::uint8_t* saved = in.Take(point);
  if (saved == nullptr) return false;
  std::vector<std::uint8_t> now;
  if (DataFileStart == nullptr) {
    now.resize(point);
    if (DataFile->ReadAt(0, now.data(), commit_point_, true) != commit_point_) return false;
    DataFileStart = now.data();
  }
  return HeaderWritten(saved, DataFileStart);
}

bool TTableUndoJournal::Unfinished(TEngineFile* DataFile, const std::uint8_t* DataFileStart) {
  if (!Open(false)) return false;
  // The start mark, the sizes, the first entry and its bytes, in one read.
  std::vector<std::uint8_t> head(static_cast<std::size_t>(256 + std::max(commit_point_, 0)));
  const std::int32_t read = file_.ReadAt(0, head.data(), static_cast<std::int32_t>(head.size()), true);
  if (read <= 0) return false;
  if (read >= static_cast<std::int32_t>(kMarkSize) && std::memcmp(head.data(), kEmptyMark, kMarkSize) == 0) {
    return false;
  }
  return !PastCommitPoint(head.data(), static_cast<std::size_t>(read), DataFile, DataFileStart);
}

void TTableUndoJournal::Release(TEngineFile* DataFile) {
  if (!file_.IsOpen()) return;
  bool empty = !HoldsJournal();
  // A finished flush's journal rolls nothing back either.
  if (!empty && commit_point_ > 0 && DataFile != nullptr && !Unfinished(DataFile, nullptr)) empty = true;
  file_.CloseFile();
  if (!empty) return;
  // The last user of the table takes the empty journal away; while another
  // user holds it open the delete is refused and that user's close deletes
  // it instead. A journal left behind is harmless: empty, it rolls nothing
  // back.
  try {
    file_.DeleteFile();
  } catch (const std::exception&) {
  }
}

bool TTableUndoJournal::Pending() { return Open(false) && HoldsJournal(); }

bool TTableUndoJournal::CutLeftOver() {
  if (!HasLeftOver()) return false;
  file_.WriteAt(0, nullptr, 0);
  return true;
}

void TTableUndoJournal::Save(std::span<TEngineFile* const> Files,
                             std::span<const std::vector<TRange>> Ranges, bool Sync) {
  Open(true);
  std::vector<std::int64_t> sizes;
  for (TEngineFile* file : Files) sizes.push_back(file != nullptr && file->IsOpen() ? file->GetSize() : -1);
  // Per file the ranges in the order they are saved (by offset): those that
  // carry their bytes as given, the others merged where close to each other
  // (a read costs more than the few bytes between them).
  std::vector<std::vector<TRange>> saved(Files.size());
  std::vector<TRange> read;
  std::vector<TRange> given;
  std::size_t total = 0;
  const auto by_offset = [](const TRange& a, const TRange& b) { return a.Offset < b.Offset; };
  for (std::size_t f = 0; f < Files.size() && f < Ranges.size(); ++f) {
    if (sizes[f] <= 0) continue;
    read.clear();
    given.clear();
    bool covers_point = commit_point_ <= 0 || f != 0;
    for (const TRange& range : Ranges[f]) {
      (range.Bytes != nullptr ? given : read).push_back(range);
      if (range.Offset == 0 && range.Size >= commit_point_) covers_point = true;
    }
    if (!covers_point) read.push_back({0, commit_point_, nullptr});
    std::sort(read.begin(), read.end(), by_offset);
    std::sort(given.begin(), given.end(), by_offset);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
      if (kept > 0) {
        TRange& last = read[kept - 1];
        const std::int64_t end = std::max(last.Offset + last.Size, read[i].Offset + read[i].Size);
        if (read[i].Offset <= last.Offset + last.Size + kMergeGap && end - last.Offset <= kMaxTransfer) {
          last.Size = static_cast<std::int32_t>(end - last.Offset);
          continue;
        }
      }
      read[kept++] = read[i];
    }
    read.resize(kept);
    std::vector<TRange>& out = saved[f];
    out.reserve(read.size() + given.size());
    std::merge(given.begin(), given.end(), read.begin(), read.end(), std::back_inserter(out), by_offset);
    for (const TRange& range : out) total += 16 + static_cast<std::size_t>(std::max(range.Size, 0));
  }
  // Written over the previous journal from the start: its length says
  // where it ends, so whatever lies behind it is never read as its part.
  image_.clear();
  image_.reserve(2 * kMarkSize + 24 + 8 * Files.size() + total);
  image_.assign(kStartMark, kStartMark + kMarkSize);
  Put64(image_, 0);
  Put32(image_, static_cast<std::uint32_t>(Files.size()));
  for (const std::int64_t size : sizes) Put64(image_, static_cast<std::uint64_t>(size));
  const std::size_t count_at = image_.size();
  Put32(image_, 0);
  std::uint32_t count = 0;
  // A syncing flush's journal does not start with the commit point's
  // bytes: its header may reach the disk before the blocks written ahead
  // of it, so only Commit ends that journal.
  std::vector<std::pair<std::size_t, TRange>> order;
  for (std::size_t f = 0; f < saved.size(); ++f) {
    for (const TRange& range : saved[f]) order.emplace_back(f, range);
  }
  if (Sync && commit_point_ > 0 && order.size() > 1) std::rotate(order.begin(), order.begin() + 1, order.end());
  saved_point_.clear();
  for (const auto& [f, range] : order) {
    // Only bytes the file holds now can be overwritten; beyond its size
    // the rollback's cut restores the file.
    const std::int64_t end = std::min(range.Offset + range.Size, sizes[f]);
    if (range.Offset < 0 || end <= range.Offset) continue;
    const auto size = static_cast<std::uint32_t>(std::min(end - range.Offset, kMaxTransfer));
    Put32(image_, static_cast<std::uint32_t>(f));
    Put64(image_, static_cast<std::uint64_t>(range.Offset));
    Put32(image_, size);
    if (range.Bytes != nullptr) {
      image_.insert(image_.end(), range.Bytes, range.Bytes + size);
    } else {
      const std::size_t at = image_.size();
      image_.resize(at + size);
      Files[f]->ReadAt(range.Offset, image_.data() + at, static_cast<std::int32_t>(size), true);
    }
    if (f == 0 && range.Offset == 0 && commit_point_ > 0 && size >= static_cast<std::uint32_t>(commit_point_)) {
      const auto first = image_.end() - static_cast<std::ptrdiff_t>(size);
      saved_point_.assign(first, first + commit_point_);
    }
    ++count;
  }
  for (int i = 0; i < 4; ++i) image_[count_at + i] = static_cast<std::uint8_t>(count >> (8 * i));
  const std::uint64_t length = image_.size() + 8 + kMarkSize;
  for (int i = 0; i < 8; ++i) image_[kMarkSize + i] = static_cast<std::uint8_t>(length >> (8 * i));
  Put64(image_, CheckValue(image_.data(), image_.size()));
  image_.insert(image_.end(), kEndMark, kEndMark + kMarkSize);
  file_.WriteAt(0, image_.data(), static_cast<std::int32_t>(image_.size()));
  if (Sync) file_.Flush();
  if (image_.capacity() > (1u << 20)) {
    image_.clear();
    image_.shrink_to_fit();
  }
}

void TTableUndoJournal::Commit(bool Sync) {
  if (!file_.IsOpen()) return;
  Discard(Sync);
}

bool TTableUndoJournal::PassedCommitPoint(const std::uint8_t* DataFileStart) const {
  return DataFileStart != nullptr && saved_point_.size() >= 4 && HeaderWritten(saved_point_.data(), DataFileStart);
}

void TTableUndoJournal::Discard(bool Sync) {
  // Marked empty rather than cut or deleted: the file and its blocks stay
  // for the next flush, and an empty journal rolls nothing back.
  file_.WriteAt(0, kEmptyMark, static_cast<std::int32_t>(kMarkSize));
  if (Sync) file_.Flush();
}

bool TTableUndoJournal::RollBack(std::span<TEngineFile* const> Files, bool Sync,
                                 bool EvenPastCommitPoint) {
  if (!Pending()) return false;
  // The journal's own length, else (cut short before it) the file's.
  std::int64_t size = file_.GetSize();
  std::uint8_t head[2 * kMarkSize];
  if (file_.ReadAt(0, head, sizeof head, true) == static_cast<std::int32_t>(sizeof head)) {
    TReader length_field(head + kMarkSize, 8);
    std::uint64_t length = 0;
    length_field.Get64(length);
    if (length >= sizeof head && length < static_cast<std::uint64_t>(size)) {
      size = static_cast<std::int64_t>(length);
    }
  }
  std::vector<std::uint8_t> image(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, kMaxTransfer)));
  if (!image.empty()) {
    image.resize(static_cast<std::size_t>(
        file_.ReadAt(0, image.data(), static_cast<std::int32_t>(image.size()), true)));
  }
  std::vector<std::int64_t> sizes;
  std::vector<TEntry> entries;
  const bool whole = Parse(image, sizes, entries);
  if (whole && !EvenPastCommitPoint && !Files.empty() &&
      PastCommitPoint(image.data(), image.size(), Files[0], nullptr)) {
    // Its flush finished: nothing to roll back.
    Discard(Sync);
    return false;
  }
  if (whole) {
    // Every step is tried, also after one failed, so that as little as
    // possible of the flush stays; the first failure is raised at the end
    // and leaves the journal whole for the next try.
    std::exception_ptr failure;
    const auto step = [&failure](auto&& body) {
      try {
        body();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    };
    std::vector<std::uint8_t> now;
    for (const TEntry& entry : entries) {
      if (entry.File >= Files.size() || Files[entry.File] == nullptr) continue;
      step([&] {
        // Bytes the file still holds as saved are not written again: a
        // flush that failed on a full disk reached only part of its ranges,
        // and undoing it must not need writes that the full disk refuses.
        const auto size = static_cast<std::int32_t>(entry.Size);
        now.resize(entry.Size);
        if (Files[entry.File]->ReadAt(entry.Offset, now.data(), size, true) == size &&
            std::memcmp(now.data(), entry.Bytes, entry.Size) == 0) {
          return;
        }
        Files[entry.File]->WriteAt(entry.Offset, entry.Bytes, size);
      });
    }
    // Cut to their old sizes only once the old bytes are back: a rollback
    // that stops part-way leaves the files for its next try as the failed
    // flush left them, and its journal whole.
    if (failure) std::rethrow_exception(failure);
    for (std::size_t f = 0; f < sizes.size() && f < Files.size(); ++f) {
      TEngineFile* file = Files[f];
      if (file == nullptr || !file->IsOpen() || sizes[f] < 0) continue;
      step([&] {
        if (file->GetSize() > sizes[f]) file->WriteAt(sizes[f], nullptr, 0);
        if (Sync) file->Flush();
      });
    }
    if (failure) std::rethrow_exception(failure);
  }
  // A journal cut short was written before any byte of the files changed.
  // Rare enough to cut the file as well: nothing of it stays behind.
  file_.WriteAt(0, nullptr, 0);
  if (Sync) file_.Flush();
  return true;
}

}  // namespace vedrix
