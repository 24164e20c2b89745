// Message framing off the socket.
#include "engine/server/message_channel.h"

#include "engine/lib/engine_error.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace vedrix {

// Cuts the socket's byte stream into whole messages in two ways: ReceiveMessage reads one frame
// straight into the caller's vector, while TMessageChannel reads ahead into a buffer and keeps the
// surplus for the next Receive. Both get the prefix first, let CheckFramePrefix work out the total
// size, and then fetch the rest. A timeout is reported as kTimeout only before the message has
// begun; later it becomes kFailed, since the stream then stands in the middle of a frame.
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
  // The total includes the prefix, which resize keeps in place: with a prefix of 20 and a total of
  // 120, 100 bytes are still to come.
  message.resize(static_cast<std::size_t>(total));
  const std::span<std::uint8_t> rest(message.data() + kCompressionOffset, message.size() - kCompressionOffset);
  if (socket.ReceiveExact(rest, rest_wait_ms) != TSocketWait::kReady) return TReceiveResult::kFailed;
  return TReceiveResult::kComplete;
}

namespace {
// Bytes asked for by one read beyond what the current message still needs.
constexpr std::size_t kReadAhead = 16384;
}  // namespace

TMessageChannel::TRead TMessageChannel::ReadArrived(std::size_t need) {
  if (start_ > 0 && start_ == buffer_.size()) Clear();
  const std::size_t old_size = buffer_.size();
  buffer_.resize(old_size + std::max(need, kReadAhead));
  ssize_t n = 0;
  do {
    n = ::recv(socket_.Descriptor(), buffer_.data() + old_size, buffer_.size() - old_size, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // Saved at once, because later library calls may change errno.
  const int error = errno;
  // Cuts off the unfilled tail, so that Available() counts received bytes alone. A recv result of
  // 0, the peer's orderly close, ends as kFailed.
  buffer_.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n > 0) return TRead::kData;
  if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) return TRead::kNothing;
  return TRead::kFailed;
}

// Reads what has arrived without waiting and waits (at most wait_ms) only
// when nothing has, so a message already there costs no poll.
TSocketWait TMessageChannel::Fill(std::size_t need, int wait_ms) {
  while (Available() < need) {
    const TRead read = ReadArrived(need - Available());
    if (read == TRead::kFailed) return TSocketWait::kFailed;
    if (read == TRead::kNothing) {
      const TSocketWait wait = socket_.WaitForData(wait_ms);
      if (wait != TSocketWait::kReady) return wait;
    }
  }
  return TSocketWait::kReady;
}

TReceiveResult TMessageChannel::Receive(const TSignatureCheck& signatures, std::size_t limit, int first_wait_ms,
                                        int rest_wait_ms, std::vector<std::uint8_t>& message) {
  if (Available() == 0) {
    Clear();
    // The start of the message is waited for with the first timeout.
    const TRead read = ReadArrived(kCompressionOffset);
    if (read == TRead::kFailed) return TReceiveResult::kFailed;
    if (read == TRead::kNothing) {
      const TSocketWait first = socket_.WaitForData(first_wait_ms);
      if (first == TSocketWait::kTimeout) return TReceiveResult::kTimeout;
      if (first == TSocketWait::kFailed) return TReceiveResult::kFailed;
    }
  }
  // Still needed here: the buffer may hold just part of a prefix, left by an earlier call or a
  // short first read.
  if (Fill(kCompressionOffset, rest_wait_ms) != TSocketWait::kReady) return TReceiveResult::kFailed;
  std::int32_t total = 0;
  try {
    total = CheckFramePrefix({buffer_.data() + start_, kCompressionOffset}, signatures, limit);
  } catch (const EVEDRIXEngineError&) {
    return TReceiveResult::kFailed;
  }
  // Fill may resize the buffer and move its bytes, so the message is copied out only afterwards.
  if (Fill(static_cast<std::size_t>(total), rest_wait_ms) != TSocketWait::kReady) return TReceiveResult::kFailed;
  message.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                 buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + static_cast<std::size_t>(total)));
  // With 150 bytes buffered and a total of 120, the next message starts at 120 with 30 bytes
  // already there.
  start_ += static_cast<std::size_t>(total);
  if (start_ == buffer_.size()) Clear();
  return TReceiveResult::kComplete;
}

}  // namespace vedrix
