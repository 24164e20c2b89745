// Byte-range-locked file access for the engine's file layer.
//
// Results follow one convention and nothing here throws: an open or create
// answers a handle (> 0) or INVALID_OS_HANDLE; reads and writes answer the
// byte count or -1; everything else answers true on success. On failure the
// errno of the failing step is stored as the thread's last OS error
// (platform/os_error.h), where the caller picks it up.
//
// Guarantees on Linux:
// - Every descriptor is opened with O_CLOEXEC. Reads and writes go through
//   pread/pwrite at the handle's own position or, for the positioned
//   transfers, at the offset given; short transfers are retried until
//   complete or end of file.
// - Byte-range locks are exclusive and never wait. A range overlapping one
//   already held is refused, whether another process, another handle of this
//   process or the same handle holds it (only LockFileRegionOver takes in
//   ranges the caller names as its own). Unlock needs exactly a locked range
//   of the same handle (UnlockFileRegionExcept keeps named parts of it).
//   Ranges may lie beyond the end of the file. Across processes they are
//   open-file-description locks (F_OFD_SETLK), so closing an unrelated
//   descriptor of the file never drops them; inside the process
//   a table of held ranges per file gives the same exclusion. On a read-only
//   descriptor the kernel lock is a read lock (a write lock needs write
//   access).
// - Share modes are emulated with a lock on the reserved byte at
//   SHARE_LOCK_OFFSET: a shared open holds a read lock on it; an exclusive
//   open, a create, a delete and a rename need a write lock and fail with
//   OS_SHARING_VIOLATION while anybody else holds the file open. A create
//   never truncates before it holds that lock, so a file open elsewhere is
//   left intact. A rename never replaces an existing file and syncs the
//   folder afterwards.
// - Names are resolved case-insensitively (platform/file_names.h): "\" and
//   "/" both separate folders; an existing file whose name differs only in
//   case is found; a created file takes the name as given.
//
// The operations sit behind TFileOperations so that a test can wrap them
// (fail the Nth write, fill the disk); the free functions call the installed
// implementation, by default the POSIX one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vedrix {

// Handle of an open file: a number > 0 that is unique within the process for
// the process's lifetime (never reused after close).
using TOSHandle = std::int32_t;
inline constexpr TOSHandle INVALID_OS_HANDLE = -1;

// Origins of SeekFileHandle.
inline constexpr int SEEK_FROM_START = 0;
inline constexpr int SEEK_FROM_CURRENT = 1;
inline constexpr int SEEK_FROM_END = 2;

// The reserved byte whose lock emulates the share mode (2^62). It lies
// outside every lock area of the engine (those end just below 2^32 or extend
// at most a few gigabytes down from 2^63 - 1) and beyond every file size.
inline constexpr std::int64_t SHARE_LOCK_OFFSET = std::int64_t{1} << 62;

// Longest file name accepted (the original platform's path limit). Longer
// names fail with ENAMETOOLONG before any system call.
inline constexpr std::size_t MAX_FILE_NAME_LENGTH = 260;

// A byte range of a lock: Length bytes from Offset.
struct TFileRegion {
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
  bool operator==(const TFileRegion&) const = default;
};

class TFileOperations {
 public:
  virtual ~TFileOperations() = default;

  // Opens an existing file. ReadOnly: read access only, else read and write.
  // Exclusive: nobody else may hold the file open (in this or another
  // process) while this handle is open; without it the file is shared with
  // other non-exclusive openers. (An exclusive read-only open of a file the
  // process may not write holds only a read lock: it fails while anybody
  // holds the file and keeps out exclusive openers, creators, deleters and
  // renamers, but not later shared openers.) Hidden and Temporary are
  // accepted for the callers' sake and have no effect on Linux.
  virtual TOSHandle OpenFileHandle(const std::string& FileName, bool ReadOnly, bool Exclusive,
                                   bool Hidden, bool Temporary) = 0;
  // Creates the file, or empties an existing one, open for read and write
  // and exclusive. Fails with OS_SHARING_VIOLATION, leaving the file as it
  // is, while another handle holds it open.
  virtual TOSHandle CreateFileHandle(const std::string& FileName, bool Temporary, bool Hidden) = 0;
  // Closes the handle, releasing its byte-range locks and its share lock.
  virtual bool CloseFileHandle(TOSHandle Handle) = 0;

