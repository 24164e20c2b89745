/*
 * Converts field values between the record's native form and the types callers ask for: text,
 * integers, floats, currency, booleans, dates and bytes. Getters read the native value with
 * ReadNative and fall back to zero, false or empty when it gives none; setters convert, check and
 * hand a buffer to SetData. The numeric classes send their setters through one central method,
 * such as SetAsLargeIntValue for integers, so limits are checked in one place. BLOB fields go
 * through a dataset stream instead. Currency travels as a 64-bit count of ten-thousandths.
 */
#include "platform/db/typed_fields.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/ansi_text.h"
#include "platform/bcd.h"
#include "platform/canonical_text.h"
#include "platform/cp1252.h"
#include "platform/currency.h"
#include "platform/date_utils.h"
#include "platform/float_text.h"
#include "platform/formatted_text.h"
#include "platform/db/dataset.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"
#include "platform/db/db_stream.h"
#include "platform/db/number_format.h"
#include "platform/format_settings.h"

namespace vedrix {
namespace {

// Cuts blanks only, not tabs or line breaks. The result is a view into the argument's characters,
// which must outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::int32_t CurrentYear() {
  std::int32_t year = 0, month = 0, day = 0;
  DecodeDate(CurrentLocalTimeStamp().Date, year, month, day);
  return year;
}


}  // namespace

// ---- TStringField ------------------------------------------------------------

TStringField::TStringField(std::string name, int size, TFieldType type) : TField(type, std::move(name), size) {}

std::string TStringField::GetAsString() const {
  // The buffer size bounds the text: it ends at the first zero byte or, if there is none, at the
  // buffer's end.
  std::vector<char> buffer(static_cast<std::size_t>(DataSize()), 0);
  if (!ReadNative(buffer.data())) return std::string();
  std::string text(buffer.data(), strnlen(buffer.data(), buffer.size()));
  // Fixed-length text loses its trailing blanks: a stored AB followed by three blanks reads as AB.
  if (FixedChar()) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  return text;
}

void TStringField::SetAsStringValue(std::string_view text) {
  // Size counts bytes here. A zero byte is refused because GetAsString would stop at it and lose
  // the rest.
  if (static_cast<int>(text.size()) > Size() || text.find('\0') != std::string_view::npos) {
    DatabaseError(db_messages::STextTooLong, {DisplayLabel(), std::to_string(Size())});
  }
  std::vector<char> buffer(static_cast<std::size_t>(DataSize()), 0);
  std::memcpy(buffer.data(), text.data(), text.size());
  SetData(buffer.data());
}

std::int32_t TStringField::GetAsInteger() const {
  // Goes through the 64-bit reader so that a number like 3000000000 is parsed and then refused by
  // range, not cut down to 32 bits.
  std::int64_t v = GetAsLargeInt();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    ConvertError(db_messages::SInvalidIntegerValue, GetAsString());
  }
  return static_cast<std::int32_t>(v);
}

std::int64_t TStringField::GetAsLargeInt() const {
  std::string text = GetAsString();
  // Null and empty text both arrive here as an empty string and read as 0, without an error.
  if (text.empty()) return 0;
  std::int64_t v = 0;
  if (!TryTextToInt64(Trim(text), v)) ConvertError(db_messages::SInvalidIntegerValue, text);
  return v;
}

void TStringField::SetAsLargeIntValue(std::int64_t value) { SetAsStringValue(std::to_string(value)); }

double TStringField::GetAsFloat() const {
  std::string text = GetAsString();
  if (text.empty()) return 0;
  double v = 0;
  if (!TryTextToFloat(text, GetFormatSettings()->DecimalSeparator, v)) {
    ConvertError(db_messages::SInvalidFloatValue, text);
  }
  return v;
}

void TStringField::SetAsFloatValue(double value) {
  if (!std::isfinite(value)) ConvertError(db_messages::SInvalidFloatValue, FloatToGeneralText(value));
  SetAsStringValue(FloatToGeneralText(value, GetFormatSettings()->DecimalSeparator));
}

// The result counts ten-thousandths: 12,5 read with a comma as separator gives 125000.
std::int64_t TStringField::GetAsCurrency() const {
  std::string text = GetAsString();
  if (text.empty()) return 0;
  std::int64_t v = 0;
  if (!TryTextToCurr(text, GetFormatSettings()->DecimalSeparator, v)) {
    ConvertError(db_messages::SInvalidFloatValue, text);
  }
  return v;
}

