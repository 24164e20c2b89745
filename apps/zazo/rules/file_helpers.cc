// Copies, listings and deletions over the platform's file layer.
#include "apps/zazo/rules/file_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "platform/ansi_text.h"
#include "platform/file_names.h"
#include "platform/file_ops.h"

namespace zazo {

namespace {

using vedrix::INVALID_OS_HANDLE;
using vedrix::TOSHandle;

constexpr std::int32_t kCopyChunk = 64 * 1024;

// Closes a file handle of the platform's file layer when it goes.
class TFileHandle {
 public:
  explicit TFileHandle(TOSHandle handle) : handle_(handle) {}
  ~TFileHandle() { Close(); }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  TOSHandle get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_OS_HANDLE; }
  // Closes now; false when the close failed.
  bool Close() {
    if (!valid()) return true;
    const TOSHandle handle = handle_;
    handle_ = INVALID_OS_HANDLE;
    return vedrix::CloseFileHandle(handle);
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
         (path.back() == vedrix::PathDelimiter || path.back() == vedrix::AltPathDelimiter);
}

std::string WithDelimiter(std::string_view folder) {
  std::string out(folder);
  if (!EndsWithDelimiter(out)) out.push_back(vedrix::PathDelimiter);
  return out;
}

// The entries of `folder` (Windows-1252, "" for the current folder) other
// than "." and "..", sorted without regard to case. Names without a
// Windows-1252 form are left out. False when the folder cannot be read.
bool ReadFolder(const std::string& folder, std::vector<TFolderEntry>& entries) {
  const std::string resolved = vedrix::ResolveFileName(folder);
  std::unique_ptr<DIR, TDirCloser> dir(
      ::opendir(resolved.empty() ? "." : vedrix::AnsiToUtf8(resolved).c_str()));
  if (!dir) return false;
  std::string name;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view raw(entry->d_name);
    if (raw == "." || raw == "..") continue;
    if (!vedrix::Utf8ToAnsi(raw, name)) continue;
    TFolderEntry found{name};
    struct stat link_status;
    struct stat target_status;
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &link_status, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(::dirfd(dir.get()), entry->d_name, &target_status, 0) == 0) {
      found.IsFolder = S_ISDIR(target_status.st_mode);
      found.IsFolderLink = found.IsFolder && S_ISLNK(link_status.st_mode);
    }
    entries.push_back(std::move(found));
  }
  std::sort(entries.begin(), entries.end(), [](const TFolderEntry& a, const TFolderEntry& b) {
    const int order = vedrix::AnsiCompareText(a.Name, b.Name);
    return order != 0 ? order < 0 : a.Name < b.Name;
  });
  return true;
}

void FindFilesIn(const std::string& folder, std::string_view mask, std::vector<std::string>& list,
                 bool recursive) {
  std::vector<TFolderEntry> entries;
  if (!ReadFolder(folder, entries)) return;
  for (const TFolderEntry& entry : entries) {
    if (!entry.IsFolder && vedrix::MatchesFileMask(entry.Name, mask)) {
      list.push_back(folder + entry.Name);
    }
  }
  if (!recursive) return;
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
  if (!vedrix::CheckFileExists(from)) return false;
  TFileHandle in(vedrix::OpenFileHandle(from, /*ReadOnly=*/true, /*Exclusive=*/false,
                                        /*Hidden=*/false, /*Temporary=*/false));
  if (!in.valid()) return false;
  const bool existed = vedrix::CheckFileExists(to);
  // A read-only file is never replaced, also not by a user who may write it.
  if (existed && vedrix::IsFileReadOnly(to) == 1) return false;
  TFileHandle out(vedrix::CreateFileHandle(to, /*Temporary=*/false, /*Hidden=*/false));
  if (!out.valid()) return false;

  bool copied = true;
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    const std::int32_t read = vedrix::ReadFileHandle(in.get(), buffer.data(), kCopyChunk);
    if (read < 0) {
      copied = false;
      break;
    }
    if (read == 0) break;
    if (vedrix::WriteFileHandle(out.get(), buffer.data(), read) != read) {
      copied = false;
      break;
    }
  }
  if (!out.Close()) copied = false;
  if (!copied && !existed) vedrix::DeleteFileByName(to);
  return copied;
}

