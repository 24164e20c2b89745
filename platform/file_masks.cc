// Copies, listings and deletions of files by case-insensitive wildcard
// mask, over the platform's file layer.
#include "platform/file_masks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/ansi_text.h"
#include "platform/file_names.h"
#include "platform/file_ops.h"

namespace vedrix {

namespace {

// Must fit the 32-bit count that ReadFileHandle and WriteFileHandle take.
constexpr std::int32_t kCopyChunk = 64 * 1024;

// Closes a file handle of the platform's file layer when it goes.
class TFileHandle {
 public:
  // Takes over the handle, which may be invalid: callers test valid() after construction, and
  // Close() then has nothing to do.
  explicit TFileHandle(TOSHandle handle) : handle_(handle) {}
  ~TFileHandle() { Close(); }
  // Two owners would close the same handle twice, so copying is ruled out.
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  TOSHandle get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_OS_HANDLE; }
  // Closes now; false when the close failed.
  bool Close() {
    // A handle never opened or already closed counts as success, so the destructor does nothing
    // after an explicit Close().
    if (!valid()) return true;
    const TOSHandle handle = handle_;
    // Cleared before the close, so that a failed close is not tried again by the destructor on a
    // handle value that may be in use elsewhere by then.
    handle_ = INVALID_OS_HANDLE;
    return CloseFileHandle(handle);
  }

 private:
  TOSHandle handle_;
};

struct TDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct TFolderEntry {
  std::string Name;           // Windows-1252
  bool IsFolder = false;      // a folder, or a link to one
  bool IsFolderLink = false;  // a link to a folder
};

bool EndsWithDelimiter(std::string_view path) {
  return !path.empty() &&
         (path.back() == PathDelimiter || path.back() == AltPathDelimiter);
}

std::string WithDelimiter(std::string_view folder) {
  std::string out(folder);
  if (!EndsWithDelimiter(out)) out.push_back(PathDelimiter);
  return out;
}

// The entries of `folder` (Windows-1252, "" for the current folder) other
// than "." and "..", sorted without regard to case. Names without a
// Windows-1252 form are left out. False when the folder cannot be read.
bool ReadFolder(const std::string& folder, std::vector<TFolderEntry>& entries) {
  const std::string resolved = ResolveFileName(folder);
  std::unique_ptr<DIR, TDirCloser> dir(
      ::opendir(resolved.empty() ? "." : AnsiToUtf8(resolved).c_str()));
  if (!dir) return false;
  std::string name;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view raw(entry->d_name);
    if (raw == "." || raw == "..") continue;
    if (!Utf8ToAnsi(raw, name)) continue;
    TFolderEntry found{name};
    // One status describes the entry itself, the other what it points to. When either call fails,
    // as for a link whose target is gone, both flags stay false and the entry is listed like a
    // file.
    struct stat link_status;
    struct stat target_status;
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &link_status, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(::dirfd(dir.get()), entry->d_name, &target_status, 0) == 0) {
      found.IsFolder = S_ISDIR(target_status.st_mode);
      found.IsFolderLink = found.IsFolder && S_ISLNK(link_status.st_mode);
    }
    entries.push_back(std::move(found));
  }
  // Names that differ only in case compare equal at first, and std::sort does not keep the order
  // of equal elements. The byte-wise comparison settles such ties: "A.dat" comes before "a.dat".
  std::sort(entries.begin(), entries.end(), [](const TFolderEntry& a, const TFolderEntry& b) {
    const int order = AnsiCompareText(a.Name, b.Name);
    return order != 0 ? order < 0 : a.Name < b.Name;
  });
  return true;
}

// `folder` must be empty or end in a delimiter, because entry names are appended to it directly. A
// folder that cannot be read adds nothing, and the walk goes on with its siblings.
void FindFilesIn(const std::string& folder, std::string_view mask, std::vector<std::string>& list,
                 bool recursive) {
  std::vector<TFolderEntry> entries;
  if (!ReadFolder(folder, entries)) return;
  for (const TFolderEntry& entry : entries) {
    if (!entry.IsFolder && MatchesFileMask(entry.Name, mask)) {
      list.push_back(folder + entry.Name);
    }
  }
  if (!recursive) return;
  // The mask is not applied to folder names: with "*.dat", a subfolder "old" is still searched.
  for (const TFolderEntry& entry : entries) {
    if (entry.IsFolder && !entry.IsFolderLink) {
      FindFilesIn(WithDelimiter(folder + entry.Name), mask, list, true);
    }
  }
}

}  // namespace

