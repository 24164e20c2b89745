// Preparing a record for a change: empty and default records, the validity
// checks of field limits, auto-increment values and RecordIDs, the
// canonical form of a record buffer with its hash, and index keys built
// from a record.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/core/data_session.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "platform/bcd.h"
#include "platform/canonical_text.h"
#include "engine/lib/text/collation.h"
#include "platform/date_utils.h"
#include "engine/lib/text/index_key.h"
#include "platform/string_utils.h"

namespace vedrix {

namespace {

bool IsAutoInc(const TFieldDefinition& field) {
  return field.DataType == dtINTEGER && field.SubType == stAUTOINC && !field.ExpressionField;
}

// -1, 0, 1: the stored value against the limit text, both of the field's
// type; `comparable` false for types without an order.
int CompareWithLimit(const std::string& limit, const TFieldDefinition& field,
                     const std::uint8_t* value, std::int32_t locale_id, bool& comparable) {
  comparable = true;
  auto sign = [](auto a, auto b) { return (a > b) - (a < b); };
  switch (field.DataType) {
    case dtSTRING: {
      if (field.SubType == stWIDE) break;
      const auto* text = reinterpret_cast<const char*>(value);
      const std::size_t length = strnlen(text, field.DataSize);
      return CompareLocaleStrings(locale_id, std::string_view(text, length), limit, false);
    }
    case dtDATE:
      return sign(static_cast<std::int32_t>(DecodeFixed32(value)), CanonicalToDate(limit));
    case dtTIME:
      return sign(static_cast<std::int32_t>(DecodeFixed32(value)), CanonicalToTime(limit));
    case dtTIMESTAMP: {
      double stored;
      std::memcpy(&stored, value, 8);
      return sign(stored, CanonicalToDateTime(limit));
    }
    case dtSMALLINT:
      return sign(static_cast<std::int16_t>(DecodeFixed16(value)), std::int64_t{AnsiToInt(limit)});
    case dtWORD:
      return sign(std::int64_t{DecodeFixed16(value)}, std::int64_t{AnsiToInt(limit)});
    case dtINTEGER:
      return sign(static_cast<std::int32_t>(DecodeFixed32(value)), AnsiToInt(limit));
    case dtLARGEINT:
      return sign(static_cast<std::int64_t>(DecodeFixed64(value)), AnsiToLargeInt(limit));
    case dtFLOAT: {
      double stored;
      std::memcpy(&stored, value, 8);
      return sign(stored, CanonicalToFloat(limit));
    }
    case dtBCD:
      return sign(BCDToCurrValue(value), CanonicalToCurr(limit));
    case dtBOOLEAN: {
      // False sorts before True.
      const bool stored = DecodeFixed16(value) != 0;
      const bool bound = CanonicalToBoolean(limit);
      return sign(int{stored}, int{bound});
    }
    default:
      break;
  }
  comparable = false;
  return 0;
}

// Whether `Value` (the field's stored value; a null string is passed as
// the empty text) keeps the limit: at or above a minimum
// (IsMinimum), at or below a maximum. Types without an order pass.
bool CheckFieldLimit(const std::string& LimitText, bool IsMinimum, const TFieldDefinition& Field,
                     const std::uint8_t* Value, std::int32_t LocaleID) {
  bool comparable = false;
  const int result = CompareWithLimit(LimitText, Field, Value, LocaleID, comparable);
  if (!comparable) return true;
  return IsMinimum ? result >= 0 : result <= 0;
}

}  // namespace

void TLocalDataCursor::ClearRecord(std::uint8_t* RecordBuffer) const {
  std::memset(RecordBuffer, 0, layout_.RecordSize());
}

// Zero-fills, then gives every stored non-BLOB field with a Default text
// its default (CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP and
// CURRENT_GUID in any case are evaluated now).
void TLocalDataCursor::InitRecord(std::uint8_t* RecordBuffer) {
  ClearRecord(RecordBuffer);
  FillDefaultValues(RecordBuffer);
}

// 9732 for a required field that is null, 9730 / 9731 for a value below
// its Minimum or above its Maximum.
void TLocalDataCursor::CheckRecordValidity(const std::uint8_t* RecordBuffer) {
  const std::int32_t count = FDataTable->Headers().FieldCount();
  for (std::int32_t pos = 1; pos <= count; ++pos) {
    const TFieldDefinition& field = *FDataTable->Headers().GetFieldDefinitionByPos(pos);
    if (field.ExpressionField) continue;
    if (!field.Required && field.Minimum.empty() && field.Maximum.empty()) continue;
    if (field.Offset + 1 + field.DataSize > FDataTable->Headers().RecordSize()) RaiseError(VEDRIX_FILECORRUPT);
    const bool has_value = RecordBuffer[field.Offset] != 0;
    if (field.Required && !has_value) {
      RaiseError(VEDRIX_REQDERR, TErrorContext{.FieldName = field.FieldName});
    }
    const bool null_string = !has_value && field.DataType == dtSTRING;
    if (!has_value && !null_string) continue;
    std::vector<std::uint8_t> value(RecordBuffer + field.Offset + 1,
                                    RecordBuffer + field.Offset + 1 + field.DataSize);
    if (null_string) std::fill(value.begin(), value.end(), 0);
    if (!field.Minimum.empty() && !CheckFieldLimit(field.Minimum, true, field, value.data(), layout_.LocaleID())) {
      RaiseError(VEDRIX_MINVALERR, TErrorContext{.FieldName = field.FieldName});
    }
    if (!field.Maximum.empty() && !CheckFieldLimit(field.Maximum, false, field, value.data(), layout_.LocaleID())) {
      RaiseError(VEDRIX_MAXVALERR, TErrorContext{.FieldName = field.FieldName});
    }
  }
}

// Increment false: null auto-increment fields get LastAutoIncID + 1
// (wrapping to 1). Increment true: LastAutoIncID takes the largest value
// of those fields, and the session's last auto-increment value follows.
void TLocalDataCursor::SetAutoIncFields(std::uint8_t* RecordBuffer, bool Increment) {
  const std::int32_t count = FDataTable->Headers().FieldCount();
  for (std::int32_t pos = 1; pos <= count; ++pos) {
    const TFieldDefinition& field = *FDataTable->Headers().GetFieldDefinitionByPos(pos);
    if (!IsAutoInc(field)) continue;
    std::uint8_t* flag = RecordBuffer + field.Offset;
    if (!Increment) {
      if (*flag != 0) continue;
      const std::int32_t last = FDataTable->Headers().GetLastAutoIncID();
      const std::int32_t next = last == INT32_MAX ? 1 : last + 1;
      *flag = 1;
      EncodeFixed32(flag + 1, static_cast<std::uint32_t>(next));
    } else if (*flag != 0) {
      RaiseAutoIncCounter(static_cast<std::int32_t>(DecodeFixed32(flag + 1)));
      DataSession().SessionLastAutoInc = FDataTable->Headers().GetLastAutoIncID();
    }
  }
}

// LastAutoIncID follows a value written into an auto-increment field: it
// takes the value when larger, or any value while it stands at the
// largest integer.
void TLocalDataCursor::RaiseAutoIncCounter(std::int32_t Value) {
  const std::int32_t last = FDataTable->Headers().GetLastAutoIncID();
  // The counter at the largest integer hands out 1 next: whatever is
  // written then restarts it from that value, so that 1 is handed out once
  // and later values go on 2, 3, ...
  if (Value > last || last == INT32_MAX) FDataTable->Headers().SetLastAutoIncID(Value);
}

// The same for a changed record: each auto-increment field whose value
// differs from the old image's raises the counter as an insert does.
void TLocalDataCursor::RaiseAutoIncCounterForChange(const std::uint8_t* NewRecord,
                                                    const std::uint8_t* OldRecord) {
  const std::int32_t count = FDataTable->Headers().FieldCount();
  for (std::int32_t pos = 1; pos <= count; ++pos) {
    const TFieldDefinition& field = *FDataTable->Headers().GetFieldDefinitionByPos(pos);
    if (!IsAutoInc(field)) continue;
    const std::uint8_t* flag = NewRecord + field.Offset;
    if (*flag == 0) continue;
    // An unchanged value was counted when it was written.
    const std::uint8_t* old_flag = OldRecord + field.Offset;
    if (*old_flag != 0 && std::memcmp(flag + 1, old_flag + 1, 4) == 0) continue;
    RaiseAutoIncCounter(static_cast<std::int32_t>(DecodeFixed32(flag + 1)));
  }
}

// Increment false: the record's RecordID := LastRecordID + 1 (wrapping to
// 1) unless RecordIDs are suppressed. Increment true: LastRecordID takes
// the record's when larger.
void TLocalDataCursor::SetRecordID(std::uint8_t* RecordBuffer, bool Increment) {
  if (!Increment) {
    if (SuppressRecordIDs()) return;
    const std::int32_t last = FDataTable->Headers().GetLastRecordID();
    EncodeFixed32(RecordBuffer + kRecordIDOffset,
                  static_cast<std::uint32_t>(last == INT32_MAX ? 1 : last + 1));
    return;
  }
  const std::int32_t id = TRecordLayout::GetRecordID(RecordBuffer);
  if (id > FDataTable->Headers().GetLastRecordID()) FDataTable->Headers().SetLastRecordID(id);
}

// The table's stored field definitions in field order.
std::vector<const TFieldDefinition*> TLocalDataCursor::StoredFieldDefinitions() const {
  std::vector<const TFieldDefinition*> fields;
  const std::int32_t count = FDataTable->Headers().FieldCount();
  fields.reserve(static_cast<std::size_t>(count));
  for (std::int32_t pos = 1; pos <= count; ++pos) fields.push_back(FDataTable->Headers().GetFieldDefinitionByPos(pos));
  return fields;
}

// Zeroes what no value owns (bytes after a string's terminator, the value
// of a null field, padding), so that equal values give equal bytes.
void TLocalDataCursor::CanonicalizeRecord(std::uint8_t* RecordBuffer) const {
  vedrix::CanonicalizeRecord(RecordBuffer, FDataTable->Headers().RecordSize(), StoredFieldDefinitions());
}

// The MD5 digest of the canonical record from byte 25 (BLOB and hidden
// fields as zeros in a table with BLOB fields or a result set).
TMD5Digest TLocalDataCursor::CalcRecordHash(const std::uint8_t* RecordBuffer) const {
  std::vector<std::uint8_t> copy(RecordBuffer, RecordBuffer + FDataTable->Headers().RecordSize());
  CanonicalizeRecord(copy.data());
  const std::vector<const TFieldDefinition*> fields = StoredFieldDefinitions();
  return vedrix::CalcRecordHash(copy.data(), static_cast<std::int32_t>(copy.size()), fields, FResultSet);
}

std::vector<std::uint8_t> TLocalDataCursor::BuildKey(std::uint8_t IndexPos,
                                                     const std::uint8_t* RecordBuffer) const {
  const TIndexDefinition& definition = FDataTable->Headers().GetIndexDefinition(IndexPos);
  std::vector<std::uint8_t> key(definition.KeySize, 0);
  std::size_t at = 0;
  auto room = [&](std::size_t bytes) {
    if (at + bytes > key.size()) RaiseError(VEDRIX_INDEXCORRUPT);
  };
  const std::size_t count = std::min<std::size_t>(definition.KeyFieldCount, kMaxKeyFields);
  for (std::size_t i = 0; i < count && definition.KeyFields[i] != 0; ++i) {
    const std::uint16_t number = definition.KeyFields[i];
    if (number == kKeyFieldRecordID) {
      room(kRecordIDKeySize);
      key[at] = 1;
      IntegerToKey(TRecordLayout::GetRecordID(RecordBuffer), key.data() + at + 1);
      at += kRecordIDKeySize;
      continue;
    }
    if (number == kKeyFieldRecordHash) {
      room(kRecordHashKeySize);
      key[at] = 1;
      std::memcpy(key.data() + at + 1, RecordBuffer + kRecordHashOffset, kMD5DigestSize);
      at += kRecordHashKeySize;
      continue;
    }
    const TFieldDefinition* field = FDataTable->Headers().GetFieldDefinitionByNumber(number);
    if (field == nullptr) RaiseError(VEDRIX_INDEXCORRUPT);
    const std::size_t size = GetFieldKeySize(*field) + 1u;
    room(size);
    if (field->Offset + 1 + field->DataSize > FDataTable->Headers().RecordSize()) RaiseError(VEDRIX_FILECORRUPT);
    if (RecordBuffer[field->Offset] != 0) {
      key[at] = 1;
      PutFieldKeyValue(*field, RecordBuffer + field->Offset + 1, key.data() + at, layout_.LocaleID(),
                       definition.KeyCaseInsensitive);
    }
    at += size;
  }
  if (!definition.KeyUnique) {
    if (key.size() < at + 4) RaiseError(VEDRIX_INDEXCORRUPT);
    IntegerToKey(TRecordLayout::GetRecordID(RecordBuffer), key.data() + key.size() - 4);
  }
  return key;
}

}  // namespace vedrix
