// A file-operations wrapper for the crash tests: kills the process at a
// chosen write, the way a crash does.
#pragma once

#include <signal.h>
#include <unistd.h>

#include "platform/file_ops.h"

namespace vedrix::testing_files {

// Counts the writes of the process and kills it with SIGKILL just before the
// `kill_at`-th one (1-based; 0 never), so that write never reaches the file.
class TKillingWrites : public TFileOperationsWrapper {
 public:
  explicit TKillingWrites(int kill_at) : TFileOperationsWrapper(PosixFileOperations()), kill_at_(kill_at) {}
  int Writes() const { return writes_; }
  std::int32_t WriteFileHandle(TOSHandle Handle, const void* Buffer, std::int32_t Count) override {
    CountWrite();
    return inner_.WriteFileHandle(Handle, Buffer, Count);
  }
  std::int32_t WriteFileHandleAt(TOSHandle Handle, std::int64_t Offset, const void* Buffer,
                                 std::int32_t Count) override {
    CountWrite();
    return inner_.WriteFileHandleAt(Handle, Offset, Buffer, Count);
  }

 private:
  void CountWrite() {
    if (++writes_ == kill_at_) ::kill(::getpid(), SIGKILL);
  }
  int kill_at_;
  int writes_ = 0;
};

}  // namespace vedrix::testing_files
