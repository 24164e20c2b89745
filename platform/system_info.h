// Queries of the running system: tick count, UTC time, OS version, computer
// name, temporary and current folder, and GUIDs.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vedrix {

// Milliseconds since an arbitrary start (CLOCK_MONOTONIC), wrapping at 2^32.
std::uint32_t GetTicks();

// Now - Start in 32-bit arithmetic: right across one wrap of the count.
inline std::uint32_t TicksElapsed(std::uint32_t Start, std::uint32_t Now) { return Now - Start; }

// The current UTC date and time as a date-time value (days since
// 1899-12-30, the time of day as the fraction), to the millisecond.
double GetUTCNow();

// Kernel major and minor version as a currency value (scaled by 10,000):
// major 6, minor 1 gives 61000 (6.1). The minor number reads as the digits
// after the decimal point, so minor 10 also gives 6.1.
std::int64_t GetOSVersion();

// The platform ID: 2 (an NT-class system, never the Windows 9x family).
std::int32_t GetOSPlatform();

// The host name cut to 15 characters.
std::string GetComputerNameText();

// $TMPDIR (when set and not empty) else "/tmp/", always ending in "/".
// Empty when the result would be longer than 260 characters.
std::string GetTempDirectory();

// The current folder (without trailing "/" unless it is the root). Empty,
// with the last OS error set, when it cannot be read or is longer than 260
// characters.
std::string GetCurrentDirectoryName();

// A GUID in its in-memory layout: Data1-Data3 as numbers, Data4 as bytes.
struct TGUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};
};

// A new random (version 4) GUID from 16 bytes of getrandom: the top nibble
// of Data3 is 4 and the top two bits of Data4[0] are 10. Returns false (the
// last OS error set) when the system gives no random bytes.
bool NewGUID(TGUID& guid);

// The 38-character text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-
// case hexadecimal digits: Data1, Data2, Data3, Data4[0..1], Data4[2..7].
std::string GUIDToText(const TGUID& guid);

// NewGUID as text; empty when no GUID can be made.
std::string NewGUIDText();

}  // namespace vedrix
