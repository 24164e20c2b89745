// System queries over clock_gettime, uname, gethostname, getcwd and
// getrandom.
#include "platform/system_info.h"

#include <sys/random.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "platform/ansi_text.h"
#include "platform/file_names.h"
#include "platform/os_error.h"

namespace vedrix {

namespace {

// Each query makes a direct kernel or C library call and turns the result into the engine's own
// forms: 32-bit ticks, day-based date-times, scaled integers and Windows-1252 text. Names and
// paths pass through FromSystemText before their length limits apply, so the limits count
// converted bytes. When uname, gethostname, getcwd or getrandom fails, the error is saved as the
// last OS error and the caller gets zero, false or an empty text. The GUID functions build on each
// other: NewGUIDText formats what NewGUID fills.
constexpr std::size_t kMaxPathLength = 260;
constexpr std::size_t kMaxComputerNameLength = 15;
// Days from the date-time origin 1899-12-30 to the Unix epoch 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

// Windows-1252 form of a UTF-8 text from the system; the bytes as they are
// when the text has no Windows-1252 form.
std::string FromSystemText(const std::string& text) {
  std::string ansi;
  return Utf8ToAnsi(text, ansi) ? ansi : text;
}

// Digits at the front of `text` from `pos`; advances `pos`.
std::string TakeDigits(const char* text, std::size_t& pos) {
  // Stops at the first non-digit, the terminating zero included, so pos ends on the separator and
  // an empty result means no digit stood there.
  std::string digits;
  while (text[pos] >= '0' && text[pos] <= '9') digits.push_back(text[pos++]);
  return digits;
}

}  // namespace

std::uint32_t GetTicks() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeping only the low 32 bits makes the count wrap at 2^32, which the unsigned subtraction in
  // TicksElapsed allows for.
  return static_cast<std::uint32_t>(ms);
}

double GetUTCNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const std::int64_t ms = static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  const std::int64_t days = ms / 86400000;
  const std::int64_t ms_of_day = ms % 86400000;
  // Days and remainder are split as integers first. For ms = 129600000, days is 1 and ms_of_day
  // 43200000, giving 25569 + 1 + 0.5 = 25570.5.
  return kUnixEpochDays + static_cast<double>(days) + static_cast<double>(ms_of_day) / 86400000.0;
}

std::int64_t GetOSVersion() {
  utsname names{};
  if (::uname(&names) != 0) {
    SaveLastOSError();
    return 0;
  }
  std::size_t pos = 0;
  const std::string major = TakeDigits(names.release, pos);
  std::string minor;
  if (names.release[pos] == '.') {
    ++pos;
    minor = TakeDigits(names.release, pos);
  }
  // A release that does not start with a digit also gives 0, but without saving an error.
  if (major.empty()) return 0;
  // "major.minor" read back as a number with four decimal places
  std::int64_t value = 0;
  // Nine digits at most, so the multiplication by 10000 cannot overflow.
  std::from_chars(major.data(), major.data() + std::min<std::size_t>(major.size(), 9), value);
  value *= 10000;
  if (!minor.empty()) {
    // the minor digits as the decimals, rounded to four places
    std::string decimals = minor.substr(0, 5);
    // Padding on the right makes the digits a fraction: minor "1" becomes 10000 and adds 1000,
    // minor "15" becomes 15000 and adds 1500.
    decimals.resize(5, '0');
    std::int64_t fifth = 0;
    std::from_chars(decimals.data(), decimals.data() + decimals.size(), fifth);
    // The fifth digit rounds half up: 12345 gives 1235. Minor 99999 gives 10000, which carries
    // into the major number.
    value += (fifth + 5) / 10;
  }
  return value;
}

std::int32_t GetOSPlatform() { return 2; }

std::string GetComputerNameText() {
  char host[256] = {};
  // The last byte is held back and stays zero, so a name cut without a terminator still ends
  // inside the buffer.
  if (::gethostname(host, sizeof host - 1) != 0) {
    SaveLastOSError();
    return {};
  }
  std::string name = FromSystemText(host);
  if (name.size() > kMaxComputerNameLength) name.resize(kMaxComputerNameLength);
  return name;
}

std::string GetTempDirectory() {
  const char* env = std::getenv("TMPDIR");
  std::string folder = (env != nullptr && env[0] != '\0') ? FromSystemText(env) : "/tmp/";
  folder = NormalizeSeparators(folder);
  if (folder.back() != PathDelimiter) folder.push_back(PathDelimiter);
  // Checked after the delimiter is added: 260 characters without a trailing "/" become 261 and
  // give the empty text. No OS error is set here.
  if (folder.size() > kMaxPathLength) return {};
  return folder;
}

std::string GetCurrentDirectoryName() {
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    SaveLastOSError();
    return {};
  }
  // The buffer is larger than the path, so the string is cut at the zero byte getcwd wrote.
  cwd.resize(cwd.find('\0'));
  std::string name = FromSystemText(cwd);
  if (name.size() > kMaxPathLength) {
    // No system call failed at this point, so the error code has to be set explicitly.
    SetLastOSError(ENAMETOOLONG);
    return {};
  }
  return name;
}

bool NewGUID(TGUID& guid) {
  std::uint8_t bytes[16];
  std::size_t filled = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on behind the
  // bytes already filled.
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      SaveLastOSError();
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  // Lowest byte first, whatever the host's byte order: 78 56 34 12 gives 0x12345678.
  guid.Data1 = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
               static_cast<std::uint32_t>(bytes[2]) << 16 |
               static_cast<std::uint32_t>(bytes[3]) << 24;
  guid.Data2 = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
  guid.Data3 = static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
  // version 4 (random) and the variant bits 10
  guid.Data3 = static_cast<std::uint16_t>((guid.Data3 & 0x0FFF) | 0x4000);
  // Six random bits remain, so the fourth group of the text starts with 8, 9, A or B.
  guid.Data4[0] = static_cast<std::uint8_t>((guid.Data4[0] & 0x3F) | 0x80);
  return true;
}

std::string GUIDToText(const TGUID& guid) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(38);
  // Writes exactly `digits` digits, highest nibble first, keeping leading zeros: put(0x1A, 4)
  // appends "001A".
  auto put = [&](std::uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      text.push_back(kHex[(value >> shift) & 0xF]);
  };
  text.push_back('{');
  put(guid.Data1, 8);
  text.push_back('-');
  put(guid.Data2, 4);
  text.push_back('-');
  put(guid.Data3, 4);
  text.push_back('-');
  put(guid.Data4[0], 2);
  put(guid.Data4[1], 2);
  text.push_back('-');
  for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
  text.push_back('}');
  return text;
}

std::string NewGUIDText() {
  TGUID guid;
  return NewGUID(guid) ? GUIDToText(guid) : std::string{};
}

}  // namespace vedrix
