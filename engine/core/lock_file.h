// The lock file of a database directory ("vedrix.lck") and the locking
// protocol on it. TDataDirectoryLocks opens or creates the file, keeps the
// directory's append-only table list and takes the directory-wide locks;
// TDataTableLocks is one table's entry and takes that table's read, write
// and transaction locks. No lock byte is ever read or written: only ranges
// are locked, at the offsets of the engine's lock layout.
//
// File layout (little-endian):
//   0  4  UpdateCount (Int32): +1 on every write, the largest Int32 wraps
//         to 1; 0 in a file that was never written
//   4  4  ListSize (Int32): 4 + sum over the entries of (1 + name length)
//   8  ..  the entries in TableID order: a length byte, then the name
// The file is 4 + ListSize bytes long; bytes beyond are never read.
//
// Guarantees:
// - Entries are only appended: a table keeps its TableID for the life of the
//   file, also when it is deleted or renamed.
// - A new lock file is written under a private name and moved into place
//   without replacing, so a file another process is creating or has just
//   created is never truncated; a file of 0 bytes (a crash while an older
//   engine created it) counts as new and empty.
// - A list write that is cut short leaves the file as it was: the entries
//   are written before the count and size that make them valid.
// - ListSize and every entry are checked against the bytes actually read
//   before they are used; a damaged list raises 9217 and is never walked.
// - Every retry loop makes at most retries + 1 attempts.
// - With ReadOnly set every lock and unlock succeeds without touching the
//   file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_file.h"
#include "engine/core/engine_settings.h"

namespace vedrix {

class TDataDirectoryLocks;

// The most tables one directory's lock file numbers.
inline constexpr std::int32_t kMaxDirectoryTables = 4096;
// Directory read locks retry this often, this many milliseconds apart.
inline constexpr std::uint16_t kDirectoryLockRetries = 32768;
inline constexpr std::uint16_t kDirectoryLockWait = 3;
// Open attempts of an existing lock file and the pause between them.
inline constexpr int kLockFileOpenAttempts = 11;
inline constexpr int kLockFileOpenPause = 100;
// The byte length of the fixed part (UpdateCount and ListSize).
inline constexpr std::int32_t kLockFileHeaderSize = 8;

enum TLockState : std::uint8_t {
  lsReadLocked = 1,
  lsWriteLocked = 2,
  lsTransLocked = 4,
};
// A set of TLockState bits.
using TLockStates = std::uint8_t;

// One table of the lock file and the locks this process holds on it.
class TDataTableLocks {
 public:
  TDataTableLocks(TDataDirectoryLocks& Owner, std::int32_t TableID, std::string TableName);
  TDataTableLocks(const TDataTableLocks&) = delete;
  TDataTableLocks& operator=(const TDataTableLocks&) = delete;

  // Appends the entry in its lock-file form (length byte, at most 255
  // characters) to Buffer.
  void Write(std::vector<std::uint8_t>& Buffer) const;

  // Each answers true when it took a lock that was not held before, so the
  // caller refreshes its view of the table. Failures raise 10225 (read),
  // 10227 (write, also for its transaction byte) and 10229 (transaction)
  // naming the table and the directory. While the directory holds its
  // directory-wide ranges, the states they set are held for every entry:
  // locks then take nothing and unlocks give nothing back.
  bool ReadLock();
  void ReadUnlock();                     // 10226 on failure
  bool WriteLock(bool TransLock);
  void WriteUnlock(bool TransUnlock);    // 10228 on failure
  // One attempt at the write lock alone, without retries: false (nothing
  // taken) when another user holds it. WriteUnlock(false) gives it back.
  bool TryWriteLock();
  bool TransLock();
  void TransUnlock();                    // 10230 on failure

  TDataDirectoryLocks& DataDirectoryLocks() const { return owner_; }
  std::int32_t TableID() const { return table_id_; }
  const std::string& TableName() const { return table_name_; }
  TLockStates LockStates() const { return lock_states_; }
  bool Holds(TLockStates States) const { return (lock_states_ & States) != 0; }
  // Marks a state held or free without locking: for a table that joins a
  // full transaction whose directory-wide range is already held.
  void SetLockState(TLockState State, bool Held);
  // The slot of the held table read lock (1 to 65534), 0 when none.
  std::uint16_t ReadLockSlot() const { return read_lock_slot_; }

  // Byte ranges of this table in the lock file.
  std::int64_t ReadLockBase() const;   // slot S locks ReadLockBase() + S - 1
  std::int64_t WriteLockOffset() const;
  std::int64_t TransLockOffset() const;

