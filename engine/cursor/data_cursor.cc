// The cursor's shared state: names and flags, guards, the logical field
// definitions and their look-ups, field access on record buffers, field
// mappings and callbacks.
#include "engine/cursor/data_cursor.h"

#include <cstring>

#include "engine/core/engine_settings.h"
#include "engine/lib/engine_base.h"
#include "engine/core/table_version.h"
#include "engine/core/record_buffer.h"
#include "engine/cursor/table_definitions.h"
#include "engine/expr/evaluator.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/casing.h"
#include "engine/lib/text/index_key.h"
#include "platform/ansi_text.h"

namespace vedrix {

namespace {

// The bare table name: no folder, no data-file extension, at most 60
// characters.
std::string NormaliseTableName(const std::string& name, const std::string& extension) {
  std::string result = name;
  const std::size_t cut = result.find_last_of("/\\");
  if (cut != std::string::npos) result.erase(0, cut + 1);
  if (result.size() > extension.size() &&
      AnsiSameText(std::string_view(result).substr(result.size() - extension.size()), extension)) {
    result.erase(result.size() - extension.size());
  }
  if (result.size() > kMaxTableNameLength) result.resize(kMaxTableNameLength);
  return result;
}

std::string CutTo(std::string text, std::size_t length) {
  if (text.size() > length) text.resize(length);
  return text;
}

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
  std::size_t count = 0;
  while (count < units && (source[2 * count] != 0 || source[2 * count + 1] != 0)) ++count;
  if (!keep_blanks) {
    while (count > 0 && source[2 * count - 2] == ' ' && source[2 * count - 1] == 0) --count;
  }
  for (std::size_t i = 0; i < count; ++i) {
    char16_t unit = static_cast<char16_t>(source[2 * i] | (source[2 * i + 1] << 8));
    if (char_case == kCharCaseLower || char_case == kCharCaseUpper) {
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
    value[2 * i] = static_cast<std::uint8_t>(unit & 0xFF);
    value[2 * i + 1] = static_cast<std::uint8_t>(unit >> 8);
  }
  return count > 0;
}

}  // namespace

TDataCursor::TDataCursor(TDataDirectory& Owner)
    : TSafeObject(kHandleType), FDataDirectory(&Owner) {
  record_id_field_ = RecordIDFieldDefinition();
  record_hash_field_ = RecordHashFieldDefinition();
  FDataDirectory->AddDataCursor(this);
}

TDataCursor::~TDataCursor() { FDataDirectory->RemoveDataCursor(this); }

// ---------------------------------------------------------------------------
// Names, flags and guards

void TDataCursor::SetTableName(const std::string& Value) {
  CheckNotOpen();
  const std::string name = NormaliseTableName(Value, FDataDirectory->Settings().DataExtension);
  if (name != FTableName) FTableName = name;
}

void TDataCursor::SetErrorTableName(const std::string& Value) {
  FErrorTableName = NormaliseTableName(Value, FDataDirectory->Settings().DataExtension);
}

const std::string& TDataCursor::ProperTableName() const {
  return FErrorTableName.empty() ? FTableName : FErrorTableName;
}

void TDataCursor::SetExclusive(bool Value) {
  CheckNotOpen();
  FExclusive = Value;
}

void TDataCursor::SetReadOnly(bool Value) {
  CheckNotOpen();
  FReadOnly = Value;
}

void TDataCursor::RaiseError(TEngineErrorCode Code, const TErrorContext& Extra) const {
  TErrorContext context = Extra;
  context.TableName = ProperTableName();
  context.DatabaseName = ProperDataDirectoryName();
  GetEngineBase().RaiseError(Code, context);
}

void TDataCursor::CheckExclusive() const {
  if (!FExclusive) RaiseError(VEDRIX_NEEDEXCLACCESS);
}

void TDataCursor::CheckNotReadOnly() const {
  if (FReadOnly) RaiseError(VEDRIX_OSEACCES);
}

void TDataCursor::CheckNotOpen() const {
  if (FIsOpen) RaiseError(VEDRIX_TABLEOPEN);
}

void TDataCursor::CheckTransaction() {
  if (FResultSet && !FSourceTable) return;
  FDataDirectory->CheckTransaction();
}

void TDataCursor::Reset() { CloseCursor(true); }

void TDataCursor::CheckCallbacks(void* NewClientData) {
  if (FSteppedProgress.Procedure != nullptr) FSteppedProgress.ClientData = NewClientData;
  if (FLog.Procedure != nullptr) FLog.ClientData = NewClientData;
  if (FProgress.Procedure != nullptr) FProgress.ClientData = NewClientData;
  if (FDataLost.Procedure != nullptr) FDataLost.ClientData = NewClientData;
}

TDataTable& TDataCursor::OpenTable(const std::string& FieldName) const {
  // A closed cursor has no stored definitions to look up.
  if (FDataTable == nullptr) RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = FieldName});
  return *FDataTable;
}

