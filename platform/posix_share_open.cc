// Opening a file under its share lock: the kernel's open-file-description
// lock on the reserved share byte stands for the share mode, taken so that
// the name still designates the file locked, and the primitives the
// byte-range locks share with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ansi_text.h"
#include "platform/file_names.h"
#include "platform/os_error.h"
#include "platform/posix_file_ops.h"

namespace vedrix::posix_files {

namespace {

// How often an open is repeated when the name comes to designate another
// file between the open and the share lock (a concurrent delete or rename).
constexpr int kMaxOpenAttempts = 8;

}  // namespace

bool NameTooLong(const std::string& name) {
  if (name.size() <= MAX_FILE_NAME_LENGTH) return false;
  SetLastOSError(ENAMETOOLONG);
  return true;
}

std::string OSPath(const std::string& name) { return AnsiToUtf8(ResolveFileName(name)); }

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

int Fail(int err) {
  SetLastOSError(err);
  return -1;
}

bool FailFalse(int err) {
  SetLastOSError(err);
  return false;
}

}  // namespace vedrix::posix_files
