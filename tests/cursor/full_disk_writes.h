// A full disk that refuses even writes in place (a copy-on-write or
// snapshotting file system, thin provisioning, a quota filled by another
// program), as a file layer of the writer's process: the full-disk tests
// install it before the table opens, so that it knows the files' names.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_ops.h"
#include "platform/os_error.h"

namespace vedrix::testing_files {

// Lets `budget` bytes of writes through from Arm() on, then fails every
// write with ENOSPC; the write that crosses the budget writes the bytes
// that are left and fails. Cuts to a size (truncations) still succeed, as
// they do on such a disk. Without a budget it records where each write
// starts in the count of bytes written since Arm(). Writes to the files
// whose names end with a spared suffix (Spare) always pass and are not
// counted: a file whose room was taken before the disk filled up.
class TByteBudgetWrites : public TFileOperationsWrapper {
 public:
  struct TWrite {
    std::int64_t Start = 0;
    std::int32_t Size = 0;
    std::int64_t Offset = 0;
    std::string File;
  };
  TByteBudgetWrites() : TFileOperationsWrapper(PosixFileOperations()) {}
  void Arm(std::int64_t budget) {
    budget_ = budget;
    written_ = 0;
    armed_ = true;
    writes_.clear();
  }
  void Heal() { armed_ = false; }
  void Spare(std::string suffix) { spared_ = std::move(suffix); }
  const std::vector<TWrite>& Writes() const { return writes_; }

  TOSHandle OpenFileHandle(const std::string& FileName, bool ReadOnly, bool Exclusive, bool Hidden,
                           bool Temporary) override {
    return Named(inner_.OpenFileHandle(FileName, ReadOnly, Exclusive, Hidden, Temporary), FileName);
  }
  TOSHandle CreateFileHandle(const std::string& FileName, bool Temporary, bool Hidden) override {
    return Named(inner_.CreateFileHandle(FileName, Temporary, Hidden), FileName);
  }
  std::int32_t WriteFileHandle(TOSHandle Handle, const void* Buffer, std::int32_t Count) override {
    const std::int64_t at = inner_.SeekFileHandle(Handle, SEEK_FROM_CURRENT, 0);
    const std::int32_t allowed = Allow(Handle, at, Count);
    if (allowed == Count) return inner_.WriteFileHandle(Handle, Buffer, Count);
    if (allowed > 0) inner_.WriteFileHandle(Handle, Buffer, allowed);
    SetLastOSError(ENOSPC);
    return -1;
  }
  std::int32_t WriteFileHandleAt(TOSHandle Handle, std::int64_t Offset, const void* Buffer,
                                 std::int32_t Count) override {
    const std::int32_t allowed = Allow(Handle, Offset, Count);
    if (allowed == Count) return inner_.WriteFileHandleAt(Handle, Offset, Buffer, Count);
    if (allowed > 0) inner_.WriteFileHandleAt(Handle, Offset, Buffer, allowed);
    SetLastOSError(ENOSPC);
    return -1;
  }

 private:
  TOSHandle Named(TOSHandle handle, const std::string& name) {
    if (handle != INVALID_OS_HANDLE) names_[handle] = std::filesystem::path(name).filename().string();
    return handle;
  }
  // How many of `count` bytes may be written.
  std::int32_t Allow(TOSHandle handle, std::int64_t offset, std::int32_t count) {
    if (!armed_ || count <= 0) return count;
    if (!spared_.empty() && names_[handle].ends_with(spared_)) return count;
    writes_.push_back({written_, count, offset, names_[handle]});
    if (budget_ < 0) {
      written_ += count;
      return count;
    }
    const std::int64_t left = std::max<std::int64_t>(budget_ - written_, 0);
    const auto allowed = static_cast<std::int32_t>(std::min<std::int64_t>(left, count));
    written_ += allowed;
    return allowed;
  }
  std::map<TOSHandle, std::string> names_;
  std::string spared_;
  std::vector<TWrite> writes_;
  std::int64_t budget_ = -1;
  std::int64_t written_ = 0;
  bool armed_ = false;
};

}  // namespace vedrix::testing_files
