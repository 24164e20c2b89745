// The installed file operations and the free functions that call them.
#include "platform/file_ops.h"

#include <atomic>
#include <cerrno>

#include "platform/os_error.h"

namespace vedrix {

namespace {
// Null stands for the POSIX operations. The pointer is not owned: nothing here deletes the object,
// so whoever installs one must keep it alive while calls can reach it.
std::atomic<TFileOperations*> installed{nullptr};
}  // namespace

// Takes no lock, whatever the handle, range or held regions; ENOTSUP tells the caller that the
// operation is not supported, as opposed to a region that is busy.
bool TFileOperations::LockFileRegionOver(TOSHandle, std::int64_t, std::int64_t,
                                         std::span<const TFileRegion>) {
  SetLastOSError(ENOTSUP);
  return false;
}

// Releases nothing and refuses in the same way as LockFileRegionOver, so the two agree.
bool TFileOperations::UnlockFileRegionExcept(TOSHandle, std::int64_t, std::int64_t,
                                             std::span<const TFileRegion>) {
  SetLastOSError(ENOTSUP);
  return false;
}

// Answers no without setting an OS error, unlike the two refusals above.
bool TFileOperations::FileRegionLockable(TOSHandle, std::int64_t, std::int64_t) { return false; }

// The acquire load pairs with the exchange in SetFileOperations: a thread that sees a newly
// installed pointer also sees the object as it was set up before.
TFileOperations& GetFileOperations() {
  TFileOperations* ops = installed.load(std::memory_order_acquire);
  return ops != nullptr ? *ops : PosixFileOperations();
}

// The result is never null, so a caller can install its own operations and later pass the result
// back to restore the earlier ones. Passing null returns to the POSIX operations. A call that
// already fetched the old object goes on using it after the exchange, so that object must outlive
// such calls.
TFileOperations* SetFileOperations(TFileOperations* ops) {
  TFileOperations* previous = installed.exchange(ops, std::memory_order_acq_rel);
  return previous != nullptr ? previous : &PosixFileOperations();
}

// Like the functions below, this looks up the installed operations anew on each call. A handle
// does not remember which operations opened it, so after an exchange an open handle is passed to
// the new ones.
TOSHandle OpenFileHandle(const std::string& FileName, bool ReadOnly, bool Exclusive, bool Hidden,
                         bool Temporary) {
  return GetFileOperations().OpenFileHandle(FileName, ReadOnly, Exclusive, Hidden, Temporary);
}
TOSHandle CreateFileHandle(const std::string& FileName, bool Temporary, bool Hidden) {
  return GetFileOperations().CreateFileHandle(FileName, Temporary, Hidden);
}
bool CloseFileHandle(TOSHandle Handle) { return GetFileOperations().CloseFileHandle(Handle); }
// CopyFileTo relies on a negative result for a failure and on 0 for the end of the file.
std::int32_t ReadFileHandle(TOSHandle Handle, void* Buffer, std::int32_t Count) {
  return GetFileOperations().ReadFileHandle(Handle, Buffer, Count);
}
// The result is a byte count, which callers must compare with Count, as CopyFileTo does.
std::int32_t WriteFileHandle(TOSHandle Handle, const void* Buffer, std::int32_t Count) {
  return GetFileOperations().WriteFileHandle(Handle, Buffer, Count);
}
std::int32_t ReadFileHandleAt(TOSHandle Handle, std::int64_t Offset, void* Buffer,
                              std::int32_t Count) {
  return GetFileOperations().ReadFileHandleAt(Handle, Offset, Buffer, Count);
}
std::int32_t WriteFileHandleAt(TOSHandle Handle, std::int64_t Offset, const void* Buffer,
                               std::int32_t Count) {
  return GetFileOperations().WriteFileHandleAt(Handle, Offset, Buffer, Count);
}
std::int64_t SeekFileHandle(TOSHandle Handle, int Origin, std::int64_t Distance) {
  return GetFileOperations().SeekFileHandle(Handle, Origin, Distance);
}
bool TruncateFileHandle(TOSHandle Handle) { return GetFileOperations().TruncateFileHandle(Handle); }
bool FlushFileHandle(TOSHandle Handle) { return GetFileOperations().FlushFileHandle(Handle); }
bool LockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) {
  return GetFileOperations().LockFileRegion(Handle, Offset, Length);
}
bool UnlockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) {
  return GetFileOperations().UnlockFileRegion(Handle, Offset, Length);
}
bool LockFileRegionOver(TOSHandle Handle, std::int64_t Offset, std::int64_t Length,
                        std::span<const TFileRegion> Held) {
  return GetFileOperations().LockFileRegionOver(Handle, Offset, Length, Held);
}
bool UnlockFileRegionExcept(TOSHandle Handle, std::int64_t Offset, std::int64_t Length,
                            std::span<const TFileRegion> Kept) {
  return GetFileOperations().UnlockFileRegionExcept(Handle, Offset, Length, Kept);
}
bool FileRegionLockable(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) {
  return GetFileOperations().FileRegionLockable(Handle, Offset, Length);
}
bool DeleteFileByName(const std::string& FileName) {
  return GetFileOperations().DeleteFileByName(FileName);
}
bool RenameFileByName(const std::string& OldName, const std::string& NewName) {
  return GetFileOperations().RenameFileByName(OldName, NewName);
}
// Returns an int, so compare it instead of using it as a truth value: CopyFileTo takes only 1 as
// read-only.
int IsFileReadOnly(const std::string& FileName) {
  return GetFileOperations().IsFileReadOnly(FileName);
}
std::int32_t FileDosDateTime(const std::string& FileName) {
  return GetFileOperations().FileDosDateTime(FileName);
}
// The answer holds only for the moment of the call; CopyFileTo therefore still checks the handle
// it opens afterwards.
bool CheckFileExists(const std::string& FileName) {
  return GetFileOperations().CheckFileExists(FileName);
}
bool FindFileNames(std::vector<std::string>& List, const std::string& Mask, bool WithExtension) {
  return GetFileOperations().FindFileNames(List, Mask, WithExtension);
}

}  // namespace vedrix
