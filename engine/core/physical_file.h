// TPhysicalFile: the process-wide object of one operating-system file. The
// file is opened once per process, on the first handle, and closed with the
// last; every handle keeps its own position and transfers use positioned
// reads and writes. Byte-range locks go to the operating system's locks, which
// exclude other processes and other users of this process alike.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/base_file.h"
#include "platform/file_ops.h"

namespace vedrix {

class TPhysicalFile : public TBaseFile {
 public:
  explicit TPhysicalFile(std::string file_name);
  ~TPhysicalFile() override;

  bool IsMemory() const override { return false; }
  std::int64_t GetFileSize() override;
  // Creates or empties the file, open for reading and writing without sharing.
  std::int32_t CreateNew() override;
  // The first handle opens the file: read/write (falling back to read-only
  // when permissions or the file system refuse writing, never when another
  // user holds the file unshared) or read-only by ReadOnly(), unshared when
  // Exclusive(). Later handles share that one open.
  std::int32_t Open(bool read_only) override;
  void Close(std::int32_t file_handle) override;
  // Moves the file on disk; never replaces an existing file.
  std::int32_t Rename(const std::string& new_name) override;
  std::int32_t Delete() override;
  std::int32_t Read(std::int32_t file_handle, void* buffer, std::int32_t num_bytes) override;
  std::int32_t Write(std::int32_t file_handle, const void* buffer,
                     std::int32_t num_bytes) override;
  bool Flush(std::int32_t file_handle) override;
  bool Lock(std::int64_t offset, std::int64_t lock_length) override;
  bool Unlock(std::int64_t offset, std::int64_t lock_length) override;
  bool LockOver(std::int64_t offset, std::int64_t lock_length,
                std::span<const TFileRegion> held) override;
  bool UnlockExcept(std::int64_t offset, std::int64_t lock_length,
                    std::span<const TFileRegion> kept) override;
  bool Lockable(std::int64_t offset, std::int64_t lock_length) override;
  // Transfers, flushes and locks of a process other than the opener are
  // refused (-11014, or false with the OS error EBADF): a lock taken or
  // given back through the inherited descriptor would be the parent's.
  bool OpenedByAnotherProcess() const override;

 private:
  // Closes the operating-system file, if open.
  void CloseHandle();
  // OpenedByAnotherProcess, with the OS error EBADF stored when true.
  bool RefusedInThisProcess() const;
  // Takes the thread's last OS error for the next raise and returns its
  // engine code negated.
  static std::int32_t OSFailure();

  // Positions the operating-system file at the handle's position.
  // REQUIRES: the file section is held and the file is open.
  bool SeekTo(std::int64_t position);

  TOSHandle physical_handle_ = 0;  // operating-system handle, 0 when closed
  std::uint32_t opener_pid_ = 0;   // the process that opened physical_handle_
};

}  // namespace vedrix
