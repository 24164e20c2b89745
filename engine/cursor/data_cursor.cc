// The cursor's shared state: names and flags, guards, the table facts, the
// index description, loading the record layout, and callbacks.
#include "engine/cursor/data_cursor.h"

#include <cstring>

#include "engine/core/engine_settings.h"
#include "engine/lib/engine_base.h"
#include "engine/core/table_version.h"
#include "engine/core/record_buffer.h"
#include "engine/cursor/blob_value.h"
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
  // Either separator counts, so "a/b\c" comes down to "c"; a name without a folder is left as it
  // is.
  const std::size_t cut = result.find_last_of("/\\");
  if (cut != std::string::npos) result.erase(0, cut + 1);
  // The comparison is strict, so a name that consists of nothing but the extension stays whole
  // instead of becoming empty.
  if (result.size() > extension.size() &&
      AnsiSameText(std::string_view(result).substr(result.size() - extension.size()), extension)) {
    result.erase(result.size() - extension.size());
  }
  // The length limit comes last, so folder and extension do not use it up: 58 characters plus a
  // four-character extension are 62 at first, but after the cut above the 58 fit and nothing is
  // lost.
  if (result.size() > kMaxTableNameLength) result.resize(kMaxTableNameLength);
  return result;
}

std::string CutTo(std::string text, std::size_t length) {
  if (text.size() > length) text.resize(length);
  return text;
}

}  // namespace

// layout_ is declared after FDataDirectory, FDefinition and the name fields, so these are already
// initialised when it is built; keep that order in the class. The lambda reads the names when it
// is called, so an error reports the names of that moment, not those at construction. Both lambdas
// hold `this`, which ties the layout to this one object.
TDataCursor::TDataCursor(TDataDirectory& Owner)
    : TSafeObject(kHandleType),
      FDataDirectory(&Owner),
      layout_([this] { return TErrorContext{.DatabaseName = ProperDataDirectoryName(), .TableName = ProperTableName()}; },
              FDefinition) {
  // Computed fields read the stored memos and BLOBs of a record through
  // this cursor's own BLOB access.
  layout_.SetBlobReader([this](const TFieldDefinition& Field, const std::uint8_t* RecordBuffer, TExpToken& Token) {
    ReadBlobIntoToken(*this, Field, RecordBuffer, Token);
  });
  // Registration is the last step, so the directory learns of the cursor once its layout can read
  // BLOBs. The constructor of the derived class still runs after this.
  FDataDirectory->AddDataCursor(this);
}

// The derived part is already destroyed here, so a virtual call made on the cursor during the
// removal reaches this class's versions, not those of the local or remote cursor.
TDataCursor::~TDataCursor() { FDataDirectory->RemoveDataCursor(this); }

// ---------------------------------------------------------------------------
// Names, flags and guards

void TDataCursor::SetTableName(const std::string& Value) {
  // The name may change only while the cursor is closed, because the open table was found under
  // the old one.
  CheckNotOpen();
  const std::string name = NormaliseTableName(Value, FDataDirectory->Settings().DataExtension);
  if (name != FTableName) FTableName = name;
}

// Allowed on an open cursor, unlike SetTableName: the name serves ProperTableName, and through it
// the error contexts, while TableName keeps its value. An empty value brings the real table name
// back into messages.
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

void TDataCursor::SetAlteringStructure(bool Value) {
  FAlteringStructure = Value;
  // Look-up by number is switched on for local cursors alone; on a remote one the flag above is
  // still kept. Passing false switches it off again.
  layout_.SetLookUpByNumber(Value && !IsRemote());
}

// Table and database names in Extra are overwritten, so callers fill in just the rest, such as
// IndexName or Message. It does not return, and callers rely on that: GetIndexDefinition uses
// FDefinition right after its guard.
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
  // A result set without a source table skips the directory's transaction check; ordinary tables
  // and result sets flagged with a source table go through it.
  if (FResultSet && !FSourceTable) return;
  FDataDirectory->CheckTransaction();
}

void TDataCursor::Reset() { CloseCursor(true); }

// Swaps the client data and keeps the procedures. A hook without a procedure is left untouched, as
// its client data would not be used.
void TDataCursor::CheckCallbacks(void* NewClientData) {
  if (FSteppedProgress.Procedure != nullptr) FSteppedProgress.ClientData = NewClientData;
  if (FLog.Procedure != nullptr) FLog.ClientData = NewClientData;
  if (FProgress.Procedure != nullptr) FProgress.ClientData = NewClientData;
  if (FDataLost.Procedure != nullptr) FDataLost.ClientData = NewClientData;
}

// ---------------------------------------------------------------------------
// Table facts

namespace {

// The fallback of the facts below for a closed cursor. Each call asks for the whole header again,
// so reading several facts while closed repeats that work.
TDataHeader HeaderOf(TDataCursor& cursor) {
  TDataHeader header;
  cursor.GetDataHeader(header);
  return header;
}

}  // namespace

