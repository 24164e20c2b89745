// Small predicates over expression nodes that the filter optimiser, the
// full-text search and the evaluation tree builder share: is a node an
// UPPER/LOWER call (over a column), is it a TEXTSEARCH call.
#pragma once

#include "engine/expr/token.h"

namespace vedrix {

// A function node (etFUNC) whose operator is eoUPPER or eoLOWER.
bool IsCaseFunctionToken(const TExpToken* Token);

// As IsCaseFunctionToken, with exactly one argument, which is a column node
// (etFIELD).
bool IsCaseFunctionOfField(const TExpToken* Token);

// A function node with the operator eoTEXTSEARCH.
bool IsTextSearchToken(const TExpToken* Token);

}  // namespace vedrix
