// The field value conversion matrix as one table (source value, target
// type/size/decimals with the expected bytes, success), run under the C and
// the German process locale; then today's date for times, the current
// decimal separator for BCD texts, undersized buffers, and the in-place
// import/export converters.
#include "engine/lib/text/field_conversion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bcd.h"
#include "platform/date_utils.h"
#include "tests/platform/calendar_values.h"
#include "tests/platform/process_locale_pass.h"

namespace vedrix {
namespace {

// A typed value in its stored form.
struct Value {
  TEngineDataType type;
  // For texts the closing zero byte counts: "abc" has size 4.
  std::uint32_t size;
  std::uint8_t decimals;
  std::vector<std::uint8_t> bytes;
};

// Lowest byte first, whatever the byte order of the host: LE(4464, 2) takes 0x1170 and gives 70
// 11. BufferLE is the way back.
std::vector<std::uint8_t> LE(std::uint64_t v, int n) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < n; ++i, v >>= 8) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

using testing_dates::Day;
using testing_dates::Ms;

// Size 0 stands for the length of the text plus its zero byte. Another size changes only the
// declared size; the bytes are neither cut nor padded.
Value Str(const std::string& text, std::uint32_t size = 0) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return {dtSTRING, size ? size : static_cast<std::uint32_t>(bytes.size()), 0, bytes};
}
// Adds no zero byte and takes the size from the string, so callers with zero bytes inside must
// build the string with an explicit length.
Value Raw(TEngineDataType type, const std::string& bytes) {
  return {type, static_cast<std::uint32_t>(bytes.size()), 0, {bytes.begin(), bytes.end()}};
}
Value Bool(std::uint16_t v) { return {dtBOOLEAN, 2, 0, LE(v, 2)}; }
// The cast to the unsigned type of the same width wraps negative values: -1 becomes 0xFFFF and is
// stored as FF FF.
Value Small(std::int16_t v) { return {dtSMALLINT, 2, 0, LE(static_cast<std::uint16_t>(v), 2)}; }
Value Word(std::uint16_t v) { return {dtWORD, 2, 0, LE(v, 2)}; }
Value Int(std::int32_t v) { return {dtINTEGER, 4, 0, LE(static_cast<std::uint32_t>(v), 4)}; }
Value Large(std::int64_t v) { return {dtLARGEINT, 8, 0, LE(static_cast<std::uint64_t>(v), 8)}; }
// bit_cast keeps the bit pattern of the double; a plain conversion to an integer would store the
// truncated number instead.
Value Float(double v) { return {dtFLOAT, 8, 0, LE(std::bit_cast<std::uint64_t>(v), 8)}; }
Value Date(int y, int m, int d) { return {dtDATE, 4, 0, LE(static_cast<std::uint32_t>(Day(y, m, d)), 4)}; }
// Stored as milliseconds since midnight: 13:05 is 47100 seconds, so 47100000 or 0x02CEB060, which
// are the bytes 60 B0 CE 02 that the matrix expects from a time copied to dtBYTES.
Value Time(int h, int m, int s = 0, int ms = 0) { return {dtTIME, 4, 0, LE(static_cast<std::uint32_t>(Ms(h, m, s, ms)), 4)}; }
// Takes any double, so the matrix can also feed in values that are no timestamp, such as NaN and
// -5.
Value RawStamp(double v) { return {dtTIMESTAMP, 8, 0, LE(std::bit_cast<std::uint64_t>(v), 8)}; }
Value Stamp(int y, int m, int d, int h, int mi) {
  return RawStamp(EncodeTimeStampValue(Day(y, m, d), Ms(h, mi)));
}
// The amount is a whole number of ten-thousandths, so 15000 means 1.5; decimals is the scale of
// the field and does not change that unit. A value the field cannot hold fails the running test
// through the EXPECT.
Value Bcd(Currency c, std::uint8_t decimals) {
  std::vector<std::uint8_t> record(kBcdSize);
  EXPECT_TRUE(CurrToBCDValue(decimals, c, record.data()));
  return {dtBCD, static_cast<std::uint32_t>(kBcdSize), decimals, record};
}
// The 0x5A filler makes an untouched buffer recognisable: the BLOB to integer row of the matrix
// expects four of these bytes back.
Value Blob() { return {dtBLOB, 8, 0, std::vector<std::uint8_t>(8, 0x5A)}; }