// ---------------------------------------------------------------------------
// Table facts

namespace {

TDataHeader HeaderOf(TDataCursor& cursor) {
  TDataHeader header;
  cursor.GetDataHeader(header);
  return header;
}

}  // namespace

std::int32_t TDataCursor::LocaleID() { return FIsOpen ? FLocaleID : HeaderOf(*this).LocaleID; }

std::uint16_t TDataCursor::UserMajorVersion() {
  return FDataTable != nullptr ? FDataTable->UserMajorVersion() : HeaderOf(*this).UserMajorVersion;
}

std::uint16_t TDataCursor::UserMinorVersion() {
  return FDataTable != nullptr ? FDataTable->UserMinorVersion() : HeaderOf(*this).UserMinorVersion;
}

std::string TDataCursor::VersionNum() {
  return TableVersionToStr(FDataTable != nullptr ? FDataTable->VersionNum()
                                                         : HeaderOf(*this).VersionNum);
}

std::int32_t TDataCursor::BlobBlockSize() {
  return FDataTable != nullptr ? FDataTable->BlobBlockSize() : HeaderOf(*this).BlobBlockSize;
}

std::int32_t TDataCursor::IndexPageSize() {
  return FDataTable != nullptr ? FDataTable->IndexPageSize() : HeaderOf(*this).IndexPageSize;
}

std::int32_t TDataCursor::LastAutoIncID() {
  return FDataTable != nullptr ? FDataTable->GetLastAutoIncID() : HeaderOf(*this).LastAutoIncID;
}

std::string TDataCursor::Description() {
  return FDataTable != nullptr ? FDataTable->Description() : HeaderOf(*this).Description;
}

double TDataCursor::LastUpdated() {
  return FDataTable != nullptr ? FDataTable->LastUpdated()
                               : HeaderOf(*this).LastUpdated + kLastUpdatedDelta;
}

bool TDataCursor::Encrypted() {
  return FDataTable != nullptr ? FDataTable->Encrypted() : HeaderOf(*this).Encrypted;
}

std::string TDataCursor::Password() {
  if (FDataTable != nullptr) return FDataTable->Password();
  TDataHeader header;
  return GetDataHeader(header);
}

// ---------------------------------------------------------------------------
// Field definitions

void TDataCursor::LoadFieldDefinitions() {
  FHasValidityChecks = false;
  FHasDefaultValues = false;
  FHasExpressionFields = false;
  FHasAutoIncFields = false;
  FFieldDefinitions.clear();
  for (const TFieldDefinition* stored : FDataTable->DataFile().FieldDefinitions()) {
    auto copy = std::make_unique<TFieldDefinition>(*stored);
    if (copy->DataType == dtINTEGER && copy->SubType == stAUTOINC) FHasAutoIncFields = true;
    if (copy->Required || !copy->Minimum.empty() || !copy->Maximum.empty()) {
      FHasValidityChecks = true;
    }
    if (!copy->Default.empty()) FHasDefaultValues = true;
    if (!FResultSet) {
      FillFieldOrigin(*copy);
    } else if (!FSourceTable) {
      copy->OriginFieldNum = copy->FieldNum;
    }
    FFieldDefinitions.push_back(std::move(copy));
  }
  FFieldCount = static_cast<std::uint16_t>(FFieldDefinitions.size());
}

