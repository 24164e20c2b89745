// Scratch folders for the platform tests.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform_test_helper.h"

namespace vedrix::test {

// Gives each test its own folder on disk and plain stream access to the files in it, separate from
// the routines being tested. mkdtemp replaces the X characters in place, so the name needs a
// writable buffer and is final only after the call.
TScratchFolder::TScratchFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string base = (env != nullptr && env[0] != '\0') ? env : "/tmp";
  std::string templ = base + "/vedrix-platform-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ + "/";
}

TScratchFolder::~TScratchFolder() {
  // Passing an error code keeps remove_all from throwing out of the destructor, which would end
  // the program; a folder that cannot be removed is left behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TScratchFolder::WriteFile(const std::string& name, const std::string& contents) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string TScratchFolder::ReadFile(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TScratchFolder::Exists(const std::string& name) const {
  return std::filesystem::exists(File(name));
}

}  // namespace vedrix::test
