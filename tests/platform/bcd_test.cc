// The 34-byte BCD record: its byte layout, exact conversion to and from
// currency, damaged records, and the older format's BCD integers.
#include "platform/bcd.h"

#include <array>
#include <vector>
#include <string>
#include <cstring>
#include <algorithm>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "platform/float_text.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

using Record = std::array<std::uint8_t, kBcdSize>;

// Digit bytes go in from byte 2, two digits to a byte with the high nibble first, and the ones not
// given stay zero. At most 32 may be passed, since nothing checks the index against the end of the
// record.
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

  // Only the sign changes for -1.5: bit 7 is set beside the two places, 0x80 | 0x02 = 0x82, while
  // the digit bytes stay as they were.
  ASSERT_TRUE(CurrToBCDValue(2, -15000, r.data()));
  expected[1] = 0x82;
  EXPECT_EQ(r, expected);

  // Zero is never negative.
  ASSERT_TRUE(CurrToBCDValue(0, -4000, r.data()));  // -0.4 rounds to -0
  // Both the sign bit and the places are zero, so the sign must be taken after rounding; taken
  // from the input it would give 0x80.
  EXPECT_EQ(r[1], 0x00);
}

// A Currency counts ten-thousandths, so 25000 is 2.5 and goes to 2, while 35000 is 3.5 and goes to
// 4. With two decimals 12350 is 123.5 hundredths and becomes 124, or 12400; 12251 is past the tie
// and goes up to 12300. The largest value with 17 decimals has 19 digits plus 13 zeros, exactly
// the 32 that fit.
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
    // The mask drops the sign bit, which is set for the negative case.
    EXPECT_EQ(r[1] & 0x3F, c.decimals);
    EXPECT_EQ(BCDToCurrValue(r.data()), c.out) << c.in << " with " << int(c.decimals);
  }
}

TEST(BcdTest, RandomCurrencyValuesRoundTripWithFourOrMoreDecimals) {
  // A fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937_64 rng(34);
  for (int i = 0; i < 5000; ++i) {
    Currency c = static_cast<Currency>(rng());
    std::uint8_t decimals = static_cast<std::uint8_t>(4 + rng() % 14);  // 4..17 fit 32 digits
    Record r;
    ASSERT_TRUE(CurrToBCDValue(decimals, c, r.data()));
    Currency back = 0;
    ASSERT_TRUE(TryBCDToCurrValue(r.data(), back));
    ASSERT_EQ(back, c);
  }
}

TEST(BcdTest, ValuesThatNeedMoreThanThirtyTwoDigitsAreRefused) {
  // Filled with nonzero bytes first, so the comparison below shows that a refusal clears the whole
  // record and does not just leave it alone.
  Record r;
  r.fill(0x11);
  EXPECT_FALSE(CurrToBCDValue(20, 10000000000000LL * 10000, r.data()));  // 14 + 20 digits
  EXPECT_EQ(r, Record{});
  // The places are kept in six bits, so 63 is the highest count that can be stored.
  EXPECT_FALSE(CurrToBCDValue(64, 1, r.data()));
}

// A record is written only when it reads back: rounding to fewer than four
// decimals must not carry a value past the ends of the currency range.
TEST(BcdTest, ValuesThatRoundOutOfTheCurrencyRangeAreRefused) {
  constexpr Currency kMax = std::numeric_limits<Currency>::max();  // 922337203685477.5807
  constexpr Currency kMin = std::numeric_limits<Currency>::min();
  // At 0 decimals kMax would round up to ...478, past the end. kMax - 808 ends in .4999 and rounds
  // down to ...477; kMax - 807 ends in .5000, a tie that goes to the even ...478 and is refused.
  // At 2 decimals .5807 becomes .58, which fits, but at 3 it becomes .581, which does not.
  struct Case {
    std::uint8_t decimals;
    Currency in;
    bool ok;
  } cases[] = {
      {0, kMax, false},        {0, kMin, false},        {0, kMax - 5807, true},
      {0, kMax - 808, true},   {0, kMax - 807, false},  {1, kMax, false},
      {2, kMax, true},         {3, kMax, false},        {3, kMin, false},
      {2, kMin, true},         {4, kMax, true},         {4, kMin, true},
  };
  for (const Case& c : cases) {
    Record r;
    r.fill(0x11);
    EXPECT_EQ(CurrToBCDValue(c.decimals, c.in, r.data()), c.ok) << c.in << " / " << int(c.decimals);
    if (!c.ok) {
      EXPECT_EQ(r, Record{}) << c.in;
    }
  }
  // Covers about two whole units at each end of the range. The step of 7 shares no factor with 10,
  // so the last digits vary and values fall on both sides of the rounding points.
  for (std::uint8_t decimals = 0; decimals < 4; ++decimals) {
    for (Currency offset = 0; offset < 20000; offset += 7) {
      for (Currency value : {kMax - offset, kMin + offset}) {
        Record r;
        // A refusal is a valid answer here; the rule under test is that whatever was written can
        // be read back.
        if (!CurrToBCDValue(decimals, value, r.data())) continue;
        Currency back = 0;
        ASSERT_TRUE(TryBCDToCurrValue(r.data(), back)) << value << " / " << int(decimals);
      }
    }
  }
}

