// Tests of the expression-node predicates shared by the filter optimiser,
// the full-text search and the evaluation tree builder.
#include "engine/expr/token_predicates.h"

#include <gtest/gtest.h>

namespace vedrix {
namespace {

// Builds bare nodes by hand, without parser or type checker, so that only node kind, operator and
// arguments can decide a predicate's answer. Node makes one token, Call hangs argument nodes under
// a function token, and the tests pass the results and null to the predicates.
TExpTokenPtr Node(TExpTokenType type, TExpOperator op) {
  auto node = std::make_unique<TExpToken>();
  node->FTokenType = type;
  node->FTokenOperator = op;
  return node;
}

// Arguments keep the order of the list, and an empty list gives a call without arguments.
TExpTokenPtr Call(TExpOperator op, std::vector<TExpTokenType> argument_types) {
  auto node = Node(etFUNC, op);
  for (TExpTokenType type : argument_types) node->AddArgumentExpToken(Node(type, eoNOTDEFINED));
  return node;
}

TEST(TokenPredicatesTest, CaseFunctions) {
  struct Case {
    const char* what;
    TExpTokenPtr node;
    bool case_function;
    bool of_field;
  };
  // A plain array lets the move-only node pointers be built in place; a std::vector filled from a
  // braced list would have to copy them.
  Case cases[] = {
      {"UPPER(column)", Call(eoUPPER, {etFIELD}), true, true},
      {"LOWER(column)", Call(eoLOWER, {etFIELD}), true, true},
      {"UPPER('x')", Call(eoUPPER, {etCONST}), true, false},
      {"UPPER() without argument", Call(eoUPPER, {}), true, false},
      {"UPPER with two arguments", Call(eoUPPER, {etFIELD, etFIELD}), true, false},
      {"LENGTH(column)", Call(eoLENGTH, {etFIELD}), false, false},
      {"unary node with UPPER operator", Node(etUNARY, eoUPPER), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsCaseFunctionToken(c.node.get()), c.case_function) << c.what;
    EXPECT_EQ(IsCaseFunctionOfField(c.node.get()), c.of_field) << c.what;
  }
  EXPECT_FALSE(IsCaseFunctionToken(nullptr));
  EXPECT_FALSE(IsCaseFunctionOfField(nullptr));
}

TEST(TokenPredicatesTest, TextSearch) {
  // The temporary tree lives until the end of the full expression, so the raw pointer stays valid
  // during the call.
  EXPECT_TRUE(IsTextSearchToken(Call(eoTEXTSEARCH, {etFIELD, etCONST}).get()));
  EXPECT_FALSE(IsTextSearchToken(Call(eoTEXTOCCURS, {etFIELD, etCONST}).get()));
  EXPECT_FALSE(IsTextSearchToken(Node(etBINARY, eoTEXTSEARCH).get()));
  EXPECT_FALSE(IsTextSearchToken(nullptr));
}

}  // namespace
}  // namespace vedrix
