// The field classes of the framework, one per family of field types, and
// CreateField, which picks the class for a type. Native forms are listed in
// field.h. Numeric fields refuse values outside their type and outside
// MinValue..MaxValue (both 0: no limit of their own) with the range error;
// text that does not read as the field's type raises EConvertError; a text
// longer than a string field is refused, never cut.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/field.h"

namespace vedrix {

class TStream;

// ftString and ftFixedChar: 8-bit text of at most Size characters. A fixed
// string reads back without its trailing blanks.
class TStringField : public TField {
 public:
  explicit TStringField(std::string name, int size = 20, TFieldType type = TFieldType::ftString);
  int DataSize() const override { return Size() + 1; }
  bool FixedChar() const { return DataType() == TFieldType::ftFixedChar; }

 protected:
  int DefaultDisplayWidth() const override { return Size(); }
  std::string GetAsString() const override;
  void SetAsStringValue(std::string_view text) override;
  std::int32_t GetAsInteger() const override;
  std::int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(std::int64_t value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  std::int64_t GetAsCurrency() const override;
  void SetAsCurrencyValue(std::int64_t value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool value) override;
  double GetAsDateTime() const override;
  void SetAsDateTimeValue(double value) override;
  TVariant GetAsVariant() const override { return GetAsString(); }
};

// ftGuid: a GUID as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (38 characters);
// other texts are refused.
class TGuidField : public TStringField {
 public:
  explicit TGuidField(std::string name);

 protected:
  void SetAsStringValue(std::string_view text) override;
};

// ftWideString: UTF-16 text of at most Size code units; AsString converts
// to and from Windows-1252.
class TWideStringField : public TField {
 public:
  explicit TWideStringField(std::string name, int size = 20);
  int DataSize() const override { return (Size() + 1) * 2; }
  std::u16string AsWideString() const;
  void SetAsWideString(std::u16string_view text);

 protected:
  int DefaultDisplayWidth() const override { return Size(); }
  std::string GetAsString() const override;
  void SetAsStringValue(std::string_view text) override;
  TVariant GetAsVariant() const override { return GetAsString(); }
};

// ftSmallint, ftInteger, ftWord and ftAutoInc.
class TIntegerField : public TField {
 public:
  explicit TIntegerField(std::string name, TFieldType type = TFieldType::ftInteger);
  int DataSize() const override;
  std::int64_t MinValue() const { return min_value_; }
  std::int64_t MaxValue() const { return max_value_; }
  void SetMinValue(std::int64_t value) { min_value_ = value; }
  void SetMaxValue(std::int64_t value) { max_value_ = value; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(std::string_view text) override;
  std::int32_t GetAsInteger() const override;
  std::int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(std::int64_t value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  std::int64_t GetAsCurrency() const override;
  void SetAsCurrencyValue(std::int64_t value) override;
  TVariant GetAsVariant() const override { return GetAsLargeInt(); }
  std::string GetText(bool display_text) const override;

 private:
  std::int64_t TypeMin() const;
  std::int64_t TypeMax() const;
  std::int64_t min_value_ = 0;
  std::int64_t max_value_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(std::string name) : TIntegerField(std::move(name), TFieldType::ftSmallint) {}
};
class TWordField : public TIntegerField {
 public:
  explicit TWordField(std::string name) : TIntegerField(std::move(name), TFieldType::ftWord) {}
};
class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(std::string name) : TIntegerField(std::move(name), TFieldType::ftAutoInc) {}
};

// ftLargeint.
class TLargeintField : public TIntegerField {
 public:
  explicit TLargeintField(std::string name) : TIntegerField(std::move(name), TFieldType::ftLargeint) {}
};

// ftFloat and ftCurrency (a float shown in the currency form).
class TFloatField : public TField {
 public:
  explicit TFloatField(std::string name, TFieldType type = TFieldType::ftFloat);
  int DataSize() const override { return 8; }
  bool Currency() const { return currency_; }
  void SetCurrency(bool value) { currency_ = value; }
  double MinValue() const { return min_value_; }
  double MaxValue() const { return max_value_; }
  void SetMinValue(double value) { min_value_ = value; }
  void SetMaxValue(double value) { max_value_ = value; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(std::string_view text) override;
  std::int32_t GetAsInteger() const override;
  std::int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(std::int64_t value) override { SetAsFloatValue(static_cast<double>(value)); }
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  std::int64_t GetAsCurrency() const override;
  void SetAsCurrencyValue(std::int64_t value) override;
  TVariant GetAsVariant() const override { return GetAsFloat(); }
  std::string GetText(bool display_text) const override;

 private:
  bool currency_;
  double min_value_ = 0;
  double max_value_ = 0;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(std::string name) : TFloatField(std::move(name), TFieldType::ftCurrency) {}
};

// ftBCD: an exact decimal with Size decimals (the currency range: four
// decimals kept, about 922 trillion at most).
class TBCDField : public TField {
 public:
  explicit TBCDField(std::string name, int decimals = 4);
  int DataSize() const override { return 34; }
  bool Currency() const { return currency_; }
  void SetCurrency(bool value) { currency_ = value; }
  std::int64_t MinValue() const { return min_value_; }
  std::int64_t MaxValue() const { return max_value_; }
  void SetMinValue(std::int64_t value) { min_value_ = value; }
  void SetMaxValue(std::int64_t value) { max_value_ = value; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(std::string_view text) override;
  std::int32_t GetAsInteger() const override;
  std::int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(std::int64_t value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  std::int64_t GetAsCurrency() const override;
  void SetAsCurrencyValue(std::int64_t value) override;
  TVariant GetAsVariant() const override { return TVariant::Currency(GetAsCurrency()); }
  std::string GetText(bool display_text) const override;

 private:
  bool currency_ = false;
  std::int64_t min_value_ = 0;
  std::int64_t max_value_ = 0;
};

// ftBoolean. DisplayValues "yes;no" names the words for true and false
// (default "Wahr;Falsch"); reading text accepts them, and "True"/"False", in
// any case.
class TBooleanField : public TField {
 public:
  explicit TBooleanField(std::string name);
  int DataSize() const override { return 2; }
  const std::string& DisplayValues() const { return display_values_; }
  void SetDisplayValues(std::string values);

 protected:
  int DefaultDisplayWidth() const override { return 5; }
  std::string GetAsString() const override;
  void SetAsStringValue(std::string_view text) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool value) override;
  TVariant GetAsVariant() const override { return GetAsBoolean(); }

 private:
  std::string display_values_;
  std::string true_text_;
  std::string false_text_;
};

// ftDate, ftTime and ftDateTime. Text is read and written in the settings'
// short date and long time formats (a date-time at midnight is shown as its
// date alone) unless DisplayFormat / EditFormat say otherwise.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(std::string name, TFieldType type = TFieldType::ftDateTime);
  int DataSize() const override { return DataType() == TFieldType::ftDateTime ? 8 : 4; }

