// Numeric functions of the expression language: ABS, ROUND, TRUNCATE, MOD,
// the trigonometric, exponential and logarithmic functions, POWER, CEILING,
// FLOOR, PI, RAND and SIGN.
//
// Guarantees: ACOS, ASIN, COT, EXP, LOG and LOG10 give NULL for an argument
// outside their domain or a result a double cannot hold; every other
// function raises VEDRIX_SQLEXEC for a floating-point overflow or invalid
// operation instead of storing an infinity or a NaN; CEILING and FLOOR
// compute in 64 bits and raise for a value no 64-bit integer holds; BCD
// values are rounded and truncated exactly on their currency value.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>
#include <random>
#include <stdexcept>

#include "platform/bcd.h"
#include "platform/date_utils.h"
#include "engine/expr/builtins_internal.h"
#include "engine/expr/operators.h"
#include "platform/random.h"

namespace vedrix::builtins {

namespace {

constexpr long double kTwoPow63 = 9223372036854775808.0L;

// The process-wide generator of RAND when the context names none: the
// platform's recurrence, seeded once per process from the system's entropy.
class ProcessRandom {
 public:
  static ProcessRandom& Instance() {
    static ProcessRandom instance;
    return instance;
  }
  // A number in [0, range); 0 for range 0.
  std::uint32_t Draw(std::uint32_t range) {
    std::lock_guard<std::mutex> lock(mutex_);
    return generator_.Random(range);
  }

