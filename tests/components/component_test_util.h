// Shared pieces of the component tests: a scratch folder removed afterwards
// and a fixture that creates the process-wide objects for each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/components/vedrix_engine.h"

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

}  // namespace vedrix::testing_components
