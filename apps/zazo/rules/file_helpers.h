// File copies, listings and deletions by wildcard mask, shared by zazo and
// the table maintenance tool.
//
// Names are Windows-1252 text as the platform's file layer takes them: "\"
// and "/" both separate folders, existing files and folders are found
// without regard to case, and masks ("*.dat", "Y*.dat", "*.?bk", "*.*")
// match without regard to case ("*.*" also matches names without a dot).
// Listings come in case-insensitive name order; "." and ".." are never
// listed. None of these routines throws for a file-system failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zazo {

// Copies `source` to `destination`, replacing an existing destination.
// False when the source does not exist, the destination is read-only or
// cannot be created (also while another handle holds it open, and when it is
// the source itself), or the copy fails; a destination that did not exist
// before is then removed again, so no partial copy stays behind.
bool CopyFileTo(std::string_view source, std::string_view destination);

// The name part of `path` without its extension: "C:\\data\\Y00001.dat" and
// "data/Y00001.dat" both give "Y00001".
std::string FileNameOnly(std::string_view path);

// How ListFiles fills its list.
struct TListFilesOptions {
  bool KeepEntries = false;  // append to the list instead of replacing it
  bool WithFolder = false;   // each entry as folder + name
  bool NameOnly = false;     // each entry without its extension (FileNameOnly)
};

// Lists the entries of `folder` (files and folders, hidden ones included)
// that match `mask`. When nothing matches, or the folder cannot be read,
// `list` stays as it was, also without KeepEntries.
void ListFiles(std::string_view folder, std::string_view mask, std::vector<std::string>& list,
               TListFilesOptions options = {});

// Adds every file (not folder) of `folder` that matches `mask` as folder +
// name; with `recursive`, then the matching files of each subfolder, depth
// first, with their full paths. Links to folders are not followed, so a
// link cycle cannot make the walk endless. `clear` empties the list first;
// an empty folder name adds nothing.
void FindFiles(std::string_view folder, std::string_view mask, std::vector<std::string>& list,
               bool clear, bool recursive);

// Deletes every entry that ListFiles finds in `folder` for `mask`; an entry
// that cannot be deleted (a folder, a file open elsewhere) is skipped.
void DeleteFiles(std::string_view folder, std::string_view mask);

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
