/*
 * Implements editable field definitions and the list that holds them, up to creating a field
 * object from a definition. The setters store a value and report it through Changed, while the
 * Assign overloads copy most members directly inside one update bracket. Add and Insert both go
 * through Place, which fills a new item by way of the setters and takes it out again if one
 * raises. The list's Update hands the work on to its table.
 */
#include "engine/components/field_defs.h"

#include "engine/components/definition_conversions.h"
#include "engine/components/table.h"
#include "platform/ansi_text.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"
#include "platform/db/typed_fields.h"

namespace vedrix {

using namespace db_messages;

int DefaultFieldSize(TFieldType type) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString: return 20;
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes: return 16;
    case TFieldType::ftBCD: return 4;
    case TFieldType::ftGuid: return 38;
    case TFieldType::ftArray: return 10;
    default: return 0;
  }
}

void TVEDRIXFieldDef::SetSize(int value) {
  size_ = value;
  Changed();
  // An unset type or a size of 0 passes unchecked here; Place applies the stricter test.
  if (data_type_ != TFieldType::ftUnknown && size_ != 0) CheckFieldSize(data_type_, size_);
}

void TVEDRIXFieldDef::SetDataType(TFieldType value) {
  data_type_ = value;
  // Replaces any earlier size, so the type has to be set first: ftString followed by SetSize(50)
  // ends at 50, the other order at 20.
  size_ = DefaultFieldSize(value);
  Changed();
}

void TVEDRIXFieldDef::SetAttributes(TFieldAttributes value) {
  attributes_ = value;
  Changed();
}

void TVEDRIXFieldDef::SetRequired(bool value) {
  SetAttributes(static_cast<TFieldAttributes>(value ? attributes_ | faRequired : attributes_ & ~faRequired));
}

void TVEDRIXFieldDef::SetDefaultValue(std::string value) {
  default_value_ = std::move(value);
  Changed();
}

void TVEDRIXFieldDef::SetMinValue(std::string value) {
  min_value_ = std::move(value);
  Changed();
}

void TVEDRIXFieldDef::SetMaxValue(std::string value) {
  max_value_ = std::move(value);
  Changed();
}

void TVEDRIXFieldDef::SetDescription(std::string value) {
  description_ = std::move(value);
  Changed();
}

void TVEDRIXFieldDef::SetCharCase(TFieldCharCase value) {
  char_case_ = value;
  Changed();
}

void TVEDRIXFieldDef::SetCompression(std::uint8_t value) {
  compression_ = value;
  Changed();
}

bool TVEDRIXFieldDef::HasFieldClass() const {
  // A free item has a null collection, for which dynamic_cast gives null, so it has no field class
  // and CreateField raises for it.
  if (dynamic_cast<TVEDRIXFieldDefs*>(Collection()) == nullptr) return false;
  return data_type_ != TFieldType::ftUnknown && data_type_ != TFieldType::ftArray;
}

namespace {

// One update bracket of a collection (none for a free item).
class TUpdateBracket {
 public:
  explicit TUpdateBracket(TDefCollection* collection) : collection_(collection) {
    if (collection_ != nullptr) collection_->BeginUpdate();
  }
  // Runs during unwinding too, so an exception cannot skip the matching EndUpdate.
  ~TUpdateBracket() {
    if (collection_ != nullptr) collection_->EndUpdate();
  }
  TUpdateBracket(const TUpdateBracket&) = delete;
  TUpdateBracket& operator=(const TUpdateBracket&) = delete;

 private:
  TDefCollection* collection_;
};

}  // namespace

// Writing type and size directly skips the default size and the size check of the setters. The
// default value, limits, description, character case and compression are not taken from the source
// and keep their old values.
void TVEDRIXFieldDef::Assign(const TFieldDef& source) {
  TUpdateBracket bracket(Collection());
  field_no_ = source.FieldNo();
  SetName(source.Name());
  data_type_ = source.DataType();
  size_ = source.Size();
  attributes_ = source.Attributes();
  Changed();
}

void TVEDRIXFieldDef::Assign(const TVEDRIXFieldDef& source) {
  if (&source == this) return;
  TUpdateBracket bracket(Collection());
  field_no_ = source.field_no_;
  SetName(source.Name());
  data_type_ = source.data_type_;
  size_ = source.size_;
  attributes_ = source.attributes_;
  default_value_ = source.default_value_;
  min_value_ = source.min_value_;
  max_value_ = source.max_value_;
  description_ = source.description_;
  char_case_ = source.char_case_;
  compression_ = source.compression_;
  Changed();
}

