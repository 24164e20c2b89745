// Helpers of the platform tests: a scratch folder per test; the forked
// child process comes from the shared child_process.h.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "child_process.h"

namespace vedrix::test {

// A fresh empty folder under the temporary folder, removed with everything
// in it when the object goes.
class TScratchFolder {
 public:
  TScratchFolder();
  ~TScratchFolder();
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  // The folder with a trailing "/".
  const std::string& Path() const { return path_; }
  // Path() + name.
  std::string File(const std::string& name) const { return path_ + name; }
  // Creates (or replaces) `name` with `contents` through the C library, not
  // through the code under test.
  void WriteFile(const std::string& name, const std::string& contents) const;
  // The contents of `name`; empty when it cannot be read.
  std::string ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace vedrix::test
