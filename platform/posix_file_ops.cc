// The POSIX file operations: descriptors with share-mode locks, pread/pwrite
// at per-handle positions, and byte-range locks that combine the kernel's
// open-file-description locks with the in-process range table.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/ansi_text.h"
#include "platform/byte_range_table.h"
#include "platform/file_names.h"
#include "platform/file_ops.h"
#include "platform/os_error.h"

namespace vedrix {

namespace {

// How often an open is repeated when the name comes to designate another
// file between the open and the share lock (a concurrent delete or rename).
constexpr int kMaxOpenAttempts = 8;

// Owns a descriptor until released.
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

bool NameTooLong(const std::string& name) {
  if (name.size() <= MAX_FILE_NAME_LENGTH) return false;
  SetLastOSError(ENAMETOOLONG);
  return true;
}

std::string OSPath(const std::string& name) { return AnsiToUtf8(ResolveFileName(name)); }

// Open-file-description lock or unlock of [offset, offset + length); never
// waits. Returns 0 or the errno.
int SetOFDLock(int fd, short type, std::int64_t offset, std::int64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  lock.l_pid = 0;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool IsConflict(int err) { return err == EAGAIN || err == EACCES; }

// Opens `path` and takes the share lock of type `share` on the reserved
// byte, making sure the name still designates the file it locked. Returns
// the descriptor, or -1 with the last OS error set (OS_SHARING_VIOLATION
// when another holder prevents the share lock).
int OpenWithShareLock(const std::string& path, int flags, short share) {
  for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
    TUniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.get() < 0) {
      // a folder is not a file: "access denied" as for any other opener
      SetLastOSError(errno == EISDIR ? EACCES : errno);
      return -1;
    }
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0) {
      SaveLastOSError();
      return -1;
    }
    if (S_ISDIR(opened.st_mode)) {
      SetLastOSError(EACCES);
      return -1;
    }
    if (const int err = SetOFDLock(fd.get(), share, SHARE_LOCK_OFFSET, 1); err != 0) {
      SetLastOSError(IsConflict(err) ? OS_SHARING_VIOLATION : err);
      return -1;
    }
    struct stat named;
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      return fd.release();
    }
    // deleted, renamed or replaced between open and lock: open the name again
  }
  SetLastOSError(OS_SHARING_VIOLATION);
  return -1;
}

// True when another open file description holds a lock on the share byte
// (the descriptor's own lock does not count).
bool OtherShareHolder(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = SHARE_LOCK_OFFSET;
  probe.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;  // cannot tell: refuse
  return probe.l_type != F_UNLCK;
}

