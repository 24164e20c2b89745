// Helpers of the platform tests: a scratch folder per test and a forked
// child process that talks to the parent over pipes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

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

// The pipe end a child uses to talk to its parent.
class TChildChannel {
 public:
  TChildChannel(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  void Send(char c);
  // The next byte from the other side, or 0 when it closed its end.
  char Receive();

 private:
  int read_fd_;
  int write_fd_;
};

// A forked process that runs `body` and exits with its result. The parent
// talks to it through Send/Receive. Wait() (or the destructor) reaps it.
class TChildProcess {
 public:
  explicit TChildProcess(const std::function<int(TChildChannel&)>& body);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  void Send(char c);
  char Receive();
  // The child's exit code (-1 when it did not exit normally).
  int Wait();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int exit_code_ = -1;
};

// Runs `body` in a child process and returns its exit code.
int RunInChild(const std::function<int()>& body);

}  // namespace vedrix::test