  // Reads up to Count bytes at the handle's position and advances it.
  // Returns the bytes read (less than Count only at end of file) or -1.
  virtual std::int32_t ReadFileHandle(TOSHandle Handle, void* Buffer, std::int32_t Count) = 0;
  // Writes Count bytes at the handle's position and advances it. Returns
  // Count or -1 (a failure may leave part of the bytes written).
  virtual std::int32_t WriteFileHandle(TOSHandle Handle, const void* Buffer,
                                       std::int32_t Count) = 0;
  // Positioned transfers: like ReadFileHandle and WriteFileHandle, but at
  // Offset (>= 0) instead of the handle's position, which they neither use
  // nor move. One call where a seek and a transfer would take two.
  virtual std::int32_t ReadFileHandleAt(TOSHandle Handle, std::int64_t Offset, void* Buffer,
                                        std::int32_t Count) = 0;
  virtual std::int32_t WriteFileHandleAt(TOSHandle Handle, std::int64_t Offset, const void* Buffer,
                                         std::int32_t Count) = 0;
  // Moves the handle's position by Distance from the start, the current
  // position or the end. Returns the new position, or -1 (position left as
  // it was) when the handle is unknown or the position would be negative.
  virtual std::int64_t SeekFileHandle(TOSHandle Handle, int Origin, std::int64_t Distance) = 0;
  // Sets the end of the file at the handle's position.
  virtual bool TruncateFileHandle(TOSHandle Handle) = 0;
  // Writes the file's data to the device (fdatasync).
  virtual bool FlushFileHandle(TOSHandle Handle) = 0;

  // Locks Length (> 0) bytes from Offset (>= 0); never waits. The range
  // must end at or below 2^63 - 1 and must not cover SHARE_LOCK_OFFSET.
  virtual bool LockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) = 0;
  // Unlocks a range this handle locked with exactly this Offset and Length.
  virtual bool UnlockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) = 0;
  // Locks Length bytes from Offset over ranges the caller holds inside it:
  // each of Held (ranges this handle locked, exactly as locked, ascending)
  // becomes part of the new range in one step, so that other processes never
  // see its bytes free. Refused like LockFileRegion when any range other
  // than those of Held overlaps it, or a range of Held lies outside it or is
  // not held. The default refuses (ENOTSUP): the caller keeps its ranges.
  virtual bool LockFileRegionOver(TOSHandle Handle, std::int64_t Offset, std::int64_t Length,
                                  std::span<const TFileRegion> Held);
  // Unlocks a range this handle locked with exactly this Offset and Length,
  // except Kept (ascending, disjoint, inside it): those bytes are never
  // released and stay locked as ranges of their own. The default refuses.
  virtual bool UnlockFileRegionExcept(TOSHandle Handle, std::int64_t Offset, std::int64_t Length,
                                      std::span<const TFileRegion> Kept);
  // True when a lock of the range would meet no other holder now, in this
  // process or another; takes nothing. A waiter uses it to see when to try
  // again. The default answers false (a waiter then waits its full time).
  virtual bool FileRegionLockable(TOSHandle Handle, std::int64_t Offset, std::int64_t Length);

  // Deletes the file; fails with OS_SHARING_VIOLATION while it is open.
  virtual bool DeleteFileByName(const std::string& FileName) = 0;
  // Renames the file; fails with OS_SHARING_VIOLATION while it is open and
  // with EEXIST when NewName exists (also in another case, unless it is the
  // same file). Renaming into another folder is allowed, and so is renaming
  // a file this process may not write (deleting one is refused).
  virtual bool RenameFileByName(const std::string& OldName, const std::string& NewName) = 0;

  // 1 when the file is marked read-only (no write permission bit set, or
  // not writable by this process), 0 when not, -1 when its attributes cannot
  // be read (the last OS error then says why, ENOENT for a missing file).
  virtual int IsFileReadOnly(const std::string& FileName) = 0;
  // The file's last-write time in local time as a 32-bit DOS date-time, or
  // -1 when the name does not exist, names a folder or the time lies outside
  // the DOS range (1980-2107).
  virtual std::int32_t FileDosDateTime(const std::string& FileName) = 0;
  // True when a file (not a folder) of that name exists.
  virtual bool CheckFileExists(const std::string& FileName) = 0;
  // Clears List, then adds the name of every file in Mask's folder whose
  // name matches Mask's last part (platform/file_names.h), without folders
  // and hidden (dot) files, sorted case-insensitively, with its extension
  // when WithExtension, else without it. Returns false (List empty, last OS
  // error set) when the folder cannot be read.
  virtual bool FindFileNames(std::vector<std::string>& List, const std::string& Mask,
                             bool WithExtension) = 0;
};

