// Ticks, UTC time, OS version, names and folders, GUIDs, the pseudo-random
// generator and the zero-filling buffers.
#include "platform/system_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>

#include "platform/buffers.h"
#include "platform/random.h"

namespace vedrix {
namespace {

TEST(TicksTest, ElapsedIsRightAcrossTheWrap) {
  // The difference is taken modulo 2 to the 32nd: 296 ticks reach zero and 200 more follow, giving
  // 496.
  EXPECT_EQ(TicksElapsed(0xFFFFFFFFu - 295u, 200u), 496u);  // 296 ticks before the wrap
  EXPECT_EQ(TicksElapsed(1000u, 1500u), 500u);
  const std::uint32_t start = GetTicks();
  // The pause is 30 million nanoseconds, which is 30 ticks of a millisecond. The upper bound is
  // wide so that a busy machine does not fail the test.
  struct timespec pause {
    0, 30 * 1000 * 1000
  };
  nanosleep(&pause, nullptr);
  const std::uint32_t elapsed = TicksElapsed(start, GetTicks());
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 60000u);
}

TEST(UtcNowTest, AgreesWithTheSystemClock) {
  // Days are counted so that 1 January 1970 is day 25569; dividing the seconds by 86400 gives the
  // days since. The tolerance of two seconds covers time() dropping fractions and the gap between
  // the two calls.
  const double expected = 25569.0 + static_cast<double>(std::time(nullptr)) / 86400.0;
  EXPECT_NEAR(GetUTCNow(), expected, 2.0 / 86400.0);
}

TEST(OsVersionTest, KernelMajorAndMinorAsCurrency) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  int major = 0, minor = 0;
  ASSERT_EQ(std::sscanf(names.release, "%d.%d", &major, &minor), 2);
  // The minor number forms the decimals of a value scaled by 10000, so it is padded to four
  // digits. Kernel 5.15 gives 50000 + 1500 = 51500, and 6.1 gives 60000 + 1000 = 61000.
  std::int64_t minor_scaled = minor;
  int digits = minor < 10 ? 1 : minor < 100 ? 2 : 3;
  for (int i = digits; i < 4; ++i) minor_scaled *= 10;
  EXPECT_EQ(GetOSVersion(), std::int64_t{major} * 10000 + minor_scaled) << names.release;
  EXPECT_EQ(GetOSPlatform(), 2);
}