TEST(BcdTest, ReadsRecordsOfAnyPrecisionAndRejectsDamagedOnes) {
  // The first byte counts the digits to read and the low six bits of the second say how many of
  // them are decimals. {0x12, 0x34, 0x50} with 5 and 3 is 12345 with three places, 12.345, stored
  // as 123450. The last record holds 9223372036854775807 as a whole number, which no longer fits
  // once scaled by 10000.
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
    // Starts at a value that no case expects, so a rejected record must set it to 0 to pass.
    Currency value = 42;
    EXPECT_EQ(TryBCDToCurrValue(c.record.data(), value), c.ok);
    EXPECT_EQ(value, c.value);
  }
  // Each nibble is a valid digit and 64 is the highest precision accepted, so the refusal can come
  // only from the size of the number.
  Record all_nines;
  all_nines.fill(0x99);
  all_nines[0] = 64;
  all_nines[1] = 0;
  Currency value;
  EXPECT_FALSE(TryBCDToCurrValue(all_nines.data(), value));
  EXPECT_THROW(BCDToCurrValue(all_nines.data()), EConvertError);
}

// The last decimal digit is the number of places and the rest are the digits: 521 is 52 with one
// place, 5.2, or 52000 as Currency. 52 is 5 with two places, 0.05, and 7 has no digits left, so it
// is zero.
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
  EXPECT_THROW(LegacyBCDToCurr(9223372036854775800LL), EConvertError);  // no places, too large
}

// The straightforward text-based conversions, kept as the reference.
bool ReferenceCurrToBCD(std::uint8_t decimals, Currency value, std::uint8_t* buffer) {
  // Cleared before the first check, so each refusal below leaves an all-zero record; the digit
  // loop also relies on it, because it ORs nibbles in.
  std::memset(buffer, 0, kBcdSize);
  if (decimals > 63) return false;
  // The value scaled to `decimals` places, as an unsigned magnitude with up
  // to 32 digits.
  bool negative = value < 0;
  // Negated as unsigned, because the lowest Currency has no positive counterpart in 64 signed
  // bits.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                                     : static_cast<std::uint64_t>(value);
  // Drops the surplus places by division: for 2 decimals the divisor is 100, so 12350 gives
  // quotient 123 and remainder 50, a tie that rounds to 124.
  if (decimals < 4) {
    std::int64_t divisor = 1;
    for (int i = decimals; i < 4; ++i) divisor *= 10;
    std::int64_t signed_value = value;
    std::int64_t q = signed_value / divisor;
    std::int64_t r = signed_value % divisor;
    std::int64_t rounded = RoundQuotientHalfEven(q, r, divisor);
    // Compared in long double because the product can exceed 64 bits: kMax at 0 decimals rounds to
    // 922337203685478, and 10000 times that is above the largest Currency.
    if (static_cast<long double>(rounded) * divisor > static_cast<long double>(std::numeric_limits<Currency>::max()) ||
        static_cast<long double>(rounded) * divisor < static_cast<long double>(std::numeric_limits<Currency>::min())) {
      return false;
    }
    // The sign is taken again from the rounded value, since a small negative such as -4000 at 0
    // decimals has become zero.
    negative = rounded < 0;
    magnitude = negative ? static_cast<std::uint64_t>(0 - static_cast<std::uint64_t>(rounded))
                         : static_cast<std::uint64_t>(rounded);
  }
  // Digits: the scaled magnitude followed by (decimals - 4) zeros when more
  // than four places are asked for.
  std::string digits;
  // The loop below yields no digits for zero, so it gets its one digit here.
  if (magnitude == 0) {
    digits = "0";
  } else {
    while (magnitude != 0) {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
      magnitude /= 10;
    }
  }
  // A Currency already has four places, so 15000 at 6 decimals becomes "1500000", which is
  // 1.500000.
  if (decimals > 4) digits.append(static_cast<std::size_t>(decimals - 4), '0');
  if (digits == "0") negative = false;
  if (digits.size() > static_cast<std::size_t>(kBcdWritePrecision)) return false;
  digits.insert(0, static_cast<std::size_t>(kBcdWritePrecision) - digits.size(), '0');
  buffer[0] = static_cast<std::uint8_t>(kBcdWritePrecision);
  buffer[1] = static_cast<std::uint8_t>((negative ? 0x80 : 0x00) | decimals);
  for (int i = 0; i < kBcdWritePrecision; ++i) {
    std::uint8_t nibble = static_cast<std::uint8_t>(digits[static_cast<std::size_t>(i)] - '0');
    buffer[2 + i / 2] |= (i % 2 == 0) ? static_cast<std::uint8_t>(nibble << 4) : nibble;
  }
  return true;
}