void TStringField::SetAsCurrencyValue(std::int64_t value) {
  SetAsStringValue(CurrToGeneralText(value, GetFormatSettings()->DecimalSeparator));
}

bool TStringField::GetAsBoolean() const {
  // The copy into a string is needed: Trim returns a view into GetAsString's temporary, which is
  // gone after this statement.
  std::string text(Trim(GetAsString()));
  if (text.empty()) return false;
  // Either the STextTrue and STextFalse words or the English ones match, ignoring case; anything
  // else raises a conversion error.
  if (AnsiSameText(text, db_messages::STextTrue) || AnsiSameText(text, "True")) return true;
  if (AnsiSameText(text, db_messages::STextFalse) || AnsiSameText(text, "False")) return false;
  ConvertError(db_messages::SInvalidBoolValue, text);
}

void TStringField::SetAsBooleanValue(bool value) {
  SetAsStringValue(value ? db_messages::STextTrue : db_messages::STextFalse);
}

double TStringField::GetAsDateTime() const {
  std::string text = GetAsString();
  if (text.empty()) return 0;
  double stamp = 0;
  TTimeStamp split;
  // Two steps can refuse the text: parsing it into a stamp value, and splitting that value into
  // date and time. The split form is then turned into the date-time number callers use.
  if (!TryLocaleTextToDateTime(text, *GetFormatSettings(), CurrentYear(), stamp) ||
      !TrySplitTimeStampValue(stamp, split)) {
    ConvertError(db_messages::SInvalidDateTimeValue, text);
  }
  return TimeStampToDateTime(split);
}

void TStringField::SetAsDateTimeValue(double value) {
  TTimeStamp stamp = DateTimeToTimeStamp(value);
  auto settings = GetFormatSettings();
  std::string format = settings->ShortDateFormat;
  // A time of exactly midnight is left out, and the text is a date alone.
  if (stamp.Time != 0) format += " " + settings->LongTimeFormat;
  SetAsStringValue(FormatDateTimeText(format, stamp.Date, stamp.Time, *settings));
}

// ---- TGuidField --------------------------------------------------------------

TGuidField::TGuidField(std::string name) : TStringField(std::move(name), 38, TFieldType::ftGuid) {}

// Empty text clears the field instead of storing an empty string, unlike a plain string field.
void TGuidField::SetAsStringValue(std::string_view text) {
  if (text.empty()) {
    Clear();
    return;
  }
  // The shape is 38 characters long: 32 hex digits, four hyphens and two braces, which is the size
  // given to the constructor.
  static constexpr std::string_view kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  // The length is compared first, and ok stops the loop, so kShape is not indexed past its end.
  bool ok = text.size() == kShape.size();
  for (std::size_t i = 0; ok && i < text.size(); ++i) {
    ok = kShape[i] == 'x' ? std::isxdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == kShape[i];
  }
  if (!ok) ConvertError(db_messages::SInvalidGuid, text);
  TStringField::SetAsStringValue(text);
}

// ---- TWideStringField --------------------------------------------------------

TWideStringField::TWideStringField(std::string name, int size)
    : TField(TFieldType::ftWideString, std::move(name), size) {}

std::u16string TWideStringField::AsWideString() const {
  // Size is in UTF-16 units, and the extra unit holds the closing zero. A character outside the
  // basic plane takes two units of Size.
  std::vector<char16_t> buffer(static_cast<std::size_t>(Size() + 1), 0);
  if (!ReadNative(buffer.data())) return std::u16string();
  std::size_t n = 0;
  while (n < buffer.size() && buffer[n] != 0) ++n;
  return std::u16string(buffer.data(), n);
}

void TWideStringField::SetAsWideString(std::u16string_view text) {
  if (static_cast<int>(text.size()) > Size() || text.find(u'\0') != std::u16string_view::npos) {
    DatabaseError(db_messages::STextTooLong, {DisplayLabel(), std::to_string(Size())});
  }
  std::vector<char16_t> buffer(static_cast<std::size_t>(Size() + 1), 0);
  std::memcpy(buffer.data(), text.data(), text.size() * sizeof(char16_t));
  SetData(buffer.data());
}

// Narrow text is code page 1252 in both directions, so the size check in SetAsWideString sees the
// length after conversion to UTF-16.
std::string TWideStringField::GetAsString() const { return Utf16ToCp1252(AsWideString()); }

