// The fuzz rig of the server's dispatcher: a live main server in this
// process and, per round, one connection that sends the frames an input
// describes. Every input byte run becomes requests with well-formed frames
// (so that the dispatcher and the handlers' item readers are reached) or,
// on request, raw bytes. After each round a good client must still get its
// answer, and the server must not crash or trip a sanitizer.
//
// Input layout: byte 0 bit 0 logs the connection in first; then records of
// [kind][code low][code high][length][length bytes]: kind bit 0 sends the
// bytes raw instead of as one item of a framed request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "server_test_support.h"

namespace vedrix::fuzz_testing {

class TDispatchFuzzRig {
 public:
  TDispatchFuzzRig() {
    rig_.Server().LoginThrottle().SetLimits({.PerConnection = 1000,
                                             .PerAddress = 1000000,
                                             .Window = std::chrono::seconds(1),
                                             .FirstDelay = std::chrono::milliseconds(0),
                                             .MaxDelay = std::chrono::milliseconds(0)});
    rig_.ChangeSettings([](auto& s) { s.ConnectTimeout = 2; });
    probe_ = rig_.LoggedInClient();
  }

  // Runs one input; returns a text naming what went wrong, empty when the
  // round kept every rule.
  std::string Round(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    {
      test::TRawClient raw(rig_.Port());
      std::size_t at = 1;
      if ((data[0] & 1) != 0) {
        raw.Connect();
        raw.Login("alice", "secret");
      }
      while (at + 4 <= size) {
        const std::uint8_t kind = data[at];
        const auto code = static_cast<std::uint16_t>(data[at + 1] | data[at + 2] << 8);
        const std::size_t length = std::min<std::size_t>(data[at + 3], size - at - 4);
        const std::vector<std::uint8_t> bytes(data + at + 4, data + at + 4 + length);
        at += 4 + length;
        const bool sent = (kind & 1) != 0
                              ? raw.PostBytes(bytes)
                              : raw.Post(code, [&](TMessageWriter& w) { w.Pack(bytes.data(), bytes.size()); });
        if (!sent) break;  // the server has closed the connection
      }
      raw.Drain();
    }
    try {
      test::Request(*probe_, REQUEST_GETSERVERNAME);
      std::string name;
      probe_->Reply().UnpackString(name);
      if (name != "Rig") return "the probe got a wrong answer";
    } catch (const std::exception& e) {
      return std::string("the probe failed: ") + e.what();
    }
    return {};
  }

 private:
  test::TServerRig rig_;
  std::unique_ptr<TRemoteSession> probe_;
};

}  // namespace vedrix::fuzz_testing
