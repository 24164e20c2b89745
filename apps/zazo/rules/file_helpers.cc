// Whole-file writes through a temporary file, folder syncs and the German
// words for file-system failures.
#include "apps/zazo/rules/file_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zazo {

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