void TWideStringField::SetAsStringValue(std::string_view text) { SetAsWideString(Cp1252ToUtf16(text)); }

// ---- TIntegerField -----------------------------------------------------------

TIntegerField::TIntegerField(std::string name, TFieldType type) : TField(type, std::move(name), 0) {}

// Native width in the record. GetAsLargeInt and SetAsLargeIntValue copy exactly this many bytes,
// so the three switches have to agree.
int TIntegerField::DataSize() const {
  switch (DataType()) {
    case TFieldType::ftSmallint:
    case TFieldType::ftWord: return 2;
    case TFieldType::ftLargeint: return 8;
    default: return 4;
  }
}

std::int64_t TIntegerField::TypeMin() const {
  switch (DataType()) {
    case TFieldType::ftSmallint: return std::numeric_limits<std::int16_t>::min();
    case TFieldType::ftWord: return 0;
    case TFieldType::ftLargeint: return std::numeric_limits<std::int64_t>::min();
    default: return std::numeric_limits<std::int32_t>::min();
  }
}

std::int64_t TIntegerField::TypeMax() const {
  switch (DataType()) {
    case TFieldType::ftSmallint: return std::numeric_limits<std::int16_t>::max();
    case TFieldType::ftWord: return std::numeric_limits<std::uint16_t>::max();
    case TFieldType::ftLargeint: return std::numeric_limits<std::int64_t>::max();
    default: return std::numeric_limits<std::int32_t>::max();
  }
}

std::int64_t TIntegerField::GetAsLargeInt() const {
  // Eight bytes hold the widest type. Each case copies into a variable of the stored type so that
  // the sign comes out right: the bytes FF FF are -1 as ftSmallint and 65535 as ftWord.
  std::uint8_t buffer[8] = {};
  if (!ReadNative(buffer)) return 0;
  switch (DataType()) {
    case TFieldType::ftSmallint: { std::int16_t v; std::memcpy(&v, buffer, 2); return v; }
    case TFieldType::ftWord: { std::uint16_t v; std::memcpy(&v, buffer, 2); return v; }
    case TFieldType::ftLargeint: { std::int64_t v; std::memcpy(&v, buffer, 8); return v; }
    default: { std::int32_t v; std::memcpy(&v, buffer, 4); return v; }
  }
}

std::int32_t TIntegerField::GetAsInteger() const {
  std::int64_t v = GetAsLargeInt();
  // Only an ftLargeint field can fail this test, since the narrower types all fit.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    AccessError("Integer");
  }
  return static_cast<std::int32_t>(v);
}

void TIntegerField::SetAsLargeIntValue(std::int64_t value) {
  std::int64_t lo = TypeMin(), hi = TypeMax();
  // Both limits at 0 means no limits. Once either is set, both apply, so a minimum of 10 needs a
  // maximum as well. They can only narrow the type's range: 0 to 100000 on an ftSmallint field
  // still ends at 32767.
  if (min_value_ != 0 || max_value_ != 0) {
    lo = std::max(lo, min_value_);
    hi = std::min(hi, max_value_);
  }
  // Checked before the casts below, which would otherwise change the value: 70000 cast to 16 bits
  // unsigned is 4464.
  if (value < lo || value > hi) RangeError(std::to_string(value), std::to_string(lo), std::to_string(hi));
  std::uint8_t buffer[8] = {};
  switch (DataType()) {
    case TFieldType::ftSmallint: { auto v = static_cast<std::int16_t>(value); std::memcpy(buffer, &v, 2); break; }
    case TFieldType::ftWord: { auto v = static_cast<std::uint16_t>(value); std::memcpy(buffer, &v, 2); break; }
    case TFieldType::ftLargeint: std::memcpy(buffer, &value, 8); break;
    default: { auto v = static_cast<std::int32_t>(value); std::memcpy(buffer, &v, 4); break; }
  }
  SetData(buffer);
}

// Null gives empty text, which sets it apart from a stored 0.
std::string TIntegerField::GetAsString() const { return IsNull() ? std::string() : std::to_string(GetAsLargeInt()); }

