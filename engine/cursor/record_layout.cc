// The cursor's record layout: the logical field definitions and their
// look-ups, field access on record buffers, computed fields and field
// mappings.
#include "engine/cursor/record_layout.h"

#include <cstring>

#include "engine/core/table_definition.h"
#include "engine/core/record_buffer.h"
#include "engine/cursor/table_definitions.h"
#include "engine/expr/evaluator.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/casing.h"
#include "platform/ansi_text.h"

namespace vedrix {

namespace {

// These two fields lie in the record's prefix and have no flag byte before their value. Reading,
// writing and bounds checks therefore treat them apart from the other fields.
bool IsPseudoField(const TFieldDefinition& d) {
  return d.FieldNum == kRecordIDFieldNum || d.FieldNum == kRecordHashFieldNum;
}

// Character case of a string field: 1 lower, 2 upper.
constexpr std::uint8_t kCharCaseLower = 1;
constexpr std::uint8_t kCharCaseUpper = 2;

// A wide string (UTF-16LE code units up to the first zero unit): copies at
// most `units` units, drops trailing blanks unless `keep_blanks`, maps the
// case of every unit that has a Windows-1252 form. Answers whether any unit
// is left.
bool PutWideText(std::uint8_t* value, const std::uint8_t* source, std::size_t units,
                 bool keep_blanks, std::uint8_t char_case, std::int32_t locale_id) {
  // Counts code units, not bytes, so each index into the buffers is doubled.
  std::size_t count = 0;
  while (count < units && (source[2 * count] != 0 || source[2 * count + 1] != 0)) ++count;
  // A blank is the byte pair 20 00. A text of blanks alone ends with a count of 0, and the caller
  // then marks the field as NULL.
  if (!keep_blanks) {
    while (count > 0 && source[2 * count - 2] == ' ' && source[2 * count - 1] == 0) --count;
  }
  for (std::size_t i = 0; i < count; ++i) {
    char16_t unit = static_cast<char16_t>(source[2 * i] | (source[2 * i + 1] << 8));
    if (char_case == kCharCaseLower || char_case == kCharCaseUpper) {
      // The case routines work on ANSI text, so each unit passes through them as a text of one
      // character. A unit without a Windows-1252 form, such as a Cyrillic letter, is copied as it
      // is. The number of units does not change.
      if (auto ansi = UnicodeToCp1252(unit)) {
        char text[2] = {static_cast<char>(*ansi), 0};
        if (char_case == kCharCaseUpper) {
          LocaleUpperCase(locale_id, text);
        } else {
          LocaleLowerCase(locale_id, text);
        }
        unit = static_cast<char16_t>(Cp1252ToUnicode(static_cast<std::uint8_t>(text[0])));
      }
    }
    // No closing zero is written here: the caller has cleared the whole field before.
    value[2 * i] = static_cast<std::uint8_t>(unit & 0xFF);
    value[2 * i + 1] = static_cast<std::uint8_t>(unit >> 8);
  }
  return count > 0;
}

}  // namespace

TRecordLayout::TRecordLayout(TErrorNames Names, TTableDefinition* const& Table)
    : names_(std::move(Names)), table_(Table) {
  // The two prefix fields are kept apart from the list of definitions, so they can still be looked
  // up after Clear and Reset.
  record_id_field_ = RecordIDFieldDefinition();
  record_hash_field_ = RecordHashFieldDefinition();
}

void TRecordLayout::RaiseError(TEngineErrorCode Code, const TErrorContext& Extra) const {
  TErrorContext context = Extra;
  // The names are asked for when the error is raised, and they replace any table or database name
  // in Extra. The other details of Extra are kept.
  const TErrorContext names = names_();
  context.TableName = names.TableName;
  context.DatabaseName = names.DatabaseName;
  GetEngineBase().RaiseError(Code, context);
}

TTableDefinition& TRecordLayout::OpenTable(const std::string& FieldName) const {
  // A closed cursor has no stored definitions to look up.
  if (table_ == nullptr) RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = FieldName});
  return *table_;
}

// ---------------------------------------------------------------------------
// Loading

