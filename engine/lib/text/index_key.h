// Index keys: the order-preserving byte form of every field type, the sizes
// a field definition derives from its type, and the byte helpers of key
// comparison and key compression.
//
// A key is, per index field in order, a flag byte (1 = the field has a
// value, 0 = NULL) followed by the field's key size in bytes; a non-unique
// index appends the 32-bit RecordID in key form (IntegerToKey). Callers
// zero-fill the key before filling it. With the encodings below an unsigned
// byte-by-byte comparison of two keys orders the values numerically; string
// fields under a locale other than 0 compare under that locale instead.
//
// Integer keys are big-endian with the sign bit inverted; words and
// booleans big-endian unchanged; doubles big-endian with the sign bit set
// for values >= 0 (0.0 and -0.0 alike) and all bits inverted for negative
// values; BCD values as the 64-bit currency integer (value x 10,000).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/lib/field_types.h"

namespace vedrix {

// ---- Sizes --------------------------------------------------------------

inline constexpr std::uint16_t kBlobFieldSize = 8;     // BLOB handle in a record
inline constexpr std::uint16_t kBcdFieldSize = 34;     // the BCD record
inline constexpr std::uint16_t kBcdKeySize = 8;        // a BCD value keyed as currency
inline constexpr std::uint16_t kTextResultSize = 513;  // a computed text or bytes value
inline constexpr std::uint16_t kWideResultSize = 256;  // a computed wide text
inline constexpr std::uint16_t kGuidResultSize = 39;   // a GUID in text form with braces and zero

// The stored size of a field: strings Length + 1 (wide strings 2 x Length
// + 1), dates, integers and times 4, BLOBs 8, booleans, smallints and words
// 2, floats, timestamps and largeints 8, BCD 34, anything else Length.
std::uint16_t FieldDataSize(TEngineDataType DataType, TEngineSubType SubType, std::uint16_t Length);

// The width of a field's value inside a key: the stored size, except BCD (8).
std::uint16_t FieldKeySize(TEngineDataType DataType, TEngineSubType SubType, std::uint16_t Length);

// The size of a computed value of a type (expression results): strings
// 513 (wide 256, GUID 39), BLOBs, bytes and varbytes 513, BCD 34, fixed
// types their stored size, unknown types 0.
std::uint16_t GetTypeResultSize(TEngineDataType DataType, TEngineSubType SubType);

// The helpers below work on any field definition record with the members
// DataType, SubType, Length, Decimals, DataSize and DataDecimals (the table
// file's definition and TKeyFieldDefinition alike).
template <class TDefinition>
void SetFieldDataSize(TDefinition& FieldDefinition) {
  FieldDefinition.DataSize =
      FieldDataSize(FieldDefinition.DataType, FieldDefinition.SubType, FieldDefinition.Length);
}

template <class TDefinition>
void SetFieldDataDecimals(TDefinition& FieldDefinition) {
  FieldDefinition.DataDecimals = FieldDefinition.Decimals;
}

template <class TDefinition>
std::uint16_t GetFieldKeySize(const TDefinition& FieldDefinition) {
  return FieldDefinition.DataType == dtBCD ? kBcdKeySize : FieldDefinition.DataSize;
}

// The part of a field definition that key building needs, for callers
// below the storage core.
struct TKeyFieldDefinition {
  TEngineDataType DataType = dtUNKNOWN;
  TEngineSubType SubType = stNONE;
  std::uint16_t Length = 0;       // declared length (characters or bytes)
  std::uint8_t Decimals = 0;      // declared decimals
  std::uint16_t DataSize = 0;     // stored size, set by SetFieldDataSize
  std::uint8_t DataDecimals = 0;  // set by SetFieldDataDecimals
};

// ---- Value encoders -------------------------------------------------------
// Each writes the key form of Value at Destination (4, 2, 2, 8 or 8 bytes).

void IntegerToKey(std::int32_t Value, std::uint8_t* Destination);
void SmallIntToKey(std::int16_t Value, std::uint8_t* Destination);
void WordToKey(std::uint16_t Value, std::uint8_t* Destination);
void LargeIntToKey(std::int64_t Value, std::uint8_t* Destination);
void FloatToKey(double Value, std::uint8_t* Destination);

// Writes the key form of one stored field value at Key + 1 (the caller sets
// the flag byte at Key). Value points to the value in its stored form
// (DataSize bytes; numbers little-endian). Strings are copied up to and
// including their zero byte, never past DataSize, and upper-cased under
// LocaleID when CaseInsensitive; wide strings (subtype 32) copy their
// UTF-16LE code units up to and including the zero code unit, never past
// DataSize, a case-insensitive index upper-casing each code unit that has a
// Windows-1252 form. Bytes after the copied text keep what the caller put
// there. A damaged BCD record raises EConvertError; an ID outside the
// locale table raises 15878 when casing is needed.
void PutKeyValue(TEngineDataType DataType, TEngineSubType SubType, std::uint16_t DataSize,
                 const void* Value, std::uint8_t* Key, std::int32_t LocaleID, bool CaseInsensitive);

template <class TDefinition>
void PutFieldKeyValue(const TDefinition& FieldDefinition, const void* Value, std::uint8_t* Key,
                      std::int32_t LocaleID, bool CaseInsensitive) {
  PutKeyValue(FieldDefinition.DataType, FieldDefinition.SubType, FieldDefinition.DataSize, Value, Key,
              LocaleID, CaseInsensitive);
}

// ---- Default, minimum and maximum texts --------------------------------

// Whether a default, minimum or maximum text of a field definition suits
// DataType: an empty text always; strings, bytes and varbytes any text;
// BLOBs none; dates, times and timestamps also the keywords CURRENT_DATE,
// CURRENT_TIME and CURRENT_TIMESTAMP (any case) that fit them; the other
// types their canonical text form; unknown types any text.
bool IsValidFieldValueText(std::string_view Text, TEngineDataType DataType);

// ---- Comparison and compression helpers ----------------------------------

// The negated comparison result (descending index fields).
constexpr int InvertCompare(int Result) { return -Result; }

// -1, 0 or 1 by the sign of Value.
constexpr int ClampCompare(std::int64_t Value) { return (Value > 0) - (Value < 0); }

// Compares at most Count bytes, unsigned: the first differing byte decides
// (1 when Left's is greater, -1 when smaller, both negated when
// Descending); 0 when Count bytes are equal. A null Left compares as 1, a
// null Right (with Left present) as -1.
int CompareBytes(const void* Left, const void* Right, std::size_t Count, bool Descending = false);

// The longest common prefix of A and B that key compression can record in
// its one-byte counter.
inline constexpr std::size_t kMaxKeyCompressionCount = 254;

// The number of equal leading bytes of A and B, at most Count and at most
// 254.
std::size_t CommonPrefixLength(const void* A, const void* B, std::size_t Count);

// The number of zero bytes counted backwards from LastByte (LastByte itself
// first), at most Count and at most 254. REQUIRES: the Count bytes ending
// at LastByte are readable.
std::size_t TrailingZeroCount(const void* LastByte, std::size_t Count);

// Comparison of the engine's sorted lists: the sign of entry minus sought.
constexpr int CompareIntegers(std::int32_t Entry, std::int32_t Sought) { return ClampCompare(std::int64_t{Entry} - Sought); }
constexpr int CompareIntegers2(std::int32_t Entry, std::int32_t Sought) { return CompareIntegers(Entry, Sought); }
constexpr int CompareBufferNumbers(std::int32_t Entry, std::int32_t Sought) { return CompareIntegers(Entry, Sought); }
// 64-bit lock offsets: high halves signed, low halves unsigned.
constexpr int CompareLockOffsets(std::int64_t Entry, std::int64_t Sought) {
  return (Entry > Sought) - (Entry < Sought);
}
// File and table names: both trimmed of blanks and control characters at
// either end, then compared case-insensitively (CompareNames).
int CompareTrimmedNames(std::string_view Entry, std::string_view Sought);

}  // namespace vedrix