void TDataCursor::FreeFieldDefinitions() {
  FFieldDefinitions.clear();
  FFieldCount = 0;
}

void TDataCursor::FillFieldOrigin(TFieldDefinition& Definition) const {
  Definition.FieldOrigin = CutTo(FTableName + "." + Definition.FieldName, kMaxOriginLength);
  Definition.OriginFieldNum = Definition.FieldNum;
  const bool server = DataSession().ActsAsServer();
  Definition.FieldDatabaseOrigin =
      CutTo(server ? FDataDirectory->Name() : FDataDirectory->Directory(), kMaxOriginLength);
}

TFieldDefinition* TDataCursor::GetFieldDefinitionByPos(std::int32_t FieldIndex) {
  if (FieldIndex == kRecordIDFieldPos) return &record_id_field_;
  if (FieldIndex == kRecordHashFieldPos) return &record_hash_field_;
  if (FieldIndex < 1 || FieldIndex > FFieldCount) {
    RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = std::to_string(FieldIndex)});
  }
  return FFieldDefinitions[static_cast<std::size_t>(FieldIndex - 1)].get();
}

void TDataCursor::UpdateFieldDefinitionByPos(std::int32_t FieldIndex,
                                             const TFieldDefinition& Buffer) {
  if (FieldIndex < 1 || FieldIndex > FFieldCount) {
    RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = std::to_string(FieldIndex)});
  }
  *FFieldDefinitions[static_cast<std::size_t>(FieldIndex - 1)] = Buffer;
}

TFieldDefinition* TDataCursor::GetFieldDefinitionByNumber(std::uint16_t FieldNum) {
  if (FieldNum == kRecordIDFieldNum) return &record_id_field_;
  if (FieldNum == kRecordHashFieldNum) return &record_hash_field_;
  for (auto& definition : FFieldDefinitions) {
    if (definition->FieldNum == FieldNum) return definition.get();
  }
  RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = std::to_string(FieldNum)});
}

TFieldDefinition* TDataCursor::GetFieldDefinitionByName(const std::string& NameOfField) {
  for (auto& definition : FFieldDefinitions) {
    if (AnsiSameText(definition->FieldName, NameOfField)) return definition.get();
  }
  RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = NameOfField});
}

bool TDataCursor::FieldExists(const std::string& NameOfField) const {
  for (const auto& definition : FFieldDefinitions) {
    if (AnsiSameText(definition->FieldName, NameOfField)) return true;
  }
  return false;
}

TFieldDefinition* TDataCursor::GetFieldDefinition(std::int32_t FieldNum) {
  if (FAlteringStructure && !IsRemote()) {
    if (FieldNum < 0) return GetFieldDefinitionByPos(FieldNum);
    return GetFieldDefinitionByNumber(static_cast<std::uint16_t>(FieldNum));
  }
  return GetFieldDefinitionByPos(FieldNum);
}

// These two run for every field a filter reads from every record: the
// number becomes text only for the error.
TFieldDefinition* TDataCursor::GetPhysicalFieldDefinitionByPos(std::int32_t FieldIndex) {
  TFieldDefinition* d = FDataTable != nullptr ? FDataTable->GetFieldDefinitionByPos(FieldIndex) : nullptr;
  if (d == nullptr) RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = std::to_string(FieldIndex)});
  return d;
}

TFieldDefinition* TDataCursor::GetPhysicalFieldDefinitionByNumber(std::uint16_t FieldNum) {
  TFieldDefinition* d = FDataTable != nullptr ? FDataTable->GetFieldDefinitionByNumber(FieldNum) : nullptr;
  if (d == nullptr) RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = std::to_string(FieldNum)});
  return d;
}

TFieldDefinition* TDataCursor::GetPhysicalFieldDefinitionByName(const std::string& NameOfField) {
  TFieldDefinition* d = OpenTable(NameOfField).GetFieldDefinitionByName(NameOfField);
  if (d == nullptr) RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = NameOfField});
  return d;
}

