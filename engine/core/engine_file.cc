// The user-level file handle: registry calls by name and wishes, transfers at
// the handle's position, engine errors for every failure.
#include "engine/core/engine_file.h"

#include <algorithm>

#include "engine/core/file_registry.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"

namespace vedrix {

// Runs file operations for one user on a file object that the registry owns. OpenFile and
// CreateFile obtain that object and a handle, transfers and seeks then go to the object with the
// handle, and CloseFile gives both back. Negative results of the file layer are raised as engine
// errors. A seek and the transfer that relies on it have to run together inside the file section,
// as ReadAt and WriteAt do.
TEngineFile::TEngineFile() = default;

// Goes to the registry directly because CloseFile is virtual, and during destruction an override
// in a derived class is no longer reached.
TEngineFile::~TEngineFile() {
  // Closing never raises: the registry answers codes.
  if (handle_ > 0 && base_file_ != nullptr) {
    GetFileRegistry().CloseFile(base_file_, in_memory_, handle_);
  }
}

void TEngineFile::RaiseFileError(std::int32_t code) const {
  GetEngineBase().RaiseError(code, {.TableName = ProperFileName()});
}

// Zero or more passes, which lets OpenFile use the same value as its handle. A negative result is
// an engine error code with its sign turned: -11010 raises 11010.
void TEngineFile::CheckResult(std::int32_t result) const {
  if (result < 0) RaiseFileError(-result);
}

void TEngineFile::CheckOpenedHere() const {
  // Passes silently when no file is open, so callers that need an object test base_file_ first and
  // raise their own code.
  if (base_file_ != nullptr && base_file_->OpenedByAnotherProcess()) RaiseFileError(VEDRIX_OSEBADF);
}

void TEngineFile::OpenFile() {
  if (!Exists()) RaiseFileError(VEDRIX_OSENOENT);
  marked_read_only_ = false;
  TBaseFile* file = nullptr;
  std::int32_t result = GetFileRegistry().OpenFile(file_name_, in_memory_, file,
                                                   marked_read_only_, read_only_, exclusive_,
                                                   temporary_, hidden_);
  // Raises before the handle fields are assigned, so a failed open leaves base_file_, handle_ and
  // is_open_ as they were. The Exists test above does not replace this one: the file may go away
  // in between or be refused for another reason.
  CheckResult(result);
  base_file_ = file;
  handle_ = result;
  is_open_ = true;
}

void TEngineFile::CreateFile() {
  TBaseFile* file = nullptr;
  std::int32_t result =
      GetFileRegistry().CreateFile(file_name_, in_memory_, file, temporary_, hidden_);
  CheckResult(result);
  base_file_ = file;
  handle_ = result;
  // A read-only wish set earlier does not apply to a file just created. exclusive_ is left alone,
  // so Exclusive() still answers the caller's wish.
  read_only_ = false;
  marked_read_only_ = false;
  is_open_ = true;
}

void TEngineFile::CloseFile() {
  if (handle_ > 0 && base_file_ != nullptr) {
    GetFileRegistry().CloseFile(base_file_, in_memory_, handle_);
  }
  // With both cleared, a second close or the destructor finds nothing to release. The name and the
  // wishes stay for another OpenFile.
  base_file_ = nullptr;
  handle_ = 0;
  is_open_ = false;
}

void TEngineFile::DeleteFile() { CheckResult(GetFileRegistry().DeleteFile(file_name_, in_memory_)); }

void TEngineFile::RenameFile(const std::string& new_name) {
  CheckResult(GetFileRegistry().RenameFile(file_name_, in_memory_, new_name));
  file_name_ = new_name;
}

bool TEngineFile::Exists() { return GetFileRegistry().FileExists(file_name_, in_memory_, hidden_); }

std::int32_t TEngineFile::Read(void* buffer, std::int32_t num_bytes, bool ignore_less_bytes) {
  if (base_file_ == nullptr) RaiseFileError(VEDRIX_READERR);
  CheckOpenedHere();
  std::int32_t count = base_file_->Read(handle_, buffer, num_bytes);
  // With 512 bytes asked and 300 read, the call raises, or returns 300 when short reads are
  // allowed.
  if (count < 0 || (count != num_bytes && !ignore_less_bytes)) RaiseFileError(VEDRIX_READERR);
  return count;
}

std::int32_t TEngineFile::ReadString(std::string& buffer, bool ignore_less_bytes) {
  std::uint8_t length = 0;
  // The length byte is required even when short reads are allowed, since without it the size of
  // the text is unknown.
  Read(&length, 1, false);
  buffer.assign(length, '\0');
  std::int32_t count = Read(buffer.data(), length, ignore_less_bytes);
  // Drops the padding that a short read leaves: length 10 with 6 bytes read gives a string of 6.
  buffer.resize(static_cast<std::size_t>(count));
  return count;
}

void TEngineFile::Write(const void* buffer, std::int32_t num_bytes) {
  if (base_file_ == nullptr) RaiseFileError(VEDRIX_WRITEERR);
  CheckOpenedHere();
  std::int32_t count = base_file_->Write(handle_, buffer, num_bytes);
  if (count != num_bytes) RaiseFileError(VEDRIX_WRITEERR);
}

std::int32_t TEngineFile::ReadAt(std::int64_t offset, void* buffer, std::int32_t num_bytes,
                                bool ignore_less_bytes) {
  if (base_file_ == nullptr) RaiseFileError(VEDRIX_READERR);
  std::lock_guard<TBaseFile> section(*base_file_);
  Seek(offset, kSeekFromStart);
  return Read(buffer, num_bytes, ignore_less_bytes);
}

void TEngineFile::WriteAt(std::int64_t offset, const void* buffer, std::int32_t num_bytes) {
  if (base_file_ == nullptr) RaiseFileError(VEDRIX_WRITEERR);
  std::lock_guard<TBaseFile> section(*base_file_);
  Seek(offset, kSeekFromStart);
  Write(buffer, num_bytes);
}

void TEngineFile::WriteString(const std::string& buffer) {
  // A string of 300 characters is stored as length 255 and its first 255 characters; the rest is
  // not written.
  std::uint8_t length = static_cast<std::uint8_t>(std::min<std::size_t>(255, buffer.size()));
  Write(&length, 1);
  // An empty string ends after its length byte, because a write of 0 bytes would cut the file at
  // this position.
  if (length > 0) Write(buffer.data(), length);
}

void TEngineFile::Flush() {
  // Data that never reached the disk is a failed write, not a success.
  CheckOpenedHere();
  if (base_file_ != nullptr && !base_file_->Flush(handle_)) {
    GetEngineBase().OSError();
    RaiseFileError(VEDRIX_WRITEERR);
  }
}

std::int64_t TEngineFile::Seek(std::int64_t position, std::uint16_t from) {
  if (base_file_ == nullptr) return 0;
  return base_file_->Seek(handle_, position, from);
}

std::int64_t TEngineFile::GetPos() { return Seek(0, kSeekFromCurrent); }

std::int64_t TEngineFile::GetSize() {
  if (base_file_ == nullptr) return 0;
  LockFile();
  // The size is found by moving to the end, so the position is saved and put back within the
  // section. From position 100 in a file of 4096 bytes, the handle goes to 4096 and back to 100,
  // and the answer is 4096.
  std::int64_t position = GetPos();
  std::int64_t size = Seek(0, kSeekFromEnd);
  Seek(position, kSeekFromStart);
  UnlockFile();
  return size;
}

bool TEngineFile::LockRegion(std::int64_t offset, std::int64_t lock_length, bool lock_it) {
  if (base_file_ == nullptr) return false;
  // A lock asked for through a descriptor inherited across fork would look
  // granted while the parent holds it too; that is an error, not a lock
  // held by somebody else. A release just fails: it may come from cleanup.
  if (lock_it) CheckOpenedHere();
  return lock_it ? base_file_->Lock(offset, lock_length) : base_file_->Unlock(offset, lock_length);
}

bool TEngineFile::LockRegionOver(std::int64_t offset, std::int64_t lock_length,
                                 std::span<const TFileRegion> held) {
  if (base_file_ == nullptr) return false;
  CheckOpenedHere();
  return base_file_->LockOver(offset, lock_length, held);
}

bool TEngineFile::UnlockRegionExcept(std::int64_t offset, std::int64_t lock_length,
                                     std::span<const TFileRegion> kept) {
  return base_file_ != nullptr && base_file_->UnlockExcept(offset, lock_length, kept);
}

bool TEngineFile::RegionLockable(std::int64_t offset, std::int64_t lock_length) {
  return base_file_ != nullptr && base_file_->Lockable(offset, lock_length);
}

void TEngineFile::LockFile() {
  // The file has to stay open between LockFile and UnlockFile: after a close UnlockFile finds no
  // object, and the section is not left.
  if (base_file_ != nullptr) base_file_->LockFileSection();
}

void TEngineFile::UnlockFile() {
  if (base_file_ != nullptr) base_file_->UnlockFileSection();
}

void TEngineFile::CopyToFile(const std::string& new_name, std::uint8_t compression,
                             void* client_data, pCopyFileCallback callback,
                             std::uint16_t progress_percent) {
  // The namespace prefix is needed because the member of the same name hides the free routine.
  CheckResult(vedrix::CopyToFile(GetFileRegistry(), base_file_, handle_, in_memory_, new_name,
                                 compression, client_data, callback, progress_percent));
}

void TEngineFile::CopyFromFile(const std::string& from_name, void* client_data,
                               pCopyFileCallback callback, std::uint16_t progress_percent) {
  std::int32_t result = vedrix::CopyFromFile(GetFileRegistry(), base_file_, handle_, in_memory_,
                                             from_name, client_data, callback, progress_percent);
  if (result < 0) GetEngineBase().RaiseError(-result, {.TableName = file_name_});
}

void TEngineFile::CopyTo(TEngineFile& engine_file, std::uint8_t compression, void* client_data,
                         pCopyFileCallback callback, std::uint16_t progress_percent) {
  CheckResult(CopyToHandle(base_file_, handle_, engine_file.base_file_, engine_file.handle_,
                           compression, client_data, callback, progress_percent));
}

void TEngineFile::CopyTo(TCopyTarget& target, std::uint8_t compression, void* client_data,
                         pCopyFileCallback callback, std::uint16_t progress_percent) {
  CheckResult(CopyToTarget(base_file_, handle_, target, compression, client_data, callback,
                           progress_percent));
}

void TEngineFile::CopyFrom(TEngineFile& engine_file, std::int64_t total_bytes, void* client_data,
                           pCopyFileCallback callback, std::uint16_t progress_percent) {
  CheckResult(CopyFromHandle(base_file_, handle_, engine_file.base_file_, engine_file.handle_,
                             total_bytes, client_data, callback, progress_percent));
}

void TEngineFile::SkipFrom(TEngineFile& engine_file, std::int64_t total_bytes) {
  // Only engine_file is passed on; this file just lends its name to the error.
  CheckResult(SkipFromHandle(engine_file.base_file_, engine_file.handle_, total_bytes));
}

}  // namespace vedrix
