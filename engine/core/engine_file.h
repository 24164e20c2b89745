// TEngineFile: one user's handle on a shared file object of the registry. It
// carries the user's wishes (in memory, exclusive, read-only, temporary,
// hidden), and turns the negative results of the file layer into engine
// errors naming ProperFileName: a failed open, create, rename or delete
// raises the code it got, a short read 9217, a short write 9218.
//
// Callers that position and then transfer bracket both with LockFile and
// UnlockFile, so that no other user of the process moves in between.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/core/base_file.h"
#include "engine/core/copy_routines.h"

namespace vedrix {

class TEngineFile {
 public:
  TEngineFile();
  // Closes the file when it is open.
  virtual ~TEngineFile();
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  // The name errors report: the file name here; table files answer their
  // table's name.
  virtual std::string GetProperFileName() const { return file_name_; }
  std::string ProperFileName() const { return GetProperFileName(); }

  // Raises 11010 when the file does not exist, else opens a handle by the
  // wishes set before. Afterwards ReadOnly() says whether this handle may
  // only read, MarkedReadOnly() whether the file is marked read-only.
  virtual void OpenFile();
  // Closes the handle (nothing when closed).
  virtual void CloseFile();
  // Creates or empties the file; it is then open exclusively.
  virtual void CreateFile();
  virtual void DeleteFile();
  // Renames the closed file and takes the new name.
  virtual void RenameFile(const std::string& new_name);

  // The copy routines on this file (copy_routines.h). CopyToFile writes a new
  // file of the same kind (disk or memory) as this one.
  virtual void CopyToFile(const std::string& new_name, std::uint8_t compression,
                          void* client_data, pCopyFileCallback callback,
                          std::uint16_t progress_percent);
  virtual void CopyFromFile(const std::string& from_name, void* client_data,
                            pCopyFileCallback callback, std::uint16_t progress_percent);
  virtual void CopyTo(TEngineFile& engine_file, std::uint8_t compression, void* client_data,
                      pCopyFileCallback callback, std::uint16_t progress_percent);
  void CopyTo(TCopyTarget& target, std::uint8_t compression, void* client_data,
              pCopyFileCallback callback, std::uint16_t progress_percent);
  virtual void CopyFrom(TEngineFile& engine_file, std::int64_t total_bytes, void* client_data,
                        pCopyFileCallback callback, std::uint16_t progress_percent);
  virtual void SkipFrom(TEngineFile& engine_file, std::int64_t total_bytes);

  // Reads at this handle's position. A count other than num_bytes raises 9217
  // unless ignore_less_bytes (a failed read always raises).
  virtual std::int32_t Read(void* buffer, std::int32_t num_bytes, bool ignore_less_bytes);
  // One length byte, then that many characters.
  virtual std::int32_t ReadString(std::string& buffer, bool ignore_less_bytes);
  // Writes at this handle's position; num_bytes 0 cuts the file there. A
  // short or failed write raises 9218.
  virtual void Write(const void* buffer, std::int32_t num_bytes);
  // Read and Write at `offset`, positioned and transferred as one step
  // under the file section, so that no other user of the process moves the
  // position in between. The position ends behind the bytes transferred.
  std::int32_t ReadAt(std::int64_t offset, void* buffer, std::int32_t num_bytes,
                      bool ignore_less_bytes);
  void WriteAt(std::int64_t offset, const void* buffer, std::int32_t num_bytes);
  // Forces the written data to disk; a failure raises 9218.
  virtual void Flush();
  // One length byte min(255, size), then that many characters.
  void WriteString(const std::string& buffer);

  // 0 without a shared object.
  std::int64_t Seek(std::int64_t position, std::uint16_t from);
  std::int64_t GetPos();
  std::int64_t GetSize();
  // Locks or unlocks a byte range; false without a shared object.
  bool LockRegion(std::int64_t offset, std::int64_t lock_length, bool lock_it);
  // A range over ranges held inside it, an unlock that keeps parts, and the
  // check whether a range is free now (TBaseFile); false without a shared
  // object.
  bool LockRegionOver(std::int64_t offset, std::int64_t lock_length,
                      std::span<const TFileRegion> held);
  bool UnlockRegionExcept(std::int64_t offset, std::int64_t lock_length,
                          std::span<const TFileRegion> kept);
  bool RegionLockable(std::int64_t offset, std::int64_t lock_length);
  bool Exists();
  // Enter and leave the shared object's file section (no-op when closed).
  void LockFile();
  void UnlockFile();

  bool InMemory() const { return in_memory_; }
  void SetInMemory(bool value) { in_memory_ = value; }
  TBaseFile* BaseFile() const { return base_file_; }
  const std::string& FileName() const { return file_name_; }
  void SetFileName(const std::string& value) { file_name_ = value; }
  std::int32_t Handle() const { return handle_; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value) { exclusive_ = value; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  bool MarkedReadOnly() const { return marked_read_only_; }
  bool IsOpen() const { return is_open_; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool value) { temporary_ = value; }
  bool Hidden() const { return hidden_; }
  void SetHidden(bool value) { hidden_ = value; }

 protected:
  // Raises `code` (a positive engine error) naming ProperFileName.
  [[noreturn]] void RaiseFileError(std::int32_t code) const;
  // 11014 when the file was opened by another process (this one is a child
  // made by fork after the open).
  void CheckOpenedHere() const;
  // Raises the absolute value of a negative result.
  void CheckResult(std::int32_t result) const;

 private:
  bool in_memory_ = false;
  TBaseFile* base_file_ = nullptr;  // owned by the registry; set while open
  std::string file_name_;
  std::int32_t handle_ = 0;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool temporary_ = false;
  bool hidden_ = false;
  bool marked_read_only_ = false;
  bool is_open_ = false;
};

// Holds a file object's in-process section (LockFile/UnlockFile) for one
// read or write; released when the guard leaves scope, also by an exception.
class TFileSectionGuard {
 public:
  explicit TFileSectionGuard(TEngineFile& file) : file_(file) { file_.LockFile(); }
  ~TFileSectionGuard() { file_.UnlockFile(); }
  TFileSectionGuard(const TFileSectionGuard&) = delete;
  TFileSectionGuard& operator=(const TFileSectionGuard&) = delete;

 private:
  TEngineFile& file_;
};

}  // namespace vedrix
