// The conversion matrix between engine data types and the in-place text
// converters. Values are read and written little-endian byte by byte; no
// struct is copied.
#include "engine/lib/text/field_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/lib/fixed_codec.h"
#include "platform/bcd.h"
#include "platform/date_utils.h"
#include "platform/float_text.h"
#include "platform/formatted_text.h"
#include "platform/canonical_text.h"
#include "platform/format_settings.h"

namespace vedrix {
namespace {

// Width of the stored value of a fixed-width type; 0 for texts, bytes and BLOBs.
std::size_t ValueWidth(TEngineDataType type) {
  // Only fixed-width types report a size. ConvertFieldValue relies on the 0: it marks a non-string
  // source as having nothing to decode, and lets a text destination through the width check.
  switch (type) {
    case dtBOOLEAN:
    case dtSMALLINT:
    case dtWORD: return 2;
    case dtDATE:
    case dtINTEGER:
    case dtTIME: return 4;
    case dtFLOAT:
    case dtTIMESTAMP:
    case dtLARGEINT: return 8;
    case dtBCD: return kBcdSize;
    default: return 0;
  }
}

// The value buffer during one conversion.
class ValueBuffer {
 public:
  // The view borrows the caller's bytes and owns nothing. Source and result share those bytes from
  // offset 0, so a converter must decode its value before it calls a Put method.
  explicit ValueBuffer(std::span<std::uint8_t> buffer) : buf_(buffer) {}

  std::size_t size() const { return buf_.size(); }
  std::uint8_t* data() { return buf_.data(); }

  // The text up to the first zero byte within `limit` bytes.
  std::string_view Text(std::size_t limit) const {
    // The limit is cut to the buffer, and a text that fills its field without a zero byte simply
    // ends at the limit.
    limit = std::min(limit, buf_.size());
    const char* p = reinterpret_cast<const char*>(buf_.data());
    const void* zero = std::memchr(p, 0, limit);
    return std::string_view(p, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - p) : limit);
  }

  // The decoders and the fixed-width Put methods check no bounds. Callers must first make sure
  // that the buffer holds ValueWidth bytes for the type being read or written.
  std::int16_t Int16() const { return DecodeInt16(buf_.data()); }
  std::uint16_t Word() const { return DecodeFixed16(buf_.data()); }
  std::int32_t Int32() const { return DecodeInt32(buf_.data()); }
  std::int64_t Int64() const { return DecodeInt64(buf_.data()); }
  double Double() const { return DecodeDouble(buf_.data()); }

  void PutInt16(std::uint16_t v) { EncodeFixed16(buf_.data(), v); }
  void PutInt32(std::uint32_t v) { EncodeFixed32(buf_.data(), v); }
  void PutInt64(std::uint64_t v) { EncodeFixed64(buf_.data(), v); }
  void PutDouble(double v) { EncodeDouble(buf_.data(), v); }

  // The text and its zero byte; false (empty text) when it does not fit.
  bool PutText(const std::string& text) {
    // The zero byte needs room too: a text of 10 characters takes 11 bytes.
    if (text.size() + 1 > buf_.size()) {
      if (!buf_.empty()) buf_[0] = 0;
      return false;
    }
    std::memcpy(buf_.data(), text.data(), text.size());
    buf_[text.size()] = 0;
    return true;
  }

  bool PutBcd(std::uint8_t decimals, Currency value) {
    return CurrToBCDValue(decimals, value, buf_.data());
  }

  // The range is half open and cut to the buffer, and an empty or reversed one does nothing.
  // Callers can therefore pass sizes without comparing them first: Zero(4, 2) changes no byte.
  void Zero(std::size_t from, std::size_t to) {
    to = std::min(to, buf_.size());
    if (from < to) std::memset(buf_.data() + from, 0, to - from);
  }