void TRecordLayout::LoadFromTable() {
  // The flags are built anew from the stored definitions. The one for expression fields stays
  // false here and is set when such fields are placed.
  has_validity_checks_ = false;
  has_default_values_ = false;
  has_expression_fields_ = false;
  has_auto_inc_fields_ = false;
  definitions_.clear();
  for (const TFieldDefinition* stored : table_->FieldDefinitions()) {
    // The layout works on its own copies, so a changed or mapped definition does not alter the
    // table's.
    auto copy = std::make_unique<TFieldDefinition>(*stored);
    if (copy->DataType == dtINTEGER && copy->SubType == stAUTOINC) has_auto_inc_fields_ = true;
    if (copy->Required || !copy->Minimum.empty() || !copy->Maximum.empty()) {
      has_validity_checks_ = true;
    }
    if (!copy->Default.empty()) has_default_values_ = true;
    definitions_.push_back(std::move(copy));
  }
}

// Drops the definitions but keeps the sizes, the locale and the flags, which Reset clears as well.
void TRecordLayout::Clear() { definitions_.clear(); }

void TRecordLayout::Reset() {
  definitions_.clear();
  locale_id_ = 0;
  record_size_ = 0;
  has_validity_checks_ = false;
  has_default_values_ = false;
  has_expression_fields_ = false;
  has_auto_inc_fields_ = false;
}

// ---------------------------------------------------------------------------
// Field definitions

TFieldDefinition* TRecordLayout::GetFieldDefinitionByPos(std::int32_t FieldIndex) {
  // The positions of the prefix fields are answered before the range check, which would refuse
  // them. Ordinary positions run from 1 to FieldCount.
  if (FieldIndex == kRecordIDFieldPos) return &record_id_field_;
  if (FieldIndex == kRecordHashFieldPos) return &record_hash_field_;
  if (FieldIndex < 1 || FieldIndex > FieldCount()) {
    RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = std::to_string(FieldIndex)});
  }
  return definitions_[static_cast<std::size_t>(FieldIndex - 1)].get();
}

// The new definition is copied into the existing object, so pointers handed out earlier stay valid
// and see the change. The prefix fields cannot be replaced this way.
void TRecordLayout::UpdateFieldDefinitionByPos(std::int32_t FieldIndex,
                                             const TFieldDefinition& Buffer) {
  if (FieldIndex < 1 || FieldIndex > FieldCount()) {
    RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = std::to_string(FieldIndex)});
  }
  *definitions_[static_cast<std::size_t>(FieldIndex - 1)] = Buffer;
}

TFieldDefinition* TRecordLayout::GetFieldDefinitionByNumber(std::uint16_t FieldNum) {
  if (FieldNum == kRecordIDFieldNum) return &record_id_field_;
  if (FieldNum == kRecordHashFieldNum) return &record_hash_field_;
  for (auto& definition : definitions_) {
    if (definition->FieldNum == FieldNum) return definition.get();
  }
  RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = std::to_string(FieldNum)});
}

// Letter case does not matter in the name. The prefix fields are not in the list and so are not
// found here.
TFieldDefinition* TRecordLayout::GetFieldDefinitionByName(const std::string& NameOfField) {
  for (auto& definition : definitions_) {
    if (AnsiSameText(definition->FieldName, NameOfField)) return definition.get();
  }
  RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = NameOfField});
}

bool TRecordLayout::FieldExists(const std::string& NameOfField) const {
  for (const auto& definition : definitions_) {
    if (AnsiSameText(definition->FieldName, NameOfField)) return true;
  }
  return false;
}

// Depending on look_up_by_number_, FieldNum is a field number or a position. A negative value is
// taken as a position in both cases: cast to 16 bits, -1 would become field number 65535.
TFieldDefinition* TRecordLayout::GetFieldDefinition(std::int32_t FieldNum) {
  if (look_up_by_number_) {
    if (FieldNum < 0) return GetFieldDefinitionByPos(FieldNum);
    return GetFieldDefinitionByNumber(static_cast<std::uint16_t>(FieldNum));
  }
  return GetFieldDefinitionByPos(FieldNum);
}

