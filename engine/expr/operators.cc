// Operator evaluation: NULL rules, comparisons, AND/OR and arithmetic of the
// expression language. See operators.h for the guarantees.
#include "engine/expr/operators.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/bcd.h"
#include "engine/lib/text/collation.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/error_codes.h"

namespace vedrix {

namespace {

using int128 = __int128;

// Ten-thousandths per unit, as a long double so that BCD values can mix with floats in extended
// precision. It is meant to match the integer kCurrencyScale used on the exact paths; changing one
// alone would make BCD results differ between the float and currency branches.
constexpr long double kScale = 10000.0L;
// Turns a DATE, held as a count of days, into the milliseconds a TIMESTAMP is held in, so that the
// two can be compared or subtracted.
constexpr double kMSecsPerDayF = 86400000.0;

// BLOBs count as strings throughout: they compare, order and concatenate by their text up to the
// first zero byte.
bool IsStringType(TEngineDataType t) { return t == dtSTRING || t == dtBLOB; }
// BOOLEAN is left out on purpose of the arithmetic rules below: a BOOLEAN paired with an integer
// matches no branch of EvaluateArithmetic and gives NULL, while CompareValues handles that pair in
// a branch of its own.
bool IsIntegerType(TEngineDataType t) {
  return t == dtSMALLINT || t == dtINTEGER || t == dtWORD || t == dtLARGEINT;
}
bool IsBytesType(TEngineDataType t) { return t == dtBYTES || t == dtVARBYTES; }
bool IsDateTimeType(TEngineDataType t) {
  return t == dtDATE || t == dtTIME || t == dtTIMESTAMP;
}
bool IsOrdering(TExpOperator op) { return op == eoGT || op == eoLT || op == eoGE || op == eoLE; }

// Integer value of an integer, date, time or boolean node.
std::int64_t LoadInteger(TEngineDataType t, const std::uint8_t* p) {
  // Signedness follows the type: the same two bytes FF FF read as -1 for a SMALLINT and as 65535
  // for a WORD. Types outside the list read as 0 without an error, so callers test the type first
  // where that matters.
  switch (t) {
    case dtSMALLINT: return DecodeInt16(p);
    case dtWORD: case dtBOOLEAN: return DecodeFixed16(p);
    case dtINTEGER: case dtDATE: case dtTIME: return DecodeInt32(p);
    case dtLARGEINT: return DecodeInt64(p);
    default: return 0;
  }
}

// Reads a BCD buffer as a 64-bit count of ten-thousandths, so 1.5 becomes 15000. A buffer that
// does not convert raises an error instead of passing as 0, which means even a comparison can
// raise.
Currency LoadCurrency(const std::uint8_t* p) {
  Currency c = 0;
  if (!TryBCDToCurrValue(p, c)) {
    GetEngineBase().RaiseError(VEDRIX_SQLEXEC, {.Message = "Invalid BCD value"});
  }
  return c;
}

[[noreturn]] void RaiseFloatError(bool overflow) {
  GetEngineBase().RaiseError(
      VEDRIX_SQLEXEC,
      {.Message = overflow ? "Floating point overflow" : "Invalid floating point operation"});
}

// a / b rounded to the nearest integer, ties to even. REQUIRES: b != 0.
int128 RoundDivHalfEven(int128 a, int128 b) {
  // Moving the sign to the dividend keeps b positive, so the remainder test below needs only one
  // form.
  if (b < 0) {
    a = -a;
    b = -b;
  }
  int128 q = a / b;
  int128 r = a % b;  // sign of a
  // Doubling the remainder finds the half without fractions. For -15 / 10, q is -1 and twice is
  // 10, a tie with q odd, so the result is -2; for 25 / 10, q is 2 and even, so it stays 2. The
  // step takes its direction from a, because q may be 0 and carry no sign: -7 / 10 gives -1.
  int128 twice = (r < 0 ? -r : r) * 2;
  if (twice > b || (twice == b && (q % 2) != 0)) q += (a < 0) ? -1 : 1;
  return q;
}

// Narrows a 128-bit intermediate back to 64 bits. The range test has to precede the cast, which
// would otherwise drop the high bits silently.
Currency CheckedCurrency(int128 v) {
  if (v > std::numeric_limits<std::int64_t>::max() || v < std::numeric_limits<std::int64_t>::min())
    RaiseCurrencyOverflow();
  return static_cast<Currency>(v);
}

// The outcome of one arithmetic operation before it is written in the width
// of the result type.
struct Number {
  // Selects which of the fields below holds the value. The arithmetic routines pick the kind by
  // their operands and StoreNumber converts it to the result's type, so 7 / 2 travels as the float
  // 3.5 and is stored as 3.5 in a FLOAT but as 3 in an INTEGER.
  enum Kind { kInt, kFloat, kCurr } kind = kInt;
  std::int64_t i = 0;     // kInt
  long double f = 0;      // kFloat
  Currency c = 0;         // kCurr
  std::uint8_t decimals = 0;  // kCurr: decimals to write with
};

Number IntNumber(std::int64_t v) { return Number{Number::kInt, v, 0, 0, 0}; }
Number FloatNumber(long double v) { return Number{Number::kFloat, 0, v, 0, 0}; }
Number CurrNumber(Currency c, std::uint8_t decimals) {
  return Number{Number::kCurr, 0, 0, c, decimals};
}

std::int64_t TruncateToInt64(long double v) {
  // NaN is tested first because each range comparison below would be false for it, and casting a
  // NaN to an integer is undefined.
  if (std::isnan(v)) RaiseFloatError(false);
  long double t = std::trunc(v);
  // The bounds are lopsided because the int64 range is: 2^63 itself does not fit, while -2^63
  // does. Both are powers of two and so exact as floating-point constants.
  if (t >= 9223372036854775808.0L || t < -9223372036854775808.0L) RaiseFloatError(true);
  return static_cast<std::int64_t>(t);
}

std::int64_t NumberAsInt(const Number& n) {
  switch (n.kind) {
    case Number::kInt: return n.i;
    case Number::kFloat: return TruncateToInt64(n.f);
    // Integer division drops the fraction toward zero, as the float case does: -2.5, held as
    // -25000, gives -2.
    case Number::kCurr: return n.c / kCurrencyScale;
  }
  return 0;
}

long double NumberAsFloat(const Number& n) {
  switch (n.kind) {
    case Number::kInt: return static_cast<long double>(n.i);
    case Number::kFloat: return n.f;
    case Number::kCurr: return static_cast<long double>(n.c) / kScale;
  }
  return 0;
}

// Writes `n` into `result` in the width of the result's data type.
void StoreNumber(TExpToken& result, const Number& n) {
  // Writes only the value bytes. FIsNull stays as it was, so the node must arrive with the flag
  // clear for the result to count as non-NULL.
  std::uint8_t* p = result.Value();
  switch (result.FDataType) {
    case dtSMALLINT: case dtWORD:
      // The cast keeps the low 16 bits, so an integer outside the range wraps: 65537 is stored as
      // 1. Only a float beyond 64 bits raises, inside NumberAsInt.
      EncodeFixed16(p, static_cast<std::uint16_t>(NumberAsInt(n)));
      return;
    case dtINTEGER: case dtDATE: case dtTIME:
      EncodeFixed32(p, static_cast<std::uint32_t>(NumberAsInt(n)));
      return;
    case dtLARGEINT:
      EncodeInt64(p, NumberAsInt(n));
      return;
    case dtFLOAT: case dtTIMESTAMP:
      EncodeDouble(p, CheckedFloatResult(NumberAsFloat(n)));
      return;
    case dtBOOLEAN:
      EncodeFixed16(p, NumberAsInt(n) != 0 ? 1 : 0);
      return;
    case dtBCD: {
      Currency c = 0;
      // A result computed as currency brings its own decimals, taken from a BCD operand; one that
      // arrives as an integer or float uses the decimals set on the result node.
      std::uint8_t decimals = result.FDataDecimals;
      if (n.kind == Number::kCurr) {
        c = n.c;
        decimals = n.decimals;
      } else if (n.kind == Number::kInt) {
        // An integer can fit 64 bits and still be too large once scaled by 10,000, hence the
        // checked conversion.
        if (!TryIntToCurr(n.i, c)) RaiseCurrencyOverflow();
      } else {
        long double f = n.f;
        if (std::isnan(f)) RaiseFloatError(false);
        if (!TryFloatToCurr(f, c)) RaiseCurrencyOverflow();
      }
      if (!CurrToBCDValue(decimals, c, p)) RaiseCurrencyOverflow();
      return;
    }
    default:
      return;
  }
}

// Compares two non-NULL values by the rule of their type pair. Answers
// false when the pair has no rule (or a float comparison is unordered).
bool CompareValues(const TExpToken& l, const TExpToken& r, std::int32_t locale, int& cmp) {
  // The branches run from the most specific pair to the most general, and each later one relies on
  // the earlier ones having returned. When the answer is false, cmp carries no meaning and the
  // caller must not use it.
  TEngineDataType lt = l.FDataType, rt = r.FDataType;
  const std::uint8_t* lv = l.Value();
  const std::uint8_t* rv = r.Value();
  auto sign = [](auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); };

