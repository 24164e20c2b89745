// The table component's maintenance methods: the engine's definition
// records built from FieldDefs and IndexDefs, and each engine operation run
// on the table's own cursor or a temporary one with the table's events.

#include <algorithm>
#include <optional>

#include "engine/components/component_messages.h"
#include "engine/components/database.h"
#include "engine/components/definition_conversions.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/components/table_cursor_use.h"
#include "engine/components/table_messages.h"
#include "engine/components/vedrix_params.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/cursor/cursor_maintenance.h"
#include "engine/cursor/record_layout.h"
#include "engine/cursor/table_definitions.h"
#include "engine/lib/field_types.h"
#include "platform/ansi_text.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"
#include "platform/string_utils.h"

namespace vedrix {

namespace {

// Both text limits count bytes, since CheckTextLength compares them with std::string::size(). The
// limit itself is allowed: a name of 60 bytes passes, one of 61 is refused.
constexpr std::size_t kMaxDefinitionName = 60;
constexpr std::size_t kMaxDefinitionText = 100;
constexpr int kMaxFieldDefinitions = 1024;

// A text that does not fit its slot of the engine's record is refused: a cut
// default or range would check values against something nobody wrote.
void CheckTextLength(const std::string& text, std::size_t limit, std::string_view what, const std::string& owner) {
  if (text.size() > limit) DatabaseError(SDefinitionTextTooLong, {what, owner, std::to_string(limit)});
}

// The engine type of a table field: as a parameter's, except that an array
// field has an engine form of its own (type 21).
TEngineTypePair EngineType(TFieldType type) {
  if (type == TFieldType::ftArray) return {static_cast<TEngineDataType>(21), stNONE};
  return FieldTypeToEngine(type);
}

// Checks every text before the record is filled, then copies the definition over. The field number
// is taken as it stands, so CreateTable and AlterTable must have numbered the definitions before
// BuildStructure gets here.
TFieldDefinition FieldRecord(const TVEDRIXFieldDef& def) {
  CheckTextLength(def.Name(), kMaxDefinitionName, "name", def.Name());
  CheckTextLength(def.Description(), kMaxDefinitionText, "description", def.Name());
  CheckTextLength(def.MinValue(), kMaxDefinitionText, "minimum", def.Name());
  CheckTextLength(def.MaxValue(), kMaxDefinitionText, "maximum", def.Name());
  CheckTextLength(def.DefaultValue(), kMaxDefinitionText, "default", def.Name());
  TFieldDefinition record;
  record.FieldNum = static_cast<std::uint16_t>(def.FieldNo());
  record.FieldName = def.Name();
  const TEngineTypePair type = EngineType(def.DataType());
  record.DataType = type.Type;
  record.SubType = type.SubType;
  // Size() means a length for the string and byte types but a number of decimals for ftBCD: a BCD
  // definition of size 4 sets Decimals to 4 and leaves Length alone. A GUID field gets a fixed
  // length whatever its Size() says, and for the remaining types Size() is not passed on.
  switch (def.DataType()) {
    case TFieldType::ftString:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString: record.Length = static_cast<std::uint16_t>(def.Size()); break;
    case TFieldType::ftGuid: record.Length = 38; break;
    case TFieldType::ftBCD: record.Decimals = static_cast<std::uint8_t>(def.Size()); break;
    default: break;
  }
  record.Required = def.Required();
  record.CharCase = static_cast<std::uint8_t>(def.CharCase());
  record.Description = def.Description();
  record.Minimum = def.MinValue();
  record.Maximum = def.MaxValue();
  record.Default = def.DefaultValue();
  record.Compression = def.Compression();
  return record;
}

// What an index change may alter on a cursor: its indexes, the one it
// stands on and its range.
struct TIndexChangeMark {
  std::uint8_t Position = 0;
  bool Ranged = false;
  std::vector<std::uint8_t> Definitions;

