/*
 * Implements what fields of different types share: attributes, null handling, validation, text and
 * the field list. A value set as a variant goes to the setter for its kind, and SetData hands the
 * native bytes to the dataset, whose SetFieldData can call back Validate before storing them.
 * Reads go through GetData, which answers from the dataset or, while OnValidate runs, from the
 * value being written. The typed accessors here just raise, so a field class overrides the
 * conversions it supports. TFields owns the field objects and ties them to the dataset.
 */
#include "platform/db/field.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/ansi_text.h"
#include "platform/db/dataset.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"

namespace vedrix {

// Splits at semicolons, trims blanks and drops empty parts: "A; B;;C" gives A, B and C.
std::vector<std::string> SplitNameList(std::string_view names) {
  std::vector<std::string> result;
  std::size_t start = 0;
  // start may equal the size, after a trailing semicolon or for an empty list; that last part is
  // empty and dropped, and start then passes the size and ends the loop.
  while (start <= names.size()) {
    std::size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    std::string_view part = names.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) result.emplace_back(part);
    start = end + 1;
  }
  return result;
}

TField::TField(TFieldType type, std::string name, int size)
    : field_name_(std::move(name)), data_type_(type), size_(size) {}

TField::~TField() = default;

// Guards name, size and kind, which must not change while an open dataset works with them. A field
// without a dataset passes.
void TField::CheckInactive() const {
  if (dataset_ != nullptr && dataset_->State() != TDataSetState::dsInactive) {
    DatabaseError(db_messages::SDataSetOpen);
  }
}

void TField::SetFieldName(std::string name) {
  CheckInactive();
  field_name_ = std::move(name);
}

void TField::SetSize(int size) {
  CheckInactive();
  // Zero is accepted, as for types that need no size.
  if (size < 0) DatabaseError(db_messages::SInvalidFieldSize);
  size_ = size;
}

void TField::SetFieldKind(TFieldKind kind) {
  CheckInactive();
  field_kind_ = kind;
}

int TField::Index() const { return dataset_ == nullptr ? -1 : dataset_->Fields().IndexOf(this); }

void TField::SetDisplayLabel(std::string label) {
  display_label_ = std::move(label);
  if (dataset_ != nullptr) dataset_->DataEvent(TDataEvent::deLayoutChange);
}

void TField::SetDisplayWidth(int width) {
  display_width_ = width;
  if (dataset_ != nullptr) dataset_->DataEvent(TDataEvent::deLayoutChange);
}

void TField::SetVisible(bool visible) {
  // Setting the same value again sends no layout event.
  if (visible_ == visible) return;
  visible_ = visible;
  if (dataset_ != nullptr) dataset_->DataEvent(TDataEvent::deLayoutChange);
}

void TField::SetReadOnly(bool read_only) { read_only_ = read_only; }

void TField::SetDisplayFormat(std::string format) {
  display_format_ = std::move(format);
  if (dataset_ != nullptr) dataset_->DataEvent(TDataEvent::deLayoutChange);
}

bool TField::IsBlob() const {
  switch (data_type_) {
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
      return true;
    default:
      return false;
  }
}

bool TField::GetData(void* buffer) const {
  // A separate flag is needed because a null validating_ is itself a value: it means that null is
  // being written.
  if (validating_active_) {
    if (validating_ == nullptr) return false;
    // `buffer` must have room for DataSize() bytes.
    if (buffer != nullptr) std::memcpy(buffer, validating_, static_cast<std::size_t>(DataSize()));
    return true;
  }
  if (dataset_ == nullptr) DatabaseError(db_messages::SDataSetClosed);
  return dataset_->GetFieldData(*this, buffer);
}

void TField::SetData(const void* buffer) {
  if (dataset_ == nullptr) DatabaseError(db_messages::SDataSetClosed);
  dataset_->SetFieldData(*this, buffer);
}