void TIntegerField::SetAsStringValue(std::string_view text) {
  std::string_view trimmed = Trim(text);
  if (trimmed.empty()) {
    Clear();
    return;
  }
  std::int64_t v = 0;
  if (!TryTextToInt64(trimmed, v)) {
    // A number too large for 64 bits is out of range, not malformed.
    std::string_view digits = trimmed.front() == '-' || trimmed.front() == '+' ? trimmed.substr(1) : trimmed;
    // Twenty nines fail to parse but are all digits, so they give a range error, while 12a gives a
    // conversion error. A sign alone leaves no digits and counts as malformed too.
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
      RangeError(std::string(trimmed), std::to_string(TypeMin()), std::to_string(TypeMax()));
    }
    ConvertError(db_messages::SInvalidIntegerValue, text);
  }
  SetAsLargeIntValue(v);
}

double TIntegerField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

void TIntegerField::SetAsFloatValue(double value) {
  if (!std::isfinite(value)) ConvertError(db_messages::SInvalidFloatValue, FloatToGeneralText(value));
  // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3. The range test has to precede
  // the cast below, which is undefined for values that do not fit.
  double rounded = std::round(value);
  // 2^63 is the first double beyond the 64-bit range.
  if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) {
    RangeError(FloatToGeneralText(value, GetFormatSettings()->DecimalSeparator), std::to_string(TypeMin()),
               std::to_string(TypeMax()));
  }
  SetAsLargeIntValue(static_cast<std::int64_t>(rounded));
}

std::int64_t TIntegerField::GetAsCurrency() const {
  vedrix::Currency c = 0;
  // Currency needs room for four decimals, so integers beyond about 922 trillion do not fit.
  if (!TryIntToCurr(GetAsLargeInt(), c)) AccessError("Currency");
  return c;
}

void TIntegerField::SetAsCurrencyValue(std::int64_t value) {
  // Ten-thousandths rounded half away from zero to whole numbers.
  std::int64_t whole = value / 10000;
  // Division truncates toward zero and the remainder keeps the sign: 25000 gives 2 and 5000, so 3;
  // -25000 gives -2 and -5000, so -3; 24999 stays 2.
  std::int64_t rest = value % 10000;
  if (rest >= 5000) ++whole;
  if (rest <= -5000) --whole;
  SetAsLargeIntValue(whole);
}

std::string TIntegerField::GetText(bool display_text) const {
  const std::string& format = display_text ? DisplayFormat() : EditFormat();
  // Without a format the digits are printed directly from the integer, so large 64-bit values keep
  // every digit; a format goes through a double.
  if (format.empty()) return std::to_string(GetAsLargeInt());
  return FormatFloatText(format, static_cast<double>(GetAsLargeInt()), *GetFormatSettings());
}

// ---- TFloatField -------------------------------------------------------------

TFloatField::TFloatField(std::string name, TFieldType type)
    : TField(type, std::move(name), 0), currency_(type == TFieldType::ftCurrency) {}

double TFloatField::GetAsFloat() const {
  double v = 0;
  if (!ReadNative(&v)) return 0;
  return v;
}

void TFloatField::SetAsFloatValue(double value) {
  auto settings = GetFormatSettings();
  // Must come before the limits, because NaN compares false with both and would pass them.
  if (!std::isfinite(value)) ConvertError(db_messages::SInvalidFloatValue, FloatToGeneralText(value));
  if ((min_value_ != 0 || max_value_ != 0) && (value < min_value_ || value > max_value_)) {
    RangeError(FloatToGeneralText(value, settings->DecimalSeparator),
               FloatToGeneralText(min_value_, settings->DecimalSeparator),
               FloatToGeneralText(max_value_, settings->DecimalSeparator));
  }
  SetData(&value);
}

std::int32_t TFloatField::GetAsInteger() const {
  double v = std::round(GetAsFloat());
  // 2147483647 is exact as a double, so > is right here; the 64-bit maximum is not, so
  // GetAsLargeInt compares with >= against 2^63.
  if (v < -2147483648.0 || v > 2147483647.0) AccessError("Integer");
  return static_cast<std::int32_t>(v);
}

std::int64_t TFloatField::GetAsLargeInt() const {
  double v = std::round(GetAsFloat());
  if (v < -9223372036854775808.0 || v >= 9223372036854775808.0) AccessError("Largeint");
  return static_cast<std::int64_t>(v);
}

std::int64_t TFloatField::GetAsCurrency() const {
  vedrix::Currency c = 0;
  if (!TryFloatToCurr(GetAsFloat(), c)) AccessError("Currency");
  return c;
}

