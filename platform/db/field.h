// TField: one column of a dataset as applications see it. A field reads and
// writes its value through its dataset's record buffer in the field's native
// form, converts it to and from the other access types (AsString,
// AsInteger, ...) and to text for display and editing, and carries the
// presentation settings (label, width, visibility, formats) and the events
// of one column.
//
// Native forms (what GetData and SetData exchange with the dataset; the
// storage forms of the engine): strings are zero-terminated Windows-1252
// text of Size+1 bytes (wide strings UTF-16 code units, 2*(Size+1) bytes);
// small integers int16, words uint16, integers and auto-increments int32,
// large integers int64; floats and currency doubles; BCD values the 34-byte
// BCD record; booleans int16 (0 false, anything else true); dates an int32
// day count (1 January of year 1 is day 1), times int32 milliseconds since
// midnight, date-times a double of day count x 86,400,000 + milliseconds;
// bytes Size bytes; var-bytes a uint16 length and Size bytes. BLOB fields
// have no native form: their contents travel through CreateBlobStream.
//
// Text conversions read the process format settings (platform
// format_settings.h) at the time of the call.
//
// Thread-compatible: one thread at a time (its dataset's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db_types.h"
#include "platform/db/variant.h"

namespace vedrix {

class TDataSet;
class TStream;

class TField {
 public:
  using TFieldNotifyEvent = std::function<void(TField& sender)>;
  // Fills `text` for display (display_text true) or for editing.
  using TFieldGetTextEvent = std::function<void(TField& sender, std::string& text, bool display_text)>;
  using TFieldSetTextEvent = std::function<void(TField& sender, std::string_view text)>;

  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;
  virtual ~TField();

  // ---- Identity (changeable only while the dataset is closed) ----
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(std::string name);
  TFieldType DataType() const { return data_type_; }
  // Characters of a string, bytes of a byte field, decimals of a BCD field.
  int Size() const { return size_; }
  void SetSize(int size);
  // The storage's field number (1-based) for data fields; 0 for calculated
  // and lookup fields; set when the dataset binds its fields.
  int FieldNo() const { return field_no_; }
  // Position in the dataset's field list.
  int Index() const;
  TFieldKind FieldKind() const { return field_kind_; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return field_kind_ == TFieldKind::fkCalculated; }
  bool Lookup() const { return field_kind_ == TFieldKind::fkLookup; }
  TDataSet* DataSet() const { return dataset_; }

  // ---- Presentation ----
  // The label shown to users; the field name unless one was set.
  const std::string& DisplayLabel() const { return display_label_.empty() ? field_name_ : display_label_; }
  void SetDisplayLabel(std::string label);
  // Characters a control shows; a width per type unless one was set.
  int DisplayWidth() const { return display_width_ > 0 ? display_width_ : DefaultDisplayWidth(); }
  void SetDisplayWidth(int width);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only);
  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  // Formats of numeric and date-time fields for DisplayText and Text; empty
  // uses the type's default form.
  const std::string& DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(std::string format);
  const std::string& EditFormat() const { return edit_format_; }
  void SetEditFormat(std::string format) { edit_format_ = std::move(format); }

  // ---- Lookup fields ----
  // A lookup field shows LookupResultField of the record of LookupDataSet
  // whose LookupKeyFields equal this dataset's KeyFields (";"-separated
  // names, the same number on both sides).
  TDataSet* LookupDataSet() const { return lookup_dataset_; }
  void SetLookupDataSet(TDataSet* dataset) { lookup_dataset_ = dataset; }
  const std::string& KeyFields() const { return key_fields_; }
  void SetKeyFields(std::string names) { key_fields_ = std::move(names); }
  const std::string& LookupKeyFields() const { return lookup_key_fields_; }
  void SetLookupKeyFields(std::string names) { lookup_key_fields_ = std::move(names); }
  const std::string& LookupResultField() const { return lookup_result_field_; }
  void SetLookupResultField(std::string name) { lookup_result_field_ = std::move(name); }

  // ---- Events ----
  // OnValidate runs before a new value is stored (it may raise to refuse);
  // OnChange after it was stored.
  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

  // ---- Values of the dataset's current record (or of the buffer of the
  // dataset's current state) ----
  bool IsNull() const;
  void Clear();
  std::string AsString() const { return GetAsString(); }
  void SetAsString(std::string_view text) { SetAsStringValue(text); }
  std::int32_t AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(std::int32_t value) { SetAsLargeInt(value); }
  std::int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(std::int64_t value) { SetAsLargeIntValue(value); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double value) { SetAsFloatValue(value); }
  // Currency: ten-thousandths in 64 bits.
  std::int64_t AsCurrency() const { return GetAsCurrency(); }
  void SetAsCurrency(std::int64_t value) { SetAsCurrencyValue(value); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool value) { SetAsBooleanValue(value); }
  // The platform's TDateTime: days since 30 December 1899 with the time of
  // day as fraction.
  double AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(double value) { SetAsDateTimeValue(value); }
  std::vector<std::uint8_t> AsBytes() const { return GetAsBytes(); }
  void SetAsBytes(const std::vector<std::uint8_t>& value) { SetAsBytesValue(value); }
  // Null for a null value, else the value in the field's natural kind.
  TVariant AsVariant() const { return IsNull() ? TVariant() : GetAsVariant(); }
  void SetAsVariant(const TVariant& value);
  TVariant Value() const { return AsVariant(); }
  void SetValue(const TVariant& value) { SetAsVariant(value); }
  // The value before the current edit (Null in an insert), the value the
  // storage holds now, and the value being written (in OnValidate).
  TVariant OldValue() const;
  TVariant CurValue() const;
  TVariant NewValue() const;
  void SetNewValue(const TVariant& value);