  // Compares all three members, so a moved index position or a dropped range counts as a change
  // even when the definitions are the same.
  bool operator==(const TIndexChangeMark&) const = default;
};

TIndexChangeMark MarkIndexes(TCursorInterface& cursor) {
  TIndexChangeMark mark;
  mark.Position = cursor.IndexPos();
  mark.Ranged = cursor.RangeInEffect();
  const std::size_t count = cursor.IndexCount();
  // One entry more than IndexCount(), because slot 0 is read as well as slots 1 to count: a count
  // of 3 stores four definitions, at offsets of 0, 1, 2 and 3 times kEncodedLength. In encoded
  // form two snapshots can be compared byte by byte.
  mark.Definitions.resize((count + 1) * TIndexDefinition::kEncodedLength);
  for (std::size_t slot = 0; slot <= count; ++slot) {
    cursor.GetIndexDefinition(static_cast<std::uint8_t>(slot))
        .EncodeTo(mark.Definitions.data() + slot * TIndexDefinition::kEncodedLength);
  }
  return mark;
}

// Blanks around a name and empty parts are dropped, so "ID; Name;;" gives "ID" and "Name", and a
// blank list gives no names at all.
std::vector<std::string> SplitFieldList(const std::string& list) {
  std::vector<std::string> names;
  SplitToStrings(list, ";", names);
  std::vector<std::string> trimmed;
  for (const auto& name : names) {
    std::string t(TrimBlanks(name));
    if (!t.empty()) trimmed.push_back(std::move(t));
  }
  return trimmed;
}

// The two names of the engine's own record fields are matched first, ignoring case, and get fixed
// numbers. FieldDefs is searched only for other names, so it needs no items for these two.
std::uint16_t KeyFieldNumber(const std::string& name, const TVEDRIXFieldDefs& fields) {
  if (AnsiSameText(name, "RecordID")) return kRecordIDFieldNo;
  if (AnsiSameText(name, "RecordHash")) return kRecordHashFieldNo;
  return static_cast<std::uint16_t>(fields.Find(name).FieldNo());
}

TIndexDefinition IndexRecord(const std::string& name, const std::string& fields, TIndexOptions options,
                             const std::string& desc_fields, TIndexCompression compression,
                             bool no_key_statistics, const TVEDRIXFieldDefs& field_defs) {
  CheckTextLength(name, kMaxDefinitionName, "name", name);
  TIndexDefinition record;
  record.IndexName = name;
  record.KeyDescending = (options & ixDescending) != 0;
  record.KeyCaseInsensitive = (options & ixCaseInsensitive) != 0;
  record.KeyUnique = (options & ixUnique) != 0;
  const std::vector<std::string> keys = SplitFieldList(fields);
  // Must come before the loop below, which writes KeyFields by position with no bound of its own.
  if (keys.size() > static_cast<std::size_t>(kMaxKeyFields)) {
    DatabaseError(STooManyKeyFields, {name, std::to_string(kMaxKeyFields)});
  }
  for (std::size_t i = 0; i < keys.size(); ++i) record.KeyFields[i] = KeyFieldNumber(keys[i], field_defs);
  record.KeyFieldCount = static_cast<std::uint8_t>(keys.size());
  // Descending fields are matched to key fields by number, not by text, so the order of
  // desc_fields does not matter. Keys "A;B" with desc_fields "B" set only KeyDescendingFields[1];
  // an existing field that is not part of the key marks nothing.
  for (const auto& desc : SplitFieldList(desc_fields)) {
    const std::uint16_t number = KeyFieldNumber(desc, field_defs);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (record.KeyFields[i] == number) record.KeyDescendingFields[i] = true;
    }
  }
  record.KeyCompressionType = static_cast<std::uint8_t>(compression);
  record.NoKeyStatistics = no_key_statistics;
  return record;
}

TIndexDefinition IndexRecord(const TVEDRIXIndexDef& def, const TVEDRIXFieldDefs& field_defs) {
  return IndexRecord(def.Name(), def.Fields(), def.Options(), def.DescFields(), def.Compression(),
                     def.NoKeyStatistics(), field_defs);
}

// Carries the header values only. TextIndexFields is left out here because BuildStructure turns it
// into the index definition in kTextIndexSlot.
TTableParams TableParams(const TVEDRIXTable::TTableOptions& options) {
  TTableParams params;
  params.LocaleID = options.LocaleID;
  params.UserMajorVersion = options.UserMajorVersion;
  params.UserMinorVersion = options.UserMinorVersion;
  params.Encrypted = options.Encrypted;
  params.Password = options.Password;
  params.Description = options.Description;
  params.IndexPageSize = options.IndexPageSize;
  params.BlobBlockSize = options.BlobBlockSize;
  params.LastAutoIncID = options.LastAutoIncValue;
  // A null pointer leaves TextStopWords as TTableParams creates it, whereas a pointer to an empty
  // list assigns that empty list.
  if (options.TextIndexStopWords != nullptr) params.TextStopWords = *options.TextIndexStopWords;
  params.TextSpaceChars = TextToCharSet(options.TextIndexSpaceChars);
  params.TextIncludeChars = TextToCharSet(options.TextIndexIncludeChars);
  return params;
}

}  // namespace

