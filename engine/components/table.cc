/*
 * Implements a table data set on top of an engine cursor: opening, field and index definitions,
 * index choice, master-detail ranges and answers for a data provider. Opening creates the cursor
 * from the stored settings, selects the index and then limits the rows to the master's values. The
 * two definition lists are caches filled from a cursor, each with its own Updated flag; a new
 * table name marks both as stale, and each opening does so for the index list. Questions that a
 * closed table can answer too go through TTableCursorUse, which supplies a cursor for the length
 * of a scope.
 */
#include "engine/components/table.h"

#include <algorithm>

#include "engine/components/component_messages.h"
#include "engine/components/database.h"
#include "engine/components/definition_conversions.h"
#include "engine/components/table_cursor_use.h"
#include "engine/components/table_messages.h"
#include "engine/core/data_directory.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/text/path_utils.h"
#include "platform/ansi_text.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"
#include "platform/string_utils.h"

namespace vedrix {

// The definition lists and the master link receive this table's address and the callbacks capture
// it, so the object must stay at one address for its whole life.
TVEDRIXTable::TVEDRIXTable()
    : field_defs_(std::make_unique<TVEDRIXFieldDefs>(*this)),
      index_defs_(std::make_unique<TVEDRIXIndexDefs>(*this)),
      master_link_(std::make_unique<TMasterDataLink>(this)) {
  field_defs_->OnChange = [this](TDefCollection& collection) { DefsChanged(collection); };
  index_defs_->OnChange = [this](TDefCollection& collection) { DefsChanged(collection); };
  master_link_->OnMasterChange = [this] { MasterChanged(); };
  master_link_->OnMasterDisable = [this] { MasterDisabled(); };
}

TVEDRIXTable::~TVEDRIXTable() {
  // Closing runs while the master link and the definition lists still exist. The link is dropped
  // next, ahead of the other members, because its callbacks call into this object.
  CloseForDestruction();
  master_link_.reset();
}

// Records that the definitions were edited from outside. Changes made while FillFieldDefs or
// FillIndexDefs loads the lists do not count as edits.
void TVEDRIXTable::DefsChanged(TDefCollection&) {
  if (!filling_defs_) store_defs_ = true;
}

// ---- properties ----------------------------------------------------------------------

void TVEDRIXTable::SetFieldDefs(const TVEDRIXFieldDefs& source) {
  // If source were this very list, the Clear below would empty it before anything could be copied.
  if (&source == field_defs_.get()) return;
  field_defs_->BeginUpdate();
  field_defs_->Clear();
  for (int i = 0; i < source.Count(); ++i) field_defs_->AddFieldDef().Assign(source[i]);
  field_defs_->EndUpdate();
}

void TVEDRIXTable::SetIndexDefs(const TVEDRIXIndexDefs& source) {
  if (&source == index_defs_.get()) return;
  index_defs_->BeginUpdate();
  index_defs_->Clear();
  for (int i = 0; i < source.Count(); ++i) index_defs_->AddIndexDef().Assign(source[i]);
  index_defs_->EndUpdate();
}

// CreateHandle hands this setting to the cursor before opening it, so a real change is accepted
// only while the table is closed. Setting the value it already has passes without that check.
void TVEDRIXTable::SetExclusive(bool value) {
  if (value == exclusive_) return;
  CheckInactive();
  exclusive_ = value;
}

void TVEDRIXTable::SetReadOnly(bool value) {
  if (value == read_only_) return;
  CheckInactive();
  read_only_ = value;
}

bool TVEDRIXTable::CanModify() const { return TVEDRIXDataSet::CanModify() && !read_only_; }

// Accepts a bare name or one with a folder, and turns slashes into backslashes before comparing.
// With data/orders the database name becomes data and the table name orders, so a folder given
// here replaces the database name set earlier.
void TVEDRIXTable::SetTableName(const std::string& value) {
  std::string name = value;
  std::replace(name.begin(), name.end(), '/', '\\');
  if (name == table_name_) return;
  CheckInactive();
  if (HasDirectoryPart(name)) {
    const std::size_t cut = name.find_last_of("\\:");
    std::string folder = name.substr(0, cut + 1);
    if (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
    SetDatabaseName(folder);
    table_name_ = name.substr(cut + 1);
  } else {
    table_name_ = std::move(name);
  }
  // The definitions belong to another table now.
  field_defs_->SetUpdated(false);
  index_defs_->SetUpdated(false);
  DataEvent(TDataEvent::dePropertyChange);
}

void TVEDRIXTable::SetIndexName(const std::string& value) { SelectIndex(value, false); }

// Both index properties share one stored text, and a flag tells field names from an index name, so
// setting either replaces the other. An empty field list clears the flag and thus equals an empty
// index name.
void TVEDRIXTable::SetIndexFieldNames(const std::string& value) { SelectIndex(value, !value.empty()); }

std::vector<std::string> TVEDRIXTable::GetIndexNames() {
  UpdateIndexDefs();
  std::vector<std::string> names;
  for (int i = 0; i < index_defs_->Count(); ++i) names.push_back((*index_defs_)[i].Name());
  return names;
}

std::string TVEDRIXTable::EngineVersion() const { return std::string(kVedrixEngineVersion); }

// ---- opening and closing -------------------------------------------------------------

TCursorInterface* TVEDRIXTable::CreateHandle() {
  if (table_name_.empty()) DatabaseError(SMissingTableName);
  // The index list may date from before this opening, so it is marked for a fresh read.
  index_defs_->SetUpdated(false);
  TDataDirectory* directory = DBHandle();
  if (directory == nullptr) return nullptr;
  // The smart pointer frees the cursor if a later step throws; the release at the end hands
  // ownership to the caller.
  std::unique_ptr<TCursorInterface> cursor = NewDataCursor(*directory);
  cursor->SetTableName(table_name_);
  cursor->SetExclusive(exclusive_);
  cursor->SetReadOnly(read_only_);
  cursor->OpenCursor(false, false);
  // The engine may open a table read-only on its own.
  read_only_ = cursor->ReadOnly();
  if (!index_name_.empty()) {
    std::string resolved = index_name_;
    // A field list must first be matched to an index, whereas an index name is passed on as it is.
    // The field definitions are loaded before the index definitions because KeyFieldNames looks up
    // its names in them.
    if (fields_index_) {
      FillFieldDefs(*cursor, false);
      FillIndexDefs(*cursor);
      resolved = index_defs_->FindIndexForFields(index_name_).Name();
    }
    cursor->SetIndexName(resolved);
  }
  return cursor.release();
}

// Limits the rows to the master's current values as part of opening. The false leaves out the move
// to the first row.
void TVEDRIXTable::CursorOpened() { ApplyMasterRange(false); }

void TVEDRIXTable::InternalInitFieldDefs() {
  if (table_name_.empty()) DatabaseError(SMissingTableName);
  // Without a cursor there is no layout to read, so the lists stay as they are.
  if (Handle() == nullptr) return;
  FillFieldDefs(*Handle(), true);
}

// ---- structure -------------------------------------------------------------------------

void TVEDRIXTable::FillFieldDefs(TCursorInterface& cursor, bool platform_too) {
  // Keeps DefsChanged from taking the loading for an edit. Both ways out clear the mark only after
  // EndUpdate, so a change event raised there is ignored as well.
  filling_defs_ = true;
  field_defs_->BeginUpdate();
  try {
    field_defs_->Clear();
    if (platform_too) PlatformFieldDefs().Clear();
    for (int pos = 1; pos <= cursor.Layout().FieldCount(); ++pos) {
      const TFieldDefinition* definition = cursor.Layout().GetFieldDefinitionByPos(pos);
      // Positions go on counting over skipped fields: with a hidden field at position 2, its
      // neighbours keep 1 and 3.
      if (definition == nullptr || definition->Hidden) continue;
      const TConvertedFieldDefinition c = ConvertFieldDefinition(*definition);
      if (platform_too) {
        // The framework's field number is the position the cursor's field
        // access takes.
        AddEngineFieldDef(static_cast<std::uint16_t>(pos), c.Name, c.Compression, c.CharCase, c.Description,
                          c.MaxValue, c.MinValue, c.DefaultValue, c.Required, c.Size, c.DataType);
      }
      // Stored values go in as they are: a stored definition is not
      // checked again here.
      TVEDRIXFieldDef& item = field_defs_->AddFieldDef();
      // This list carries the converted definition's field number, by which KeyFieldNames
      // searches, while the platform's list above carries the position. The two can differ and
      // must not be mixed up.
      item.SetFieldNo(c.FieldNo);
      item.SetName(c.Name);
      item.SetDataType(c.DataType);
      if (c.DataType != TFieldType::ftUnknown && c.Size != 0) item.SetSize(c.Size);
      // Auto-increment fields are listed as not required, whatever the stored definition says.
      item.SetRequired(c.DataType == TFieldType::ftAutoInc ? false : c.Required);
      item.SetDefaultValue(c.DefaultValue);
      item.SetMinValue(c.MinValue);
      item.SetMaxValue(c.MaxValue);
      item.SetDescription(c.Description);
      // Codes 0 to 2 are kept and higher ones become 0, so the cast never sees a value above 2.
      item.SetCharCase(static_cast<TFieldCharCase>(c.CharCase <= 2 ? c.CharCase : 0));
      item.SetCompression(c.Compression);
    }
  } catch (...) {
    field_defs_->EndUpdate();
    filling_defs_ = false;
    throw;
  }
  field_defs_->EndUpdate();
  field_defs_->SetUpdated(true);
  filling_defs_ = false;
}

// Turns the field numbers of a key into names joined by semicolons, in key order. For a key of
// Country and City where only City descends, the full list is Country;City and the descending_only
// list is City. Without a cursor the names come from field_defs_, which must already be filled;
// with one they come from the cursor's layout.
std::string TVEDRIXTable::KeyFieldNames(const TIndexDefinition& definition, bool descending_only,
                                        TCursorInterface* cursor) const {
  // The field that carries a number, wherever it stands in the list.
  auto name_of = [&](std::uint16_t number) -> const std::string* {
    if (cursor == nullptr) {
      const TVEDRIXFieldDef* field = field_defs_->FindByFieldNo(number);
      return field != nullptr ? &field->Name() : nullptr;
    }
    for (int pos = 1; pos <= cursor->Layout().FieldCount(); ++pos) {
      const TFieldDefinition* field = cursor->Layout().GetFieldDefinitionByPos(pos);
      if (field != nullptr && field->FieldNum == number) return &field->FieldName;
    }
    return nullptr;
  };
  std::string names;
  // The stored count is capped at kMaxKeyFields, which bounds the index used on the key arrays
  // below.
  const int count = std::min<int>(definition.KeyFieldCount, kMaxKeyFields);
  for (int i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    if (descending_only && !definition.KeyDescendingFields[at]) continue;
    const std::uint16_t number = definition.KeyFields[at];
    std::string name;
    if (number == kRecordIDFieldNo) {
      name = "RecordID";
    } else if (number == kRecordHashFieldNo) {
      name = "RecordHash";
    } else if (const std::string* field_name = name_of(number)) {
      name = *field_name;
    } else {
      // A number that matches no field is left out, so the result can name fewer fields than the
      // key has.
      continue;
    }
    if (!names.empty()) names += ';';
    names += name;
  }
  return names;
}

void TVEDRIXTable::FillIndexDefs(TCursorInterface& cursor) {
  filling_defs_ = true;
  index_defs_->BeginUpdate();
  try {
    index_defs_->Clear();
    // The upper bound is inclusive: an IndexCount of 2 reads positions 0, 1 and 2. Position 0 is
    // the primary index, which therefore comes first in the list.
    for (int pos = 0; pos <= cursor.IndexCount(); ++pos) {
      const TIndexDefinition& definition = cursor.GetIndexDefinition(static_cast<std::uint8_t>(pos));
      TIndexOptions options = 0;
      if (pos == 0) options |= ixPrimary;
      if (definition.KeyDescending) options |= ixDescending;
      if (definition.KeyCaseInsensitive) options |= ixCaseInsensitive;
      if (definition.KeyUnique) options |= ixUnique;
      TVEDRIXIndexDef& item = index_defs_->AddIndexDef();
      item.SetName(definition.IndexName);
      item.SetFields(KeyFieldNames(definition, false));
      item.SetDescFields(KeyFieldNames(definition, true));
      item.SetOptions(options);
      // Compression types above 3 are lowered to 3 before the cast.
      item.SetCompression(static_cast<TIndexCompression>(std::min<int>(definition.KeyCompressionType, 3)));
      item.SetNoKeyStatistics(definition.NoKeyStatistics);
    }
  } catch (...) {
    index_defs_->EndUpdate();
    filling_defs_ = false;
    throw;
  }
  index_defs_->EndUpdate();
  index_defs_->SetUpdated(true);
  filling_defs_ = false;
}

void TVEDRIXTable::UpdateFieldDefs() {
  // A filled list is reused until something calls SetUpdated(false), so repeated calls need no
  // cursor.
  if (field_defs_->Updated()) return;
  // Definitions built for a table that does not exist yet stay as they are.
  if (!Active() && !Exists()) return;
  TTableCursorUse use(*this, {.Flag = 4, .Open = true});
  // The platform's own list is refilled only for a closed table; while the table is open it stays
  // untouched.
  FillFieldDefs(use.Cursor(), !Active());
}

void TVEDRIXTable::UpdateIndexDefs() {
  if (index_defs_->Updated()) return;
  if (!Active() && !Exists()) return;
  TTableCursorUse use(*this, {.Flag = 5, .Open = true});
  // Index definitions hold field numbers, and FillIndexDefs names them through the field list, so
  // that list has to be filled first.
  if (!field_defs_->Updated()) FillFieldDefs(use.Cursor(), !Active());
  FillIndexDefs(use.Cursor());
}

// ---- index selection -------------------------------------------------------------------

std::string TVEDRIXTable::ResolveIndex(const std::string& value, bool fields_index) {
  if (value.empty()) return {};
  if (!fields_index) {
    UpdateIndexDefs();
    return value;
  }
  return index_defs_->FindIndexForFields(value).Name();
}

void TVEDRIXTable::SelectIndex(const std::string& value, bool fields_index) {
  if (Active()) CheckBrowseMode();
  if (value == index_name_ && fields_index == fields_index_) return;
  const std::string resolved = ResolveIndex(value, fields_index);
  if (Active()) {
    SwitchToIndex(resolved);
    // The range values belong to the index just left, so the master's range is set again on the
    // new one.
    ApplyMasterRange(false);
  }
  // The choice is stored only after the steps above went through, so an error in one of them
  // leaves the previous choice recorded. A field list is stored as given, not as the index it
  // resolved to, and CreateHandle matches it again at the next opening.
  index_name_ = value;
  fields_index_ = fields_index;
  if (Active()) Resync(false);
}

// ---- master-detail -----------------------------------------------------------------------

TDataSource* TVEDRIXTable::MasterSource() const { return master_link_->DataSource(); }

void TVEDRIXTable::SetMasterSource(TDataSource* value) { master_link_->SetDataSource(value); }

const std::string& TVEDRIXTable::MasterFields() const { return master_link_->FieldNames(); }

void TVEDRIXTable::SetMasterFields(const std::string& value) { master_link_->SetFieldNames(value); }

void TVEDRIXTable::ApplyMasterRange(bool move_first) {
  // CursorOpened calls this while the table is still opening and may not count as active yet,
  // hence the second test.
  if (!Active() && State() != TDataSetState::dsOpening) return;
  if (!master_link_->Active() || master_link_->Fields().empty()) return;
  std::vector<TVariant> values;
  for (TField* field : master_link_->Fields()) values.push_back(field->AsVariant());
  // The move to the first row needs both a caller that asks for it and a true answer from
  // SetRangeValues.
  if (SetRangeValues(values) && move_first) First();
}

void TVEDRIXTable::MasterChanged() {
  if (!Active()) return;
  // Leaves any edit or insert state before the range moves, so that a pending row is not carried
  // over to another master record.
  CheckBrowseMode();
  ApplyMasterRange(true);
}

void TVEDRIXTable::MasterDisabled() {
  // With the link disabled there are no master values to limit the rows, so the range is lifted.
  if (Active()) CancelRange();
}

// Pairs master fields with index fields by position and copies the values, so a new detail row
// starts out linked to the current master row. Master fields beyond the index are ignored: three
// against a two-field index copy two values. This happens before the inherited step, which
// therefore finds the link fields already filled.
void TVEDRIXTable::DoOnNewRecord() {
  if (master_link_->Active() && !master_link_->Fields().empty()) {
    const auto& masters = master_link_->Fields();
    for (std::size_t i = 0; i < masters.size() && static_cast<int>(i) < IndexFieldCount(); ++i) {
      GetIndexField(static_cast<int>(i)).SetAsVariant(masters[i]->AsVariant());
    }
  }
  TVEDRIXDBDataSet::DoOnNewRecord();
}

namespace {

// Blanks around each name are removed, so a list written as Country; City gives Country and City.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  SplitToStrings(list, ";", names);
  for (auto& name : names) name = std::string(TrimBlanks(name));
  return names;
}

}  // namespace

// Collects the fields on both sides of the link: the master's from MasterFields, the detail's from
// the selected index. Both lists are cleared first and stay empty when no master data set or no
// master field names are set.
void TVEDRIXTable::GetDetailLinkFields(std::vector<TField*>& master_fields, std::vector<TField*>& detail_fields) {
  master_fields.clear();
  detail_fields.clear();
  TDataSource* source = MasterSource();
  if (source == nullptr || source->DataSet() == nullptr || MasterFields().empty()) return;
  for (const auto& name : SplitNames(MasterFields())) master_fields.push_back(&source->DataSet()->FieldByName(name));
  UpdateIndexDefs();
  TVEDRIXIndexDef* index = nullptr;
  if (!IndexName().empty()) {
    index = static_cast<TVEDRIXIndexDef*>(index_defs_->FindItem(IndexName()));
  } else if (!IndexFieldNames().empty()) {
    index = index_defs_->GetIndexForFields(IndexFieldNames(), false);
  }
  // Runs when no index is selected and also when the lookup above found nothing, and then takes
  // the primary index.
  for (int i = 0; index == nullptr && i < index_defs_->Count(); ++i) {
    if (((*index_defs_)[i].Options() & ixPrimary) != 0) index = &(*index_defs_)[i];
  }
  // Here the master list is already filled while the detail list stays empty, so a caller must not
  // assume equal lengths.
  if (index == nullptr) return;
  for (const auto& name : SplitNames(index->Fields())) detail_fields.push_back(&FieldByName(name));
}

void TVEDRIXTable::GotoCurrent(TVEDRIXTable& table) {
  CheckBrowseMode();
  table.CheckBrowseMode();
  auto same_folder = [](const std::string& a, const std::string& b) {
    return AnsiSameText(RemoveTrailingBackslashes(a), RemoveTrailingBackslashes(b));
  };
  auto same_table = [](const std::string& a, const std::string& b) {
    return AnsiSameText(RemoveFileExtension(a, ".dat"), RemoveFileExtension(b, ".dat"));
  };
  if (!same_folder(DatabaseName(), table.DatabaseName()) || !same_table(TableName(), table.TableName())) {
    DatabaseError(SIncompatibleTables);
  }
  // The other table's cursor may stand away from its current row, so it is placed there before its
  // position is taken over.
  table.UpdateCursorPos();
  Handle()->SetToCursor(*table.Handle());
  CursorPosChanged();
  Resync(true);
}

// ---- facts of the table ------------------------------------------------------------------

bool TVEDRIXTable::Exists() {
  if (Active()) return true;
  if (table_name_.empty()) return false;
  // The flag is held only for the length of the check. It is cleared afterwards only if it was not
  // set before, so an outer user of the same flag keeps it; the catch block does the same before
  // passing the error on.
  const bool was_set = SetDBFlag(3, true);
  bool exists = false;
  try {
    TDataDirectory* directory = DBHandle();
    exists = directory != nullptr && directory->DataTableExists(table_name_, false, false);
  } catch (...) {
    if (!was_set) SetDBFlag(3, false);
    throw;
  }
  if (!was_set) SetDBFlag(3, false);
  return exists;
}

std::string TVEDRIXTable::FullTableName() const {
  CheckActive();
  const TVEDRIXDatabase* database = Database();
  std::string folder;
  // A remote database name takes precedence over the directory. A separator is added only where
  // one is missing: C:\data and orders give C:\data\orders, and an empty folder gives the bare
  // table name.
  if (database != nullptr) folder = database->RemoteDatabase().empty() ? database->Directory() : database->RemoteDatabase();
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + table_name_;
}

std::int64_t TVEDRIXTable::TableSize() const {
  CheckActive();
  return Handle()->TableSize();
}

int TVEDRIXTable::PhysicalRecordCount() const {
  CheckActive();
  return Handle() == nullptr ? 0 : Handle()->TotalRecordCount();
}

namespace {

// A header value read from the open table, or from the table file through a
// temporary cursor that is never opened.
template <class TRead>
auto ReadHeaderValue(TVEDRIXTable& table, TRead read) {
  TTableCursorUse use(table, {.Flag = 3, .Open = false});
  // The plain auto return type hands the value back as a copy, so the result does not refer to the
  // cursor once use goes out of scope.
  return read(use.Cursor());
}

}  // namespace

std::string TVEDRIXTable::VersionNum() {
  return ReadHeaderValue(*this, [](TCursorInterface& cursor) { return cursor.VersionNum(); });
}

std::uint16_t TVEDRIXTable::UserMajorVersion() {
  return ReadHeaderValue(*this, [](TCursorInterface& cursor) { return cursor.UserMajorVersion(); });
}

std::uint16_t TVEDRIXTable::UserMinorVersion() {
  return ReadHeaderValue(*this, [](TCursorInterface& cursor) { return cursor.UserMinorVersion(); });
}

std::int32_t TVEDRIXTable::LocaleID() {
  return ReadHeaderValue(*this, [](TCursorInterface& cursor) { return cursor.LocaleID(); });
}

bool TVEDRIXTable::Encrypted() {
  return ReadHeaderValue(*this, [](TCursorInterface& cursor) { return cursor.Encrypted(); });
}

std::string TVEDRIXTable::Password() {
  return ReadHeaderValue(*this, [](TCursorInterface& cursor) { return cursor.Password(); });
}

std::string TVEDRIXTable::Description() {
  return ReadHeaderValue(*this, [](TCursorInterface& cursor) { return cursor.Description(); });
}

double TVEDRIXTable::LastUpdated() {
  return ReadHeaderValue(*this, [](TCursorInterface& cursor) { return cursor.LastUpdated(); });
}

std::int32_t TVEDRIXTable::IndexPageSize() {
  return ReadHeaderValue(*this, [](TCursorInterface& cursor) { return cursor.IndexPageSize(); });
}

std::int32_t TVEDRIXTable::BlobBlockSize() {
  return ReadHeaderValue(*this, [](TCursorInterface& cursor) { return cursor.BlobBlockSize(); });
}

std::int32_t TVEDRIXTable::LastAutoIncValue() {
  return ReadHeaderValue(*this, [](TCursorInterface& cursor) { return cursor.LastAutoIncID(); });
}


std::string TVEDRIXTable::TextIndexFields() {
  // Unlike the header values above, the index definition and the word rules are read through a
  // cursor that is opened.
  TTableCursorUse use(*this, {.Flag = 3, .Open = true});
  // Names from the table itself: FieldDefs may hold a structure being built.
  return KeyFieldNames(use.Cursor().GetIndexDefinition(kTextIndexSlot), false, &use.Cursor());
}

std::vector<std::string> TVEDRIXTable::TextIndexStopWords() {
  TTableCursorUse use(*this, {.Flag = 3, .Open = true});
  // The list is copied into the return value before use gives up its cursor.
  return use.Cursor().TextWordRules().StopWords;
}

std::string TVEDRIXTable::TextIndexSpaceChars() {
  TTableCursorUse use(*this, {.Flag = 3, .Open = true});
  return CharSetToText(use.Cursor().TextWordRules().SpaceChars);
}

std::string TVEDRIXTable::TextIndexIncludeChars() {
  TTableCursorUse use(*this, {.Flag = 3, .Open = true});
  return CharSetToText(use.Cursor().TextWordRules().IncludeChars);
}

// ---- locks --------------------------------------------------------------------------------

void TVEDRIXTable::LockTable() {
  CheckActive();
  Handle()->LockTable();
}

void TVEDRIXTable::UnlockTable() {
  CheckActive();
  Handle()->UnlockTable();
}

bool TVEDRIXTable::RecordIsLocked() {
  CheckActive();
  // Places the engine's cursor on the data set's current row, so that the answer concerns that
  // record.
  UpdateCursorPos();
  return Handle()->RecordIsLocked();
}

// Does not demand an open table as the other lock calls do: without a cursor the answer is false.
bool TVEDRIXTable::TableIsLocked() const { return Handle() != nullptr && Handle()->TableIsLocked(); }

bool TVEDRIXTable::LockSemaphore(std::int32_t value) {
  CheckActive();
  return Handle() != nullptr && Handle()->LockSemaphore(value);
}

bool TVEDRIXTable::UnlockSemaphore(std::int32_t value) {
  CheckActive();
  return Handle() != nullptr && Handle()->UnlockSemaphore(value);
}

// ---- provider answers -----------------------------------------------------------------------

void TVEDRIXTable::PSSetCommandText(const std::string& text) {
  // Empty text keeps the present table. Any other text follows the rules of SetTableName, so a
  // different name needs a closed table.
  if (!text.empty()) SetTableName(text);
}

namespace {

bool AllFieldsExist(const TDataSet& dataset, const std::string& fields) {
  for (const auto& name : SplitNames(fields)) {
    if (dataset.FindField(name) == nullptr) return false;
  }
  return true;
}

}  // namespace

// Answers with the fields of the first unique index whose fields all exist in the data set, or
// with an empty text. While the data set has no fields at all, the first unique index is taken
// without that test. A list loaded from the table begins with the primary index, so that one wins
// if it is unique.
std::string TVEDRIXTable::PSGetKeyFields() {
  if (!Exists()) return {};
  UpdateIndexDefs();
  for (int i = 0; i < index_defs_->Count(); ++i) {
    const TVEDRIXIndexDef& def = (*index_defs_)[i];
    if ((def.Options() & ixUnique) == 0) continue;
    if (Fields().Count() == 0 || AllFieldsExist(*this, def.Fields())) return def.Fields();
  }
  return {};
}

// Tries the selected index first, then a primary one, then a unique one, and accepts an index only
// if the data set has all its fields. The result is a separate object owned by the caller, or null
// when nothing fits.
std::unique_ptr<TIndexDef> TVEDRIXTable::PSGetDefaultOrder() {
  // Stands outside the try block, so an error while loading the definitions reaches the caller,
  // whereas a failed lookup below only leads on to the primary index.
  UpdateIndexDefs();
  const TVEDRIXIndexDef* chosen = nullptr;
  try {
    const TVEDRIXIndexDef* named = nullptr;
    if (!IndexName().empty()) named = &index_defs_->Find(IndexName());
    else if (!IndexFieldNames().empty()) named = &index_defs_->FindIndexForFields(IndexFieldNames());
    if (named != nullptr && AllFieldsExist(*this, named->Fields())) chosen = named;
  } catch (const std::exception&) {
    chosen = nullptr;  // any error counts as no index
  }
  // The whole list is searched for a primary index before any entry is tested as unique; the first
  // match ends the search.
  for (TIndexOptions wanted : {TIndexOptions(ixPrimary), TIndexOptions(ixUnique)}) {
    for (int i = 0; chosen == nullptr && i < index_defs_->Count(); ++i) {
      const TVEDRIXIndexDef& def = (*index_defs_)[i];
      if ((def.Options() & wanted) != 0 && AllFieldsExist(*this, def.Fields())) chosen = &def;
    }
  }
  if (chosen == nullptr) return nullptr;
  auto result = std::make_unique<TIndexDef>();
  chosen->AssignTo(*result);
  return result;
}

std::vector<std::unique_ptr<TIndexDef>> TVEDRIXTable::PSGetIndexDefs() {
  UpdateIndexDefs();
  std::vector<std::unique_ptr<TIndexDef>> list;
  for (int i = 0; i < index_defs_->Count(); ++i) {
    // Each definition is converted into a platform object of its own, which passes to the caller
    // with the list.
    auto def = std::make_unique<TIndexDef>();
    (*index_defs_)[i].AssignTo(*def);
    list.push_back(std::move(def));
  }
  return list;
}

void TVEDRIXTable::PSSetParams(const TParams& params) {
  if (!params.Empty()) {
    Open();
    // Stays true only if no parameter has a name; a single named one turns it off.
    bool positional = true;
    for (int i = 0; i < params.Count(); ++i) positional = positional && params[i].Name.empty();
    // The range start and end get the same values; values by position
    // make a partial key of as many fields.
    for (const bool start : {true, false}) {
      if (start) SetRangeStart();
      else SetRangeEnd();
      for (int i = 0; i < params.Count(); ++i) {
        const TParam& param = params[i];
        // An unnamed parameter uses its place in the whole list, with named ones counted: the
        // unnamed second of two sets index field 1, not 0.
        TField& field = param.Name.empty() ? GetIndexField(i) : FieldByName(param.Name);
        field.SetValue(param.Value);
      }
      // Two unnamed values on a three-field index make the key count 2 at both ends, so the third
      // field does not limit the range.
      if (positional) SetKeyFieldCount(params.Count());
    }
    ApplyRange();
  } else if (Active()) {
    // No parameters means no range, but a closed table is not opened just to lift one.
    CancelRange();
  }
  PSReset();
}

}  // namespace vedrix