  if (IsStringType(lt) && IsStringType(rt)) {
    std::string_view a(reinterpret_cast<const char*>(lv), ExpTokenTextLength(l));
    std::string_view b(reinterpret_cast<const char*>(rv), ExpTokenTextLength(r));
    cmp = CompareLocaleStrings(locale, a, b, false, 0);
    return true;
  }
  if (IsBytesType(lt) && IsBytesType(rt)) {
    // The left operand's DataSize sets how many bytes are compared. It is raised to 0 if negative
    // and cut to both buffers, so memcmp stays inside each of them.
    std::int64_t n = l.DataSize();
    if (n < 0) n = 0;
    n = std::min<std::int64_t>({n, std::int64_t{l.ValueBufferSize()}, std::int64_t{r.ValueBufferSize()}});
    int m = std::memcmp(lv, rv, static_cast<std::size_t>(n));
    cmp = m < 0 ? -1 : (m > 0 ? 1 : 0);
    return true;
  }
  if (lt == dtBOOLEAN || rt == dtBOOLEAN) {
    if ((lt == dtBOOLEAN || IsIntegerType(lt)) && (rt == dtBOOLEAN || IsIntegerType(rt))) {
      // Both sides are reduced to zero or non-zero before comparing, so the integer 5 equals TRUE.
      // BOOLEAN against any other type has no rule.
      cmp = sign(LoadInteger(lt, lv) != 0, LoadInteger(rt, rv) != 0);
      return true;
    }
    return false;
  }
  if (IsDateTimeType(lt) || IsDateTimeType(rt)) {
    // Two DATEs or two TIMEs share a unit and compare as plain 32-bit integers. Other pairs go
    // through stamp, which puts DATE and TIMESTAMP on the millisecond scale and rejects TIME, so a
    // TIME against a TIMESTAMP has no rule.
    if (lt == rt && lt != dtTIMESTAMP) {
      cmp = sign(DecodeInt32(lv), DecodeInt32(rv));
      return true;
    }
    auto stamp = [](TEngineDataType t, const std::uint8_t* v, double& out) {
      if (t == dtTIMESTAMP) {
        out = DecodeDouble(v);
        return true;
      }
      if (t == dtDATE) {
        out = static_cast<double>(DecodeInt32(v)) * kMSecsPerDayF;
        return true;
      }
      return false;
    };
    double a = 0, b = 0;
    if (!stamp(lt, lv, a) || !stamp(rt, rv, b)) return false;
    // An ordinary three-way comparison would report NaN as equal to everything, since neither side
    // is less; answering false makes it unequal instead.
    if (std::isnan(a) || std::isnan(b)) return false;
    cmp = sign(a, b);
    return true;
  }
  bool li = IsIntegerType(lt), ri = IsIntegerType(rt);
  if (li && ri) {
    cmp = sign(LoadInteger(lt, lv), LoadInteger(rt, rv));
    return true;
  }
  if (lt == dtBCD && rt == dtBCD) {
    cmp = sign(LoadCurrency(lv), LoadCurrency(rv));
    return true;
  }
  if ((lt == dtBCD && ri) || (li && rt == dtBCD)) {
    // The integer is scaled to ten-thousandths in 128 bits, because a large LARGEINT times 10,000
    // does not fit in 64. For 3 against 2.5 this compares 30000 with 25000, with no rounding.
    int128 a = lt == dtBCD ? int128(LoadCurrency(lv)) : int128(LoadInteger(lt, lv)) * kCurrencyScale;
    int128 b = rt == dtBCD ? int128(LoadCurrency(rv)) : int128(LoadInteger(rt, rv)) * kCurrencyScale;
    cmp = sign(a, b);
    return true;
  }
  if ((lt == dtFLOAT || li || lt == dtBCD) && (rt == dtFLOAT || ri || rt == dtBCD)) {
    // An integer or a float against BCD: the currency value against the other
    // value x 10,000.
    long double a, b;
    // Scaling the other side up, rather than the BCD side down, keeps the currency value whole:
    // 0.1 as BCD takes part as exactly 1000.
    if (lt == dtBCD || rt == dtBCD) {
      a = lt == dtBCD ? static_cast<long double>(LoadCurrency(lv)) : ExpValueToFloat(lt, lv) * kScale;
      b = rt == dtBCD ? static_cast<long double>(LoadCurrency(rv)) : ExpValueToFloat(rt, rv) * kScale;
    } else {
      a = ExpValueToFloat(lt, lv);
      b = ExpValueToFloat(rt, rv);
    }
    if (std::isnan(a) || std::isnan(b)) return false;
    cmp = sign(a, b);
    return true;
  }
  return false;
}

bool ApplyComparison(TExpOperator op, int cmp) {
  switch (op) {
    case eoEQ: return cmp == 0;
    case eoNE: return cmp != 0;
    case eoGT: return cmp > 0;
    case eoLT: return cmp < 0;
    case eoGE: return cmp >= 0;
    case eoLE: return cmp <= 0;
    default: return false;
  }
}

void EvaluateComparison(TExpOperator op, const TExpToken& l, const TExpToken& r, TExpToken& result,
                        std::int32_t locale) {
  // Both operands must be non-NULL here, because the NULL rules are applied only further down.
  if (l.FDataType == dtINTEGER && r.FDataType == dtINTEGER && !l.FIsNull && !r.FIsNull) {
    // The most common pair, without the general dispatch.
    auto a = DecodeInt32(l.Value()), b = DecodeInt32(r.Value());
    SetExpTokenBoolean(result, ApplyComparison(op, a < b ? -1 : (b < a ? 1 : 0)));
    return;
  }
  bool ls = IsStringType(l.FDataType), rs = IsStringType(r.FDataType);
  // This block has to stand before the general NULL test. There a NULL string < 'a' would simply
  // be false; here it is compared as an empty text against 'a'.
  if (IsOrdering(op) && (ls || rs)) {
    // Strings under the ordering operators compare as they stand: a NULL
    // string is the empty string there. A NULL of no type facing a string
    // reads as the empty string too.
    auto text = [](const TExpToken& n, bool is_string) {
      // An empty view that still points somewhere: the collation compares
      // with memcmp, which must never see a null pointer.
      if (!is_string) return std::string_view("", 0);
      return std::string_view(reinterpret_cast<const char*>(n.Value()), ExpTokenTextLength(n));
    };
    // A string against a non-NULL value of another type cannot be ordered, so all four ordering
    // operators give false.
    if ((!ls && !l.FIsNull) || (!rs && !r.FIsNull)) {
      SetExpTokenBoolean(result, false);
      return;
    }
    int cmp = CompareLocaleStrings(locale, text(l, ls), text(r, rs), false, 0);
    SetExpTokenBoolean(result, ApplyComparison(op, cmp));
    return;
  }
  // NULL behaves as a value equal only to itself, and the outcome is never NULL: NULL = NULL and
  // NULL >= NULL are true, NULL <> 5 is true, NULL > 5 and NULL <= 5 are false.
  if (l.FIsNull || r.FIsNull) {
    bool both = l.FIsNull && r.FIsNull;
    bool value = false;
    switch (op) {
      case eoEQ: value = both; break;
      case eoNE: value = !both; break;
      case eoGE: case eoLE: value = both; break;
      default: value = false; break;
    }
    SetExpTokenBoolean(result, value);
    return;
  }
  int cmp = 0;
  if (!CompareValues(l, r, locale, cmp)) {
    // No rule for the pair: the values are unequal and unordered.
    SetExpTokenBoolean(result, op == eoNE);
    return;
  }
  SetExpTokenBoolean(result, ApplyComparison(op, cmp));
}

void Concatenate(const TExpToken& l, const TExpToken& r, TExpToken& result) {
  // A NULL operand or one that is not a string adds no characters, so 'ab' + NULL gives 'ab'
  // rather than NULL.
  std::size_t ln = IsStringType(l.FDataType) && !l.FIsNull ? ExpTokenTextLength(l) : 0;
  std::size_t rn = IsStringType(r.FDataType) && !r.FIsNull ? ExpTokenTextLength(r) : 0;
  if (ln + rn == 0) {
    // The language has no empty string apart from NULL.
    SetExpTokenNull(result);
    return;
  }
  // One byte is kept for the terminating zero, so the buffer must hold at least one byte. The left
  // text has priority and the right one is cut: with a 10-byte buffer, 6 and 5 characters are
  // stored as 6 and 3.
  std::size_t room = static_cast<std::size_t>(result.ValueBufferSize()) - 1;
  std::uint8_t* out = result.Value();
  std::size_t lcopy = std::min(ln, room);
  std::size_t rcopy = std::min(rn, room - lcopy);
  // The result may be one of the operands (CONCAT takes over its first
  // argument), so move rather than copy.
  std::memmove(out, l.Value(), lcopy);
  std::memmove(out + lcopy, r.Value(), rcopy);
  out[lcopy + rcopy] = 0;
  // A BLOB's size counts the terminating zero, so 5 characters give a DataSize of 6.
  if (result.FDataType == dtBLOB) result.SetDataSize(static_cast<std::int32_t>(lcopy + rcopy + 1));
}

// Date, time and timestamp arithmetic; false when the pair has no rule.
bool DateTimeArithmetic(TExpOperator op, const TExpToken& l, const TExpToken& r, Number& out) {
  TEngineDataType lt = l.FDataType, rt = r.FDataType;
  const std::uint8_t* lv = l.Value();
  const std::uint8_t* rv = r.Value();
  // Additions and subtractions on DATE and TIME run in unsigned 32-bit arithmetic, where wrapping
  // is defined, and wrap32 then restores the sign. Only the low 32 bits of a LARGEINT operand take
  // part.
  auto low32 = [](std::int64_t v) { return static_cast<std::uint32_t>(v); };
  auto wrap32 = [](std::uint32_t v) { return static_cast<std::int64_t>(static_cast<std::int32_t>(v)); };
  bool li = IsIntegerType(lt), ri = IsIntegerType(rt);
  if (op == eoADD) {
    // Addition accepts the integer on either side, so the operands are sorted into a date part and
    // an integer part. Two date values cannot be added.
    const TExpToken* dt = li ? &r : &l;
    const TExpToken* in = li ? &l : &r;
    if (!(li || ri) || !IsDateTimeType(dt->FDataType)) return false;
    std::int64_t n = LoadInteger(in->FDataType, in->Value());
    if (dt->FDataType == dtTIMESTAMP) {
      // The integer is added in the unit of the date operand: milliseconds for a TIMESTAMP here,
      // days for a DATE in the branch below.
      out = FloatNumber(static_cast<long double>(DecodeDouble(dt->Value())) + static_cast<long double>(n));
    } else {
      out = IntNumber(wrap32(low32(DecodeInt32(dt->Value())) + low32(n)));
    }
    return true;
  }
  if (op != eoSUB) return false;
  if (IsDateTimeType(lt) && ri) {
    std::int64_t n = LoadInteger(rt, rv);
    if (lt == dtTIMESTAMP) {
      out = FloatNumber(static_cast<long double>(DecodeDouble(lv)) - static_cast<long double>(n));
    } else {
      out = IntNumber(wrap32(low32(DecodeInt32(lv)) - low32(n)));
    }
    return true;
  }
  // The difference keeps the operands' unit, so DATE - DATE is a number of days. Once a TIMESTAMP
  // takes part, the branch below gives milliseconds.
  if (lt == rt && (lt == dtDATE || lt == dtTIME)) {
    out = IntNumber(wrap32(low32(DecodeInt32(lv)) - low32(DecodeInt32(rv))));
    return true;
  }
  if (IsDateTimeType(lt) && IsDateTimeType(rt) && (lt == dtTIMESTAMP || rt == dtTIMESTAMP)) {
    // Unlike the comparison rule, this also accepts TIME, whose value is taken as milliseconds as
    // it stands. DATE 2 minus TIMESTAMP 86400000 gives 172800000 - 86400000 = 86400000.
    auto msecs = [](TEngineDataType t, const std::uint8_t* v) -> long double {
      if (t == dtTIMESTAMP) return DecodeDouble(v);
      if (t == dtDATE) return static_cast<long double>(DecodeInt32(v)) * kMSecsPerDayF;
      return DecodeInt32(v);
    };
    out = FloatNumber(msecs(lt, lv) - msecs(rt, rv));
    return true;
  }
  return false;
}

// Integer arithmetic (32-bit, 64-bit when a LARGEINT takes part); false for a
// zero divisor.
bool IntegerArithmetic(TExpOperator op, std::int64_t a, std::int64_t b, bool wide, Number& out) {
  // Division leaves the integers at once: 7 / 2 is the float 3.5, and only StoreNumber cuts it if
  // the result type is an integer.
  if (op == eoDIV) {
    if (b == 0) return false;
    out = FloatNumber(static_cast<long double>(a) / static_cast<long double>(b));
    return true;
  }
  if (wide) {
    // Unsigned operands make overflow wrap, where signed overflow would be undefined behaviour.
    auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
    switch (op) {
      case eoADD: out = IntNumber(static_cast<std::int64_t>(ua + ub)); return true;
      case eoSUB: out = IntNumber(static_cast<std::int64_t>(ua - ub)); return true;
      case eoMUL: out = IntNumber(static_cast<std::int64_t>(ua * ub)); return true;
      case eoMOD:
        if (b == 0) return false;
        // The smallest 64-bit integer divided by -1 overflows, which is undefined for % as well
        // and can trap. Any remainder by -1 is 0, so the division is skipped.
        out = IntNumber(b == -1 ? 0 : a % b);
        return true;
      default: return false;
    }
  }
  // Without a LARGEINT everything is done in 32 bits: 2147483647 + 1 gives -2147483648.
  auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
  auto wrap = [](std::uint32_t v) { return IntNumber(static_cast<std::int32_t>(v)); };
  switch (op) {
    case eoADD: out = wrap(ua + ub); return true;
    case eoSUB: out = wrap(ua - ub); return true;
    case eoMUL: out = wrap(ua * ub); return true;
    case eoMOD: {
      auto x = static_cast<std::int32_t>(ua), y = static_cast<std::int32_t>(ub);
      if (y == 0) return false;
      out = IntNumber(y == -1 ? 0 : x % y);
      return true;
    }
    default: return false;
  }
}

// BCD arithmetic with an integer or another BCD, exact on currency values;
// false for a zero divisor.
bool CurrencyArithmetic(TExpOperator op, const TExpToken& l, const TExpToken& r, Number& out) {
  bool lb = l.FDataType == dtBCD, rb = r.FDataType == dtBCD;
  // The result takes the decimals of the left operand when that is BCD, otherwise those of the
  // right.
  std::uint8_t decimals = lb ? l.FDataDecimals : r.FDataDecimals;
  int128 scale = kCurrencyScale;
  // A BCD operand is loaded already scaled by 10,000, an integer unscaled. Each case below
  // therefore has to bring the scale of its result back to exactly one factor of 10,000.
  int128 a = lb ? int128(LoadCurrency(l.Value())) : int128(LoadInteger(l.FDataType, l.Value()));
  int128 b = rb ? int128(LoadCurrency(r.Value())) : int128(LoadInteger(r.FDataType, r.Value()));
  int128 v = 0;
  switch (op) {
    case eoADD: case eoSUB: {
      int128 x = lb ? a : a * scale;
      int128 y = rb ? b : b * scale;
      v = op == eoADD ? x + y : x - y;
      break;
    }
    case eoMUL:
      // Two scaled factors carry the scale twice, so one is divided out: 1.5 * 2.5 is 15000 *
      // 25000 / 10000 = 37500, or 3.75. With an integer factor the product has the right scale
      // already and needs no rounding.
      v = (lb && rb) ? RoundDivHalfEven(a * b, scale) : a * b;
      break;
    case eoDIV:
      if (b == 0) return false;
      if (lb && rb) {
        // The two scales cancel in the quotient, so one is put back first: 10 / 4 is 100000 *
        // 10000 / 40000 = 25000, or 2.5.
        v = RoundDivHalfEven(a * scale, b);
      } else if (lb) {
        v = RoundDivHalfEven(a, b);
      } else {
        // The dividend needs its own scale plus the one the divisor cancels: 1 / 0.5 is 1 * 10000
        // * 10000 / 5000 = 20000, or 2. The 128-bit type leaves room for both factors with any
        // 64-bit integer.
        v = RoundDivHalfEven(a * scale * scale, b);
      }
      break;
    case eoMOD: {
      // MOD works on whole numbers: BCD operands count by their integral part.
      std::int64_t x = static_cast<std::int64_t>(lb ? a / scale : a);
      // A BCD divisor below one in size counts as 0, so 7 MOD 0.5 gives NULL, while 7.9 MOD 3
      // works out as 7 % 3 = 1.
      std::int64_t y = static_cast<std::int64_t>(rb ? b / scale : b);
      return IntegerArithmetic(eoMOD, x, y, true, out);
    }
    default:
      return false;
  }
  out = CurrNumber(CheckedCurrency(v), decimals);
  return true;
}

// Float arithmetic (an operand FLOAT) in extended precision; false for a zero
// divisor.
bool FloatArithmetic(TExpOperator op, const TExpToken& l, const TExpToken& r, Number& out) {
  // At most one operand is BCD here, because EvaluateArithmetic sends a pair this way only when
  // one side is FLOAT. The formulas below rely on that.
  bool lb = l.FDataType == dtBCD, rb = r.FDataType == dtBCD;
  // A BCD operand takes part as its currency value (ten-thousandths).
  long double a = lb ? static_cast<long double>(LoadCurrency(l.Value())) : ExpValueToFloat(l.FDataType, l.Value());
  long double b = rb ? static_cast<long double>(LoadCurrency(r.Value())) : ExpValueToFloat(r.FDataType, r.Value());
  long double v = 0;
  switch (op) {
    case eoADD:
      // The other operand is raised to ten-thousandths and the sum is scaled down once: BCD 1.5 +
      // 0.25 is (15000 + 2500) / 10000 = 1.75.
      v = lb ? (a + b * kScale) / kScale : rb ? (a * kScale + b) / kScale : a + b;
      break;
    case eoSUB:
      v = lb ? (a - b * kScale) / kScale : rb ? (a * kScale - b) / kScale : a - b;
      break;
    case eoMUL:
      v = (lb || rb) ? a * b / kScale : a * b;
      break;
    case eoDIV:
      if (b == 0) return false;
      // A scaled dividend leaves a quotient 10,000 times too large, a scaled divisor one that much
      // too small: 3 / BCD 1.5 is 3 / 15000 * 10000 = 2.
      v = lb ? a / b / kScale : rb ? a / b * kScale : a / b;
      break;
    case eoMOD: {
      std::int64_t x = lb ? static_cast<std::int64_t>(a) / kCurrencyScale : TruncateToInt64(a);
      std::int64_t y = rb ? static_cast<std::int64_t>(b) / kCurrencyScale : TruncateToInt64(b);
      return IntegerArithmetic(eoMOD, x, y, true, out);
    }
    default:
      return false;
  }
  // Called only for its check; the returned Double is dropped and the extended value is kept. A
  // NaN or a value too large for a Double thus raises here whatever type the result has.
  CheckedFloatResult(v);
  out = FloatNumber(v);
  return true;
}

void EvaluateArithmetic(TExpOperator op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  TEngineDataType lt = l.FDataType, rt = r.FDataType;
  // Concatenation is decided before the NULL test, since a NULL operand must not turn the whole
  // text into NULL.
  if (op == eoADD && (IsStringType(lt) || IsStringType(rt))) {
    Concatenate(l, r, result);
    return;
  }
  if (l.FIsNull || r.FIsNull) {
    SetExpTokenNull(result);
    return;
  }
  Number n;
  bool ok = false;
  // The order of these tests sets the coercion: a date type outranks FLOAT, FLOAT outranks BCD,
  // and BCD outranks the integers. The helpers depend on it to know which pairs can reach them.
  if (IsDateTimeType(lt) || IsDateTimeType(rt)) {
    ok = DateTimeArithmetic(op, l, r, n);
  } else if (lt == dtFLOAT || rt == dtFLOAT) {
    ok = FloatArithmetic(op, l, r, n);
  } else if (lt == dtBCD || rt == dtBCD) {
    ok = CurrencyArithmetic(op, l, r, n);
  } else if (IsIntegerType(lt) && IsIntegerType(rt)) {
    ok = IntegerArithmetic(op, LoadInteger(lt, l.Value()), LoadInteger(rt, r.Value()),
                           lt == dtLARGEINT || rt == dtLARGEINT, n);
  }
  if (!ok) {
    // Zero divisor (or a pair without a rule): NULL, with a clean buffer.
    SetExpTokenNull(result);
    return;
  }
  StoreNumber(result, n);
}

}  // namespace