// These two run for every field a filter reads from every record: the
// number becomes text only for the error.
TFieldDefinition* TRecordLayout::GetPhysicalFieldDefinitionByPos(std::int32_t FieldIndex) {
  // A closed table and an unknown position end in the same error, so callers get a valid pointer
  // or an exception.
  TFieldDefinition* d = table_ != nullptr ? table_->FieldDefinitionByPos(FieldIndex) : nullptr;
  if (d == nullptr) RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = std::to_string(FieldIndex)});
  return d;
}

TFieldDefinition* TRecordLayout::GetPhysicalFieldDefinitionByNumber(std::uint16_t FieldNum) {
  TFieldDefinition* d = table_ != nullptr ? table_->FieldDefinitionByNumber(FieldNum) : nullptr;
  if (d == nullptr) RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = std::to_string(FieldNum)});
  return d;
}

TFieldDefinition* TRecordLayout::GetPhysicalFieldDefinitionByName(const std::string& NameOfField) {
  TFieldDefinition* d = OpenTable(NameOfField).FieldDefinitionByName(NameOfField);
  if (d == nullptr) RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = NameOfField});
  return d;
}

TFieldDefinition* TRecordLayout::GetPhysicalFieldDefinition(std::int32_t FieldNum) {
  if (look_up_by_number_ && FieldNum >= 0) {
    return GetPhysicalFieldDefinitionByNumber(static_cast<std::uint16_t>(FieldNum));
  }
  return GetPhysicalFieldDefinitionByPos(FieldNum);
}

// An unknown name raises an error, while nullptr means that the field exists in the cursor but has
// no origin in the table.
TFieldDefinition* TRecordLayout::GetPhysicalFieldDefinitionForFieldName(
    const std::string& NameOfField) {
  const TFieldDefinition* logical = GetFieldDefinitionByName(NameOfField);
  if (logical->OriginFieldNum == 0) return nullptr;
  return GetPhysicalFieldDefinition(logical->OriginFieldNum);
}

// Guards each read and write against a definition that points outside the record. The sums are
// made in 64 bits so that they cannot overflow.
void TRecordLayout::CheckFieldBounds(const TFieldDefinition& Definition,
                                   std::int32_t RecordLength) const {
  std::int64_t begin = Definition.Offset;
  std::int64_t end = 0;
  if (IsPseudoField(Definition)) {
    end = begin + Definition.DataSize;
    // A prefix field must lie wholly inside the prefix, and not at its byte 0.
    if (begin < 1 || end > kRecordPrefixSize) RaiseError(VEDRIX_FILECORRUPT);
    return;
  }
  // A BLOB slot holds its block number (or open handle) and signature.
  const std::int64_t size = Definition.DataType == dtBLOB ? 8 : Definition.DataSize;
  // The 1 is the flag byte before the value: a 10-byte field at offset 100 needs a record of at
  // least 111 bytes. A DataSize of 0 is refused too; the string code subtracts 1 from it and would
  // wrap around.
  end = begin + 1 + size;
  if (begin < kRecordPrefixSize || end > RecordLength || Definition.DataSize == 0) {
    RaiseError(VEDRIX_FILECORRUPT);
  }
}

// A null FieldBuffer asks just for IsBlank. Otherwise the value is copied even when the field is
// blank, so the caller must look at IsBlank.
void TRecordLayout::ReadFieldValue(const TFieldDefinition& Definition, std::int32_t RecordLength,
                                 const std::uint8_t* RecordBuffer, void* FieldBuffer,
                                 bool& IsBlank) const {
  CheckFieldBounds(Definition, RecordLength);
  const std::uint8_t* at = RecordBuffer + Definition.Offset;
  if (IsPseudoField(Definition)) {
    IsBlank = false;
    if (FieldBuffer != nullptr) std::memcpy(FieldBuffer, at, Definition.DataSize);
    return;
  }
  IsBlank = at[0] == 0;
  if (FieldBuffer == nullptr) return;
  // Of a BLOB slot the caller gets the first four bytes, without the signature.
  const std::size_t size = Definition.DataType == dtBLOB ? 4 : Definition.DataSize;
  std::memcpy(FieldBuffer, at + 1, size);
}