TFieldDefinition* TDataCursor::GetPhysicalFieldDefinition(std::int32_t FieldNum) {
  if (FAlteringStructure && !IsRemote() && FieldNum >= 0) {
    return GetPhysicalFieldDefinitionByNumber(static_cast<std::uint16_t>(FieldNum));
  }
  return GetPhysicalFieldDefinitionByPos(FieldNum);
}

TFieldDefinition* TDataCursor::GetPhysicalFieldDefinitionForFieldName(
    const std::string& NameOfField) {
  const TFieldDefinition* logical = GetFieldDefinitionByName(NameOfField);
  if (logical->OriginFieldNum == 0) return nullptr;
  return GetPhysicalFieldDefinition(logical->OriginFieldNum);
}

const TIndexDefinition& TDataCursor::GetIndexDefinition(std::uint8_t CurIndexPos) {
  if (FDataTable == nullptr || CurIndexPos >= kIndexSlotCount) {
    RaiseError(VEDRIX_INVALIDINDEXNAME, {.IndexName = std::to_string(CurIndexPos)});
  }
  return FDataTable->GetIndexDefinition(CurIndexPos);
}

void TDataCursor::InternalSetIndexPos(std::uint8_t Position) {
  if (Position == FIndexPos) return;
  FIndexPos = Position;
  FIndex = TCursorIndexDescription{};
  if (Position == kPhysicalOrder) return;
  const TIndexDefinition& d = GetIndexDefinition(Position);
  FIndex.IndexName = d.IndexName;
  FIndex.KeySize = d.KeySize;
  FIndex.KeyFieldCount = d.KeyFieldCount;
  FIndex.KeyFields = d.KeyFields;
  FIndex.KeyDescendingFields = d.KeyDescendingFields;
  FIndex.KeyDescending = d.KeyDescending;
  FIndex.KeyCaseInsensitive = d.KeyCaseInsensitive;
  FIndex.KeyUnique = d.KeyUnique;
  FIndex.KeyCompressionType = d.KeyCompressionType;
  FIndex.NoKeyStatistics = d.NoKeyStatistics;
  for (std::size_t i = 0; i < FIndex.KeyFields.size() && FIndex.KeyFields[i] != 0; ++i) {
    const std::uint16_t number = FIndex.KeyFields[i];
    if (number == kKeyFieldRecordID || number == kKeyFieldRecordHash) continue;
    FIndex.KeyFieldDefinitions[i] = FDataTable->GetFieldDefinitionByNumber(number);
  }
}

// ---------------------------------------------------------------------------
// Field values

void TDataCursor::CheckFieldBounds(const TFieldDefinition& Definition,
                                   std::int32_t RecordLength) const {
  std::int64_t begin = Definition.Offset;
  std::int64_t end = 0;
  if (IsPseudoField(Definition)) {
    end = begin + Definition.DataSize;
    if (begin < 1 || end > kRecordPrefixSize) RaiseError(VEDRIX_FILECORRUPT);
    return;
  }
  // A BLOB slot holds its block number (or open handle) and signature.
  const std::int64_t size = Definition.DataType == dtBLOB ? 8 : Definition.DataSize;
  end = begin + 1 + size;
  if (begin < kRecordPrefixSize || end > RecordLength || Definition.DataSize == 0) {
    RaiseError(VEDRIX_FILECORRUPT);
  }
}

void TDataCursor::ReadFieldValue(const TFieldDefinition& Definition, std::int32_t RecordLength,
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
  const std::size_t size = Definition.DataType == dtBLOB ? 4 : Definition.DataSize;
  std::memcpy(FieldBuffer, at + 1, size);
}

