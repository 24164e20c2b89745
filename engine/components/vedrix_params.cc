/*
 * Holds named parameters and converts their values between variants, typed getters and setters,
 * the platform's TParam objects and engine records. Items of one collection with equal names act
 * as one parameter: value access goes through Resolved(), which picks the first item of that name,
 * while each item keeps its own name. For engine records, ParamsFromEngine creates one item per
 * field definition, has EngineValueToVariant decode the bytes and stores the result with SetValue.
 * Engine type codes and field types are mapped by a pair of functions that are not exact inverses.
 */
#include "engine/components/vedrix_params.h"

#include <cmath>
#include <cstring>

#include "engine/components/sql_literals.h"
#include "engine/core/data_file.h"
#include "engine/lib/fixed_codec.h"
#include "platform/db/field.h"
#include "platform/ansi_text.h"
#include "platform/bcd.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"
#include "platform/exceptions.h"
#include "platform/float_text.h"

namespace vedrix {

namespace {

constexpr std::string_view SParamNotFound = "Parameter '%s' nicht gefunden";

[[noreturn]] void NotConvertible(const std::string& text, std::string_view what) {
  throw EConvertError("'" + text + "' is not a valid " + std::string(what));
}

}  // namespace

// ---- TVEDRIXParam -------------------------------------------------------------

void TVEDRIXParam::SetDataType(TFieldType value) {
  TVEDRIXParam& r = Resolved();
  r.data_type_ = value;
  // A change of type drops the old value but leaves bound_ alone, so the type has to be set before
  // the value.
  r.value_ = TVariant();
}

void TVEDRIXParam::SetValue(const TVariant& value) {
  TVEDRIXParam& r = Resolved();
  // Setting null unbinds the parameter, unlike AssignFieldValue, which binds it even for null.
  r.bound_ = !value.IsNull();
  // Only an undeclared type is taken from the value. A declared one stays even when the value is
  // of another kind; the getters convert on reading.
  if (r.data_type_ == TFieldType::ftUnknown) r.data_type_ = FieldTypeOfKind(value.Kind());
  r.value_ = value;
}

const TVEDRIXParam& TVEDRIXParam::Resolved() const {
  // A parameter outside a collection, or without a name, has nothing to share and uses its own
  // fields.
  if (collection_ == nullptr || name_.empty()) return *this;
  // The match ignores case: with items "Id" and "ID", the second reads and writes the state of the
  // first, and its own fields lie unused. The search is linear and runs on every access.
  const TVEDRIXParam* first = collection_->FindParam(name_);
  return first != nullptr ? *first : *this;
}

TVEDRIXParam& TVEDRIXParam::Resolved() {
  // The const overload does the lookup; the cast only takes off the const that was added for this
  // call.
  return const_cast<TVEDRIXParam&>(static_cast<const TVEDRIXParam*>(this)->Resolved());
}

void TVEDRIXParam::SetTyped(TFieldType type, const TVariant& value) {
  // Writes the type directly, so a previously declared type is replaced. SetValue then finds a
  // known type and keeps it, and sets bound_ from the value.
  Resolved().data_type_ = type;
  SetValue(value);
}

void TVEDRIXParam::Assign(const TVEDRIXParam& source) {
  const TVEDRIXParam& from = source.Resolved();
  // The target state is looked up under the old name. The name changes last, and on this item
  // rather than on r, so later calls to Resolved() search by the new name.
  TVEDRIXParam& r = Resolved();
  r.data_type_ = from.data_type_;
  r.value_ = from.value_;
  r.bound_ = from.bound_;
  name_ = source.name_;
}


void TVEDRIXParam::AssignTo(TParam& dest) const {
  const TVEDRIXParam& r = Resolved();
  dest.DataType = r.data_type_;
  dest.Value = r.value_;
  dest.Bound = r.bound_;
  // The state may come from the first item of that name, but the spelling of the name is this
  // item's own.
  dest.Name = name_;
}

void TVEDRIXParam::AssignFieldValue(const TField& field, const TVariant& value) {
  TFieldType type = field.DataType();
  // Long memo fields are passed as plain strings: a memo of size 600 becomes ftString, one of size
  // 512 keeps its memo type.
  if ((type == TFieldType::ftMemo || type == TFieldType::ftFmtMemo) && field.Size() > 512) type = TFieldType::ftString;
  TVEDRIXParam& r = Resolved();
  r.data_type_ = type;
  if (value.IsNull()) r.value_ = TVariant();
  else r.value_ = value;
  // Bound even when the field is null, so that a null taken from a field counts as a supplied
  // value.
  r.bound_ = true;
}

void TVEDRIXParam::AssignField(const TField& field) {
  AssignFieldValue(field, field.AsVariant());
  name_ = field.FieldName();
}

std::string TVEDRIXParam::AsString() const {
  const TVariant& value = Resolved().value_;
  using K = TVariant::TKind;
  switch (value.Kind()) {
    case K::vkNull: return {};
    case K::vkBoolean:
      // The text depends on the declared type too: a boolean held under a type other than
      // ftBoolean gives the fixed words "True" and "False".
      if (Resolved().data_type_ == TFieldType::ftBoolean) return value.Boolean() ? db_messages::STextTrue : db_messages::STextFalse;
      return value.Boolean() ? "True" : "False";
    case K::vkInteger: return std::to_string(value.Integer());
    case K::vkFloat: return FloatToGeneralText(value.Float());
    case K::vkCurrency: return CurrToGeneralText(value.CurrencyValue());
    case K::vkDateTime: return DateTimeToAnsiStr(value.DateTimeValue(), true);
    case K::vkString: return value.String();
    // The bytes are copied one by one into the string, zero bytes included, with no hex or other
    // encoding.
    case K::vkBytes: return std::string(value.Bytes().begin(), value.Bytes().end());
    case K::vkArray: break;
  }
  throw EConvertError("An array value has no text form");
}

std::int64_t TVEDRIXParam::AsLargeInt() const {
  const TVariant& value = Resolved().value_;
  using K = TVariant::TKind;
  switch (value.Kind()) {
    case K::vkNull: return 0;
    case K::vkBoolean: return value.Boolean() ? 1 : 0;
    case K::vkInteger: return value.Integer();
    // Currency loses its fraction here, while floats below are rounded: 2.75 gives 2 as currency
    // but 3 as a float.
    case K::vkCurrency: return value.CurrencyValue() / kCurrencyScale;
    case K::vkFloat:
    case K::vkDateTime: {
      const double d = value.Kind() == K::vkFloat ? value.Float() : value.DateTimeValue();
      // The negated comparison also rejects NaN, for which every ordered comparison is false. The
      // limit lies just under 2^63 (about 9.223e18), so llround cannot overflow. Its halves go
      // away from zero: 2.5 gives 3 and -2.5 gives -3.
      if (!(std::fabs(d) < 9.2e18)) NotConvertible(AsString(), "integer value");
      return static_cast<std::int64_t>(std::llround(d));
    }
    case K::vkString: {
      std::int64_t n = 0;
      if (!TryTextToInt64(value.String(), n)) NotConvertible(value.String(), "integer value");
      return n;
    }
    default: break;
  }
  // Reached for bytes and arrays. For an array, AsString throws its own EConvertError first, so
  // that message is the one seen.
  NotConvertible(AsString(), "integer value");
}

std::int32_t TVEDRIXParam::AsInteger() const {
  const std::int64_t n = AsLargeInt();
  // Refuses values that do not fit instead of cutting them: 2147483647 passes, 2147483648 throws.
  if (n < INT32_MIN || n > INT32_MAX) NotConvertible(std::to_string(n), "integer value");
  return static_cast<std::int32_t>(n);
}

double TVEDRIXParam::AsFloat() const {
  // Also the fallback of AsCurrency, AsBoolean and AsDateTime for the kinds they do not treat
  // themselves, so a change here changes them as well.
  const TVariant& value = Resolved().value_;
  using K = TVariant::TKind;
  switch (value.Kind()) {
    case K::vkNull: return 0;
    case K::vkBoolean: return value.Boolean() ? 1 : 0;
    case K::vkInteger: return static_cast<double>(value.Integer());
    case K::vkFloat: return value.Float();
    case K::vkCurrency: return CurrToFloat(value.CurrencyValue());
    case K::vkDateTime: return value.DateTimeValue();
    case K::vkString: {
      double d = 0;
      // The decimal separator is fixed to a point and does not follow the locale.
      if (!TryTextToFloat(value.String(), '.', d)) NotConvertible(value.String(), "floating point value");
      return d;
    }
    default: break;
  }
  NotConvertible(AsString(), "floating point value");
}

Currency TVEDRIXParam::AsCurrency() const {
  const TVariant& value = Resolved().value_;
  // A currency value is returned as stored; the detour through a double further down could cost it
  // digits.
  if (value.Kind() == TVariant::TKind::vkCurrency) return value.CurrencyValue();
  if (value.Kind() == TVariant::TKind::vkString) {
    Currency c = 0;
    if (!TryTextToCurr(value.String(), '.', c)) NotConvertible(value.String(), "currency value");
    return c;
  }
  Currency c = 0;
  // Other kinds go through AsFloat: null gives 0, and a number outside the currency range is
  // refused.
  if (!TryFloatToCurr(AsFloat(), c)) NotConvertible(AsString(), "currency value");
  return c;
}

bool TVEDRIXParam::AsBoolean() const {
  const TVariant& value = Resolved().value_;
  using K = TVariant::TKind;
  switch (value.Kind()) {
    case K::vkNull: return false;
    case K::vkBoolean: return value.Boolean();
    case K::vkString: return AnsiStrToBoolean(value.String());
    // Any non-zero number is true, so 0.5 is true. Bytes and arrays end in the EConvertError of
    // AsFloat.
    default: return AsFloat() != 0;
  }
}

TDateTime TVEDRIXParam::AsDateTime() const {
  const TVariant& value = Resolved().value_;
  if (value.Kind() == TVariant::TKind::vkString) return AnsiStrToDateTime(value.String());
  // Numbers are taken as day counts with the time as the fraction: 1.5 is noon, one day after the
  // zero date. Null gives 0, the zero date itself.
  return AsFloat();
}

// These setters replace the declared type as well as the value. A caller that wants to keep the
// declared type has to use SetValue.
void TVEDRIXParam::SetAsString(const std::string& value) { SetTyped(TFieldType::ftString, TVariant(value)); }
void TVEDRIXParam::SetAsInteger(std::int32_t value) { SetTyped(TFieldType::ftInteger, TVariant(value)); }
void TVEDRIXParam::SetAsFloat(double value) { SetTyped(TFieldType::ftFloat, TVariant(value)); }
void TVEDRIXParam::SetAsBoolean(bool value) { SetTyped(TFieldType::ftBoolean, TVariant(value)); }
void TVEDRIXParam::SetAsSmallInt(std::int32_t value) { SetTyped(TFieldType::ftSmallint, TVariant(value)); }
void TVEDRIXParam::SetAsWord(std::int32_t value) { SetTyped(TFieldType::ftWord, TVariant(value)); }
void TVEDRIXParam::SetAsLargeInt(std::int64_t value) { SetTyped(TFieldType::ftLargeint, TVariant(value)); }
void TVEDRIXParam::SetAsCurrency(Currency value) { SetTyped(TFieldType::ftCurrency, TVariant::Currency(value)); }
// BCD shares the variant kind of currency, so only the data type tells the two apart afterwards.
void TVEDRIXParam::SetAsBCD(Currency value) { SetTyped(TFieldType::ftBCD, TVariant::Currency(value)); }
void TVEDRIXParam::SetAsMemo(const std::string& value) { SetTyped(TFieldType::ftMemo, TVariant(value)); }
void TVEDRIXParam::SetAsBlob(const std::string& value) { SetTyped(TFieldType::ftBlob, TVariant(value)); }
// Date, time and date-time values are stored alike. The value is not cut to its date or time part
// here.
void TVEDRIXParam::SetAsDate(TDateTime value) { SetTyped(TFieldType::ftDate, TVariant::DateTime(value)); }
void TVEDRIXParam::SetAsTime(TDateTime value) { SetTyped(TFieldType::ftTime, TVariant::DateTime(value)); }
void TVEDRIXParam::SetAsDateTime(TDateTime value) { SetTyped(TFieldType::ftDateTime, TVariant::DateTime(value)); }

// ---- TVEDRIXParams ------------------------------------------------------------

TVEDRIXParam& TVEDRIXParams::Add() {
  // The item gets a pointer to its collection, which Resolved() searches. Items are separate heap
  // objects, so references returned here survive later additions, but not a clearing of the list.
  items_.push_back(std::make_unique<TVEDRIXParam>(this));
  return *items_.back();
}

TVEDRIXParam& TVEDRIXParams::CreateParam(TFieldType data_type, const std::string& name) {
  TVEDRIXParam& param = Add();
  // The name comes first because SetDataType resolves by name. If the name is already taken, the
  // earlier item receives the new type and loses its value, and the returned item shares that
  // state.
  param.SetName(name);
  param.SetDataType(data_type);
  return param;
}

TVEDRIXParam* TVEDRIXParams::FindParam(const std::string& name) {
  // The first match in item order wins; the sharing in Resolved() rests on this order.
  for (auto& item : items_)
    if (AnsiSameText(item->Name(), name)) return item.get();
  return nullptr;
}

const TVEDRIXParam* TVEDRIXParams::FindParam(const std::string& name) const {
  for (const auto& item : items_)
    if (AnsiSameText(item->Name(), name)) return item.get();
  return nullptr;
}

void TVEDRIXParams::AssignValues(const TVEDRIXParams& source) {
  // Matches by name and not by position. Items without a counterpart on either side are left
  // alone, and a matched target also takes over the source's spelling of the name.
  for (const auto& item : source.items_)
    if (TVEDRIXParam* target = FindParam(item->Name())) target->Assign(*item);
}

void TVEDRIXParams::Assign(const TVEDRIXParams& source) {
  // Without this check, the clear below would destroy the items that are about to be copied.
  if (&source == this) return;
  items_.clear();
  for (const auto& item : source.items_) {
    TVEDRIXParam& copy = Add();
    copy.SetName(item->Name());
    // Straight copies of the raw fields: items of equal names share the
    // first one's state here as in `source`.
    copy.data_type_ = item->data_type_;
    copy.value_ = item->value_;
    copy.bound_ = item->bound_;
  }
}


void TVEDRIXParams::Assign(const TParams& source) {
  items_.clear();
  for (int i = 0; i < source.Count(); ++i) {
    const TParam& item = source[i];
    TVEDRIXParam& copy = Add();
    // Fields are written directly, because the setters would resolve by name and send the state of
    // a repeated name to its first item. This also keeps Bound as given, even for a null value.
    copy.name_ = item.Name;
    copy.data_type_ = item.DataType;
    copy.value_ = item.Value;
    copy.bound_ = item.Bound;
  }
}

void TVEDRIXParams::AssignTo(TParams& dest) const {
  dest.Clear();
  // Repeated names each become an entry of their own in dest, all filled from the shared state.
  for (const auto& item : items_) item->AssignTo(dest.Add());
}

bool TVEDRIXParams::IsEqual(const TVEDRIXParams& other) const {
  if (items_.size() != other.items_.size()) return false;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const TVEDRIXParam& a = *items_[i];
    const TVEDRIXParam& b = *other.items_[i];
    // Stricter than FindParam: the order of the items counts and names are compared with their
    // case, so "Id" and "ID" differ.
    if (a.Name() != b.Name() || a.DataType() != b.DataType() || a.IsNull() != b.IsNull() || a.Bound() != b.Bound())
      return false;
    // Values of different kinds are unequal even if they mean the same number, such as integer 1
    // and float 1.0.
    if (a.Value().Kind() != b.Value().Kind()) return false;
    if (!a.IsNull() && !(a.Value() == b.Value())) return false;
  }
  return true;
}

