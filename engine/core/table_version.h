#pragma once

// The table format versions a file's version byte can name.

#include <cstdint>
#include <iterator>
#include <string>

namespace vedrix {

// Whether the byte names a version this engine reads (1.00 .. 4.00).
inline bool ValidTableVersion(std::uint8_t VersionByte) { return VersionByte < 7; }

// "1.00", "1.02", ... "4.00"; empty for a byte that names no version.
inline std::string TableVersionToStr(std::uint8_t VersionByte) {
  static constexpr const char* kVersions[] = {"1.00", "1.02", "1.04", "1.08",
                                              "2.00", "3.00", "4.00"};
  return VersionByte < std::size(kVersions) ? kVersions[VersionByte] : std::string();
}

}  // namespace vedrix
