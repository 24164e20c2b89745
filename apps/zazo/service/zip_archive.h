// zip archives on libzip: a folder's files written into an archive (updated
// in place when the archive exists), an archive's listing, and extraction
// into a folder that refuses every entry leaving that folder.
//
// Entry names are written with "/" between folders; reading accepts "\" as
// well. Names are the bytes of the file names (Windows-1252 in zazo).
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zazo::service {

// A zip archive could not be read, written or extracted.
class EZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An entry whose path leaves the target folder ("..", an absolute path, a
// link): the archive is refused and nothing of it is extracted.
class EUnsafeEntry : public EZipError {
 public:
  EUnsafeEntry(std::string archive, std::string entry)
      : EZipError("unsafe entry \"" + entry + "\" in " + archive), Archive(std::move(archive)),
        Entry(std::move(entry)) {}
  std::string Archive;
  std::string Entry;
};

// Bytes processed so far of the whole run; the caller turns them into its
// percentage.
using TZipProgress = std::function<void(std::uint64_t bytes_done)>;

// The endings whose files are stored without compression (already packed
// formats: pictures, archives, media).
bool IsStoredExtension(std::string_view file_name);

struct TZipEntryInfo {
  std::string Name;       // as stored ("/" between folders)
  bool Stored = false;    // no compression
  std::uint64_t Size = 0;
};

// The files `ZipFolder` would add: every file of `root` matching `mask`
// (case-insensitive wildcards), with `recursive` also those of every
// subfolder, as names relative to `root` with "/". Files named in `skip`
// (any folder, case-insensitive) are left out. Sorted by name.
struct TZipSource {
  std::string Name;          // relative, "/" separated
  std::string Path;          // full path
  std::uint64_t Size = 0;
  std::int64_t ModTime = 0;  // seconds since 1970
};
std::vector<TZipSource> CollectFiles(const std::string& root, std::string_view mask, bool recursive,
                                     const std::vector<std::string>& skip = {});

// Writes `files` into `archive_path`. An existing archive is updated: a file
// whose entry has the same size and time is left as stored, a changed one
// replaced, a new one added; entries of files no longer there stay. The
// archive's comment becomes `comment` (nothing changes it when empty).
void ZipFiles(const std::string& archive_path, const std::vector<TZipSource>& files, const std::string& comment,
              const TZipProgress& progress = {});

std::vector<TZipEntryInfo> ListArchive(const std::string& archive_path);
std::string ArchiveComment(const std::string& archive_path);
// The sum of the entries' sizes.
std::uint64_t ArchiveDataSize(const std::string& archive_path);

// Checks every entry of the archive: names "..", absolute names, drive
// letters and links raise EUnsafeEntry.
void CheckArchive(const std::string& archive_path);

// How ExtractArchive puts the files in place.
enum class TExtractMode {
  // The target folder is replaced as a whole: the archive is written into
  // a private folder beside it, the target's other entries are added there
  // (hard links, no copies), everything is synced and the two folders are
  // exchanged in one step. A kill or a failure at any point leaves the old
  // folder or the restored one, never a mix.
  ReplaceFolder,
  // The archive is written into a private folder inside the target, synced,
  // and each file renamed into place: every file is old or new whole (for a
  // folder that cannot be exchanged, such as the data root).
  ReplaceFiles,
};

// Extracts every entry into `target` (made when missing), replacing
// existing files, after CheckArchive found nothing to refuse. Entries whose
// file name is in `skip` (case-insensitive, any folder) are not extracted.
// Nothing is ever written through a link: the archive may hold none, a
// link inside the target on an entry's way refuses the archive, and every
// file is made new. A failure raises EZipError with the target unchanged
// (ReplaceFolder) or each file old or new (ReplaceFiles).
void ExtractArchive(const std::string& archive_path, const std::string& target,
                    const std::vector<std::string>& skip = {}, const TZipProgress& progress = {},
                    TExtractMode mode = TExtractMode::ReplaceFolder);

}  // namespace zazo::service
