// Tree tools of the evaluation tree builder: value conversion for folding,
// the partial-match pattern test, the tree predicates and the operand and
// sub-tree exchanges. Predicates walk with an explicit stack, so any tree
// depth is fine.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/lib/fixed_codec.h"
#include "platform/bcd.h"
#include "platform/date_utils.h"
#include "engine/expr/builder.h"

namespace vedrix {

namespace {

// Converts single values between engine types, tests wildcard patterns, searches expression trees
// and rearranges their nodes. ConvertExpValue works on encoded values in raw buffers and sends
// integer targets through a clamping helper, apart from a plain bit copy from dtSMALLINT to
// dtWORD. The tree predicates share AnyNode and differ in which node they look for and below which
// nodes they do not search. The exchange functions swap owning pointers or operators in place, so
// no node is copied.
bool IsIntegerType(TEngineDataType t) {
  return t == dtSMALLINT || t == dtINTEGER || t == dtWORD || t == dtLARGEINT;
}

// Widens each type to 64 bits so that callers need one range check. dtWORD and dtBOOLEAN share the
// unsigned 16-bit form; other types give 0, so callers check the type first.
std::int64_t LoadInteger(TEngineDataType t, const std::uint8_t* p) {
  switch (t) {
    case dtSMALLINT: return DecodeInt16(p);
    case dtWORD: case dtBOOLEAN: return DecodeFixed16(p);
    case dtINTEGER: return DecodeInt32(p);
    case dtLARGEINT: return DecodeInt64(p);
    default: return 0;
  }
}

// A numeric source (boolean as 1/0, integers, FLOAT, BCD) as an integer
// truncated toward zero, clamped to [lo, hi] with `overflow` set.
bool SourceToClampedInteger(TEngineDataType t, const std::uint8_t* v, std::int64_t lo,
                            std::int64_t hi, std::int64_t& out, bool& overflow) {
  long double x;
  if (t == dtBOOLEAN) {
    // A boolean skips the range test, since 0 and 1 fit every range passed in by ConvertExpValue.
    out = DecodeFixed16(v) != 0 ? 1 : 0;
    return true;
  }
  if (IsIntegerType(t)) {
    std::int64_t n = LoadInteger(t, v);
    // For a dtSMALLINT target, 40000 is stored as 32767 and -40000 as -32768, both with overflow
    // set.
    if (n < lo || n > hi) {
      overflow = true;
      n = n < lo ? lo : hi;
    }
    out = n;
    return true;
  }
  if (t == dtFLOAT) {
    x = DecodeDouble(v);
  } else if (t == dtBCD) {
    Currency c = 0;
    if (!TryBCDToCurrValue(v, c)) return false;
    out = c / kCurrencyScale;  // truncates toward zero
    if (out < lo || out > hi) {
      overflow = true;
      out = out < lo ? lo : hi;
    }
    return true;
  } else {
    return false;
  }
  // NaN compares false with both limits and would reach the integer cast, which is undefined for
  // it, so it is handled first.
  if (std::isnan(x)) {
    overflow = true;
    out = 0;
    return true;
  }
  // Truncating before the range test lets 32767.9 fit a dtSMALLINT as 32767, and -0.5 fit a dtWORD
  // as 0, without overflow.
  x = std::trunc(x);
  if (x < static_cast<long double>(lo)) {
    overflow = true;
    out = lo;
  } else if (x > static_cast<long double>(hi)) {
    overflow = true;
    out = hi;
  } else {
    out = static_cast<std::int64_t>(x);
  }
  return true;
}

// Depth-first search for a node satisfying `found`; `descend` says whether
// the children of a node that is not found are searched.
template <class Found, class Descend>
bool AnyNode(const TExpToken* root, Found found, Descend descend) {
  if (root == nullptr) return false;
  std::vector<const TExpToken*> stack{root};
  while (!stack.empty()) {
    const TExpToken* n = stack.back();
    stack.pop_back();
    // The node itself is tested before descend is asked, so a match counts even where its children
    // would not be searched.
    if (found(*n)) return true;
    switch (n->FTokenType) {
      case etUNARY: case etBINARY: case etCOMPARE:
        if (!descend(*n)) break;
        // The right child goes on first so that the left one is popped and searched first; the
        // argument loop below runs backwards for the same reason.
        if (n->RightExpToken() != nullptr) stack.push_back(n->RightExpToken());
        if (n->LeftExpToken() != nullptr) stack.push_back(n->LeftExpToken());
        break;
      case etEXTBINARY: case etFUNC:
        if (!descend(*n)) break;
        for (std::size_t i = n->ArgumentCount(); i-- > 0;) {
          if (const TExpToken* a = n->GetArgumentExpToken(i)) stack.push_back(a);
        }
        break;
      default:
        break;
    }
  }
  return false;
}

bool IsAggregateOperator(TExpOperator op) {
  switch (op) {
    case eoSUM: case eoRUNSUM: case eoCOUNT: case eoMIN: case eoMAX: case eoAVG:
    case eoSTDDEV: case eoLIST:
      return true;
    default:
      return false;
  }
}

// Finds the owning pointer by address. A child that is in neither the left nor the right slot
// gives nullptr.
std::unique_ptr<TExpToken>* ChildSlot(TExpToken& parent, const TExpToken& child) {
  if (parent.FLeftExpToken.get() == &child) return &parent.FLeftExpToken;
  if (parent.FRightExpToken.get() == &child) return &parent.FRightExpToken;
  return nullptr;
}

}  // namespace

// Returns false, with TargetValue untouched, when the pair of types has no conversion or a BCD
// source cannot be read. A value out of range still returns true and sets Overflow, which is never
// cleared here, so the caller must start it at false. Equal types are not a general copy:
// dtINTEGER to dtINTEGER works, dtFLOAT to dtFLOAT returns false.
bool ConvertExpValue(TEngineDataType SourceType, const std::uint8_t* SourceValue,
                     TEngineDataType TargetType, std::uint8_t TargetDecimals,
                     std::uint8_t* TargetValue, bool& Overflow) {
  TEngineDataType s = SourceType;
  const std::uint8_t* v = SourceValue;
  std::int64_t n = 0;
  switch (TargetType) {
    case dtDATE: {
      if (s != dtTIMESTAMP) return false;
      TTimeStamp stamp;
      // A timestamp that cannot be split counts as overflow, not as a missing conversion, and
      // stores date 0.
      if (!TrySplitTimeStampValue(DecodeDouble(v), stamp)) {
        Overflow = true;
        EncodeInt32(TargetValue, 0);
        return true;
      }
      EncodeInt32(TargetValue, stamp.Date);
      return true;
    }
    case dtBOOLEAN:
      if (!IsIntegerType(s)) return false;
      EncodeFixed16(TargetValue, LoadInteger(s, v) != 0 ? 1 : 0);
      return true;
    case dtSMALLINT:
      if (!SourceToClampedInteger(s, v, -32768, 32767, n, Overflow)) return false;
      EncodeInt16(TargetValue, static_cast<std::int16_t>(n));
      return true;
    case dtINTEGER:
      if (!SourceToClampedInteger(s, v, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max(), n, Overflow))
        return false;
      EncodeInt32(TargetValue, static_cast<std::int32_t>(n));
      return true;
    case dtWORD:
      // So -1 from a dtSMALLINT becomes 65535 without Overflow, while -1 from a dtINTEGER is
      // clamped to 0 with Overflow set.
      if (s == dtSMALLINT) {
        // The 16 bits are taken over as they are.
        EncodeFixed16(TargetValue, DecodeFixed16(v));
        return true;
      }
      if (!SourceToClampedInteger(s, v, 0, 65535, n, Overflow)) return false;
      EncodeFixed16(TargetValue, static_cast<std::uint16_t>(n));
      return true;
    case dtLARGEINT:
      if (!SourceToClampedInteger(s, v, std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max(), n, Overflow))
        return false;
      EncodeInt64(TargetValue, n);
      return true;
    case dtFLOAT:
      if (IsIntegerType(s)) {
        // A double holds integers exactly only up to 2 to the power 53, so larger dtLARGEINT
        // values may be rounded without Overflow.
        EncodeDouble(TargetValue, static_cast<double>(LoadInteger(s, v)));
        return true;
      }
      if (s == dtBCD) {
        Currency c = 0;
        if (!TryBCDToCurrValue(v, c)) return false;
        EncodeDouble(TargetValue, CurrToFloat(c));
        return true;
      }
      return false;
    case dtBCD: {
      Currency c = 0;
      if (IsIntegerType(s)) {
        // Currency is the intermediate form for BCD targets, so its range limits the result too; a
        // value beyond it becomes the nearest end of that range.
        if (!TryIntToCurr(LoadInteger(s, v), c)) {
          Overflow = true;
          c = LoadInteger(s, v) < 0 ? std::numeric_limits<Currency>::min()
                                    : std::numeric_limits<Currency>::max();
        }
      } else if (s == dtFLOAT) {
        double f = DecodeDouble(v);
        if (!TryFloatToCurr(f, c)) {
          Overflow = true;
          c = f < 0 ? std::numeric_limits<Currency>::min() : std::numeric_limits<Currency>::max();
        }
      } else {
        return false;
      }
      if (!CurrToBCDValue(TargetDecimals, c, TargetValue)) {
        Overflow = true;
        return true;
      }
      return true;
    }
    case dtTIMESTAMP:
      if (s != dtDATE) return false;
      // The date's day number is turned into milliseconds, with no time of day added.
      EncodeDouble(TargetValue, static_cast<double>(DecodeInt32(v)) * kMSecsPerDay);
      return true;
    default:
      return false;
  }
}

// Looks for a fixed prefix followed only by wildcards at the end. With % as wildcard and backslash
// as escape, abc% gives true, while abc, a%b and abc\% give false. A zero Escape means there is no
// escape character.
bool IsPartialMatchPattern(std::string_view Pattern, char Wildcard, char Escape) {
  const std::size_t len = Pattern.size();
  if (len == 0) return false;
  const char w = Wildcard, e = Escape;
  // Positions below are 1-based, as p(i) = Pattern[i - 1].
  auto at = [&](std::size_t i) { return Pattern[i - 1]; };
  auto escaped = [&](std::size_t i) { return i >= 2 && at(i - 1) == e && e != '\0'; };
  auto next_w = [&](std::size_t from) -> std::size_t {  // first w at or after `from`, 0 when none
    for (std::size_t i = from; i <= len; ++i) {
      if (at(i) == w) return i;
    }
    return 0;
  };
  // A pattern that starts with the wildcard has no prefix, so it passes only if it is wildcards
  // throughout: %% is true, %abc is false.
  if (at(1) == w && e != w) {
    for (char c : Pattern) {
      if (c != w) return false;
    }
    return true;
  }
  std::size_t cur = next_w(1);
  if (cur == 0) return false;
  if (cur == len) return !(len > 2 && escaped(cur));
  // Steps over wildcards that are escaped or directly followed by another. In a\%b% the one at
  // position 3 is escaped, so the search moves to position 5, the end, and gives true. In a%%b it
  // stops at position 3, before b, and gives false.
  while ((cur < len && at(cur + 1) == w) || (cur >= 3 && escaped(cur))) {
    std::size_t next = next_w(cur + 1);
    if (next == 0 || next == len) return next != 0 && next >= 3 && !escaped(next);
    cur = next;
  }
  return false;
}

// The search does not go below unary nodes, so a NOT under a sign is not found.
bool ExpTokenHasNot(const TExpToken* ExpToken) {
  return AnyNode(
      ExpToken, [](const TExpToken& n) { return n.FTokenType == etUNARY && n.FTokenOperator == eoNOT; },
      [](const TExpToken& n) { return n.FTokenType != etUNARY; });
}

bool ExpTokenHasField(const TExpToken* ExpToken) {
  return AnyNode(
      ExpToken, [](const TExpToken& n) { return n.FTokenType == etFIELD; },
      [](const TExpToken&) { return true; });
}

// Arguments of aggregates are not searched: SUM(a) gives false, while SUM(a) + b gives true
// because of b.
bool ExpTokenHasFieldOutsideAggregate(const TExpToken* ExpToken) {
  return AnyNode(
      ExpToken, [](const TExpToken& n) { return n.FTokenType == etFIELD; },
      [](const TExpToken& n) {
        return !(n.FTokenType == etFUNC && IsAggregateOperator(n.FTokenOperator));
      });
}

bool ExpTokenHasConstant(const TExpToken* ExpToken) {
  return AnyNode(
      ExpToken, [](const TExpToken& n) { return n.FTokenType == etCONST; },
      [](const TExpToken&) { return true; });
}

bool ExpTokenHasTextSearch(const TExpToken* ExpToken) {
  return AnyNode(
      ExpToken,
      [](const TExpToken& n) { return n.FTokenType == etFUNC && n.FTokenOperator == eoTEXTSEARCH; },
      [](const TExpToken&) { return true; });
}

// Comparisons are not searched, so an aggregate that appears only inside one, as in SUM(a) > 1,
// gives false.
bool ExpTokenHasAggregate(const TExpToken* ExpToken) {
  return AnyNode(
      ExpToken,
      [](const TExpToken& n) {
        return n.FTokenType == etFUNC && IsAggregateOperator(n.FTokenOperator);
      },
      [](const TExpToken& n) { return n.FTokenType != etCOMPARE; });
}

// This is the operator for exchanged operands, not the negation: > becomes <, not <=. Operators
// not listed, such as equality, stay as they are. The meaning is kept only if the operands are
// swapped as well.
void MirrorCompareOperator(TExpToken& ExpToken) {
  switch (ExpToken.FTokenOperator) {
    case eoGT: ExpToken.FTokenOperator = eoLT; break;
    case eoLT: ExpToken.FTokenOperator = eoGT; break;
    case eoGE: ExpToken.FTokenOperator = eoLE; break;
    case eoLE: ExpToken.FTokenOperator = eoGE; break;
    default: break;
  }
}

// Both children keep the same parent, so their upper links stay right.
TExpToken& SwapExpTokenChildren(TExpToken& ExpToken) {
  std::swap(ExpToken.FLeftExpToken, ExpToken.FRightExpToken);
  return ExpToken;
}

// Doing both steps keeps the result of the comparison: 5 > x becomes x < 5.
TExpToken& ReverseCompareToken(TExpToken& ExpToken) {
  MirrorCompareOperator(ExpToken);
  return SwapExpTokenChildren(ExpToken);
}

void SwapExpTokenSubTrees(TExpToken& ExpToken, TExpToken& OtherExpToken) {
  if (&ExpToken == &OtherExpToken) return;
  TExpToken* parent = ExpToken.FUpperExpToken;
  TExpToken* other_parent = OtherExpToken.FUpperExpToken;
  // A root has no parent slot to exchange, so the call then changes nothing.
  if (parent == nullptr || other_parent == nullptr) return;
  std::unique_ptr<TExpToken>* slot = ChildSlot(*parent, ExpToken);
  std::unique_ptr<TExpToken>* other_slot = ChildSlot(*other_parent, OtherExpToken);
  // Both slots must be found before anything moves, so a failed lookup leaves both trees as they
  // were.
  if (slot == nullptr || other_slot == nullptr) return;
  // Ownership changes hands here. Neither node may lie below the other, or a node would end up
  // owning itself through its own subtree.
  std::swap(*slot, *other_slot);
}

// Takes ownership of Condition. Starting from an empty tree, adding a, b and c gives a, then a AND
// b, then (a AND b) AND c, so the newest condition is the right child of the root.
void AppendAndCondition(TExpTokenPtr& Tree, TExpTokenPtr Condition) {
  if (Tree == nullptr) {
    Tree = std::move(Condition);
    return;
  }
  auto node = std::make_unique<TExpToken>();
  node->FTokenType = etBINARY;
  node->FTokenOperator = eoAND;
  node->FTokenLiteral = "AND";
  node->FDataType = dtBOOLEAN;
  // Matches the 16-bit form in which booleans are encoded.
  node->SetDataSize(2);
  // The upper links are set while Tree and Condition still hold their nodes; after the moves below
  // both are null.
  Tree->FUpperExpToken = node.get();
  if (Condition != nullptr) Condition->FUpperExpToken = node.get();
  node->SetLeftExpToken(std::move(Tree));
  node->SetRightExpToken(std::move(Condition));
  // The caller's pointer now holds the new AND node, so a raw pointer kept to the old root refers
  // to its left child.
  Tree = std::move(node);
}

}  // namespace vedrix
