// Text form of an expression tree: the text that plans, messages and derived
// filters show for a tree. Built iteratively, so any depth is fine.
#pragma once

#include <string>

#include "engine/expr/token.h"

namespace vedrix {

// The text form of the tree rooted at `root`; nullptr gives the empty text.
//   unary: NOT gives "NOT <operand>"; a sign gives its literal (which holds the
//     operand's source text);
//   binary and compare: "<left> <literal> <right>";
//   extended binary: "<arg0> <literal>" then " <arg>" for LIKE and sub-select
//     IN, " (a , b)" for IN lists, " <low> AND <high>" for BETWEEN;
//   function: "<literal>(" ... ")" with TRIM's side word, CAST's SQL type and
//     EXTRACT's unit word;
//   every other node: its literal.
std::string ExpTokenToText(const TExpToken* root);

}  // namespace vedrix