struct Case {
  Value from;
  Value to;  // type, size and decimals of the target; bytes: the expected result
  // When false, RunCase ignores to.bytes and expects to.size zero bytes, so the value written in a
  // failing row only supplies type and size.
  bool ok;
};

// Turns bytes into text so that a failed comparison prints them readably; 0x5A becomes "5A ".
std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
    out += ' ';
  }
  return out;
}

// Runs one case in a 513-byte buffer whose bytes behind the source are not
// zero, so that every byte the target needs must be written.
void RunCase(const Case& c, std::size_t index) {
  std::array<std::uint8_t, kConvertBufferSize> buffer;
  buffer.fill(0xCC);
  std::copy(c.from.bytes.begin(), c.from.bytes.end(), buffer.begin());
  // The conversion works in place: the buffer holds the source on entry and the result on return,
  // so the source bytes are gone afterwards.
  bool ok = ConvertFieldValue(c.from.type, c.from.size, c.from.decimals, c.to.type, c.to.size,
                              c.to.decimals, buffer);
  // Names the row in the message of each check that follows; index is a label and has no effect on
  // the conversion.
  SCOPED_TRACE("case " + std::to_string(index) + ": type " + std::to_string(c.from.type) + " -> " +
               std::to_string(c.to.type));
  // Returns from RunCase only, so the rows after a failed one still run.
  ASSERT_EQ(ok, c.ok);
  if (c.ok) {
    EXPECT_EQ(Hex(buffer.data(), c.to.bytes.size()), Hex(c.to.bytes.data(), c.to.bytes.size()));
  } else {
    // A refused conversion must leave a zero value over the whole target size, neither source
    // bytes nor a half-written result.
    std::vector<std::uint8_t> zeros(c.to.size, 0);
    EXPECT_EQ(Hex(buffer.data(), c.to.size), Hex(zeros.data(), zeros.size()));
  }
}

class FieldConvertTest : public ProcessLocalePass {
 protected:
  // The override replaces the base version, so that one has to be called explicitly. The format
  // settings are set before every test because they outlive a single test: one that ended early
  // under German settings would otherwise pass the comma on to the next.
  void SetUp() override {
    ProcessLocalePass::SetUp();
    SetFormatSettings(PointSettings());
  }
};
VEDRIX_RUN_IN_BOTH_LOCALES(FieldConvertTest);

