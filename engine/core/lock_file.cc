// The lock file of a database directory: creating and reading its table
// list, and every lock range of the directory and of its tables.
#include "engine/core/lock_file.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include <unistd.h>

#include "engine/core/engine.h"
#include "engine/core/lock_wait.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/error_codes.h"
#include "platform/ansi_text.h"

namespace vedrix {

namespace {

// Names longer than a length byte can say are stored and compared cut.
constexpr std::size_t kMaxEntryName = 255;

// Constructor and FindDataTable both pass names through here, so stored and searched names are cut
// alike. Two names that agree in their first 255 bytes therefore share one entry.
std::string EntryName(const std::string& name) {
  return name.size() > kMaxEntryName ? name.substr(0, kMaxEntryName) : name;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDataTableLocks

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks& Owner, std::int32_t TableID,
                                 std::string TableName)
    : owner_(Owner), table_id_(TableID), table_name_(EntryName(TableName)) {}

void TDataTableLocks::Write(std::vector<std::uint8_t>& Buffer) const {
  const std::size_t length = std::min(table_name_.size(), kMaxEntryName);
  Buffer.push_back(static_cast<std::uint8_t>(length));
  Buffer.insert(Buffer.end(), table_name_.begin(), table_name_.begin() + length);
}

// IDs start at 1 and the ranges grow downwards: table 1 starts one ReadLockRange below
// ReadLockByte, table 2 starts two below. The layout rests on TableID, so an entry must never be
// renumbered while the file lives.
std::int64_t TDataTableLocks::ReadLockBase() const {
  const TDataEngine& engine = GetDataEngine();
  return engine.ReadLockByte - table_id_ * engine.ReadLockRange;
}

std::int64_t TDataTableLocks::WriteLockOffset() const {
  const TDataEngine& engine = GetDataEngine();
  return engine.WriteLockByte - table_id_ * engine.WriteLockRange;
}

// One byte per table, at TransLockByte - TableID. TransLockDataDirectory covers these bytes with a
// single range that ends just below TransLockByte.
std::int64_t TDataTableLocks::TransLockOffset() const {
  return GetDataEngine().TransLockByte - table_id_;
}

void TDataTableLocks::Raise(std::int32_t Code) const {
  GetEngineBase().RaiseError(static_cast<TEngineErrorCode>(Code),
                             {.DatabaseName = owner_.ProperDataDirectoryName(),
                              .TableName = table_name_});
}

void TDataTableLocks::SetLockState(TLockState State, bool Held) {
  if (Held) {
    lock_states_ |= State;
  } else {
    lock_states_ &= static_cast<TLockStates>(~State);
  }
}

// A write or transaction lock already held stands in for the read lock: nothing is taken and the
// answer is false. Raise does not return, so after a refusal neither the slot nor the state has
// changed.
bool TDataTableLocks::ReadLock() {
  if (Holds(lsReadLocked | lsWriteLocked | lsTransLocked)) return false;
  const TDataEngine& engine = GetDataEngine();
  std::uint16_t slot = 0;
  if (!owner_.LockSlot(ReadLockBase(), engine.ReadLockRetries, engine.ReadLockWaitTime, slot)) {
    Raise(VEDRIX_READLOCK);
  }
  read_lock_slot_ = slot;
  lock_states_ |= lsReadLocked;
  return true;
}

void TDataTableLocks::ReadUnlock() {
  if (!Holds(lsReadLocked)) return;
  // The byte must be the one ReadLock drew, which is why the slot is kept. Slots count from 1, so
  // slot 1 is the base byte itself. If the unlock fails, Raise leaves the state marked as held.
  if (!owner_.UnlockRange(ReadLockBase() + read_lock_slot_ - 1, 1)) Raise(VEDRIX_READUNLOCK);
  read_lock_slot_ = 0;
  lock_states_ &= static_cast<TLockStates>(~lsReadLocked);
}

// Takes the transaction byte first when asked, then the write range. The result tells whether this
// call took the transaction byte; a call that takes just the write range answers false.
bool TDataTableLocks::WriteLock(bool TransLock) {
  if (Holds(lsWriteLocked)) return false;
  const TDataEngine& engine = GetDataEngine();
  bool result = false;
  if (TransLock && !Holds(lsTransLocked)) {
    if (!owner_.LockRange(TransLockOffset(), 1, engine.WriteLockRetries,
                          engine.WriteLockWaitTime)) {
      Raise(VEDRIX_WRITELOCK);
    }
    lock_states_ |= lsTransLocked;
    result = true;
  }
  if (!owner_.LockRange(WriteLockOffset(), engine.WriteLockRange, engine.WriteLockRetries,
                        engine.WriteLockWaitTime)) {
    // Undo just what this call took. A transaction byte held before the call leaves result false
    // and stays held, so a refused write lock changes nothing for the caller.
    if (result) {
      owner_.UnlockRange(TransLockOffset(), 1);
      lock_states_ &= static_cast<TLockStates>(~lsTransLocked);
    }
    Raise(VEDRIX_WRITELOCK);
  }
  lock_states_ |= lsWriteLocked;
  return result;
}

// Unlike WriteLock, this answers true when the lock is already held, and a refusal is a plain
// false instead of an error. Zero retries still make one attempt.
bool TDataTableLocks::TryWriteLock() {
  if (Holds(lsWriteLocked)) return true;
  if (!owner_.LockRange(WriteLockOffset(), GetDataEngine().WriteLockRange, 0, 0)) return false;
  lock_states_ |= lsWriteLocked;
  return true;
}

void TDataTableLocks::WriteUnlock(bool TransUnlock) {
  if (!Holds(lsWriteLocked)) return;
  const TDataEngine& engine = GetDataEngine();
  // States held through the directory-wide ranges stay until the directory
  // releases those ranges: this entry has no range of its own to give back.
  if (!owner_.TransWriteLocked()) {
    if (!owner_.UnlockRange(WriteLockOffset(), engine.WriteLockRange)) Raise(VEDRIX_WRITEUNLOCK);
    lock_states_ &= static_cast<TLockStates>(~lsWriteLocked);
  }
  // The two directory-wide ranges are tested separately, because either can be held without the
  // other. An entry may keep its write state here and still give back its own transaction byte.
  if (TransUnlock && Holds(lsTransLocked) && !owner_.TransLocked()) {
    if (!owner_.UnlockRange(TransLockOffset(), 1)) Raise(VEDRIX_WRITEUNLOCK);
    lock_states_ &= static_cast<TLockStates>(~lsTransLocked);
  }
}

bool TDataTableLocks::TransLock() {
  if (Holds(lsTransLocked)) return false;
  const TDataEngine& engine = GetDataEngine();
  if (!owner_.LockRange(TransLockOffset(), 1, engine.TransLockRetries,
                        engine.TransLockWaitTime)) {
    GetEngineBase().RaiseError(VEDRIX_TRANSLOCK,
                               {.DatabaseName = owner_.ProperDataDirectoryName()});
  }
  lock_states_ |= lsTransLocked;
  return true;
}

void TDataTableLocks::TransUnlock() {
  // While the directory holds its transaction range the state stays set, since the entry's byte
  // belongs to that range and unlocking it would open a hole there.
  if (!Holds(lsTransLocked) || owner_.TransLocked()) return;
  if (!owner_.UnlockRange(TransLockOffset(), 1)) {
    GetEngineBase().RaiseError(VEDRIX_TRANSUNLOCK,
                               {.DatabaseName = owner_.ProperDataDirectoryName()});
  }
  lock_states_ &= static_cast<TLockStates>(~lsTransLocked);
}

// ---------------------------------------------------------------------------
// TDataDirectoryLocks

TDataDirectoryLocks::TDataDirectoryLocks(std::string Directory, bool InMemory,
                                         std::string ProperDataDirectoryName)
    : directory_(std::move(Directory)),
      in_memory_(InMemory),
      proper_name_(std::move(ProperDataDirectoryName)) {
  lock_file_.SetFileName(directory_ + GetDataEngine().LockFileName);
  lock_file_.SetInMemory(in_memory_);
  lock_file_.SetHidden(true);
}

// Failed unlocks are ignored here: UnlockRange reports them by its result and does not raise, and
// a destructor must not throw.
TDataDirectoryLocks::~TDataDirectoryLocks() {
  // The operating-system file is shared with every other user of the lock
  // file in this process, so locks still held are given back one by one.
  if (lock_file_.IsOpen() && !read_only_) {
    const TDataEngine& engine = GetDataEngine();
    if (trans_write_locked_) {
      UnlockRange(engine.WriteLockByte - engine.TransWriteLockRange, engine.TransWriteLockRange);
    }
    if (trans_locked_) UnlockRange(engine.TransLockByte - engine.TransLockRange, engine.TransLockRange);
    for (const auto& entry : entries_) {
      if (entry->Holds(lsReadLocked)) UnlockRange(entry->ReadLockBase() + entry->read_lock_slot_ - 1, 1);
      // With the directory-wide range held, an entry's write state comes from that range, which
      // was given back above. The transaction state below follows the same rule.
      if (entry->Holds(lsWriteLocked) && !trans_write_locked_) {
        UnlockRange(entry->WriteLockOffset(), engine.WriteLockRange);
      }
      if (entry->Holds(lsTransLocked) && !trans_locked_) UnlockRange(entry->TransLockOffset(), 1);
    }
  }
  entries_.clear();
  lock_file_.CloseFile();
}

// The error carries the lock file's name in its TableName field, since the damage belongs to no
// single table.
void TDataDirectoryLocks::RaiseDamaged() const {
  GetEngineBase().RaiseError(VEDRIX_READERR,
                             {.DatabaseName = proper_name_, .TableName = lock_file_.FileName()});
}

void TDataDirectoryLocks::Raise(std::int32_t Code) const {
  GetEngineBase().RaiseError(static_cast<TEngineErrorCode>(Code),
                             {.DatabaseName = proper_name_});
}

// Counts each attempt, refused ones included, so LockCalls can exceed the number of locks held. On
// a read-only directory it reports success without a system call, and UnlockRange matches that.
bool TDataDirectoryLocks::LockRange(std::int64_t Offset, std::int64_t Length,
                                    std::uint16_t Retries, std::uint16_t Wait) {
  if (read_only_) return true;
  auto attempt = [&] {
    ++lock_calls_;
    return lock_file_.LockRegion(Offset, Length, true);
  };
  return RetryLock(Retries, Wait, attempt, [&] { return lock_file_.RegionLockable(Offset, Length); });
}

bool TDataDirectoryLocks::UnlockRange(std::int64_t Offset, std::int64_t Length) {
  if (read_only_) return true;
  ++unlock_calls_;
  return lock_file_.LockRegion(Offset, Length, false);
}

// Each reader locks one random byte, so many can hold the lock together while a writer locks the
// whole range and excludes them all. Two readers that draw the same byte collide, and the loser
// draws again on its next try.
bool TDataDirectoryLocks::LockSlot(std::int64_t Base, std::uint16_t Retries, std::uint16_t Wait,
                                   std::uint16_t& Slot) {
  if (read_only_) {
    Slot = 1;
    return true;
  }
  TDataEngine& engine = GetDataEngine();
  // A new slot for each try; the wait watches the slot that was refused
  // (a writer's range covers every slot).
  auto attempt = [&] {
    // Slot is the caller's variable and changes before each attempt, so after success it names the
    // locked byte. A draw of 0 becomes 1, which keeps 0 free to mean no slot.
    Slot = static_cast<std::uint16_t>(std::max<std::uint32_t>(1, engine.Random(65535)));
    ++lock_calls_;
    return lock_file_.LockRegion(Base + Slot - 1, 1, true);
  };
  return RetryLock(Retries, Wait, attempt,
                   [&] { return lock_file_.RegionLockable(Base + Slot - 1, 1); });
}

// The position found is always TableID - 1, because entries are appended in ID order and numbered
// from 1.
std::int32_t TDataDirectoryLocks::FindDataTable(const std::string& TableName) const {
  const std::string name = EntryName(TableName);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (AnsiSameText(entries_[i]->TableName(), name)) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// Must run before the append: with 4095 entries one more is accepted, with 4096 it raises.
void TDataDirectoryLocks::CheckTableLimit() const {
  if (entries_.size() >= static_cast<std::size_t>(kMaxDirectoryTables)) Raise(VEDRIX_DATABASEFULL);
}

std::vector<std::uint8_t> TDataDirectoryLocks::BuildImage(std::int32_t Count) const {
  std::vector<std::uint8_t> image(kLockFileHeaderSize);
  for (const auto& entry : entries_) entry->Write(image);
  // The fixed part is filled in last, when the size is known. With entries "ab" and "xyz" the
  // image is 8 + 3 + 4 = 15 bytes and ListSize is 11, as it counts itself but not UpdateCount.
  EncodeFixed32(image.data(), static_cast<std::uint32_t>(Count));
  EncodeFixed32(image.data() + 4, static_cast<std::uint32_t>(image.size() - 4));
  return image;
}

// Callers hold a slot or the whole of the directory's file range, so no other process appends to
// the list during the read.
void TDataDirectoryLocks::ReadLockFile() {
  if (read_only_) return;
  TFileSectionGuard guard(lock_file_);
  const std::int64_t size = lock_file_.GetSize();
  // A file of 0 bytes was never written: a new, empty list.
  if (size == 0) return;
  if (size < kLockFileHeaderSize) RaiseDamaged();
  std::uint8_t fixed[kLockFileHeaderSize];
  lock_file_.Seek(0, kSeekFromStart);
  lock_file_.Read(fixed, 4, false);
  const std::int32_t count = static_cast<std::int32_t>(DecodeFixed32(fixed));
  // An unchanged count means the list in memory is current, so the usual call costs one read of 4
  // bytes.
  if (count == update_count_) return;
  lock_file_.Read(fixed + 4, 4, false);
  // Read as signed: a value above the Int32 maximum turns negative and fails the lower bound
  // below.
  const std::int64_t list_size = static_cast<std::int32_t>(DecodeFixed32(fixed + 4));
  // The list must lie inside the file and hold at most the table limit.
  const std::int64_t most = 4 + std::int64_t{kMaxDirectoryTables} * (1 + kMaxEntryName);
  // The upper bound is 4 + 4096 * 256 = 1048580, so a damaged size cannot cause a huge allocation.
  // A ListSize of 4 is a valid empty list.
  if (list_size < 4 || 4 + list_size > size || list_size > most) RaiseDamaged();
  buffer_.resize(static_cast<std::size_t>(list_size - 4));
  if (!buffer_.empty()) {
    lock_file_.Read(buffer_.data(), static_cast<std::int32_t>(buffer_.size()), false);
  }
  // Walk the whole list before taking anything from it.
  std::vector<std::string> names;
  for (std::size_t pos = 0; pos < buffer_.size();) {
    const std::size_t length = buffer_[pos];
    // With 7 bytes and an entry at position 3, a length of 3 ends exactly at 7 and passes; a
    // length of 4 would need 8 and is refused.
    if (pos + 1 + length > buffer_.size() || names.size() >= kMaxDirectoryTables) {
      RaiseDamaged();
    }
    names.emplace_back(reinterpret_cast<const char*>(buffer_.data() + pos + 1), length);
    pos += 1 + length;
  }
  // Entries already known are left alone, so their lock states survive and pointers handed out by
  // AddDataTable stay valid. With 3 known and 5 names read, just IDs 4 and 5 are added.
  for (std::size_t i = entries_.size(); i < names.size(); ++i) {
    entries_.push_back(
        std::make_unique<TDataTableLocks>(*this, static_cast<std::int32_t>(i + 1), names[i]));
  }
  // Set last: if anything above raises, the old count remains and the next call reads the list
  // again.
  update_count_ = count;
}

// The caller must hold the whole directory file range and have called ReadLockFile under it.
// Otherwise the new image could drop entries that another process appended.
void TDataDirectoryLocks::WriteLockFile() {
  if (read_only_) return;
  TFileSectionGuard guard(lock_file_);
  // After 2147483647 comes 1, not 0, because 0 is the count of a list that was never read.
  const std::int32_t count =
      update_count_ == std::numeric_limits<std::int32_t>::max() ? 1 : update_count_ + 1;
  const std::vector<std::uint8_t> image = BuildImage(count);
  // The entries first, then the fixed part that makes them count. Entries
  // are only appended, so a write cut short (a full disk, a killed process)
  // leaves the old count and ListSize over the old entries: the file still
  // reads as it was, and nobody finds a damaged list. One sync after both
  // writes: a sync between them would only order them for a power loss,
  // which only forced flush promises to survive, and cost a disk round
  // trip for every table a directory meets for the first time.
  lock_file_.Seek(kLockFileHeaderSize, kSeekFromStart);
  // The whole list is written again, but the earlier entries come out as the same bytes in the
  // same places, so a reader of the old list is not disturbed by a partial write.
  lock_file_.Write(image.data() + kLockFileHeaderSize,
                   static_cast<std::int32_t>(image.size()) - kLockFileHeaderSize);
  lock_file_.Seek(0, kSeekFromStart);
  lock_file_.Write(image.data(), kLockFileHeaderSize);
  lock_file_.Flush();
  update_count_ = count;
}

bool TDataDirectoryLocks::CreateLockFile() {
  TDataEngine& engine = GetDataEngine();
  // The list starts with the tables the directory holds, in listed order.
  std::vector<std::string> names;
  engine.FileRegistry().GetFileNames(in_memory_, directory_ + "*" + engine.DataExtension, false,
                                     false, names);
  std::vector<std::uint8_t> image(kLockFileHeaderSize);
  std::size_t listed = 0;
  for (const std::string& name : names) {
    // The test sees the number already listed and then raises it, so the first name gets ID 1 and
    // the loop stops after 4096 names.
    if (listed++ >= static_cast<std::size_t>(kMaxDirectoryTables)) break;
    // A temporary entry used just for its encoding. entries_ stays empty here and is filled when
    // TryOpenExisting reads the file back.
    TDataTableLocks(*this, static_cast<std::int32_t>(listed), name).Write(image);
  }
  // The count starts at 1: a new object holds 0, so a stored 0 would look unchanged and
  // ReadLockFile would skip the list.
  EncodeFixed32(image.data(), 1);
  EncodeFixed32(image.data() + 4, static_cast<std::uint32_t>(image.size() - 4));

  // Written whole under a name of this process, then moved into place
  // without replacing: whoever comes second keeps the first one's file.
  const std::string private_name = lock_file_.FileName() + "." + std::to_string(getpid()) + "." +
                                   std::to_string(engine.Random(0xFFFFFFFFu)) + ".new";
  TEngineFile file;
  file.SetFileName(private_name);
  file.SetInMemory(in_memory_);
  file.SetHidden(true);
  try {
    file.CreateFile();
  } catch (const EVEDRIXEngineError&) {
    return false;
  }
  try {
    file.Write(image.data(), static_cast<std::int32_t>(image.size()));
    file.Flush();
    file.CloseFile();
    // Fails when another process has already put its file in place. The private file is then
    // deleted and the answer is false, and Open looks again whether a lock file exists.
    file.RenameFile(lock_file_.FileName());
    return true;
  } catch (const EVEDRIXEngineError&) {
    file.CloseFile();
    try {
      file.DeleteFile();
    } catch (const EVEDRIXEngineError&) {
    }
    return false;
  }
}

// Any engine error, a damaged list included, closes the file and starts over after a pause. Eleven
// failures spend at least 1.1 seconds in pauses before the directory becomes read-only.
bool TDataDirectoryLocks::TryOpenExisting() {
  const TDataEngine& engine = GetDataEngine();
  for (int attempt = 0; attempt < kLockFileOpenAttempts; ++attempt) {
    try {
      // Cleared before each try, since a flag left from an earlier one would make LockSlot and
      // ReadLockFile succeed without doing anything.
      read_only_ = false;
      lock_file_.OpenFile();
      // For a file marked read-only, the steps below take no lock and read no list: the open
      // succeeds with no entries, and AddDataTable later adds them in memory alone.
      read_only_ = lock_file_.MarkedReadOnly();
      if (entries_.empty()) {
        const std::int64_t base = engine.FileLockByte - engine.FileLockRange;
        if (!LockSlot(base, kDirectoryLockRetries, kDirectoryLockWait, lock_slot_)) {
          Raise(VEDRIX_LOCKREADLOCK);
        }
        try {
          ReadLockFile();
        } catch (...) {
          // The slot goes back while the file is still open; the outer handler closes it.
          UnlockRange(base + lock_slot_ - 1, 1);
          throw;
        }
        if (!UnlockRange(base + lock_slot_ - 1, 1)) Raise(VEDRIX_LOCKREADUNLOCK);
      }
      return true;
    } catch (const EVEDRIXEngineError&) {
      lock_file_.CloseFile();
      // A retry reads the list just when entries_ is empty, and the count must drop to 0 with it,
      // or ReadLockFile could take the list for unchanged.
      entries_.clear();
      update_count_ = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(kLockFileOpenPause));
    }
  }
  return false;
}

void TDataDirectoryLocks::Open() {
  // A folder that could not take a new lock file has none to open either:
  // read-only at once, without the open attempts and their pauses.
  if (!lock_file_.Exists() && !CreateLockFile() && !lock_file_.Exists()) {
    read_only_ = true;
    return;
  }
  if (!TryOpenExisting()) read_only_ = true;
}

// Locks the whole range in which TryOpenExisting takes single slots, so reading, searching and
// appending form one step for all processes. The returned entry stays owned by this object and
// keeps its address as the list grows.
TDataTableLocks* TDataDirectoryLocks::AddDataTable(const std::string& TableName) {
  const TDataEngine& engine = GetDataEngine();
  const std::int64_t offset = engine.FileLockByte - engine.FileLockRange;
  if (!LockRange(offset, engine.FileLockRange, kDirectoryLockRetries, kDirectoryLockWait)) {
    Raise(VEDRIX_LOCKWRITELOCK);
  }
  TDataTableLocks* result = nullptr;
  try {
    // Must come before the search: another process may have added this table, or used the next ID,
    // since the last read.
    ReadLockFile();
    const std::int32_t found = FindDataTable(TableName);
    if (found >= 0) {
      result = entries_[static_cast<std::size_t>(found)].get();
    } else {
      CheckTableLimit();
      // The ID follows from the position: with three entries the new one is table 4 at index 3.
      entries_.push_back(std::make_unique<TDataTableLocks>(
          *this, static_cast<std::int32_t>(entries_.size() + 1), TableName));
      try {
        WriteLockFile();
      } catch (...) {
        // The file does not list it: neither may this process.
        entries_.pop_back();
        throw;
      }
      result = entries_.back().get();
    }
  } catch (...) {
    // The result is ignored so that the error already under way reaches the caller.
    UnlockRange(offset, engine.FileLockRange);
    throw;
  }
  if (!UnlockRange(offset, engine.FileLockRange)) Raise(VEDRIX_LOCKWRITEUNLOCK);
  return result;
}

// The range ends just below TransLockByte: table 1's byte is its last and the table whose ID
// equals TransLockRange has its first. One lock call thus stands for the tables' single bytes.
void TDataDirectoryLocks::TransLockDataDirectory() {
  const TDataEngine& engine = GetDataEngine();
  if (!LockRange(engine.TransLockByte - engine.TransLockRange, engine.TransLockRange,
                 engine.TransLockRetries, engine.TransLockWaitTime)) {
    Raise(VEDRIX_TRANSLOCK);
  }
  trans_locked_ = true;
  // Marks the entries present now. One appended later starts with no states and needs SetLockState
  // to join.
  for (const auto& entry : entries_) entry->lock_states_ |= lsTransLocked;
}

// The caller must hold the range. A failed unlock raises before the flag or any state is cleared,
// so memory still shows the range as held.
void TDataDirectoryLocks::TransUnlockDataDirectory() {
  const TDataEngine& engine = GetDataEngine();
  if (!UnlockRange(engine.TransLockByte - engine.TransLockRange, engine.TransLockRange)) {
    Raise(VEDRIX_TRANSUNLOCK);
  }
  trans_locked_ = false;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    (*it)->lock_states_ &= static_cast<TLockStates>(~lsTransLocked);
  }
}

void TDataDirectoryLocks::TransWriteLockDataDirectory() {
  const TDataEngine& engine = GetDataEngine();
  if (!LockRange(engine.WriteLockByte - engine.TransWriteLockRange, engine.TransWriteLockRange,
                 engine.WriteLockRetries, engine.WriteLockWaitTime)) {
    Raise(VEDRIX_TRANSLOCK);
  }
  trans_write_locked_ = true;
  // With this state set, ReadLock and WriteLock on an entry return without locking, and
  // WriteUnlock keeps the state until the directory releases its range.
  for (const auto& entry : entries_) entry->lock_states_ |= lsWriteLocked;
}

// Independent of the transaction range: this clears just the write state, and entries keep
// lsTransLocked until TransUnlockDataDirectory.
void TDataDirectoryLocks::TransWriteUnlockDataDirectory() {
  const TDataEngine& engine = GetDataEngine();
  if (!UnlockRange(engine.WriteLockByte - engine.TransWriteLockRange,
                   engine.TransWriteLockRange)) {
    Raise(VEDRIX_TRANSUNLOCK);
  }
  trans_write_locked_ = false;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    (*it)->lock_states_ &= static_cast<TLockStates>(~lsWriteLocked);
  }
}

}  // namespace vedrix