 private:
  std::span<std::uint8_t> buf_;
};

bool IsRawType(TEngineDataType type) { return type == dtBYTES || type == dtVARBYTES; }

// Truncates a float toward zero to 64 bits; false for NaN, infinities and
// values outside the 64-bit range.
bool TruncateToInt64(double value, std::int64_t& result) {
  result = 0;
  if (!std::isfinite(value)) return false;
  double t = std::trunc(value);
  // 2^63 is exactly representable as a double while the largest 64-bit integer is not, so the
  // upper bound is exclusive and the lower one inclusive. Casting a value outside these bounds
  // would be undefined behaviour.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (t < -kTwo63 || t >= kTwo63) return false;
  result = static_cast<std::int64_t>(t);
  return true;
}

// Writes an integer value into an integer, boolean, float or BCD
// destination: the boolean becomes 0xFFFF or 0, the integers take the low
// bits. Returns false for any other destination.
bool PutInteger(ValueBuffer& v, std::int64_t value, TEngineDataType dest_type,
                std::uint8_t dest_decimals) {
  switch (dest_type) {
    // The whole 64-bit value is tested before any narrowing, so 65536 is true although its low 16
    // bits are zero.
    case dtBOOLEAN: v.PutInt16(value != 0 ? 0xFFFF : 0); return true;
    case dtSMALLINT:
    // Narrowing does not fail on a value that is too large: 70000 is stored as 70000 - 65536 =
    // 4464, and -1 as 0xFFFF.
    case dtWORD: v.PutInt16(static_cast<std::uint16_t>(value)); return true;
    case dtINTEGER: v.PutInt32(static_cast<std::uint32_t>(value)); return true;
    case dtLARGEINT: v.PutInt64(static_cast<std::uint64_t>(value)); return true;
    // Beyond 2^53 a double cannot hold every integer, so large values may be rounded here.
    case dtFLOAT: v.PutDouble(static_cast<double>(value)); return true;
    case dtBCD: {
      Currency c;
      // The amount is read only if the first step succeeded; a failure of either step fails the
      // conversion.
      return TryIntToCurr(value, c) && v.PutBcd(dest_decimals, c);
    }
    default: return false;
  }
}

bool ConvertFromString(ValueBuffer& v, std::uint32_t source_size, TEngineDataType dest_type,
                       std::uint32_t dest_size, std::uint8_t dest_decimals) {
  // The text is copied out because the results below are written over the same bytes.
  const std::string text(v.Text(source_size));
  switch (dest_type) {
    case dtDATE:
    case dtTIME: {
      std::int32_t value;
      bool ok = dest_type == dtDATE ? TryCanonicalToDate(text, value) : TryCanonicalToTime(text, value);
      if (!ok) return false;
      v.PutInt32(static_cast<std::uint32_t>(value));
      return true;
    }
    case dtTIMESTAMP: {
      double value;
      if (!TryCanonicalToDateTime(text, value)) return false;
      v.PutDouble(value);
      return true;
    }
    case dtBOOLEAN: {
      bool value;
      if (!TryCanonicalToBoolean(text, value)) return false;
      // True from a text is stored as 1, while numeric sources store 0xFFFF. ConvertFieldValue
      // reads a boolean by testing for nonzero, so both forms count as true.
      v.PutInt16(value ? 1 : 0);
      return true;
    }
    case dtSMALLINT:
    case dtWORD:
    case dtINTEGER: {
      std::int32_t value;
      if (!TryTextToInt32(text, value)) return false;
      return PutInteger(v, value, dest_type, 0);
    }
    case dtLARGEINT: {
      std::int64_t value;
      if (!TryTextToInt64(text, value)) return false;
      v.PutInt64(static_cast<std::uint64_t>(value));
      return true;
    }
    case dtFLOAT: {
      double value;
      if (!TryCanonicalToFloat(text, value)) return false;
      v.PutDouble(value);
      return true;
    }
    case dtBCD: {
      // Unlike the canonical number forms, a text becomes BCD under the
      // current decimal separator only: for a German user "1.500" is one
      // thousand five hundred, so reading the point as a decimal point
      // would store a wrong number.
      Currency value;
      if (!TryTextToCurr(text, CurrentDecimalSeparator(), value)) return false;
      return v.PutBcd(dest_decimals, value);
    }
    case dtBYTES:
    case dtVARBYTES:
      // The characters stay where they are and only the rest is cleared. With "abc", a source size
      // of 11 and a destination size of 20, this line clears bytes 3 to 10 and the next one bytes
      // 11 to 19. For a shorter destination the second range is empty.
      v.Zero(text.size(), source_size);
      v.Zero(std::min(source_size, dest_size), dest_size);
      return true;
    default: return false;
  }
}

bool ConvertFromFloat(ValueBuffer& v, TEngineDataType dest_type, std::uint8_t dest_decimals) {
  const double value = v.Double();
  switch (dest_type) {
    case dtSTRING: return v.PutText(FloatToCanonical(value));
    // The untruncated value is tested, so 0.5 is true; NaN also differs from 0 and gives true.
    case dtBOOLEAN: v.PutInt16(value != 0 ? 0xFFFF : 0); return true;
    case dtSMALLINT:
    case dtWORD:
    case dtINTEGER:
    case dtLARGEINT: {
      std::int64_t whole;
      // The range check covers 64 bits only; a narrower destination then takes the low bits in
      // PutInteger.
      return TruncateToInt64(value, whole) && PutInteger(v, whole, dest_type, 0);
    }
    case dtBCD: {
      Currency c;
      return TryFloatToCurr(value, c) && v.PutBcd(dest_decimals, c);
    }
    default: return false;
  }
}

bool ConvertFromBcd(ValueBuffer& v, std::uint8_t source_decimals, TEngineDataType dest_type) {
  Currency c;
  if (!TryBCDToCurrValue(v.data(), c)) return false;
  switch (dest_type) {
    case dtSTRING:
      // The text uses the same separator that ConvertFromString expects for BCD, so the two
      // directions match while the setting stays unchanged.
      return v.PutText(CurrToFixedText(c, source_decimals, CurrentDecimalSeparator()));
    case dtFLOAT: v.PutDouble(CurrToFloat(c)); return true;
    // A boolean looks at the whole value: 0.5 is true, not truncated to 0.
    case dtBOOLEAN: v.PutInt16(c != 0 ? 0xFFFF : 0); return true;
    case dtSMALLINT:
    case dtWORD:
    case dtINTEGER:
    // A Currency holds the amount times kCurrencyScale. The division drops the fraction toward
    // zero, so -2.75 becomes -2.
    case dtLARGEINT: return PutInteger(v, c / kCurrencyScale, dest_type, 0);
    default: return false;
  }
}

bool ConvertFromTimestamp(ValueBuffer& v, TEngineDataType dest_type) {
  const double value = v.Double();
  if (dest_type == dtSTRING) return v.PutText(DateTimeToCanonical(value, true));
  // A timestamp converts only to a text, a date or a time; numeric destinations fail.
  if (dest_type != dtDATE && dest_type != dtTIME) return false;
  TTimeStamp stamp;
  if (!TrySplitTimeStampValue(value, stamp)) return false;
  v.PutInt32(static_cast<std::uint32_t>(dest_type == dtDATE ? stamp.Date : stamp.Time));
  return true;
}

}  // namespace