TVEDRIXParam& TVEDRIXParams::ParamByName(const std::string& name) {
  TVEDRIXParam* param = FindParam(name);
  if (param == nullptr) DatabaseError(SParamNotFound, {name});
  return *param;
}

// ---- engine types ---------------------------------------------------------------

TFieldType EngineTypeToFieldType(TEngineDataType type, TEngineSubType sub_type) {
  using F = TFieldType;
  switch (type) {
    case dtSTRING:
      if (sub_type == stFIXED) return F::ftFixedChar;
      if (sub_type == stWIDE) return F::ftWideString;
      if (sub_type == stGUID) return F::ftGuid;
      return F::ftString;
    case dtDATE: return F::ftDate;
    case dtBLOB:
      if (sub_type == stMEMO || sub_type == 24 || sub_type == 33) return F::ftMemo;
      if (sub_type == stGRAPHIC) return F::ftGraphic;
      return F::ftBlob;
    case dtBOOLEAN: return F::ftBoolean;
    case dtSMALLINT: return F::ftSmallint;
    case dtINTEGER: return sub_type == stAUTOINC ? F::ftAutoInc : F::ftInteger;
    case dtFLOAT: return sub_type == stMONEY ? F::ftCurrency : F::ftFloat;
    case dtBCD: return F::ftBCD;
    case dtBYTES: return F::ftBytes;
    case dtTIME: return F::ftTime;
    case dtTIMESTAMP: return F::ftDateTime;
    case dtWORD: return F::ftWord;
    case 13: return F::ftInteger;
    case dtVARBYTES: return F::ftVarBytes;
    case dtLARGEINT:
    case 19: return F::ftLargeint;
    // With ftUnknown the parameter stays open: the first SetValue call then derives the type from
    // its value.
    default: return F::ftUnknown;
  }
}

