// The one way the tests start a second process: TChildProcess forks a child
// that runs a function and exits with its answer, with a byte channel each
// way so that parent and child move in a fixed order (no sleeps). TPipe is
// an extra channel of 32-bit values that several children may share.
//
// Exit codes: the body's answer; 99 when the body raised; -1 when the child
// did not exit normally (a crash, a kill).
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace vedrix::test {

// The child's ends of the channel to its parent.
class TChildChannel {
 public:
  TChildChannel(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  // A byte to the parent; a parent that is gone ends the child (exit 90).
  void Send(char c) {
    if (::write(write_fd_, &c, 1) != 1) std::_Exit(90);
  }
  // The next byte from the parent, or 0 when it closed its end.
  char Receive() {
    const int byte = ReceiveByte();
    return byte < 0 ? 0 : static_cast<char>(byte);
  }
  // The next byte (0 to 255), or -1 when the parent closed its end.
  int ReceiveByte() {
    unsigned char c = 0;
    return ::read(read_fd_, &c, 1) == 1 ? c : -1;
  }

 private:
  int read_fd_;
  int write_fd_;
};

// A forked child running `body`. Wait() (or the destructor) closes the
// channel to the child, so that a child reading commands sees their end,
// and reaps it.
class TChildProcess {
 public:
  explicit TChildProcess(const std::function<int(TChildChannel&)>& body) { Start(body); }
  explicit TChildProcess(const std::function<int()>& body) {
    Start([&body](TChildChannel&) { return body(); });
  }
  ~TChildProcess() { Wait(); }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // A byte to the child; one that already exited cannot listen, and its
  // exit code tells why.
  void Send(char c) { (void)!::write(to_child_, &c, 1); }
  // The next byte from the child, or 0 when it closed its end.
  char Receive() {
    const int byte = ReceiveByte();
    return byte < 0 ? 0 : static_cast<char>(byte);
  }
  // The next byte (0 to 255), or -1 when the child closed its end.
  int ReceiveByte() {
    unsigned char c = 0;
    return ::read(from_child_, &c, 1) == 1 ? c : -1;
  }
  // The child's exit code (-1 when it did not exit normally).
  int Wait() {
    if (pid_ > 0) {
      ::close(to_child_);
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
      ::close(from_child_);
      pid_ = -1;
    }
    return exit_code_;
  }

 private:
  void Start(const std::function<int(TChildChannel&)>& body) {
    // A write to a child that exited must fail, not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    int down[2];
    int up[2];
    if (::pipe(down) != 0) throw std::runtime_error("pipe failed");
    if (::pipe(up) != 0) {
      ::close(down[0]);
      ::close(down[1]);
      throw std::runtime_error("pipe failed");
    }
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
        code = 99;
      }
      std::_Exit(code);  // no atexit handlers, no test framework teardown
    }
    ::close(down[0]);
    ::close(up[1]);
    to_child_ = down[1];
    from_child_ = up[0];
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int exit_code_ = -1;
};

// Runs `body` in a child process and returns its exit code.
inline int RunInChild(const std::function<int()>& body) {
  TChildProcess child(body);
  return child.Wait();
}

// A one-way channel of 32-bit values, made before the fork and shared by
// the parent and any number of children.
class TPipe {
 public:
  TPipe() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~TPipe() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;
  void Send(std::int32_t value) {
    if (::write(fds_[1], &value, sizeof value) != sizeof value) std::_Exit(90);
  }
  // -1 when nothing could be read.
  std::int32_t Receive() {
    std::int32_t value = -1;
    if (::read(fds_[0], &value, sizeof value) != sizeof value) return -1;
    return value;
  }

 private:
  int fds_[2];
};

}  // namespace vedrix::test