// Takes the route through SetAsFloatValue, so the field's limits apply to currency input too.
void TFloatField::SetAsCurrencyValue(std::int64_t value) { SetAsFloatValue(CurrToFloat(value)); }

std::string TFloatField::GetAsString() const {
  if (IsNull()) return std::string();
  return FloatToGeneralText(GetAsFloat(), GetFormatSettings()->DecimalSeparator);
}

void TFloatField::SetAsStringValue(std::string_view text) {
  if (Trim(text).empty()) {
    Clear();
    return;
  }
  double v = 0;
  if (!TryTextToFloat(text, GetFormatSettings()->DecimalSeparator, v)) {
    ConvertError(db_messages::SInvalidFloatValue, text);
  }
  SetAsFloatValue(v);
}

std::string TFloatField::GetText(bool display_text) const {
  auto settings = GetFormatSettings();
  double v = GetAsFloat();
  const std::string& format = display_text ? DisplayFormat() : EditFormat();
  // A format wins over everything else. The currency layout is for display only, and a value
  // outside the currency range falls through to plain number text.
  if (!format.empty()) return FormatFloatText(format, v, *settings);
  vedrix::Currency c = 0;
  if (display_text && currency_ && TryFloatToCurr(v, c)) return FormatCurrencyText(c, *settings);
  return FloatToGeneralText(v, settings->DecimalSeparator);
}

// ---- TBCDField ---------------------------------------------------------------

TBCDField::TBCDField(std::string name, int decimals) : TField(TFieldType::ftBCD, std::move(name), decimals) {}

std::int64_t TBCDField::GetAsCurrency() const {
  std::uint8_t buffer[34] = {};
  if (!ReadNative(buffer)) return 0;
  vedrix::Currency value = 0;
  if (!TryBCDToCurrValue(buffer, value)) {
    // A damaged record: the message says which value cannot be read.
    std::string where = "Invalid BCD value in field '" + FieldName() + "'";
    const std::string source = DataSet() != nullptr ? DataSet()->SourceName() : std::string();
    if (!source.empty()) where += " of table '" + source + "'";
    throw EConvertError(where);
  }
  return value;
}

void TBCDField::SetAsCurrencyValue(std::int64_t value) {
  // Limits are held in ten-thousandths like the value, so a maximum of 100 is stored as 1000000.
  if ((min_value_ != 0 || max_value_ != 0) && (value < min_value_ || value > max_value_)) {
    char sep = GetFormatSettings()->DecimalSeparator;
    RangeError(CurrToGeneralText(value, sep), CurrToGeneralText(min_value_, sep), CurrToGeneralText(max_value_, sep));
  }
  std::uint8_t buffer[34] = {};
  // Size is the number of decimals for this field. The quoted bounds are the 64-bit limits divided
  // by 10000: 9223372036854775807 gives 922337203685477,5807.
  if (!CurrToBCDValue(static_cast<std::uint8_t>(Size()), value, buffer)) {
    char sep = GetFormatSettings()->DecimalSeparator;
    RangeError(CurrToGeneralText(value, sep), "-922337203685477,5808", "922337203685477,5807");
  }
  SetData(buffer);
}

std::int32_t TBCDField::GetAsInteger() const {
  std::int64_t v = GetAsLargeInt();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    AccessError("Integer");
  }
  return static_cast<std::int32_t>(v);
}

std::int64_t TBCDField::GetAsLargeInt() const {
  std::int64_t c = GetAsCurrency();
  std::int64_t whole = c / 10000, rest = c % 10000;
  // Rounds halves away from zero, as TIntegerField does: 2,5 is 25000 and gives 3.
  if (rest >= 5000) ++whole;
  if (rest <= -5000) --whole;
  return whole;
}

void TBCDField::SetAsLargeIntValue(std::int64_t value) {
  vedrix::Currency c = 0;
  // The whole-number bounds are the outermost integers whose ten-thousandfold still fits in 64
  // bits.
  if (!TryIntToCurr(value, c)) RangeError(std::to_string(value), "-922337203685477", "922337203685477");
  SetAsCurrencyValue(c);
}

double TBCDField::GetAsFloat() const { return CurrToFloat(GetAsCurrency()); }