// Each row reads as source, target with the expected bytes, and success. BCD amounts count
// ten-thousandths: "12.345" with two decimals becomes 12.34 and so 123400. To a boolean any
// nonzero amount is true, even -0.25 (-2500), whereas -1.99 (-19900) to an integer is cut to -1.
TEST_P(FieldConvertTest, Matrix) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::uint8_t> damaged_bcd(kBcdSize, 0);
  damaged_bcd[0] = 3;
  // The high half of 0xA1 is A, which is no decimal digit, so the record cannot be read as a
  // number and its conversion to an integer must fail.
  damaged_bcd[2] = 0xA1;
  // Narrowing to a smaller integer keeps the low bits and still succeeds: 70000 - 65536 = 4464,
  // 65535 read as a signed 16-bit number is -1, and 2^40 + 5 leaves 5 in 32 bits. Floats are cut
  // to a whole number first, so 4294967301.0 - 2^32 also gives 5. Values beyond the widest step
  // fail instead of wrapping: 1e19 exceeds 64 bits, and the text "2147483648" exceeds a 32-bit
  // integer by one.
  const Case cases[] = {
      // Text sources: canonical parsers; text booleans are 1.
      {Str("2024-03-01"), Date(2024, 3, 1), true},
      {Str("1999/01/05"), Date(2000, 1, 1), false},
      {Str("true"), Bool(1), true},
      {Str("False"), Bool(0), true},
      {Str("yes"), Bool(0), false},
      {Str("70000"), Small(4464), true},
      {Str("-1"), Word(0xFFFF), true},
      {Str("65536"), Word(0), true},
      {Str("2147483647"), Int(2147483647), true},
      {Str("2147483648"), Int(0), false},
      {Str("1.5"), Float(1.5), true},
      {Str("1e400"), Float(0), false},
      {Str("1.5"), Bcd(15000, 2), true},
      {Str("12.345"), Bcd(123400, 2), true},  // two decimals, tie to even
      {Str("abc"), Bcd(0, 2), false},
      {Str("13:05:07.5"), Time(13, 5, 7, 5), true},
      {Str("2024-03-01 08:00"), Stamp(2024, 3, 1, 8, 0), true},
      {Str("-9223372036854775808"), Large(std::numeric_limits<std::int64_t>::min()), true},
      {Str("9223372036854775808"), Large(0), false},
      {Str("x"), Blob(), false},
      {Value{dtSTRING, 5, 0, {'a', 'b', 0, 0xCC, 0xCC}}, Raw(dtBYTES, std::string("ab\0\0\0", 5)), true},
      {Str("ab"), Raw(dtVARBYTES, std::string("ab\0\0\0\0", 6)), true},
      // Dates.
      {Date(999, 1, 5), Str("0999-01-05", 11), true},
      {Date(2024, 3, 1), Stamp(2024, 3, 1, 0, 0), true},
      {Date(2024, 3, 1), Int(0), false},
      {Date(2024, 3, 1), Raw(dtBYTES, std::string("\x82\x46\x0B\x00\0\0", 6)), true},
      // Booleans from numbers are 0xFFFF; booleans to numbers are 1.
      {Bool(0xFFFF), Str("True"), true},
      {Bool(0), Str("False"), true},
      {Bool(2), Small(1), true},
      {Bool(1), Float(1.0), true},
      {Bool(1), Bcd(10000, 2), true},
      {Bool(0), Large(0), true},
      {Bool(1), Date(2000, 1, 1), false},
      {Small(-5), Str("-5"), true},
      {Small(5), Bool(0xFFFF), true},
      {Small(0), Bool(0), true},
      {Small(-1), Int(-1), true},
      {Small(-1), Large(-1), true},
      {Small(-1), Word(0xFFFF), true},
      {Small(-1), Float(-1), true},
      {Small(-1), Bcd(-10000, 0), true},
      {Small(1), Time(0, 0), false},
      {Int(70000), Small(4464), true},
      {Int(70000), Word(4464), true},
      {Int(5), Bool(0xFFFF), true},
      {Int(-7), Large(-7), true},
      {Int(-7), Float(-7), true},
      {Int(-7), Str("-7"), true},
      {Int(-7), Bcd(-70000, 0), true},
      {Int(1), Date(2000, 1, 1), false},
      {Word(65535), Small(-1), true},
      {Word(65535), Int(65535), true},
      {Word(65535), Large(65535), true},
      {Word(65535), Str("65535"), true},
      {Word(65535), Float(65535), true},
      {Word(65535), Bcd(655350000, 0), true},
      {Word(1), Bool(0xFFFF), true},
      {Large((1LL << 40) + 5), Int(5), true},
      {Large((1LL << 40) + 5), Small(5), true},
      {Large(std::numeric_limits<std::int64_t>::max()), Bcd(0, 0), false},
      {Large(5), Bcd(50000, 2), true},
      {Large(std::numeric_limits<std::int64_t>::min()), Str("-9223372036854775808"), true},
      {Large(-3), Float(-3), true},
      {Large(-3), Bool(0xFFFF), true},
      // Floats truncate toward zero; beyond 64 bits they fail.
      {Float(0.1 + 0.2), Str("0.3"), true},
      {Float(3.99), Int(3), true},
      {Float(-3.99), Int(-3), true},
      {Float(70000.7), Small(4464), true},
      {Float(4294967301.0), Int(5), true},
      {Float(-9.2e18), Large(-9200000000000000000LL), true},
      {Float(1e19), Large(0), false},
      {Float(1e19), Small(0), false},
      {Float(nan), Int(0), false},
      {Float(1.23456), Bcd(12346, 4), true},
      {Float(1e15), Bcd(0, 4), false},
      {Float(0.5), Bool(0xFFFF), true},
      {Float(0), Bool(0), true},
      {Float(1), Date(2000, 1, 1), false},
      // BCD through its currency value.
      {Bcd(15000, 2), Str("1.50"), true},
      {Bcd(-19900, 2), Int(-1), true},
      {Bcd(-19900, 2), Small(-1), true},
      {Bcd(15000, 2), Float(1.5), true},
      {Bcd(15000, 2), Bool(0xFFFF), true},
      {Bcd(5000, 2), Bool(0xFFFF), true},
      {Bcd(-2500, 2), Bool(0xFFFF), true},
      {Bcd(0, 2), Bool(0), true},
      {Bcd(15000, 2), Large(1), true},
      {Bcd(15000, 2), Value{dtBYTES, 34, 0, Bcd(15000, 2).bytes}, true},
      {Value{dtBCD, 34, 2, damaged_bcd}, Int(0), false},
      {Bcd(15000, 2), Date(2000, 1, 1), false},
      // Bytes keep their bytes; only a BLOB target fails.
      {Raw(dtBYTES, "\x01\x02\x03\x04"), Int(0x04030201), true},
      {Raw(dtBYTES, "0123456789"), Str("012", 4), true},
      {Raw(dtVARBYTES, "abc"), Raw(dtBYTES, "abc"), true},
      {Raw(dtBYTES, "abc"), Blob(), false},
      // Times and timestamps.
      {Time(13, 5, 0, 250), Str("13:05"), true},
      {Time(13, 5), Date(2000, 1, 1), false},
      {Time(13, 5), Raw(dtBYTES, std::string("\x60\xB0\xCE\x02\0", 5)), true},
      {Stamp(2024, 3, 1, 8, 0), Str("2024-03-01 08:00"), true},
      {Stamp(2024, 3, 1, 8, 0), Date(2024, 3, 1), true},
      {Stamp(2024, 3, 1, 8, 0), Time(8, 0), true},
      {RawStamp(nan), Date(2000, 1, 1), false},
      {RawStamp(-5), Time(0, 0), false},
      {Stamp(2024, 3, 1, 8, 0), Int(0), false},
      // A BLOB converts nothing; equal types only cut strings.
      {Blob(), Raw(dtINTEGER, std::string(4, '\x5A')), true},
      {Str("abcdefghi", 10), Str("abc", 4), true},
      {Int(5), Int(5), true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) RunCase(cases[i], i);
}

