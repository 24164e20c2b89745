// Predicates over expression nodes (see token_predicates.h).
#include "engine/expr/token_predicates.h"

namespace vedrix {

// Answers yes-or-no questions about a single expression node from its type and operator, with null
// giving false; the field test builds on the case-function test.
bool IsCaseFunctionToken(const TExpToken* Token) {
  return Token != nullptr && Token->FTokenType == etFUNC &&
         (Token->FTokenOperator == eoUPPER || Token->FTokenOperator == eoLOWER);
}

bool IsCaseFunctionOfField(const TExpToken* Token) {
  // The first test also rejects null, so Token can be dereferenced after it.
  if (!IsCaseFunctionToken(Token) || Token->ArgumentCount() != 1) return false;
  const TExpToken* argument = Token->GetArgumentExpToken(0);
  return argument != nullptr && argument->FTokenType == etFIELD;
}

bool IsTextSearchToken(const TExpToken* Token) {
  return Token != nullptr && Token->FTokenType == etFUNC && Token->FTokenOperator == eoTEXTSEARCH;
}

}  // namespace vedrix