 private:
  friend class TDataDirectoryLocks;
  [[noreturn]] void Raise(std::int32_t Code) const;

  TDataDirectoryLocks& owner_;
  std::int32_t table_id_;
  std::string table_name_;
  TLockStates lock_states_ = 0;
  std::uint16_t read_lock_slot_ = 0;
};

class TDataDirectoryLocks {
 public:
  // Directory: the folder with its trailing separator (empty for the
  // in-memory directory without a path). ProperDataDirectoryName: the name
  // every error message gives the directory. Settings: the lock file name,
  // lock layout and waits, kept while the object lives.
  TDataDirectoryLocks(TEngineSettingsPtr Settings, std::string Directory, bool InMemory,
                      std::string ProperDataDirectoryName);
  ~TDataDirectoryLocks();
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Opens the lock file, creating it with the directory's tables when it is
  // missing, and reads the table list. Never raises: a file that can be
  // neither created nor opened makes the directory read-only.
  void Open();

  // 0-based position of the entry whose name equals TableName ignoring
  // case, -1 when none.
  std::int32_t FindDataTable(const std::string& TableName) const;
  // The entry of the table, appended to the lock file when new, under the
  // directory write lock (10223 / 10224). 9480 beyond 4096 tables.
  TDataTableLocks* AddDataTable(const std::string& TableName);
  // 9480 when the list already holds 4096 entries.
  void CheckTableLimit() const;

  // The directory transaction range (every table's transaction byte):
  // 10229 / 10230. Sets or clears lsTransLocked in every entry.
  void TransLockDataDirectory();
  void TransUnlockDataDirectory();
  // The directory transaction write range (every table's read and write
  // range): 10229 / 10230. Sets or clears lsWriteLocked in every entry.
  void TransWriteLockDataDirectory();
  void TransWriteUnlockDataDirectory();

  const std::string& ProperDataDirectoryName() const { return proper_name_; }
  const TEngineSettings& Settings() const { return *settings_; }
  bool ReadOnly() const { return read_only_; }
  std::int32_t UpdateCount() const { return update_count_; }
  std::size_t Count() const { return entries_.size(); }
  // REQUIRES: Index < Count().
  TDataTableLocks* Entry(std::size_t Index) const { return entries_[Index].get(); }
  const std::string& FileName() const { return lock_file_.FileName(); }
  // The directory transaction range or its write range is held.
  bool TransLocked() const { return trans_locked_; }
  bool TransWriteLocked() const { return trans_write_locked_; }

  // ---- primitives (used by the entries) -----------------------------------
  // One range with up to Retries + 1 attempts, Wait ms apart. True when held.
  bool LockRange(std::int64_t Offset, std::int64_t Length, std::uint16_t Retries,
                 std::uint16_t Wait);
  bool UnlockRange(std::int64_t Offset, std::int64_t Length);
  // One byte Base + Slot - 1 with a fresh random slot (1 to 65534) before
  // every attempt; Slot receives the one that succeeded.
  bool LockSlot(std::int64_t Base, std::uint16_t Retries, std::uint16_t Wait,
                std::uint16_t& Slot);

  // Operating-system lock and unlock calls made so far (statistics).
  std::int64_t LockCalls() const { return lock_calls_; }
  std::int64_t UnlockCalls() const { return unlock_calls_; }

 private:
  // Re-reads the list when UpdateCount changed; appends the new entries.
  void ReadLockFile();
  // Raises UpdateCount and writes the entries, then UpdateCount and
  // ListSize, flushing after each.
  void WriteLockFile();
  // The file image of `count` and the current list.
  std::vector<std::uint8_t> BuildImage(std::int32_t Count) const;
  // Writes a new lock file listing the directory's tables under a private
  // name and moves it into place; false when it could not (another process
  // got there first, or the folder refuses).
  bool CreateLockFile();
  bool TryOpenExisting();
  [[noreturn]] void Raise(std::int32_t Code) const;
  // 9217 for a list that does not fit the file or its own size.
  [[noreturn]] void RaiseDamaged() const;

  TEngineSettingsPtr settings_;
  std::string directory_;
  bool in_memory_;
  std::string proper_name_;
  TEngineFile lock_file_;
  std::vector<std::uint8_t> buffer_;
  std::int32_t update_count_ = 0;
  std::uint16_t lock_slot_ = 0;
  std::vector<std::unique_ptr<TDataTableLocks>> entries_;
  bool read_only_ = false;
  bool trans_locked_ = false;        // directory transaction range held
  bool trans_write_locked_ = false;  // directory transaction write range held
  std::int64_t lock_calls_ = 0;
  std::int64_t unlock_calls_ = 0;
};

}  // namespace vedrix
