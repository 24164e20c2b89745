/*
 * Keeps an ordered list of parameters that can be filled by name or by position. The lookups by
 * name share one linear search, and a value set on an untyped item also gives it a type.
 */
#include "platform/db/params.h"

#include "platform/ansi_text.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"

namespace vedrix {

TFieldType FieldTypeOfKind(TVariant::TKind kind) {
  using K = TVariant::TKind;
  switch (kind) {
    case K::vkBoolean: return TFieldType::ftBoolean;
    case K::vkInteger: return TFieldType::ftInteger;
    case K::vkFloat: return TFieldType::ftFloat;
    case K::vkCurrency: return TFieldType::ftBCD;
    case K::vkDateTime: return TFieldType::ftDateTime;
    case K::vkString: return TFieldType::ftString;
    default: return TFieldType::ftUnknown;
  }
}

void TParam::SetValue(const TVariant& value) {
  Value = value;
  Bound = true;
  // A type already set wins over the value's kind: an ftFloat item given an integer stays ftFloat,
  // while a Null leaves an untyped item open for the next value to type.
  if (DataType == TFieldType::ftUnknown) DataType = FieldTypeOfKind(value.Kind());
}

TParam& TParams::Add(std::string name, TFieldType data_type) {
  // The reference stays good only until the next Add, which may move the vector's items.
  TParam& item = items_.emplace_back();
  item.Name = std::move(name);
  item.DataType = data_type;
  return item;
}

TParam& TParams::Add(std::string name, const TVariant& value) {
  TParam& item = Add(std::move(name));
  item.SetValue(value);
  return item;
}

TParam* TParams::FindParam(std::string_view name) {
  for (TParam& item : items_)
    if (AnsiSameText(item.Name, name)) return &item;
  return nullptr;
}

const TParam* TParams::FindParam(std::string_view name) const {
  return const_cast<TParams*>(this)->FindParam(name);
}

TParam& TParams::ParamByName(std::string_view name) {
  TParam* item = FindParam(name);
  if (item == nullptr) DatabaseError(db_messages::SParameterNotFound, {name});
  return *item;
}

}  // namespace vedrix
