// Handle, position and in-process lock bookkeeping shared by disk and
// in-memory file objects.
#include "engine/core/base_file.h"

#include <algorithm>

#include "engine/lib/error_codes.h"

namespace vedrix {

namespace {
// Keeps the handle table and the table of locked byte ranges for one file object. Handles,
// positions, name and size change under the re-entrant file_section_. Locks change under
// lock_section_, a plain mutex, so the lock methods must not call one another while holding it.
// The lock list stays sorted by start and free of overlaps, and every lock decision relies on
// that: FindLock gives a slot, and the entries beside it settle whether a range is free. No
// operating system call is made here.
constexpr std::size_t kInitialLockCapacity = 8192;
constexpr std::size_t kLockCapacityStep = 1024;
constexpr std::size_t kInitialHandleCapacity = 64;
}  // namespace

TBaseFile::TBaseFile(std::string file_name) : file_name_(std::move(file_name)) {
  handles_list_.reserve(kInitialHandleCapacity);
}

TBaseFile::~TBaseFile() = default;

std::int64_t TBaseFile::GetFileSize() {
  std::lock_guard guard(file_section_);
  return file_size_;
}

// The counter is raised before use, so the first handle is 1 and stays distinct from 0 and from
// negated error codes.
std::int32_t TBaseFile::AddHandle(bool read_only) {
  ++use_count_;
  ++last_handle_;
  handles_list_.push_back({last_handle_, 0, read_only});
  return last_handle_;
}

std::int32_t TBaseFile::CreateNew() {
  std::lock_guard guard(file_section_);
  file_size_ = 0;
  return AddHandle(false);
}

std::int32_t TBaseFile::Open(bool read_only) {
  std::lock_guard guard(file_section_);
  return AddHandle(read_only);
}

void TBaseFile::Close(std::int32_t file_handle) {
  std::lock_guard guard(file_section_);
  auto it = std::find_if(handles_list_.begin(), handles_list_.end(),
                         [&](const THandleEntry& e) { return e.Handle == file_handle; });
  // Leaving here keeps use_count_ in step with the list: closing the same handle twice lowers it
  // once.
  if (it == handles_list_.end()) return;
  handles_list_.erase(it);
  --use_count_;
}

std::int32_t TBaseFile::Rename(const std::string& new_name) {
  std::lock_guard guard(file_section_);
  file_name_ = new_name;
  return 0;
}

std::int32_t TBaseFile::Delete() { return 0; }

bool TBaseFile::Flush(std::int32_t) { return true; }

// An origin other than current or end counts from the start. Positions past the end are accepted.
// With position 10, moving -4 from current gives 6, while -11 fails and leaves 10.
std::int64_t TBaseFile::Seek(std::int32_t file_handle, std::int64_t position, std::uint16_t from) {
  std::lock_guard guard(file_section_);
  THandleEntry* entry = FindHandle(file_handle);
  if (entry == nullptr) return 0;
  std::int64_t base = 0;
  if (from == kSeekFromCurrent) {
    base = entry->Position;
  } else if (from == kSeekFromEnd) {
    // GetFileSize locks file_section_ again, which works only because that mutex is recursive. The
    // call is virtual, so a derived class can supply the size.
    base = GetFileSize();
  }
  std::int64_t target;
  if (__builtin_add_overflow(base, position, &target) || target < 0) return kSeekFailed;
  entry->Position = target;
  return target;
}

bool TBaseFile::HandleReadOnly(std::int32_t file_handle) {
  std::lock_guard guard(file_section_);
  THandleEntry* entry = FindHandle(file_handle);
  return entry != nullptr && entry->ReadOnly;
}

// The pointer leads into handles_list_, so adding or closing a handle can invalidate it; use it
// before the section is released.
TBaseFile::THandleEntry* TBaseFile::FindHandle(std::int32_t file_handle) {
  for (THandleEntry& e : handles_list_) {
    if (e.Handle == file_handle) return &e;
  }
  return nullptr;
}

// Takes no lock itself; the callers hold lock_section_. With starts 0, 100 and 200, offset 150
// gives false and index 2, so the neighbours to test are entries 1 and 2.
bool TBaseFile::FindLock(std::int64_t offset, std::size_t& index) const {
  auto it = std::lower_bound(locks_list_.begin(), locks_list_.end(), offset,
                             [](const TLockEntry& e, std::int64_t v) { return e.Start < v; });
  index = static_cast<std::size_t>(it - locks_list_.begin());
  return it != locks_list_.end() && it->Start == offset;
}

bool TBaseFile::Lock(std::int64_t offset, std::int64_t lock_length) {
  // A range without bytes, or one that runs past the largest offset, cannot
  // be compared with its neighbours.
  std::int64_t end;
  if (offset < 0 || lock_length <= 0 || __builtin_add_overflow(offset, lock_length - 1, &end)) {
    return false;
  }
  std::lock_guard guard(lock_section_);
  std::size_t index;
  if (FindLock(offset, index)) return false;
  // Ends are inclusive and ranges are disjoint, so the two neighbours suffice. With 100..109 held,
  // a lock at 110 passes and one at 109 is refused.
  if (index > 0 && locks_list_[index - 1].End >= offset) return false;
  if (index < locks_list_.size() && end >= locks_list_[index].Start) return false;
  // Space is reserved only at the first lock. A full list then grows by a fixed step, for example
  // from 8192 to 9216 entries.
  if (locks_list_.capacity() == 0) {
    locks_list_.reserve(kInitialLockCapacity);
  } else if (locks_list_.size() == locks_list_.capacity()) {
    locks_list_.reserve(locks_list_.capacity() + kLockCapacityStep);
  }
  locks_list_.insert(locks_list_.begin() + static_cast<std::ptrdiff_t>(index),
                     TLockEntry{offset, end, lock_length});
  return true;
}

// The start alone identifies the range, since no two held ranges overlap; the length is not
// checked.
bool TBaseFile::Unlock(std::int64_t offset, std::int64_t) {
  std::lock_guard guard(lock_section_);
  std::size_t index;
  if (!FindLock(offset, index)) return false;
  locks_list_.erase(locks_list_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

// Replaces the held ranges with one entry inside a single lock section, so no other thread can
// take a gap in between. An empty `held` demands that the range be wholly free.
bool TBaseFile::LockOver(std::int64_t offset, std::int64_t lock_length,
                         std::span<const TFileRegion> held) {
  std::int64_t end;
  if (offset < 0 || lock_length <= 0 || __builtin_add_overflow(offset, lock_length - 1, &end)) {
    return false;
  }
  std::lock_guard guard(lock_section_);
  std::size_t first;
  FindLock(offset, first);
  if (first > 0 && locks_list_[first - 1].End >= offset) return false;
  // The entries inside must be exactly `held`, in order.
  std::size_t last = first;
  for (; last < locks_list_.size() && locks_list_[last].Start <= end; ++last) {
    const std::size_t k = last - first;
    if (k >= held.size() || held[k].Offset != locks_list_[last].Start ||
        held[k].Length != locks_list_[last].Length || locks_list_[last].End > end) {
      return false;
    }
  }
  // Catches entries in `held` that the list lacks; the loop only detects surplus or differing
  // locks.
  if (last - first != held.size()) return false;
  const auto from = locks_list_.begin() + static_cast<std::ptrdiff_t>(first);
  locks_list_.erase(from, locks_list_.begin() + static_cast<std::ptrdiff_t>(last));
  locks_list_.insert(locks_list_.begin() + static_cast<std::ptrdiff_t>(first),
                     TLockEntry{offset, end, lock_length});
  return true;
}

bool TBaseFile::UnlockExcept(std::int64_t offset, std::int64_t lock_length,
                             std::span<const TFileRegion> kept) {
  std::lock_guard guard(lock_section_);
  std::size_t index;
  if (!FindLock(offset, index) || locks_list_[index].Length != lock_length) return false;
  const std::int64_t end = locks_list_[index].End;
  // `from` is the lowest offset the next kept region may start at, which enforces ascending order
  // without overlap. For a lock on 100..199, keeping 150 with length 50 passes, but length 51 is
  // refused. All regions are checked before the list changes, so a refusal leaves the lock whole.
  std::int64_t from = offset;
  for (const TFileRegion& region : kept) {
    if (region.Length <= 0 || region.Offset < from || region.Offset > end ||
        region.Length - 1 > end - region.Offset) {
      return false;
    }
    from = region.Offset + region.Length;
  }
  locks_list_.erase(locks_list_.begin() + static_cast<std::ptrdiff_t>(index));
  std::vector<TLockEntry> parts;
  parts.reserve(kept.size());
  for (const TFileRegion& region : kept) {
    parts.push_back(TLockEntry{region.Offset, region.Offset + region.Length - 1, region.Length});
  }
  // The parts lie inside the removed range, so inserting them at its old index keeps the list
  // sorted. An empty `kept` simply removes the lock.
  locks_list_.insert(locks_list_.begin() + static_cast<std::ptrdiff_t>(index), parts.begin(),
                     parts.end());
  return true;
}

// Applies the same tests as Lock, but the answer may be outdated once the section is released.
bool TBaseFile::Lockable(std::int64_t offset, std::int64_t lock_length) {
  std::int64_t end;
  if (offset < 0 || lock_length <= 0 || __builtin_add_overflow(offset, lock_length - 1, &end)) {
    return false;
  }
  std::lock_guard guard(lock_section_);
  std::size_t index;
  if (FindLock(offset, index)) return false;
  if (index > 0 && locks_list_[index - 1].End >= offset) return false;
  return index == locks_list_.size() || end < locks_list_[index].Start;
}

void TBaseFile::FreeLocks() {
  std::lock_guard guard(lock_section_);
  locks_list_.clear();
}

// last_handle_ is not reset, so an old handle number cannot match one opened later.
void TBaseFile::FreeHandles() {
  std::lock_guard guard(file_section_);
  handles_list_.clear();
  use_count_ = 0;
}

}  // namespace vedrix