std::size_t ExpTokenTextLength(const TExpToken& node) {
  std::size_t limit = static_cast<std::size_t>(node.ValueBufferSize());
  // A negative DataSize on a BLOB is not taken as a length; the buffer size alone is the limit
  // then. With a 20-byte buffer and DataSize 6, "hello" and its zero give 5.
  if (node.FDataType == dtBLOB && node.DataSize() >= 0) {
    limit = std::min(limit, static_cast<std::size_t>(node.DataSize()));
  }
  const void* zero = std::memchr(node.Value(), 0, limit);
  return zero == nullptr ? limit : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - node.Value());
}

void SetExpTokenNull(TExpToken& node) {
  // The whole buffer is cleared, not just the flag, because some readers look at the bytes without
  // testing FIsNull: the ordering comparisons read a NULL string as empty text this way.
  node.FIsNull = true;
  std::memset(node.Value(), 0, static_cast<std::size_t>(node.ValueBufferSize()));
}

void SetExpTokenBoolean(TExpToken& node, bool value) {
  // FIsNull is not touched, so the caller passes a node whose flag is already clear.
  EncodeFixed16(node.Value(), value ? 1 : 0);
}

bool ExpTokenIsTrue(const TExpToken& node) {
  if (node.FIsNull) return false;
  // An integer condition (IF, CASE WHEN) holds when it is not 0 in its own
  // width: 65536 or 2^32 is as true as 1.
  switch (node.FDataType) {
    case dtINTEGER: return DecodeFixed32(node.Value()) != 0;
    case dtLARGEINT: return DecodeInt64(node.Value()) != 0;
    default: return DecodeFixed16(node.Value()) != 0;
  }
}

