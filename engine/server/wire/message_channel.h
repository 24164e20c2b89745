// Reading one whole message off a connection: the 20 plain bytes first
// (signature and total size, checked before anything is allocated for the
// rest), then the rest of the frame. Client and server both use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "engine/server/wire/socket.h"
#include "engine/server/wire/wire_format.h"

namespace vedrix {

// kRefused: the message arrived and was dropped because Admit refused
// room for it (only with TReceiveBounds::DiscardRefused).
enum class TReceiveResult : std::uint8_t { kTimeout = 0, kComplete = 1, kFailed = 2, kRefused = 3 };

// How long and how large one message may be.
struct TReceiveBounds {
  // The largest total size accepted (the frame prefix check).
  std::size_t Limit = kDefaultMessageLimit;
  // Wait for the start of the message; negative waits without limit.
  int FirstWaitMs = -1;
  // Wait for each later piece.
  int RestWaitMs = -1;
  // The whole message, from its first byte on, must arrive within this
  // (negative: no bound): a sender dribbling one byte per piece cannot hold
  // a connection longer.
  int WholeMessageMs = -1;
  // Asked for room as the message is buffered: with the bytes it will take
  // up to the next step (kAdmitStep, at most its declared total size)
  // before they are read, so a message is admitted as it arrives, not by
  // the size it declares. False refuses the message: kFailed, or with
  // DiscardRefused its remaining bytes are read and dropped (kRefused), so
  // that the connection can answer it and go on.
  std::function<bool(std::size_t bytes)> Admit{};
  bool DiscardRefused = false;
  // A message of more than PacedAbove bytes must keep arriving: each
  // further PaceBytes of it (or its rest) within PaceMs of the bytes
  // before, or the receive fails (kFailed, also while a refused message is
  // dropped). A sender that sends most of a large message and then a byte
  // now and then cannot keep the memory it took for long.
  std::size_t PacedAbove = std::numeric_limits<std::size_t>::max();
  std::size_t PaceBytes = 0;
  int PaceMs = -1;
};

// The bytes a message is admitted by at a time.
inline constexpr std::size_t kAdmitStep = std::size_t{1} << 20;

// Reads messages off one connection through a buffer, so that a message
// usually arrives in one read; bytes of a following message stay in the
// buffer for the next call. Clear it whenever the connection is replaced.
class TMessageChannel {
 public:
  explicit TMessageChannel(const TSocket& socket) : socket_(socket) {}
  // As ReceiveMessage below.
  TReceiveResult Receive(const TSignatureCheck& signatures, std::size_t limit, int first_wait_ms, int rest_wait_ms,
                         std::vector<std::uint8_t>& message);
  // The same with every bound of `bounds`. The buffer's memory grows with
  // what arrives, never ahead to the size a sender declares: a large
  // message that Admit let in gets its whole size as address space at
  // once (RoomFor), whose pages are filled as its bytes come.
  TReceiveResult Receive(const TSignatureCheck& signatures, const TReceiveBounds& bounds,
                         std::vector<std::uint8_t>& message);
  void Clear() {
    buffer_.clear();
    start_ = 0;
  }
  // Clears and gives the buffer's memory back.
  void Release() {
    Clear();
    buffer_.shrink_to_fit();
  }
  // Bytes received and not yet handed out as a message.
  std::size_t Buffered() const { return buffer_.size() - start_; }
  // Bytes the buffer holds on to.
  std::size_t Capacity() const { return buffer_.capacity(); }

 private:
  enum class TRead { kData, kNothing, kFailed };
  // The progress a paced message must make: the bytes received off the
  // connection must reach Goal by Due; every time they do, the next goal
  // is Bytes further.
  struct TPace {
    std::size_t Bytes = 0;
    std::chrono::milliseconds Every{};
    std::size_t Goal = 0;
    std::chrono::steady_clock::time_point Due = std::chrono::steady_clock::time_point::max();
  };
  // Moves the goal on when it is reached.
  void KeepPace(TPace& pace) const;
  // One read of what has arrived (up to `need` bytes or more), without
  // waiting: kNothing when nothing has, kFailed on a closed or broken
  // connection.
  TRead ReadArrived(std::size_t need);
  // The same, waiting at most `wait_ms` for the first byte (kNothing after
  // the wait).
  TRead ReadWaiting(std::size_t need, int wait_ms);
  // Reads until `need` bytes are buffered; each wait at most `wait_ms`,
  // and none past `deadline` (when it is set) or past the pace's due time
  // (when `pace` is given).
  TSocketWait Fill(std::size_t need, int wait_ms,
                   std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
                   TPace* pace = nullptr);
  std::size_t Available() const { return buffer_.size() - start_; }
  // Makes room in the buffer for a whole message of `total` bytes that
  // starts it, when the message is large: as address space alone, whose
  // pages become memory only as the bytes arrive. Growing the buffer as the
  // bytes came instead would copy it at every doubling, the old and the new
  // copy both in memory meanwhile, and leave the allocator the smaller
  // copies it would not give back.
  void RoomFor(std::size_t total);
  // Reads and drops the message of `total` bytes that starts the buffer.
  TReceiveResult Discard(std::size_t total, int wait_ms, std::chrono::steady_clock::time_point deadline,
                         TPace* pace);

  const TSocket& socket_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  // Bytes read off the connection so far.
  std::size_t received_ = 0;
};

// Waits at most `first_wait_ms` for the message to start and at most
// `rest_wait_ms` for each later piece. kFailed on a closed or broken
// connection and on a frame the prefix check refuses.
TReceiveResult ReceiveMessage(const TSocket& socket, const TSignatureCheck& signatures, std::size_t limit,
                              int first_wait_ms, int rest_wait_ms, std::vector<std::uint8_t>& message);

}  // namespace vedrix
