// CRC-32C (Castagnoli): the check value of journals. Computed with the
// processor's CRC32 instruction where it has one (SSE 4.2), else eight
// bytes a step from tables; both give the same value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vedrix {

// The CRC-32C of `size` bytes, continued from `crc` (0 to start).
std::uint32_t Crc32c(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);
// The same from tables alone (what processors without the instruction use).
std::uint32_t Crc32cPortable(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace vedrix