// A null FieldBuffer sets the field to NULL. A write to a prefix field, or to an expression field
// without WriteToExpressions, is dropped without an error.
void TRecordLayout::WriteFieldValue(const TFieldDefinition& Definition, std::int32_t RecordLength,
                                  std::uint8_t* RecordBuffer, const void* FieldBuffer,
                                  bool WriteToExpressions, bool BlobEmpty) const {
  if (IsPseudoField(Definition)) return;
  if (Definition.ExpressionField && !WriteToExpressions) return;
  CheckFieldBounds(Definition, RecordLength);
  std::uint8_t* flag = RecordBuffer + Definition.Offset;
  std::uint8_t* value = flag + 1;
  const auto* source = static_cast<const std::uint8_t*>(FieldBuffer);
  if (source == nullptr) {
    // The old value is wiped along with the flag, but the slot of a BLOB keeps its bytes.
    if (Definition.DataType != dtBLOB) std::memset(value, 0, Definition.DataSize);
    *flag = 0;
    return;
  }
  switch (Definition.DataType) {
    case dtSTRING: {
      // Clearing the full width gives the text its closing zero and removes the rest of a longer
      // old value.
      std::memset(value, 0, Definition.DataSize);
      const bool keep_blanks = Definition.SubType == stFIXED;
      // A 22-byte field takes at most 10 units and keeps its last two bytes zero as the end mark.
      if (Definition.SubType == stWIDE) {
        *flag = PutWideText(value, source, (Definition.DataSize - 1u) / 2u, keep_blanks,
                            Definition.CharCase, locale_id_)
                    ? 1
                    : 0;
        return;
      }
      std::size_t length = 0;
      // One byte stays free for the closing zero: a 21-byte field takes at most 20 characters, and
      // a longer text is cut.
      const std::size_t limit = Definition.DataSize - 1u;
      while (length < limit && source[length] != 0) ++length;
      // Trailing blanks are dropped unless the field is of fixed length. A text of blanks alone
      // becomes empty, and the field is then NULL.
      if (!keep_blanks) {
        while (length > 0 && source[length - 1] == ' ') --length;
      }
      std::memcpy(value, source, length);
      auto* text = reinterpret_cast<char*>(value);
      // The case is mapped in place after the copy, which relies on the closing zero from the
      // clearing above.
      if (Definition.CharCase == kCharCaseUpper) LocaleUpperCase(locale_id_, text);
      if (Definition.CharCase == kCharCaseLower) LocaleLowerCase(locale_id_, text);
      *flag = value[0] != 0 ? 1 : 0;
      return;
    }
    case dtBLOB: {
      // The signature in the slot's other four bytes is left as it is.
      std::memcpy(value, source, 4);
      // BlobEmpty decides the flag for a negative value; with any other value the flag stays as it
      // was.
      if (DecodeInt32(source) < 0) *flag = BlobEmpty ? 0 : 1;
      return;
    }
    case dtBOOLEAN: {
      // Any bit set in either byte counts as true and is stored as exactly 1.
      const std::uint16_t truth = (source[0] | source[1]) != 0 ? 1 : 0;
      EncodeFixed16(value, truth);
      *flag = 1;
      return;
    }
    default:
      // The source must hold DataSize bytes, since no end mark is looked for.
      std::memcpy(value, source, Definition.DataSize);
      *flag = 1;
      return;
  }
}

void TRecordLayout::GetField(std::int32_t FieldNum, const std::uint8_t* RecordBuffer,
                           void* FieldBuffer, bool& IsBlank) {
  ReadFieldValue(*GetFieldDefinition(FieldNum), record_size_, RecordBuffer, FieldBuffer, IsBlank);
}

void TRecordLayout::GetPhysicalField(std::int32_t FieldNum, const std::uint8_t* RecordBuffer,
                                   void* FieldBuffer, bool& IsBlank) {
  // This look-up raises an error when the table is closed, so table_ can be used on the next line.
  const TFieldDefinition& d = *GetPhysicalFieldDefinition(FieldNum);
  ReadFieldValue(d, table_->RecordSize(), RecordBuffer, FieldBuffer, IsBlank);
}

