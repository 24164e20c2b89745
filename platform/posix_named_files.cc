// The POSIX file operations on files by name: delete and rename under the
// exclusive share lock, read-only and time stamp queries, existence and
// folder listings.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/ansi_text.h"
#include "platform/file_names.h"
#include "platform/os_error.h"
#include "platform/posix_file_ops.h"

namespace vedrix::posix_files {

namespace {

// The folder part of a "/" path ("." when there is none).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a rename in `folder` durable. A failure here does not undo the
// rename, so it is not reported.
void SyncFolder(const std::string& folder) {
  TUniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

bool TPosixFileOperations::DeleteFileByName(const std::string& FileName) {
  if (NameTooLong(FileName)) return false;
  const std::string path = OSPath(FileName);
  // Holding the exclusive share lock proves that nobody has the file open.
  TUniqueFd fd(OpenWithShareLock(path, O_RDWR, F_WRLCK));
  if (fd.get() < 0) return false;
  if (::unlink(path.c_str()) != 0) {
    SaveLastOSError();
    return false;
  }
  return true;
}

bool TPosixFileOperations::RenameFileByName(const std::string& OldName, const std::string& NewName) {
  if (NameTooLong(OldName) || NameTooLong(NewName)) return false;
  const std::string old_path = OSPath(OldName);
  const std::string new_path = AnsiToUtf8(TargetName(NewName));
  // A rename changes the folder, not the file, so a file this process may
  // not write can still be renamed. Its exclusive share lock would need
  // write access; a read lock that finds no other holder proves the same.
  TUniqueFd fd(OpenWithShareLock(old_path, O_RDWR, F_WRLCK));
  if (fd.get() < 0 && IsPermissionError(GetLastOSError())) {
    TUniqueFd reader(OpenWithShareLock(old_path, O_RDONLY, F_RDLCK));
    if (reader.get() < 0) return false;
    if (OtherShareHolder(reader.get())) return FailFalse(OS_SHARING_VIOLATION);
    fd.reset(reader.release());
  }
  if (fd.get() < 0) return false;
  struct stat source;
  if (::fstat(fd.get(), &source) != 0) {
    SaveLastOSError();
    return false;
  }
  // An existing target, also one named in another case, is never
  // replaced; only the source itself may be renamed to another case.
  const std::string existing = OSPath(NewName);
  struct stat target;
  if (::lstat(existing.c_str(), &target) == 0) {
    const bool same_file = target.st_dev == source.st_dev && target.st_ino == source.st_ino;
    if (!same_file) return FailFalse(EEXIST);
    if (new_path == old_path) return true;
  }
  if (::renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) !=
      0) {
    if (errno != EINVAL) {
      SaveLastOSError();
      return false;
    }
    // The file system cannot rename without replacing: a hard link gives
    // the same guarantee (it fails on an existing target).
    if (::link(old_path.c_str(), new_path.c_str()) != 0) {
      SaveLastOSError();
      return false;
    }
    if (::unlink(old_path.c_str()) != 0) {
      SaveLastOSError();
      ::unlink(new_path.c_str());
      return false;
    }
  }
  const std::string new_folder = FolderOf(new_path);
  SyncFolder(new_folder);
  if (FolderOf(old_path) != new_folder) SyncFolder(FolderOf(old_path));
  return true;
}

int TPosixFileOperations::IsFileReadOnly(const std::string& FileName) {
  if (NameTooLong(FileName)) return -1;
  const std::string path = OSPath(FileName);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    SaveLastOSError();
    return -1;
  }
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return 1;
  if (::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS)) return 1;
  return 0;
}

std::int32_t TPosixFileOperations::FileDosDateTime(const std::string& FileName) {
  if (NameTooLong(FileName)) return -1;
  struct stat st;
  if (::stat(OSPath(FileName).c_str(), &st) != 0) {
    SaveLastOSError();
    return -1;
  }
  if (S_ISDIR(st.st_mode)) return -1;
  struct tm local {};
  const time_t when = st.st_mtime;
  if (::localtime_r(&when, &local) == nullptr) return -1;
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return -1;
  const std::uint32_t date = static_cast<std::uint32_t>(year - 1980) << 9 |
                             static_cast<std::uint32_t>(local.tm_mon + 1) << 5 |
                             static_cast<std::uint32_t>(local.tm_mday);
  const std::uint32_t time = static_cast<std::uint32_t>(local.tm_hour) << 11 |
                             static_cast<std::uint32_t>(local.tm_min) << 5 |
                             static_cast<std::uint32_t>(local.tm_sec / 2);
  return static_cast<std::int32_t>(date << 16 | time);
}

bool TPosixFileOperations::CheckFileExists(const std::string& FileName) {
  if (NameTooLong(FileName)) return false;
  struct stat st;
  if (::stat(OSPath(FileName).c_str(), &st) != 0) {
    SaveLastOSError();
    return false;
  }
  return S_ISREG(st.st_mode);
}

bool TPosixFileOperations::FindFileNames(std::vector<std::string>& List, const std::string& Mask,
                                         bool WithExtension) {
  List.clear();
  if (NameTooLong(Mask)) return false;
  const std::string normal = NormalizeSeparators(Mask);
  const std::size_t slash = normal.rfind(PathDelimiter);
  const std::string folder = slash == std::string::npos ? "" : normal.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? normal : normal.substr(slash + 1);
  if (!ListFolderFiles(folder, pattern, List)) return false;
  if (!WithExtension) {
    for (std::string& name : List) {
      const std::size_t dot = name.rfind(ExtensionDelimiter);
      if (dot != std::string::npos && dot > 0) name.resize(dot);
    }
  }
  return true;
}

std::string TPosixFileOperations::TargetName(const std::string& NewName) {
  const std::string normal = NormalizeSeparators(NewName);
  const std::size_t slash = normal.rfind(PathDelimiter);
  if (slash == std::string::npos) return normal;
  std::string folder = ResolveFileName(normal.substr(0, slash + 1));
  if (folder.empty() || folder.back() != PathDelimiter) folder.push_back(PathDelimiter);
  return folder + normal.substr(slash + 1);
}

}  // namespace vedrix::posix_files