// Bridges a callback only when the caller asks for it and the table has a handler set; the others
// stay empty. The lambdas hold this table and the address of the handler member, not a copy of the
// handler, so the returned events must not outlive the table.
TMaintenanceEvents TVEDRIXTable::Events(const TProgressEvent* progress, const TSteppedProgressEvent* stepped,
                                        const TLogEvent* log, bool data_lost) {
  TMaintenanceEvents events;
  if (progress != nullptr && *progress) {
    events.OnProgress = [this, progress](std::uint16_t percent) { (*progress)(*this, percent); };
  }
  if (stepped != nullptr && *stepped) {
    events.OnSteppedProgress = [this, stepped](const std::string& step, std::uint16_t percent) {
      (*stepped)(*this, step, percent);
    };
  }
  if (log != nullptr && *log) {
    events.OnLog = [this, log](const std::string& text) { (*log)(*this, text); };
  }
  if (data_lost && OnDataLost) {
    // go_on and stop are passed through by reference, so what the handler writes into them gets
    // back to the code that raised the event.
    events.OnDataLost = [this](TDataLossCause cause, const std::string& context, bool& go_on, bool& stop) {
      OnDataLost(*this, cause, context, go_on, stop);
    };
  }
  return events;
}

// The engine's structure from FieldDefs and IndexDefs: the field records in
// collection order, the primary index (when IndexDefs has one, moved first)
// in slot 0, the other indexes in slots 1.., the full-text index in slot 31.
void TVEDRIXTable::BuildStructure(const TTableOptions& options, std::vector<TFieldDefinition>& fields,
                                  std::uint8_t& index_count, TIndexSlots& indexes) {
  if (field_defs_->Count() > kMaxFieldDefinitions) DatabaseError(STooManyFieldDefs, {table_name_});
  fields.clear();
  for (int i = 0; i < field_defs_->Count(); ++i) fields.push_back(FieldRecord((*field_defs_)[i]));

  int primaries = 0;
  int primary_at = -1;
  for (int i = 0; i < index_defs_->Count(); ++i) {
    if (((*index_defs_)[i].Options() & ixPrimary) != 0) {
      ++primaries;
      if (primary_at < 0) primary_at = i;
    }
  }
  // Raised before the reordering below, so IndexDefs is still untouched when two primary indexes
  // are refused.
  if (primaries > 1) DatabaseError(SOnePrimaryIndex);
  // Only a primary index found behind other items has to move: -1 means there is none, and 0 means
  // it is in front already.
  if (primary_at > 0) {
    // IndexDefs take the engine's order: the primary index first, the
    // others after it as they were.
    std::vector<std::unique_ptr<TVEDRIXIndexDef>> order;
    // Works on copies because the Clear() below empties the collection before its items are added
    // back in the new order.
    for (int i = 0; i < index_defs_->Count(); ++i) {
      auto copy = std::make_unique<TVEDRIXIndexDef>();
      copy->Assign((*index_defs_)[i]);
      order.push_back(std::move(copy));
    }
    // With A, B, P, C and primary_at 2, the rotation covers A, B, P and turns them into P, A, B; C
    // keeps its place. A swap of the first item with P would have disturbed the order of A and B.
    std::rotate(order.begin(), order.begin() + primary_at, order.begin() + primary_at + 1);
    // The new order stays in the table's IndexDefs after the call, also when a later check raises.
    index_defs_->BeginUpdate();
    index_defs_->Clear();
    for (auto& copy : order) index_defs_->AddIndexDef().Assign(*copy);
    index_defs_->EndUpdate();
  }
  const bool has_primary = primaries == 1;
  const int secondaries = index_defs_->Count() - (has_primary ? 1 : 0);
  if (secondaries > kMaxSecondaryIndexes) DatabaseError(STooManySecondaryIndexes, {table_name_});

  indexes = TIndexSlots{};
  for (int i = 0; i < index_defs_->Count(); ++i) {
    // Slot 0 is reserved for the primary index. With one, it is item 0 by now and positions match
    // slots; without one, item 0 goes to slot 1, item 1 to slot 2, and slot 0 keeps an empty
    // definition.
    const int slot = has_primary ? i : i + 1;
    indexes[static_cast<std::size_t>(slot)] = IndexRecord((*index_defs_)[i], *field_defs_);
  }
  // Written on every call, even with no text fields: an empty TextIndexFields gives a definition
  // with KeyFieldCount 0. The field names go through the same lookup and the same kMaxKeyFields
  // limit as those of an ordinary index.
  indexes[kTextIndexSlot] = IndexRecord(kTextIndexName, options.TextIndexFields, 0, {},
                                        TIndexCompression::icFull, true, *field_defs_);
  // Counts neither the primary nor the full-text index: three IndexDefs items with one primary
  // among them give 2.
  index_count = static_cast<std::uint8_t>(secondaries);
}

