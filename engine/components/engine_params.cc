/*
 * Turns a parameter collection into field definitions, one flat value buffer and a list of BLOB
 * values for a statement's execution. ParamsToEngine works in two passes: MakeSlot first converts
 * every parameter while the sizes are summed, then the buffer is allocated once and each slot is
 * written at its running offset. View wraps the finished records for the statement. Conversion
 * problems are raised as exceptions, so a caller gets either a complete set of records or none.
 */
#include "engine/components/engine_params.h"

#include <cmath>
#include <cstring>

#include "engine/components/vedrix_params.h"
#include "engine/lib/fixed_codec.h"
#include "platform/bcd.h"
#include "platform/date_utils.h"
#include "platform/db/db_error.h"

namespace vedrix {

namespace {

constexpr std::string_view SNoParamType = "No parameter type for parameter '%s'";
constexpr std::string_view SUnsupportedParamType = "Der Typ von Feld '%s' wird nicht unterst\xFCtzt";
constexpr std::string_view STooManyParams = "A statement takes at most 1024 parameters";
constexpr std::string_view SParamBufferFull = "The parameter values take more than 65535 bytes";

// Compared with the length before trimming: a text of 512 stays inline, one of 513 goes out as a
// memo.
constexpr std::size_t kLongStringLimit = 512;

bool IsStringType(TFieldType type) {
  return type == TFieldType::ftString || type == TFieldType::ftFixedChar || type == TFieldType::ftWideString ||
         type == TFieldType::ftGuid;
}

// The bytes of a byte-array parameter.
std::string BytesOf(const TVEDRIXParam& param) {
  const TVariant& value = param.Value();
  // A byte-array value is copied as it stands, embedded zeros included; any other kind is sent as
  // its text form.
  if (value.Kind() == TVariant::TKind::vkBytes) return std::string(value.Bytes().begin(), value.Bytes().end());
  return param.AsString();
}

// One parameter as the engine sees it, before it gets its slot.
struct TSlot {
  TEngineTypePair Type;
  std::size_t Size = 0;
  std::string Bytes;  // value bytes (strings with their terminator); BLOB: the value
  bool HasValue = false;
};

TSlot MakeSlot(const TVEDRIXParam& param) {
  const TFieldType type = param.DataType();
  TSlot slot;
  slot.Type = FieldTypeToEngine(type);
  if (type == TFieldType::ftUnknown) DatabaseError(SNoParamType, {param.Name()});
  if (slot.Type.Type == dtUNKNOWN) DatabaseError(SUnsupportedParamType, {param.Name()});
  const bool null = param.IsNull();
  if (IsStringType(type)) {
    std::string text = null ? std::string() : param.AsString();
    // This branch returns before the trimming, so a memo keeps its trailing blanks. A GUID stays
    // inline at any length.
    if (type != TFieldType::ftGuid && text.size() > kLongStringLimit) {
      slot.Type = {dtBLOB, stMEMO};
      slot.Size = 8;
      slot.HasValue = !null;
      slot.Bytes = std::move(text);
      return slot;
    }
    // The size is taken before the blanks are cut and includes the terminator: "ab" plus two
    // blanks gives Size 5 and, after the resize, the bytes a, b and three zeros. A null string
    // still takes one byte.
    slot.Size = text.size() + 1;
    // Trailing blanks go, except in a fixed string; an empty text is NULL.
    if (type != TFieldType::ftFixedChar) {
      while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    slot.HasValue = !null && !text.empty();
    slot.Bytes = std::move(text);
    slot.Bytes.resize(slot.Size, '\0');
    return slot;
  }
  if (slot.Type.Type == dtBLOB) {
    slot.Size = 8;
    slot.HasValue = !null;
    if (!null) slot.Bytes = BytesOf(param);
    return slot;
  }
  if (slot.Type.Type == dtBYTES || slot.Type.Type == dtVARBYTES) {
    if (!null) slot.Bytes = BytesOf(param);
    // The slot is as wide as the value, so a null byte array takes only its has-value byte.
    slot.Size = slot.Bytes.size();
    slot.HasValue = !null;
    return slot;
  }
  // Zero-filled scratch for the fixed-width types; a null parameter keeps the zeros and still
  // takes its type's full width.
  std::uint8_t bytes[kBcdSize] = {};
  switch (slot.Type.Type) {
    case dtSMALLINT:
    case dtWORD:
      slot.Size = 2;
      if (!null) EncodeFixed16(bytes, static_cast<std::uint16_t>(param.AsInteger()));
      break;
    case dtBOOLEAN:
      slot.Size = 2;
      if (!null) EncodeFixed16(bytes, param.AsBoolean() ? 1 : 0);
      break;
    case dtINTEGER:
      slot.Size = 4;
      if (!null) EncodeFixed32(bytes, static_cast<std::uint32_t>(param.AsInteger()));
      break;
    case dtLARGEINT:
      slot.Size = 8;
      if (!null) EncodeFixed64(bytes, static_cast<std::uint64_t>(param.AsLargeInt()));
      break;
    case dtFLOAT: {
      slot.Size = 8;
      const double d = null ? 0.0 : param.AsFloat();
      std::memcpy(bytes, &d, 8);
      break;
    }
    case dtBCD:
      slot.Size = kBcdSize;
      if (!null && !CurrToBCDValue(4, param.AsCurrency(), bytes))
        throw EConvertError("'" + param.AsString() + "' is not a valid BCD value");
      break;
    case dtDATE:
      slot.Size = 4;
      if (!null) {
        const double days = std::floor(param.AsDateTime()) + kDateDelta;
        EncodeFixed32(bytes, static_cast<std::uint32_t>(static_cast<std::int32_t>(days)));
      }
      break;
    case dtTIME:
      slot.Size = 4;
      if (!null) {
        const double t = param.AsDateTime();
        // Subtracting the floor leaves a fraction from 0 up to 1 even for negative values: -1.25
        // gives 0.75. Rounding can reach a full day, which the min below holds at the day's last
        // millisecond.
        const double ms = std::round((t - std::floor(t)) * kMSecsPerDay);
        EncodeFixed32(bytes, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::min(ms, kMSecsPerDay - 1.0))));
      }
      break;
    case dtTIMESTAMP: {
      slot.Size = 8;
      double ms = 0;
      if (!null) {
        const TTimeStamp stamp = DateTimeToTimeStamp(param.AsDateTime());
        ms = EncodeTimeStampValue(stamp.Date, stamp.Time);
      }
      std::memcpy(bytes, &ms, 8);
      break;
    }
    default:
      DatabaseError(SUnsupportedParamType, {param.Name()});
  }
  slot.HasValue = !null;
  slot.Bytes.assign(reinterpret_cast<const char*>(bytes), slot.Size);
  return slot;
}

}  // namespace

