// The files zazo writes as a whole (through a temporary file beside the
// target), folder syncs and the German words for file-system failures; the
// copies, listings and deletions by mask come from the platform and are
// named here for zazo's code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_masks.h"

namespace zazo {

// The copies, listings and deletions by mask (platform/file_masks.h),
// under the names zazo's code uses.
using vedrix::CopyFileTo;
using vedrix::DeleteFiles;
using vedrix::FileNameOnly;
using vedrix::FindFiles;
using vedrix::ListFiles;
using vedrix::TListFilesOptions;

// Every file the program writes as a whole goes through this class: the new
// contents go into a temporary file beside the target, made new (never
// through a file or link already standing there), and only Commit syncs it,
// renames it over the target and syncs the folder. Until then the target
// stays as it was; a failure at any step leaves it so, removes the
// temporary file and is told in Error(). An existing target keeps its
// access rights; a link at the target's name is replaced, never followed.
//
// Unlike the routines above, paths here are operating-system paths (UTF-8),
// as the program's Qt and standard-library paths are.
class TFileReplacement {
 public:
  explicit TFileReplacement(std::string target);
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  // False once a step failed (also when the temporary file could not be
  // made).
  bool Ok() const { return error_.empty(); }
  // Why it failed, in German: the file and the cause.
  const std::string& Error() const { return error_; }
  // The cause alone ("Der Datenträger ist voll.").
  const std::string& Cause() const { return cause_; }
  // The system's error number of the failure, 0 while none failed.
  int ErrorNumber() const { return error_number_; }
  const std::string& Target() const { return target_; }
  // The temporary file, for a writer that takes a file name (it writes the
  // whole file there; Commit then syncs what it wrote).
  const std::string& TemporaryPath() const { return temporary_; }

  // Appends to the temporary file.
  bool Write(std::string_view bytes);
  // Syncs the temporary file, renames it over the target and syncs the
  // folder. False (with the target untouched) on any failure.
  bool Commit();

 private:
  bool Fail(int error_number);
  void CloseDescriptor();

  std::string target_;
  std::string temporary_;
  int descriptor_ = -1;
  bool committed_ = false;
  std::string error_;
  std::string cause_;
  int error_number_ = 0;
};

// Writes `contents` as the whole file `path` (an operating-system path)
// through TFileReplacement. Empty when written, else the German reason.
std::string WriteWholeFile(const std::string& path, std::string_view contents);

// Syncs a folder, so that a rename or a new entry in it survives a crash.
bool SyncFolder(const std::string& folder);

// The German words for a failure of the file system (errno value).
std::string FileErrorText(int error_number);

}  // namespace zazo