// Decides by FIsOpen and takes the layout's locale, where the facts below decide by FDefinition
// and take the table header's value.
std::int32_t TDataCursor::LocaleID() { return FIsOpen ? layout_.LocaleID() : HeaderOf(*this).LocaleID; }

std::uint16_t TDataCursor::UserMajorVersion() {
  return FDefinition != nullptr ? FDefinition->DataHeader().UserMajorVersion : HeaderOf(*this).UserMajorVersion;
}

std::uint16_t TDataCursor::UserMinorVersion() {
  return FDefinition != nullptr ? FDefinition->DataHeader().UserMinorVersion : HeaderOf(*this).UserMinorVersion;
}

std::string TDataCursor::VersionNum() {
  return TableVersionToStr(FDefinition != nullptr ? FDefinition->DataHeader().VersionNum
                                                         : HeaderOf(*this).VersionNum);
}

std::int32_t TDataCursor::BlobBlockSize() {
  return FDefinition != nullptr ? FDefinition->DataHeader().BlobBlockSize : HeaderOf(*this).BlobBlockSize;
}

std::int32_t TDataCursor::IndexPageSize() {
  return FDefinition != nullptr ? FDefinition->DataHeader().IndexPageSize : HeaderOf(*this).IndexPageSize;
}

std::int32_t TDataCursor::LastAutoIncID() {
  return FDefinition != nullptr ? FDefinition->DataHeader().LastAutoIncID : HeaderOf(*this).LastAutoIncID;
}

std::string TDataCursor::Description() {
  return FDefinition != nullptr ? FDefinition->DataHeader().Description : HeaderOf(*this).Description;
}

// The raw header value needs kLastUpdatedDelta added here; the open table's LastUpdated() is
// returned as it comes.
double TDataCursor::LastUpdated() {
  return FDefinition != nullptr ? FDefinition->LastUpdated()
                               : HeaderOf(*this).LastUpdated + kLastUpdatedDelta;
}

bool TDataCursor::Encrypted() {
  return FDefinition != nullptr ? FDefinition->DataHeader().Encrypted : HeaderOf(*this).Encrypted;
}

std::string TDataCursor::Password() {
  if (FDefinition != nullptr) return FDefinition->Password();
  TDataHeader header;
  // The password is the return value of GetDataHeader; the header it fills is dropped.
  return GetDataHeader(header);
}

TTableInfo TDataCursor::TableInfo() const {
  // A closed cursor gets a default-built result here, with no read of the table file as in the
  // facts above.
  if (FDefinition == nullptr) return {};
  return TTableInfo{.RecordSize = FDefinition->RecordSize(),
                    .PhysicalRecordsUsed = FDefinition->PhysicalRecordsUsed(),
                    .LastAutoIncID = FDefinition->LastAutoIncID(),
                    .LastUpdated = FDefinition->LastUpdated()};
}

std::int64_t TDataCursor::TableSize() {
  // The files are a local table's; a remote cursor asks its server.
  if (FDataTable == nullptr) return 0;
  return FDataTable->Headers().DataFileSize() + FDataTable->Headers().IndexFileSize() + FDataTable->Headers().BlobFileSize();
}

void TDataCursor::MarkAsLiveResult() {
  // The flag is set on both kinds of cursor; the use count belongs to the core table object, which
  // a remote or closed cursor does not have.
  FResultSet = true;
  if (FDataTable != nullptr) FDataTable->IncClientUseCount();
}

// ---------------------------------------------------------------------------
// Field definitions

void TDataCursor::LoadFieldDefinitions() {
  // Origins are filled after the load, as it creates the definitions. A table's own fields get
  // full origins. A result set without a source table gets just its own field numbers as origin
  // numbers. A result set with a source table keeps the origins it was loaded with.
  layout_.LoadFromTable();
  for (auto& copy : layout_.MutableDefinitions()) {
    if (!FResultSet) {
      FillFieldOrigin(*copy);
    } else if (!FSourceTable) {
      copy->OriginFieldNum = copy->FieldNum;
    }
  }
}

void TDataCursor::FillFieldOrigin(TFieldDefinition& Definition) const {
  // The cut counts the whole text: a 60-character table name, the dot and a 45-character field
  // name make 106, so the last 6 characters of the field name are dropped.
  Definition.FieldOrigin = CutTo(FTableName + "." + Definition.FieldName, kMaxOriginLength);
  Definition.OriginFieldNum = Definition.FieldNum;
  // A session acting as a server gives the database's name as origin, another one the folder.
  const bool server = DataSession().ActsAsServer();
  Definition.FieldDatabaseOrigin =
      CutTo(server ? FDataDirectory->Name() : FDataDirectory->Directory(), kMaxOriginLength);
}

const TIndexDefinition& TDataCursor::GetIndexDefinition(std::uint8_t CurIndexPos) {
  // Covers a closed cursor as well as a slot number out of range; the number goes into the error
  // as the index name.
  if (FDefinition == nullptr || CurIndexPos >= kIndexSlotCount) {
    RaiseError(VEDRIX_INVALIDINDEXNAME, {.IndexName = std::to_string(CurIndexPos)});
  }
  return FDefinition->IndexDefinition(CurIndexPos);
}

