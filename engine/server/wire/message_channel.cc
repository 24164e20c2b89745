// Message framing off the socket.
#include "engine/server/wire/message_channel.h"

#include "engine/lib/engine_error.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace vedrix {

TReceiveResult ReceiveMessage(const TSocket& socket, const TSignatureCheck& signatures, std::size_t limit,
                              int first_wait_ms, int rest_wait_ms, std::vector<std::uint8_t>& message) {
  const TSocketWait first = socket.WaitForData(first_wait_ms);
  if (first == TSocketWait::kTimeout) return TReceiveResult::kTimeout;
  if (first == TSocketWait::kFailed) return TReceiveResult::kFailed;
  message.resize(kCompressionOffset);
  if (socket.ReceiveExact(message, rest_wait_ms) != TSocketWait::kReady) return TReceiveResult::kFailed;
  std::int32_t total = 0;
  try {
    total = CheckFramePrefix(message, signatures, limit);
  } catch (const EVEDRIXEngineError&) {
    return TReceiveResult::kFailed;
  }
  // Grown piece by piece as the bytes arrive, never ahead to the declared size.
  while (message.size() < static_cast<std::size_t>(total)) {
    const std::size_t done = message.size();
    message.resize(std::min(static_cast<std::size_t>(total), done + 65536));
    const std::span<std::uint8_t> piece(message.data() + done, message.size() - done);
    if (socket.ReceiveExact(piece, rest_wait_ms) != TSocketWait::kReady) return TReceiveResult::kFailed;
  }
  return TReceiveResult::kComplete;
}

namespace {
// Bytes asked for by one read beyond what the current message still needs.
constexpr std::size_t kReadAhead = 16384;
// The most one read adds to the buffer: a message the sender declares
// large is buffered as it arrives, not zero-filled ahead of it.
constexpr std::size_t kMaxReadStep = 65536;

// The wait left before `deadline`, at most `wait_ms` (negative: none).
int WaitBefore(std::chrono::steady_clock::time_point deadline, int wait_ms) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return wait_ms;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const auto left_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
  return wait_ms < 0 ? left_ms : std::min(wait_ms, left_ms);
}
}  // namespace

TMessageChannel::TRead TMessageChannel::ReadWaiting(std::size_t need, int wait_ms) {
  if (start_ > 0 && start_ == buffer_.size()) Clear();
  const std::size_t old_size = buffer_.size();
  buffer_.resize(old_size + std::min(std::max(need, kReadAhead), kMaxReadStep));
  const std::ptrdiff_t n =
      socket_.ReceiveWaiting({buffer_.data() + old_size, buffer_.size() - old_size}, wait_ms);
  buffer_.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n > 0) {
    received_ += static_cast<std::size_t>(n);
    return TRead::kData;
  }
  return n == 0 ? TRead::kNothing : TRead::kFailed;
}

TMessageChannel::TRead TMessageChannel::ReadArrived(std::size_t need) {
  if (start_ > 0 && start_ == buffer_.size()) Clear();
  const std::size_t old_size = buffer_.size();
  buffer_.resize(old_size + std::min(std::max(need, kReadAhead), kMaxReadStep));
  ssize_t n = 0;
  do {
    n = ::recv(socket_.Descriptor(), buffer_.data() + old_size, buffer_.size() - old_size, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  const int error = errno;
  buffer_.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n > 0) {
    received_ += static_cast<std::size_t>(n);
    return TRead::kData;
  }
  if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) return TRead::kNothing;
  return TRead::kFailed;
}

void TMessageChannel::KeepPace(TPace& pace) const {
  if (received_ < pace.Goal) return;
  pace.Goal = received_ + pace.Bytes;
  pace.Due = std::chrono::steady_clock::now() + pace.Every;
}

// Reads what has arrived without waiting and waits (at most wait_ms) only
// when nothing has, so a message already there costs no poll.
TSocketWait TMessageChannel::Fill(std::size_t need, int wait_ms, std::chrono::steady_clock::time_point deadline,
                                  TPace* pace) {
  while (Available() < need) {
    const TRead read = ReadArrived(need - Available());
    if (read == TRead::kFailed) return TSocketWait::kFailed;
    if (read == TRead::kData && pace != nullptr) KeepPace(*pace);
    if (read == TRead::kNothing) {
      const int wait_for = WaitBefore(pace != nullptr ? std::min(deadline, pace->Due) : deadline, wait_ms);
      if (wait_for == 0 && wait_ms != 0) return TSocketWait::kTimeout;
      const TSocketWait wait = socket_.WaitForData(wait_for);
      if (wait != TSocketWait::kReady) return wait;
    }
  }
  return TSocketWait::kReady;
}

