// Index keys: golden byte vectors, order preservation of every numeric
// type under memcmp, string and wide-string copies, composite keys with the
// RecordID tail, field sizes, the byte helpers and the value-text check.

#include "engine/lib/text/index_key.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bcd.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/engine_error.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

class IndexKeyTest : public ::testing::Test {
 protected:
  TDataEngineBase engine_;
};

// The buffer starts as 0xAA so that a byte the encoder fails to write shows up as a mismatch,
// which a zero fill could hide.
template <class F, class T>
Bytes Encode(F encoder, T value, std::size_t size) {
  Bytes out(size, 0xAA);
  encoder(value, out.data());
  return out;
}

TEST_F(IndexKeyTest, GoldenKeyVectors) {
  // Signed keys are big-endian with the sign bit flipped: -1 is FFFFFFFF and becomes 7FFFFFFF,
  // just below the 80000000 of zero. Unsigned byte comparison then puts negatives first.
  EXPECT_EQ(Encode(IntegerToKey, -1, 4), (Bytes{0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Encode(IntegerToKey, 0, 4), (Bytes{0x80, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Encode(IntegerToKey, 1, 4), (Bytes{0x80, 0x00, 0x00, 0x01}));
  EXPECT_EQ(Encode(FloatToKey, 1.0, 8), (Bytes{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
  // A positive double gets its sign bit set, so 3FF0... becomes BFF0.... A negative one has all
  // its bits inverted, so BFF0... becomes 400FFF..., which also turns round the order of the
  // magnitudes among negatives.
  EXPECT_EQ(Encode(FloatToKey, -1.0, 8), (Bytes{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Encode(FloatToKey, 0.0, 8), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
  // Negative zero has only the sign bit set, and plain inversion would give 7FFF.... It must share
  // the key of 0.0, since the two values compare equal.
  EXPECT_EQ(Encode(FloatToKey, -0.0, 8), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Encode(SmallIntToKey, std::int16_t{-32768}, 2), (Bytes{0x00, 0x00}));
  EXPECT_EQ(Encode(WordToKey, std::uint16_t{65535}, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(Encode(LargeIntToKey, std::int64_t{100}, 8), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0x64}));

  // A BCD value 0.01 is keyed as the currency integer 100.
  std::uint8_t bcd[kBcdSize] = {};
  ASSERT_TRUE(CurrToBCDValue(2, 100, bcd));
  TKeyFieldDefinition field{.DataType = dtBCD, .Length = 0, .Decimals = 2};
  SetFieldDataSize(field);
  // One flag byte stands before the eight key bytes. PutFieldKeyValue writes from the second byte
  // on and leaves the flag to the caller, so the first byte is still 0 below.
  Bytes key(1 + GetFieldKeySize(field), 0);
  PutFieldKeyValue(field, bcd, key.data(), 0, false);
  EXPECT_EQ(key, (Bytes{0x00, 0x80, 0, 0, 0, 0, 0, 0, 0x64}));
}

// Random values of every numeric type: memcmp of the keys orders them as
// the values are ordered.
template <class T>
void ExpectKeyOrder(const std::vector<T>& values, void (*encoder)(T, std::uint8_t*), const char* name) {
  std::vector<std::pair<T, Bytes>> keyed;
  for (T v : values) keyed.emplace_back(v, Encode(encoder, v, sizeof(T)));
  // Neighbours are compared in their unsorted order, so smaller, larger and equal pairs can all
  // occur. For equal values the keys must match exactly, as with the adjacent -0.0 and 0.0 in the
  // float list.
  for (std::size_t i = 0; i + 1 < keyed.size(); i += 1) {
    const auto& [a, ka] = keyed[i];
    const auto& [b, kb] = keyed[i + 1];
    const int by_value = (a > b) - (a < b);
    const int by_key = std::memcmp(ka.data(), kb.data(), sizeof(T));
    // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 before it is
    // compared with the value order.
    ASSERT_EQ(by_value, (by_key > 0) - (by_key < 0)) << name << ": " << a << " vs " << b;
  }
  // And sorting by key gives the value order.
  std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
  // Less-or-equal is needed because the random lists may hold the same value more than once.
  for (std::size_t i = 0; i + 1 < keyed.size(); ++i) ASSERT_LE(keyed[i].first, keyed[i + 1].first) << name;
}

TEST_F(IndexKeyTest, KeysOfRandomNumbersCompareInValueOrder) {
  // The fixed seed yields the same numbers on every run, so a failing pair can be reproduced.
  std::mt19937_64 random(20261212);
  auto bits = [&] { return random(); };
  std::vector<std::int16_t> smallints{std::numeric_limits<std::int16_t>::min(), -1, 0, 1,
                                      std::numeric_limits<std::int16_t>::max()};
  // 0x7FFF and 0x8000 lie on either side of the top bit. Flipping that bit, as the signed encoders
  // do, would put them in the wrong order here.
  std::vector<std::uint16_t> words{0, 1, 0x7FFF, 0x8000, 0xFFFF};
  std::vector<std::int32_t> integers{std::numeric_limits<std::int32_t>::min(), -1, 0, 1,
                                     std::numeric_limits<std::int32_t>::max()};
  std::vector<std::int64_t> largeints{std::numeric_limits<std::int64_t>::min(), -1, 0, 1,
                                      std::numeric_limits<std::int64_t>::max()};
  std::vector<double> floats{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::max(),
                             -1.0, -std::numeric_limits<double>::denorm_min(), -0.0, 0.0,
                             std::numeric_limits<double>::denorm_min(), 1.0, std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity()};
  for (int i = 0; i < 20000; ++i) {
    smallints.push_back(static_cast<std::int16_t>(bits()));
    words.push_back(static_cast<std::uint16_t>(bits()));
    integers.push_back(static_cast<std::int32_t>(bits()));
    largeints.push_back(static_cast<std::int64_t>(bits()));
    double d = std::bit_cast<double>(bits());
    // NaN has no place in the order: both comparisons with it are false, so ExpectKeyOrder would
    // take it as equal to its neighbour and fail.
    if (!std::isnan(d)) floats.push_back(d);
    floats.push_back(static_cast<double>(static_cast<std::int32_t>(bits())) / 1000.0);  // near neighbours
  }
  ExpectKeyOrder<std::int16_t>(smallints, SmallIntToKey, "smallint");
  ExpectKeyOrder<std::uint16_t>(words, WordToKey, "word");
  ExpectKeyOrder<std::int32_t>(integers, IntegerToKey, "integer");
  ExpectKeyOrder<std::int64_t>(largeints, LargeIntToKey, "largeint");
  ExpectKeyOrder<double>(floats, FloatToKey, "float");
}

// The same through PutFieldKeyValue from stored (little-endian) values of
// every numeric field type, BCD included.
TEST_F(IndexKeyTest, StoredNumericFieldsKeyInValueOrder) {
  std::mt19937_64 random(7);
  struct Typed {
    TEngineDataType Type;
    std::uint16_t Length;
  };
  const Typed types[] = {{dtDATE, 0},     {dtINTEGER, 0}, {dtTIME, 0},     {dtSMALLINT, 0}, {dtWORD, 0},
                         {dtFLOAT, 0},    {dtTIMESTAMP, 0}, {dtLARGEINT, 0}, {dtBCD, 0}};
  for (const Typed& t : types) {
    TKeyFieldDefinition field{.DataType = t.Type, .Length = t.Length, .Decimals = 4};
    SetFieldDataSize(field);
    // One value type serves all the fields. Where long double cannot hold a 64-bit integer
    // exactly, rounding may make neighbours equal but never swaps them, so the less-or-equal check
    // below still holds.
    std::vector<std::pair<long double, Bytes>> keyed;
    for (int i = 0; i < 3000; ++i) {
      std::uint8_t stored[kBcdSize] = {};
      const std::uint64_t r = random();
      long double value = 0;
      switch (t.Type) {
        case dtSMALLINT:
          value = static_cast<std::int16_t>(r);
          break;
        case dtWORD:
          value = static_cast<std::uint16_t>(r);
          break;
        case dtDATE:
        case dtINTEGER:
        case dtTIME:
          value = static_cast<std::int32_t>(r);
          break;
        case dtLARGEINT:
          value = static_cast<std::int64_t>(r);
          break;
        case dtFLOAT:
        case dtTIMESTAMP: {
          // Dividing an integer keeps the value finite, at most about 9.2e12 in magnitude. Using
          // the random bits directly as a double could produce NaN.
          const double d = static_cast<double>(static_cast<std::int64_t>(r)) / 1e6;
          value = d;
          const auto b = std::bit_cast<std::uint64_t>(d);
          // Shifting out the low byte first gives the little-endian stored form whatever the byte
          // order of the host.
          for (int k = 0; k < 8; ++k) stored[k] = static_cast<std::uint8_t>(b >> (8 * k));
          break;
        }
        case dtBCD: {
          const Currency c = static_cast<std::int64_t>(r) / 1000;  // four decimals
          // The value stays in units of 1/10000. The scale is the same for all BCD entries, so it
          // does not affect their order.
          value = c;
          ASSERT_TRUE(CurrToBCDValue(4, c, stored));
          break;
        }
      }
      // All eight random bytes are stored even for two- and four-byte fields. The expected value
      // keeps only the low bytes, so a key that picked up bytes beyond the field would sort
      // wrongly.
      if (t.Type != dtFLOAT && t.Type != dtTIMESTAMP && t.Type != dtBCD) {
        for (int k = 0; k < 8; ++k) stored[k] = static_cast<std::uint8_t>(r >> (8 * k));
      }
      Bytes key(1 + GetFieldKeySize(field), 0);
      // The flag is the same in every key, so the order rests on the value bytes alone.
      key[0] = 1;
      PutFieldKeyValue(field, stored, key.data(), 0, false);
      keyed.emplace_back(value, key);
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
    for (std::size_t i = 0; i + 1 < keyed.size(); ++i) {
      ASSERT_LE(keyed[i].first, keyed[i + 1].first) << "type " << int(t.Type);
    }
  }
}

TEST_F(IndexKeyTest, BooleanKeysKeepTheStoredWord) {
  TKeyFieldDefinition field{.DataType = dtBOOLEAN};
  SetFieldDataSize(field);
  const std::uint8_t true_as_one[2] = {0x01, 0x00};
  const std::uint8_t true_as_ffff[2] = {0xFF, 0xFF};
  Bytes a(3, 0), b(3, 0);
  PutFieldKeyValue(field, true_as_one, a.data(), 0, false);
  PutFieldKeyValue(field, true_as_ffff, b.data(), 0, false);
  // The stored word 01 00 turns into 00 01: the bytes are swapped to big-endian, but no sign bit
  // is flipped. The two forms of true are not unified, so they get different keys.
  EXPECT_EQ(a, (Bytes{0, 0x00, 0x01}));
  EXPECT_EQ(b, (Bytes{0, 0xFF, 0xFF}));
}

TEST_F(IndexKeyTest, DamagedBcdRecordRaisesInsteadOfKeyingGarbage) {
  TKeyFieldDefinition field{.DataType = dtBCD};
  SetFieldDataSize(field);
  std::uint8_t bcd[kBcdSize] = {};
  bcd[0] = 4;
  bcd[2] = 0xAB;  // nibbles above 9
  Bytes key(9, 0);
  // The nibbles 10 and 11 are no decimal digits. The conversion has to throw, because a key made
  // from them would file the record under a value it does not have.
  EXPECT_THROW(PutFieldKeyValue(field, bcd, key.data(), 0, false), EConvertError);
}

TEST_F(IndexKeyTest, StringKeysCopyTheTextWithItsZeroByte) {
  TKeyFieldDefinition field{.DataType = dtSTRING, .Length = 6};
  SetFieldDataSize(field);
  // Six characters and the zero byte make 7. The keys below have 8 bytes because of the flag in
  // front.
  ASSERT_EQ(field.DataSize, 7);
  const char value[7] = {'a', 'b', 'c', '\0', 'x', 'y', 'z'};  // garbage after the zero byte
  Bytes key(8, 0);
  PutFieldKeyValue(field, value, key.data(), 0, false);
  // The x, y and z after the terminator must not reach the key, or two records with the same text
  // could get different keys.
  EXPECT_EQ(key, (Bytes{0, 'a', 'b', 'c', 0, 0, 0, 0}));

  // Case-insensitive indexes key abc and ABC alike, under locale 0 and others.
  for (std::int32_t locale : {0, 1031}) {
    Bytes lower(8, 0), upper(8, 0);
    // Three letters, three written zeros and the literal's own terminator make exactly the 7 bytes
    // of DataSize.
    PutFieldKeyValue(field, "abc\0\0\0", lower.data(), locale, true);
    PutFieldKeyValue(field, "ABC\0\0\0", upper.data(), locale, true);
    EXPECT_EQ(lower, upper);
    EXPECT_EQ(lower, (Bytes{0, 'A', 'B', 'C', 0, 0, 0, 0}));
  }
  // A stored text without a zero byte is copied no further than DataSize
  // (the sanitizer reports any overrun of the exact-size buffer).
  auto full = std::make_unique<char[]>(7);
  // Only the seven letters are copied, not the literal's terminator, so nothing in the buffer
  // marks the end of the text.
  std::memcpy(full.get(), "abcdefg", 7);
  Bytes key2(8, 0);
  PutFieldKeyValue(field, full.get(), key2.data(), 0, true);
  EXPECT_EQ(key2, (Bytes{0, 'A', 'B', 'C', 'D', 'E', 'F', 'G'}));
}

TEST_F(IndexKeyTest, WideStringKeysCopyCodeUnitsUpToTheZeroUnit) {
  TKeyFieldDefinition field{.DataType = dtSTRING, .SubType = stWIDE, .Length = 4};
  SetFieldDataSize(field);
  // Four units of two bytes plus a single terminator byte make 9, so a text of full length has no
  // complete zero unit behind it.
  ASSERT_EQ(field.DataSize, 9);
  // "ä", U+0161 (s caron), U+03C9 (omega), terminator; the zero high byte of
  // "ä" must not end the copy.
  const std::uint8_t value[9] = {0xE4, 0x00, 0x61, 0x01, 0xC9, 0x03, 0x00, 0x00, 0x77};
  Bytes key(10, 0);
  PutFieldKeyValue(field, value, key.data(), 0, false);
  // The copy stops at the zero unit, so the trailing 0x77 does not appear and the last key byte
  // keeps its initial zero.
  EXPECT_EQ(key, (Bytes{0, 0xE4, 0x00, 0x61, 0x01, 0xC9, 0x03, 0x00, 0x00, 0x00}));

  // Case-insensitive: units with a Windows-1252 form are upper-cased as
  // characters (never byte by byte), others stay.
  Bytes upper(10, 0);
  PutFieldKeyValue(field, value, upper.data(), 1031, true);
  // U+0161 is stored as 61 01 and becomes U+0160, that is 60 01. Byte-wise upper-casing would take
  // the 61 for the letter a and give 41 01, a different character. Omega has no Windows-1252 form
  // and is unchanged.
  EXPECT_EQ(upper, (Bytes{0, 0xC4, 0x00, 0x60, 0x01, 0xC9, 0x03, 0x00, 0x00, 0x00}));

  // A text of full length leaves one byte of its terminator; the copy stays
  // inside the field.
  auto full = std::make_unique<std::uint8_t[]>(9);
  const std::uint8_t text[9] = {'w', 0, 'x', 0, 'y', 0, 'z', 0, 0};
  std::memcpy(full.get(), text, 9);
  // The 0xEE fill shows which bytes the call touches: the flag in front keeps 0xEE, while the last
  // byte must really be written as zero.
  Bytes key2(10, 0xEE);
  PutFieldKeyValue(field, full.get(), key2.data(), 0, true);
  EXPECT_EQ(key2, (Bytes{0xEE, 'W', 0, 'X', 0, 'Y', 0, 'Z', 0, 0}));
}

// A key of (integer, string) in a non-unique index with the RecordID tail:
// memcmp order is the order of (has value, integer, text, RecordID).
TEST_F(IndexKeyTest, CompositeKeysOrderFieldByFieldThenByRecordID) {
  TKeyFieldDefinition number{.DataType = dtINTEGER};
  TKeyFieldDefinition name{.DataType = dtSTRING, .Length = 3};
  SetFieldDataSize(number);
  SetFieldDataSize(name);
  // The layout is flag and 4 integer bytes, flag and 4 text bytes, then 4 bytes of RecordID
  // without a flag: 14 in all.
  const std::size_t size = 1 + GetFieldKeySize(number) + 1 + GetFieldKeySize(name) + 4;
  ASSERT_EQ(size, 1 + 4 + 1 + 4 + 4u);

  using Row = std::tuple<bool, std::int32_t, std::string, std::int32_t>;
  std::mt19937 random(3);
  std::vector<std::pair<Row, Bytes>> rows;
  // "B" belongs before "a" here, as the keys are built without case folding and 0x42 is below
  // 0x61. "a" precedes "ab" because its zero byte is lower than any letter.
  const char* texts[] = {"", "a", "ab", "abc", "b", "B"};
  for (int i = 0; i < 2000; ++i) {
    const bool has_number = random() % 5 != 0;
    // Rows without a number all carry 0 in the tuple, so they tie on this field and the text
    // decides, just as it does in the key.
    const std::int32_t n = has_number ? static_cast<std::int32_t>(random() % 7) - 3 : 0;
    const std::string text = texts[random() % 6];
    const auto record_id = static_cast<std::int32_t>(random() % 5) - 2;
    Bytes key(size, 0);
    std::uint8_t* p = key.data();
    p[0] = has_number ? 1 : 0;
    // Without a number the value bytes stay zero. Rows of this kind then match in the whole field,
    // and their flag 0 sorts them before every number, -3 included.
    if (has_number) {
      std::uint8_t stored[4];
      for (int k = 0; k < 4; ++k) stored[k] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(n) >> (8 * k));
      PutFieldKeyValue(number, stored, p, 0, false);
    }
    p += 1 + GetFieldKeySize(number);
    // Empty text is keyed as having no value. Its flag 0 puts it first, which agrees with where
    // std::string orders an empty string.
    p[0] = text.empty() ? 0 : 1;
    char stored_text[4] = {};
    std::memcpy(stored_text, text.data(), text.size());
    if (!text.empty()) PutFieldKeyValue(name, stored_text, p, 0, false);
    p += 1 + GetFieldKeySize(name);
    // The RecordID goes through the sign-flipping encoder too, so the negative ids -2 and -1 sort
    // before 0.
    IntegerToKey(record_id, p);
    rows.emplace_back(Row{has_number, n, text, record_id}, key);
  }
  std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
  // Duplicates are certain: 8 number states, 6 texts and 5 ids allow only 240 different rows, and
  // 2000 are drawn. Hence less-or-equal.
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) ASSERT_LE(rows[i].first, rows[i + 1].first) << i;
}

TEST_F(IndexKeyTest, FieldSizes) {
  struct Case {
    TEngineDataType Type;
    TEngineSubType SubType;
    std::uint16_t Length;
    std::uint16_t DataSize;
    std::uint16_t KeySize;
    std::uint16_t ResultSize;
  };
  // Stored size and key size differ only for BCD, where 34 stored bytes become an 8-byte integer
  // key. The bare type 13 takes its Length, 7, for both sizes and has a result size of 0.
  const Case cases[] = {
      {dtSTRING, stNONE, 20, 21, 21, 513},  {dtSTRING, stWIDE, 20, 41, 41, 256},
      {dtSTRING, stGUID, 38, 39, 39, 39},   {dtSTRING, stFIXED, 5, 6, 6, 513},
      {dtDATE, 0, 0, 4, 4, 4},              {dtINTEGER, stAUTOINC, 0, 4, 4, 4},
      {dtTIME, 0, 0, 4, 4, 4},              {dtBLOB, stMEMO, 0, 8, 8, 513},
      {dtBOOLEAN, 0, 0, 2, 2, 2},           {dtSMALLINT, 0, 0, 2, 2, 2},
      {dtWORD, 0, 0, 2, 2, 2},              {dtFLOAT, stMONEY, 0, 8, 8, 8},
      {dtTIMESTAMP, 0, 0, 8, 8, 8},         {dtLARGEINT, 0, 0, 8, 8, 8},
      {dtBCD, 0, 20, 34, 8, 34},            {dtBYTES, 0, 16, 16, 16, 513},
      {dtVARBYTES, 0, 100, 100, 100, 513},  {13, 0, 7, 7, 7, 0},
  };
  for (const Case& c : cases) {
    TKeyFieldDefinition field{.DataType = c.Type, .SubType = c.SubType, .Length = c.Length, .Decimals = 3};
    SetFieldDataSize(field);
    SetFieldDataDecimals(field);
    EXPECT_EQ(field.DataSize, c.DataSize) << int(c.Type) << "/" << int(c.SubType);
    EXPECT_EQ(field.DataDecimals, 3);
    EXPECT_EQ(GetFieldKeySize(field), c.KeySize) << int(c.Type);
    // The key size can be had from a field definition or from type, subtype and length alone. Both
    // ways must agree, or key offsets computed by one would not fit keys laid out by the other.
    EXPECT_EQ(FieldKeySize(c.Type, c.SubType, c.Length), c.KeySize) << int(c.Type);
    EXPECT_EQ(GetTypeResultSize(c.Type, c.SubType), c.ResultSize) << int(c.Type) << "/" << int(c.SubType);
  }
}

TEST_F(IndexKeyTest, CompareBytesAndClampCompare) {
  const std::uint8_t a[] = {1, 2, 3, 0xF0};
  const std::uint8_t b[] = {1, 2, 4, 0x01};
  EXPECT_EQ(CompareBytes(a, b, 4), -1);
  EXPECT_EQ(CompareBytes(b, a, 4), 1);
  // The optional last argument turns the result round, as a descending order needs. The first
  // difference is at index 2, where 3 is below 4, so -1 becomes 1.
  EXPECT_EQ(CompareBytes(a, b, 4, true), 1);
  EXPECT_EQ(CompareBytes(b, a, 4, true), -1);
  // Only the first two bytes count here, and they are equal. A length of zero also compares as
  // equal.
  EXPECT_EQ(CompareBytes(a, b, 2), 0);
  EXPECT_EQ(CompareBytes(a, b, 0), 0);
  // A null first argument gives 1 before anything else is considered, so two nulls are not
  // reported as equal. With nulls the result is therefore no consistent order for sorting.
  EXPECT_EQ(CompareBytes(nullptr, b, 4), 1);
  EXPECT_EQ(CompareBytes(nullptr, nullptr, 4), 1);
  EXPECT_EQ(CompareBytes(a, nullptr, 4), -1);
  EXPECT_EQ(CompareBytes(a + 3, b + 3, 1), 1);  // unsigned: 0xF0 above 0x01
  EXPECT_EQ(InvertCompare(1), -1);
  EXPECT_EQ(ClampCompare(-5000000000LL), -1);
  EXPECT_EQ(ClampCompare(0), 0);
  EXPECT_EQ(ClampCompare(7), 1);
  EXPECT_EQ(CompareIntegers(std::numeric_limits<std::int32_t>::min(), 1), -1);  // no overflow
  // The sign must come from the full 64 bits. Cut to 32 bits, the difference 2^62 - 5 would be -5
  // and the larger offset would seem the smaller.
  EXPECT_EQ(CompareLockOffsets(std::int64_t{1} << 62, 5), 1);
  EXPECT_EQ(CompareLockOffsets(-1, 0), -1);
}

TEST_F(IndexKeyTest, CompressionCountsStopAt254) {
  const std::vector<std::uint8_t> run(300, 'x');
  std::vector<std::uint8_t> other = run;
  // The result is the smallest of the matching length, the given length and 254, so a count always
  // fits in one byte.
  EXPECT_EQ(CommonPrefixLength(run.data(), other.data(), 300), 254u);
  EXPECT_EQ(CommonPrefixLength(run.data(), other.data(), 10), 10u);
  other[5] = 'y';
  // The difference at index 5 leaves the bytes 0 to 4 in common.
  EXPECT_EQ(CommonPrefixLength(run.data(), other.data(), 300), 5u);
  EXPECT_EQ(CommonPrefixLength(run.data(), other.data(), 0), 0u);

  const std::vector<std::uint8_t> zeros(300, 0);
  // The pointer names the last byte and the count runs backwards from it. The length keeps it from
  // running past the front of the buffer, as the case with 12 shows.
  EXPECT_EQ(TrailingZeroCount(&zeros.back(), 300), 254u);
  EXPECT_EQ(TrailingZeroCount(&zeros.back(), 12), 12u);
  const std::uint8_t tail[] = {'a', 'b', 0, 0, 0};
  EXPECT_EQ(TrailingZeroCount(&tail[4], 5), 3u);
  EXPECT_EQ(TrailingZeroCount(&tail[1], 2), 0u);
  // With length 0 the byte pointed to must not be counted, although it is a zero.
  EXPECT_EQ(TrailingZeroCount(&tail[4], 0), 0u);
}

TEST_F(IndexKeyTest, TrimmedNamesCompareCaseInsensitively) {
  EXPECT_EQ(CompareTrimmedNames("  Mitarbeiter.dat ", "MITARBEITER.DAT"), 0);
  // Both trimming and case folding are needed for -1: a leading space, or a capital B compared by
  // its code, would sort before the a and give 1.
  EXPECT_EQ(CompareTrimmedNames("a", " B"), -1);
  // Tabs and line ends are trimmed as well. If the tab were kept, it would sort below the a and
  // the result would be -1.
  EXPECT_EQ(CompareTrimmedNames("\tb\r\n", "a"), 1);
}

TEST_F(IndexKeyTest, FieldValueTexts) {
  struct Case {
    TEngineDataType Type;
    const char* Text;
    bool Valid;
  };
  // Keywords match in any case but must suit the type: a date refuses CURRENT_TIME, while a
  // timestamp takes all three keywords and also a date or a time alone. Integer types are checked
  // at their limits, so 32767 is the largest smallint and 32768 fails. Empty text passes even for
  // an integer, a BLOB accepts no other text listed here, and the bare type 13 is not checked.
  const Case cases[] = {
      {dtSTRING, "anything", true},        {dtBYTES, "x", true},
      {dtVARBYTES, "", true},              {dtBLOB, "", true},
      {dtBLOB, "abc", false},              {dtBLOB, "0", false},
      {dtDATE, "current_date", true},      {dtDATE, "2026-12-12", true},
      {dtDATE, "2026-13-01", false},       {dtDATE, "CURRENT_TIME", false},
      {dtTIME, "current_time", true},      {dtTIME, "12:30", true},
      {dtTIME, "25:00", false},            {dtTIMESTAMP, "current_time", true},
      {dtTIMESTAMP, "Current_Date", true}, {dtTIMESTAMP, "CURRENT_TIMESTAMP", true},
      {dtTIMESTAMP, "2026-12-12 08:00", true}, {dtTIMESTAMP, "2026-12-12", true},
      {dtTIMESTAMP, "08:00", true},        {dtTIMESTAMP, "yesterday", false},
      {dtBOOLEAN, "true", true},           {dtBOOLEAN, "yes", false},
      {dtSMALLINT, "-32768", true},        {dtSMALLINT, "32768", false},
      {dtWORD, "65535", true},             {dtWORD, "-1", false},
      {dtINTEGER, "2147483647", true},     {dtINTEGER, "2147483648", false},
      {dtLARGEINT, "-9223372036854775808", true}, {dtLARGEINT, "1.5", false},
      {dtFLOAT, "1.5", true},              {dtFLOAT, "abc", false},
      {dtBCD, "12.34", true},              {dtBCD, "x", false},
      {dtINTEGER, "", true},               {13, "whatever", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidFieldValueText(c.Text, c.Type), c.Valid) << int(c.Type) << " '" << c.Text << "'";
  }
}

}  // namespace
}  // namespace vedrix