TEST(FoldersTest, TempFolderEndsInADelimiterAndFollowsTmpdir) {
  const char* saved = std::getenv("TMPDIR");
  // The value is copied before the first setenv, which may invalidate the pointer from getenv.
  // Afterwards the pointer only tells whether the variable was set.
  const std::string saved_value = saved ? saved : "";
  ::setenv("TMPDIR", "/var/tmp/vedrix", 1);
  EXPECT_EQ(GetTempDirectory(), "/var/tmp/vedrix/");
  ::setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(GetTempDirectory(), "/var/tmp/");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(GetTempDirectory(), "/tmp/");
  ::setenv("TMPDIR", ("/" + std::string(300, 'x')).c_str(), 1);
  // A folder name of 301 characters is refused with an empty result, not cut short.
  EXPECT_EQ(GetTempDirectory(), "");
  if (saved) {
    ::setenv("TMPDIR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  const std::string cwd = GetCurrentDirectoryName();
  EXPECT_FALSE(cwd.empty());
  EXPECT_EQ(cwd[0], '/');
  const std::string host = GetComputerNameText();
  EXPECT_FALSE(host.empty());
  EXPECT_LE(host.size(), 15u);
}

TEST(GuidTest, TextFormOfAKnownValue) {
  TGUID guid;
  guid.Data1 = 0x0123ABCD;
  guid.Data2 = 0x00EF;
  guid.Data3 = 0x4A5B;
  // The first two bytes of Data4 form the fourth group and the other six the last; every field is
  // padded with zeros to its full width.
  guid.Data4 = {0x8C, 0x01, 0x02, 0x03, 0xFE, 0xDC, 0xBA, 0x98};
  EXPECT_EQ(GUIDToText(guid), "{0123ABCD-00EF-4A5B-8C01-0203FEDCBA98}");
}

TEST(GuidTest, NewGuidsAreRandomVersionFour) {
  // The fixed 4 is the version digit, and 8, 9, A or B carries the variant bits. The 38 characters
  // are 32 digits, 4 hyphens and 2 braces.
  const std::regex form(
      "\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string text = NewGUIDText();
    ASSERT_EQ(text.size(), 38u);
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(RandomGeneratorTest, FollowsTheOriginalRecurrence) {
  // state := state * 134775813 + 1; draw = (state * range) >> 32
  TRandomGenerator from_zero(0);
  // The state advances before each draw. From 0 it becomes 1, and 1 * 100 >> 32 is 0; then it is
  // 134775814, and times 100 that gives 3.
  const std::uint32_t ranges[] = {100, 100, 100, 90, 90, 0xFFFFFFFFu, 7};
  const std::uint32_t expected_zero[] = {0, 3, 86, 18, 24, 2884733761u, 2};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(from_zero.Random(ranges[i]), expected_zero[i]) << i;

  TRandomGenerator seeded(12345);
  const std::uint32_t expected_seeded[] = {34, 26, 7, 49, 57, 30, 39, 7};
  for (std::uint32_t want : expected_seeded) EXPECT_EQ(seeded.Random(90), want);
  EXPECT_EQ(seeded.Seed(), 340655249u);

  // The state wraps at 32 bits: the largest value acts as -1, so the next state is 2 to the 32nd
  // minus 134775812, or 4160191484. Times 1000 and shifted, that is 968.
  TRandomGenerator top(0xFFFFFFFFu);
  EXPECT_EQ(top.Random(1000), 968u);
  EXPECT_EQ(top.Seed(), 4160191484u);
  EXPECT_EQ(top.Random(0), 0u);
}

TEST(BuffersTest, ResizeGrowsZeroFilledShrinksOnRequestAndFrees) {
  std::unique_ptr<std::uint8_t[]> buffer;
  std::int64_t size = 0;
  ResizeBuffer(100, buffer, size, false);
  ASSERT_EQ(size, 100);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(buffer[i], 0);
    // Non-zero contents tell kept bytes from the zero fill after the buffer grows.
    buffer[i] = static_cast<std::uint8_t>(i + 1);
  }
  ResizeBuffer(300, buffer, size, false);
  ASSERT_EQ(size, 300);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(buffer[i], i + 1);
  for (int i = 100; i < 300; ++i) EXPECT_EQ(buffer[i], 0);

  const std::uint8_t* before = buffer.get();
  // Without the last argument set, a smaller size changes nothing: the recorded size stays 300 and
  // the block is the same one.
  ResizeBuffer(100, buffer, size, false);
  EXPECT_EQ(size, 300);
  EXPECT_EQ(buffer.get(), before);
  ResizeBuffer(100, buffer, size, true);
  EXPECT_EQ(size, 100);
  EXPECT_EQ(buffer[99], 100);

  // Size 0 frees the buffer even when shrinking was not requested.
  ResizeBuffer(0, buffer, size, false);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(buffer, nullptr);
}

TEST(BuffersTest, RoundUpToMultiple) {
  struct Case {
    std::int64_t value, multiple, expected;
  };
  // Rounding goes upward, towards zero for negative values: -5 becomes -4, not -8. Exact
  // multiples, 0 included, stay as they are.
  const Case cases[] = {{512, 512, 512},   {513, 512, 1024}, {0, 512, 0},
                        {1, 65536, 65536}, {-5, 4, -4},      {-8, 4, -8}};
  for (const Case& c : cases) {
    EXPECT_EQ(RoundUpToMultiple(c.value, c.multiple), c.expected) << c.value << " " << c.multiple;
  }
}

}  // namespace
}  // namespace vedrix
