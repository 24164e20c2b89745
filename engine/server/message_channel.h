// Reading one whole message off a connection: the 20 plain bytes first
// (signature and total size, checked before anything is allocated for the
// rest), then the rest of the frame. Client and server both use it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/server/socket.h"
#include "engine/server/wire_format.h"

namespace vedrix {

enum class TReceiveResult : std::uint8_t { kTimeout = 0, kComplete = 1, kFailed = 2 };

// Reads messages off one connection through a buffer, so that a message
// usually arrives in one read; bytes of a following message stay in the
// buffer for the next call. Clear it whenever the connection is replaced.
class TMessageChannel {
 public:
  explicit TMessageChannel(const TSocket& socket) : socket_(socket) {}
  // As ReceiveMessage below.
  TReceiveResult Receive(const TSignatureCheck& signatures, std::size_t limit, int first_wait_ms, int rest_wait_ms,
                         std::vector<std::uint8_t>& message);
  void Clear() {
    buffer_.clear();
    start_ = 0;
  }

 private:
  enum class TRead { kData, kNothing, kFailed };
  // One read of what has arrived (up to `need` bytes or more), without
  // waiting: kNothing when nothing has, kFailed on a closed or broken
  // connection.
  TRead ReadArrived(std::size_t need);
  // Reads until `need` bytes are buffered; each wait at most `wait_ms`.
  TSocketWait Fill(std::size_t need, int wait_ms);
  std::size_t Available() const { return buffer_.size() - start_; }

  const TSocket& socket_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
};

// Waits at most `first_wait_ms` for the message to start and at most
// `rest_wait_ms` for each later piece. kFailed on a closed or broken
// connection and on a frame the prefix check refuses.
TReceiveResult ReceiveMessage(const TSocket& socket, const TSignatureCheck& signatures, std::size_t limit,
                              int first_wait_ms, int rest_wait_ms, std::vector<std::uint8_t>& message);

}  // namespace vedrix
