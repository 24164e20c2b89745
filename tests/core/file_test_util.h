// Test fixtures shared by the file, block cache and copy tests: a scratch
// folder removed afterwards, a file-operations wrapper that fails chosen
// writes the way a full or read-only disk does, and one that counts syncs.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/file_ops.h"
#include "platform/os_error.h"

namespace vedrix::testing_files {

class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vedrix_files_XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made != nullptr) path_ = made;
  }
  ~TScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Fails every write from the `fail_from`-th one on (1-based; 0 never), with
// ENOSPC, until Heal(); FailOnly fails the nth write alone (a passing fault).
class TFailingWrites : public TFileOperationsWrapper {
 public:
  TFailingWrites() : TFileOperationsWrapper(PosixFileOperations()) {}
  void FailFrom(int nth) {
    fail_from_ = nth;
    only_ = false;
    writes_ = 0;
  }
  void FailOnly(int nth) {
    FailFrom(nth);
    only_ = true;
  }
  void Heal() { fail_from_ = 0; }
  int Writes() const { return writes_; }
  std::int32_t WriteFileHandle(TOSHandle Handle, const void* Buffer, std::int32_t Count) override {
    if (Fails()) return -1;
    return inner_.WriteFileHandle(Handle, Buffer, Count);
  }
  std::int32_t WriteFileHandleAt(TOSHandle Handle, std::int64_t Offset, const void* Buffer,
                                 std::int32_t Count) override {
    if (Fails()) return -1;
    return inner_.WriteFileHandleAt(Handle, Offset, Buffer, Count);
  }

 private:
  // Counts a write of either kind; true (last OS error ENOSPC) when it fails.
  bool Fails() {
    ++writes_;
    if (fail_from_ == 0 || writes_ < fail_from_) return false;
    if (only_ && writes_ > fail_from_) return false;
    SetLastOSError(ENOSPC);
    return true;
  }
  int fail_from_ = 0;
  bool only_ = false;
  int writes_ = 0;
};

// Counts fsync calls.
class TCountingFlushes : public TFileOperationsWrapper {
 public:
  TCountingFlushes() : TFileOperationsWrapper(PosixFileOperations()) {}
  bool FlushFileHandle(TOSHandle handle) override {
    ++flushes;
    return inner_.FlushFileHandle(handle);
  }
  int flushes = 0;
};

}  // namespace vedrix::testing_files