TEST_P(FieldConvertTest, TimeToTimestampTakesTodaysDate) {
  std::array<std::uint8_t, kConvertBufferSize> buffer{};
  const std::int32_t time = Ms(13, 5, 7);
  std::memcpy(buffer.data(), LE(static_cast<std::uint32_t>(time), 4).data(), 4);
  // The date is read before and after the conversion because midnight may pass in between; the
  // result may carry either day.
  const std::int32_t before = CurrentLocalTimeStamp().Date;
  ASSERT_TRUE(ConvertFieldValue(dtTIME, 4, 0, dtTIMESTAMP, 8, 0, buffer));
  const std::int32_t after = CurrentLocalTimeStamp().Date;
  double value;
  // Copied out with memcpy because the byte array need not be aligned for a double, nor may it be
  // read through a double pointer.
  std::memcpy(&value, buffer.data(), 8);
  TTimeStamp stamp;
  ASSERT_TRUE(TrySplitTimeStampValue(value, stamp));
  // The time of day must come through unchanged; only the date part is filled in.
  EXPECT_EQ(stamp.Time, time);
  EXPECT_TRUE(stamp.Date == before || stamp.Date == after);
}

TEST_P(FieldConvertTest, BcdTextsUseOnlyTheCurrentSeparator) {
  TFormatSettings german = GermanFormatSettings();
  // The conversion gets no separator argument, so the BCD rows below depend on these process-wide
  // settings, and the same texts change their outcome when the settings change.
  SetFormatSettings(german);
  RunCase({Bcd(15000, 2), Str("1,50"), true}, 0);
  // Once rounding has left only zeros, the minus sign goes as well.
  RunCase({Bcd(-4, 3), Str("0,000"), true}, 1);  // -0.0004 written with three decimals
  RunCase({Str("1,5"), Bcd(15000, 2), true}, 2);
  // For a German user "1.500" is one thousand five hundred: a point is no
  // decimal separator here, so the text is refused rather than stored as 1.5.
  RunCase({Str("1.5"), Bcd(0, 2), false}, 3);
  RunCase({Str("1.500"), Bcd(0, 2), false}, 4);
  // Floats keep the canonical reading, which takes either separator.
  RunCase({Str("1,5"), Float(1.5), true}, 5);
  RunCase({Str("1.5"), Float(1.5), true}, 6);
  // Under a point separator the comma is the stranger.
  SetFormatSettings(PointSettings());
  // The same pair of texts as under German settings, with the outcomes exchanged.
  RunCase({Str("1.5"), Bcd(15000, 2), true}, 7);
  RunCase({Str("1,5"), Bcd(0, 2), false}, 8);
}