bool IsPermissionError(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// The folder part of a "/" path ("." when there is none).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a rename in `folder` durable. A failure here does not undo the
// rename, so it is not reported.
void SyncFolder(const std::string& folder) {
  TUniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Reads up to `count` bytes at `offset`, retrying short reads until
// complete or end of file. The bytes read, or -1 (last OS error set).
std::int32_t ReadAt(int fd, std::int64_t offset, void* buffer, std::int32_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, bytes + done, static_cast<std::size_t>(count - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SaveLastOSError();
      return -1;
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

// Writes `count` bytes at `offset`, retrying short writes. Answers 0 or the
// errno that stopped it; `done` the bytes written either way.
int WriteAt(int fd, std::int64_t offset, const void* buffer, std::int32_t count,
            std::int32_t& done) {
  const auto* bytes = static_cast<const char*>(buffer);
  done = 0;
  while (done < count) {
    const ssize_t n =
        ::pwrite(fd, bytes + done, static_cast<std::size_t>(count - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;
    done += static_cast<std::int32_t>(n);
  }
  return 0;
}

class TPosixFileOperations final : public TFileOperations {
 public:
  TOSHandle OpenFileHandle(const std::string& FileName, bool ReadOnly, bool Exclusive,
                           bool /*Hidden*/, bool /*Temporary*/) override {
    if (NameTooLong(FileName)) return INVALID_OS_HANDLE;
    const std::string path = OSPath(FileName);
    int fd;
    bool fd_writable = !ReadOnly;
    if (ReadOnly && Exclusive) {
      // The exclusive share lock is a write lock and needs write access.
      // Without it (a file this process may not write) the share lock can
      // only be a read lock: the open fails while anybody else holds the
      // file, and the read lock keeps out later exclusive openers, creators,
      // deleters and renamers, but not later shared readers.
      fd = OpenWithShareLock(path, O_RDWR, F_WRLCK);
      if (fd >= 0) {
        fd_writable = true;
      } else if (IsPermissionError(GetLastOSError())) {
        fd = OpenWithShareLock(path, O_RDONLY, F_RDLCK);
        if (fd >= 0 && OtherShareHolder(fd)) {
          ::close(fd);
          SetLastOSError(OS_SHARING_VIOLATION);
          return INVALID_OS_HANDLE;
        }
      }
    } else {
      fd = OpenWithShareLock(path, ReadOnly ? O_RDONLY : O_RDWR, Exclusive ? F_WRLCK : F_RDLCK);
    }
    if (fd < 0) return INVALID_OS_HANDLE;
    return Register(fd, ReadOnly, fd_writable);
  }

  TOSHandle CreateFileHandle(const std::string& FileName, bool /*Temporary*/,
                             bool /*Hidden*/) override {
    if (NameTooLong(FileName)) return INVALID_OS_HANDLE;
    // No O_TRUNC: the contents go only once nobody else holds the file.
    const int fd = OpenWithShareLock(OSPath(FileName), O_RDWR | O_CREAT, F_WRLCK);
    if (fd < 0) return INVALID_OS_HANDLE;
    if (::ftruncate(fd, 0) != 0) {
      SaveLastOSError();
      ::close(fd);
      return INVALID_OS_HANDLE;
    }
    return Register(fd, false, true);
  }

  bool CloseFileHandle(TOSHandle Handle) override {
    std::shared_ptr<TOpenFile> file;
    {
      std::unique_lock lock(handles_mutex_);
      const auto found = handles_.find(Handle);
      if (found == handles_.end()) {
        SetLastOSError(EBADF);
        return false;
      }
      file = std::move(found->second);
      handles_.erase(found);
    }
    std::lock_guard file_lock(file->mutex);
    std::lock_guard ranges_lock(ranges_mutex_);
    // Closing the descriptor releases its kernel locks at once, so the
    // table and the kernel change together.
    ranges_.CloseFile(file->id, Handle);
    const int rc = ::close(file->fd);
    file->fd = -1;
    if (rc != 0 && errno != EINTR) {
      SaveLastOSError();
      return false;
    }
    return true;
  }

  std::int32_t ReadFileHandle(TOSHandle Handle, void* Buffer, std::int32_t Count) override {
    if (Count < 0) return Fail(EINVAL);
    const auto file = Find(Handle);
    if (!file) return -1;
    std::lock_guard lock(file->mutex);
    if (file->fd < 0) return Fail(EBADF);
    const std::int32_t done = ReadAt(file->fd, file->position, Buffer, Count);
    if (done > 0) file->position += done;
    return done;
  }

  std::int32_t WriteFileHandle(TOSHandle Handle, const void* Buffer, std::int32_t Count) override {
    if (Count < 0) return Fail(EINVAL);
    const auto file = Find(Handle);
    if (!file) return -1;
    std::lock_guard lock(file->mutex);
    if (file->fd < 0) return Fail(EBADF);
    if (file->read_only) return Fail(EACCES);
    std::int32_t done = 0;
    const int err = WriteAt(file->fd, file->position, Buffer, Count, done);
    file->position += done;
    if (err != 0) return Fail(err);
    return done;
  }

  std::int32_t ReadFileHandleAt(TOSHandle Handle, std::int64_t Offset, void* Buffer,
                                std::int32_t Count) override {
    if (Count < 0 || Offset < 0) return Fail(EINVAL);
    const auto file = Find(Handle);
    if (!file) return -1;
    std::lock_guard lock(file->mutex);
    if (file->fd < 0) return Fail(EBADF);
    return ReadAt(file->fd, Offset, Buffer, Count);
  }

  std::int32_t WriteFileHandleAt(TOSHandle Handle, std::int64_t Offset, const void* Buffer,
                                 std::int32_t Count) override {
    if (Count < 0 || Offset < 0) return Fail(EINVAL);
    const auto file = Find(Handle);
    if (!file) return -1;
    std::lock_guard lock(file->mutex);
    if (file->fd < 0) return Fail(EBADF);
    if (file->read_only) return Fail(EACCES);
    std::int32_t done = 0;
    if (const int err = WriteAt(file->fd, Offset, Buffer, Count, done); err != 0) return Fail(err);
    return done;
  }

  std::int64_t SeekFileHandle(TOSHandle Handle, int Origin, std::int64_t Distance) override {
    const auto file = Find(Handle);
    if (!file) return -1;
    std::lock_guard lock(file->mutex);
    if (file->fd < 0) return Fail(EBADF);
    std::int64_t base;
    switch (Origin) {
      case SEEK_FROM_START:
        base = 0;
        break;
      case SEEK_FROM_CURRENT:
        base = file->position;
        break;
      case SEEK_FROM_END: {
        struct stat st;
        if (::fstat(file->fd, &st) != 0) {
          SaveLastOSError();
          return -1;
        }
        base = st.st_size;
        break;
      }
      default:
        return Fail(EINVAL);
    }
    std::int64_t target;
    if (__builtin_add_overflow(base, Distance, &target) || target < 0) return Fail(EINVAL);
    file->position = target;
    return target;
  }

  bool TruncateFileHandle(TOSHandle Handle) override {
    const auto file = Find(Handle);
    if (!file) return false;
    std::lock_guard lock(file->mutex);
    if (file->fd < 0) return FailFalse(EBADF);
    if (file->read_only) return FailFalse(EACCES);
    if (::ftruncate(file->fd, file->position) != 0) {
      SaveLastOSError();
      return false;
    }
    return true;
  }

  bool FlushFileHandle(TOSHandle Handle) override {
    const auto file = Find(Handle);
    if (!file) return false;
    std::lock_guard lock(file->mutex);
    if (file->fd < 0) return FailFalse(EBADF);
    if (::fdatasync(file->fd) != 0) {
      SaveLastOSError();
      return false;
    }
    return true;
  }

  bool LockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) override {
    if (!ValidRange(Offset, Length)) return false;
    const auto file = Find(Handle);
    if (!file) return false;
    std::lock_guard lock(file->mutex);
    if (file->fd < 0) return FailFalse(EBADF);
    std::lock_guard ranges_lock(ranges_mutex_);
    if (!ranges_.IsFree(file->id, Offset, Length)) return FailFalse(OS_LOCK_VIOLATION);
    if (!TakeKernelLock(*file, Offset, Length)) return false;
    ranges_.Add(file->id, Offset, Length, Handle);
    return true;
  }

  bool UnlockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) override {
    if (!ValidRange(Offset, Length)) return false;
    const auto file = Find(Handle);
    if (!file) return false;
    std::lock_guard lock(file->mutex);
    if (file->fd < 0) return FailFalse(EBADF);
    std::lock_guard ranges_lock(ranges_mutex_);
    if (!ranges_.Holds(file->id, Offset, Length, Handle)) return FailFalse(OS_NOT_LOCKED);
    if (const int err = SetOFDLock(file->fd, F_UNLCK, Offset, Length); err != 0) {
      return FailFalse(err);
    }
    ranges_.Remove(file->id, Offset);
    return true;
  }

  bool LockFileRegionOver(TOSHandle Handle, std::int64_t Offset, std::int64_t Length,
                          std::span<const TFileRegion> Held) override {
    if (!ValidRange(Offset, Length)) return false;
    const auto file = Find(Handle);
    if (!file) return false;
    std::lock_guard lock(file->mutex);
    if (file->fd < 0) return FailFalse(EBADF);
    std::lock_guard ranges_lock(ranges_mutex_);
    if (!ranges_.IsFreeOver(file->id, Offset, Length, Handle, Held)) {
      return FailFalse(OS_LOCK_VIOLATION);
    }
    // The kernel merges the description's own locks inside into the new
    // one; a conflict with another holder leaves them as they were.
    if (!TakeKernelLock(*file, Offset, Length)) return false;
    ranges_.Merge(file->id, Offset, Length, Handle, Held);
    return true;
  }

  bool UnlockFileRegionExcept(TOSHandle Handle, std::int64_t Offset, std::int64_t Length,
                              std::span<const TFileRegion> Kept) override {
    if (!ValidRange(Offset, Length)) return false;
    const std::int64_t last = Offset + (Length - 1);
    std::int64_t from = Offset;
    for (const TFileRegion& kept : Kept) {
      if (kept.Length <= 0 || kept.Offset < from || kept.Offset > last ||
          kept.Length - 1 > last - kept.Offset) {
        return FailFalse(EINVAL);
      }
      from = kept.Offset + kept.Length;
    }
    const auto file = Find(Handle);
    if (!file) return false;
    std::lock_guard lock(file->mutex);
    if (file->fd < 0) return FailFalse(EBADF);
    std::lock_guard ranges_lock(ranges_mutex_);
    if (!ranges_.Holds(file->id, Offset, Length, Handle)) return FailFalse(OS_NOT_LOCKED);
    // Only the gaps between the kept parts go back to the kernel, so the
    // kept bytes are never free for a moment.
    from = Offset;
    auto release = [&](std::int64_t end) {
      if (end <= from) return 0;
      return SetOFDLock(file->fd, F_UNLCK, from, end - from);
    };
    for (const TFileRegion& kept : Kept) {
      if (const int err = release(kept.Offset); err != 0) return FailFalse(err);
      from = kept.Offset + kept.Length;
    }
    if (from <= last) {
      if (const int err = release(last + 1); err != 0) return FailFalse(err);
    }
    ranges_.Split(file->id, Offset, Handle, Kept);
    return true;
  }

  bool FileRegionLockable(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) override {
    if (!ValidRange(Offset, Length)) return false;
    const auto file = Find(Handle);
    if (!file) return false;
    std::lock_guard lock(file->mutex);
    if (file->fd < 0) return FailFalse(EBADF);
    {
      std::lock_guard ranges_lock(ranges_mutex_);
      if (!ranges_.IsFree(file->id, Offset, Length)) return false;
    }
    struct flock probe {};
    probe.l_type = file->fd_writable ? F_WRLCK : F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = Offset;
    probe.l_len = Length;
    probe.l_pid = 0;
    while (::fcntl(file->fd, F_OFD_GETLK, &probe) != 0) {
      if (errno != EINTR) return FailFalse(errno);
    }
    return probe.l_type == F_UNLCK;
  }

  bool DeleteFileByName(const std::string& FileName) override {
    if (NameTooLong(FileName)) return false;
    const std::string path = OSPath(FileName);
    // Holding the exclusive share lock proves that nobody has the file open.
    TUniqueFd fd(OpenWithShareLock(path, O_RDWR, F_WRLCK));
    if (fd.get() < 0) return false;
    if (::unlink(path.c_str()) != 0) {
      SaveLastOSError();
      return false;
    }
    return true;
  }

  bool RenameFileByName(const std::string& OldName, const std::string& NewName) override {
    if (NameTooLong(OldName) || NameTooLong(NewName)) return false;
    const std::string old_path = OSPath(OldName);
    const std::string new_path = AnsiToUtf8(TargetName(NewName));
    // A rename changes the folder, not the file, so a file this process may
    // not write can still be renamed. Its exclusive share lock would need
    // write access; a read lock that finds no other holder proves the same.
    TUniqueFd fd(OpenWithShareLock(old_path, O_RDWR, F_WRLCK));
    if (fd.get() < 0 && IsPermissionError(GetLastOSError())) {
      TUniqueFd reader(OpenWithShareLock(old_path, O_RDONLY, F_RDLCK));
      if (reader.get() < 0) return false;
      if (OtherShareHolder(reader.get())) return FailFalse(OS_SHARING_VIOLATION);
      fd.reset(reader.release());
    }
    if (fd.get() < 0) return false;
    struct stat source;
    if (::fstat(fd.get(), &source) != 0) {
      SaveLastOSError();
      return false;
    }
    // An existing target, also one named in another case, is never
    // replaced; only the source itself may be renamed to another case.
    const std::string existing = OSPath(NewName);
    struct stat target;
    if (::lstat(existing.c_str(), &target) == 0) {
      const bool same_file = target.st_dev == source.st_dev && target.st_ino == source.st_ino;
      if (!same_file) return FailFalse(EEXIST);
      if (new_path == old_path) return true;
    }
    if (::renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) !=
        0) {
      if (errno != EINVAL) {
        SaveLastOSError();
        return false;
      }
      // The file system cannot rename without replacing: a hard link gives
      // the same guarantee (it fails on an existing target).
      if (::link(old_path.c_str(), new_path.c_str()) != 0) {
        SaveLastOSError();
        return false;
      }
      if (::unlink(old_path.c_str()) != 0) {
        SaveLastOSError();
        ::unlink(new_path.c_str());
        return false;
      }
    }
    const std::string new_folder = FolderOf(new_path);
    SyncFolder(new_folder);
    if (FolderOf(old_path) != new_folder) SyncFolder(FolderOf(old_path));
    return true;
  }

  int IsFileReadOnly(const std::string& FileName) override {
    if (NameTooLong(FileName)) return -1;
    const std::string path = OSPath(FileName);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      SaveLastOSError();
      return -1;
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return 1;
    if (::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS)) return 1;
    return 0;
  }

  std::int32_t FileDosDateTime(const std::string& FileName) override {
    if (NameTooLong(FileName)) return -1;
    struct stat st;
    if (::stat(OSPath(FileName).c_str(), &st) != 0) {
      SaveLastOSError();
      return -1;
    }
    if (S_ISDIR(st.st_mode)) return -1;
    struct tm local {};
    const time_t when = st.st_mtime;
    if (::localtime_r(&when, &local) == nullptr) return -1;
    const int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107) return -1;
    const std::uint32_t date = static_cast<std::uint32_t>(year - 1980) << 9 |
                               static_cast<std::uint32_t>(local.tm_mon + 1) << 5 |
                               static_cast<std::uint32_t>(local.tm_mday);
    const std::uint32_t time = static_cast<std::uint32_t>(local.tm_hour) << 11 |
                               static_cast<std::uint32_t>(local.tm_min) << 5 |
                               static_cast<std::uint32_t>(local.tm_sec / 2);
    return static_cast<std::int32_t>(date << 16 | time);
  }

  bool CheckFileExists(const std::string& FileName) override {
    if (NameTooLong(FileName)) return false;
    struct stat st;
    if (::stat(OSPath(FileName).c_str(), &st) != 0) {
      SaveLastOSError();
      return false;
    }
    return S_ISREG(st.st_mode);
  }

  bool FindFileNames(std::vector<std::string>& List, const std::string& Mask,
                     bool WithExtension) override {
    List.clear();
    if (NameTooLong(Mask)) return false;
    const std::string normal = NormalizeSeparators(Mask);
    const std::size_t slash = normal.rfind(PathDelimiter);
    const std::string folder = slash == std::string::npos ? "" : normal.substr(0, slash + 1);
    const std::string pattern = slash == std::string::npos ? normal : normal.substr(slash + 1);
    if (!ListFolderFiles(folder, pattern, List)) return false;
    if (!WithExtension) {
      for (std::string& name : List) {
        const std::size_t dot = name.rfind(ExtensionDelimiter);
        if (dot != std::string::npos && dot > 0) name.resize(dot);
      }
    }
    return true;
  }

 private:
  // Stores `err` as the last OS error; answers -1 for the callers' result.
  static int Fail(int err) {
    SetLastOSError(err);
    return -1;
  }
  static bool FailFalse(int err) {
    SetLastOSError(err);
    return false;
  }

  // A lockable range: Length > 0, Offset >= 0, the last byte representable
  // (at most 2^63 - 1) and the reserved share-lock byte outside it (a range
  // over it would change the handle's own share lock).
  static bool ValidRange(std::int64_t Offset, std::int64_t Length) {
    if (Offset < 0 || Length <= 0 || Length - 1 > INT64_MAX - Offset ||
        (Offset <= SHARE_LOCK_OFFSET && SHARE_LOCK_OFFSET - Offset <= Length - 1)) {
      SetLastOSError(EINVAL);
      return false;
    }
    return true;
  }

  // The name a rename creates: the folder resolved as every other name, the
  // file's own name exactly as given.
  static std::string TargetName(const std::string& NewName) {
    const std::string normal = NormalizeSeparators(NewName);
    const std::size_t slash = normal.rfind(PathDelimiter);
    if (slash == std::string::npos) return normal;
    std::string folder = ResolveFileName(normal.substr(0, slash + 1));
    if (folder.empty() || folder.back() != PathDelimiter) folder.push_back(PathDelimiter);
    return folder + normal.substr(slash + 1);
  }

  TOSHandle Register(int fd, bool read_only, bool fd_writable) {
    auto file = std::make_shared<TOpenFile>();
    file->fd = fd;
    file->read_only = read_only;
    file->fd_writable = fd_writable;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      SaveLastOSError();
      ::close(fd);
      return INVALID_OS_HANDLE;
    }
    file->id = TFileId{st.st_dev, st.st_ino};
    {
      // The file's entry in the range table stays until its last close.
      std::lock_guard ranges_lock(ranges_mutex_);
      ranges_.OpenFile(file->id);
    }
    std::unique_lock lock(handles_mutex_);
    // numbers are never reused while the process lives (skipping any still
    // in use should the counter ever wrap)
    do {
      last_handle_ = last_handle_ == INT32_MAX ? 1 : last_handle_ + 1;
    } while (handles_.contains(last_handle_));
    handles_.emplace(last_handle_, std::move(file));
    return last_handle_;
  }

  // Takes the kernel's lock on the range. A read-only descriptor cannot
  // hold a write lock; its read lock still keeps out every write lock of
  // other processes.
  static bool TakeKernelLock(const TOpenFile& file, std::int64_t Offset, std::int64_t Length) {
    const short type = file.fd_writable ? F_WRLCK : F_RDLCK;
    if (const int err = SetOFDLock(file.fd, type, Offset, Length); err != 0) {
      return FailFalse(IsConflict(err) ? OS_LOCK_VIOLATION : err);
    }
    return true;
  }

  std::shared_ptr<TOpenFile> Find(TOSHandle Handle) {
    std::shared_lock lock(handles_mutex_);
    const auto found = handles_.find(Handle);
    if (found == handles_.end()) {
      SetLastOSError(EBADF);
      return nullptr;
    }
    return found->second;
  }

  std::shared_mutex handles_mutex_;
  std::unordered_map<TOSHandle, std::shared_ptr<TOpenFile>> handles_;
  TOSHandle last_handle_ = 0;

  std::mutex ranges_mutex_;  // taken after a TOpenFile::mutex, never before
  TByteRangeTable ranges_;
};

}  // namespace

TFileOperations& PosixFileOperations() {
  // Never destroyed: handles may still be closed from other static
  // destructors at exit.
  static auto* const ops = new TPosixFileOperations;
  return *ops;
}

}  // namespace vedrix