// A write to an ordinary field also brings the computed fields of the record up to date. Writing
// an expression field does not, so storing a result starts no new calculation.
void TRecordLayout::PutField(std::int32_t FieldNum, std::uint8_t* RecordBuffer,
                           const void* FieldBuffer, bool WriteToExpressions, bool BlobEmpty) {
  const TFieldDefinition& definition = *GetFieldDefinition(FieldNum);
  WriteFieldValue(definition, record_size_, RecordBuffer, FieldBuffer, WriteToExpressions,
                  BlobEmpty);
  if (!definition.ExpressionField && !IsPseudoField(definition)) {
    CalculateExpressionFields(RecordBuffer);
  }
}

namespace {

// Hands the evaluator's column reads to the cursor.
bool ReadExpressionField(void* ClientData, const std::uint8_t* RecordData, TExpToken* Token) {
  // ClientData is the layout that CalculateExpressionFields passes to the evaluator.
  return static_cast<TRecordLayout*>(ClientData)->GetExpressionFieldValue(RecordData, Token);
}

}  // namespace

void TRecordLayout::CalculateExpressionFields(std::uint8_t* RecordBuffer) {
  // The second test keeps a calculation from starting while a field value is being fetched for an
  // expression.
  if (!has_expression_fields_ || calculating_fields_) return;
  for (std::size_t i = 0; i < definitions_.size(); ++i) {
    const TFieldDefinition& definition = *definitions_[i];
    if (!definition.ExpressionField || definition.ExpressionTokens == nullptr) continue;
    TExpToken* tree = definition.ExpressionTokens;
    EvaluateExpToken(tree, RecordBuffer, this, ReadExpressionField, locale_id_);
    const bool is_null = tree->FIsNull;
    // The value buffer holds at least 1024 bytes; a field wider than the
    // buffer of its tree is a damaged mapping.
    if (!is_null && definition.DataSize > tree->ValueBufferSize()) RaiseError(VEDRIX_FILECORRUPT);
    WriteFieldValue(definition, record_size_, RecordBuffer, is_null ? nullptr : tree->Value(), true,
                    false);
  }
}

// Fills Token with a column's value for the evaluator, its size and NULL mark included. A call
// made while another one is running returns at once and leaves Token as it is.
bool TRecordLayout::GetExpressionFieldValue(const std::uint8_t* RecordBuffer, TExpToken* Token) {
  if (calculating_fields_) return true;
  calculating_fields_ = true;
  // The destructor clears the flag on each way out, errors included. If it stayed set, later
  // calculations would be skipped.
  struct TDone {
    bool& flag;
    ~TDone() { flag = false; }
  } done{calculating_fields_};
  const TFieldDefinition* definition = nullptr;
  std::int32_t record_length = record_size_;
  // The table's stored definition comes first, and its bounds are those of the stored record. A
  // field the table does not know is looked up in the cursor's own list and checked against the
  // cursor's longer record.
  if (table_ != nullptr) {
    definition = table_->FieldDefinitionByNumber(Token->FFieldNumber);
    record_length = table_->RecordSize();
  }
  const bool stored = definition != nullptr;
  if (definition == nullptr) {
    definition = GetFieldDefinitionByNumber(Token->FFieldNumber);
    record_length = record_size_;
  }
  CheckFieldBounds(*definition, record_length);
  const std::uint8_t* at = RecordBuffer + definition->Offset;
  const bool is_null = !IsPseudoField(*definition) && at[0] == 0;
  const std::uint8_t* value = IsPseudoField(*definition) ? at : at + 1;
  if (definition->DataType == dtBLOB) {
    if (!is_null) {
      // BLOB contents can be fetched for a stored field and with a reader set; otherwise the
      // expression cannot use the field.
      if (!stored || !blob_reader_) RaiseError(VEDRIX_INVALIDFLDTYPE, {.FieldName = definition->FieldName});
      blob_reader_(*definition, RecordBuffer, *Token);
      return true;
    }
    // A NULL memo counts as an empty text, whose size is the closing zero; other BLOB types have
    // size 0.
    Token->SetDataSize(definition->SubType == stMEMO ? 1 : 0);
    std::memset(Token->Value(), 0, static_cast<std::size_t>(Token->ValueBufferSize()));
    Token->FIsNull = true;
    return true;
  }
  // The buffer gets its size first, so that the clearing and the copy below fit into it.
  Token->SetValueBufferSize(definition->DataSize);
  std::memset(Token->Value(), 0, static_cast<std::size_t>(Token->ValueBufferSize()));
  Token->FIsNull = is_null;
  if (definition->DataType == dtSTRING && definition->SubType != stWIDE) {
    // The loop stops one byte short of the field's width, and the size counts the closing zero:
    // "abc" gives a data size of 4.
    std::size_t length = 0;
    while (length + 1 < definition->DataSize && value[length] != 0) ++length;
    if (!is_null) std::memcpy(Token->Value(), value, length);
    Token->SetDataSize(static_cast<std::int32_t>(length + 1));
    return true;
  }
  if (!is_null) std::memcpy(Token->Value(), value, definition->DataSize);
  // A wide string reports the full width of its field, not the length of its text.
  if (definition->DataType == dtSTRING) Token->SetDataSize(definition->DataSize);
  return true;
}

