// The grammar of INSERT, UPDATE and DELETE. The first source table is always
// the table that is changed; its cursor is opened for writing.
#include <limits>

#include "engine/expr/verifier.h"
#include "engine/lib/text/collation.h"
#include "engine/lib/text/path_utils.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_lexer.h"
#include "engine/sql/sql_parser.h"

namespace vedrix {

// Reads one optional COMMIT clause and returns with nothing consumed or changed when the current
// token is not COMMIT. COMMIT INTERVAL 500 FLUSH stores 500 and sets both flags; COMMIT FLUSH sets
// only the flush flag, so FCommitIntervalSet tells execution whether an interval was written at
// all.
void TChangeGrammar::ParseCommitClause() {
  TExpressionParser& p = Parser();
  if (!SkipSymbol(p, "COMMIT")) return;
  if (SkipSymbol(p, "INTERVAL")) {
    // An interval of 0 would commit after no row at all; it is refused here
    // instead of failing (or looping) when the statement runs.
    if (!p.CheckToken(tkInteger)) p.ExpectedExpressionError("Integer", false);
    // The accepted range is 1 to 2147483647, so the value fits the 32-bit row counters that
    // TChangeTransaction compares it with.
    parsed_.FCommitInterval = ParseIntegerToken(p, "commit interval of at least 1", 1,
                                        std::numeric_limits<std::int32_t>::max());
    parsed_.FCommitIntervalSet = true;
    if (SkipSymbol(p, "FLUSH")) parsed_.FCommitFlush = true;
  } else if (SkipSymbol(p, "FLUSH")) {
    parsed_.FCommitFlush = true;
  } else {
    // COMMIT has already been consumed, so a bare COMMIT at the end of INSERT, UPDATE or DELETE is
    // an error rather than an empty clause.
    p.ExpectedExpressionError("INTERVAL and/or FLUSH", false);
  }
}

void TChangeGrammar::ParseInsertOptions() { ParseCommitClause(); }

// The order is fixed: the commit clause comes first, then the two join options. An option written
// out of turn is not picked up here and is left for ParseStatementEnd to meet.
void TChangeGrammar::ParseUpdateOptions() {
  ParseCommitClause();
  ParseNoJoinOptimize();
  ParseJoinOptimizeCosts();
}

void TChangeGrammar::ParseDeleteOptions() { ParseUpdateOptions(); }

// Reads an assignment target at the primary level only, so that in SET a = 1 the equals sign is
// left for ParseUpdate instead of becoming a comparison. The token type is checked before the
// alias and field name are copied from it.
void TChangeGrammar::ParseUpdateField(TUpdateField& Field) {
  TExpressionParser& p = Parser();
  p.MarkExpression();
  Field.FExpressionTokens = p.ParseExpression8(sql_places::kQualifiedPrimary);
  Verifier().CheckFieldTokenType(Field.FExpressionTokens.get());
  Field.FExpressionLiteral = p.ExpressionAsString();
  Field.FAliasName = Field.FExpressionTokens->FSourceAlias;
  Field.FFieldName = Field.FExpressionTokens->FFieldName;
}

// Options decides what the value may contain: INSERT passes kInsertValue and UPDATE kUpdateValue.
// The mark must be set before parsing, because the literal is taken from the text read since then.
void TChangeGrammar::ParseUpdateValue(TUpdateValue& Value, TParseOptions Options) {
  TExpressionParser& p = Parser();
  p.MarkExpression();
  Value.FExpressionTokens = p.ParseExpression1(Options);
  Value.FExpressionLiteral = p.ExpressionAsString();
}

// Columns and values go into two separate lists paired by position. Their lengths are not compared
// here; VerifyUpdateFields does that during preparation, once "*" can be expanded.
void TChangeGrammar::ParseInsert() {
  TExpressionParser& p = Parser();
  RequireSymbol(p, "INTO");
  TSourceTable& table = NewSourceTable(1);
  // SET ends the name too, so that INSERT INTO t SET ... is refused at SET
  // rather than taking SET for a correlation name.
  if (SkipSymbol(p, "AS")) {
    table.SetAliasName(ParseName(p, "table correlation name"));
  } else if (TokenIsName(p) && !TokenIsOneOf(p, {"EXCLUSIVE", "VALUES", "SELECT", "SET"})) {
    table.SetAliasName(ParseName(p, "table correlation name"));
  }
  if (SkipSymbol(p, "EXCLUSIVE")) table.FExclusive = true;

  // An opening parenthesis can start a column list or a SELECT, and only the token after it
  // decides. For INSERT INTO t (SELECT ...) the target stays all columns, VALUES is no longer
  // accepted, and the closing parenthesis is taken after the nested query.
  bool select_in_parentheses = false;
  bool all_columns = true;
  if (p.SkipToken('(')) {
    if (p.CheckTokenSymbol("SELECT")) {
      select_in_parentheses = true;
    } else {
      all_columns = false;
      do {
        parsed_.FUpdateFields.push_back(std::make_unique<TUpdateField>(&query_));
        ParseUpdateField(*parsed_.FUpdateFields.back());
      } while (p.SkipToken(','));
      p.ErrorIfNotSkipToken(')');
    }
  }
  // Without a column list a single "*" field stands in for all columns. Its token is built by hand
  // because the statement text holds none; preparation replaces it with the table's fields.
  if (all_columns) {
    auto field = std::make_unique<TUpdateField>(&query_);
    field->FFieldName = "*";
    p.MarkSaveToken();
    TExpTokenPtr node = p.GetNewExpToken();
    node->FTokenType = etFIELD;
    node->FFieldName = "*";
    node->FTokenLiteral = "*";
    field->FExpressionLiteral = "*";
    field->FExpressionTokens = std::move(node);
    parsed_.FUpdateFields.push_back(std::move(field));
  }

  if (!select_in_parentheses && SkipSymbol(p, "VALUES")) {
    p.ErrorIfNotSkipToken('(');
    do {
      parsed_.FUpdateValues.push_back(std::make_unique<TUpdateValue>(&query_));
      ParseUpdateValue(*parsed_.FUpdateValues.back(), sql_places::kInsertValue);
    } while (p.SkipToken(','));
    p.ErrorIfNotSkipToken(')');
  } else {
    if (!p.CheckTokenSymbol("SELECT")) p.ExpectedExpressionError("VALUES or SELECT", false);
    auto select = std::make_unique<TDataQuery>(&statement_);
    ParsedOf(*select).FSubSelectType = stInsertSelect;
    // The reference outlives the move, since only the owning pointer moves, not the query. Storing
    // the query before parsing it means it already has its owner when a syntax error interrupts
    // ParseNestedQuery.
    TDataQuery& added = *select;
    parsed_.FSubQueries.push_back(std::move(select));
    ParseNestedQuery(added);
    if (select_in_parentheses) p.ErrorIfNotSkipToken(')');
  }
  ParseInsertOptions();
  ParseStatementEnd(p);
}

void TChangeGrammar::ParseUpdate() {
  TExpressionParser& p = Parser();
  if (!TokenIsName(p)) p.ExpectedExpressionError("table name", false);
  TSourceTable& target = NewSourceTable(1);
  ParseCorrelationName(target, {"EXCLUSIVE", "SET"});
  if (SkipSymbol(p, "EXCLUSIVE")) target.FExclusive = true;

  RequireSymbol(p, "SET");
  // Each pass adds one field and one value, so the two lists have equal length and SET a = 1, b =
  // 2 pairs them by index.
  do {
    parsed_.FUpdateFields.push_back(std::make_unique<TUpdateField>(&query_));
    ParseUpdateField(*parsed_.FUpdateFields.back());
    p.ErrorIfNotSkipToken('=');
    parsed_.FUpdateValues.push_back(std::make_unique<TUpdateValue>(&query_));
    ParseUpdateValue(*parsed_.FUpdateValues.back(), sql_places::kUpdateValue);
  } while (p.SkipToken(','));

  if (SkipSymbol(p, "FROM")) {
    // Number 1 belongs to the UPDATE table, so the next comma-separated table gets a higher one.
    std::uint16_t output_order = 1;
    bool first = true;
    do {
      std::int32_t open_parentheses = SkipOpenParentheses();
      if (first) {
        // The first entry names the UPDATE table again and adds no table.
        first = false;
        // Position and text of a name, for the errors that name it after it
        // has been read.
        struct TNameAt {
          std::int32_t Line, Column;
          std::string Literal;
        };
        // Must be called before the name is read: parsing moves the current token on, and the
        // error would then point at the text after the name.
        auto here = [&p]() { return TNameAt{p.CurLine(), p.CurColumn(), p.TokenLiteralString()}; };
        auto expected_at = [this](const TNameAt& at, const char* what) {
          Verifier().GeneralError(at.Line, at.Column,
                                  std::string("Expected ") + what + " but instead found " + at.Literal);
        };
        TNameAt name_at = here();
        std::string bare = BareTableName(ParseTableName(p));
        if (!SameNames(bare, target.TableName())) expected_at(name_at, "UPDATE table name");
        // Without a written correlation name the table name is compared. After UPDATE orders o,
        // FROM orders o passes, while FROM orders fails at the token following the name and FROM
        // orders x fails at x.
        std::string alias = target.TableName();
        bool alias_written = false;
        TNameAt alias_at = name_at;
        if (SkipSymbol(p, "AS")) {
          if (p.CheckTokenSymbol("FULL")) p.InvalidExpressionError(false);
          alias_at = here();
          alias = ParseName(p, "table correlation name");
          alias_written = true;
        } else if (TokenIsName(p) &&
                   !TokenIsOneOf(p, {"EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE",
                                     "COMMIT", "NOJOINOPTIMIZE", "FULL"})) {
          alias_at = here();
          alias = ParseName(p, "table correlation name");
          alias_written = true;
        }
        if (!SameNames(alias, target.AliasName())) {
          if (alias_written) expected_at(alias_at, "UPDATE table correlation name");
          p.ExpectedExpressionError("UPDATE table correlation name", false);
        }
        if (SkipSymbol(p, "EXCLUSIVE")) target.FExclusive = true;
        CheckDuplicateAlias(target);
      } else {
        TSourceTable& table = NewSourceTable(++output_order);
        ParseCorrelationName(table, {"EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE",
                                     "COMMIT", "NOJOINOPTIMIZE", "FULL"});
        if (SkipSymbol(p, "EXCLUSIVE")) table.FExclusive = true;
        CheckDuplicateAlias(table);
      }
      // The flag assignment in the loop condition is intentional: it runs only after a comma was
      // consumed, so a single entry leaves FJoinedResult as it was.
      ParseJoins(output_order, open_parentheses);
    } while (p.SkipToken(',') && (parsed_.FJoinedResult = true));
  }
  ParseWhere();
  ParseUpdateOptions();
  ParseStatementEnd(p);
}

void TChangeGrammar::ParseDelete() {
  TExpressionParser& p = Parser();
  RequireSymbol(p, "FROM");
  // Starts at 0, unlike in ParseUpdate, because the table to delete from is itself read by this
  // loop and takes number 1.
  std::uint16_t output_order = 0;
  do {
    // Parentheses before the table name are counted here and handed to ParseJoins, which runs
    // after the table has been read.
    std::int32_t open_parentheses = SkipOpenParentheses();
    TSourceTable& table = NewSourceTable(++output_order);
    ParseCorrelationName(table, {"EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT",
                                 "NOJOINOPTIMIZE", "FULL"});
    if (SkipSymbol(p, "EXCLUSIVE")) table.FExclusive = true;
    CheckDuplicateAlias(table);
    ParseJoins(output_order, open_parentheses);
  } while (p.SkipToken(',') && (parsed_.FJoinedResult = true));
  ParseWhere();
  ParseDeleteOptions();
  ParseStatementEnd(p);
}

}  // namespace vedrix