void TBCDField::SetAsFloatValue(double value) {
  vedrix::Currency c = 0;
  if (!TryFloatToCurr(value, c)) {
    RangeError(FloatToGeneralText(value, GetFormatSettings()->DecimalSeparator), "-922337203685477,5808",
               "922337203685477,5807");
  }
  SetAsCurrencyValue(c);
}

std::string TBCDField::GetAsString() const {
  if (IsNull()) return std::string();
  return CurrToGeneralText(GetAsCurrency(), GetFormatSettings()->DecimalSeparator);
}

void TBCDField::SetAsStringValue(std::string_view text) {
  if (Trim(text).empty()) {
    Clear();
    return;
  }
  vedrix::Currency c = 0;
  if (!TryTextToCurr(text, GetFormatSettings()->DecimalSeparator, c)) {
    // probe is not used as a value; it only decides which of the two errors fits.
    double probe = 0;
    // A well-formed number outside the currency range is out of range.
    if (TryTextToFloat(text, GetFormatSettings()->DecimalSeparator, probe)) {
      RangeError(std::string(text), "-922337203685477,5808", "922337203685477,5807");
    }
    ConvertError(db_messages::SInvalidFloatValue, text);
  }
  SetAsCurrencyValue(c);
}

std::string TBCDField::GetText(bool display_text) const {
  auto settings = GetFormatSettings();
  vedrix::Currency c = GetAsCurrency();
  const std::string& format = display_text ? DisplayFormat() : EditFormat();
  // Only a formatted text passes through a double; the other two are made from the exact currency
  // count.
  if (!format.empty()) return FormatFloatText(format, CurrToFloat(c), *settings);
  if (display_text && currency_) return FormatCurrencyText(c, *settings);
  return CurrToGeneralText(c, settings->DecimalSeparator);
}

// ---- TBooleanField -----------------------------------------------------------

TBooleanField::TBooleanField(std::string name) : TField(TFieldType::ftBoolean, std::move(name), 0) {
  // An empty list selects the default words, so both texts are set before the first read.
  SetDisplayValues("");
}

void TBooleanField::SetDisplayValues(std::string values) {
  display_values_ = std::move(values);
  // "Yes;No" gives Yes and No; "X" without a semicolon gives X for true and an empty text for
  // false.
  std::size_t semicolon = display_values_.find(';');
  if (display_values_.empty()) {
    true_text_ = db_messages::STextTrue;
    false_text_ = db_messages::STextFalse;
  } else if (semicolon == std::string::npos) {
    true_text_ = display_values_;
    false_text_.clear();
  } else {
    true_text_ = display_values_.substr(0, semicolon);
    false_text_ = display_values_.substr(semicolon + 1);
  }
}

bool TBooleanField::GetAsBoolean() const {
  std::int16_t v = 0;
  if (!ReadNative(&v)) return false;
  // Any nonzero stored value counts as true, though SetAsBooleanValue writes 1.
  return v != 0;
}

void TBooleanField::SetAsBooleanValue(bool value) {
  std::int16_t v = value ? 1 : 0;
  SetData(&v);
}

std::string TBooleanField::GetAsString() const {
  if (IsNull()) return std::string();
  return GetAsBoolean() ? true_text_ : false_text_;
}

void TBooleanField::SetAsStringValue(std::string_view text) {
  std::string_view trimmed = Trim(text);
  // Blank text clears the field, even where the false text is itself blank.
  if (trimmed.empty()) {
    Clear();
  } else if (AnsiSameText(trimmed, true_text_) || AnsiSameText(trimmed, "True")) {
    SetAsBooleanValue(true);
  } else if ((!false_text_.empty() && AnsiSameText(trimmed, false_text_)) || AnsiSameText(trimmed, "False")) {
    SetAsBooleanValue(false);
  } else {
    ConvertError(db_messages::SInvalidBoolValue, text);
  }
}

// ---- TDateTimeField ----------------------------------------------------------

TDateTimeField::TDateTimeField(std::string name, TFieldType type) : TField(type, std::move(name), 0) {}