double CheckedFloatResult(long double value) {
  if (std::isnan(value)) RaiseFloatError(false);
  // An extended value can be finite and still exceed what a Double holds, so the limits are tested
  // as well as infinity.
  if (std::isinf(value) || value > DBL_MAX || value < -DBL_MAX) RaiseFloatError(true);
  return static_cast<double>(value);
}

void RaiseCurrencyOverflow() {
  GetEngineBase().RaiseError(VEDRIX_SQLEXEC, {.Message = "BCD value out of range"});
}

std::int32_t ExpValueToInteger(TEngineDataType DataType, const std::uint8_t* Value) {
  switch (DataType) {
    case dtSMALLINT: return DecodeInt16(Value);
    case dtWORD: return DecodeFixed16(Value);
    case dtINTEGER: return DecodeInt32(Value);
    // Keeps the low 32 bits and reads them as signed: 4294967297 becomes 1.
    case dtLARGEINT: return static_cast<std::int32_t>(static_cast<std::uint32_t>(DecodeInt64(Value)));
    default: return 0;
  }
}

long double ExpValueToFloat(TEngineDataType DataType, const std::uint8_t* Value) {
  switch (DataType) {
    case dtSMALLINT: case dtWORD: case dtINTEGER: case dtLARGEINT:
      return static_cast<long double>(LoadInteger(DataType, Value));
    case dtFLOAT: return DecodeDouble(Value);
    case dtBCD: return static_cast<long double>(LoadCurrency(Value)) / kScale;
    default: return 0;
  }
}

