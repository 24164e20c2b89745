// The SELECT grammar: select list, INTO, FROM with joins, WHERE, GROUP BY,
// HAVING, ORDER BY, the trailing options in their fixed order, UNION,
// INTERSECT and EXCEPT partners, and SELECT @@IDENTITY. Also read for the
// SELECT of INSERT ... SELECT and for IN (SELECT ...) sub-selects.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/expr/builder.h"
#include "engine/expr/operators.h"
#include "engine/expr/tree_text.h"
#include "engine/expr/verifier.h"
#include "engine/lib/text/collation.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_lexer.h"
#include "engine/sql/sql_parser.h"

namespace vedrix {

namespace {

// Accepts null, so callers can pass an optional child unchecked. The operators listed here have to
// match those CalculationOf maps: one added only here would be treated as an aggregate yet get the
// calculation rcNone.
bool IsAggregateCall(const TExpToken* node) {
  if (node == nullptr || node->FTokenType != etFUNC) return false;
  switch (node->FTokenOperator) {
    case eoSUM: case eoRUNSUM: case eoCOUNT: case eoMIN: case eoMAX: case eoAVG:
    case eoSTDDEV: case eoLIST:
      return true;
    default:
      return false;
  }
}

TResultCalculation CalculationOf(TExpOperator op) {
  switch (op) {
    case eoSUM: return rcSum;
    case eoRUNSUM: return rcRunSum;
    case eoCOUNT: return rcCount;
    case eoMIN: return rcMin;
    case eoMAX: return rcMax;
    case eoAVG: return rcAvg;
    case eoSTDDEV: return rcStdDev;
    case eoLIST: return rcList;
    default: return rcNone;
  }
}

// Calls every child of `node` (operands, then arguments).
template <class Visit>
void ForEachChild(TExpToken& node, Visit visit) {
  // Absent operands and arguments are skipped, so the visitor is never handed a null. Visiting is
  // one level deep; callers that want the whole tree push the children onto a stack of their own.
  if (node.LeftExpToken() != nullptr) visit(*node.LeftExpToken());
  if (node.RightExpToken() != nullptr) visit(*node.RightExpToken());
  for (std::size_t i = 0; i < node.ArgumentCount(); ++i) {
    if (TExpToken* a = node.GetArgumentExpToken(i)) visit(*a);
  }
}

// The first aggregate call anywhere below (not at) `node`.
TExpToken* FindNestedAggregate(TExpToken& node) {
  // The walk starts from the children, so the call being checked does not count as nested in
  // itself. The stack gives back the last child pushed: in SUM(MIN(a) + MAX(b)) the call returned
  // is MAX(b).
  std::vector<TExpToken*> stack;
  ForEachChild(node, [&stack](TExpToken& c) { stack.push_back(&c); });
  while (!stack.empty()) {
    TExpToken* n = stack.back();
    stack.pop_back();
    if (IsAggregateCall(n)) return n;
    ForEachChild(*n, [&stack](TExpToken& c) { stack.push_back(&c); });
  }
  return nullptr;
}

// Words that end a FROM entry's bare correlation name.
#define VX_FROM_ALIAS_STOP_WORDS                                                              \
  "EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING", "TOP", \
      "RANGE", "ENCRYPTED", "LOCALE", "NOJOINOPTIMIZE", "UNION", "INTERSECT", "EXCEPT", "FULL"

}  // namespace

// Expects the word SELECT to be consumed already. The clauses are read in one fixed order, and the
// optional ones leave the token alone when their word is absent. A merge partner comes through
// here too, but returns early.
void TSelectGrammar::ParseSelect() {
  TExpressionParser& p = Parser();
  // The identity form has no select list or FROM, so the statement must end right after it.
  if (p.SkipToken('@')) {
    p.ErrorIfNotSkipToken('@');
    RequireSymbol(p, "IDENTITY");
    parsed_.FIdentityOnly = true;
    ParseStatementEnd(p);
    return;
  }
  SkipSymbol(p, "ALL");
  if (SkipSymbol(p, "DISTINCT")) parsed_.FDistinctResult = true;

  // The item joins the list before it is parsed, so the query owns it even if parsing stops with
  // an error.
  do {
    parsed_.FResultFields.push_back(std::make_unique<TResultField>(&query_));
    ParseResultField(*parsed_.FResultFields.back());
  } while (p.SkipToken(','));
  parsed_.FSelectAllColumns = parsed_.FResultFields.size() == 1 && parsed_.FResultFields.front()->FFieldName == "*";

  if (p.CheckTokenSymbol("INTO")) {
    // Only the statement's own query may name a result table.
    if (query_.FParentQuery != nullptr) p.InvalidExpressionError(false);
    ParseIntoClause();
  }

  RequireSymbol(p, "FROM");
  // The number is passed on by reference, so the tables of later comma entries go on counting from
  // earlier ones. A comma both repeats the loop and, through the assignment in its condition,
  // marks the result as joined.
  std::uint16_t output_order = 0;
  do {
    // In the SELECT of INSERT ... SELECT and in its merge partners, COMMIT
    // starts the INSERT's commit clause.
    const bool insert_select =
        parsed_.FSubSelectType == stInsertSelect ||
        (parsed_.FMergeType != mtNone && query_.FParentQuery != nullptr &&
         query_.FParentQuery->Parsed().FSubSelectType == stInsertSelect);
    if (insert_select) {
      ParseFromEntry(output_order, {VX_FROM_ALIAS_STOP_WORDS, "COMMIT"});
    } else {
      ParseFromEntry(output_order, {VX_FROM_ALIAS_STOP_WORDS});
    }
  } while (p.SkipToken(',') && (parsed_.FJoinedResult = true));

  ParseWhere();
  ParseGroupBy();
  ParseHaving();
  // A partner leaves ORDER BY unread, because the ordering belongs to the query that collects the
  // partners.
  const bool merge_partner = parsed_.FMergeType != mtNone;
  if (!merge_partner) ParseOrderBy();
  ParseSelectOptions();
  if (parsed_.FUsingParentheses) p.ErrorIfNotSkipToken(')');
  // Returning before ParseMergeQueries keeps the partners in one flat list: in A UNION B EXCEPT C,
  // B stops at EXCEPT, and the loop running for A adds C beside B.
  if (merge_partner) return;

  // An explicit ORDER BY ends the query here, while the automatic one of an IN sub-select still
  // lets partners follow.
  if (!parsed_.FOrderedResult || parsed_.FAutoOrderedResult) {
    std::size_t partners = parsed_.FMergeQueries.size();
    ParseMergeQueries();
    if (parsed_.FMergeQueries.size() > partners) {
      // ORDER BY and the options after the last partner apply to the merged
      // result.
      ParseOrderBy();
      ParseSelectOptions();
    }
  }
  // A sub-select is followed by the rest of its enclosing statement, so only a top-level SELECT
  // requires the end.
  if (parsed_.FSubSelectType == stNone) ParseStatementEnd(p);
}

// Reads one item with its optional name, then sorts it into four kinds: a plain column, a single
// aggregate call, an expression holding aggregates, or any other expression.
void TSelectGrammar::ParseResultField(TResultField& Item) {
  TExpressionParser& p = Parser();
  p.MarkExpression();
  Item.FExpressionTokens = p.ParseExpression1(sql_places::kSelectItem);
  // The text is taken before the name is parsed, so that the name does not become part of the
  // expression's literal.
  Item.FExpressionLiteral = p.ExpressionAsString();

  TExpTokenPtr name;
  // Without AS, a name-like token is taken as the result name, except INTO and FROM, which begin
  // the next clause.
  if (SkipSymbol(p, "AS")) {
    name = p.ParseExpression8(sql_places::kQualifiedPrimary);
  } else if (TokenIsName(p) && !TokenIsOneOf(p, {"INTO", "FROM"})) {
    name = p.ParseExpression8(sql_places::kQualifiedPrimary);
  }
  if (name != nullptr) {
    // The name is parsed as a primary expression, which could also be a constant, so its type has
    // to be checked before its field name is used.
    Verifier().CheckFieldTokenType(name.get());
    Item.FResultName = name->FFieldName;
    Item.FAutoResultName = false;
    Item.FResultExpressionLiteral = name->FTokenLiteral;
    Item.FResultExpressionTokens = std::move(name);
  }

  TExpToken& tree = *Item.FExpressionTokens;
  if (tree.FTokenType == etFIELD) {
    Item.FAliasName = tree.FSourceAlias;
    Item.SetFieldName(tree.FFieldName);
  } else if (IsAggregateCall(&tree)) {
    // This test comes before the general aggregate one, so SUM(a) alone is calculated in its own
    // column, while SUM(a) / COUNT(*) goes on to the next branch and gets two hidden columns.
    SetCalculationType(Item, tree, Item.FExpressionLiteral);
  } else if (ExpTokenHasAggregate(&tree)) {
    Item.FIsExpression = true;
    Item.FIsAggregateExpression = true;
    parsed_.FHasExpressions = true;
    parsed_.FHasAggregateCalcs = true;
    CollectAggregates(tree);
  } else {
    Item.FIsExpression = true;
    parsed_.FHasExpressions = true;
  }
}

// Serves both a select item that is an aggregate call and the hidden copies made by
// CollectAggregates. Text is the literal kept when the argument is a plain column.
void TSelectGrammar::SetCalculationType(TResultField& Field, TExpToken& Call, const std::string& Text) {
  if (TExpToken* nested = FindNestedAggregate(Call))
    Verifier().GeneralError(nested->FLine, nested->FColumn, "Invalid nesting of aggregate functions");
  Field.FCalculationType = CalculationOf(Call.FTokenOperator);
  TExpToken* argument = Call.GetArgumentExpToken(0);
  // COUNT(*) and COUNT(t.*) alike count the rows; a qualifier only names
  // the table the column is tied to.
  if (Call.FTokenOperator == eoCOUNT && argument != nullptr && argument->FTokenType == etFIELD &&
      argument->FFieldName == "*") {
    Field.FCountAll = true;
  }
  if (Call.FTokenOperator == eoLIST) {
    TExpToken* separator = Call.GetArgumentExpToken(1);
    // The separator is evaluated while parsing, not per row, so it has to be a constant. Without a
    // second argument it is a comma.
    Field.FListSeparator = separator != nullptr ? EvaluateConstantText(*separator) : ",";
  }
  // For a plain column the item is tied to that column, as in SUM(a). Any other argument, as in
  // SUM(a * b), or none, leaves the item an expression.
  if (argument != nullptr && argument->FTokenType == etFIELD) {
    Field.FIsExpression = false;
    Field.FAliasName = argument->FSourceAlias;
    Field.SetFieldName(argument->FFieldName);
    Field.FExpressionLiteral = Text;
    // The automatic name applies unless the item was named.
    if (Field.FAutoResultName) Field.FResultName.clear();
  } else {
    Field.FIsExpression = true;
    parsed_.FHasExpressions = true;
  }
}

// Gives each aggregate call in a mixed expression a hidden result column and points the call at
// it. A call written twice gets two columns.
void TSelectGrammar::CollectAggregates(TExpToken& Tree) {
  std::vector<TExpToken*> stack{&Tree};
  while (!stack.empty()) {
    TExpToken* n = stack.back();
    stack.pop_back();
    if (IsAggregateCall(n)) {
      auto hidden = std::make_unique<TResultField>(&query_);
      hidden->FIsHidden = true;
      std::string text = ExpTokenToText(n);
      // The copy is made before the original is linked to its hidden column, so the copy does not
      // carry a link to itself.
      hidden->FExpressionTokens = CopyExpTokenTree(n);
      hidden->FExpressionLiteral = text;
      SetCalculationType(*hidden, *hidden->FExpressionTokens, text);
      // A plain pointer: it stays valid when the owning pointer moves into the list, but not if
      // the hidden field is later removed.
      n->FDataSource = hidden.get();
      parsed_.FHiddenResultFields.push_back(std::move(hidden));
      // The call's arguments are not visited, so columns inside it are allowed: in SUM(a) + b only
      // b reaches the error below.
      continue;
    }
    if (n->FTokenType == etFIELD) {
      Verifier().GeneralError(n->FLine, n->FColumn,
                              "Invalid use of non-aggregated column in expression");
    }
    ForEachChild(*n, [&stack](TExpToken& c) { stack.push_back(&c); });
  }
}

void TSelectGrammar::ParseIntoClause() {
  TExpressionParser& p = Parser();
  // The caller has only checked for INTO, so the word is consumed here.
  p.NextToken();
  parsed_.FResultTableName = ParseTableName(p);
}

void TSelectGrammar::ParseFromEntry(std::uint16_t& OutputOrder,
                                std::initializer_list<const char*> AliasStopWords) {
  TExpressionParser& p = Parser();
  // Parentheses opened before the first table may close only after a later join, so their count is
  // handed to ParseJoins.
  std::int32_t open_parentheses = SkipOpenParentheses();
  TSourceTable& table = NewSourceTable(++OutputOrder);
  ParseCorrelationName(table, AliasStopWords);
  if (SkipSymbol(p, "EXCLUSIVE")) table.FExclusive = true;
  // Has to follow ParseCorrelationName, which reads the name being compared.
  CheckDuplicateAlias(table);
  ParseJoins(OutputOrder, open_parentheses);
}

// Shared by GROUP BY and ORDER BY. A column fills FieldName and AliasName, a constant fills
// FieldNum, and the outputs of the other form are left as they were.
TExpTokenPtr TSelectGrammar::ParseColumnOrPosition(std::string& FieldName, std::string& AliasName,
                                               std::uint16_t& FieldNum, std::string& Literal) {
  TExpressionParser& p = Parser();
  p.MarkExpression();
  TExpTokenPtr node = p.ParseExpression8(sql_places::kQualifiedPrimary);
  Literal = p.ExpressionAsString();
  TExpressionVerifier& v = Verifier();
  v.CheckFieldConstantTokenType(node.get());
  if (node->FTokenType == etFIELD) {
    FieldName = node->FFieldName;
    AliasName = node->FSourceAlias;
  } else {
    v.CheckIntegerTypes(node.get(), false);
    std::int64_t position = node->FIsNull ? 0 : ExpValueToInteger(node->FDataType, node->Value());
    // The full 64-bit value is used, so the clamp below sees the whole number: 65537 becomes 65535
    // instead of wrapping to 1, and -3 becomes 0.
    if (node->FDataType == dtLARGEINT) {
      std::int64_t wide = 0;
      std::memcpy(&wide, node->Value(), sizeof wide);
      position = wide;
    }
    // Positions beyond any column count stay beyond it (the preparation
    // refuses them) instead of wrapping into a valid one.
    FieldNum = static_cast<std::uint16_t>(
        std::clamp<std::int64_t>(position, 0, std::numeric_limits<std::uint16_t>::max()));
  }
  return node;
}

void TSelectGrammar::ParseGroupBy() {
  TExpressionParser& p = Parser();
  if (!SkipSymbol(p, "GROUP")) return;
  RequireSymbol(p, "BY");
  parsed_.FGroupedResult = true;
  do {
    auto item = std::make_unique<TGroupByField>(&query_);
    item->FExpressionTokens = ParseColumnOrPosition(item->FFieldName, item->FAliasName,
                                                    item->FFieldNum, item->FExpressionLiteral);
    parsed_.FGroupByFields.push_back(std::move(item));
  } while (p.SkipToken(','));
}

// HAVING is accepted without a GROUP BY before it.
void TSelectGrammar::ParseHaving() {
  TExpressionParser& p = Parser();
  if (!SkipSymbol(p, "HAVING")) return;
  parsed_.FHavingExpressionTokens = p.ParseExpression1(sql_places::kHaving);
  parsed_.FHasHavingExpression = true;
  parsed_.FHavingResult = true;
}

// Can run twice for one query: once after HAVING and again after the last merge partner.
void TSelectGrammar::ParseOrderBy() {
  TExpressionParser& p = Parser();
  if (!SkipSymbol(p, "ORDER")) {
    AddAutomaticOrderBy();
    return;
  }
  RequireSymbol(p, "BY");
  if (parsed_.FAutoOrderedResult) {
    // An ORDER BY written after merge partners replaces the automatic one.
    parsed_.FOrderByFields.clear();
    parsed_.FAutoOrderedResult = false;
  }
  parsed_.FOrderedResult = true;
  do {
    auto item = std::make_unique<TOrderByField>(&query_);
    item->FExpressionTokens = ParseColumnOrPosition(item->FFieldName, item->FAliasName,
                                                    item->FFieldNum, item->FExpressionLiteral);
    // With neither word, the item keeps the direction it was created with.
    if (SkipSymbol(p, "ASC") || SkipSymbol(p, "ASCENDING")) {
      item->FDescending = false;
    } else if (SkipSymbol(p, "DESC") || SkipSymbol(p, "DESCENDING")) {
      item->FDescending = true;
    }
    parsed_.FOrderByFields.push_back(std::move(item));
  } while (p.SkipToken(','));
  // NOCASE is read once, after the last item, and covers the whole ORDER BY.
  if (SkipSymbol(p, "NOCASE")) parsed_.FOrderByCaseInsensitive = true;
}

// Orders an IN sub-select by its first result column when it has no ORDER BY. The flags tested
// here keep a second call from adding the item again.
void TSelectGrammar::AddAutomaticOrderBy() {
  if (parsed_.FSubSelectType != stSubSelect || parsed_.FAutoOrderedResult || parsed_.FOrderedResult) return;
  auto item = std::make_unique<TOrderByField>(&query_);
  auto one = std::make_unique<TExpToken>();
  one->FTokenType = etCONST;
  one->FTokenLiteral = "1";
  one->FDataType = dtINTEGER;
  // The size has to be set before the value is written. Only the lowest byte is stored, which
  // makes the integer 1 in little-endian order with the other bytes zero.
  one->SetDataSize(4);
  one->Value()[0] = 1;
  one->FSourceObject = &query_;
  item->FExpressionTokens = std::move(one);
  item->FExpressionLiteral = "1";
  // The position is set by hand, because this item does not pass through ParseColumnOrPosition.
  item->FFieldNum = 1;
  parsed_.FOrderByFields.push_back(std::move(item));
  parsed_.FOrderedResult = true;
  parsed_.FAutoOrderedResult = true;
}

// Each option is tried once in this order, so a TOP written after LOCALE is not picked up by this
// call.
void TSelectGrammar::ParseSelectOptions() {
  ParseTop();
  ParseLocale();
  ParseEncryption();
  ParseNoJoinOptimize();
  ParseJoinOptimizeCosts();
}

void TSelectGrammar::ParseTop() {
  TExpressionParser& p = Parser();
  if (SkipSymbol(p, "TOP")) parsed_.FTopRows = ParseIntegerToken(p);
}

void TSelectGrammar::ParseMergeQueries() {
  TExpressionParser& p = Parser();
  while (TokenIsOneOf(p, {"UNION", "INTERSECT", "EXCEPT"})) {
    if (parsed_.FOrderedResult && !parsed_.FAutoOrderedResult) p.InvalidExpressionError(false);
    auto partner = std::make_unique<TDataQuery>(&statement_);
    // UNION is the default pair, and the other two words replace it. EXCEPT ALL thus gives
    // mtExceptAll, and EXCEPT with or without DISTINCT gives mtExcept.
    TMergeType all = mtUnionAll, distinct = mtUnion;
    if (p.CheckTokenSymbol("INTERSECT")) {
      all = mtIntersectAll;
      distinct = mtIntersect;
    } else if (p.CheckTokenSymbol("EXCEPT")) {
      all = mtExceptAll;
      distinct = mtExcept;
    }
    p.NextToken();
    if (SkipSymbol(p, "ALL")) {
      // The merge type must be set before ParseNestedQuery, since ParseSelect reads it to leave
      // out ORDER BY and return early for a partner.
      ParsedOf(*partner).FMergeType = all;
    } else {
      SkipSymbol(p, "DISTINCT");
      ParsedOf(*partner).FMergeType = distinct;
    }
    // The reference is taken before the pointer is moved into the list, and still names the same
    // query afterwards.
    TDataQuery& added = *partner;
    parsed_.FMergeQueries.push_back(std::move(partner));
    // A partner must be a SELECT, possibly in parentheses.
    if (!p.CheckToken('(')) p.ErrorIfNotSymbol("SELECT");
    ParseNestedQuery(added);
  }
}

}  // namespace vedrix
