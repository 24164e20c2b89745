// Shared pieces of the message tests: an engine object for raised errors,
// signatures and a helper that builds, finishes and reads back one message.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/lib/engine_base.h"
#include "engine/server/wire/wire_reader.h"
#include "engine/server/wire/wire_writer.h"

namespace vedrix::test {

inline TMD5Digest DigestOf(std::string_view text) {
  TMD5Digest digest;
  MD5DigestString(text, digest);
  return digest;
}

// Runs `body` and returns the engine error code it raised (0 for none).
inline TEngineErrorCode RaisedCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const EVEDRIXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class WireTest : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> Finish(TMessageWriter& writer, std::uint16_t code, const TPackOptions& options) {
    const auto bytes = writer.EndPack(code, options);
    return {bytes.begin(), bytes.end()};
  }

  TDataEngineBase engine_;
  TSignatureCheck signatures_{};
  TMessageWriter writer_{signatures_.Own()};
  TMessageReader reader_;
};

}  // namespace vedrix::test
