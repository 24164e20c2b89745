// The 34-byte BCD record: its byte layout, exact conversion to and from
// currency, damaged records, and the older format's BCD integers.
#include "engine/lib/bcd.h"

#include <array>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "platform/exceptions.h"

namespace vedrix {
namespace {

using Record = std::array<std::uint8_t, kBcdSize>;

// Digits are packed from byte 2 on, high nibble first, and the bytes after them stay zero. Make(5,
// 3, {0x12, 0x34, 0x50}) is thus the five digits 12345 with three places, 12.345. At most 32 digit
// bytes fit behind the two header bytes.
Record Make(std::uint8_t precision, std::uint8_t sign_places, std::initializer_list<std::uint8_t> digits) {
  Record r{};
  r[0] = precision;
  r[1] = sign_places;
  std::size_t i = 2;
  for (std::uint8_t d : digits) r[i++] = d;
  return r;
}

TEST(BcdTest, WritesThirtyTwoDigitsRightAlignedWithSignAndPlaces) {
  Record r;
  r.fill(0xAA);  // every byte is rewritten
  ASSERT_TRUE(CurrToBCDValue(2, 15000, r.data()));  // 1.5 -> 150 with 2 places
  Record expected{};
  expected[0] = 32;
  expected[1] = 0x02;
  expected[16] = 0x01;  // digits 29 (low nibble), 30 and 31
  expected[17] = 0x50;
  EXPECT_EQ(r, expected);

  // Only byte 1 may change with the sign: 0x80 joined to the two places gives 0x82, while the
  // digits hold the magnitude.
  ASSERT_TRUE(CurrToBCDValue(2, -15000, r.data()));
  expected[1] = 0x82;
  EXPECT_EQ(r, expected);

  // Zero is never negative.
  ASSERT_TRUE(CurrToBCDValue(0, -4000, r.data()));  // -0.4 rounds to -0
  EXPECT_EQ(r[1], 0x00);
}

// Currency counts ten-thousandths, so 25000 is 2.5 and goes to 2, 35000 is 3.5 and goes to 4, but
// 25001 is past the tie and goes to 3. With four or more decimals nothing is dropped.
TEST(BcdTest, FewerThanFourDecimalsRoundTiesToEven) {
  struct Case {
    std::uint8_t decimals;
    Currency in;
    Currency out;
  } cases[] = {
      {0, 25000, 20000}, {0, 35000, 40000}, {0, -25000, -20000}, {0, 25001, 30000},
      {2, 12350, 12400}, {2, 12250, 12200}, {2, 12251, 12300},   {3, 5, 0},
      {3, 15, 20},       {4, 12345, 12345}, {9, 12345, 12345},   {17, std::numeric_limits<Currency>::max(), std::numeric_limits<Currency>::max()},
  };
  for (const Case& c : cases) {
    Record r;
    ASSERT_TRUE(CurrToBCDValue(c.decimals, c.in, r.data())) << c.in;
    // The mask removes the sign bit and bit 6, so the negative case compares its places alone.
    EXPECT_EQ(r[1] & 0x3F, c.decimals);
    EXPECT_EQ(BCDToCurrValue(r.data()), c.out) << c.in << " with " << int(c.decimals);
  }
}

TEST(BcdTest, RandomCurrencyValuesRoundTripWithFourOrMoreDecimals) {
  std::mt19937_64 rng(34);
  for (int i = 0; i < 5000; ++i) {
    Currency c = static_cast<Currency>(rng());
    // A 64-bit currency has at most 15 digits before the point, and 15 + 17 places fill the 32
    // digits exactly.
    std::uint8_t decimals = static_cast<std::uint8_t>(4 + rng() % 14);  // 4..17 fit 32 digits
    Record r;
    ASSERT_TRUE(CurrToBCDValue(decimals, c, r.data()));
    Currency back = 0;
    ASSERT_TRUE(TryBCDToCurrValue(r.data(), back));
    ASSERT_EQ(back, c);
  }
}

TEST(BcdTest, ValuesThatNeedMoreThanThirtyTwoDigitsAreRefused) {
  Record r;
  r.fill(0x11);
  EXPECT_FALSE(CurrToBCDValue(20, 10000000000000LL * 10000, r.data()));  // 14 + 20 digits
  // A refusal still writes the record: the 0x11 filling must be gone and all bytes zero.
  EXPECT_EQ(r, Record{});
  EXPECT_FALSE(CurrToBCDValue(64, 1, r.data()));
}

TEST(BcdTest, ReadsRecordsOfAnyPrecisionAndRejectsDamagedOnes) {
  struct Case {
    Record record;
    bool ok;
    Currency value;
  } cases[] = {
      {Make(5, 3, {0x12, 0x34, 0x50}), true, 123450},          // 12.345
      {Make(5, 0x83, {0x12, 0x34, 0x50}), true, -123450},
      {Make(5, 0x43, {0x12, 0x34, 0x50}), true, 123450},       // bit 6 is not the sign
      {Make(7, 6, {0x12, 0x34, 0x56, 0x70}), true, 12346},     // 1.234567 rounds
      {Make(5, 5, {0x00, 0x00, 0x50}), true, 0},               // 0.00005, tie to even
      {Make(5, 5, {0x00, 0x01, 0x50}), true, 2},               // 0.00015
      {Make(3, 0, {0x12, 0x3F}), true, 1230000},               // nibbles past the precision are ignored
      {Make(0, 0xFF, {0xFF, 0xFF}), true, 0},                  // precision 0 is zero
      {Make(2, 10, {0x12}), true, 0},                          // places beyond the digits
      {Make(3, 0, {0x1A, 0x30}), false, 0},                    // a nibble above 9
      {Make(65, 0, {}), false, 0},
      {Make(19, 0, {0x92, 0x23, 0x37, 0x20, 0x36, 0x85, 0x47, 0x75, 0x80, 0x70}), false, 0},
  };
  for (const Case& c : cases) {
    // The start value 42 shows that a failed read sets the result to zero instead of leaving it
    // alone.
    Currency value = 42;
    EXPECT_EQ(TryBCDToCurrValue(c.record.data(), value), c.ok);
    EXPECT_EQ(value, c.value);
  }
  // The longest precision, 64 digits, fills all 32 digit bytes; its value is far beyond 64 bits,
  // so the reader must notice the overflow rather than wrap.
  Record all_nines;
  all_nines.fill(0x99);
  all_nines[0] = 64;
  all_nines[1] = 0;
  Currency value;
  EXPECT_FALSE(TryBCDToCurrValue(all_nines.data(), value));
  EXPECT_THROW(BCDToCurrValue(all_nines.data()), EConvertError);
}

// The last decimal digit counts the places and the digits before it are the number: 521 is 52 with
// one place, 5.2, and 52 is 5 with two places, 0.05. A lone 7 has no digits left and is zero.
TEST(BcdTest, LegacyIntegersCarryTheirPlacesInTheLastDigit) {
  struct Case {
    std::int64_t legacy;
    Currency value;
  } cases[] = {
      {521, 52000},  {52, 500},     {7, 0},          {-521, -52000},
      {10, 10000},   {1234565, 12346},  // 1.23456 rounded to four decimals
      {std::numeric_limits<std::int64_t>::min(), -92233720368548},  // 9223372036854775.80 x 10^-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LegacyBCDToCurr(c.legacy), c.value) << c.legacy;
  }
  // The last digit 0 leaves 922337203685477580 whole units, about a thousand times the largest
  // currency.
  EXPECT_THROW(LegacyBCDToCurr(9223372036854775800LL), EConvertError);  // no places, too large
}

}  // namespace
}  // namespace vedrix
