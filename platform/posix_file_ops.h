// The POSIX file operations, shared by the units that implement them:
// plain file I/O and the handle table (posix_file_ops.cc), opening under a
// share lock (posix_share_open.cc), byte-range locks (posix_range_locks.cc)
// and the operations on files by name (posix_named_files.cc). Only those
// units include this header; everybody else reaches the operations through
// PosixFileOperations().
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/byte_range_table.h"
#include "platform/file_ops.h"

namespace vedrix::posix_files {

class TUniqueFd {
 public:
  explicit TUniqueFd(int fd) : fd_(fd) {}
  ~TUniqueFd() {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Owns `fd` from now on, closing the one owned so far.
  void reset(int fd) {
    TUniqueFd old(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// One open handle. `mutex` guards the descriptor and the position.
struct TOpenFile {
  std::mutex mutex;
  int fd = -1;
  TFileId id;
  bool read_only = false;    // the handle refuses writes
  bool fd_writable = false;  // the descriptor has write access (write locks possible)
  std::int64_t position = 0;
};

// True (last OS error ENAMETOOLONG) when the name is too long for a file.
bool NameTooLong(const std::string& name);

// The name as the file system spells it.
std::string OSPath(const std::string& name);

// Open-file-description lock or unlock of [offset, offset + length); never
// waits. Returns 0 or the errno.
int SetOFDLock(int fd, short type, std::int64_t offset, std::int64_t length);

// The errno of a lock refused because another holder has the range.
bool IsConflict(int err);

// Opens `path` and takes the share lock of type `share` on the reserved
// byte, making sure the name still designates the file it locked. Returns
// the descriptor, or -1 with the last OS error set (OS_SHARING_VIOLATION
// when another holder prevents the share lock).
int OpenWithShareLock(const std::string& path, int flags, short share);

// True when another open file description holds a lock on the share byte
// (the descriptor's own lock does not count).
bool OtherShareHolder(int fd);

bool IsPermissionError(int err);

// Stores `err` as the last OS error; answers -1 for the callers' result.
int Fail(int err);
// Stores `err` as the last OS error; answers false.
bool FailFalse(int err);

class TPosixFileOperations final : public TFileOperations {
 public:
  // Plain file I/O (posix_file_ops.cc)
  TOSHandle OpenFileHandle(const std::string& FileName, bool ReadOnly, bool Exclusive, bool Hidden,
                           bool Temporary) override;
  TOSHandle CreateFileHandle(const std::string& FileName, bool Temporary, bool Hidden) override;
  bool CloseFileHandle(TOSHandle Handle) override;
  std::int32_t ReadFileHandle(TOSHandle Handle, void* Buffer, std::int32_t Count) override;
  std::int32_t WriteFileHandle(TOSHandle Handle, const void* Buffer, std::int32_t Count) override;
  std::int32_t ReadFileHandleAt(TOSHandle Handle, std::int64_t Offset, void* Buffer,
                                std::int32_t Count) override;
  std::int32_t WriteFileHandleAt(TOSHandle Handle, std::int64_t Offset, const void* Buffer,
                                 std::int32_t Count) override;
  std::int64_t SeekFileHandle(TOSHandle Handle, int Origin, std::int64_t Distance) override;
  bool TruncateFileHandle(TOSHandle Handle) override;
  bool FlushFileHandle(TOSHandle Handle) override;

  // Byte-range locks (posix_range_locks.cc)
  bool LockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) override;
  bool UnlockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) override;
  bool LockFileRegionOver(TOSHandle Handle, std::int64_t Offset, std::int64_t Length,
                          std::span<const TFileRegion> Held) override;
  bool UnlockFileRegionExcept(TOSHandle Handle, std::int64_t Offset, std::int64_t Length,
                              std::span<const TFileRegion> Kept) override;
  bool FileRegionLockable(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) override;

  // Files by name (posix_named_files.cc)
  bool DeleteFileByName(const std::string& FileName) override;
  bool RenameFileByName(const std::string& OldName, const std::string& NewName) override;
  int IsFileReadOnly(const std::string& FileName) override;
  std::int32_t FileDosDateTime(const std::string& FileName) override;
  bool CheckFileExists(const std::string& FileName) override;
  bool FindFileNames(std::vector<std::string>& List, const std::string& Mask,
                     bool WithExtension) override;

 private:
  // A lockable range: Length > 0, Offset >= 0, the last byte representable
  // (at most 2^63 - 1) and the reserved share-lock byte outside it (a range
  // over it would change the handle's own share lock).
  static bool ValidRange(std::int64_t Offset, std::int64_t Length);

  // Takes the kernel's lock on the range. A read-only descriptor cannot
  // hold a write lock; its read lock still keeps out every write lock of
  // other processes.
  static bool TakeKernelLock(const TOpenFile& file, std::int64_t Offset, std::int64_t Length);

  // The name a rename creates: the folder resolved as every other name, the
  // file's own name exactly as given.
  static std::string TargetName(const std::string& NewName);

  TOSHandle Register(int fd, bool read_only, bool fd_writable);
  std::shared_ptr<TOpenFile> Find(TOSHandle Handle);

  std::shared_mutex handles_mutex_;
  std::unordered_map<TOSHandle, std::shared_ptr<TOpenFile>> handles_;
  TOSHandle last_handle_ = 0;

  std::mutex ranges_mutex_;  // taken after a TOpenFile::mutex, never before
  TByteRangeTable ranges_;
};

}  // namespace vedrix::posix_files
