// Date and time functions of the expression language: EXTRACT of every part,
// the millisecond splits (YEARSFROMMSECS .. MSECSFROMMSECS), CURRENT_DATE,
// CURRENT_TIME, CURRENT_TIMESTAMP and CURRENT_GUID.
//
// Guarantees: calendar parts are computed on day counts of years 1 to 9999
// (a value outside that range gives NULL, never a wrong date); WEEK is the
// ISO 8601 week and DAYOFWEEK counts Monday as 1; a millisecond count that
// does not fit 64 bits raises an error; the CURRENT_ functions read the
// context's fixed clock when one is set.
#include <cmath>

#include "platform/date_utils.h"
#include "engine/lib/engine_base.h"
#include "engine/expr/builtins_internal.h"
#include "engine/expr/operators.h"
#include "platform/system_info.h"

namespace vedrix::builtins {

namespace {

// Monday 1 to Sunday 7. Day 1 (1 January of year 1) is a Monday.
std::int32_t DayOfWeek(std::int32_t date) { return (date - 1) % 7 + 1; }

std::int32_t DayOfYear(std::int32_t date, std::int32_t year) {
  std::int32_t first = 0;
  TryEncodeDate(year, 1, 1, first);
  return date - first + 1;
}

// ISO 8601 week: the week that holds the Thursday of the date's week, counted
// within that Thursday's year. Equal to counting from the Monday of week 1
// (the first Monday on 1 to 4 January, else the Monday before 1 January) of
// the date's own, the next or the previous year. The Thursday stays within
// years 1 to 9999 for every valid date (day 1 is a Monday and the last day a
// Friday).
std::int32_t IsoWeek(std::int32_t date) {
  std::int32_t thursday = date - DayOfWeek(date) + 4;
  std::int32_t year = 0, month = 0, day = 0;
  DecodeDate(thursday, year, month, day);
  return (DayOfYear(thursday, year) - 1) / 7 + 1;
}

// EXTRACT: the part is taken from what the source type carries; a part it
// does not carry is 0. A date or timestamp outside years 1 to 9999 is NULL.
void EvaluateExtract(TExpToken& node, TEvalContext& ctx) {
  TExpToken* source = EvaluateArgument(node, 0, ctx);
  if (ArgIsNull(source)) {
    SetExpTokenNull(node);
    return;
  }
  std::int32_t date = 0;
  std::int32_t time = 0;
  bool has_date = false;
  switch (source->FDataType) {
    case dtDATE:
      date = DecodeInt32(source->Value());
      has_date = true;
      break;
    case dtTIME:
      time = DecodeInt32(source->Value());
      break;
    case dtTIMESTAMP: {
      TTimeStamp stamp;
      if (!TrySplitTimeStampValue(DecodeDouble(source->Value()), stamp)) {
        SetExpTokenNull(node);
        return;
      }
      date = stamp.Date;
      time = stamp.Time;
      has_date = true;
      break;
    }
    default:
      SetExpTokenNull(node);
      return;
  }
  std::int32_t result = 0;
  switch (node.FTokenOperator) {
    case eoEXTRACTHOUR:
    case eoEXTRACTMINUTE:
    case eoEXTRACTSECOND:
    case eoEXTRACTMSECOND: {
      std::int32_t hour = 0, minute = 0, second = 0, msec = 0;
      DecodeTime(time, hour, minute, second, msec);
      result = node.FTokenOperator == eoEXTRACTHOUR     ? hour
               : node.FTokenOperator == eoEXTRACTMINUTE ? minute
               : node.FTokenOperator == eoEXTRACTSECOND ? second
                                                         : msec;
      break;
    }
    default: {
      if (!has_date) break;
      std::int32_t year = 0, month = 0, day = 0;
      if (!DecodeDate(date, year, month, day)) {
        SetExpTokenNull(node);
        return;
      }
      switch (node.FTokenOperator) {
        case eoEXTRACTYEAR: result = year; break;
        case eoEXTRACTMONTH: result = month; break;
        case eoEXTRACTDAY: result = day; break;
        case eoEXTRACTDAYOFWEEK: result = DayOfWeek(date); break;
        case eoEXTRACTDAYOFYEAR: result = DayOfYear(date, year); break;
        case eoEXTRACTWEEK: result = IsoWeek(date); break;
        default: break;
      }
      break;
    }
  }
  WriteIntegerResult(node, result);
}

// YEARSFROMMSECS .. MSECSFROMMSECS: the count truncated toward zero to 64
// bits, then split into 365-day years, days, hours, minutes, seconds and
// milliseconds, each the truncating quotient of what the larger units left.
void EvaluateMSecsSplit(TExpToken& node, TEvalContext& ctx) {
  TExpToken* source = EvaluateArgument(node, 0, ctx);
  if (ArgIsNull(source)) {
    SetExpTokenNull(node);
    return;
  }
  long double value = std::trunc(ExpValueToFloat(source->FDataType, source->Value()));
  // The range of a 64-bit integer: [-2^63, 2^63).
  if (!(value >= -9223372036854775808.0L && value < 9223372036854775808.0L)) RaiseInvalidFloatOperation();
  std::int64_t rest = static_cast<std::int64_t>(value);
  static constexpr std::int64_t kUnits[] = {31536000000, 86400000, 3600000, 60000, 1000, 1};
  int wanted = node.FTokenOperator - eoMSECSYEARS;
  std::int64_t part = 0;
  for (int i = 0; i <= wanted; ++i) {
    part = rest / kUnits[i];
    rest -= part * kUnits[i];
  }
  WriteIntegerResult(node, static_cast<std::int32_t>(part));
}

// The 38-character GUID text with braces and upper-case hexadecimal digits,
// written straight into the node.
void EvaluateGuid(TExpToken& node) {
  TGUID guid;
  if (!NewGUID(guid)) {
    TDataEngineBase& engine = GetEngineBase();
    engine.RaiseError(engine.OSError());
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  char* out = PrepareTextResult(node, 38);
  auto hex = [&out](std::uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) *out++ = kHex[(value >> (4 * i)) & 0xF];
  };
  *out++ = '{';
  hex(guid.Data1, 8);
  *out++ = '-';
  hex(guid.Data2, 4);
  *out++ = '-';
  hex(guid.Data3, 4);
  *out++ = '-';
  hex(guid.Data4[0], 2);
  hex(guid.Data4[1], 2);
  *out++ = '-';
  for (int i = 2; i < 8; ++i) hex(guid.Data4[i], 2);
  *out++ = '}';
}

TTimeStamp Now(const TEvalContext& ctx) { return ctx.FixedClock ? ctx.Clock : CurrentLocalTimeStamp(); }

}  // namespace

bool EvaluateDateTimeFunction(TExpToken& node, TEvalContext& ctx) {
  switch (node.FTokenOperator) {
    case eoEXTRACTYEAR: case eoEXTRACTMONTH: case eoEXTRACTWEEK: case eoEXTRACTDAY:
    case eoEXTRACTDAYOFWEEK: case eoEXTRACTDAYOFYEAR: case eoEXTRACTHOUR: case eoEXTRACTMINUTE:
    case eoEXTRACTSECOND: case eoEXTRACTMSECOND:
      EvaluateExtract(node, ctx);
      return true;
    case eoMSECSYEARS: case eoMSECSDAYS: case eoMSECSHOURS: case eoMSECSMINS: case eoMSECSSECS:
    case eoMSECSMSECS:
      EvaluateMSecsSplit(node, ctx);
      return true;
    case eoCURDATE:
      EncodeInt32(node.Value(), Now(ctx).Date);
      return true;
    case eoCURTIME:
      EncodeInt32(node.Value(), Now(ctx).Time);
      return true;
    case eoCURTIMESTAMP: {
      TTimeStamp now = Now(ctx);
      EncodeDouble(node.Value(), EncodeTimeStampValue(now.Date, now.Time));
      return true;
    }
    case eoCURGUID:
      EvaluateGuid(node);
      return true;
    default:
      return false;
  }
}

}  // namespace vedrix::builtins
