// TVEDRIXParams: a collection of named, typed values (TVEDRIXParam) that
// carries values across into the engine by position: the arguments of a
// custom SQL or filter function as the engine hands them over
// (ParamsFromEngine), and the parameters of a query's statements.
//
// Items of one collection whose names are equal ignoring case share one
// type, value and bound flag: each acts on the first item of that name (an
// item without a name acts on itself). A statement that uses :x twice
// therefore gets the same value at both places.
//
// Texts are Windows-1252 bytes, as everywhere in the component layer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/field_types.h"
#include "platform/currency.h"
#include "platform/date_utils.h"
#include "platform/db/db_types.h"
#include "platform/db/params.h"
#include "platform/db/variant.h"

namespace vedrix {

struct TFieldDefinition;
class TField;
class TVEDRIXParams;

class TVEDRIXParam {
 public:
  TVEDRIXParam() = default;
  explicit TVEDRIXParam(TVEDRIXParams* collection) : collection_(collection) {}
  TVEDRIXParam(const TVEDRIXParam&) = delete;
  TVEDRIXParam& operator=(const TVEDRIXParam&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(const std::string& value) { name_ = value; }
  TFieldType DataType() const { return Resolved().data_type_; }
  // A new type clears the value.
  void SetDataType(TFieldType value);
  bool Bound() const { return Resolved().bound_; }
  void SetBound(bool value) { Resolved().bound_ = value; }
  // True after creation and Clear, and for a Null value.
  bool IsNull() const { return Resolved().value_.IsNull(); }
  const TVariant& Value() const { return Resolved().value_; }
  // Bound becomes true for any value but Null; a parameter without a type
  // takes the type of the value's kind.
  void SetValue(const TVariant& value);
  // Null again; Bound stays.
  void Clear() { Resolved().value_ = TVariant(); }
  // The item whose type and value this one uses: the first item of the
  // collection with this name, else this item.
  const TVEDRIXParam& Resolved() const;
  TVEDRIXParam& Resolved();

  // Type, value (or null), Bound and Name of `source`.
  void Assign(const TVEDRIXParam& source);
  // The same into the framework's parameter.
  void AssignTo(TParam& dest) const;
  // The field's type (a memo longer than 512 characters as ftString), its
  // value or null, Bound; then the field's name.
  void AssignField(const TField& field);
  void AssignFieldValue(const TField& field, const TVariant& value);

  // Typed reads: 0, false or the empty text for a null parameter. Numbers
  // and texts convert into each other where the text holds a number; a
  // text that does not raises EConvertError.
  std::string AsString() const;
  std::int32_t AsInteger() const;
  std::int64_t AsLargeInt() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

  std::string AsMemo() const { return AsString(); }
  std::string AsBlob() const { return AsString(); }
  std::string Text() const { return AsString(); }

  // Typed writes: the type, then the value.
  void SetAsString(const std::string& value);
  void SetAsInteger(std::int32_t value);
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);
  void SetAsSmallInt(std::int32_t value);
  void SetAsWord(std::int32_t value);
  void SetAsLargeInt(std::int64_t value);
  void SetAsCurrency(Currency value);
  void SetAsBCD(Currency value);
  void SetAsMemo(const std::string& value);
  void SetAsBlob(const std::string& value);
  void SetAsDate(TDateTime value);
  void SetAsTime(TDateTime value);
  void SetAsDateTime(TDateTime value);
  // Text without changing the type.
  void SetText(const std::string& value) { SetValue(TVariant(value)); }

 private:
  friend class TVEDRIXParams;
  void SetTyped(TFieldType type, const TVariant& value);

  TVEDRIXParams* collection_ = nullptr;
  std::string name_;
  TFieldType data_type_ = TFieldType::ftUnknown;
  TVariant value_;
  bool bound_ = false;
};

class TVEDRIXParams {
 public:
  TVEDRIXParams() = default;
  TVEDRIXParams(const TVEDRIXParams&) = delete;
  TVEDRIXParams& operator=(const TVEDRIXParams&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TVEDRIXParam& Items(int index) { return *items_.at(static_cast<std::size_t>(index)); }
  const TVEDRIXParam& Items(int index) const { return *items_.at(static_cast<std::size_t>(index)); }
  TVEDRIXParam& operator[](int index) { return Items(index); }
  void Clear() { items_.clear(); }
  TVEDRIXParam& Add();
  TVEDRIXParam& CreateParam(TFieldType data_type, const std::string& name);
  // The first parameter of that name ignoring case; nullptr when none.
  TVEDRIXParam* FindParam(const std::string& name);
  const TVEDRIXParam* FindParam(const std::string& name) const;
  // As FindParam; an unknown name raises "Parameter '%s' nicht gefunden".
  TVEDRIXParam& ParamByName(const std::string& name);
  // For every item of `source` in order, the item of this name here (when
  // there is one) is assigned that item.
  void AssignValues(const TVEDRIXParams& source);
  // Becomes a copy of `source`, item by item.
  void Assign(const TVEDRIXParams& source);
  // The same with the framework's parameter list, either way.
  void Assign(const TParams& source);
  void AssignTo(TParams& dest) const;
  // Equal counts and, position by position, equal names (case-sensitive),
  // types, null flags, bound flags and values (the value is not compared
  // while this item's value is null).
  bool IsEqual(const TVEDRIXParams& other) const;

 private:
  std::vector<std::unique_ptr<TVEDRIXParam>> items_;
};

// The framework's field type of an engine type and subtype (ftUnknown for
// codes without one).
TFieldType EngineTypeToFieldType(TEngineDataType type, TEngineSubType sub_type);

// Engine type and subtype of a field type as a parameter or a function
// declaration hands it to the engine: the BLOB family is type 3 (memo 22,
// graphic 26); a type without an engine form gives type 0.
struct TEngineTypePair {
  TEngineDataType Type = dtUNKNOWN;
  TEngineSubType SubType = stNONE;
};
TEngineTypePair FieldTypeToEngine(TFieldType type);

// The value of `size` bytes of the definition's type (a BLOB as its length
// and 1-based index into `long_values`); Null when the bytes do not decode.
// Integers become integers, money and BCD currency, dates and times
// date-times, texts and BLOBs strings, byte types bytes.
TVariant EngineValueToVariant(const TFieldDefinition& def, const std::uint8_t* value, std::size_t size,
                              std::span<const std::string_view> long_values = {});

// Clears `params` and adds one parameter per definition, named and typed
// from it, with the value of its slot in `record` (a flag byte, then the
// value) or null when the flag is clear. A BLOB slot holds a 32-bit length
// and the 1-based index of its bytes in `long_values`. A slot that does not
// lie inside `record`, or a BLOB index outside `long_values`, gives a null
// parameter instead of a read past the data.
void ParamsFromEngine(TVEDRIXParams& params, std::span<const TFieldDefinition> definitions,
                      std::span<const std::uint8_t> record,
                      std::span<const std::string_view> long_values);

}  // namespace vedrix
