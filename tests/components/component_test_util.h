// Shared pieces of the component tests: a scratch folder removed afterwards
// and a fixture that creates the process-wide objects for each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/components/vedrix_engine.h"
#include "engine/lib/engine_error.h"

namespace vedrix::testing_components {

class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vedrix_comp_XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) path_ = made;
  }
  ~TScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override { globals_ = std::make_unique<TVEDRIXGlobals>(); }
  void TearDown() override { globals_.reset(); }
  TVEDRIXGlobals& Globals() { return *globals_; }
  TVEDRIXEngineInstance& Instance() { return globals_->EngineInstance(); }
  TDataEngine& Core() { return Instance().Handle(); }

  std::unique_ptr<TVEDRIXGlobals> globals_;
};

// The engine error code `body` raises, 0 for none, -1 for another
// exception; `message` receives the text.
inline int CodeOf(const std::function<void()>& body, std::string* message = nullptr) {
  try {
    body();
  } catch (const EVEDRIXEngineError& e) {
    if (message != nullptr) *message = e.what();
    return e.ErrorCode();
  } catch (const std::exception& e) {
    if (message != nullptr) *message = e.what();
    return -1;
  }
  return 0;
}

inline std::string ErrorText(const std::function<void()>& body) {
  std::string text = "no error";
  CodeOf(body, &text);
  return text;
}

}  // namespace vedrix::testing_components
