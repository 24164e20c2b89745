// The engine's legacy byte scrambler (see legacy_scrambler.h).
#include "engine/lib/crypto/legacy_scrambler.h"

namespace vedrix {

void ScrambleBuffer(void* Buffer, std::int32_t Count, std::uint8_t KeyLow, std::uint8_t KeyHigh) {
  auto* bytes = static_cast<std::uint8_t*>(Buffer);
  for (std::int32_t i = 0; i < Count; ++i) {
    bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ KeyHigh ^ KeyLow);
    ++KeyLow;
    --KeyHigh;
  }
}

}  // namespace vedrix
