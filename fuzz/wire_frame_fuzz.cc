// libFuzzer target of the message reader: the input follows an accepted
// signature (so that the frame checks past it are reached); its first byte
// says whether the frame is deciphered first. Every input must either read
// to its last item or be refused with the framing error.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/lib/engine_base.h"
#include "engine/server/wire/wire_reader.h"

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