void TDataCursor::WriteFieldValue(const TFieldDefinition& Definition, std::int32_t RecordLength,
                                  std::uint8_t* RecordBuffer, const void* FieldBuffer,
                                  bool WriteToExpressions, bool BlobEmpty) const {
  if (IsPseudoField(Definition)) return;
  if (Definition.ExpressionField && !WriteToExpressions) return;
  CheckFieldBounds(Definition, RecordLength);
  std::uint8_t* flag = RecordBuffer + Definition.Offset;
  std::uint8_t* value = flag + 1;
  const auto* source = static_cast<const std::uint8_t*>(FieldBuffer);
  if (source == nullptr) {
    if (Definition.DataType != dtBLOB) std::memset(value, 0, Definition.DataSize);
    *flag = 0;
    return;
  }
  switch (Definition.DataType) {
    case dtSTRING: {
      std::memset(value, 0, Definition.DataSize);
      const bool keep_blanks = Definition.SubType == stFIXED;
      if (Definition.SubType == stWIDE) {
        *flag = PutWideText(value, source, (Definition.DataSize - 1u) / 2u, keep_blanks,
                            Definition.CharCase, FLocaleID)
                    ? 1
                    : 0;
        return;
      }
      std::size_t length = 0;
      const std::size_t limit = Definition.DataSize - 1u;
      while (length < limit && source[length] != 0) ++length;
      if (!keep_blanks) {
        while (length > 0 && source[length - 1] == ' ') --length;
      }
      std::memcpy(value, source, length);
      auto* text = reinterpret_cast<char*>(value);
      if (Definition.CharCase == kCharCaseUpper) LocaleUpperCase(FLocaleID, text);
      if (Definition.CharCase == kCharCaseLower) LocaleLowerCase(FLocaleID, text);
      *flag = value[0] != 0 ? 1 : 0;
      return;
    }
    case dtBLOB: {
      std::memcpy(value, source, 4);
      if (DecodeInt32(source) < 0) *flag = BlobEmpty ? 0 : 1;
      return;
    }
    case dtBOOLEAN: {
      const std::uint16_t truth = (source[0] | source[1]) != 0 ? 1 : 0;
      EncodeFixed16(value, truth);
      *flag = 1;
      return;
    }
    default:
      std::memcpy(value, source, Definition.DataSize);
      *flag = 1;
      return;
  }
}

void TDataCursor::GetField(std::int32_t FieldNum, const std::uint8_t* RecordBuffer,
                           void* FieldBuffer, bool& IsBlank) {
  ReadFieldValue(*GetFieldDefinition(FieldNum), FRecordSize, RecordBuffer, FieldBuffer, IsBlank);
}

void TDataCursor::GetPhysicalField(std::int32_t FieldNum, const std::uint8_t* RecordBuffer,
                                   void* FieldBuffer, bool& IsBlank) {
  const TFieldDefinition& d = *GetPhysicalFieldDefinition(FieldNum);
  ReadFieldValue(d, FDataTable->RecordSize(), RecordBuffer, FieldBuffer, IsBlank);
}

void TDataCursor::PutField(std::int32_t FieldNum, std::uint8_t* RecordBuffer,
                           const void* FieldBuffer, bool WriteToExpressions, bool BlobEmpty) {
  const TFieldDefinition& definition = *GetFieldDefinition(FieldNum);
  WriteFieldValue(definition, FRecordSize, RecordBuffer, FieldBuffer, WriteToExpressions,
                  BlobEmpty);
  if (!definition.ExpressionField && !IsPseudoField(definition)) {
    CalculateExpressionFields(RecordBuffer);
  }
}

namespace {

// Hands the evaluator's column reads to the cursor.
bool ReadExpressionField(void* ClientData, const std::uint8_t* RecordData, TExpToken* Token) {
  return static_cast<TDataCursor*>(ClientData)->GetExpressionFieldValue(RecordData, Token);
}

}  // namespace

void TDataCursor::CalculateExpressionFields(std::uint8_t* RecordBuffer) {
  if (!FHasExpressionFields || FCalculatingFields) return;
  for (std::size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    const TFieldDefinition& definition = *FFieldDefinitions[i];
    if (!definition.ExpressionField || definition.ExpressionTokens == nullptr) continue;
    TExpToken* tree = definition.ExpressionTokens;
    EvaluateExpToken(tree, RecordBuffer, this, ReadExpressionField, FLocaleID);
    const bool is_null = tree->FIsNull;
    // The value buffer holds at least 1024 bytes; a field wider than the
    // buffer of its tree is a damaged mapping.
    if (!is_null && definition.DataSize > tree->ValueBufferSize()) RaiseError(VEDRIX_FILECORRUPT);
    WriteFieldValue(definition, FRecordSize, RecordBuffer, is_null ? nullptr : tree->Value(), true,
                    false);
  }
}