void EvaluateUnaryOperator(TExpOperator op, const TExpToken& operand, TExpToken& result) {
  if (op == eoNOT) {
    // A NULL operand reads as false, so NOT NULL is true. The signs below give NULL for it
    // instead.
    SetExpTokenBoolean(result, !ExpTokenIsTrue(operand));
    return;
  }
  if (op != eoMINUS && op != eoPLUS) return;
  if (operand.FIsNull) {
    SetExpTokenNull(result);
    return;
  }
  bool minus = op == eoMINUS;
  const std::uint8_t* v = operand.Value();
  std::uint8_t* out = result.Value();
  // The value is written in the operand's own width, without the conversion StoreNumber does, so
  // the result node must have the operand's type.
  switch (operand.FDataType) {
    case dtSMALLINT: case dtWORD: {
      auto x = DecodeFixed16(v);
      // Negating in unsigned arithmetic wraps instead of overflowing: a SMALLINT of -32768 stays
      // -32768. The wider integer cases work the same way.
      EncodeFixed16(out, minus ? static_cast<std::uint16_t>(0u - x) : x);
      return;
    }
    case dtINTEGER: case dtDATE: case dtTIME: {
      auto x = DecodeFixed32(v);
      EncodeFixed32(out, minus ? 0u - x : x);
      return;
    }
    case dtLARGEINT: {
      auto x = DecodeFixed64(v);
      EncodeFixed64(out, minus ? 0ull - x : x);
      return;
    }
    case dtFLOAT: case dtTIMESTAMP: {
      double x = DecodeDouble(v);
      EncodeDouble(out, minus ? -x : x);
      return;
    }
    case dtBCD: {
      Currency c = LoadCurrency(v);
      if (minus) {
        // The smallest currency value has no positive counterpart in 64 bits, so it raises before
        // the negation could overflow.
        if (c == std::numeric_limits<Currency>::min()) RaiseCurrencyOverflow();
        c = -c;
      }
      if (!CurrToBCDValue(operand.FDataDecimals, c, out)) RaiseCurrencyOverflow();
      return;
    }
    default:
      return;
  }
}

