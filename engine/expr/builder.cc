// The evaluation tree builder: copies a type-checked tree for per-record
// evaluation, folding column-free sub-trees into constants and rewriting
// string prefix comparisons. See builder.h for the guarantees.
#include "engine/expr/builder.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/bcd.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/fixed_codec.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/operators.h"
#include "engine/expr/tree_text.h"
#include "engine/expr/token_predicates.h"

namespace vedrix {

namespace {

struct BuildOptions {
  bool CaseInsensitive = false;
  bool NoPartialMatch = false;
};

bool IsComparison(TExpOperator op) { return op >= eoEQ && op <= eoLE; }

// A new node with the attributes of `source` and no children.
TExpTokenPtr NewNodeLike(const TExpToken& source) {
  auto node = std::make_unique<TExpToken>();
  node->Copy(source);
  node->FLine = source.FLine;
  node->FColumn = source.FColumn;
  node->FFunctionDefinition = source.FFunctionDefinition;
  node->FUpperExpToken = nullptr;
  return node;
}

void Adopt(TExpToken& parent, TExpToken* child) {
  if (child != nullptr) child->FUpperExpToken = &parent;
}

TExpTokenPtr BuildNode(const TExpToken& source, TEvalContext& ctx, const BuildOptions& options);

// Whether a sub-tree must be evaluated per record: it reads a column (a
// sub-select counts as one), or it holds an aggregate, whose value the SQL
// engine accumulates over the rows (SUM(1) is a count, never the constant 1).
bool NeedsRecord(const TExpToken* sub) { return ExpTokenHasField(sub) || ExpTokenHasAggregate(sub); }

// A copy of `sub` when it needs the record; otherwise `sub` folded against
// `partner` (nullptr: against itself, no conversion).
TExpTokenPtr CopyOrFold(const TExpToken* sub, const TExpToken* partner, TEvalContext& ctx,
                        const BuildOptions& options) {
  if (sub == nullptr) return nullptr;
  if (NeedsRecord(sub)) return BuildNode(*sub, ctx, options);
  try {
    return EvaluateConstantSubTree(partner, *sub, ctx);
  } catch (const EVEDRIXEngineError&) {
    // A column-free branch whose value is an error (IF(A > 0 THEN 1 ELSE
    // SQRT(-1))) stays in the tree: it raises only for a record that
    // reaches it, as it would without folding.
    return BuildNode(*sub, ctx, options);
  }
}

// Both function nodes are the same case function (UPPER or LOWER); the first
// over a column.
bool SameCaseFunctions(const TExpToken* value, const TExpToken* other) {
  return IsCaseFunctionOfField(value) && IsCaseFunctionToken(other) &&
         value->FTokenOperator == other->FTokenOperator;
}

TExpTokenPtr BooleanTrueConstant() {
  auto c = std::make_unique<TExpToken>();
  c->FTokenType = etCONST;
  c->FTokenLiteral = "TRUE";
  c->FDataType = dtBOOLEAN;
  c->SetDataSize(2);
  c->Value()[0] = 1;
  return c;
}

// The always-true form: the operator kept, both operands TRUE.
void MakeAlwaysTrue(TExpToken& node) {
  node.FTokenType = etBINARY;
  node.FPartialLength = 0;
  node.FArgumentExpTokens.clear();
  node.SetLeftExpToken(BooleanTrueConstant());
  node.SetRightExpToken(BooleanTrueConstant());
  Adopt(node, node.LeftExpToken());
  Adopt(node, node.RightExpToken());
}

// The literal prefix of a prefix pattern (escapes resolved) when the pattern
// is that prefix followed by one or more unescaped wildcards and nothing
// else; false otherwise. A prefix comparison of that length then answers
// exactly what the matcher answers.
bool LiteralPrefix(std::string_view pattern, char wildcard, char escape, std::string& prefix) {
  prefix.clear();
  std::size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (escape != '\0' && c == escape) {
      if (i + 1 >= pattern.size()) return false;  // a lone escape at the end matches nothing
      prefix.push_back(pattern[i + 1]);
      i += 2;
      continue;
    }
    if (c == wildcard) break;
    prefix.push_back(c);
    ++i;
  }
  if (i == pattern.size()) return false;  // no trailing wildcard: not a prefix pattern
  for (; i < pattern.size(); ++i) {
    if (pattern[i] != wildcard) return false;
  }
  return true;
}

std::string_view ConstantText(const TExpToken& c) {
  return std::string_view(reinterpret_cast<const char*>(c.Value()), ExpTokenTextLength(c));
}

void SetConstantText(TExpToken& c, const std::string& text) {
  c.SetDataSize(static_cast<std::int32_t>(text.size()) + 1);
  std::memset(c.Value(), 0, static_cast<std::size_t>(c.ValueBufferSize()));
  std::memcpy(c.Value(), text.data(), text.size());
}

bool IsStringConstant(const TExpToken* node) {
  return node != nullptr && node->FTokenType == etCONST && node->FDataType == dtSTRING &&
         !node->FIsNull;
}

// Comparison: the left operand copied, the right copied or folded against
// the left; then the case-insensitive and partial-match rewrite.
TExpTokenPtr BuildComparison(const TExpToken& source, TEvalContext& ctx, const BuildOptions& options) {
  TExpTokenPtr node = NewNodeLike(source);
  const TExpToken* left = source.LeftExpToken();
  const TExpToken* right = source.RightExpToken();
  if (SameCaseFunctions(left, right)) node->FCaseInsensitive = true;
  if (left != nullptr) node->SetLeftExpToken(BuildNode(*left, ctx, options));
  node->SetRightExpToken(CopyOrFold(right, left, ctx, options));
  Adopt(*node, node->LeftExpToken());
  Adopt(*node, node->RightExpToken());

  TExpToken* constant = node->RightExpToken();
  TExpOperator op = node->FTokenOperator;
  if ((op != eoEQ && op != eoNE) || constant == nullptr || constant->FTokenType != etCONST ||
      constant->FDataType != dtSTRING) {
    return node;
  }
  std::string_view text = constant->FIsNull ? std::string_view() : ConstantText(*constant);
  bool pattern = IsPartialMatchPattern(text, '*', '\0');
  if (!options.CaseInsensitive && !pattern) return node;
  node->FTokenType = etCOMPARE;
  node->FCaseInsensitive = options.CaseInsensitive;
  node->FPartialLength = 0;
  std::string prefix;
  if (pattern && !options.NoPartialMatch && LiteralPrefix(text, '*', '\0', prefix)) {
    if (prefix.empty()) {
      MakeAlwaysTrue(*node);
    } else {
      SetConstantText(*constant, prefix);
      node->FPartialLength = static_cast<std::int32_t>(prefix.size());
    }
  }
  return node;
}

// LIKE and NOT LIKE; a pattern that is a literal prefix followed by "%"
// becomes a prefix comparison.
TExpTokenPtr BuildLike(const TExpToken& source, TEvalContext& ctx, const BuildOptions& options) {
  TExpTokenPtr node = NewNodeLike(source);
  const TExpToken* value = source.GetArgumentExpToken(0);
  const TExpToken* pattern = source.GetArgumentExpToken(1);
  const TExpToken* escape = source.GetArgumentExpToken(2);
  if (SameCaseFunctions(value, pattern)) node->FCaseInsensitive = true;
  TExpTokenPtr new_value = value != nullptr ? BuildNode(*value, ctx, options) : nullptr;
  TExpTokenPtr new_pattern = CopyOrFold(pattern, value, ctx, options);
  TExpTokenPtr new_escape = escape != nullptr ? BuildNode(*escape, ctx, options) : nullptr;
  char escape_char = new_escape != nullptr ? static_cast<char>(new_escape->Value()[0]) : '\0';

  std::string prefix;
  if (new_value != nullptr && IsStringConstant(new_pattern.get())) {
    std::string_view text = ConstantText(*new_pattern);
    if (text.find('_') == std::string_view::npos && IsPartialMatchPattern(text, '%', escape_char) &&
        LiteralPrefix(text, '%', escape_char, prefix)) {
      node->FTokenType = etCOMPARE;
      node->FTokenOperator = source.FTokenOperator == eoNOTLIKE ? eoNE : eoEQ;
      node->FArgumentExpTokens.clear();
      if (prefix.empty()) {
        MakeAlwaysTrue(*node);
        return node;
      }
      SetConstantText(*new_pattern, prefix);
      node->FPartialLength = static_cast<std::int32_t>(prefix.size());
      node->SetLeftExpToken(std::move(new_value));
      node->SetRightExpToken(std::move(new_pattern));
      Adopt(*node, node->LeftExpToken());
      Adopt(*node, node->RightExpToken());
      return node;
    }
  }
  node->AddArgumentExpToken(std::move(new_value));
  node->AddArgumentExpToken(std::move(new_pattern));
  if (escape != nullptr) node->AddArgumentExpToken(std::move(new_escape));
  for (std::size_t i = 0; i < node->ArgumentCount(); ++i) Adopt(*node, node->GetArgumentExpToken(i));
  return node;
}

TExpTokenPtr BuildExtBinary(const TExpToken& source, TEvalContext& ctx, const BuildOptions& options) {
  TExpOperator op = source.FTokenOperator;
  if (op == eoLIKE || op == eoNOTLIKE) return BuildLike(source, ctx, options);
  TExpTokenPtr node = NewNodeLike(source);
  const TExpToken* value = source.GetArgumentExpToken(0);
  if (op == eoSUBIN || op == eoNOTSUBIN) {
    for (std::size_t i = 0; i < source.ArgumentCount(); ++i) {
      const TExpToken* a = source.GetArgumentExpToken(i);
      node->AddArgumentExpToken(a != nullptr ? BuildNode(*a, ctx, options) : nullptr);
    }
  } else {
    bool case_insensitive = IsCaseFunctionOfField(value) && source.ArgumentCount() > 1;
    for (std::size_t i = 1; i < source.ArgumentCount() && case_insensitive; ++i) {
      case_insensitive = SameCaseFunctions(value, source.GetArgumentExpToken(i));
    }
    if (case_insensitive) node->FCaseInsensitive = true;
    node->AddArgumentExpToken(value != nullptr ? BuildNode(*value, ctx, options) : nullptr);
    for (std::size_t i = 1; i < source.ArgumentCount(); ++i) {
      node->AddArgumentExpToken(CopyOrFold(source.GetArgumentExpToken(i), value, ctx, options));
    }
  }
  for (std::size_t i = 0; i < node->ArgumentCount(); ++i) Adopt(*node, node->GetArgumentExpToken(i));
  return node;
}

TExpTokenPtr BuildFunction(const TExpToken& source, TEvalContext& ctx, const BuildOptions& options) {
  TExpTokenPtr node = NewNodeLike(source);
  for (std::size_t i = 0; i < source.ArgumentCount(); ++i) {
    const TExpToken* a = source.GetArgumentExpToken(i);
    TExpTokenPtr built;
    if (a != nullptr && a->FTokenType == etFUNC &&
        (a->FTokenOperator == eoCASEOPTION || a->FTokenOperator == eoCASERESULT)) {
      // The condition and result lists of CASE are read item by item: they
      // stay lists, and their items are folded one by one.
      built = BuildFunction(*a, ctx, options);
    } else {
      built = CopyOrFold(a, nullptr, ctx, options);
    }
    node->AddArgumentExpToken(std::move(built));
  }
  for (std::size_t i = 0; i < node->ArgumentCount(); ++i) Adopt(*node, node->GetArgumentExpToken(i));
  return node;
}

// AND, OR and arithmetic: operands with a column are copied, the others
// folded. A chain down the left side is built with a stack.
TExpTokenPtr BuildBinaryChain(const TExpToken& top, TEvalContext& ctx, const BuildOptions& options) {
  auto is_chain_link = [](const TExpToken* n) {
    return n != nullptr && n->FTokenType == etBINARY && !IsComparison(n->FTokenOperator);
  };
  std::vector<const TExpToken*> spine{&top};
  while (is_chain_link(spine.back()->LeftExpToken())) spine.push_back(spine.back()->LeftExpToken());
  // Whether the Left sub-tree of each link has a column, found bottom-up in
  // one pass; the chain is copied down to the first link whose Left sub-tree
  // has none (that one is folded whole).
  std::vector<bool> left_has_field(spine.size());
  left_has_field.back() = NeedsRecord(spine.back()->LeftExpToken());
  for (std::size_t k = spine.size() - 1; k-- > 0;) {
    left_has_field[k] = left_has_field[k + 1] || NeedsRecord(spine[k + 1]->RightExpToken());
  }
  std::size_t bottom = 0;
  while (bottom + 1 < spine.size() && left_has_field[bottom]) ++bottom;
  spine.resize(bottom + 1);
  TExpTokenPtr built;
  for (std::size_t k = spine.size(); k-- > 0;) {
    const TExpToken& source = *spine[k];
    TExpTokenPtr node = NewNodeLike(source);
    if (k + 1 < spine.size()) {
      node->SetLeftExpToken(std::move(built));
    } else {
      node->SetLeftExpToken(CopyOrFold(source.LeftExpToken(), nullptr, ctx, options));
    }
    node->SetRightExpToken(CopyOrFold(source.RightExpToken(), nullptr, ctx, options));
    Adopt(*node, node->LeftExpToken());
    Adopt(*node, node->RightExpToken());
    built = std::move(node);
  }
  return built;
}

TExpTokenPtr BuildNode(const TExpToken& source, TEvalContext& ctx, const BuildOptions& options) {
  TEvalDepthGuard depth(ctx);  // trees from a peer may nest deeper than parsed text
  switch (source.FTokenType) {
    case etUNARY: {
      if (!NeedsRecord(source.LeftExpToken())) {
        try {
          return EvaluateConstantSubTree(nullptr, source, ctx);
        } catch (const EVEDRIXEngineError&) {
          // Kept for per-record evaluation, see CopyOrFold.
        }
      }
      if (source.LeftExpToken() == nullptr) return NewNodeLike(source);
      TExpTokenPtr node = NewNodeLike(source);
      node->SetLeftExpToken(CopyOrFold(source.LeftExpToken(), nullptr, ctx, options));
      Adopt(*node, node->LeftExpToken());
      return node;
    }
    case etBINARY:
      if (IsComparison(source.FTokenOperator)) return BuildComparison(source, ctx, options);
      return BuildBinaryChain(source, ctx, options);
    case etCOMPARE: {
      // Already a prefix comparison (made by the cursor): copied as it is.
      TExpTokenPtr node = NewNodeLike(source);
      if (source.LeftExpToken() != nullptr) node->SetLeftExpToken(BuildNode(*source.LeftExpToken(), ctx, options));
      node->SetRightExpToken(CopyOrFold(source.RightExpToken(), source.LeftExpToken(), ctx, options));
      Adopt(*node, node->LeftExpToken());
      Adopt(*node, node->RightExpToken());
      return node;
    }
    case etEXTBINARY:
      return BuildExtBinary(source, ctx, options);
    case etFUNC:
      return BuildFunction(source, ctx, options);
    case etFIELD:
    case etCONST:
      return NewNodeLike(source);
    default:
      return nullptr;
  }
}

// The value of `converted` equals the value of `original` (so comparing
// with either answers the same).
bool SameValue(const TExpToken& original, const TExpToken& converted) {
  TEngineDataType a = original.FDataType, b = converted.FDataType;
  if ((a == dtFLOAT && b == dtBCD) || (a == dtBCD && b == dtFLOAT)) {
    // A float and a currency value are the same number when the currency
    // value, read back as a float, is exactly the float.
    double f = DecodeDouble((a == dtFLOAT ? original : converted).Value());
    Currency c = 0;
    if (!TryBCDToCurrValue((a == dtBCD ? original : converted).Value(), c)) return false;
    return CurrToFloat(c) == f;
  }
  TExpToken result;
  result.FDataType = dtBOOLEAN;
  EvaluateBinaryOperator(eoEQ, original, converted, result, 0);
  return ExpTokenIsTrue(result);
}

}  // namespace

