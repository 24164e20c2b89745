// The message channel over a connected pair of sockets: whole messages come
// out however the bytes arrive (at once, several in one write, in pieces
// with pauses between them), a quiet connection times out, and a connection
// closed before or inside a message fails.
#include "engine/server/wire/message_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "engine/server/wire/socket.h"
#include "engine/server/wire/wire_format.h"
#include "wire_test_support.h"

namespace vedrix {
namespace {

class MessageChannelTest : public test::WireTest {
 protected:
  void SetUp() override {
    int fds[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    reading_ = TSocket(fds[0]);
    writing_ = TSocket(fds[1]);
  }

  // A finished message whose one item is `payload_size` bytes of `fill`.
  std::vector<std::uint8_t> Message(std::size_t payload_size, std::uint8_t fill) {
    writer_.BeginPack();
    const std::vector<std::uint8_t> payload(payload_size, fill);
    writer_.Pack(payload.data(), payload.size());
    return Finish(writer_, 10, TPackOptions{});
  }

  void Write(std::span<const std::uint8_t> bytes) { ASSERT_TRUE(writing_.SendAll(bytes)); }

  TReceiveResult Receive(TMessageChannel& channel, std::vector<std::uint8_t>& message, int wait_ms = 2000) {
    return channel.Receive(signatures_, kDefaultMessageLimit, wait_ms, wait_ms, message);
  }

  TSocket reading_;
  TSocket writing_;
};

TEST_F(MessageChannelTest, MessagesComeOutWholeHoweverTheBytesArrive) {
  // A small one, one larger than a single read, and a third written in the
  // same write as the second.
  const std::vector<std::uint8_t> first = Message(10, 0x11);
  const std::vector<std::uint8_t> second = Message(100000, 0x22);
  const std::vector<std::uint8_t> third = Message(3, 0x33);
  std::vector<std::uint8_t> joined = second;
  joined.insert(joined.end(), third.begin(), third.end());

  TMessageChannel channel(reading_);
  std::vector<std::uint8_t> message;
  Write(first);
  ASSERT_EQ(Receive(channel, message), TReceiveResult::kComplete);
  EXPECT_EQ(message, first);

  // The second and third, sent in pieces with pauses: within the frame's
  // prefix, inside the item and across the boundary between the two.
  std::thread sender([&] {
    const std::size_t cuts[] = {0, 5, 40, 70000, second.size() + 2, joined.size()};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      writing_.SendAll(std::span<const std::uint8_t>(joined).subspan(cuts[i], cuts[i + 1] - cuts[i]));
    }
  });
  const TReceiveResult second_result = Receive(channel, message);
  const std::vector<std::uint8_t> second_read = message;
  const TReceiveResult third_result = Receive(channel, message);
  sender.join();
  ASSERT_EQ(second_result, TReceiveResult::kComplete);
  EXPECT_EQ(second_read, second);
  ASSERT_EQ(third_result, TReceiveResult::kComplete);
  EXPECT_EQ(message, third);
}

TEST_F(MessageChannelTest, QuietConnectionTimesOutAndKeepsWorking) {
  TMessageChannel channel(reading_);
  std::vector<std::uint8_t> message;
  EXPECT_EQ(Receive(channel, message, 30), TReceiveResult::kTimeout);
  const std::vector<std::uint8_t> sent = Message(20, 0x44);
  Write(sent);
  ASSERT_EQ(Receive(channel, message), TReceiveResult::kComplete);
  EXPECT_EQ(message, sent);
}

TEST_F(MessageChannelTest, ClosedConnectionFails) {
  struct TCase {
    const char* name;
    std::size_t bytes_before_close;  // of one message
  };
  const TCase cases[] = {{"nothing sent", 0}, {"inside the prefix", 6}, {"inside the item", 50}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::vector<std::uint8_t> sent = Message(200, 0x55);
    if (c.bytes_before_close > 0) Write(std::span<const std::uint8_t>(sent).first(c.bytes_before_close));
    writing_.Close();
    TMessageChannel channel(reading_);
    std::vector<std::uint8_t> message;
    EXPECT_EQ(Receive(channel, message), TReceiveResult::kFailed);
  }
}

// A message larger than PacedAbove must keep arriving: each further
// PaceBytes within PaceMs. One that keeps that pace comes out however long
// it takes in all, and a small one is not paced; one that stalls after most
// of its bytes, going on a byte now and then, fails at its pace, also while
// a refused one is read and dropped.
TEST_F(MessageChannelTest, LargeMessagesMustKeepTheirPace) {
  struct TCase {
    const char* name;
    std::size_t payload;
    std::size_t at_once;  // bytes sent first, the rest in pieces
    std::size_t piece;
    int pause_ms;         // before each piece
    bool refuse;
    TReceiveResult expected;
  };
  const TCase cases[] = {
      {"keeps its pace", 12000, 0, 2048, 100, false, TReceiveResult::kComplete},
      {"small and slow", 500, 0, 250, 900, false, TReceiveResult::kComplete},
      {"stalls", 12000, 11950, 1, 100, false, TReceiveResult::kFailed},
      {"stalls while dropped", 12000, 11950, 1, 100, true, TReceiveResult::kFailed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::vector<std::uint8_t> sent = Message(c.payload, 0x66);
    std::thread sender([&] {
      Write(std::span<const std::uint8_t>(sent).first(c.at_once));
      // At most 30 pieces: a stalled message is never finished.
      for (std::size_t done = c.at_once, pieces = 0; done < sent.size() && pieces < 30; ++pieces) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
        const std::size_t n = std::min(c.piece, sent.size() - done);
        if (!writing_.SendAll(std::span<const std::uint8_t>(sent).subspan(done, n))) break;
        done += n;
      }
    });
    TMessageChannel channel(reading_);
    std::vector<std::uint8_t> message;
    const auto start = std::chrono::steady_clock::now();
    const TReceiveResult result =
        channel.Receive(signatures_,
                        {.FirstWaitMs = 2000,
                         .RestWaitMs = 5000,
                         .Admit = [&](std::size_t) { return !c.refuse; },
                         .DiscardRefused = true,
                         .PacedAbove = 1000,
                         .PaceBytes = 4096,
                         .PaceMs = 600},
                        message);
    const auto took = std::chrono::steady_clock::now() - start;
    reading_.Close();
    sender.join();
    EXPECT_EQ(result, c.expected);
    if (c.expected == TReceiveResult::kComplete) {
      EXPECT_EQ(message, sent);
    }
    // Without the pace the stalled ones would wait for pieces that come.
    if (c.expected == TReceiveResult::kFailed) {
      EXPECT_LT(took, std::chrono::milliseconds(2500));
    }
  }
}

}  // namespace
}  // namespace vedrix