bool CopyFileTo(std::string_view source, std::string_view destination) {
  const std::string from(source);
  const std::string to(destination);
  if (!CheckFileExists(from)) return false;
  TFileHandle in(OpenFileHandle(from, /*ReadOnly=*/true, /*Exclusive=*/false,
                                        /*Hidden=*/false, /*Temporary=*/false));
  if (!in.valid()) return false;
  // Must be asked before CreateFileHandle, which makes the file. The answer decides whether a
  // failed copy may delete the destination.
  const bool existed = CheckFileExists(to);
  // A read-only file is never replaced, also not by a user who may write it.
  if (existed && IsFileReadOnly(to) == 1) return false;
  TFileHandle out(CreateFileHandle(to, /*Temporary=*/false, /*Hidden=*/false));
  if (!out.valid()) return false;

  bool copied = true;
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    const std::int32_t read = ReadFileHandle(in.get(), buffer.data(), kCopyChunk);
    if (read < 0) {
      copied = false;
      break;
    }
    if (read == 0) break;
    // A short write counts as a failure; the rest of the chunk is not tried again.
    if (WriteFileHandle(out.get(), buffer.data(), read) != read) {
      copied = false;
      break;
    }
  }
  // Closed by hand instead of by the destructor, because a close can still report a failed write,
  // and so that the handle is gone before the file is deleted.
  if (!out.Close()) copied = false;
  if (!copied && !existed) DeleteFileByName(to);
  return copied;
}

// Only the last extension goes: "a.tar.gz" gives "a.tar", and ".cfg" gives an empty text. The
// folder is cut off first, so the dot in "data.old/Y1" does not count as an extension.
std::string FileNameOnly(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\:");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind(ExtensionDelimiter);
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

void ListFiles(std::string_view folder, std::string_view mask, std::vector<std::string>& list,
               TListFilesOptions options) {
  const std::string prefix = WithDelimiter(folder);
  // A mask may name a subfolder ("sub/*.dat"): search there.
  const std::string pattern = NormalizeSeparators(prefix + std::string(mask));
  const std::size_t slash = pattern.rfind(PathDelimiter);
  const std::string search_folder = pattern.substr(0, slash + 1);
  const std::string_view name_mask = std::string_view(pattern).substr(slash + 1);

  std::vector<TFolderEntry> entries;
  if (!ReadFolder(search_folder, entries)) return;
  // With a plain mask the entries keep the folder as the caller wrote it: "data\" gives
  // "data\Y1.dat". A mask that names a subfolder gives the normalized search folder instead, as in
  // "data/sub/Y1.dat".
  const bool mask_has_folder = mask.find_first_of("/\\") != std::string_view::npos;
  const std::string& entry_folder = mask_has_folder ? search_folder : prefix;
  std::vector<std::string> found;
  for (const TFolderEntry& entry : entries) {
    if (!MatchesFileMask(entry.Name, name_mask)) continue;
    // The mask was matched against the full name above; the extension is dropped only from the
    // result.
    const std::string name = options.NameOnly ? FileNameOnly(entry.Name) : entry.Name;
    found.push_back(options.WithFolder ? entry_folder + name : name);
  }
  if (found.empty()) return;
  if (!options.KeepEntries) list.clear();
  list.insert(list.end(), found.begin(), found.end());
}

void FindFiles(std::string_view folder, std::string_view mask, std::vector<std::string>& list,
               bool clear, bool recursive) {
  // Comes before the test for an empty folder, so that `clear` also empties the list when nothing
  // is searched.
  if (clear) list.clear();
  // WithDelimiter would turn an empty name into "/", and the search would walk the root folder.
  if (folder.empty()) return;
  FindFilesIn(WithDelimiter(folder), mask, list, recursive);
}

// The listing is complete before the first deletion, so the folder does not change while it is
// being read. WithFolder is needed because a bare name would not lead back to `folder`.
void DeleteFiles(std::string_view folder, std::string_view mask) {
  std::vector<std::string> paths;
  ListFiles(folder, mask, paths, {.WithFolder = true});
  for (const std::string& path : paths) DeleteFileByName(path);
}

}  // namespace vedrix