  // Text through OnGetText or the display format / edit format.
  std::string DisplayText() const;
  std::string Text() const;
  // Edit text into the value, through OnSetText when assigned.
  void SetText(std::string_view text);

  // ---- Between field and dataset ----
  // Bytes of the native form (0 for BLOB fields).
  virtual int DataSize() const = 0;
  bool IsBlob() const;
  // Offset of the field's slot in the calculated-field area: one flag byte
  // (1 = has a value) and DataSize() bytes. Set when the dataset binds.
  int Offset() const { return offset_; }
  // Reads the native value into `buffer` (DataSize() bytes); false for a
  // null value. `buffer` may be null to ask only for null-ness.
  bool GetData(void* buffer) const;
  // Writes the native value from `buffer`; nullptr stores null.
  void SetData(const void* buffer);
  // Runs OnValidate with `buffer` as the new value (readable through
  // NewValue and the As... getters of this field while it runs). Datasets
  // call it before they store a value.
  void Validate(const void* buffer);
  // Runs OnChange. The dataset calls it after a stored change.
  void Change();
  // Asks the linked controls to focus the control of this field.
  void FocusControl();

 protected:
  TField(TFieldType type, std::string name, int size);

  virtual int DefaultDisplayWidth() const { return 10; }
  virtual std::string GetAsString() const;
  virtual void SetAsStringValue(std::string_view text);
  virtual std::int32_t GetAsInteger() const;
  virtual std::int64_t GetAsLargeInt() const;
  virtual void SetAsLargeIntValue(std::int64_t value);
  virtual double GetAsFloat() const;
  virtual void SetAsFloatValue(double value);
  virtual std::int64_t GetAsCurrency() const;
  virtual void SetAsCurrencyValue(std::int64_t value);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBooleanValue(bool value);
  virtual double GetAsDateTime() const;
  virtual void SetAsDateTimeValue(double value);
  virtual std::vector<std::uint8_t> GetAsBytes() const;
  virtual void SetAsBytesValue(const std::vector<std::uint8_t>& value);
  // REQUIRES: the value is not null.
  virtual TVariant GetAsVariant() const = 0;
  // Display or edit text of a value that is not null.
  virtual std::string GetText(bool display_text) const { (void)display_text; return GetAsString(); }

  // Raises the access error naming `type_name` ("Integer", "Float", ...).
  [[noreturn]] void AccessError(const char* type_name) const;
  [[noreturn]] void ConvertError(const char* message, std::string_view text) const;
  [[noreturn]] void RangeError(const std::string& value, const std::string& min, const std::string& max) const;
  void CheckInactive() const;
  // The native value into `buffer`; false when null.
  bool ReadNative(void* buffer) const { return GetData(buffer); }

 private:
  friend class TDataSet;
  friend class TFields;

  std::string field_name_;
  TFieldType data_type_;
  int size_;
  int field_no_ = 0;
  int offset_ = 0;
  TFieldKind field_kind_ = TFieldKind::fkData;
  TDataSet* dataset_ = nullptr;
  std::string display_label_;
  int display_width_ = 0;
  bool visible_ = true;
  bool read_only_ = false;
  bool required_ = false;
  std::string display_format_;
  std::string edit_format_;
  TDataSet* lookup_dataset_ = nullptr;
  std::string key_fields_;
  std::string lookup_key_fields_;
  std::string lookup_result_field_;
  // While Validate runs: the value being written (null when it is null).
  const void* validating_ = nullptr;
  bool validating_active_ = false;
};

// The ordered fields of one dataset; it owns them.
class TFields {
 public:
  explicit TFields(TDataSet* dataset) : dataset_(dataset) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int Count() const { return static_cast<int>(fields_.size()); }
  TField& operator[](int index) const { return *fields_.at(static_cast<std::size_t>(index)); }
  // The field of that name (compared case-insensitively), or nullptr.
  TField* FindField(std::string_view name) const;
  // FindField that raises "Das Feld '%s' wurde nicht gefunden".
  TField& FieldByName(std::string_view name) const;
  int IndexOf(const TField* field) const;
  // Takes the field; a name already present raises "Doppelter Feldname".
  TField& Add(std::unique_ptr<TField> field);
  void Remove(TField* field);
  void Clear() { fields_.clear(); }

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  TDataSet* dataset_;
  std::vector<std::unique_ptr<TField>> fields_;
};

// Splits a ";"-separated name list, trimming blanks; empty names dropped.
std::vector<std::string> SplitNameList(std::string_view names);

}  // namespace vedrix