void TMessageChannel::RoomFor(std::size_t total) {
  if (total <= kMaxReadStep) return;
  if (start_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  // A read may go kReadAhead past the message's end.
  buffer_.reserve(total + kReadAhead);
}

TReceiveResult TMessageChannel::Discard(std::size_t total, int wait_ms,
                                        std::chrono::steady_clock::time_point deadline, TPace* pace) {
  std::size_t left = total;
  for (;;) {
    const std::size_t drop = std::min(left, Available());
    start_ += drop;
    left -= drop;
    if (start_ == buffer_.size()) Clear();
    if (left == 0) break;
    if (Fill(std::min(left, kMaxReadStep), wait_ms, deadline, pace) != TSocketWait::kReady) {
      return TReceiveResult::kFailed;
    }
  }
  // What the dropped message made the buffer grow to goes back.
  if (Available() == 0) Release();
  return TReceiveResult::kRefused;
}

TReceiveResult TMessageChannel::Receive(const TSignatureCheck& signatures, std::size_t limit, int first_wait_ms,
                                        int rest_wait_ms, std::vector<std::uint8_t>& message) {
  return Receive(signatures, {.Limit = limit, .FirstWaitMs = first_wait_ms, .RestWaitMs = rest_wait_ms}, message);
}

TReceiveResult TMessageChannel::Receive(const TSignatureCheck& signatures, const TReceiveBounds& bounds,
                                        std::vector<std::uint8_t>& message) {
  const int first_wait_ms = bounds.FirstWaitMs;
  const int rest_wait_ms = bounds.RestWaitMs;
  if (Available() == 0) {
    Clear();
    // The start of the message is waited for with the first timeout, in
    // the call that reads it.
    const TRead read = ReadWaiting(kCompressionOffset, first_wait_ms);
    if (read == TRead::kFailed) return TReceiveResult::kFailed;
    if (read == TRead::kNothing) return TReceiveResult::kTimeout;
  }
  // The message has started: from here on it has its whole-message bound.
  const auto deadline = bounds.WholeMessageMs < 0
                            ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() + std::chrono::milliseconds(bounds.WholeMessageMs);
  if (Fill(kCompressionOffset, rest_wait_ms, deadline) != TSocketWait::kReady) return TReceiveResult::kFailed;
  std::int32_t total = 0;
  try {
    total = CheckFramePrefix({buffer_.data() + start_, kCompressionOffset}, signatures, bounds.Limit);
  } catch (const EVEDRIXEngineError&) {
    return TReceiveResult::kFailed;
  }
  const std::size_t want = static_cast<std::size_t>(total);
  TPace pace_of_message;
  TPace* pace = nullptr;
  if (want > bounds.PacedAbove && bounds.PaceMs >= 0) {
    pace_of_message.Bytes = std::max<std::size_t>(bounds.PaceBytes, 1);
    pace_of_message.Every = std::chrono::milliseconds(bounds.PaceMs);
    KeepPace(pace_of_message);
    pace = &pace_of_message;
  }
  for (std::size_t admitted = 0; admitted < want;) {
    const std::size_t next = std::min(want, admitted + kAdmitStep);
    if (bounds.Admit && !bounds.Admit(next)) {
      return bounds.DiscardRefused ? Discard(want, rest_wait_ms, deadline, pace) : TReceiveResult::kFailed;
    }
    if (admitted == 0) RoomFor(want);
    admitted = next;
    if (Fill(admitted, rest_wait_ms, deadline, pace) != TSocketWait::kReady) return TReceiveResult::kFailed;
  }
  if (start_ == 0 && buffer_.size() == static_cast<std::size_t>(total)) {
    // The buffer holds this message alone: it is handed over as it is (a
    // large message is not copied), and the message's old storage becomes
    // the buffer.
    message.swap(buffer_);
    Clear();
    return TReceiveResult::kComplete;
  }
  message.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                 buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + static_cast<std::size_t>(total)));
  start_ += static_cast<std::size_t>(total);
  if (start_ == buffer_.size()) Clear();
  return TReceiveResult::kComplete;
}

}  // namespace vedrix