// The dataset calls this before it stores a value; an exception from the handler passes through
// and so stops the write.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  // While the handler runs, this field's getters read the new value.
  bool was_active = validating_active_;
  // The previous state is kept and not just reset, because the handler may write this field again;
  // when that inner call ends, the getters must read the outer value once more.
  const void* was = validating_;
  validating_active_ = true;
  validating_ = buffer;
  try {
    OnValidate(*this);
  } catch (...) {
    validating_active_ = was_active;
    validating_ = was;
    throw;
  }
  validating_active_ = was_active;
  validating_ = was;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::FocusControl() {
  if (dataset_ != nullptr) {
    // The event carries the field's address as an integer, so that the receiver can tell which
    // field is meant.
    dataset_->DataEvent(TDataEvent::deFocusControl, reinterpret_cast<std::intptr_t>(this));
  }
}

// During OnValidate this tells whether the new value is null, not the stored one.
bool TField::IsNull() const { return !GetData(nullptr); }

// A null pointer stands for null all the way down to the dataset.
void TField::Clear() { SetData(nullptr); }

void TField::SetAsVariant(const TVariant& value) {
  using K = TVariant::TKind;
  switch (value.Kind()) {
    case K::vkNull: Clear(); break;
    case K::vkBoolean: SetAsBoolean(value.Boolean()); break;
    // Integers take the 64-bit path, so a field narrower than that has to check the range itself.
    case K::vkInteger: SetAsLargeInt(value.Integer()); break;
    case K::vkFloat: SetAsFloat(value.Float()); break;
    case K::vkCurrency: SetAsCurrency(value.CurrencyValue()); break;
    case K::vkDateTime: SetAsDateTime(value.DateTimeValue()); break;
    case K::vkString: SetAsString(value.String()); break;
    case K::vkBytes: SetAsBytes(value.Bytes()); break;
    case K::vkArray: AccessError("Array");
  }
}

namespace {

// While OnValidate runs, a field's getters read the value being written;
// reading the old or the current value must see the record instead.
class SuspendValidating {
 public:
  // Switches off just the flag; validating_ keeps its pointer, so restoring the flag is enough to
  // resume, also after an exception.
  SuspendValidating(bool& active) : active_(active), saved_(active) { active_ = false; }
  ~SuspendValidating() { active_ = saved_; }

 private:
  bool& active_;
  bool saved_;
};

}  // namespace

TVariant TField::OldValue() const {
  if (dataset_ == nullptr) DatabaseError(db_messages::SDataSetClosed);
  // The method is const but the flag must change for the length of the call, hence the cast.
  SuspendValidating suspend(const_cast<TField*>(this)->validating_active_);
  // The dataset reads the field under the dsOldValue state; in a TDeltaDataSet that makes ImageFor
  // pick the Old side.
  return dataset_->GetStateFieldValue(TDataSetState::dsOldValue, *this);
}

TVariant TField::CurValue() const {
  if (dataset_ == nullptr) DatabaseError(db_messages::SDataSetClosed);
  SuspendValidating suspend(const_cast<TField*>(this)->validating_active_);
  return dataset_->GetStateFieldValue(TDataSetState::dsCurValue, *this);
}

TVariant TField::NewValue() const {
  // The value being validated is the new value, though the dataset does not have it yet.
  if (validating_active_) return AsVariant();
  if (dataset_ == nullptr) DatabaseError(db_messages::SDataSetClosed);
  return dataset_->GetStateFieldValue(TDataSetState::dsNewValue, *this);
}

void TField::SetNewValue(const TVariant& value) {
  if (dataset_ == nullptr) DatabaseError(db_messages::SDataSetClosed);
  // Writing under dsNewValue is what lets a TDeltaDataSet accept the value although it cannot be
  // edited.
  dataset_->SetStateFieldValue(TDataSetState::dsNewValue, *this, value);
}

std::string TField::DisplayText() const {
  std::string text;
  if (OnGetText) {
    // The handler is asked for null fields too, and its text is taken as it is. The last argument
    // is true for display and false for editing, as in Text.
    OnGetText(const_cast<TField&>(*this), text, true);
    return text;
  }
  // A BLOB field names its kind also when it is empty.
  return IsNull() && !IsBlob() ? std::string() : GetText(true);
}

