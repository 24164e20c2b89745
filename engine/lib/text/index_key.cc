// Key encoders, field sizes and the byte helpers of key comparison and key
// compression.

#include "engine/lib/text/index_key.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/lib/fixed_codec.h"
#include "platform/bcd.h"
#include "engine/lib/text/casing.h"
#include "engine/lib/text/collation.h"
#include "platform/cp1252.h"
#include "platform/canonical_text.h"

namespace vedrix {

namespace {

// Fills the destination from its last byte backwards, taking the low byte each time, so the most
// significant byte comes first and a plain byte comparison orders the numbers. The value
// 0x80000005 in 4 bytes becomes 80 00 00 05.
void PutBigEndian(std::uint64_t value, int bytes, std::uint8_t* destination) {
  for (int i = bytes - 1; i >= 0; --i) {
    destination[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

// An 8-bit text: the bytes up to and including the first zero, at most
// size; upper-cased in place after copying when asked.
void PutStringKey(const std::uint8_t* value, std::uint16_t size, std::uint8_t* key, std::int32_t locale_id,
                  bool case_insensitive) {
  const void* zero = std::memchr(value, 0, size);
  // The + 1 takes the zero byte along: "AB" in an 11-byte field copies 3 bytes. A field with no
  // zero byte is copied whole and its key part has no terminator.
  const std::size_t count = zero ? static_cast<const std::uint8_t*>(zero) - value + 1 : size;
  std::memcpy(key, value, count);
  if (!case_insensitive) return;
  const TCaseTable& upper = GetLocaleUpperTable(locale_id);
  // Casing works on the copy in the key, so the stored value keeps its case.
  for (std::size_t i = 0; i < count; ++i) key[i] = upper[key[i]];
}

// A wide text: UTF-16LE code units up to and including the zero unit, at
// most size bytes (a stored wide field is 2 x Length + 1 bytes, so a text
// of full length has only one byte of its terminator).
void PutWideStringKey(const std::uint8_t* value, std::uint16_t size, std::uint8_t* key, std::int32_t locale_id,
                      bool case_insensitive) {
  std::size_t count = size;
  // Steps by whole code units, so a zero high byte followed by a zero low byte of the next unit is
  // not taken for the end. With 21 bytes (Length 10) the last unit read starts at 18; if no zero
  // unit is found, the odd byte 20 is still copied because count stays at size.
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    if (value[i] == 0 && value[i + 1] == 0) {
      count = i + 2;
      break;
    }
  }
  std::memcpy(key, value, count);
  if (!case_insensitive) return;
  const TCaseTable& upper = GetLocaleUpperTable(locale_id);
  for (std::size_t i = 0; i + 1 < count; i += 2) {
    const auto unit = static_cast<char16_t>(DecodeFixed16(key + i));
    const std::optional<std::uint8_t> byte = UnicodeToCp1252(unit);
    // The case table is indexed by Windows-1252 bytes, so a unit without such a byte is left
    // alone. Texts that differ only in the case of such letters therefore get different keys even
    // in a case-insensitive index.
    if (!byte) continue;
    const char32_t cased = Cp1252ToUnicode(upper[*byte]);
    EncodeFixed16(key + i, static_cast<std::uint16_t>(cased));
  }
}

}  // namespace

std::uint16_t FieldDataSize(TEngineDataType DataType, TEngineSubType SubType, std::uint16_t Length) {
  switch (DataType) {
    case dtSTRING:
      return static_cast<std::uint16_t>(SubType == stWIDE ? 2 * Length + 1 : Length + 1);
    case dtDATE:
    case dtINTEGER:
    case dtTIME:
      return 4;
    case dtBLOB:
      return kBlobFieldSize;
    case dtBOOLEAN:
    case dtSMALLINT:
    case dtWORD:
      return 2;
    case dtFLOAT:
    case dtTIMESTAMP:
    case dtLARGEINT:
      return 8;
    case dtBCD:
      return kBcdFieldSize;
    default:
      return Length;
  }
}

std::uint16_t FieldKeySize(TEngineDataType DataType, TEngineSubType SubType, std::uint16_t Length) {
  // Must agree with the 8 bytes PutKeyValue writes for a BCD value and with GetFieldKeySize;
  // otherwise the fields after it in the key would shift.
  return DataType == dtBCD ? kBcdKeySize : FieldDataSize(DataType, SubType, Length);
}

std::uint16_t GetTypeResultSize(TEngineDataType DataType, TEngineSubType SubType) {
  switch (DataType) {
    case dtSTRING:
      if (SubType == stWIDE) return kWideResultSize;
      if (SubType == stGUID) return kGuidResultSize;
      return kTextResultSize;
    case dtBLOB:
    case dtBYTES:
    case dtVARBYTES:
      return kTextResultSize;
    case dtBCD:
      return kBcdFieldSize;
    case dtDATE:
    case dtINTEGER:
    case dtTIME:
    case dtBOOLEAN:
    case dtSMALLINT:
    case dtWORD:
    case dtFLOAT:
    case dtTIMESTAMP:
    case dtLARGEINT:
      // The Length of 0 has no effect, since FieldDataSize ignores it for these types.
      return FieldDataSize(DataType, SubType, 0);
    default:
      return 0;
  }
}

void IntegerToKey(std::int32_t Value, std::uint8_t* Destination) {
  // Flipping the sign bit moves negative values below the others: -1 becomes 7F FF FF FF, 0
  // becomes 80 00 00 00 and 1 becomes 80 00 00 01.
  PutBigEndian(static_cast<std::uint32_t>(Value) ^ 0x80000000u, 4, Destination);
}

void SmallIntToKey(std::int16_t Value, std::uint8_t* Destination) {
  // The cast to 16 bits comes first so that a negative value is not sign-extended: -2 is FFFE and
  // becomes 7F FE.
  PutBigEndian(static_cast<std::uint16_t>(Value) ^ 0x8000u, 2, Destination);
}

void WordToKey(std::uint16_t Value, std::uint8_t* Destination) { PutBigEndian(Value, 2, Destination); }

void LargeIntToKey(std::int64_t Value, std::uint8_t* Destination) {
  PutBigEndian(static_cast<std::uint64_t>(Value) ^ 0x8000000000000000ull, 8, Destination);
}

void FloatToKey(double Value, std::uint8_t* Destination) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(Value);
  // Tests the value rather than the sign bit, so that -0.0 takes this branch too. Negative doubles
  // have larger bit patterns the further they lie below zero, hence the full inversion: -2.0
  // starts with 3F FF, -1.0 with 40 0F and 1.0 with BF F0.
  if (Value >= 0.0) {
    bits |= 0x8000000000000000ull;  // 0.0 and -0.0 both become 80 00 ...
  } else {
    bits = ~bits;
  }
  PutBigEndian(bits, 8, Destination);
}

// Key needs room for the flag byte plus the field's key size. DataSize matters only for strings
// and the default case; the other types read and write a fixed width.
void PutKeyValue(TEngineDataType DataType, TEngineSubType SubType, std::uint16_t DataSize, const void* Value,
                 std::uint8_t* Key, std::int32_t LocaleID, bool CaseInsensitive) {
  const auto* value = static_cast<const std::uint8_t*>(Value);
  std::uint8_t* out = Key + 1;
  switch (DataType) {
    case dtSTRING:
      if (SubType == stWIDE) {
        PutWideStringKey(value, DataSize, out, LocaleID, CaseInsensitive);
      } else {
        PutStringKey(value, DataSize, out, LocaleID, CaseInsensitive);
      }
      break;
    case dtDATE:
    case dtINTEGER:
    case dtTIME:
      IntegerToKey(DecodeInt32(value), out);
      break;
    case dtSMALLINT:
      SmallIntToKey(DecodeInt16(value), out);
      break;
    case dtBOOLEAN:
    case dtWORD:
      WordToKey(DecodeFixed16(value), out);
      break;
    case dtFLOAT:
    case dtTIMESTAMP:
      FloatToKey(DecodeDouble(value), out);
      break;
    case dtLARGEINT:
      LargeIntToKey(DecodeInt64(value), out);
      break;
    case dtBCD:
      // Scaling to an integer makes equal amounts give equal keys whatever their decimals: 12.5
      // becomes 125000, written as 80 00 00 00 00 01 E8 48.
      LargeIntToKey(BCDToCurrValue(value), out);
      break;
    default:  // BLOB, bytes, varbytes and unknown types: the stored bytes
      std::memcpy(out, value, DataSize);
      break;
  }
}

bool IsValidFieldValueText(std::string_view Text, TEngineDataType DataType) {
  if (DataType == dtSTRING || DataType == dtBYTES || DataType == dtVARBYTES) return true;
  // Comes before the switch, so an empty text passes even for a BLOB.
  if (Text.empty()) return true;
  switch (DataType) {
    case dtDATE:
      return SameNames(Text, "CURRENT_DATE") || IsValidDateText(Text);
    case dtBLOB:
      return false;
    case dtBOOLEAN:
      return IsValidBooleanText(Text);
    case dtSMALLINT:
      return IsValidSmallIntText(Text);
    case dtINTEGER:
      return IsValidIntegerText(Text);
    case dtFLOAT:
      return IsValidFloatText(Text);
    case dtBCD:
      return IsValidCurrText(Text);
    case dtWORD:
      return IsValidWordText(Text);
    case dtLARGEINT:
      return IsValidLargeIntText(Text);
    case dtTIME:
      return SameNames(Text, "CURRENT_TIME") || IsValidTimeText(Text);
    case dtTIMESTAMP:
      // A timestamp accepts a date or a time alone, while DATE and TIME each accept only their own
      // keyword and text form.
      return SameNames(Text, "CURRENT_TIMESTAMP") || SameNames(Text, "CURRENT_DATE") ||
             SameNames(Text, "CURRENT_TIME") || IsValidDateText(Text) || IsValidDateTimeText(Text) ||
             IsValidTimeText(Text);
    default:
      return true;
  }
}

int CompareBytes(const void* Left, const void* Right, std::size_t Count, bool Descending) {
  // The null answers are returned before Descending is looked at, so a descending field does not
  // flip them.
  if (Left == nullptr) return 1;
  if (Right == nullptr) return -1;  // the mirror image of a missing Left
  const auto* a = static_cast<const std::uint8_t*>(Left);
  const auto* b = static_cast<const std::uint8_t*>(Right);
  for (std::size_t i = 0; i < Count; ++i) {
    // Unsigned bytes are essential to the key order: 80 against 7F gives 1, or -1 when descending,
    // where signed bytes would give the opposite.
    if (a[i] != b[i]) {
      const int result = a[i] > b[i] ? 1 : -1;
      return Descending ? -result : result;
    }
  }
  return 0;
}

std::size_t CommonPrefixLength(const void* A, const void* B, std::size_t Count) {
  const auto* a = static_cast<const std::uint8_t*>(A);
  const auto* b = static_cast<const std::uint8_t*>(B);
  // The limit is tested before each read, so a Count of 0 touches no byte, and 300 equal bytes
  // report 254.
  const std::size_t limit = std::min(Count, kMaxKeyCompressionCount);
  std::size_t n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

std::size_t TrailingZeroCount(const void* LastByte, std::size_t Count) {
  // Walks towards lower addresses: for the bytes 41 00 00 with LastByte on the final one and Count
  // 3, the result is 2.
  const auto* p = static_cast<const std::uint8_t*>(LastByte);
  const std::size_t limit = std::min(Count, kMaxKeyCompressionCount);
  std::size_t n = 0;
  while (n < limit && *(p - n) == 0) ++n;
  return n;
}

int CompareTrimmedNames(std::string_view Entry, std::string_view Sought) {
  // Only the views shrink; the names themselves are not copied or changed. The cast to unsigned
  // keeps letters from 0x80 up, which would be negative in a signed char and be trimmed as if they
  // were control characters.
  auto trim = [](std::string_view s) {
    while (!s.empty() && static_cast<std::uint8_t>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<std::uint8_t>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
  };
  return CompareNames(trim(Entry), trim(Sought));
}

}  // namespace vedrix
