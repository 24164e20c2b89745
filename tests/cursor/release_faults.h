// A file-operations wrapper for the tests of clean-up under failure: while
// armed, reads behind the header (at an offset above 0) of the files whose
// names end with a chosen extension fail (EIO, as a failing disk does)
// while the header reads of the lock's change check go through, and every
// byte-range unlock fails, so that
// an operation raises with the table read lock held and the release of
// that lock fails while the exception is on its way out.
#pragma once

#include <cerrno>
#include <map>
#include <string>

#include "platform/file_ops.h"
#include "platform/os_error.h"

namespace vedrix::cursor_testing {

class TFailingReleases : public TFileOperationsWrapper {
 public:
  TFailingReleases() : TFileOperationsWrapper(PosixFileOperations()) {}

  // Reads behind the header of files ending in `extension` fail (empty: no
  // read fails), and so does every unlock, until Heal(). With `after`, the
  // first `after` of those reads and unlocks still go through, so that a
  // sweep over it lets the failures begin at every step of an operation.
  void Arm(const std::string& extension, int after = 0) {
    read_extension_ = extension;
    armed_ = true;
    passes_left_ = after;
  }
  void Heal() { armed_ = false; }
  int FailedUnlocks() const { return failed_unlocks_; }
  int FailedReads() const { return failed_reads_; }

  TOSHandle OpenFileHandle(const std::string& FileName, bool ReadOnly, bool Exclusive, bool Hidden,
                           bool Temporary) override {
    const TOSHandle handle = inner_.OpenFileHandle(FileName, ReadOnly, Exclusive, Hidden, Temporary);
    if (handle != INVALID_OS_HANDLE) names_[handle] = FileName;
    return handle;
  }
  TOSHandle CreateFileHandle(const std::string& FileName, bool Temporary, bool Hidden) override {
    const TOSHandle handle = inner_.CreateFileHandle(FileName, Temporary, Hidden);
    if (handle != INVALID_OS_HANDLE) names_[handle] = FileName;
    return handle;
  }
  std::int32_t ReadFileHandleAt(TOSHandle Handle, std::int64_t Offset, void* Buffer,
                                std::int32_t Count) override {
    if (Offset > 0 && ReadFails(Handle)) return -1;
    return inner_.ReadFileHandleAt(Handle, Offset, Buffer, Count);
  }
  bool UnlockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) override {
    if (armed_ && !Passes()) {
      ++failed_unlocks_;
      SetLastOSError(EIO);
      return false;
    }
    return inner_.UnlockFileRegion(Handle, Offset, Length);
  }

 private:
  bool ReadFails(TOSHandle handle) {
    if (!armed_ || read_extension_.empty()) return false;
    const auto it = names_.find(handle);
    if (it == names_.end()) return false;
    const std::string& name = it->second;
    if (name.size() < read_extension_.size() ||
        name.compare(name.size() - read_extension_.size(), read_extension_.size(), read_extension_) != 0) {
      return false;
    }
    if (Passes()) return false;
    ++failed_reads_;
    SetLastOSError(EIO);
    return true;
  }
  // Whether an operation that would fail still goes through.
  bool Passes() {
    if (passes_left_ <= 0) return false;
    --passes_left_;
    return true;
  }

  std::map<TOSHandle, std::string> names_;
  std::string read_extension_;
  bool armed_ = false;
  int passes_left_ = 0;
  int failed_unlocks_ = 0;
  int failed_reads_ = 0;
};

}  // namespace vedrix::cursor_testing
