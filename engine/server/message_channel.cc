// Message framing off the socket.
#include "engine/server/message_channel.h"

#include "engine/lib/engine_error.h"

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
  message.resize(static_cast<std::size_t>(total));
  const std::span<std::uint8_t> rest(message.data() + kCompressionOffset, message.size() - kCompressionOffset);
  if (socket.ReceiveExact(rest, rest_wait_ms) != TSocketWait::kReady) return TReceiveResult::kFailed;
  return TReceiveResult::kComplete;
}

}  // namespace vedrix