 protected:
  int DefaultDisplayWidth() const override { return 18; }
  std::string GetAsString() const override { return IsNull() ? std::string() : GetText(false); }
  void SetAsStringValue(std::string_view text) override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  void SetAsFloatValue(double value) override { SetAsDateTimeValue(value); }
  double GetAsDateTime() const override;
  void SetAsDateTimeValue(double value) override;
  TVariant GetAsVariant() const override { return TVariant::DateTime(GetAsDateTime()); }
  std::string GetText(bool display_text) const override;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(std::string name) : TDateTimeField(std::move(name), TFieldType::ftDate) {}
};
class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(std::string name) : TDateTimeField(std::move(name), TFieldType::ftTime) {}
};

// ftBytes (exactly Size bytes, shorter values padded with zeros) and
// ftVarBytes (up to Size bytes with their length).
class TBytesField : public TField {
 public:
  explicit TBytesField(std::string name, int size = 16, TFieldType type = TFieldType::ftBytes);
  int DataSize() const override { return DataType() == TFieldType::ftVarBytes ? Size() + 2 : Size(); }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(std::string_view text) override;
  std::vector<std::uint8_t> GetAsBytes() const override;
  void SetAsBytesValue(const std::vector<std::uint8_t>& value) override;
  TVariant GetAsVariant() const override { return GetAsBytes(); }
};

class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(std::string name, int size = 16) : TBytesField(std::move(name), size, TFieldType::ftVarBytes) {}
};

// ftBlob, ftGraphic, ftMemo and ftFmtMemo: contents read and written through
// the dataset's BLOB stream. DisplayText shows "(BLOB)", "(GRAPHIC)" or, for
// memos, "(MEMO)" ("(Memo)" when empty); Text of a memo is its text.
class TBlobField : public TField {
 public:
  explicit TBlobField(std::string name, TFieldType type = TFieldType::ftBlob);
  int DataSize() const override { return 0; }
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& destination) const;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(std::string_view text) override;
  std::vector<std::uint8_t> GetAsBytes() const override;
  void SetAsBytesValue(const std::vector<std::uint8_t>& value) override;
  TVariant GetAsVariant() const override;
  std::string GetText(bool display_text) const override;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(std::string name, TFieldType type = TFieldType::ftMemo) : TBlobField(std::move(name), type) {}
};
class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(std::string name) : TBlobField(std::move(name), TFieldType::ftGraphic) {}
};

// A field object of the class for `type`. ftUnknown and ftArray raise "Typ
// für Feld '%s' ist unbekannt". `size` applies to strings, bytes and BCD.
std::unique_ptr<TField> CreateField(TFieldType type, std::string name, int size);

}  // namespace vedrix