// Writes to the stored part of the record. Unlike PutField it leaves the computed fields alone, so
// a caller that needs them current calls CalculateExpressionFields afterwards.
void TRecordLayout::PutPhysicalField(std::int32_t FieldNum, std::uint8_t* RecordBuffer,
                                   const void* FieldBuffer, bool BlobEmpty) {
  const TFieldDefinition& d = *GetPhysicalFieldDefinition(FieldNum);
  WriteFieldValue(d, table_->RecordSize(), RecordBuffer, FieldBuffer, false, BlobEmpty);
}

std::int32_t TRecordLayout::GetRecordNo(const std::uint8_t* Buffer) {
  return DecodeInt32(Buffer + kRecordNumberOffset);
}

std::int32_t TRecordLayout::GetRecordID(const std::uint8_t* Buffer) {
  return DecodeInt32(Buffer + kRecordIDOffset);
}

void TRecordLayout::PlaceExpressionFields() {
  has_expression_fields_ = false;
  // Behind the stored record: placing the fields again (a second mapping)
  // reuses the same room instead of growing the buffers each time.
  std::int32_t size = table_ != nullptr ? table_->RecordSize() : record_size_;
  for (auto& definition : definitions_) {
    if (!definition->ExpressionField) continue;
    has_expression_fields_ = true;
    // Offsets and the record size are stored in 16 bits, so a record that would pass 65535 bytes
    // is refused before the cast could cut it.
    if (size + definition->DataSize + 1 > 0xFFFF) RaiseError(VEDRIX_RECTOOBIG);
    definition->Offset = static_cast<std::uint16_t>(size);
    // Each field takes its flag byte and its value. Behind a stored record of 200 bytes, fields of
    // 10 and 4 bytes get offsets 200 and 211, and the record size becomes 216.
    size += definition->DataSize + 1;
  }
  record_size_ = static_cast<std::uint16_t>(size);
}

void TRecordLayout::SetFieldMapping(std::span<const TFieldDefinition> Definitions) {
  // The check runs on copies and before the old list is cleared, so a mapping it refuses leaves
  // the current one in place.
  std::vector<TFieldDefinition> copies(Definitions.begin(), Definitions.end());
  const TErrorContext names = names_();
  TTableDefinitionChecker(names.TableName, names.DatabaseName).ValidateFieldDefinitions(copies, false, true);
  // From here on, pointers to the earlier definitions are no longer valid.
  definitions_.clear();
  for (TFieldDefinition& d : copies) {
    definitions_.push_back(std::make_unique<TFieldDefinition>(std::move(d)));
  }
  PlaceExpressionFields();
}

}  // namespace vedrix