void EvaluateBinaryOperator(TExpOperator op, const TExpToken& left, const TExpToken& right,
                            TExpToken& result, std::int32_t LocaleID) {
  switch (op) {
    case eoEQ: case eoNE: case eoGT: case eoLT: case eoGE: case eoLE:
      EvaluateComparison(op, left, right, result, LocaleID);
      return;
    case eoAND:
      // Both operands are evaluated already, so nothing is skipped by the short circuit. NULL
      // counts as false, which makes NULL AND TRUE false and NULL OR TRUE true, never NULL.
      SetExpTokenBoolean(result, ExpTokenIsTrue(left) && ExpTokenIsTrue(right));
      return;
    case eoOR:
      SetExpTokenBoolean(result, ExpTokenIsTrue(left) || ExpTokenIsTrue(right));
      return;
    case eoADD: case eoSUB: case eoMUL: case eoDIV: case eoMOD:
      EvaluateArithmetic(op, left, right, result);
      return;
    default:
      return;
  }
}

void EvaluateCompareOperator(TExpOperator op, std::int32_t PartialLength, bool CaseInsensitive,
                             const TExpToken& left, const TExpToken& right, TExpToken& result,
                             std::int32_t LocaleID) {
  if (op != eoEQ && op != eoNE) return;
  bool equal;
  if (left.FIsNull || right.FIsNull) {
    // The same NULL rule as for plain equality: two NULLs are equal, and one NULL differs from any
    // value.
    equal = left.FIsNull && right.FIsNull;
  } else if (IsStringType(left.FDataType) && IsStringType(right.FDataType)) {
    std::string_view a(reinterpret_cast<const char*>(left.Value()), ExpTokenTextLength(left));
    std::string_view b(reinterpret_cast<const char*>(right.Value()), ExpTokenTextLength(right));
    equal = CompareLocaleStrings(LocaleID, a, b, CaseInsensitive, PartialLength) == 0;
  } else {
    equal = false;
  }
  SetExpTokenBoolean(result, op == eoEQ ? equal : !equal);
}

}  // namespace vedrix