TEST_P(FieldConvertTest, UndersizedBuffersFailInsteadOfWritingPastTheirEnd) {
  // Six bytes hold the four-byte source but not the text "2024-03-01" with its zero byte.
  std::vector<std::uint8_t> small(6, 0xCC);
  std::memcpy(small.data(), LE(static_cast<std::uint32_t>(Day(2024, 3, 1)), 4).data(), 4);
  EXPECT_FALSE(ConvertFieldValue(dtDATE, 4, 0, dtSTRING, 6, 0, small));  // needs 11 bytes
  // Failure clears the buffer, so neither the date nor the 0xCC filler is left.
  EXPECT_EQ(small, std::vector<std::uint8_t>(6, 0));
  std::vector<std::uint8_t> tiny(4, 0);
  EXPECT_FALSE(ConvertFieldValue(dtINTEGER, 4, 0, dtFLOAT, 8, 0, tiny));
  // Here the source is the part that does not fit: a declared size of 600 against a buffer of four
  // bytes.
  EXPECT_FALSE(ConvertFieldValue(dtSTRING, 600, 0, dtINTEGER, 4, 0, tiny));
  EXPECT_FALSE(ConvertFieldValue(dtINTEGER, 2, 0, dtLARGEINT, 8, 0,
                                 std::span<std::uint8_t>(small)));  // source shorter than its type
  // A string without its zero byte is read up to its size only.
  std::vector<std::uint8_t> unterminated = {'1', '2', '3', '4'};
  // Digits fill the rest of the buffer without a zero byte, so a parser that ran past the declared
  // size of 2 would not arrive at 12.
  unterminated.resize(kConvertBufferSize, '9');
  ASSERT_TRUE(ConvertFieldValue(dtSTRING, 2, 0, dtINTEGER, 4, 0, unterminated));
  EXPECT_EQ(LE(12, 4), std::vector<std::uint8_t>(unterminated.begin(), unterminated.begin() + 4));
}

// ---- In-place converters ------------------------------------------------------------

std::array<std::uint8_t, kConvertBufferSize> TextBuffer(const std::string& text) {
  std::array<std::uint8_t, kConvertBufferSize> buffer;
  buffer.fill(0xCC);
  // Copies the closing zero byte too, so the text has to be shorter than kConvertBufferSize.
  // Behind it the 0xCC filler stays.
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  return buffer;
}

// Reads up to the first zero byte, so it works only on a buffer into which a closing zero has been
// written.
std::string BufferText(const std::array<std::uint8_t, kConvertBufferSize>& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()));
}

// Starts at the highest byte and shifts before adding the next lower one: 70 11 gives 0x11, then
// 0x1170 = 4464. n may be at most 8, the width of the result.
std::uint64_t BufferLE(const std::array<std::uint8_t, kConvertBufferSize>& buffer, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | buffer[i];
  return v;
}

TEST_P(FieldConvertTest, CanonicalTextBecomesDateTimeValuesInPlace) {
  // Hides the file-level Case within this test; here value is the stored number that BufferLE
  // should read back.
  struct Case {
    const char* text;
    TEngineDataType type;
    bool ok;
    std::uint64_t value;
  } cases[] = {
      {"2024-03-01", dtDATE, true, static_cast<std::uint64_t>(Day(2024, 3, 1))},
      {"1:15 PM", dtTIME, true, static_cast<std::uint64_t>(Ms(13, 15))},
      {"2024-03-01 08:00", dtTIMESTAMP, true,
       std::bit_cast<std::uint64_t>(EncodeTimeStampValue(Day(2024, 3, 1), Ms(8, 0)))},
      {"2024-02-30", dtDATE, false, 0},
      {"", dtTIMESTAMP, false, 0},
  };
  for (const Case& c : cases) {
    auto buffer = TextBuffer(c.text);
    EXPECT_EQ(CanonicalToDateTimeField(buffer, c.type), c.ok) << c.text;
    // Checks failing texts too: February 30 and the empty text must leave a zero of the target's
    // width, eight bytes for a timestamp and four otherwise.
    EXPECT_EQ(BufferLE(buffer, c.type == dtTIMESTAMP ? 8 : 4), c.value) << c.text;
  }
  auto buffer = TextBuffer("not a date");
  // A type that is no date or time is left to the caller: the call succeeds and the text stays as
  // it was.
  EXPECT_TRUE(CanonicalToDateTimeField(buffer, dtINTEGER));
  EXPECT_EQ(BufferText(buffer), "not a date");
}

