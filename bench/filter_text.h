// Shared by the expression benchmarks: a filter text turned into a
// type-checked tree the way a table's filter is prepared.
#pragma once

#include <string>

#include "engine/lib/error_codes.h"
#include "engine/expr/parser.h"
#include "engine/expr/verifier.h"

namespace vedrix::bench {

// Parses `text` with the filter options and type-checks it, resolving the
// columns through `resolve`; raises the filter's engine error for bad text.
inline TExpTokenPtr ParseCheckedFilter(const std::string& text, pVerifyFieldCallback resolve,
                                       bool transform_booleans) {
  TExpressionParser parser;
  parser.FErrorCode = VEDRIX_INVALIDFILTER;
  parser.FErrorContext = "filter expression";
  parser.SetExpression(text, 1, 1);
  parser.NextToken();
  TExpTokenPtr root = parser.ParseWholeExpression(kFilterParseOptions);
  TExpressionVerifier verifier;
  verifier.FErrorCode = VEDRIX_INVALIDFILTER;
  verifier.FErrorContext = "filter expression";
  verifier.SetFieldCallback(nullptr, resolve);
  verifier.VerifyExpression(root.get(), transform_booleans, true);
  return root;
}

}  // namespace vedrix::bench