void TDataCursor::InternalSetIndexPos(std::uint8_t Position) {
  // A call with the current position does nothing, so it does not refresh FIndex.
  if (Position == FIndexPos) return;
  FIndexPos = Position;
  // Starting from an empty description keeps key field pointers of a longer previous index from
  // surviving behind a shorter one. Physical order keeps this empty description, as it has no key.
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
  // The field list ends at its first 0, or at the end of the array when every place is taken.
  for (std::size_t i = 0; i < FIndex.KeyFields.size() && FIndex.KeyFields[i] != 0; ++i) {
    const std::uint16_t number = FIndex.KeyFields[i];
    // These two numbers stand for key parts without a field definition, so their entries stay as
    // the reset left them.
    if (number == kKeyFieldRecordID || number == kKeyFieldRecordHash) continue;
    // Taken from the open table's definition, not from the layout's copies, which a result set may
    // replace.
    FIndex.KeyFieldDefinitions[i] = FDefinition->FieldDefinitionByNumber(number);
  }
}

// ---------------------------------------------------------------------------
// Field values

// ---------------------------------------------------------------------------
// Field mappings

void TDataCursor::SetDefaultFieldMapping() {
  // Every field then gets this table as its origin, without the result-set distinctions
  // LoadFieldDefinitions makes.
  layout_.PlaceExpressionFields();
  for (auto& definition : layout_.MutableDefinitions()) FillFieldOrigin(*definition);
}

// ---------------------------------------------------------------------------
// Callbacks

void TDataCursor::SetSteppedProgressCallback(void* ClientData,
                                             TSteppedProgressCallback Callback) {
  // As with the three setters below, a null Callback removes the hook: reporting and
  // CheckCallbacks both test the procedure first.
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
  // Neither the open state nor the slot number is checked here, unlike in GetIndexDefinition; the
  // caller must ensure both.
  const TIndexDefinition& d = FDefinition->IndexDefinition(IndexPos);
  // Null fields write nothing further down, so their flag and value bytes rely on this zero fill,
  // as does any space behind the last part.
  std::memset(KeyBuffer, 0, d.KeySize);
  std::int32_t offset = 0;
  for (std::size_t i = 0; i < d.KeyFields.size() && d.KeyFields[i] != 0; ++i) {
    const std::uint16_t number = d.KeyFields[i];
    std::int32_t size = 0;
    if (number == kKeyFieldRecordID) {
      size = kRecordIDKeySize;
      // A part that would pass the key size ends the key, here and in the two branches below, so
      // nothing is written beyond the caller's buffer.
      if (offset + size > d.KeySize) break;
      KeyBuffer[offset] = 1;
      IntegerToKey(TRecordLayout::GetRecordID(RecordBuffer), KeyBuffer + offset + 1);
    } else if (number == kKeyFieldRecordHash) {
      size = kRecordHashKeySize;
      if (offset + size > d.KeySize) break;
      KeyBuffer[offset] = 1;
      // The flag byte is counted in kRecordHashKeySize, hence one byte less to copy.
      std::memcpy(KeyBuffer + offset + 1, RecordBuffer + kRecordHashOffset, kRecordHashKeySize - 1);
    } else {
      const TFieldDefinition* field = FDefinition->FieldDefinitionByNumber(number);
      if (field == nullptr) RaiseError(VEDRIX_INDEXCORRUPT);
      // One byte more for the null flag: a field with a 4-byte key form takes bytes 0 to 4, and
      // the next part starts at 5.
      size = GetFieldKeySize(*field) + 1;
      if (offset + size > d.KeySize) break;
      // A damaged definition never reads outside the record.
      if (field->Offset < kRecordPrefixSize ||
          field->Offset + 1 + field->DataSize > FDefinition->RecordSize()) {
        // A field takes its null flag plus DataSize bytes: offset 30 with size 10 ends before byte
        // 41, so a record size of 41 passes and 40 raises.
        RaiseError(VEDRIX_FILECORRUPT);
      }
      const std::uint8_t* value = RecordBuffer + field->Offset;
      if (value[0] != 0) {
        KeyBuffer[offset] = 1;
        // This call gets the address of the flag byte, not of the byte behind it as IntegerToKey
        // does above.
        PutFieldKeyValue(*field, value + 1, KeyBuffer + offset, layout_.LocaleID(), d.KeyCaseInsensitive);
      }
    }
    // Null fields advance the offset too, so each later part keeps its fixed place in the key.
    offset += size;
  }
  // The RecordID goes into the last four bytes wherever the loop stopped: bytes 20 to 23 of a
  // 24-byte key. Records with equal field values thus still get different keys. The size test
  // keeps the address inside the buffer.
  if (!d.KeyUnique && d.KeySize >= 4) {
    IntegerToKey(TRecordLayout::GetRecordID(RecordBuffer), KeyBuffer + d.KeySize - 4);
  }
}

}  // namespace vedrix
