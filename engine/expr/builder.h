// BuildEvaluationTree: makes the evaluation copy of a type-checked
// expression tree - column-free sub-trees folded into constants, string
// prefix comparisons ("Ab*" in a partial-match filter, LIKE 'Ab%') rewritten
// into etCOMPARE nodes with a partial length, case-insensitive filters turned
// into case-insensitive comparisons - and the small tree tools the filter
// optimiser and the SQL engine share.
//
// Guarantees:
// - the source tree is never changed; the copy is a tree of new nodes;
// - sub-trees that read a column (a sub-select counts as one) or hold an
//   aggregate are never folded; a column-free sub-tree whose evaluation
//   raises is kept unfolded, so the error comes only for a record that
//   reaches it (IF(A > 0 THEN 1 ELSE SQRT(-1)) builds);
// - CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP folded in one build all
//   see one instant; every folded sub-tree is evaluated exactly once;
// - folding never changes the outcome of a comparison: a constant is
//   converted to its partner's type only when the converted value is equal to
//   the original (an INTEGER column against 3.9 or 3000000000 keeps the
//   constant as written, and the comparison answers mathematically); a
//   boolean constant against a number stays a boolean, so that the two
//   compare as truth values whichever side the constant stands on;
// - a prefix rewrite is made only when the prefix comparison answers exactly
//   what the pattern matcher would; other patterns stay LIKE or whole-string
//   comparisons;
// - left-deep operator chains are built without recursion.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expr/builtins.h"
#include "engine/expr/token.h"

namespace vedrix {

// Returns the evaluation copy of `ExpToken`, or nullptr for nullptr or a
// root of kind etTUPLE or etNULL. Folding evaluates with ClientData,
// FieldCallback and LocaleID and no record. `CaseInsensitive`: string = and
// <> against constants ignore case; `NoPartialMatch`: a trailing "*" in a
// string constant is an ordinary character.
TExpTokenPtr BuildEvaluationTree(const TExpToken* ExpToken, void* ClientData,
                                 pEvaluateFieldCallback FieldCallback, std::int32_t LocaleID,
                                 bool CaseInsensitive, bool NoPartialMatch);

// Evaluates `SubTree` once (on a copy, with `ctx`) and returns a constant
// holding its value, converted to the type of `Partner` when the conversion
// is exact (see above). Partner nullptr: no conversion.
TExpTokenPtr EvaluateConstantSubTree(const TExpToken* Partner, const TExpToken& SubTree,
                                     TEvalContext& ctx);

// Converts one value for folding. Integer targets from FLOAT and BCD truncate
// toward zero; values outside the target range are clamped to its nearest
// bound with `Overflow` set. Answers false (nothing written) for a pair that
// has no conversion. `TargetValue` needs room for the target's width (34
// bytes for BCD).
bool ConvertExpValue(TEngineDataType SourceType, const std::uint8_t* SourceValue,
                     TEngineDataType TargetType, std::uint8_t TargetDecimals,
                     std::uint8_t* TargetValue, bool& Overflow);

// True when `Pattern` is a prefix followed only by `Wildcard` characters (the
// last of which is not escaped by `Escape`), or consists of wildcards only.
// `Escape` 0 means none.
bool IsPartialMatchPattern(std::string_view Pattern, char Wildcard, char Escape);

// Tree predicates (see the builder's source for which node kinds each looks
// through). nullptr answers false.
bool ExpTokenHasNot(const TExpToken* ExpToken);
bool ExpTokenHasField(const TExpToken* ExpToken);
bool ExpTokenHasFieldOutsideAggregate(const TExpToken* ExpToken);
bool ExpTokenHasConstant(const TExpToken* ExpToken);
bool ExpTokenHasTextSearch(const TExpToken* ExpToken);
bool ExpTokenHasAggregate(const TExpToken* ExpToken);

// The comparison that holds when the operands change sides (> and <, >= and
// <= exchange; every other operator stays).
void MirrorCompareOperator(TExpToken& ExpToken);
// Exchanges Left and Right; returns the node.
TExpToken& SwapExpTokenChildren(TExpToken& ExpToken);
// MirrorCompareOperator, then SwapExpTokenChildren: 5 < col becomes col > 5.
TExpToken& ReverseCompareToken(TExpToken& ExpToken);
// Exchanges the places of two sub-trees in their parents (UpperExpToken):
// each takes the other's Left or Right slot. Their UpperExpToken links are
// left as they are. Sub-trees without a parent, or not found in their
// parent's Left or Right slot, are left alone.
void SwapExpTokenSubTrees(TExpToken& ExpToken, TExpToken& OtherExpToken);
// Tree nullptr: Tree becomes Condition; otherwise a new AND node (boolean)
// with the old Tree as Left and Condition as Right.
void AppendAndCondition(TExpTokenPtr& Tree, TExpTokenPtr Condition);

}  // namespace vedrix
