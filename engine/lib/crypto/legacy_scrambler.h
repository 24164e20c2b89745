// The engine's legacy byte scrambler: a symmetric XOR with a rolling 16-bit
// key. It protects nothing; it is kept only to read and write the passwords
// and descriptions of table headers of the older format and the strings of
// the oldest server configuration files, whose callers own the key bytes.
#pragma once

#include <cstdint>

namespace vedrix {

// Scrambles Count bytes of Buffer in place: each byte is XORed with the
// current high and low key bytes, after which the low key byte is
// incremented and the high key byte decremented (both modulo 256). Calling
// it again with the same key bytes restores the data. Count <= 0 changes
// nothing.
void ScrambleBuffer(void* Buffer, std::int32_t Count, std::uint8_t KeyLow, std::uint8_t KeyHigh);

}  // namespace vedrix