TExpTokenPtr EvaluateConstantSubTree(const TExpToken* Partner, const TExpToken& SubTree,
                                     TEvalContext& ctx) {
  // Evaluated on a copy: the source tree keeps its values.
  TExpTokenPtr work = CopyExpTokenTree(&SubTree);
  EvaluateExpToken(*work, ctx);
  auto node = std::make_unique<TExpToken>();
  node->FTokenType = etCONST;
  node->FTokenLiteral = ExpTokenToText(&SubTree);
  node->FLine = SubTree.FLine;
  node->FColumn = SubTree.FColumn;
  node->FSourceObject = SubTree.FSourceObject;
  node->CopyValue(*work);
  if (node->FIsNull) std::memset(node->Value(), 0, static_cast<std::size_t>(node->ValueBufferSize()));
  if (Partner == nullptr || node->FDataType == dtSTRING || node->FDataType == Partner->FDataType) {
    return node;
  }
  if (node->FIsNull) {
    // A NULL takes its partner's type; its buffer stays zero.
    node->FDataType = Partner->FDataType;
    node->FSubType = Partner->FSubType;
    node->SetDataSize(Partner->DataSize());
    node->FDataDecimals = Partner->FDataDecimals;
    return node;
  }
  if (node->FDataType == dtBOOLEAN) {
    // A boolean and a number compare as truth values (TRUE equals 7), so a
    // boolean constant has no number that keeps its meaning: TRUE as the
    // INTEGER 1 would equal only 1. It stays a boolean. (The other way
    // round is exact: a number becomes the boolean of its truth value.)
    return node;
  }
  TExpToken converted;
  bool overflow = false;
  if (!ConvertExpValue(node->FDataType, node->Value(), Partner->FDataType, Partner->FDataDecimals,
                       converted.Value(), overflow)) {
    return node;  // no conversion for the pair: the constant keeps its own value
  }
  converted.FDataType = Partner->FDataType;
  converted.FSubType = Partner->FSubType;
  converted.SetDataSize(Partner->DataSize());
  converted.FDataDecimals = Partner->FDataDecimals;
  if (overflow || !SameValue(*node, converted)) {
    // Converting would change what the comparison sees (a fraction cut off,
    // a value clamped to the partner's range): the constant stays as written
    // and is marked, so that the optimiser knows the partner's range does
    // not hold it.
    node->FInvalidValue = true;
    return node;
  }
  std::int32_t size = Partner->DataSize();
  node->FDataType = Partner->FDataType;
  node->FSubType = Partner->FSubType;
  node->SetDataSize(size);
  node->FDataDecimals = Partner->FDataDecimals;
  std::memset(node->Value(), 0, static_cast<std::size_t>(node->ValueBufferSize()));
  std::memcpy(node->Value(), converted.Value(),
              static_cast<std::size_t>(std::min(std::max(size, 0), converted.ValueBufferSize())));
  return node;
}

TExpTokenPtr BuildEvaluationTree(const TExpToken* ExpToken, void* ClientData,
                                 pEvaluateFieldCallback FieldCallback, std::int32_t LocaleID,
                                 bool CaseInsensitive, bool NoPartialMatch) {
  if (ExpToken == nullptr) return nullptr;
  TEvalContext ctx;
  ctx.ClientData = ClientData;
  ctx.FieldCallback = FieldCallback;
  ctx.LocaleID = LocaleID;
  // One instant for every CURRENT_ function folded in this build.
  ctx.FixedClock = true;
  ctx.Clock = CurrentLocalTimeStamp();
  BuildOptions options{CaseInsensitive, NoPartialMatch};
  return BuildNode(*ExpToken, ctx, options);
}

}  // namespace vedrix
