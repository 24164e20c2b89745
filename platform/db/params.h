// TParams: the framework's list of named, typed values that a data provider
// hands to a dataset and gets back from it (statement parameters, the
// parameters of a dataset's command). Names are compared ignoring case; an
// item may have no name, and then stands for the value at its position.
//
// Thread-compatible: one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db_types.h"
#include "platform/db/variant.h"

namespace vedrix {

// The field type a parameter without one takes from the kind of the value
// it is given: booleans, integers, floats, currency (ftBCD), date-times and
// strings have theirs; a Null, byte arrays and variant arrays give
// ftUnknown, and the item stays untyped until a type is set.
TFieldType FieldTypeOfKind(TVariant::TKind kind);

struct TParam {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  TVariant Value;
  // True once a value was given (a Null value counts as given).
  bool Bound = false;

  bool IsNull() const { return Value.IsNull(); }
  // The value and Bound; a type is taken from the value's kind when the
  // item has none.
  void SetValue(const TVariant& value);
  void Clear() { Value = TVariant(); }
};

class TParams {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  TParam& Items(int index) { return items_.at(static_cast<std::size_t>(index)); }
  const TParam& Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }
  TParam& operator[](int index) { return Items(index); }
  const TParam& operator[](int index) const { return Items(index); }
  TParam& Add(std::string name = {}, TFieldType data_type = TFieldType::ftUnknown);
  // Adds an item with that name and value.
  TParam& Add(std::string name, const TVariant& value);
  void Clear() { items_.clear(); }
  // The first item of that name ignoring case, nullptr when none.
  TParam* FindParam(std::string_view name);
  const TParam* FindParam(std::string_view name) const;
  // As FindParam; an unknown name raises "Parameter '%s' nicht gefunden".
  TParam& ParamByName(std::string_view name);

 private:
  std::vector<TParam> items_;
};

}  // namespace vedrix