// Turns the digits into text with a negative exponent, such as "12345E-3" for 12.345, and leaves
// rounding and the range check to TryTextToCurr.
bool ReferenceBCDToCurr(const std::uint8_t* buffer, Currency& value) {
  value = 0;
  const int precision = buffer[0];
  // Returns before the sign, places and digits are looked at, so a zero precision gives zero
  // whatever the other bytes hold.
  if (precision == 0) return true;
  if (precision > 64) return false;
  const bool negative = (buffer[1] & 0x80) != 0;
  const int places = buffer[1] & 0x3F;
  std::string text;
  text.reserve(static_cast<std::size_t>(precision) + 8);
  if (negative) text.push_back('-');
  // Stops at the precision, so a bad nibble beyond it does not reject the record.
  for (int i = 0; i < precision; ++i) {
    std::uint8_t byte = buffer[2 + i / 2];
    int nibble = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
    if (nibble > 9) return false;
    text.push_back(static_cast<char>('0' + nibble));
  }
  text += "E-";
  text += std::to_string(places);
  return TryTextToCurr(text, '.', value);
}

// The conversions work digit by digit without allocating; they must agree
// byte for byte and value for value with a plain reference that goes through
// text.
TEST(BcdTest, AgreesWithTheTextReferenceOnRandomValuesAndRecords) {
  std::mt19937_64 random(11);
  std::vector<Currency> values = {0, 1, -1, 5, 15, 25, -25, 10005, 123456789,
                                  std::numeric_limits<Currency>::max(),
                                  std::numeric_limits<Currency>::min()};
  for (int i = 0; i < 2000; ++i) {
    Currency v = static_cast<Currency>(random());
    // Shifting by 0 to 63 bits spreads the values over all sizes; unshifted ones would nearly all
    // have 18 or 19 digits.
    values.push_back(v >> (random() % 64));
  }
  for (Currency v : values) {
    // Below 4 the value is rounded, and 4, 5 and 12 always fit. At 20 the 16 added zeros leave
    // room for 16 digits, so the value decides. 40 and 63 need too many digits even for zero, and
    // 64 is not a valid count.
    for (std::uint8_t decimals : {0, 1, 2, 3, 4, 5, 12, 20, 40, 63, 64}) {
      std::uint8_t a[kBcdSize], b[kBcdSize];
      bool ok_a = ReferenceCurrToBCD(decimals, v, a);
      bool ok_b = CurrToBCDValue(decimals, v, b);
      ASSERT_EQ(ok_a, ok_b) << v << " / " << int(decimals);
      // Compared after refusals too, so both must leave the same cleared bytes.
      ASSERT_EQ(std::memcmp(a, b, kBcdSize), 0) << v << " / " << int(decimals);
    }
  }
  int converted = 0, rejected = 0;  // the random records must exercise both ways out
  for (int i = 0; i < 20000; ++i) {
    std::uint8_t record[kBcdSize] = {};
    // Gives 0 to 65, which includes zero and one precision above the limit.
    record[0] = static_cast<std::uint8_t>(random() % 66);
    record[1] = static_cast<std::uint8_t>(random() % 256);
    int digits = static_cast<int>(random() % 25);  // mostly small values, some huge
    for (int k = 0; k < 32; ++k) {
      // Only the last `digits` of the 64 nibbles may be nonzero; the ones before them are leading
      // zeros.
      int hi = k * 2 < 64 - digits ? 0 : static_cast<int>(random() % 10);
      int lo = k * 2 + 1 < 64 - digits ? 0 : static_cast<int>(random() % 10);
      if (random() % 500 == 0) lo = 12;  // a damaged nibble now and then
      record[2 + k] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    // Keep the significant digits inside the precision.
    int precision = record[0];
    // The digits above sit at the end of the 64 nibbles, so a short precision would mostly read
    // zeros. Half of the usable records are rebuilt with their digits ending at the precision:
    // with precision 10 and 4 digits, nibbles 6 to 9 are filled.
    if (precision > 0 && precision <= 64 && random() % 2 == 0) {
      std::memset(record + 2, 0, 32);
      for (int k = std::max(0, precision - digits); k < precision; ++k) {
        int nibble = static_cast<int>(random() % 10);
        record[2 + k / 2] |= static_cast<std::uint8_t>(k % 2 == 0 ? nibble << 4 : nibble);
      }
    }
    Currency a = 0, b = 0;
    bool ok_a = ReferenceBCDToCurr(record, a);
    bool ok_b = TryBCDToCurrValue(record, b);
    ASSERT_EQ(ok_a, ok_b) << "record " << i;
    ASSERT_EQ(a, b) << "record " << i;
    (ok_a ? converted : rejected) += 1;
  }
  // Keeps the comparison from passing on records that nearly all take the same way out.
  EXPECT_GT(converted, 1000);
  EXPECT_GT(rejected, 100);
}

}  // namespace
}  // namespace vedrix