// FieldDefs decides the structure when it has items. When empty, it is filled from the dataset's
// data fields, and when there are none of those either, from the platform's definitions. The
// fields are then renumbered, the engine's records built and the table created through a temporary
// cursor that is never opened here.
void TVEDRIXTable::CreateTable(const TTableOptions& options) {
  CheckInactive();
  if (field_defs_->Count() == 0) {
    for (const auto& field : Fields()) {
      // Calculated and lookup fields have no column in the table, so only data fields become
      // definitions.
      if (field->FieldKind() != TFieldKind::fkData) continue;
      TVEDRIXFieldDefValues values;
      values.Name = field->FieldName();
      values.DataType = field->DataType();
      values.Size = field->Size();
      values.Required = field->Required();
      field_defs_->Add(values, field->FieldNo());
    }
  }
  if (field_defs_->Count() == 0) {
    for (int i = 0; i < PlatformFieldDefs().Count(); ++i) {
      field_defs_->AddFieldDef().Assign(PlatformFieldDefs()[i]);
    }
  }
  TTableCursorUse use(*this, {.Flag = 3, .Open = false, .Exclusive = true, .UseOwn = false});
  // TTableCursorUse copied the table's ReadOnly setting to the cursor, and creating a table has to
  // write. Only this temporary cursor is changed; the table's own property keeps its value.
  use.Cursor().SetReadOnly(false);
  // Has to run before BuildStructure, because index records name their key fields by number.
  // Numbered afterwards, the keys would point at the old numbers while the table got new ones.
  for (int i = 0; i < field_defs_->Count(); ++i) (*field_defs_)[i].SetFieldNo(i + 1);
  std::vector<TFieldDefinition> fields;
  std::uint8_t index_count = 0;
  TIndexSlots indexes;
  BuildStructure(options, fields, index_count, indexes);
  use.Cursor().CreateTable(TableParams(options), fields, index_count, indexes,
                           {.ReplaceExisting = false, .OpenAfterCreate = false});
  // Marks both collections as out of date, so the next UpdateFieldDefs or UpdateIndexDefs reads
  // the definitions back from the table instead of relying on what was asked for.
  field_defs_->SetUpdated(false);
  index_defs_->SetUpdated(false);
}

void TVEDRIXTable::AlterTable(const TTableOptions& options, bool suppress_backups) {
  CheckInactive();
  TTableCursorUse use(*this, {.Flag = 3, .Open = false, .Exclusive = true, .UseOwn = false});
  int highest = 0;
  for (int i = 0; i < field_defs_->Count(); ++i) highest = std::max(highest, (*field_defs_)[i].FieldNo());
  // A FieldNo of 0 marks a new field. New fields are numbered above the highest number in use, so
  // no existing field changes its number: 1, 3, 0, 0 becomes 1, 3, 4, 5, and the gap at 2 is not
  // filled.
  for (int i = 0; i < field_defs_->Count(); ++i) {
    if ((*field_defs_)[i].FieldNo() == 0) (*field_defs_)[i].SetFieldNo(++highest);
  }
  std::vector<TFieldDefinition> fields;
  std::uint8_t index_count = 0;
  TIndexSlots indexes;
  BuildStructure(options, fields, index_count, indexes);
  const TMaintenanceEvents events = Events(&OnAlterProgress, nullptr, nullptr, true);
  // Declared after use and events, the scope is destroyed before them, so it ends while the cursor
  // and the callbacks still exist. The other maintenance methods keep the same order.
  TCursorEventScope scope(use.Cursor(), events);
  use.Cursor().AlterTable(TableParams(options), fields, index_count, indexes,
                          {.SuppressBackups = suppress_backups,
                           .SendProgress = scope.SendProgress(),
                           .SendDataLoss = scope.SendDataLost()});
  field_defs_->SetUpdated(false);
  index_defs_->SetUpdated(false);
}