// The conversion works in place: the buffer holds the source on entry and the result on return, so
// it must be large enough for both. Pairs that need no decoding are settled first, then the switch
// decodes by source type and the helpers write by destination type. Each false result passes
// through the fail lambda.
bool ConvertFieldValue(TEngineDataType source_type, std::uint32_t source_size,
                       std::uint8_t source_decimals, TEngineDataType dest_type,
                       std::uint32_t dest_size, std::uint8_t dest_decimals,
                       std::span<std::uint8_t> buffer) {
  ValueBuffer v(buffer);
  auto fail = [&]() {
    // After a failure the destination reads as zeros instead of leftover source bytes. Zero cuts
    // the range to the buffer, so this also works when the sizes passed in were too large.
    v.Zero(0, std::max<std::size_t>(dest_size, ValueWidth(dest_type)));
    return false;
  };
  if (source_size > buffer.size() || dest_size > buffer.size()) return fail();
  // This is checked apart from dest_size because the Put methods write the type's full width
  // whatever dest_size says.
  if (ValueWidth(dest_type) > buffer.size()) return fail();
  if (source_type == dest_type) {
    // A shortened string gets its zero byte inside the new size: with a destination of 6 bytes,
    // byte 5 is cleared and at most 5 characters remain. The test for dest_size > 0 keeps the
    // unsigned index from wrapping.
    if (source_type == dtSTRING && dest_size < source_size && dest_size > 0) buffer[dest_size - 1] = 0;
    return true;
  }
  if (IsRawType(source_type)) {
    // Raw bytes are taken over without parsing, whatever the destination type; only a BLOB
    // destination is refused.
    if (dest_type == dtBLOB) return fail();
    if (dest_size < source_size && dest_size > 0) buffer[dest_size - 1] = 0;
    return true;
  }
  // A BLOB (or a value of no known type) converts nothing.
  if (source_type != dtSTRING && ValueWidth(source_type) == 0) return true;
  // The decoders in the switch read the full width unchecked, so a short source must stop here. A
  // string has width 0 and passes with any size.
  if (source_size < ValueWidth(source_type)) return fail();

  if (IsRawType(dest_type) && source_type != dtSTRING) {
    // The stored bytes themselves become the raw value and only the tail is cleared: an INTEGER
    // put into 10 bytes keeps bytes 0 to 3 and gets zeros in 4 to 9. Strings are left to
    // ConvertFromString, which also clears what follows their zero byte.
    v.Zero(std::min(source_size, dest_size), dest_size);
    return true;
  }

  // Starting from false makes each pair that no branch handles fail, for example a date to an
  // integer.
  bool ok = false;
  switch (source_type) {
    case dtSTRING:
      ok = ConvertFromString(v, source_size, dest_type, dest_size, dest_decimals);
      break;
    case dtDATE: {
      const std::int32_t date = v.Int32();
      if (dest_type == dtSTRING) {
        ok = v.PutText(DateToCanonical(date));
      } else if (dest_type == dtTIMESTAMP) {
        // A date alone becomes a timestamp with time part 0.
        v.PutDouble(EncodeTimeStampValue(date, 0));
        ok = true;
      }
      break;
    }
    case dtBOOLEAN: {
      const bool value = v.Word() != 0;
      if (dest_type == dtSTRING) {
        ok = v.PutText(BooleanToText(value));
      } else if (dest_type == dtBCD) {
        // One is kCurrencyScale in Currency units, so true is stored as the amount 1.
        ok = v.PutBcd(dest_decimals, value ? kCurrencyScale : 0);
      } else if (dest_type != dtBOOLEAN) {
        // Numbers receive 1 for true, not the 0xFFFF that may be stored in the boolean.
        ok = PutInteger(v, value ? 1 : 0, dest_type, dest_decimals);
      }
      break;
    }
    case dtSMALLINT:
    case dtWORD:
    case dtINTEGER:
    case dtLARGEINT: {
      // The source type decides how the value is widened: the bytes FF FF give -1 as a SMALLINT
      // but 65535 as a WORD.
      std::int64_t value = source_type == dtSMALLINT ? v.Int16()
                           : source_type == dtWORD   ? v.Word()
                           : source_type == dtINTEGER ? v.Int32()
                                                      : v.Int64();
      if (dest_type == dtSTRING) {
        ok = v.PutText(LargeIntToAnsi(value));
      } else {
        ok = PutInteger(v, value, dest_type, dest_decimals);
      }
      break;
    }
    case dtFLOAT:
      ok = ConvertFromFloat(v, dest_type, dest_decimals);
      break;
    case dtBCD:
      ok = ConvertFromBcd(v, source_decimals, dest_type);
      break;
    case dtTIME: {
      const std::int32_t time = v.Int32();
      if (dest_type == dtSTRING) {
        ok = v.PutText(TimeToCanonical(time, true));
      } else if (dest_type == dtTIMESTAMP) {
        // A time carries no date, so the current local date is filled in and the result depends on
        // the day of the conversion.
        v.PutDouble(EncodeTimeStampValue(CurrentLocalTimeStamp().Date, time));
        ok = true;
      }
      break;
    }
    case dtTIMESTAMP:
      ok = ConvertFromTimestamp(v, dest_type);
      break;
    default:
      break;
  }
  return ok ? true : fail();
}

