// TConfiguration's file: reading it at start and saving it after changes.
// A save never truncates the file in place: the new bytes go to a temporary
// file in the same folder, which is flushed and then renamed over the old
// one, so a crash leaves either the old file or the new one. The previous
// file is first copied to the backup the same way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/server/server/configuration_file.h"
#include "engine/server/server/server_configuration.h"

namespace vedrix {
namespace {

using TGuard = std::lock_guard<std::recursive_mutex>;

[[noreturn]] void RaiseOS(const std::string& what, const std::string& name) {
  throw EConfigurationFileError(what + " '" + name + "': " + std::strerror(errno));
}

class TFileDescriptor {
 public:
  TFileDescriptor(const std::string& name, int flags, mode_t mode = 0600) : fd_(::open(name.c_str(), flags, mode)) {}
  ~TFileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Closes and reports whether the close succeeded.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool FileExists(const std::string& name) {
  struct stat info;
  return ::stat(name.c_str(), &info) == 0;
}

// The whole file; a read that ends before the size the file had when it was
// opened is an error.
std::vector<std::uint8_t> ReadWholeFile(const std::string& name) {
  TFileDescriptor file(name, O_RDONLY | O_CLOEXEC);
  if (!file.IsOpen()) RaiseOS("cannot open", name);
  struct stat info;
  if (::fstat(file.Get(), &info) != 0) RaiseOS("cannot read the size of", name);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file.Get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) RaiseOS("cannot read", name);
    if (got == 0) throw EConfigurationFileError("short read of '" + name + "'");
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& name) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) RaiseOS("cannot write", name);
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

std::string FolderOf(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// Writes `bytes` to `name` through a flushed temporary file renamed into
// place, then flushes the folder so the rename itself is durable.
void ReplaceFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string temporary = name + ".tmp";
  {
    TFileDescriptor file(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    if (!file.IsOpen()) RaiseOS("cannot create", temporary);
    try {
      WriteAll(file.Get(), bytes.data(), bytes.size(), temporary);
      if (::fsync(file.Get()) != 0) RaiseOS("cannot flush", temporary);
      if (!file.Close()) RaiseOS("cannot close", temporary);
    } catch (...) {
      ::unlink(temporary.c_str());
      throw;
    }
  }
  if (::rename(temporary.c_str(), name.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    RaiseOS("cannot rename into", name);
  }
  TFileDescriptor folder(FolderOf(name), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.IsOpen()) ::fsync(folder.Get());
}

}  // namespace

void TConfiguration::ApplyPassword(const std::string& value) {
  TGuard guard(section_);
  // Passwords are exact: a change of letter case is a new password.
  if (value == password_) return;
  cipher_ = std::make_unique<TWireCipher>(value);
  password_ = value;
}

void TConfiguration::ReadFromFile() {
  TGuard guard(section_);
  if (!FileExists(file_name_)) {
    file_refused_ = false;
    SetDefault();
    is_dirty_ = false;
    return;
  }
  try {
    TConfigurationData loaded = DecodeConfigurationFile(ReadWholeFile(file_name_), *cipher_);
    data_ = std::move(loaded);
    file_refused_ = false;
    is_dirty_ = false;
  } catch (const std::exception& e) {
    // Neither defaults nor a partial load: a save must not replace a file
    // that may be good under the right password.
    TConfigurationData empty;
    empty.Server.TempDirectory = data_.Server.TempDirectory;
    data_ = std::move(empty);
    file_refused_ = true;
    is_dirty_ = false;
    const std::string text = "Configuration file '" + file_name_ +
                             "' is corrupted, invalid or enciphered with another configuration password: " + e.what();
    Log(text);
    throw EConfigurationFileError(text);
  }
}

bool TConfiguration::WriteToFile() {
  TGuard guard(section_);
  if (!is_dirty_) return true;
  try {
    if (file_refused_) {
      throw EConfigurationFileError("the existing file could not be read and is kept as it is");
    }
    const std::vector<std::uint8_t> bytes = EncodeConfigurationFile(data_, *cipher_);
    if (FileExists(file_name_)) ReplaceFile(ConfigurationBackupName(file_name_), ReadWholeFile(file_name_));
    ReplaceFile(file_name_, bytes);
    is_dirty_ = false;
    return true;
  } catch (const std::exception& e) {
    Log(std::string(kConfigWriteFailedText) + e.what());
    return false;
  }
}

}  // namespace vedrix