void TVEDRIXTable::ResyncOwnCursor() {
  if (!Active()) return;
  // The dataset must stop relying on the cursor position it remembers before it fetches anything,
  // since the engine operation may have left the cursor elsewhere.
  CursorPosChanged();
  if (IsEmpty()) {
    First();
    return;
  }
  try {
    Resync(false);
  } catch (const std::exception&) {
    // The record shown before is gone: start again from the first.
    First();
  }
}

// Turns the names into an index record first, so an overlong name or too many key fields is
// refused before a cursor is taken. The index is then built through RunIndexChange, and an open
// table finally selects its index anew.
void TVEDRIXTable::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                            const std::string& desc_fields, TIndexCompression compression, bool no_key_statistics) {
  // Key fields are stored by number, so FieldDefs must be up to date before IndexRecord looks the
  // names up.
  UpdateFieldDefs();
  std::string descending = desc_fields;
  // ixDescending without a list means that the whole key descends: fields "A;B" marks both A and
  // B. A list given by the caller is used as it is, so "B" marks only B.
  if ((options & ixDescending) != 0 && descending.empty()) descending = fields;
  const TIndexDefinition record =
      IndexRecord(name, fields, options, descending, compression, no_key_statistics, *field_defs_);
  // Exclusive applies to a temporary cursor only. When the table is open, its own cursor is used
  // in the share mode it already has.
  TTableCursorUse use(*this, {.Flag = 5, .Open = true, .Exclusive = true});
  if (use.Own()) {
    CheckBrowseMode();
    CursorPosChanged();
  }
  const TMaintenanceEvents events = Events(&OnIndexProgress, nullptr, nullptr, true);
  {
    // The inner block ends the event scope before ReselectIndex starts working on the own cursor.
    TCursorEventScope scope(use.Cursor(), events);
    const TIndexBuildOptions build{.SuppressKeyViolation = false,
                                   .SendProgress = scope.SendProgress(),
                                   .SendDataLost = scope.SendDataLost()};
    RunIndexChange(use.Cursor(), use.Own(), [&] {
      if ((options & ixPrimary) != 0) use.Cursor().AddPrimaryIndex(record, build);
      else use.Cursor().AddSecondaryIndex(record, build);
    });
  }
  index_defs_->SetUpdated(false);
  if (use.Own()) ReselectIndex();
}

void TVEDRIXTable::RunIndexChange(TCursorInterface& cursor, bool own, const std::function<void()>& change) {
  std::optional<TIndexChangeMark> before;
  // Only the own cursor needs the snapshot, because the dataset shows records through it. A
  // temporary cursor is discarded after the call, so its state no longer matters.
  if (own) before = MarkIndexes(cursor);
  try {
    change();
  } catch (...) {
    index_defs_->SetUpdated(false);
    if (before.has_value()) {
      try {
        // A change refused outright leaves both snapshots equal, and the dataset is not disturbed.
        // One that failed partway, for instance after the range was dropped, makes them differ,
        // and the dataset is brought back in line with its cursor.
        if (!(MarkIndexes(cursor) == *before)) ReselectIndex();
      } catch (const std::exception&) {
        // The change's own failure is the one reported.
      }
    }
    throw;
  }
}

// After an index change on the own cursor: the dataset's index follows the
// cursor again (the selected one when it still exists, else the primary).
void TVEDRIXTable::ReselectIndex() {
  std::string resolved;
  try {
    resolved = ResolveIndex(index_name_, fields_index_);
    // Inside the try along with the lookup, so a name the cursor refuses falls back in the same
    // way as one that cannot be resolved: the selection is cleared and resolved is left empty.
    Handle()->SetIndexName(resolved);
  } catch (const std::exception&) {
    index_name_.clear();
    fields_index_ = false;
    resolved.clear();
  }
  SwitchToIndex(resolved);
  // The range of the master link belongs to the index in use, so it is applied again after the
  // switch. False asks for no move to the first record.
  ApplyMasterRange(false);
}