TEST_P(FieldConvertTest, ImportAndExportTextsRoundTripThroughStoredValues) {
  const std::int32_t date = Day(2005, 7, 4);
  const std::int32_t time = Ms(14, 30, 15);
  const double stamp = EncodeTimeStampValue(date, time);
  struct Case {
    TEngineDataType type;
    std::uint64_t stored;
    const char* date_format;
    // In a time format "mm" means minutes just as "nn" does, which is why both spellings yield
    // 14:30:15; in a date format it means the month.
    const char* time_format;
    const char* text;
  } cases[] = {
      {dtDATE, static_cast<std::uint64_t>(date), "dd.mm.yyyy", "", "04.07.2005"},
      {dtTIME, static_cast<std::uint64_t>(time), "", "hh:mm:ss", "14:30:15"},
      {dtTIME, static_cast<std::uint64_t>(time), "", "hh:nn:ss", "14:30:15"},
      {dtTIMESTAMP, std::bit_cast<std::uint64_t>(stamp), "mm/dd/yyyy", "hh:mm:ss AM/PM", "07/04/2005 02:30:15 PM"},
  };
  for (const Case& c : cases) {
    const int width = c.type == dtTIMESTAMP ? 8 : 4;
    std::array<std::uint8_t, kConvertBufferSize> buffer;
    // The filler behind the value makes sure that the export writes its own zero byte; otherwise
    // BufferText would read 0xCC bytes into the text.
    buffer.fill(0xCC);
    std::memcpy(buffer.data(), LE(c.stored, width).data(), static_cast<std::size_t>(width));
    ASSERT_TRUE(DateTimeFieldToText(buffer, c.type, c.date_format, c.time_format));
    EXPECT_EQ(BufferText(buffer), c.text);
    // Reads the text that the export has just left in the same buffer, so the two steps must run
    // in this order, and the stored value has to return bit for bit.
    ASSERT_TRUE(TextToDateTimeField(buffer, c.type, c.date_format, c.time_format)) << c.text;
    EXPECT_EQ(BufferLE(buffer, width), c.stored) << c.text;
  }
  // A value that is no date gives the empty text; a text that is no date a zero value.
  std::array<std::uint8_t, kConvertBufferSize> buffer{};
  // The buffer is all zeros, and day 0 is not a valid date.
  EXPECT_FALSE(DateTimeFieldToText(buffer, dtDATE, "dd.mm.yyyy", ""));
  EXPECT_EQ(BufferText(buffer), "");
  buffer = TextBuffer("31.02.2005 10:00");
  // One bad part spoils the whole timestamp: 10:00 is a valid time, but July's neighbour June
  // aside, February has no 31st day, so all eight bytes become zero.
  EXPECT_FALSE(TextToDateTimeField(buffer, dtTIMESTAMP, "dd.mm.yyyy", "hh:mm"));
  EXPECT_EQ(BufferLE(buffer, 8), 0u);
  buffer = TextBuffer("keep");
  // Types other than date, time and timestamp pass through as a success with the buffer untouched.
  EXPECT_TRUE(TextToDateTimeField(buffer, dtFLOAT, "dd.mm.yyyy", "hh:mm"));
  EXPECT_EQ(BufferText(buffer), "keep");
}