TStatementParameters TEngineParamRecords::View() const {
  return {.Count = static_cast<std::uint16_t>(Definitions.size()),
          .Params = Definitions,
          .Buffer = Buffer,
          .BlobValues = BlobViews};
}

TEngineParamRecords ParamsToEngine(const TVEDRIXParams& params) {
  if (params.Count() > kMaxEngineParams) DatabaseError(STooManyParams);
  std::vector<TSlot> slots;
  slots.reserve(static_cast<std::size_t>(params.Count()));
  std::size_t total = 0;
  for (int i = 0; i < params.Count(); ++i) {
    slots.push_back(MakeSlot(params.Items(i)));
    total += slots.back().Size + 1;
    // Checked before the second pass, this keeps every Offset and DataSize within 16 bits.
    if (total > kMaxEngineParamBuffer) DatabaseError(SParamBufferFull);
  }
  TEngineParamRecords out;
  out.Buffer.assign(total, 0);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    TSlot& slot = slots[i];
    TFieldDefinition def;
    def.FieldNum = static_cast<std::uint16_t>(i + 1);
    def.FieldName = params.Items(static_cast<int>(i)).Name().substr(0, 60);
    def.DataType = slot.Type.Type;
    def.SubType = slot.Type.SubType;
    def.DataSize = static_cast<std::uint16_t>(slot.Size);
    def.DataDecimals = slot.Type.Type == dtBCD ? 4 : 0;
    def.Offset = static_cast<std::uint16_t>(offset);
    // Byte 0 of the slot is the has-value flag, so the value starts one further. A dtINTEGER
    // followed by a string of Size 5 gets offsets 0 and 5, with a total of 11.
    std::uint8_t* value = out.Buffer.data() + offset + 1;
    if (slot.Type.Type == dtBLOB) {
      if (slot.HasValue) {
        EncodeFixed32(value, static_cast<std::uint32_t>(slot.Bytes.size()));
        out.BlobValues.push_back(std::move(slot.Bytes));
        // Taken after the push, the handle counts from 1: the first BLOB gets 1, and a null one
        // keeps length and handle 0.
        EncodeFixed32(value + 4, static_cast<std::uint32_t>(out.BlobValues.size()));
      }
    } else if (!slot.Bytes.empty()) {
      std::memcpy(value, slot.Bytes.data(), slot.Bytes.size());
    }
    out.Buffer[offset] = slot.HasValue ? 1 : 0;
    offset += slot.Size + 1;
    out.Definitions.push_back(std::move(def));
  }
  // Built only once BlobValues has stopped growing, since a reallocation could move short strings
  // and leave earlier views dangling.
  out.BlobViews.assign(out.BlobValues.begin(), out.BlobValues.end());
  return out;
}

}  // namespace vedrix