void TVEDRIXTable::DeleteIndex(const std::string& name) {
  TTableCursorUse use(*this, {.Flag = 5, .Open = true, .Exclusive = true});
  if (use.Own()) CheckBrowseMode();
  RunIndexChange(use.Cursor(), use.Own(), [&] { use.Cursor().DeleteIndex(name); });
  index_defs_->SetUpdated(false);
  if (use.Own()) {
    // The selection is dropped when the deleted index was the selected one, ignoring case and
    // surrounding blanks: " byname " matches "ByName". With a field list selected, IndexName() is
    // empty and a real name does not match; ReselectIndex then finds out whether an index for the
    // list still exists.
    if (AnsiSameText(std::string(TrimBlanks(name)), std::string(TrimBlanks(IndexName())))) {
      index_name_.clear();
      fields_index_ = false;
    }
    ReselectIndex();
  }
}

void TVEDRIXTable::DeleteAllIndexes() {
  TTableCursorUse use(*this, {.Flag = 5, .Open = true, .Exclusive = true});
  if (use.Own()) CheckBrowseMode();
  RunIndexChange(use.Cursor(), use.Own(), [&] { use.Cursor().DeleteAllIndexes(); });
  index_defs_->SetUpdated(false);
  if (use.Own()) {
    // With all indexes deleted, neither an index name nor a field list can stay selected, so both
    // forms are cleared before ReselectIndex resolves the empty name.
    index_name_.clear();
    fields_index_ = false;
    ReselectIndex();
  }
}

void TVEDRIXTable::DeleteTable() {
  CheckInactive();
  TTableCursorUse use(*this, {.Flag = 3, .Open = false, .Exclusive = true, .UseOwn = false});
  use.Cursor().DeleteTable();
  field_defs_->SetUpdated(false);
  index_defs_->SetUpdated(false);
}

void TVEDRIXTable::EmptyTable() {
  TTableCursorUse use(*this, {.Flag = 3, .Open = true, .Exclusive = true});
  // A pending edit has to be settled first, as its record is about to disappear.
  if (use.Own()) CheckBrowseMode();
  use.Cursor().EmptyTable();
  if (use.Own()) {
    // There is no earlier record to return to, so instead of a resync the dataset goes straight to
    // First and tells its listeners that the whole content changed.
    CursorPosChanged();
    First();
    DataEvent(TDataEvent::deDataSetChange);
  }
}

void TVEDRIXTable::RenameTable(const std::string& new_table_name) {
  CheckInactive();
  TTableCursorUse use(*this, {.Flag = 3, .Open = false, .Exclusive = true, .UseOwn = false});
  use.Cursor().RenameTable(new_table_name);
  // The engine's form of the new name (the closed cursor keeps the old).
  use.Cursor().SetTableName(new_table_name);
  // Assigned directly instead of through SetTableName, which would also split a path into
  // DatabaseName and TableName. If the rename raises, this line is not reached and the component
  // keeps its old name.
  table_name_ = use.Cursor().TableName();
  field_defs_->SetUpdated(false);
  index_defs_->SetUpdated(false);
}

// A database name of the session stands for its folder (the engine takes
// folders), or on a remote session for the server's database it reaches;
// any other name is a folder already.
std::string TVEDRIXTable::CopyTargetFolder(const std::string& database_name) const {
  TVEDRIXSession* session = DBSession();
  TVEDRIXDatabase* database = session != nullptr ? session->FindDatabase(database_name) : nullptr;
  // Without a session, or when the session has no database of that name, the text is taken as a
  // folder.
  if (database == nullptr) return database_name;
  // On a remote session the server's database name comes before Directory(). Without a remote name
  // the folder is used, and a database with neither passes its own name on unchanged.
  if (session->SessionType() == TSessionType::stRemote && !database->RemoteDatabase().empty()) {
    return database->RemoteDatabase();
  }
  if (database->Directory().empty()) return database_name;
  return database->Directory();
}

void TVEDRIXTable::CopyTable(const std::string& new_database_name, const std::string& new_table_name) {
  TTableCursorUse use(*this, {.Flag = 3, .Open = true, .Exclusive = false});
  if (use.Own()) CheckBrowseMode();
  const TMaintenanceEvents events = Events(&OnCopyProgress, nullptr, nullptr, false);
  {
    TCursorEventScope scope(use.Cursor(), events);
    try {
      use.Cursor().CopyTable(CopyTargetFolder(new_database_name), new_table_name, true, scope.SendProgress());
    } catch (...) {
      // The engine may have moved the own cursor before it failed, so the dataset is realigned on
      // this path too, and the engine's error then goes on to the caller. ImportTable, ExportTable
      // and LoadFromStream follow the same pattern.
      if (use.Own()) ResyncOwnCursor();
      throw;
    }
  }
  if (use.Own()) ResyncOwnCursor();
}

