// Linked into every benchmark program: the program's temporary files go to a
// folder of its own under the system's temporary folder, removed when the
// program ends, so that no run leaves files behind there, whatever a
// benchmark forgets to remove (an SQLite reference file, a scratch table, a
// lock file). TMPDIR points at that folder for the program's lifetime; the
// benchmarks (and SQLite) take their temporary paths from it.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr const char* kPrefix = "vedrix_bench_run_";

class TBenchTempFolder {
 public:
  TBenchTempFolder() : owner_(::getpid()) {
    // A benchmark's child program started with the parent's folder keeps it.
    if (const char* inherited = ::getenv("TMPDIR");
        inherited != nullptr && std::filesystem::path(inherited).filename().string().rfind(kPrefix, 0) == 0) {
      return;
    }
    std::error_code ec;
    const std::filesystem::path system = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    std::string pattern = (system / (std::string(kPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    ::setenv("TMPDIR", folder_.c_str(), 1);
  }
  ~TBenchTempFolder() {
    // Only the process that made it: children of a benchmark share it.
    if (folder_.empty() || ::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  TBenchTempFolder(const TBenchTempFolder&) = delete;
  TBenchTempFolder& operator=(const TBenchTempFolder&) = delete;

 private:
  pid_t owner_;
  std::string folder_;
};

// Made before, and removed after, every other static object of the program.
__attribute__((init_priority(101))) TBenchTempFolder bench_temp_folder;

}  // namespace