TEngineTypePair FieldTypeToEngine(TFieldType type) {
  using F = TFieldType;
  // The way back can lose detail: ftFmtMemo becomes dtBLOB with stMEMO, which
  // EngineTypeToFieldType reads as ftMemo. A type without a case yields a value-initialized pair.
  switch (type) {
    case F::ftString: return {dtSTRING, stNONE};
    case F::ftFixedChar: return {dtSTRING, stFIXED};
    case F::ftWideString: return {dtSTRING, stWIDE};
    case F::ftGuid: return {dtSTRING, stGUID};
    case F::ftSmallint: return {dtSMALLINT, stNONE};
    case F::ftInteger: return {dtINTEGER, stNONE};
    case F::ftAutoInc: return {dtINTEGER, stAUTOINC};
    case F::ftWord: return {dtWORD, stNONE};
    case F::ftLargeint: return {dtLARGEINT, stNONE};
    case F::ftBoolean: return {dtBOOLEAN, stNONE};
    case F::ftFloat: return {dtFLOAT, stNONE};
    case F::ftCurrency: return {dtFLOAT, stMONEY};
    case F::ftBCD: return {dtBCD, stNONE};
    case F::ftDate: return {dtDATE, stNONE};
    case F::ftTime: return {dtTIME, stNONE};
    case F::ftDateTime: return {dtTIMESTAMP, stNONE};
    case F::ftBytes: return {dtBYTES, stNONE};
    case F::ftVarBytes: return {dtVARBYTES, stNONE};
    case F::ftBlob: return {dtBLOB, stNONE};
    case F::ftMemo:
    case F::ftFmtMemo: return {dtBLOB, stMEMO};
    case F::ftGraphic: return {dtBLOB, stGRAPHIC};
    default: return {};
  }
}

