// Set-up shared by the benchmarks of the programs (zazo): the component
// layer's process-wide objects, checks that stop the run, and a scratch
// folder removed with its object. The Qt application is in offscreen_app.h.
#pragma once

#include <errno.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/components/vedrix_engine.h"

namespace vedrix::bench {

// The component layer's process-wide objects, made on the first call.
inline TVEDRIXGlobals& Globals() {
  static TVEDRIXGlobals globals;
  return globals;
}

// Stops the run with the program's name and the line of the failed check.
[[noreturn]] inline void FailCheck(int line) {
  std::fprintf(stderr, "%s: check failed at line %d\n", program_invocation_short_name, line);
  std::abort();
}
#define PROGRAM_BENCH_CHECK(condition)                   \
  do {                                                   \
    if (!(condition)) ::vedrix::bench::FailCheck(__LINE__); \
  } while (false)

// A new folder under the system's temporary folder whose name starts with
// `prefix`, removed with the object.
class TScratchFolder {
 public:
  explicit TScratchFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern + "/";
  }
  ~TScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  // The folder with a trailing "/".
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
};

}  // namespace vedrix::bench