TEST_P(FieldConvertTest, BcdValuesThatLeaveTheCurrencyRangeWhenRoundedAreRefused) {
  // 922337203685477.5807 is the largest currency value; with no decimals it
  // would round to 922337203685478, which no BCD field can be read back as.
  RunCase({Str("922337203685477.5807"), Bcd(0, 0), false}, 0);
  // The lower limit behaves alike: rounding gives -922337203685478, whose -9223372036854780000
  // ten-thousandths lie below the smallest 64-bit integer.
  RunCase({Str("-922337203685477.5808"), Bcd(0, 0), false}, 1);
  // Rounds down to 922337203685477, or 9223372036854770000 ten-thousandths, which still fits below
  // the limit of 9223372036854775807. In the next row four decimals need no rounding, so even the
  // limit itself is stored.
  RunCase({Str("922337203685477.4999"), Bcd(9223372036854770000, 0), true}, 2);
  RunCase({Str("922337203685477.5807"), Bcd(9223372036854775807, 4), true}, 3);
  // The double holds this whole number exactly, because it lies below 2^53.
  RunCase({Float(922337203685477.0), Bcd(9223372036854770000, 0), true}, 4);
  // The whole number fits 64 bits, but not after the multiplication by 10000 that a currency value
  // needs.
  RunCase({Large(std::numeric_limits<std::int64_t>::max()), Bcd(0, 0), false}, 5);
  auto buffer = TextBuffer("922337203685477.5807");
  EXPECT_FALSE(TextToNumberField(buffer, dtBCD, 0, '.'));
  // All kBcdSize bytes must be zero after the refusal. The cast is there because std::count
  // returns a signed number.
  EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + kBcdSize, 0), static_cast<long>(kBcdSize));
}

TEST_P(FieldConvertTest, NumberFieldsUseTheChosenSeparator) {
  auto buffer = TextBuffer("1,5");
  ASSERT_TRUE(TextToNumberField(buffer, dtFLOAT, 0, ','));
  EXPECT_EQ(BufferLE(buffer, 8), std::bit_cast<std::uint64_t>(1.5));
  // Works on the eight bytes that the import has just written, so import and export are checked as
  // one round trip.
  ASSERT_TRUE(NumberFieldToText(buffer, dtFLOAT, ','));
  EXPECT_EQ(BufferText(buffer), "1,5");

  buffer = TextBuffer("12,345");  // to two decimals: tie to even
  ASSERT_TRUE(TextToNumberField(buffer, dtBCD, 2, ','));
  // 12.345 lies halfway between 12.34 and 12.35; the even last digit wins, giving 123400
  // ten-thousandths.
  EXPECT_EQ(BCDToCurrValue(buffer.data()), 123400);
  // The export separator is independent of the one used for the import, and even a semicolon is
  // written as given.
  ASSERT_TRUE(NumberFieldToText(buffer, dtBCD, ';'));
  EXPECT_EQ(BufferText(buffer), "12;34");

  buffer = TextBuffer("1.5");  // "." is no decimal point for this import
  EXPECT_FALSE(TextToNumberField(buffer, dtFLOAT, 0, ','));
  // The refused text must not stay behind in the field: all eight bytes of the double are zero.
  EXPECT_EQ(BufferLE(buffer, 8), 0u);
  // The caller's separator holds whatever the process settings say: a point
  // import reads "1.5" under German settings, a comma import refuses it.
  SetFormatSettings(GermanFormatSettings());
  buffer = TextBuffer("1.5");
  ASSERT_TRUE(TextToNumberField(buffer, dtBCD, 2, '.'));
  EXPECT_EQ(BCDToCurrValue(buffer.data()), 15000);
  ASSERT_TRUE(NumberFieldToText(buffer, dtBCD, '.'));
  // No trailing zero here, although the field has two decimals; ConvertFieldValue writes the same
  // value as "1.50" in the matrix.
  EXPECT_EQ(BufferText(buffer), "1.5");
  buffer = TextBuffer("1.5");
  EXPECT_FALSE(TextToNumberField(buffer, dtBCD, 2, ','));
  // Back to the point, which both restores the settings and sets up the opposite mix: a comma
  // import under point settings.
  SetFormatSettings(PointSettings());
  buffer = TextBuffer("1,5");
  ASSERT_TRUE(TextToNumberField(buffer, dtBCD, 2, ','));
  EXPECT_EQ(BCDToCurrValue(buffer.data()), 15000);
  buffer = TextBuffer("1e30");
  // The text is a readable number but far beyond the currency range, so it fails like an
  // unreadable one and clears the record.
  EXPECT_FALSE(TextToNumberField(buffer, dtBCD, 2, '.'));
  EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + kBcdSize, 0), static_cast<long>(kBcdSize));

  buffer = TextBuffer("keep");
  // Neither an integer import nor a string export has a separator to deal with, so both report
  // success and keep the buffer.
  EXPECT_TRUE(TextToNumberField(buffer, dtINTEGER, 0, ','));
  EXPECT_TRUE(NumberFieldToText(buffer, dtSTRING, ','));
  EXPECT_EQ(BufferText(buffer), "keep");
}

}  // namespace
}  // namespace vedrix