bool TDataCursor::GetExpressionFieldValue(const std::uint8_t* RecordBuffer, TExpToken* Token) {
  if (FCalculatingFields) return true;
  FCalculatingFields = true;
  struct TDone {
    bool& flag;
    ~TDone() { flag = false; }
  } done{FCalculatingFields};
  const TFieldDefinition* definition = nullptr;
  std::int32_t record_length = FRecordSize;
  if (FDataTable != nullptr) {
    definition = FDataTable->GetFieldDefinitionByNumber(Token->FFieldNumber);
    record_length = FDataTable->RecordSize();
  }
  if (definition == nullptr) {
    definition = GetFieldDefinitionByNumber(Token->FFieldNumber);
    record_length = FRecordSize;
  }
  CheckFieldBounds(*definition, record_length);
  const std::uint8_t* at = RecordBuffer + definition->Offset;
  const bool is_null = !IsPseudoField(*definition) && at[0] == 0;
  const std::uint8_t* value = IsPseudoField(*definition) ? at : at + 1;
  if (definition->DataType == dtBLOB) {
    if (!is_null) RaiseError(VEDRIX_INVALIDFLDTYPE, {.FieldName = definition->FieldName});
    Token->SetDataSize(definition->SubType == stMEMO ? 1 : 0);
    std::memset(Token->Value(), 0, static_cast<std::size_t>(Token->ValueBufferSize()));
    Token->FIsNull = true;
    return true;
  }
  Token->SetValueBufferSize(definition->DataSize);
  std::memset(Token->Value(), 0, static_cast<std::size_t>(Token->ValueBufferSize()));
  Token->FIsNull = is_null;
  if (definition->DataType == dtSTRING && definition->SubType != stWIDE) {
    std::size_t length = 0;
    while (length + 1 < definition->DataSize && value[length] != 0) ++length;
    if (!is_null) std::memcpy(Token->Value(), value, length);
    Token->SetDataSize(static_cast<std::int32_t>(length + 1));
    return true;
  }
  if (!is_null) std::memcpy(Token->Value(), value, definition->DataSize);
  if (definition->DataType == dtSTRING) Token->SetDataSize(definition->DataSize);
  return true;
}

void TDataCursor::PutPhysicalField(std::int32_t FieldNum, std::uint8_t* RecordBuffer,
                                   const void* FieldBuffer, bool BlobEmpty) {
  const TFieldDefinition& d = *GetPhysicalFieldDefinition(FieldNum);
  WriteFieldValue(d, FDataTable->RecordSize(), RecordBuffer, FieldBuffer, false, BlobEmpty);
}

std::int32_t TDataCursor::GetRecordNo(const std::uint8_t* Buffer) {
  return DecodeInt32(Buffer + kRecordNumberOffset);
}

std::int32_t TDataCursor::GetRecordID(const std::uint8_t* Buffer) {
  return DecodeInt32(Buffer + kRecordIDOffset);
}

// ---------------------------------------------------------------------------
// Field mappings

void TDataCursor::PlaceExpressionFields() {
  FHasExpressionFields = false;
  // Behind the stored record: placing the fields again (a second mapping)
  // reuses the same room instead of growing the buffers each time.
  std::int32_t size = FDataTable != nullptr ? FDataTable->RecordSize() : FRecordSize;
  for (auto& definition : FFieldDefinitions) {
    if (!definition->ExpressionField) continue;
    FHasExpressionFields = true;
    if (size + definition->DataSize + 1 > 0xFFFF) RaiseError(VEDRIX_RECTOOBIG);
    definition->Offset = static_cast<std::uint16_t>(size);
    size += definition->DataSize + 1;
  }
  FRecordSize = static_cast<std::uint16_t>(size);
}