void TVEDRIXTable::OptimizeTable(const std::string& optimize_index_name, bool suppress_backups) {
  CheckInactive();
  TTableCursorUse use(*this, {.Flag = 3, .Open = false, .Exclusive = true, .UseOwn = false});
  const TMaintenanceEvents events = Events(&OnOptimizeProgress, nullptr, nullptr, false);
  TCursorEventScope scope(use.Cursor(), events);
  use.Cursor().OptimizeTable(optimize_index_name, suppress_backups, scope.SendProgress());
}

bool TVEDRIXTable::VerifyTable() {
  CheckInactive();
  TTableCursorUse use(*this, {.Flag = 3, .Open = false, .Exclusive = true, .UseOwn = false});
  const TMaintenanceEvents events = Events(nullptr, &OnVerifyProgress, &OnVerifyLog, false);
  TCursorEventScope scope(use.Cursor(), events);
  // Verifying and repairing share one engine call, and the first argument tells them apart: true
  // here, false in RepairTable. The index rebuild is off here, since it belongs to repairing.
  return use.Cursor().RepairTable(true, false, scope.SendProgress(), scope.SendLog(), false, false);
}

bool TVEDRIXTable::RepairTable(bool force_index_rebuild) {
  CheckInactive();
  TTableCursorUse use(*this, {.Flag = 3, .Open = false, .Exclusive = true, .UseOwn = false});
  const TMaintenanceEvents events = Events(nullptr, &OnRepairProgress, &OnRepairLog, false);
  TCursorEventScope scope(use.Cursor(), events);
  return use.Cursor().RepairTable(false, false, scope.SendProgress(), scope.SendLog(), force_index_rebuild, false);
}

void TVEDRIXTable::UpgradeTable() {
  CheckInactive();
  TTableCursorUse use(*this, {.Flag = 3, .Open = false, .Exclusive = true, .UseOwn = false});
  const TMaintenanceEvents events = Events(nullptr, &OnUpgradeProgress, &OnUpgradeLog, false);
  TCursorEventScope scope(use.Cursor(), events);
  use.Cursor().UpgradeTable(scope.SendProgress(), scope.SendLog());
}

namespace {

// Copies of the cursor's definitions for a text transfer: the named ones in
// order (an unknown name an empty column, or the engine's 9985 when
// `unknown_raises`), or every logical field.
std::vector<std::unique_ptr<TFieldDefinition>> TransferFields(TCursorInterface& cursor,
                                                              const std::vector<std::string>* names,
                                                              bool unknown_raises) {
  std::vector<std::unique_ptr<TFieldDefinition>> list;
  if (names == nullptr) {
    // Positions start at 1. Hidden definitions are the engine's own and are left out, so a
    // transfer of every field covers just the logical ones.
    for (int pos = 1; pos <= cursor.Layout().FieldCount(); ++pos) {
      const TFieldDefinition* def = cursor.Layout().GetFieldDefinitionByPos(pos);
      if (def != nullptr && !def->Hidden) list.push_back(std::make_unique<TFieldDefinition>(*def));
    }
    return list;
  }
  for (const auto& name : *names) {
    if (!unknown_raises && !cursor.Layout().FieldExists(name)) {
      // The null entry holds the column's place. For the names ID, Extra, Name with Extra unknown,
      // the list is ID, null, Name, so the file's third column still goes to Name; dropping the
      // entry would shift Name to the second column.
      list.push_back(nullptr);
      continue;
    }
    list.push_back(std::make_unique<TFieldDefinition>(*cursor.Layout().GetFieldDefinitionByName(name)));
  }
  return list;
}

// The pointers are borrowed: the list they come from must live until the engine call is over. Null
// entries stay null, so positions and count match the list.
std::vector<const TFieldDefinition*> Pointers(const std::vector<std::unique_ptr<TFieldDefinition>>& list) {
  std::vector<const TFieldDefinition*> pointers;
  for (const auto& def : list) pointers.push_back(def.get());
  return pointers;
}

}  // namespace

