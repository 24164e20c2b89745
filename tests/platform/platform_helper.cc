// Scratch folders and forked child processes for the platform tests.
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

TScratchFolder::TScratchFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string base = (env != nullptr && env[0] != '\0') ? env : "/tmp";
  std::string templ = base + "/vedrix-platform-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ + "/";
}

TScratchFolder::~TScratchFolder() {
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

void TChildChannel::Send(char c) {
  if (::write(write_fd_, &c, 1) != 1) std::_Exit(90);
}

char TChildChannel::Receive() {
  char c = 0;
  return ::read(read_fd_, &c, 1) == 1 ? c : 0;
}

TChildProcess::TChildProcess(const std::function<int(TChildChannel&)>& body) {
  // a write to a child that exited must fail, not kill the test
  ::signal(SIGPIPE, SIG_IGN);
  int down[2];
  int up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(down[1]);
    ::close(up[0]);
    TChildChannel channel(down[0], up[1]);
    int code = 99;
    try {
      code = body(channel);
    } catch (...) {
      code = 98;
    }
    std::_Exit(code);  // no atexit handlers, no test framework teardown
  }
  ::close(down[0]);
  ::close(up[1]);
  to_child_ = down[1];
  from_child_ = up[0];
}

TChildProcess::~TChildProcess() { Wait(); }

void TChildProcess::Send(char c) {
  // A child that already exited cannot listen; its exit code tells why.
  (void)!::write(to_child_, &c, 1);
}

char TChildProcess::Receive() {
  char c = 0;
  return ::read(from_child_, &c, 1) == 1 ? c : 0;
}

int TChildProcess::Wait() {
  if (pid_ > 0) {
    ::close(to_child_);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
    ::close(from_child_);
    pid_ = -1;
  }
  return exit_code_;
}

int RunInChild(const std::function<int()>& body) {
  TChildProcess child([&](TChildChannel&) { return body(); });
  return child.Wait();
}

}  // namespace vedrix::test