std::string FileNameOnly(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\:");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind(vedrix::ExtensionDelimiter);
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

void ListFiles(std::string_view folder, std::string_view mask, std::vector<std::string>& list,
               TListFilesOptions options) {
  const std::string prefix = WithDelimiter(folder);
  // A mask may name a subfolder ("sub/*.dat"): search there.
  const std::string pattern = vedrix::NormalizeSeparators(prefix + std::string(mask));
  const std::size_t slash = pattern.rfind(vedrix::PathDelimiter);
  const std::string search_folder = pattern.substr(0, slash + 1);
  const std::string_view name_mask = std::string_view(pattern).substr(slash + 1);

  std::vector<TFolderEntry> entries;
  if (!ReadFolder(search_folder, entries)) return;
  const bool mask_has_folder = mask.find_first_of("/\\") != std::string_view::npos;
  const std::string& entry_folder = mask_has_folder ? search_folder : prefix;
  std::vector<std::string> found;
  for (const TFolderEntry& entry : entries) {
    if (!vedrix::MatchesFileMask(entry.Name, name_mask)) continue;
    const std::string name = options.NameOnly ? FileNameOnly(entry.Name) : entry.Name;
    found.push_back(options.WithFolder ? entry_folder + name : name);
  }
  if (found.empty()) return;
  if (!options.KeepEntries) list.clear();
  list.insert(list.end(), found.begin(), found.end());
}

void FindFiles(std::string_view folder, std::string_view mask, std::vector<std::string>& list,
               bool clear, bool recursive) {
  if (clear) list.clear();
  if (folder.empty()) return;
  FindFilesIn(WithDelimiter(folder), mask, list, recursive);
}

void DeleteFiles(std::string_view folder, std::string_view mask) {
  std::vector<std::string> paths;
  ListFiles(folder, mask, paths, {.WithFolder = true});
  for (const std::string& path : paths) vedrix::DeleteFileByName(path);
}

std::string FileErrorText(int error_number) {
  switch (error_number) {
    case ENOSPC:
    case EFBIG: return "Der Datenträger ist voll.";
    case EDQUOT: return "Der zugeteilte Speicherplatz ist erschöpft.";
    case EACCES:
    case EPERM: return "Es fehlt die Berechtigung.";
    case EROFS: return "Der Datenträger ist schreibgeschützt.";
    case ENOENT:
    case ENOTDIR: return "Der Ordner existiert nicht.";
    case EIO: return "Der Datenträger meldet einen Ein-/Ausgabefehler.";
    case EBUSY:
    case ETXTBSY: return "Die Datei wird gerade benutzt.";
    case EISDIR: return "Unter diesem Namen steht ein Ordner.";
    case ENAMETOOLONG: return "Der Name ist zu lang.";
    default: return "Systemfehler " + std::to_string(error_number) + ".";
  }
}

bool SyncFolder(const std::string& folder) {
  const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool synced = ::fsync(descriptor) == 0;
  ::close(descriptor);
  return synced;
}

namespace {

std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TFileReplacement::TFileReplacement(std::string target) : target_(std::move(target)) {
  // A hidden name beside the target: the rename stays within one folder
  // (one file system), and mkstemp makes the file new, so nothing standing
  // at that name is ever written through.
  std::string pattern = ParentFolder(target_) + "/." + BaseName(target_) + ".zzw-XXXXXX";
  descriptor_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (descriptor_ < 0) {
    Fail(errno);
    return;
  }
  temporary_ = pattern;
  struct stat existing;
  mode_t mode = 0666;
  if (::lstat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  if (::fchmod(descriptor_, mode) != 0) Fail(errno);
}

TFileReplacement::~TFileReplacement() {
  CloseDescriptor();
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void TFileReplacement::CloseDescriptor() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

bool TFileReplacement::Fail(int error_number) {
  if (error_.empty()) {
    error_number_ = error_number;
    cause_ = FileErrorText(error_number);
    error_ = "Die Datei \"" + target_ + "\" konnte nicht geschrieben werden. " + cause_;
  }
  return false;
}

bool TFileReplacement::Write(std::string_view bytes) {
  if (!Ok()) return false;
  if (descriptor_ < 0) return Fail(EBADF);
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool TFileReplacement::Commit() {
  if (!Ok() || committed_) return Ok();
  // Synced through a fresh descriptor: a writer that took the file name
  // may have put a new file there (never a link: that is refused).
  CloseDescriptor();
  descriptor_ = ::open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor_ < 0) return Fail(errno);
  if (::fsync(descriptor_) != 0) return Fail(errno);
  if (::close(descriptor_) != 0) {
    descriptor_ = -1;
    return Fail(errno);
  }
  descriptor_ = -1;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return Fail(errno);
  committed_ = true;
  // The file is in place; a folder that does not sync only loses the rename
  // to a power cut, which the caller cannot mend either.
  SyncFolder(ParentFolder(target_));
  return true;
}

std::string WriteWholeFile(const std::string& path, std::string_view contents) {
  TFileReplacement file(path);
  if (file.Write(contents)) file.Commit();
  return file.Error();
}

}  // namespace zazo