void TDataCursor::SetFieldMapping(std::span<const TFieldDefinition> Definitions) {
  std::vector<TFieldDefinition> copies(Definitions.begin(), Definitions.end());
  TTableDefinitionChecker(ProperTableName(), ProperDataDirectoryName())
      .ValidateFieldDefinitions(copies, false, true);
  FreeFieldDefinitions();
  for (TFieldDefinition& d : copies) {
    FFieldDefinitions.push_back(std::make_unique<TFieldDefinition>(std::move(d)));
  }
  FFieldCount = static_cast<std::uint16_t>(FFieldDefinitions.size());
  PlaceExpressionFields();
}

void TDataCursor::SetDefaultFieldMapping() {
  PlaceExpressionFields();
  for (auto& definition : FFieldDefinitions) FillFieldOrigin(*definition);
}

// ---------------------------------------------------------------------------
// Callbacks

void TDataCursor::SetSteppedProgressCallback(void* ClientData,
                                             TSteppedProgressCallback Callback) {
  FSteppedProgress = {ClientData, Callback};
}

void TDataCursor::SetLogCallback(void* ClientData, TLogCallback Callback) {
  FLog = {ClientData, Callback};
}

void TDataCursor::SetProgressCallback(void* ClientData, TProgressCallback Callback) {
  FProgress = {ClientData, Callback};
}

void TDataCursor::SetDataLostCallback(void* ClientData, TDataLostCallback Callback) {
  FDataLost = {ClientData, Callback};
}

void TDataCursor::DoLog(const std::string& Text) {
  if (FLog.Procedure != nullptr) FLog.Procedure(FLog.ClientData, Text);
}

void TDataCursor::DoProgress(std::uint16_t PercentDone) {
  if (FProgress.Procedure != nullptr) FProgress.Procedure(FProgress.ClientData, PercentDone);
}

// The key of `IndexPos` for a record: each key field as a null flag and
// its key form, a RecordID or record-hash part where the index names one,
// and the RecordID at the end of a key that is not unique.
void TDataCursor::BuildIndexKey(std::uint8_t IndexPos, const std::uint8_t* RecordBuffer,
                                std::uint8_t* KeyBuffer) const {
  const TIndexDefinition& d = FDataTable->GetIndexDefinition(IndexPos);
  std::memset(KeyBuffer, 0, d.KeySize);
  std::int32_t offset = 0;
  for (std::size_t i = 0; i < d.KeyFields.size() && d.KeyFields[i] != 0; ++i) {
    const std::uint16_t number = d.KeyFields[i];
    std::int32_t size = 0;
    if (number == kKeyFieldRecordID) {
      size = kRecordIDKeySize;
      if (offset + size > d.KeySize) break;
      KeyBuffer[offset] = 1;
      IntegerToKey(GetRecordID(RecordBuffer), KeyBuffer + offset + 1);
    } else if (number == kKeyFieldRecordHash) {
      size = kRecordHashKeySize;
      if (offset + size > d.KeySize) break;
      KeyBuffer[offset] = 1;
      std::memcpy(KeyBuffer + offset + 1, RecordBuffer + kRecordHashOffset, kRecordHashKeySize - 1);
    } else {
      const TFieldDefinition* field = FDataTable->GetFieldDefinitionByNumber(number);
      if (field == nullptr) RaiseError(VEDRIX_INDEXCORRUPT);
      size = GetFieldKeySize(*field) + 1;
      if (offset + size > d.KeySize) break;
      // A damaged definition never reads outside the record.
      if (field->Offset < kRecordPrefixSize ||
          field->Offset + 1 + field->DataSize > FDataTable->RecordSize()) {
        RaiseError(VEDRIX_FILECORRUPT);
      }
      const std::uint8_t* value = RecordBuffer + field->Offset;
      if (value[0] != 0) {
        KeyBuffer[offset] = 1;
        PutFieldKeyValue(*field, value + 1, KeyBuffer + offset, FLocaleID, d.KeyCaseInsensitive);
      }
    }
    offset += size;
  }
  if (!d.KeyUnique && d.KeySize >= 4) {
    IntegerToKey(GetRecordID(RecordBuffer), KeyBuffer + d.KeySize - 4);
  }
}

}  // namespace vedrix
