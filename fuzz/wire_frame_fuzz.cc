// Fuzz target of the message reader: the input follows an accepted
// signature (so that the frame checks past it are reached); its first byte
// says whether the frame is deciphered first. Every input must either read
// to its last item or be refused with the framing error. A libFuzzer
// program under clang, a replay driver otherwise (tests/fuzz/replay_driver.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/lib/engine_base.h"
#include "engine/server/wire/wire_reader.h"
#include "tests/fuzz/replay_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vedrix::TDataEngineBase engine;
  static const vedrix::TSignatureCheck signatures;
  static vedrix::TWireCipher cipher;
  if (size == 0) return 0;
  const bool enciphered = (data[0] & 1) != 0;
  std::vector<std::uint8_t> message(signatures.Own().begin(), signatures.Own().end());
  message.insert(message.end(), data + 1, data + size);
  vedrix::TMessageReader reader;
  try {
    reader.BeginUnpack(std::move(message),
                       {.Signatures = &signatures, .Cipher = enciphered ? &cipher : nullptr, .Limit = 1u << 20});
    while (reader.RemainingReplySize() > 0) reader.SkipUnpack();
  } catch (const vedrix::EVEDRIXEngineError& e) {
    if (e.ErrorCode() != vedrix::kWireFramingError) std::abort();
  }
  return 0;
}

#ifndef VEDRIX_LIBFUZZER
int main(int argc, char** argv) {
  return vedrix::fuzz_testing::ReplayOrRunRounds(
      argc, argv, 10000,
      [](const std::uint8_t* data, std::size_t size, const std::string&) { LLVMFuzzerTestOneInput(data, size); },
      [](std::mt19937& random) { return vedrix::fuzz_testing::RandomBytes(random, 512); });
}
#endif
