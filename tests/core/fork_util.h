// Real second processes for the lock tests: a forked child that runs a
// function and reports its exit code, and a pipe for "step reached" signals
// in both directions so that parent and child move in a fixed order.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <functional>

namespace vedrix::testing_fork {

// A one-way channel of bytes between two processes.
class TPipe {
 public:
  TPipe() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~TPipe() {
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;
  void Send(std::int32_t value) {
    if (write(fds_[1], &value, sizeof value) != sizeof value) _exit(90);
  }
  // -1 when the other side closed without sending.
  std::int32_t Receive() {
    std::int32_t value = -1;
    if (read(fds_[0], &value, sizeof value) != sizeof value) return -1;
    return value;
  }

 private:
  int fds_[2];
};

// A forked child running `body`; its exit code is body's answer (an
// exception gives 99). The destructor waits for it.
class TChild {
 public:
  explicit TChild(const std::function<int()>& body) {
    pid_ = fork();
    if (pid_ == 0) {
      int code = 99;
      try {
        code = body();
      } catch (...) {
        code = 99;
      }
      _exit(code);
    }
  }
  ~TChild() { Wait(); }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  // The child's exit code (-1 when it did not exit normally).
  int Wait() {
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      Ended(status);
    }
    return code_;
  }
  // True once the child has ended (it is then waited for); never blocks.
  bool HasEnded() {
    if (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) Ended(status);
    }
    return pid_ <= 0;
  }
  // Kills the child with SIGKILL (nothing once it has been waited for).
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }
  // After Wait: the signal that ended the child, 0 when it exited.
  int TermSignal() const { return signal_; }

 private:
  void Ended(int status) {
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int code_ = -2;
  int signal_ = 0;
};

}  // namespace vedrix::testing_fork
