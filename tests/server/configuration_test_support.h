// A scratch folder per test for configuration files and database folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vedrix::test {

// Makes a new folder under the system's temporary directory and deletes it with its contents when
// the object goes. Copying is barred, since two owners would both delete it.
class TScratchFolder {
 public:
  TScratchFolder() {
    // mkdtemp writes the chosen name over the X's, so it needs this writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "vedrix-config-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vedrix::test