void TVEDRIXFieldDef::AssignTo(TFieldDef& dest) const {
  TUpdateBracket bracket(dest.Collection());
  dest.SetFieldNo(field_no_);
  dest.SetName(Name());
  // Type before size, the same order this class's own setters need.
  dest.SetDataType(data_type_);
  dest.SetSize(size_);
  dest.SetAttributes(attributes_);
  dest.SetInternalCalcField(false);
}

std::unique_ptr<TField> TVEDRIXFieldDef::CreateField(const std::string& field_name) const {
  if (!HasFieldClass()) DatabaseError(SUnknownFieldType, {Name()});
  TFieldType type = data_type_;
  // A fixed string can be held as ftString plus faFixed; the field is then created as ftFixedChar.
  if (type == TFieldType::ftString && (attributes_ & faFixed) != 0) type = TFieldType::ftFixedChar;
  // The qualified name reaches the free function; unqualified, the lookup would stop at this
  // method.
  std::unique_ptr<TField> field = vedrix::CreateField(type, field_name.empty() ? Name() : field_name, size_);
  field->SetRequired((attributes_ & faRequired) != 0);
  field->SetReadOnly((attributes_ & faReadonly) != 0);
  return field;
}

TVEDRIXFieldDef& TVEDRIXFieldDefs::AddFieldDef() {
  return static_cast<TVEDRIXFieldDef&>(AddItem(std::make_unique<TVEDRIXFieldDef>()));
}

TVEDRIXFieldDef& TVEDRIXFieldDefs::InsertFieldDef(int insert_pos) {
  return static_cast<TVEDRIXFieldDef&>(AddItem(std::make_unique<TVEDRIXFieldDef>(), insert_pos));
}

TVEDRIXFieldDef& TVEDRIXFieldDefs::Place(const TVEDRIXFieldDefValues& values, int field_no, int position) {
  if (values.Name.empty()) DatabaseError(SFieldNameMissing);
  TUpdateBracket bracket(this);
  TVEDRIXFieldDef& item = position < 0 ? AddFieldDef() : InsertFieldDef(position);
  // A raise in here, such as for ftString with Size 0, must not leave a half-filled item: it is
  // removed while the bracket is still open, and the caller gets the exception.
  try {
    item.SetFieldNo(field_no);
    item.SetName(values.Name);
    item.SetDataType(values.DataType);
    item.SetSize(values.Size);
    // A text or byte field always needs a size: 0 is refused here too.
    if (values.DataType != TFieldType::ftUnknown) CheckFieldSize(values.DataType, values.Size);
    item.SetRequired(values.Required);
    item.SetDefaultValue(values.DefaultValue);
    item.SetMinValue(values.MinValue);
    item.SetMaxValue(values.MaxValue);
    item.SetDescription(values.Description);
    item.SetCharCase(values.CharCase);
    item.SetCompression(values.Compression);
  } catch (...) {
    Remove(item);
    throw;
  }
  return item;
}

TVEDRIXFieldDef& TVEDRIXFieldDefs::Add(const TVEDRIXFieldDefValues& values, int field_no) {
  return Place(values, field_no, -1);
}

TVEDRIXFieldDef& TVEDRIXFieldDefs::Insert(int insert_pos, const TVEDRIXFieldDefValues& values, int field_no) {
  // Place reads a negative position as append, so it is clamped here: an insert at -3 goes to the
  // front.
  return Place(values, field_no, insert_pos < 0 ? 0 : insert_pos);
}

TVEDRIXFieldDef& TVEDRIXFieldDefs::Find(std::string_view name) const {
  TNamedItem* item = FindItem(name);
  if (item == nullptr) DatabaseError(SFieldNotFound, {name});
  return static_cast<TVEDRIXFieldDef&>(*item);
}

// Searches in list order and returns the first match, or null when there is none, whereas Find
// raises for an unknown name.
TVEDRIXFieldDef* TVEDRIXFieldDefs::FindByFieldNo(int field_no) const {
  for (int i = 0; i < Count(); ++i) {
    if ((*this)[i].FieldNo() == field_no) return &(*this)[i];
  }
  return nullptr;
}

void TVEDRIXFieldDefs::Update() { table_->UpdateFieldDefs(); }

}  // namespace vedrix
