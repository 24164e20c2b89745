// Byte-range locks of the POSIX file operations: the kernel's
// open-file-description locks, which keep out other processes, combined
// with the in-process range table, which keeps out the other handles of
// this process (the kernel would merge their locks into one).
#include <fcntl.h>

#include <climits>

#include "platform/os_error.h"
#include "platform/posix_file_ops.h"

namespace vedrix::posix_files {

bool TPosixFileOperations::ValidRange(std::int64_t Offset, std::int64_t Length) {
  // Each bound is compared by subtraction, so no sum can overflow; the sign test comes first
  // because INT64_MAX - Offset needs a non-negative Offset. With Offset at INT64_MAX, Length 1
  // passes the end test and Length 2 fails. Ten bytes starting 9 below SHARE_LOCK_OFFSET cover it
  // (9 <= 9) and are refused; starting 10 below, they end just before it.
  if (Offset < 0 || Length <= 0 || Length - 1 > INT64_MAX - Offset ||
      (Offset <= SHARE_LOCK_OFFSET && SHARE_LOCK_OFFSET - Offset <= Length - 1)) {
    SetLastOSError(EINVAL);
    return false;
  }
  return true;
}

bool TPosixFileOperations::TakeKernelLock(const TOpenFile& file, std::int64_t Offset, std::int64_t Length) {
  const short type = file.fd_writable ? F_WRLCK : F_RDLCK;
  if (const int err = SetOFDLock(file.fd, type, Offset, Length); err != 0) {
    return FailFalse(IsConflict(err) ? OS_LOCK_VIOLATION : err);
  }
  return true;
}

// The table is asked before the kernel and changed only after the kernel agrees, so a refusal by
// either leaves the table as it was. ranges_mutex_ stays held from the check to Add, which keeps
// two handles from both finding the same range free.
bool TPosixFileOperations::LockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) {
  if (!ValidRange(Offset, Length)) return false;
  const auto file = Find(Handle);
  if (!file) return false;
  std::lock_guard lock(file->mutex);
  // The shared pointer keeps the TOpenFile alive, not its descriptor, so fd is tested only once
  // the file's mutex is held.
  if (file->fd < 0) return FailFalse(EBADF);
  std::lock_guard ranges_lock(ranges_mutex_);
  if (!ranges_.IsFree(file->id, Offset, Length)) return FailFalse(OS_LOCK_VIOLATION);
  if (!TakeKernelLock(*file, Offset, Length)) return false;
  ranges_.Add(file->id, Offset, Length, Handle);
  return true;
}

bool TPosixFileOperations::UnlockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) {
  if (!ValidRange(Offset, Length)) return false;
  const auto file = Find(Handle);
  if (!file) return false;
  std::lock_guard lock(file->mutex);
  if (file->fd < 0) return FailFalse(EBADF);
  std::lock_guard ranges_lock(ranges_mutex_);
  // Remove below gets only the file and the offset, so this test is what ties the entry to this
  // handle. If the kernel then fails, the entry stays and the range still counts as locked.
  if (!ranges_.Holds(file->id, Offset, Length, Handle)) return FailFalse(OS_NOT_LOCKED);
  if (const int err = SetOFDLock(file->fd, F_UNLCK, Offset, Length); err != 0) {
    return FailFalse(err);
  }
  ranges_.Remove(file->id, Offset);
  return true;
}

bool TPosixFileOperations::LockFileRegionOver(TOSHandle Handle, std::int64_t Offset,
                                              std::int64_t Length,
                                              std::span<const TFileRegion> Held) {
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

// Kept must be sorted by offset, free of overlaps and inside the range. Unlocking 50 bytes at 100
// while keeping 10 at 110 and 5 at 130 releases 100-109, 120-129 and 135-149.
bool TPosixFileOperations::UnlockFileRegionExcept(TOSHandle Handle, std::int64_t Offset,
                                                  std::int64_t Length,
                                                  std::span<const TFileRegion> Kept) {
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
    // An empty gap, as between two adjoining kept parts, must not reach the kernel: a lock length
    // of 0 means "to the end of the file however far it grows" and would release the kept parts
    // too.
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

// Takes no lock, so the answer holds only for the moment: another holder may lock the range before
// the caller does.
bool TPosixFileOperations::FileRegionLockable(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) {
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
  // The probe uses the type TakeKernelLock would use; another type could give a different answer
  // from the real attempt.
  probe.l_type = file->fd_writable ? F_WRLCK : F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = Offset;
  probe.l_len = Length;
  // Open-file-description lock commands require l_pid to be 0 on input.
  probe.l_pid = 0;
  while (::fcntl(file->fd, F_OFD_GETLK, &probe) != 0) {
    if (errno != EINTR) return FailFalse(errno);
  }
  // The kernel sets l_type to F_UNLCK when the lock could be placed; otherwise it overwrites the
  // probe with a conflicting lock.
  return probe.l_type == F_UNLCK;
}

}  // namespace vedrix::posix_files