double TDateTimeField::GetAsDateTime() const {
  // The three types are stored differently: ftDateTime as a double holding date and time together,
  // ftDate as a 32-bit day number, ftTime as a 32-bit time of day. A stored double that cannot be
  // split reads as 0, the same as no value.
  if (DataType() == TFieldType::ftDateTime) {
    double stored = 0;
    if (!ReadNative(&stored)) return 0;
    TTimeStamp stamp;
    if (!TrySplitTimeStampValue(stored, stamp)) return 0;
    return TimeStampToDateTime(stamp);
  }
  std::int32_t v = 0;
  if (!ReadNative(&v)) return 0;
  TTimeStamp stamp;
  if (DataType() == TFieldType::ftDate) {
    stamp.Date = v;
  } else {
    stamp.Time = v;
    // A time alone has no day, so kDateDelta fills the date part that the conversion needs.
    stamp.Date = kDateDelta;
  }
  return TimeStampToDateTime(stamp);
}

void TDateTimeField::SetAsDateTimeValue(double value) {
  // Raises EConvertError for values outside years 1 to 9999.
  TTimeStamp stamp = DateTimeToTimeStamp(value);
  if (DataType() == TFieldType::ftDateTime) {
    // The record holds the encoded stamp, not the date-time number passed in, so the value must be
    // encoded before it is stored.
    double stored = EncodeTimeStampValue(stamp.Date, stamp.Time);
    SetData(&stored);
  } else {
    std::int32_t v = DataType() == TFieldType::ftDate ? stamp.Date : stamp.Time;
    SetData(&v);
  }
}

void TDateTimeField::SetAsStringValue(std::string_view text) {
  if (Trim(text).empty()) {
    Clear();
    return;
  }
  auto settings = GetFormatSettings();
  // The parsers deliver the stored form directly, so these branches write without passing through
  // SetAsDateTimeValue. The double from the date-time parser is the same kind of stamp value that
  // GetAsDateTime splits.
  switch (DataType()) {
    case TFieldType::ftDate: {
      std::int32_t date = 0;
      if (!TryLocaleTextToDate(text, *settings, CurrentYear(), date)) ConvertError(db_messages::SInvalidDateValue, text);
      SetData(&date);
      break;
    }
    case TFieldType::ftTime: {
      std::int32_t time = 0;
      if (!TryLocaleTextToTime(text, *settings, time)) ConvertError(db_messages::SInvalidTimeValue, text);
      SetData(&time);
      break;
    }
    default: {
      double stamp = 0;
      if (!TryLocaleTextToDateTime(text, *settings, CurrentYear(), stamp)) {
        ConvertError(db_messages::SInvalidDateTimeValue, text);
      }
      SetData(&stamp);
      break;
    }
  }
}

std::string TDateTimeField::GetText(bool display_text) const {
  auto settings = GetFormatSettings();
  TTimeStamp stamp = DateTimeToTimeStamp(GetAsDateTime());
  std::string format = display_text ? DisplayFormat() : EditFormat();
  if (format.empty()) {
    switch (DataType()) {
      case TFieldType::ftDate: format = settings->ShortDateFormat; break;
      case TFieldType::ftTime: format = settings->LongTimeFormat; break;
      default:
        format = settings->ShortDateFormat;
        // With no format set, a date-time at midnight shows the date alone, whereas an ftTime
        // field shows its time even then.
        if (stamp.Time != 0) format += " " + settings->LongTimeFormat;
        break;
    }
  }
  return FormatDateTimeText(format, stamp.Date, stamp.Time, *settings);
}

// ---- TBytesField -------------------------------------------------------------

TBytesField::TBytesField(std::string name, int size, TFieldType type) : TField(type, std::move(name), size) {}

std::vector<std::uint8_t> TBytesField::GetAsBytes() const {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(DataSize()), 0);
  if (!ReadNative(buffer.data())) return {};
  // ftVarBytes starts with a two-byte length. It is capped at Size so that a damaged length cannot
  // reach past the data: a length of 500 in a field of 20 yields 20 bytes.
  if (DataType() == TFieldType::ftVarBytes) {
    std::uint16_t length = 0;
    std::memcpy(&length, buffer.data(), 2);
    length = std::min<std::uint16_t>(length, static_cast<std::uint16_t>(Size()));
    return std::vector<std::uint8_t>(buffer.begin() + 2, buffer.begin() + 2 + length);
  }
  // ftBytes stores no length, so the whole buffer comes back, including the zeros that filled up a
  // shorter value.
  return buffer;
}