// Forwards every operation to another implementation; a test derives from
// it and overrides only the operations it disturbs.
class TFileOperationsWrapper : public TFileOperations {
 public:
  explicit TFileOperationsWrapper(TFileOperations& Inner) : inner_(Inner) {}

  TOSHandle OpenFileHandle(const std::string& FileName, bool ReadOnly, bool Exclusive, bool Hidden,
                           bool Temporary) override {
    return inner_.OpenFileHandle(FileName, ReadOnly, Exclusive, Hidden, Temporary);
  }
  TOSHandle CreateFileHandle(const std::string& FileName, bool Temporary, bool Hidden) override {
    return inner_.CreateFileHandle(FileName, Temporary, Hidden);
  }
  bool CloseFileHandle(TOSHandle Handle) override { return inner_.CloseFileHandle(Handle); }
  std::int32_t ReadFileHandle(TOSHandle Handle, void* Buffer, std::int32_t Count) override {
    return inner_.ReadFileHandle(Handle, Buffer, Count);
  }
  std::int32_t WriteFileHandle(TOSHandle Handle, const void* Buffer, std::int32_t Count) override {
    return inner_.WriteFileHandle(Handle, Buffer, Count);
  }
  std::int32_t ReadFileHandleAt(TOSHandle Handle, std::int64_t Offset, void* Buffer,
                                std::int32_t Count) override {
    return inner_.ReadFileHandleAt(Handle, Offset, Buffer, Count);
  }
  std::int32_t WriteFileHandleAt(TOSHandle Handle, std::int64_t Offset, const void* Buffer,
                                 std::int32_t Count) override {
    return inner_.WriteFileHandleAt(Handle, Offset, Buffer, Count);
  }
  std::int64_t SeekFileHandle(TOSHandle Handle, int Origin, std::int64_t Distance) override {
    return inner_.SeekFileHandle(Handle, Origin, Distance);
  }
  bool TruncateFileHandle(TOSHandle Handle) override { return inner_.TruncateFileHandle(Handle); }
  bool FlushFileHandle(TOSHandle Handle) override { return inner_.FlushFileHandle(Handle); }
  bool LockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) override {
    return inner_.LockFileRegion(Handle, Offset, Length);
  }
  bool UnlockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) override {
    return inner_.UnlockFileRegion(Handle, Offset, Length);
  }
  bool LockFileRegionOver(TOSHandle Handle, std::int64_t Offset, std::int64_t Length,
                          std::span<const TFileRegion> Held) override {
    return inner_.LockFileRegionOver(Handle, Offset, Length, Held);
  }
  bool UnlockFileRegionExcept(TOSHandle Handle, std::int64_t Offset, std::int64_t Length,
                              std::span<const TFileRegion> Kept) override {
    return inner_.UnlockFileRegionExcept(Handle, Offset, Length, Kept);
  }
  bool FileRegionLockable(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) override {
    return inner_.FileRegionLockable(Handle, Offset, Length);
  }
  bool DeleteFileByName(const std::string& FileName) override {
    return inner_.DeleteFileByName(FileName);
  }
  bool RenameFileByName(const std::string& OldName, const std::string& NewName) override {
    return inner_.RenameFileByName(OldName, NewName);
  }
  int IsFileReadOnly(const std::string& FileName) override {
    return inner_.IsFileReadOnly(FileName);
  }
  std::int32_t FileDosDateTime(const std::string& FileName) override {
    return inner_.FileDosDateTime(FileName);
  }
  bool CheckFileExists(const std::string& FileName) override {
    return inner_.CheckFileExists(FileName);
  }
  bool FindFileNames(std::vector<std::string>& List, const std::string& Mask,
                     bool WithExtension) override {
    return inner_.FindFileNames(List, Mask, WithExtension);
  }

 protected:
  TFileOperations& inner_;
};