void TVEDRIXTable::ImportTable(const std::string& file_to_import, char delimiter, bool read_headers,
                               const std::vector<std::string>* fields_to_import, const std::string& date_format,
                               const std::string& time_format, char dec_separator) {
  TTableCursorUse use(*this, {.Flag = 3, .Open = true, .Exclusive = false});
  if (use.Own()) CheckBrowseMode();
  std::vector<std::unique_ptr<TFieldDefinition>> list;
  // With read_headers the list stays empty and fields_to_import is not looked at; the engine gets
  // a count of 0 and takes the columns from the file's first line.
  if (!read_headers) list = TransferFields(use.Cursor(), fields_to_import, false);
  const std::vector<const TFieldDefinition*> pointers = Pointers(list);
  const TMaintenanceEvents events = Events(&OnImportProgress, nullptr, nullptr, false);
  {
    TCursorEventScope scope(use.Cursor(), events);
    try {
      use.Cursor().ImportTable(file_to_import, delimiter, static_cast<std::uint16_t>(pointers.size()),
                               pointers.data(), date_format, time_format, dec_separator, read_headers,
                               scope.SendProgress());
    } catch (...) {
      if (use.Own()) ResyncOwnCursor();
      throw;
    }
  }
  if (use.Own()) ResyncOwnCursor();
}

void TVEDRIXTable::ExportTable(const std::string& export_to_file, char delimiter, bool write_headers,
                               const std::vector<std::string>* fields_to_export, const std::string& date_format,
                               const std::string& time_format, char dec_separator) {
  TTableCursorUse use(*this, {.Flag = 3, .Open = true, .Exclusive = false});
  if (use.Own()) CheckBrowseMode();
  // Unlike an import, an export has no use for an empty column, so an unknown name raises here,
  // before the engine is asked to write the file.
  const std::vector<std::unique_ptr<TFieldDefinition>> list =
      TransferFields(use.Cursor(), fields_to_export, true);
  const std::vector<const TFieldDefinition*> pointers = Pointers(list);
  const TMaintenanceEvents events = Events(&OnExportProgress, nullptr, nullptr, false);
  {
    TCursorEventScope scope(use.Cursor(), events);
    try {
      use.Cursor().ExportTable(export_to_file, delimiter, static_cast<std::uint16_t>(pointers.size()),
                               pointers.data(), date_format, time_format, dec_separator, write_headers,
                               scope.SendProgress());
    } catch (...) {
      if (use.Own()) ResyncOwnCursor();
      throw;
    }
  }
  if (use.Own()) ResyncOwnCursor();
}

void TVEDRIXTable::LoadFromStream(TStream& source_stream) {
  TTableCursorUse use(*this, {.Flag = 3, .Open = true, .Exclusive = false});
  if (use.Own()) CheckBrowseMode();
  // The whole stream is loaded from its beginning, wherever the caller left its position.
  source_stream.Seek(0, TSeekOrigin::soBeginning);
  const std::vector<std::uint8_t> buffer = source_stream.ReadAll();
  const TMaintenanceEvents events = Events(&OnLoadFromStreamProgress, nullptr, nullptr, false);
  {
    TCursorEventScope scope(use.Cursor(), events);
    try {
      use.Cursor().LoadFromStream(buffer.data(), static_cast<std::int32_t>(buffer.size()), 0,
                                  scope.SendProgress(), false);
    } catch (...) {
      if (use.Own()) ResyncOwnCursor();
      throw;
    }
  }
  if (use.Own()) ResyncOwnCursor();
}

void TVEDRIXTable::SaveToStream(TStream& dest_stream) {
  TTableCursorUse use(*this, {.Flag = 3, .Open = true, .Exclusive = false});
  if (use.Own()) {
    CheckBrowseMode();
    // The engine is about to walk through the own cursor, so the dataset must not count on its
    // remembered position; the resync after the save finds the record again.
    CursorPosChanged();
  }
  // The engine writes to memory first. dest_stream is cut to zero only after the save has
  // succeeded, so a failed save leaves its former content in place.
  std::vector<std::uint8_t> buffer;
  const TMaintenanceEvents events = Events(&OnSaveToStreamProgress, nullptr, nullptr, false);
  {
    TCursorEventScope scope(use.Cursor(), events);
    use.Cursor().SaveToStream(buffer, 0, scope.SendProgress());
  }
  if (use.Own()) ResyncOwnCursor();
  dest_stream.SetSize(0);
  dest_stream.Seek(0, TSeekOrigin::soBeginning);
  if (!buffer.empty()) dest_stream.Write(buffer.data(), buffer.size());
}

}  // namespace vedrix