std::string TField::Text() const {
  std::string text;
  if (OnGetText) {
    OnGetText(const_cast<TField&>(*this), text, false);
    return text;
  }
  return IsNull() ? std::string() : GetText(false);
}

void TField::SetText(std::string_view text) {
  // A handler replaces the default conversion completely and has to store the value itself.
  if (OnSetText) {
    OnSetText(*this, text);
  } else if (text.empty() && !IsBlob() && data_type_ != TFieldType::ftString &&
             data_type_ != TFieldType::ftFixedChar && data_type_ != TFieldType::ftWideString) {
    // An emptied edit of a non-text field stores null.
    Clear();
  } else {
    // Emptied text and BLOB fields come here as well, so they are set to an empty string and not
    // cleared.
    SetAsString(text);
  }
}

// Does not return, which is why the getters below need no return statement.
[[noreturn]] void TField::AccessError(const char* type_name) const {
  DatabaseError(db_messages::SFieldAccessError, {DisplayLabel(), type_name});
}

[[noreturn]] void TField::ConvertError(const char* message, std::string_view text) const {
  throw EConvertError(FormatDbMessage(message, {text, DisplayLabel()}));
}

[[noreturn]] void TField::RangeError(const std::string& value, const std::string& min, const std::string& max) const {
  DatabaseError(db_messages::SFieldRangeError, {value, DisplayLabel(), min, max});
}

// These are the fallbacks for conversions a field type does not support; the error names the field
// and the type asked for.
std::string TField::GetAsString() const { AccessError("String"); }
void TField::SetAsStringValue(std::string_view) { AccessError("String"); }
std::int32_t TField::GetAsInteger() const { AccessError("Integer"); }
std::int64_t TField::GetAsLargeInt() const { AccessError("Largeint"); }
void TField::SetAsLargeIntValue(std::int64_t) { AccessError("Integer"); }
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloatValue(double) { AccessError("Float"); }
std::int64_t TField::GetAsCurrency() const { AccessError("Currency"); }
void TField::SetAsCurrencyValue(std::int64_t) { AccessError("Currency"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBooleanValue(bool) { AccessError("Boolean"); }
double TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTimeValue(double) { AccessError("DateTime"); }
std::vector<std::uint8_t> TField::GetAsBytes() const { AccessError("Bytes"); }
void TField::SetAsBytesValue(const std::vector<std::uint8_t>&) { AccessError("Bytes"); }

TField* TFields::FindField(std::string_view name) const {
  for (const auto& f : fields_) {
    // Names match without regard to case, and the first match wins.
    if (AnsiSameText(f->FieldName(), name)) return f.get();
  }
  return nullptr;
}

TField& TFields::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseError(db_messages::SFieldNotFound, {name});
  return *f;
}

int TFields::IndexOf(const TField* field) const {
  // Compares addresses, not names, so a field of another list gives -1 even if its name occurs
  // here.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].get() == field) return static_cast<int>(i);
  }
  return -1;
}

TField& TFields::Add(std::unique_ptr<TField> field) {
  if (field->FieldName().empty()) DatabaseError(db_messages::SFieldNameMissing);
  // The search ignores case, so "Id" is refused beside "ID". On either error the field is
  // destroyed with the parameter.
  if (FindField(field->FieldName()) != nullptr) {
    DatabaseError(db_messages::SDuplicateFieldName, {field->FieldName()});
  }
  // Must precede the move, which leaves `field` empty. The reference returned stays good when the
  // list grows, because the list holds pointers.
  field->dataset_ = dataset_;
  fields_.push_back(std::move(field));
  return *fields_.back();
}

void TFields::Remove(TField* field) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const auto& p) { return p.get() == field; });
  // Erasing destroys the field, so pointers to it end here; a field not in the list is ignored.
  if (it != fields_.end()) fields_.erase(it);
}

}  // namespace vedrix