// The POSIX implementation (the process's default).
TFileOperations& PosixFileOperations();

// The implementation the free functions below use.
TFileOperations& GetFileOperations();

// Installs `ops` (nullptr: the POSIX implementation) and returns the one
// installed before. The caller keeps `ops` alive while it is installed.
TFileOperations* SetFileOperations(TFileOperations* ops);

// Installs an implementation for the lifetime of the object, then restores
// the previous one.
class TScopedFileOperations {
 public:
  explicit TScopedFileOperations(TFileOperations& ops) : previous_(SetFileOperations(&ops)) {}
  ~TScopedFileOperations() { SetFileOperations(previous_); }
  TScopedFileOperations(const TScopedFileOperations&) = delete;
  TScopedFileOperations& operator=(const TScopedFileOperations&) = delete;

 private:
  TFileOperations* previous_;
};

// The engine's entry points: each calls the installed implementation.
TOSHandle OpenFileHandle(const std::string& FileName, bool ReadOnly, bool Exclusive, bool Hidden,
                         bool Temporary);
TOSHandle CreateFileHandle(const std::string& FileName, bool Temporary, bool Hidden);
bool CloseFileHandle(TOSHandle Handle);
std::int32_t ReadFileHandle(TOSHandle Handle, void* Buffer, std::int32_t Count);
std::int32_t WriteFileHandle(TOSHandle Handle, const void* Buffer, std::int32_t Count);
std::int32_t ReadFileHandleAt(TOSHandle Handle, std::int64_t Offset, void* Buffer,
                              std::int32_t Count);
std::int32_t WriteFileHandleAt(TOSHandle Handle, std::int64_t Offset, const void* Buffer,
                               std::int32_t Count);
std::int64_t SeekFileHandle(TOSHandle Handle, int Origin, std::int64_t Distance);
bool TruncateFileHandle(TOSHandle Handle);
bool FlushFileHandle(TOSHandle Handle);
bool LockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length);
bool UnlockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length);
bool LockFileRegionOver(TOSHandle Handle, std::int64_t Offset, std::int64_t Length,
                        std::span<const TFileRegion> Held);
bool UnlockFileRegionExcept(TOSHandle Handle, std::int64_t Offset, std::int64_t Length,
                            std::span<const TFileRegion> Kept);
bool FileRegionLockable(TOSHandle Handle, std::int64_t Offset, std::int64_t Length);
bool DeleteFileByName(const std::string& FileName);
bool RenameFileByName(const std::string& OldName, const std::string& NewName);
int IsFileReadOnly(const std::string& FileName);
std::int32_t FileDosDateTime(const std::string& FileName);
bool CheckFileExists(const std::string& FileName);
bool FindFileNames(std::vector<std::string>& List, const std::string& Mask, bool WithExtension);

}  // namespace vedrix
