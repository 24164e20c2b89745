/*
 * Keeps an editable list of function declarations, turns it into engine definitions, and turns a
 * handler's answer into the bytes of the declared type. Edits climb a chain of back pointers: a
 * parameter asks its list, the list its function, and the function its collection, whose callback
 * raises while the engine is active. Named functions share state through the first entry of the
 * same name, so the order of the collection matters. FunctionsToEngine reads the finished list and
 * raises on a missing type, whereas CustomFunctionResult answers NULL for a value it cannot
 * convert.
 */
#include "engine/components/custom_functions.h"

#include <cstring>
#include <limits>

#include "engine/components/component_messages.h"
#include "engine/components/vedrix_params.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/field_conversion.h"
#include "platform/ansi_text.h"
#include "platform/bcd.h"
#include "platform/db/db_error.h"

namespace vedrix {

// ---- TVEDRIXFunctionParam -------------------------------------------------------

void TVEDRIXFunctionParam::SetDataType(TFieldType value) {
  if (value == data_type_) return;
  owner_->Params().CheckInactive();
  data_type_ = value;
}

void TVEDRIXFunctionParam::Assign(const TVEDRIXFunctionParam& source) {
  owner_->Params().CheckInactive();
  data_type_ = source.data_type_;
}

// ---- TVEDRIXFunctionParams --------------------------------------------------------

void TVEDRIXFunctionParams::CheckInactive() const { owner_->Collection().CheckInactive(); }

// Each parameter sits in its own heap object, so the returned reference stays valid while the list
// grows and ends with Clear or Assign. A new parameter starts as ftUnknown, and FunctionsToEngine
// refuses one that has no engine type.
TVEDRIXFunctionParam& TVEDRIXFunctionParams::CreateFunctionParam(TFieldType data_type) {
  CheckInactive();
  items_.push_back(std::make_unique<TVEDRIXFunctionParam>(*owner_));
  items_.back()->SetDataType(data_type);
  return *items_.back();
}

void TVEDRIXFunctionParams::Clear() {
  CheckInactive();
  items_.clear();
}

void TVEDRIXFunctionParams::Assign(const TVEDRIXFunctionParams& source) {
  CheckInactive();
  // Without this test, assigning a list to itself would destroy the source before it is read.
  if (&source == this) return;
  items_.clear();
  for (const auto& item : source.items_) CreateFunctionParam(item->DataType());
}

bool TVEDRIXFunctionParams::IsEqual(const TVEDRIXFunctionParams& value) const {
  if (value.Count() != Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (Items(i).DataType() != value.Items(i).DataType()) return false;
  return true;
}

// ---- TVEDRIXFunction -----------------------------------------------------------------

TVEDRIXFunction::TVEDRIXFunction(TVEDRIXFunctions& collection) : collection_(&collection), params_(*this) {}

// Finds the entry that holds the shared name and result type. An unnamed function stands for
// itself, since otherwise unnamed entries would share one declaration. With "Sum" at index 0 and
// "SUM" at index 2, a call on index 2 answers index 0. Argument lists are not redirected and stay
// with their own entry.
TVEDRIXFunction& TVEDRIXFunction::Resolved() {
  if (name_.empty()) return *this;
  TVEDRIXFunction* first = collection_->FindFunction(name_);
  return first != nullptr ? *first : *this;
}

const TVEDRIXFunction& TVEDRIXFunction::Resolved() const {
  return const_cast<TVEDRIXFunction*>(this)->Resolved();
}

void TVEDRIXFunction::SetName(const std::string& value) {
  TVEDRIXFunction& target = Resolved();
  // This comparison is case-sensitive although the lookup is not, so going from "sum" to "Sum"
  // counts as a change and needs an inactive engine.
  if (target.name_ == value) return;
  collection_->CheckInactive();
  target.name_ = value;
}

TFieldType TVEDRIXFunction::ResultType() const { return Resolved().result_type_; }

void TVEDRIXFunction::SetResultType(TFieldType value) {
  TVEDRIXFunction& target = Resolved();
  if (target.result_type_ == value) return;
  collection_->CheckInactive();
  target.result_type_ = value;
}

void TVEDRIXFunction::SetParams(const TVEDRIXFunctionParams& value) {
  collection_->CheckInactive();
  params_.Assign(value);
}

void TVEDRIXFunction::Assign(const TVEDRIXFunction& source) {
  collection_->CheckInactive();
  if (&source == this) return;
  // The type is read through the source's shared declaration but stored in this very entry, and so
  // is the name. The setters would instead write to whichever function the old name resolves to.
  result_type_ = source.ResultType();
  name_ = source.name_;
  params_.Assign(source.params_);
}

std::string TVEDRIXFunction::DisplayName() const {
  return name_.empty() ? std::string("TVEDRIXFunction") : name_;
}

// ---- TVEDRIXFunctions ------------------------------------------------------------------

TVEDRIXFunctions::TVEDRIXFunctions(std::function<void()> check_inactive)
    : check_inactive_(std::move(check_inactive)) {}

void TVEDRIXFunctions::CheckInactive() const {
  // Without a callback there is no check, and changes are accepted at any time.
  if (check_inactive_) check_inactive_();
}

TVEDRIXFunction& TVEDRIXFunctions::Add() {
  CheckInactive();
  items_.push_back(std::make_unique<TVEDRIXFunction>(*this));
  return *items_.back();
}

TVEDRIXFunction& TVEDRIXFunctions::CreateFunction(TFieldType result_type, const std::string& function_name) {
  CheckInactive();
  // The name has to be set before the type. The new entry is still unnamed, so SetName acts on it,
  // while SetResultType already resolves the name. If "F" exists as an integer function, creating
  // "f" as a string function changes the type held by "F", and both then report string.
  TVEDRIXFunction& function = Add();
  function.SetName(function_name);
  function.SetResultType(result_type);
  return function;
}

TVEDRIXFunction* TVEDRIXFunctions::FindFunction(const std::string& value) {
  for (auto& item : items_)
    if (AnsiSameText(item->Name(), value)) return item.get();
  return nullptr;
}

TVEDRIXFunction& TVEDRIXFunctions::FunctionByName(const std::string& value) {
  TVEDRIXFunction* function = FindFunction(value);
  if (function == nullptr) DatabaseError(SFunctionNotFound, {value});
  return *function;
}

bool TVEDRIXFunctions::IsEqual(const TVEDRIXFunctions& value) const {
  if (value.Count() != Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    if (Items(i).Name() != value.Items(i).Name()) return false;
    if (Items(i).ResultType() != value.Items(i).ResultType()) return false;
  }
  return true;
}

void TVEDRIXFunctions::Assign(const TVEDRIXFunctions& source) {
  CheckInactive();
  if (&source == this) return;
  items_.clear();
  // Each new entry is unnamed when Assign fills it, and Assign writes its fields directly, so
  // duplicates keep their own spelling, position and argument list.
  for (const auto& item : source.items_) Add().Assign(*item);
}

void TVEDRIXFunctions::Clear() {
  CheckInactive();
  items_.clear();
}

// ---- to the engine -------------------------------------------------------------------

std::vector<TFunctionDefinition> FunctionsToEngine(const TVEDRIXFunctions& functions) {
  std::vector<TFunctionDefinition> definitions;
  definitions.reserve(static_cast<std::size_t>(functions.Count()));
  for (int i = 0; i < functions.Count(); ++i) {
    const TVEDRIXFunction& function = functions.Items(i);
    TFunctionDefinition definition;
    // The cut applies to the engine's copy of the name; the errors below report the full one.
    definition.Name = function.Name().substr(0, TFunctionDefinition::kMaxNameLength);
    const TEngineTypePair result = FieldTypeToEngine(function.ResultType());
    if (result.Type == dtUNKNOWN) DatabaseError(SNoFunctionResultType, {function.Name()});
    definition.ResultDataType = result.Type;
    definition.ResultSubType = result.SubType;
    const int count = function.Params().Count();
    // The count is tested before the loop, which uses it to index the two type arrays, and before
    // the cast, where 256 would wrap to 0 in a uint8_t.
    if (count > static_cast<int>(TFunctionDefinition::kMaxParameters))
      DatabaseError(STooManyFunctionParams, {function.Name()});
    definition.ParamCount = static_cast<std::uint8_t>(count);
    for (int k = 0; k < count; ++k) {
      const TEngineTypePair param = FieldTypeToEngine(function.Params().Items(k).DataType());
      if (param.Type == dtUNKNOWN) DatabaseError(SNoFunctionParamType, {function.Name()});
      definition.ParamDataTypes[static_cast<std::size_t>(k)] = param.Type;
      definition.ParamSubTypes[static_cast<std::size_t>(k)] = param.SubType;
    }
    definitions.push_back(std::move(definition));
  }
  return definitions;
}

namespace {

// The longest text that goes through the value conversion (the engine's
// short string).
constexpr std::size_t kMaxShortText = kConvertBufferSize - 1;

// Width of a stored value of a fixed-size type; 0 for strings and the
// variable types.
std::uint32_t TypeWidth(TEngineDataType type) {
  // CustomFunctionResult cuts its buffer to these widths. A type that lands in the default case
  // gives NULL there, except for strings and BLOBs, which it handles separately.
  switch (type) {
    case dtSMALLINT:
    case dtWORD:
    case dtBOOLEAN: return 2;
    case dtINTEGER:
    case dtDATE:
    case dtTIME: return 4;
    case dtLARGEINT:
    case dtFLOAT:
    case dtTIMESTAMP: return 8;
    case dtBCD: return 34;
    default: return 0;
  }
}

std::vector<std::uint8_t> TextWithZero(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> CustomFunctionResult(const TVariant& result,
                                                              TEngineDataType result_type,
                                                              TEngineSubType result_sub_type) {
  using K = TVariant::TKind;
  if (result.IsNull()) return std::nullopt;
  const bool is_text = result.Kind() == K::vkString;

  if (result_type == dtBLOB) {
    if (!is_text) return std::nullopt;
    // Memo text gets a closing zero byte, while other BLOB bytes go out as they are. For those an
    // empty string gives an empty vector, which is a value and not NULL.
    if (result_sub_type == stMEMO) return TextWithZero(result.String());
    return std::vector<std::uint8_t>(result.String().begin(), result.String().end());
  }
  // The text is built here to measure it. A short one is dropped and the value goes through the
  // conversion below in its natural type; a long one would not fit the conversion buffer. Arrays
  // and byte values skip this step and end as NULL in the default case of the switch.
  if (result_type == dtSTRING && result.Kind() != K::vkArray && result.Kind() != K::vkBytes) {
    // Any answer is taken as text; a long one is handed over whole.
    TVEDRIXParam as_text;
    as_text.SetValue(result);
    std::string text;
    try {
      text = as_text.AsString();
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (text.size() > kMaxShortText) return TextWithZero(text);
  }

  // The value in its natural engine type in a buffer of the converter's size.
  std::vector<std::uint8_t> buffer(kConvertBufferSize, 0);
  TEngineDataType natural = dtUNKNOWN;
  std::uint32_t natural_size = 0;
  std::uint8_t natural_decimals = 0;
  switch (result.Kind()) {
    case K::vkBoolean:
      natural = dtBOOLEAN;
      natural_size = 2;
      EncodeFixed16(buffer.data(), result.Boolean() ? 1 : 0);
      break;
    case K::vkInteger: {
      const std::int64_t n = result.Integer();
      // Picks the narrowest of the two integer types that holds the value: 7 goes in as 4 bytes,
      // while 3000000000 is above 2147483647 and goes in as 8.
      if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()) {
        natural = dtINTEGER;
        natural_size = 4;
        EncodeInt32(buffer.data(), static_cast<std::int32_t>(n));
      } else {
        natural = dtLARGEINT;
        natural_size = 8;
        EncodeFixed64(buffer.data(), static_cast<std::uint64_t>(n));
      }
      break;
    }
    case K::vkFloat: {
      natural = dtFLOAT;
      natural_size = 8;
      const double d = result.Float();
      std::memcpy(buffer.data(), &d, 8);
      break;
    }
    case K::vkCurrency:
      natural = dtBCD;
      natural_size = 34;
      natural_decimals = 4;
      // The scale passed to the encoder has to match natural_decimals, because the conversion
      // below relies on that number to describe the BCD value.
      if (!CurrToBCDValue(4, result.CurrencyValue(), buffer.data())) return std::nullopt;
      break;
    case K::vkDateTime: {
      TTimeStamp stamp;
      // A date that cannot be expressed as a time stamp gives NULL and no exception.
      if (!TryDateTimeToTimeStamp(result.DateTimeValue(), stamp)) return std::nullopt;
      natural = dtTIMESTAMP;
      natural_size = 8;
      const double ms = EncodeTimeStampValue(stamp.Date, stamp.Time);
      std::memcpy(buffer.data(), &ms, 8);
      break;
    }
    case K::vkString: {
      const std::string& text = result.String();
      // A text that the conversion buffer cannot hold is no value of a
      // declared number or date, and is never copied past the buffer.
      if (text.size() > kMaxShortText) return std::nullopt;
      natural = dtSTRING;
      natural_size = static_cast<std::uint32_t>(text.size() + 1);
      std::memcpy(buffer.data(), text.data(), text.size());
      break;
    }
    default:
      return std::nullopt;
  }

  std::uint32_t dest_size = TypeWidth(result_type);
  if (result_type == dtSTRING) dest_size = static_cast<std::uint32_t>(kConvertBufferSize);
  const std::uint8_t dest_decimals = result_type == dtBCD ? 4 : 0;
  // The conversion works in place: the buffer holds the natural value going in and the declared
  // type's value coming out. An integer 7 for a dtFLOAT function enters as 4 bytes and leaves as
  // 8.
  if (!ConvertFieldValue(natural, natural_size, natural_decimals, result_type, dest_size, dest_decimals,
                         buffer))
    return std::nullopt;
  if (result_type == dtSTRING) {
    const auto* text = reinterpret_cast<const char*>(buffer.data());
    // Cuts the result to its text and one zero byte, so "abc" gives 4 bytes. If the buffer held no
    // zero at all, strnlen would stop at its end and resize would append one.
    buffer.resize(strnlen(text, buffer.size()) + 1);
    return buffer;
  }
  // A width of 0 means the declared type has no fixed size, so there is no length to cut the
  // buffer to.
  if (dest_size == 0) return std::nullopt;
  buffer.resize(dest_size);
  return buffer;
}

}  // namespace vedrix
