// ExpTokenToText: the text form of a tree, produced with an explicit work
// stack of pending texts and pending nodes.
#include "engine/expr/tree_text.h"

#include <variant>
#include <vector>

#include "engine/expr/sql_text.h"

namespace vedrix {

namespace {

// Turns an expression tree into text without recursion. The main loop keeps a stack whose items
// are either finished text or nodes still to be written: popped text is appended to the output,
// and a popped node is replaced by its own texts and children. Depth therefore costs heap memory,
// not call stack. The unit-word helper returns null for an operator that is not one of the EXTRACT
// forms, and the function case uses that null to fall through to the plain argument list.
const char* ExtractUnitWord(TExpOperator op) {
  switch (op) {
    case eoEXTRACTYEAR: return "YEAR";
    case eoEXTRACTMONTH: return "MONTH";
    case eoEXTRACTWEEK: return "WEEK";
    case eoEXTRACTDAY: return "DAY";
    case eoEXTRACTDAYOFWEEK: return "DAYOFWEEK";
    case eoEXTRACTDAYOFYEAR: return "DAYOFYEAR";
    case eoEXTRACTHOUR: return "HOUR";
    case eoEXTRACTMINUTE: return "MINUTE";
    case eoEXTRACTSECOND: return "SECOND";
    case eoEXTRACTMSECOND: return "MSECOND";
    default: return nullptr;
  }
}

}  // namespace

std::string ExpTokenToText(const TExpToken* root) {
  using Item = std::variant<const TExpToken*, std::string>;
  std::string out;
  std::vector<Item> stack{root};
  while (!stack.empty()) {
    // The item is moved out before pop_back destroys its slot; the text pointer below refers to
    // this local copy.
    Item item = std::move(stack.back());
    stack.pop_back();
    if (auto* text = std::get_if<std::string>(&item)) {
      out += *text;
      continue;
    }
    const TExpToken* node = std::get<const TExpToken*>(item);
    // A missing child writes nothing, so only the text around it remains.
    if (node == nullptr) continue;
    // Items to emit, in order; pushed reversed below.
    std::vector<Item> parts;
    auto arg = [node](std::size_t i) -> Item { return node->GetArgumentExpToken(i); };
    switch (node->FTokenType) {
      case etUNARY:
        if (node->FTokenOperator == eoNOT) {
          parts = {node->FTokenLiteral + " ", node->LeftExpToken()};
        } else {
          parts = {node->FTokenLiteral};
        }
        break;
      case etBINARY:
      case etCOMPARE:
        parts = {node->LeftExpToken(), " " + node->FTokenLiteral + " ", node->RightExpToken()};
        break;
      case etEXTBINARY: {
        parts = {arg(0), " " + node->FTokenLiteral};
        std::size_t n = node->ArgumentCount();
        switch (node->FTokenOperator) {
          case eoIN:
          case eoNOTIN:
            parts.push_back(std::string(" ("));
            // Argument 0 is the tested value, so the list starts at 1: arguments x, 1 and 2 with
            // the literal IN give x IN (1 , 2).
            for (std::size_t i = 1; i < n; ++i) {
              if (i > 1) parts.push_back(std::string(" , "));
              parts.push_back(arg(i));
            }
            parts.push_back(std::string(")"));
            break;
          case eoBETWEEN:
          case eoNOTBETWEEN:
            if (n > 1) {
              parts.push_back(std::string(" "));
              parts.push_back(arg(1));
            }
            // The low bound is already placed, so AND goes before argument 2: x, 1 and 9 give x
            // BETWEEN 1 AND 9.
            for (std::size_t i = 2; i < n; ++i) {
              parts.push_back(std::string(" AND "));
              parts.push_back(arg(i));
            }
            break;
          default:  // LIKE, NOT LIKE, IN (SELECT ...)
            for (std::size_t i = 1; i < n; ++i) {
              parts.push_back(std::string(" "));
              parts.push_back(arg(i));
            }
            break;
        }
        break;
      }
      case etFUNC: {
        parts = {node->FTokenLiteral + "("};
        TExpOperator op = node->FTokenOperator;
        // The side is held in the operator, not in an argument, so its word is written here: a and
        // b with the literal TRIM give TRIM(LEADING a,b).
        if (op == eoTRIMLEADING || op == eoTRIMTRAILING || op == eoTRIMBOTH) {
          const char* word = op == eoTRIMLEADING ? "LEADING " : op == eoTRIMTRAILING ? "TRAILING " : "BOTH ";
          parts.insert(parts.end(), {std::string(word), arg(0), std::string(","), arg(1)});
        } else if (op == eoCAST) {
          parts.insert(parts.end(),
                       {arg(0), "," + DataTypeToSQLText(node->FDataType, node->FSubType,
                                                        node->DataSize(), node->FDataDecimals)});
        } else if (const char* unit = ExtractUnitWord(op)) {
          // The unit also comes from the operator: eoEXTRACTYEAR with the literal EXTRACT and
          // argument d gives EXTRACT(YEAR,d).
          parts.insert(parts.end(), {std::string(unit) + ",", arg(0)});
        } else {
          for (std::size_t i = 0; i < node->ArgumentCount(); ++i) {
            if (i > 0) parts.push_back(std::string(","));
            parts.push_back(arg(i));
          }
        }
        parts.push_back(std::string(")"));
        break;
      }
      default:
        parts = {node->FTokenLiteral};
        break;
    }
    // The stack returns the last push first. For a + b the pushes are b, the plus and a, so the
    // whole subtree of a is written before the plus.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) stack.push_back(std::move(*it));
  }
  return out;
}

}  // namespace vedrix
