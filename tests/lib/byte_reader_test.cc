// The byte reader of streams and packed trees never passes the end of its
// bytes: a take of more than is left answers nothing and does not move, so
// that a damaged length cannot make a reader run beyond its input.
#include "engine/lib/fixed_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace vedrix {
namespace {

TEST(ByteReaderTest, TakesStopAtTheEndWithoutMoving) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
  TByteReader reader(bytes.data(), bytes.size());
  const std::uint8_t* first = reader.Take(2);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[0], 1);
  EXPECT_EQ(reader.Position(), 2u);
  EXPECT_EQ(reader.Remaining(), 3u);

  struct Case {
    const char* What;
    std::size_t Count;
  };
  const Case too_many[] = {
      {"one more than is left", 4},
      {"a length near the largest size, which must not wrap the position",
       std::numeric_limits<std::size_t>::max() - 1},
      {"the largest size", std::numeric_limits<std::size_t>::max()},
  };
  for (const Case& c : too_many) {
    SCOPED_TRACE(c.What);
    EXPECT_FALSE(reader.Has(c.Count));
    EXPECT_EQ(reader.Take(c.Count), nullptr);
    EXPECT_EQ(reader.Position(), 2u) << "a refused take does not move";
  }

  const std::uint8_t* rest = reader.Take(3);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest[2], 5);
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_NE(reader.Take(0), nullptr) << "nothing is always there";
  EXPECT_EQ(reader.Take(1), nullptr);
  EXPECT_EQ(reader.Position(), bytes.size());
}

}  // namespace
}  // namespace vedrix
