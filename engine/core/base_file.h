// TBaseFile: the process-wide file object that every user of one file name
// shares (a disk file or an in-memory file). It hands out handle numbers, keeps
// one read/write position per handle, counts its users and keeps the in-process
// list of byte-range locks. Nothing here raises: results are a count, a handle
// number, 0, or a negated engine error code.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace vedrix {

// Origins of Seek.
inline constexpr std::uint16_t kSeekFromStart = 0;
inline constexpr std::uint16_t kSeekFromCurrent = 1;
inline constexpr std::uint16_t kSeekFromEnd = 2;

// Seek's answer when the new position would lie before the start of the file
// (the position is left unchanged).
inline constexpr std::int64_t kSeekFailed = -1;

class TBaseFile {
 public:
  explicit TBaseFile(std::string file_name);
  virtual ~TBaseFile();
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  virtual bool IsMemory() const = 0;

  // Current size in bytes.
  virtual std::int64_t GetFileSize();

  // Empties the file and adds the first handle (position 0). Returns the
  // handle number or a negated engine error code.
  virtual std::int32_t CreateNew();

  // Adds a handle at position 0. `read_only` is this handle's own wish; the
  // handle is read-only when it asks so or when the file itself is open only
  // for reading. Returns the handle number or a negated engine error code.
  virtual std::int32_t Open(bool read_only);

  // Removes a handle; an unknown handle is ignored.
  virtual void Close(std::int32_t file_handle);

  // Stores the new name. Returns 0 or a negated engine error code.
  virtual std::int32_t Rename(const std::string& new_name);

  // Returns 0 or a negated engine error code.
  virtual std::int32_t Delete();

  // Reads at the handle's position and advances it. Returns the count read
  // (0 at or beyond the end, or for an unknown handle) or a negated error.
  virtual std::int32_t Read(std::int32_t file_handle, void* buffer, std::int32_t num_bytes) = 0;

  // Writes at the handle's position and advances it; num_bytes 0 sets the end
  // of the file at the position. Returns the count written or a negated
  // error (-11013 through a read-only handle, -11014 for an unknown handle).
  virtual std::int32_t Write(std::int32_t file_handle, const void* buffer,
                             std::int32_t num_bytes) = 0;

  virtual bool Flush(std::int32_t file_handle);

  // Moves the handle's position (from kSeekFromStart/Current/End) and returns
  // it; 0 for an unknown handle, kSeekFailed when it would become negative.
  virtual std::int64_t Seek(std::int32_t file_handle, std::int64_t position, std::uint16_t from);

  // True when the operating-system file was opened by another process than
  // the calling one: a child made by fork after the open. Its descriptor
  // shares the parent's open file description, and with it the parent's
  // byte-range locks, so nothing may go through it. Memory files are never.
  virtual bool OpenedByAnotherProcess() const { return false; }

  // Byte-range locks: a range is granted only when it overlaps no held
  // range. Unlock removes the range that starts at `offset`.
  virtual bool Lock(std::int64_t offset, std::int64_t lock_length);
  virtual bool Unlock(std::int64_t offset, std::int64_t lock_length);
  // A range over held ones: `held` (ascending, each exactly as locked)
  // become part of it; any other overlapping range refuses it. Unlocking a
  // range except `kept` (ascending, inside it) leaves those as ranges of
  // their own. Lockable: the range overlaps nothing held (takes nothing).
  // See TFileOperations for what the operating system's locks add.
  virtual bool LockOver(std::int64_t offset, std::int64_t lock_length,
                        std::span<const TFileRegion> held);
  virtual bool UnlockExcept(std::int64_t offset, std::int64_t lock_length,
                            std::span<const TFileRegion> kept);
  virtual bool Lockable(std::int64_t offset, std::int64_t lock_length);

  // The file section guards handles, positions, size and every transfer.
  // Re-entrant. Callers that position and then transfer hold it around both.
  void LockFileSection() { file_section_.lock(); }
  void UnlockFileSection() { file_section_.unlock(); }
  // The section as a lockable, for std::lock_guard<TBaseFile>.
  void lock() { file_section_.lock(); }
  void unlock() { file_section_.unlock(); }
  void LockLockSection() { lock_section_.lock(); }
  void UnlockLockSection() { lock_section_.unlock(); }

  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value) { exclusive_ = value; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  bool MarkedReadOnly() const { return marked_read_only_; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool value) { temporary_ = value; }
  bool Hidden() const { return hidden_; }
  void SetHidden(bool value) { hidden_ = value; }
  const std::string& FileName() const { return file_name_; }
  std::uint16_t UseCount() const { return use_count_; }

  // Whether writes through this handle are refused. False for an unknown handle.
  bool HandleReadOnly(std::int32_t file_handle);

 protected:
  struct THandleEntry {
    std::int32_t Handle;    // handle number, from 1, never reused in one object
    std::int64_t Position;  // this handle's read/write position
    bool ReadOnly;          // writes through this handle are refused
  };
  struct TLockEntry {
    std::int64_t Start;
    std::int64_t End;  // Start + Length - 1
    std::int64_t Length;
  };

  // REQUIRES: the file section is held. nullptr when unknown.
  THandleEntry* FindHandle(std::int32_t file_handle);
  // Binary search by start offset; true with the index, else the insertion point.
  bool FindLock(std::int64_t offset, std::size_t& index) const;
  void FreeLocks();
  void FreeHandles();
  // Adds a handle entry. REQUIRES: the file section is held.
  std::int32_t AddHandle(bool read_only);

  std::recursive_mutex file_section_;
  std::mutex lock_section_;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool marked_read_only_ = false;
  bool temporary_ = false;
  bool hidden_ = false;
  std::string file_name_;
  std::int64_t file_size_ = 0;
  std::vector<TLockEntry> locks_list_;
  std::uint16_t use_count_ = 0;
  std::vector<THandleEntry> handles_list_;
  std::int32_t last_handle_ = 0;
};

}  // namespace vedrix