 private:
  ProcessRandom() : generator_(std::random_device{}()) {}
  std::mutex mutex_;
  TRandomGenerator generator_;
};

// The currency value of a BCD node; false for a damaged record.
bool ReadCurrency(const TExpToken& node, Currency& value) { return TryBCDToCurrValue(node.Value(), value); }

void WriteCurrency(TExpToken& node, std::uint8_t decimals, Currency value) {
  if (!CurrToBCDValue(decimals, value, node.Value())) RaiseCurrencyOverflow();
}

// The node takes the type, subtype, size and decimals of its argument (the
// functions whose result is "type of x").
void TakeArgumentType(TExpToken& node, const TExpToken& source) {
  node.FDataType = source.FDataType;
  node.FSubType = source.FSubType;
  node.FDataDecimals = source.FDataDecimals;
  node.SetDataSize(source.DataSize());
}

// Copies an integer value in its width.
void CopyIntegerValue(TExpToken& node, const TExpToken& source) {
  int width = source.FDataType == dtLARGEINT                                  ? 8
              : source.FDataType == dtSMALLINT || source.FDataType == dtWORD ? 2
                                                                              : 4;
  std::memcpy(node.Value(), source.Value(), static_cast<std::size_t>(width));
}

void EvaluateAbs(TExpToken& node, TEvalContext& ctx) {
  TExpToken* x = EvaluateArgument(node, 0, ctx);
  if (ArgIsNull(x)) {
    SetExpTokenNull(node);
    return;
  }
  TakeArgumentType(node, *x);
  const std::uint8_t* v = x->Value();
  switch (x->FDataType) {
    // In the value's own width: the most negative value stays as it is.
    case dtSMALLINT: {
      std::uint16_t bits = DecodeFixed16(v);
      EncodeFixed16(node.Value(), DecodeInt16(v) < 0 ? static_cast<std::uint16_t>(0u - bits) : bits);
      return;
    }
    case dtINTEGER: {
      std::uint32_t bits = DecodeFixed32(v);
      EncodeFixed32(node.Value(), DecodeInt32(v) < 0 ? 0u - bits : bits);
      return;
    }
    case dtLARGEINT: {
      std::uint64_t bits = DecodeFixed64(v);
      EncodeFixed64(node.Value(), DecodeInt64(v) < 0 ? 0ull - bits : bits);
      return;
    }
    case dtFLOAT:
      WriteFloatResult(node, std::fabs(DecodeDouble(v)));
      return;
    case dtBCD: {
      Currency c = 0;
      if (!ReadCurrency(*x, c)) {
        SetExpTokenNull(node);
        return;
      }
      if (c == std::numeric_limits<Currency>::min()) RaiseCurrencyOverflow();
      WriteCurrency(node, x->FDataDecimals, c < 0 ? -c : c);
      return;
    }
    default:
      // WORD (never negative) and anything else: unchanged.
      CopyIntegerValue(node, *x);
      return;
  }
}

// ROUND (half away from zero) or TRUNCATE of a float to a power of ten above
// the units: `places` = -d >= 1 (ROUND(1234.5 TO -2) is 1200). A scale no
// double reaches leaves 0; a quotient too large to have a fraction keeps
// the value, as the non-negative decimals do.
double RoundFloatToTens(bool round, int places, double x) {
  if (places > 308) return 0;
  long double scale = std::pow(10.0L, places);
  long double q = static_cast<long double>(x) / scale;
  if (std::fabs(q) >= 4503599627370496.0L) return x;  // 2^52
  if (round) q += x > 0 ? 0.5L : -0.5L;
  return CheckedFloatResult(std::trunc(q) * scale);
}

// The same for a currency value (ten-thousandths); a result outside the
// currency range raises.
Currency RoundCurrToTens(bool round, int places, Currency c) {
  if (places > 18) return 0;  // beyond every currency value
  __int128 unit = 10000;
  for (int i = 0; i < places; ++i) unit *= 10;
  __int128 v = c;
  __int128 q = v / unit;
  __int128 r = v % unit;
  if (round && 2 * (r < 0 ? -r : r) >= unit) q += v < 0 ? -1 : 1;
  __int128 result = q * unit;
  if (result > std::numeric_limits<Currency>::max() || result < std::numeric_limits<Currency>::min())
    RaiseCurrencyOverflow();
  return static_cast<Currency>(result);
}

// ROUND and TRUNCATE. FLOAT caps the decimals at 20, BCD at 4; decimals
// below 0 round or cut to tens, hundreds, ...; integer values are returned
// unchanged.
void EvaluateRoundTruncate(TExpToken& node, TEvalContext& ctx) {
  TExpToken* x = EvaluateArgument(node, 0, ctx);
  TExpToken* d_arg = EvaluateArgument(node, 1, ctx);
  if (ArgIsNull(x)) {
    SetExpTokenNull(node);
    return;
  }
  const bool round = node.FTokenOperator == eoROUND;
  const std::int32_t d = ArgInteger(d_arg);
  std::uint8_t result_decimals = round ? node.FDataDecimals : x->FDataDecimals;
  TakeArgumentType(node, *x);
  switch (x->FDataType) {
    case dtFLOAT: {
      double value = DecodeDouble(x->Value());
      if (value != 0 && d < 0) {
        value = RoundFloatToTens(round, -static_cast<std::int64_t>(d) > 309 ? 309 : -d, value);
      } else if (value != 0) {
        std::uint8_t places = static_cast<std::uint8_t>(std::min(d, 20));
        value = round ? RoundFloat(places, value) : TruncateFloat(places, value);
      }
      WriteFloatResult(node, CheckedFloatResult(value));
      return;
    }
    case dtBCD: {
      Currency c = 0;
      if (!ReadCurrency(*x, c)) {
        SetExpTokenNull(node);
        return;
      }
      if (c != 0 && d < 0) {
        c = RoundCurrToTens(round, -static_cast<std::int64_t>(d) > 19 ? 19 : -d, c);
      } else if (c != 0) {
        std::uint8_t places = static_cast<std::uint8_t>(std::min(d, 4));
        try {
          c = round ? RoundCurr(places, c) : TruncateCurr(places, c);
        } catch (const std::overflow_error&) {
          RaiseCurrencyOverflow();
        }
      }
      node.FDataDecimals = result_decimals;
      WriteCurrency(node, result_decimals, c);
      return;
    }
    default:
      CopyIntegerValue(node, *x);
      return;
  }
}

void EvaluateMod(TExpToken& node, TEvalContext& ctx) {
  TExpToken* a = EvaluateArgument(node, 0, ctx);
  TExpToken* b = EvaluateArgument(node, 1, ctx);
  if (a == nullptr || b == nullptr) {
    SetExpTokenNull(node);
    return;
  }
  EvaluateBinaryOperator(eoMOD, *a, *b, node, ctx.LocaleID);
  // A zero divisor only flags the result; keep NULL results zero-filled.
  if (node.FIsNull) SetExpTokenNull(node);
}

// The one-argument float functions. `guarded` ones answer NULL for a
// domain fault; the others raise.
void EvaluateFloatFunction(TExpToken& node, TEvalContext& ctx) {
  TExpToken* x = EvaluateArgument(node, 0, ctx);
  if (ArgIsNull(x)) {
    SetExpTokenNull(node);
    return;
  }
  long double v = ExpValueToFloat(x->FDataType, x->Value());
  long double r = 0;
  bool guarded = true;
  switch (node.FTokenOperator) {
    case eoACOS: r = std::acos(v); break;
    case eoASIN: r = std::asin(v); break;
    case eoCOT: r = 1.0L / std::tan(v); break;
    case eoEXP: r = std::exp(v); break;
    case eoLOG: r = std::log(v); break;
    case eoLOG10: r = std::log10(v); break;
    default:
      guarded = false;
      switch (node.FTokenOperator) {
        case eoATAN: r = std::atan(v); break;
        case eoCOS: r = std::cos(v); break;
        case eoSIN: r = std::sin(v); break;
        case eoTAN: r = std::tan(v); break;
        case eoSQRT: r = std::sqrt(v); break;
        case eoDEGREES: r = v * 180.0L / std::numbers::pi_v<long double>; break;
        case eoRADIANS: r = v * std::numbers::pi_v<long double> / 180.0L; break;
        default: break;
      }
      break;
  }
  if (guarded) {
    // NaN fails both tests; so does a value beyond the double's range.
    if (!(std::fabs(r) <= static_cast<long double>(std::numeric_limits<double>::max()))) {
      SetExpTokenNull(node);
      return;
    }
    WriteFloatResult(node, static_cast<double>(r));
    return;
  }
  WriteFloatResult(node, CheckedFloatResult(r));
}

// ATAN2(y, x) and POWER(x TO y): NULL in either argument gives NULL.
void EvaluateTwoArgumentFloat(TExpToken& node, TEvalContext& ctx) {
  TExpToken* a = EvaluateArgument(node, 0, ctx);
  TExpToken* b = EvaluateArgument(node, 1, ctx);
  if (ArgIsNull(a) || ArgIsNull(b)) {
    SetExpTokenNull(node);
    return;
  }
  long double first = ExpValueToFloat(a->FDataType, a->Value());
  long double second = ExpValueToFloat(b->FDataType, b->Value());
  long double r = node.FTokenOperator == eoATAN2 ? std::atan2(first, second) : std::pow(first, second);
  WriteFloatResult(node, CheckedFloatResult(r));
}

// CEILING and FLOOR in 64 bits.
void EvaluateCeilingFloor(TExpToken& node, TEvalContext& ctx) {
  TExpToken* x = EvaluateArgument(node, 0, ctx);
  if (ArgIsNull(x)) {
    SetExpTokenNull(node);
    return;
  }
  long double v = ExpValueToFloat(x->FDataType, x->Value());
  long double r = node.FTokenOperator == eoCEILING ? std::ceil(v) : std::floor(v);
  if (!(r >= -kTwoPow63 && r < kTwoPow63)) RaiseInvalidFloatOperation();
  WriteIntegerResult(node, static_cast<std::int64_t>(r));
}

// RAND: [0, 1) without a range (or with a NULL one); a whole number in
// [0, n) with a range n; a range below 1 leaves only 0.
void EvaluateRand(TExpToken& node, TEvalContext& ctx) {
  TExpToken* range_arg = EvaluateArgument(node, 0, ctx);
  double result;
  if (ArgIsNull(range_arg)) {
    result = ctx.Random != nullptr ? ctx.Random->Next()
                                   : ProcessRandom::Instance().Draw(0xFFFFFFFFu) / 4294967296.0;
  } else {
    std::int32_t n = ArgInteger(range_arg);
    if (n <= 0) {
      result = 0;
    } else if (ctx.Random != nullptr) {
      result = std::floor(ctx.Random->Next() * n);
    } else {
      result = ProcessRandom::Instance().Draw(static_cast<std::uint32_t>(n));
    }
  }
  WriteFloatResult(node, result);
}

void EvaluateSign(TExpToken& node, TEvalContext& ctx) {
  TExpToken* x = EvaluateArgument(node, 0, ctx);
  if (ArgIsNull(x)) {
    SetExpTokenNull(node);
    return;
  }
  long double v = ExpValueToFloat(x->FDataType, x->Value());
  WriteIntegerResult(node, v > 0 ? 1 : v < 0 ? -1 : 0);
}

}  // namespace

bool EvaluateNumericFunction(TExpToken& node, TEvalContext& ctx) {
  switch (node.FTokenOperator) {
    case eoABS: EvaluateAbs(node, ctx); return true;
    case eoROUND:
    case eoTRUNCATE: EvaluateRoundTruncate(node, ctx); return true;
    case eoMOD: EvaluateMod(node, ctx); return true;
    case eoACOS: case eoASIN: case eoCOT: case eoEXP: case eoLOG: case eoLOG10:
    case eoATAN: case eoCOS: case eoSIN: case eoTAN: case eoSQRT: case eoDEGREES: case eoRADIANS:
      EvaluateFloatFunction(node, ctx);
      return true;
    case eoATAN2:
    case eoPOWER: EvaluateTwoArgumentFloat(node, ctx); return true;
    case eoCEILING:
    case eoFLOOR: EvaluateCeilingFloor(node, ctx); return true;
    case eoPI: WriteFloatResult(node, 3.141592653589793); return true;
    case eoRAND: EvaluateRand(node, ctx); return true;
    case eoSIGN: EvaluateSign(node, ctx); return true;
    default: return false;
  }
}

}  // namespace vedrix::builtins