// ---- In-place text converters ----------------------------------------------------

namespace {

// Common last step of the two text-to-date converters. It stores value for a date or time and
// timestamp for a timestamp, or zero when parsing failed. A buffer too small for the type is
// cleared and gives false even if the text was valid.
bool PutDateTimeValue(ValueBuffer& v, TEngineDataType data_type, bool ok, std::int32_t value,
                      double timestamp) {
  if (v.size() < ValueWidth(data_type)) {
    v.Zero(0, v.size());
    return false;
  }
  if (data_type == dtTIMESTAMP) {
    v.PutDouble(ok ? timestamp : 0);
  } else {
    v.PutInt32(static_cast<std::uint32_t>(ok ? value : 0));
  }
  return ok;
}

bool IsDateTimeType(TEngineDataType t) { return t == dtDATE || t == dtTIME || t == dtTIMESTAMP; }

}  // namespace

bool CanonicalToDateTimeField(std::span<std::uint8_t> buffer, TEngineDataType data_type) {
  // Other types are left untouched and count as success.
  if (!IsDateTimeType(data_type)) return true;
  ValueBuffer v(buffer);
  const std::string text(v.Text(buffer.size()));
  std::int32_t value = 0;
  double timestamp = 0;
  // Only the variable that belongs to the type is filled; the other keeps its 0 and is not stored.
  bool ok = data_type == dtDATE   ? TryCanonicalToDate(text, value)
            : data_type == dtTIME ? TryCanonicalToTime(text, value)
                                  : TryCanonicalToDateTime(text, timestamp);
  return PutDateTimeValue(v, data_type, ok, value, timestamp);
}

