// Disk file objects over the platform's file operations: one operating-system
// open per process and name, positions kept per handle.
#include "engine/core/physical_file.h"

#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "platform/os_error.h"
#include "platform/sync.h"

namespace vedrix {

namespace {

// The errors of an open that the file's permissions or the file system
// refused for writing; reading may still be allowed.
bool WritingRefused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

}  // namespace

TPhysicalFile::TPhysicalFile(std::string file_name) : TBaseFile(std::move(file_name)) {}

TPhysicalFile::~TPhysicalFile() { CloseHandle(); }

std::int32_t TPhysicalFile::OSFailure() { return -GetEngineBase().OSError(); }

void TPhysicalFile::CloseHandle() {
  if (physical_handle_ > 0) {
    CloseFileHandle(physical_handle_);
    physical_handle_ = 0;
  }
}

bool TPhysicalFile::SeekTo(std::int64_t position) {
  return SeekFileHandle(physical_handle_, SEEK_FROM_START, position) == position;
}

std::int64_t TPhysicalFile::GetFileSize() {
  std::lock_guard guard(file_section_);
  if (physical_handle_ <= 0) return 0;
  std::int64_t size = SeekFileHandle(physical_handle_, SEEK_FROM_END, 0);
  return size < 0 ? 0 : size;
}

std::int32_t TPhysicalFile::CreateNew() {
  std::lock_guard guard(file_section_);
  CloseHandle();
  TOSHandle handle = CreateFileHandle(file_name_, temporary_, hidden_);
  if (handle == INVALID_OS_HANDLE) return OSFailure();
  physical_handle_ = handle;
  opener_pid_ = GetProcessID();
  read_only_ = false;
  marked_read_only_ = false;
  return TBaseFile::CreateNew();
}

std::int32_t TPhysicalFile::Open(bool read_only) {
  std::lock_guard guard(file_section_);
  if (use_count_ == 0) {
    marked_read_only_ = false;
    int attribute = IsFileReadOnly(file_name_);
    if (attribute < 0) return OSFailure();
    if (attribute == 1) {
      read_only_ = true;
      marked_read_only_ = true;
    }
    TOSHandle handle = OpenFileHandle(file_name_, read_only_, exclusive_, hidden_, temporary_);
    if (handle == INVALID_OS_HANDLE) {
      // Only writing refused (by permissions or a read-only mount) is
      // answered by reading. A sharing violation refuses the open itself:
      // another user holds the file unshared (an exclusive open, a rename
      // or a delete). Trying again read-only could only succeed once that
      // user has let go, and would then leave a file that this process
      // may write open for reading only, its writes failing later.
      if (read_only_ || !WritingRefused(GetLastOSError())) return OSFailure();
      handle = OpenFileHandle(file_name_, true, exclusive_, hidden_, temporary_);
      if (handle == INVALID_OS_HANDLE) return OSFailure();
      read_only_ = true;
    }
    physical_handle_ = handle;
    opener_pid_ = GetProcessID();
  }
  // A handle may read only by its own wish or because the one open of the
  // file is for reading; a later wish never changes the open itself.
  return AddHandle(read_only || read_only_);
}

void TPhysicalFile::Close(std::int32_t file_handle) {
  std::lock_guard guard(file_section_);
  TBaseFile::Close(file_handle);
  if (use_count_ == 0) CloseHandle();
}

std::int32_t TPhysicalFile::Rename(const std::string& new_name) {
  std::lock_guard guard(file_section_);
  if (!RenameFileByName(file_name_, new_name)) return OSFailure();
  return TBaseFile::Rename(new_name);
}

std::int32_t TPhysicalFile::Delete() {
  std::lock_guard guard(file_section_);
  if (!DeleteFileByName(file_name_)) return OSFailure();
  return 0;
}

std::int32_t TPhysicalFile::Read(std::int32_t file_handle, void* buffer, std::int32_t num_bytes) {
  std::lock_guard guard(file_section_);
  THandleEntry* entry = FindHandle(file_handle);
  if (entry == nullptr || num_bytes <= 0) return 0;
  if (physical_handle_ <= 0 || OpenedByAnotherProcess()) return -VEDRIX_OSEBADF;
  // One positioned read: the handle's position is this object's to keep.
  std::int32_t count = ReadFileHandleAt(physical_handle_, entry->Position, buffer, num_bytes);
  if (count < 0) return OSFailure();
  entry->Position += count;
  return count;
}

std::int32_t TPhysicalFile::Write(std::int32_t file_handle, const void* buffer,
                                  std::int32_t num_bytes) {
  std::lock_guard guard(file_section_);
  THandleEntry* entry = FindHandle(file_handle);
  if (entry == nullptr || physical_handle_ <= 0 || OpenedByAnotherProcess()) return -VEDRIX_OSEBADF;
  if (entry->ReadOnly) return -VEDRIX_OSEACCES;
  if (num_bytes < 0) return -VEDRIX_OSUNKNOWN;
  if (num_bytes == 0) {
    if (!SeekTo(entry->Position) || !TruncateFileHandle(physical_handle_)) return OSFailure();
    return 0;
  }
  std::int32_t count = WriteFileHandleAt(physical_handle_, entry->Position, buffer, num_bytes);
  if (count < 0) return OSFailure();
  entry->Position += count;
  return count;
}

bool TPhysicalFile::OpenedByAnotherProcess() const {
  return physical_handle_ > 0 && opener_pid_ != GetProcessID();
}

bool TPhysicalFile::RefusedInThisProcess() const {
  if (!OpenedByAnotherProcess()) return false;
  SetLastOSError(EBADF);
  return true;
}

bool TPhysicalFile::Flush(std::int32_t) {
  std::lock_guard guard(file_section_);
  return physical_handle_ > 0 && !RefusedInThisProcess() && FlushFileHandle(physical_handle_);
}

bool TPhysicalFile::Lock(std::int64_t offset, std::int64_t lock_length) {
  std::lock_guard guard(file_section_);
  return physical_handle_ > 0 && !RefusedInThisProcess() &&
         LockFileRegion(physical_handle_, offset, lock_length);
}

bool TPhysicalFile::Unlock(std::int64_t offset, std::int64_t lock_length) {
  std::lock_guard guard(file_section_);
  return physical_handle_ > 0 && !RefusedInThisProcess() &&
         UnlockFileRegion(physical_handle_, offset, lock_length);
}

bool TPhysicalFile::LockOver(std::int64_t offset, std::int64_t lock_length,
                             std::span<const TFileRegion> held) {
  std::lock_guard guard(file_section_);
  return physical_handle_ > 0 && !RefusedInThisProcess() &&
         LockFileRegionOver(physical_handle_, offset, lock_length, held);
}

bool TPhysicalFile::UnlockExcept(std::int64_t offset, std::int64_t lock_length,
                                 std::span<const TFileRegion> kept) {
  std::lock_guard guard(file_section_);
  return physical_handle_ > 0 && !RefusedInThisProcess() &&
         UnlockFileRegionExcept(physical_handle_, offset, lock_length, kept);
}

bool TPhysicalFile::Lockable(std::int64_t offset, std::int64_t lock_length) {
  std::lock_guard guard(file_section_);
  return physical_handle_ > 0 && !RefusedInThisProcess() &&
         FileRegionLockable(physical_handle_, offset, lock_length);
}

}  // namespace vedrix
