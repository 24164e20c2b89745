// The POSIX file operations: descriptors opened under share locks, kept
// in a table of handles, read and written with pread/pwrite at per-handle
// positions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/os_error.h"
#include "platform/posix_file_ops.h"

namespace vedrix {

namespace posix_files {

namespace {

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

}  // namespace

TOSHandle TPosixFileOperations::OpenFileHandle(const std::string& FileName, bool ReadOnly,
                                               bool Exclusive, bool /*Hidden*/,
                                               bool /*Temporary*/) {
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

TOSHandle TPosixFileOperations::CreateFileHandle(const std::string& FileName, bool /*Temporary*/,
                                                 bool /*Hidden*/) {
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

bool TPosixFileOperations::CloseFileHandle(TOSHandle Handle) {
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

std::int32_t TPosixFileOperations::ReadFileHandle(TOSHandle Handle, void* Buffer, std::int32_t Count) {
  if (Count < 0) return Fail(EINVAL);
  const auto file = Find(Handle);
  if (!file) return -1;
  std::lock_guard lock(file->mutex);
  if (file->fd < 0) return Fail(EBADF);
  const std::int32_t done = ReadAt(file->fd, file->position, Buffer, Count);
  if (done > 0) file->position += done;
  return done;
}

std::int32_t TPosixFileOperations::WriteFileHandle(TOSHandle Handle, const void* Buffer, std::int32_t Count) {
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

std::int32_t TPosixFileOperations::ReadFileHandleAt(TOSHandle Handle, std::int64_t Offset,
                                                    void* Buffer, std::int32_t Count) {
  if (Count < 0 || Offset < 0) return Fail(EINVAL);
  const auto file = Find(Handle);
  if (!file) return -1;
  std::lock_guard lock(file->mutex);
  if (file->fd < 0) return Fail(EBADF);
  return ReadAt(file->fd, Offset, Buffer, Count);
}

std::int32_t TPosixFileOperations::WriteFileHandleAt(TOSHandle Handle, std::int64_t Offset,
                                                     const void* Buffer, std::int32_t Count) {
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

std::int64_t TPosixFileOperations::SeekFileHandle(TOSHandle Handle, int Origin, std::int64_t Distance) {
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

bool TPosixFileOperations::TruncateFileHandle(TOSHandle Handle) {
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

bool TPosixFileOperations::FlushFileHandle(TOSHandle Handle) {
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

TOSHandle TPosixFileOperations::Register(int fd, bool read_only, bool fd_writable) {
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

std::shared_ptr<TOpenFile> TPosixFileOperations::Find(TOSHandle Handle) {
  std::shared_lock lock(handles_mutex_);
  const auto found = handles_.find(Handle);
  if (found == handles_.end()) {
    SetLastOSError(EBADF);
    return nullptr;
  }
  return found->second;
}

}  // namespace posix_files

TFileOperations& PosixFileOperations() {
  // Never destroyed: handles may still be closed from other static
  // destructors at exit.
  static auto* const ops = new posix_files::TPosixFileOperations;
  return *ops;
}

}  // namespace vedrix