bool TextToDateTimeField(std::span<std::uint8_t> buffer, TEngineDataType data_type,
                         std::string_view date_format, std::string_view time_format) {
  if (!IsDateTimeType(data_type)) return true;
  ValueBuffer v(buffer);
  const std::string text(v.Text(buffer.size()));
  std::int32_t current_year, month, day;
  // The date parsers receive the current local year and the two-digit-year window, so a result can
  // depend on the settings and on the year in which the text is read. The time parser takes
  // neither.
  DecodeDate(CurrentLocalTimeStamp().Date, current_year, month, day);
  const std::int32_t window = GetFormatSettings()->TwoDigitYearCenturyWindow;
  std::int32_t value = 0;
  double timestamp = 0;
  bool ok = false;
  switch (data_type) {
    case dtDATE:
      ok = TryFormattedTextToDate(text, date_format, current_year, window, value);
      break;
    case dtTIME:
      ok = TryFormattedTextToTime(text, time_format, value);
      break;
    // Only dtTIMESTAMP gets here, since the check at the top lets just three types through.
    default:
      ok = TryFormattedTextToDateTime(text, date_format, time_format, current_year, window, timestamp);
      break;
  }
  return PutDateTimeValue(v, data_type, ok, value, timestamp);
}

bool DateTimeFieldToText(std::span<std::uint8_t> buffer, TEngineDataType data_type,
                         std::string_view date_format, std::string_view time_format) {
  if (!IsDateTimeType(data_type)) return true;
  ValueBuffer v(buffer);
  if (buffer.size() < ValueWidth(data_type)) {
    v.Zero(0, buffer.size());
    return false;
  }
  // The date starts at 1 so that a pure time field passes the date range check below; starting
  // from 0, each time would be rejected.
  std::int32_t date = 1, time = 0;
  std::string format;
  if (data_type == dtDATE) {
    date = v.Int32();
    format = date_format;
  } else if (data_type == dtTIME) {
    time = v.Int32();
    format = time_format;
  } else {
    TTimeStamp stamp;
    // A value that cannot be split goes on with a reset stamp, whose date must still pass the
    // range check below.
    if (!TrySplitTimeStampValue(v.Double(), stamp)) stamp = {};
    date = stamp.Date;
    time = stamp.Time;
    format = std::string(date_format) + " " + std::string(time_format);
  }
  if (date < 1 || date > kMaxDate) {
    // An out-of-range date leaves an empty text, so the caller does not see the old binary value
    // as characters.
    v.PutText("");
    return false;
  }
  // The buffer must have room for the text, not just the stored value: a date takes 4 bytes, but
  // its text in a ten-character format needs 11. If it does not fit, the text is empty and the
  // result false.
  return v.PutText(FormatDateTimeText(format, date, time, *GetFormatSettings()));
}

bool TextToNumberField(std::span<std::uint8_t> buffer, TEngineDataType data_type,
                       std::uint8_t decimals, char separator) {
  if (data_type != dtFLOAT && data_type != dtBCD) return true;
  ValueBuffer v(buffer);
  const std::string text(v.Text(buffer.size()));
  if (buffer.size() < ValueWidth(data_type)) {
    v.Zero(0, buffer.size());
    return false;
  }
  if (data_type == dtFLOAT) {
    double value;
    bool ok = TryTextToFloat(text, separator, value);
    // Text that is not a number stores 0, overwriting the characters that were in the field.
    v.PutDouble(ok ? value : 0);
    return ok;
  }
  Currency value;
  if (TryTextToCurr(text, separator, value) && v.PutBcd(decimals, value)) return true;
  // Whether parsing or BCD encoding failed, the whole BCD value is cleared; the size check above
  // guarantees that kBcdSize bytes exist.
  v.Zero(0, kBcdSize);
  return false;
}

bool NumberFieldToText(std::span<std::uint8_t> buffer, TEngineDataType data_type, char separator) {
  if (data_type != dtFLOAT && data_type != dtBCD) return true;
  ValueBuffer v(buffer);
  if (buffer.size() < ValueWidth(data_type)) {
    v.Zero(0, buffer.size());
    return false;
  }
  // The number is decoded before PutText overwrites its bytes with the text.
  if (data_type == dtFLOAT) return v.PutText(FloatToSeparatedText(v.Double(), separator));
  Currency value;
  if (!TryBCDToCurrValue(v.data(), value)) {
    v.PutText("");
    return false;
  }
  // No count of decimals is passed here, unlike in ConvertFromBcd, which formats with the source
  // field's decimals.
  return v.PutText(CurrToSeparatedText(value, separator));
}

}  // namespace vedrix