// ---- engine parameter records -----------------------------------------------------

TVariant EngineValueToVariant(const TFieldDefinition& def, const std::uint8_t* value, std::size_t size,
                   std::span<const std::string_view> long_values) {
  // Guards the fixed-width reads below. A value that is too short breaks out of the switch and
  // comes back as null instead of raising an error.
  auto need = [&](std::size_t n) { return size >= n; };
  switch (def.DataType) {
    case dtSTRING: {
      const auto* text = reinterpret_cast<const char*>(value);
      // Stops at the first zero byte or at size, so text that fills the whole field needs no
      // terminator.
      return TVariant(std::string(text, strnlen(text, size)));
    }
    case dtSMALLINT:
      if (!need(2)) break;
      // The signed cast comes before the widening, so the bytes FF FF give -1 here, while dtWORD
      // reads them as 65535.
      return TVariant(static_cast<std::int64_t>(static_cast<std::int16_t>(DecodeFixed16(value))));
    case dtWORD:
      if (!need(2)) break;
      return TVariant(static_cast<std::int64_t>(DecodeFixed16(value)));
    case dtBOOLEAN:
      if (!need(2)) break;
      return TVariant(DecodeFixed16(value) != 0);
    case dtINTEGER:
      if (!need(4)) break;
      return TVariant(static_cast<std::int64_t>(static_cast<std::int32_t>(DecodeFixed32(value))));
    case dtLARGEINT:
      if (!need(8)) break;
      return TVariant(static_cast<std::int64_t>(DecodeFixed64(value)));
    case dtFLOAT: {
      if (!need(8)) break;
      double d = 0;
      // Copied rather than read through a cast pointer, since the value can lie at an address not
      // aligned for a double.
      std::memcpy(&d, value, 8);
      if (def.SubType == stMONEY) {
        Currency c = 0;
        // An amount outside the currency range comes back as null.
        if (!TryFloatToCurr(static_cast<long double>(d), c)) break;
        return TVariant::Currency(c);
      }
      return TVariant(d);
    }
    case dtBCD: {
      if (!need(34)) break;
      Currency c = 0;
      // A BCD value that cannot be converted counts as 0, not as null like a failed money value
      // above.
      if (!TryBCDToCurrValue(value, c)) c = 0;
      return TVariant::Currency(c);
    }
    case dtDATE:
      if (!need(4)) break;
      // The engine stores a whole day number; subtracting kDateDelta moves it to the zero day of
      // TDateTime.
      return TVariant::DateTime(static_cast<double>(static_cast<std::int32_t>(DecodeFixed32(value))) - kDateDelta);
    case dtTIME:
      if (!need(4)) break;
      // Milliseconds since midnight become a fraction of a day: 43,200,000 / 86,400,000 = 0.5,
      // which is noon.
      return TVariant::DateTime(static_cast<double>(static_cast<std::int32_t>(DecodeFixed32(value))) / kMSecsPerDay);
    case dtTIMESTAMP: {
      if (!need(8)) break;
      double ms = 0;
      std::memcpy(&ms, value, 8);
      TTimeStamp stamp;
      if (!TrySplitTimeStampValue(ms, stamp)) break;
      return TVariant::DateTime(TimeStampToDateTime(stamp));
    }
    case dtBYTES:
    case dtVARBYTES:
      return TVariant(std::vector<std::uint8_t>(value, value + size));
    case dtBLOB: {
      if (!need(8)) break;
      // The field holds a 4-byte length and then a 4-byte index into long_values that counts from
      // 1. Index 0 or one past the end gives null.
      const std::uint32_t index = DecodeFixed32(value + 4);
      if (index == 0 || index > long_values.size()) break;
      const std::string_view bytes = long_values[index - 1];
      // The stored length is capped by the bytes at hand: length 10 with a 6-byte entry yields 6
      // bytes, and length 4 yields the first 4.
      const std::size_t length = std::min<std::size_t>(DecodeFixed32(value), bytes.size());
      return TVariant(std::string(bytes.substr(0, length)));
    }
    default:
      break;
  }
  return TVariant();
}

void ParamsFromEngine(TVEDRIXParams& params, std::span<const TFieldDefinition> definitions,
                      std::span<const std::uint8_t> record,
                      std::span<const std::string_view> long_values) {
  params.Clear();
  for (const TFieldDefinition& def : definitions) {
    // Created before the value is looked at, so a null field still appears with its name and type.
    TVEDRIXParam& param = params.CreateParam(EngineTypeToFieldType(def.DataType, def.SubType), def.FieldName);
    const std::size_t offset = def.Offset;
    const std::size_t size = def.DataSize;
    // A field takes one flag byte at its offset, zero meaning null, followed by its data: offset
    // 10 with size 4 needs a record of at least 15 bytes. The size test has to stand first, as it
    // keeps record[offset] within the record.
    if (offset + 1 + size > record.size() || record[offset] == 0) continue;
    const TVariant value = EngineValueToVariant(def, record.data() + offset + 1, size, long_values);
    // A value that could not be decoded leaves the parameter as CreateParam set it up, typed and
    // with an empty value.
    if (!value.IsNull()) param.SetValue(value);
  }
}

}  // namespace vedrix