void TBytesField::SetAsBytesValue(const std::vector<std::uint8_t>& value) {
  if (static_cast<int>(value.size()) > Size()) {
    DatabaseError(db_messages::STextTooLong, {DisplayLabel(), std::to_string(Size())});
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(DataSize()), 0);
  std::size_t at = 0;
  if (DataType() == TFieldType::ftVarBytes) {
    auto length = static_cast<std::uint16_t>(value.size());
    std::memcpy(buffer.data(), &length, 2);
    at = 2;
  }
  // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
  if (!value.empty()) std::memcpy(buffer.data() + at, value.data(), value.size());
  SetData(buffer.data());
}

std::string TBytesField::GetAsString() const {
  std::vector<std::uint8_t> bytes = GetAsBytes();
  return std::string(bytes.begin(), bytes.end());
}

void TBytesField::SetAsStringValue(std::string_view text) {
  SetAsBytesValue(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// ---- TBlobField --------------------------------------------------------------

TBlobField::TBlobField(std::string name, TFieldType type) : TField(type, std::move(name), 0) {}

std::vector<std::uint8_t> TBlobField::GetAsBytes() const {
  if (DataSet() == nullptr) DatabaseError(db_messages::SDataSetClosed);
  // Reading does not change the field, but CreateBlobStream takes it non-const, hence the cast.
  auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead);
  return stream->ReadAll();
}

void TBlobField::SetAsBytesValue(const std::vector<std::uint8_t>& value) {
  if (DataSet() == nullptr) DatabaseError(db_messages::SDataSetClosed);
  auto stream = DataSet()->CreateBlobStream(*this, TBlobStreamMode::bmWrite);
  // Drops the old content first; otherwise a shorter new value would leave the tail of the old one
  // behind.
  stream->SetSize(0);
  stream->Write(value.data(), value.size());
}

std::string TBlobField::GetAsString() const {
  std::vector<std::uint8_t> bytes = GetAsBytes();
  return std::string(bytes.begin(), bytes.end());
}

void TBlobField::SetAsStringValue(std::string_view text) {
  SetAsBytesValue(std::vector<std::uint8_t>(text.begin(), text.end()));
}

TVariant TBlobField::GetAsVariant() const {
  // Memo types give a string variant, the other BLOB types a byte array.
  if (DataType() == TFieldType::ftMemo || DataType() == TFieldType::ftFmtMemo) return GetAsString();
  return GetAsBytes();
}

void TBlobField::LoadFromStream(TStream& source) {
  SetAsBytesValue(source.ReadAll());
}

void TBlobField::SaveToStream(TStream& destination) const {
  std::vector<std::uint8_t> bytes = GetAsBytes();
  destination.Write(bytes.data(), bytes.size());
}

std::string TBlobField::GetText(bool display_text) const {
  bool memo = DataType() == TFieldType::ftMemo || DataType() == TFieldType::ftFmtMemo;
  // Only the edit text of a memo is its content. For display a placeholder stands in, and its case
  // tells a null memo, (Memo), from a filled one, (MEMO).
  if (memo && !display_text) return GetAsString();
  if (memo) return IsNull() ? "(Memo)" : "(MEMO)";
  return DataType() == TFieldType::ftGraphic ? "(GRAPHIC)" : "(BLOB)";
}

// ---- Factory -----------------------------------------------------------------

std::unique_ptr<TField> CreateField(TFieldType type, std::string name, int size) {
  // size means the text length for strings, bytes for byte fields and decimals for ftBCD. The
  // types with a fixed layout ignore it, and so does ftGuid, which brings its own 38.
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar: return std::make_unique<TStringField>(std::move(name), size, type);
    case TFieldType::ftGuid: return std::make_unique<TGuidField>(std::move(name));
    case TFieldType::ftWideString: return std::make_unique<TWideStringField>(std::move(name), size);
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint: return std::make_unique<TIntegerField>(std::move(name), type);
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency: return std::make_unique<TFloatField>(std::move(name), type);
    case TFieldType::ftBCD: return std::make_unique<TBCDField>(std::move(name), size);
    case TFieldType::ftBoolean: return std::make_unique<TBooleanField>(std::move(name));
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: return std::make_unique<TDateTimeField>(std::move(name), type);
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes: return std::make_unique<TBytesField>(std::move(name), size, type);
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo: return std::make_unique<TBlobField>(std::move(name), type);
    // These two fall out of the switch to the error below, where name is still intact because only
    // the cases that return have moved it.
    case TFieldType::ftUnknown:
    case TFieldType::ftArray: break;
  }
  DatabaseError(db_messages::SUnknownFieldType, {name});
}

}  // namespace vedrix
