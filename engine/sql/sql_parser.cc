// TSqlParser: the entry of the grammar (statement kinds and nested queries)
// and the clauses that more than one statement kind reads.
#include "engine/sql/sql_parser.h"

#include <charconv>
#include <system_error>

#include "engine/core/engine.h"
#include "engine/expr/builder.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/operators.h"
#include "engine/expr/verifier.h"
#include "engine/lib/scope_exit.h"
#include "engine/lib/text/collation.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_lexer.h"

namespace vedrix {

// Binds references only: the grammar writes straight into the query's parsed part, and the query
// must already belong to a statement, which is dereferenced here.
TSqlParser::TSqlParser(TDataQuery& Query)
    : query_(Query), parsed_(Query.parsed_), statement_(*Query.QueryStatement()) {}

TExpressionParser& TSqlParser::Parser() const { return *statement_.ExpressionParser(); }
TExpressionVerifier& TSqlParser::Verifier() const { return *statement_.ExpressionVerifier(); }

void TSqlParser::SetErrorContext(const std::string& Context) const {
  statement_.SetParseErrorContext(Context);
}

TDataQuery& TSqlParser::NewSubSelect(TDataQuery& Calling) {
  auto sub_query = std::make_unique<TDataQuery>(Calling.QueryStatement(), stSubSelect);
  // The reference is taken before the move and stays valid, because moving the unique_ptr changes
  // the owner and not the object's address.
  TDataQuery& added = *sub_query;
  Calling.parsed_.FSubQueries.push_back(std::move(sub_query));
  return added;
}

// Works in two steps on the same parser marks: first the kind words are read and give the error
// context, then the kind's grammar reads the rest and the whole statement text is stored.
void TSqlParser::ParseQuery(TDataQuery* CallingQuery) {
  if (query_.FOutcome.FIsOpen) return;
  query_.FParentQuery = CallingQuery;
  TExpressionParser& p = Parser();
  if (p.CheckToken('(')) {
    p.NextToken();
    // Marked after the parenthesis, so the stored statement text starts at SELECT. The closing
    // parenthesis is not read in this method.
    p.MarkStatement();
    p.MarkExpression();
    parsed_.FUsingParentheses = true;
    p.ErrorIfNotSymbol("SELECT");
    parsed_.FQueryType = skSelect;
  } else {
    p.MarkStatement();
    p.MarkExpression();
    ParseStatementKind();
  }
  // Nested queries parsed inside ParseKind set marks on the same parser, so this query's own start
  // is kept here and put back before its text is taken.
  std::size_t mark = p.StatementMark();
  // ParseStatementKind stops on the last kind word. Stepping past it makes the marked text cover
  // the kind words, such as "ALTER TABLE", and puts the grammar on the token that follows.
  p.NextToken();
  // Every nested query sets its own context; it stays in force for the rest
  // of the containing statement.
  SetErrorContext(StatementContext(p.StatementAsString()));
  ParseKind();
  p.RestoreStatementMark(mark);
  parsed_.FStatementText = p.StatementAsString();
}

// Leaves the last recognised word as the current token, because ParseQuery steps past it. One-word
// kinds such as COMMIT therefore do not advance at all.
void TSqlParser::ParseStatementKind() {
  TExpressionParser& p = Parser();
  // The kind is returned only after the second word has been checked, so a failed check leaves
  // FQueryType unassigned.
  auto second_word = [&p](const char* word, std::uint8_t kind) {
    p.NextToken();
    p.ErrorIfNotSymbol(word);
    return kind;
  };
  if (p.CheckTokenSymbol("SELECT")) {
    parsed_.FQueryType = skSelect;
  } else if (p.CheckTokenSymbol("INSERT")) {
    parsed_.FQueryType = skInsert;
  } else if (p.CheckTokenSymbol("UPDATE")) {
    parsed_.FQueryType = skUpdate;
  } else if (p.CheckTokenSymbol("DELETE")) {
    parsed_.FQueryType = skDelete;
  } else if (p.CheckTokenSymbol("CREATE")) {
    p.NextToken();
    if (p.CheckTokenSymbol("TABLE")) {
      parsed_.FQueryType = skCreateTable;
    } else if (p.CheckTokenSymbol("INDEX")) {
      parsed_.FQueryType = skCreateIndex;
    } else if (p.CheckTokenSymbol("UNIQUE")) {
      // Here UNIQUE or NOCASE is the last word recognised, so INDEX is still unread when
      // ParseCreateIndex starts, whereas for plain CREATE INDEX it has already been passed. The
      // error context is then "CREATE UNIQUE SQL statement".
      parsed_.FQueryType = skCreateIndex;
      parsed_.FUniqueIndex = true;
    } else if (p.CheckTokenSymbol("NOCASE")) {
      parsed_.FQueryType = skCreateIndex;
      parsed_.FNoCaseIndex = true;
    } else {
      p.ExpectedExpressionError("TABLE, INDEX, UNIQUE, or NOCASE", false);
    }
  } else if (p.CheckTokenSymbol("ALTER")) {
    parsed_.FQueryType = second_word("TABLE", skAlterTable);
  } else if (p.CheckTokenSymbol("EMPTY")) {
    parsed_.FQueryType = second_word("TABLE", skEmptyTable);
  } else if (p.CheckTokenSymbol("OPTIMIZE")) {
    parsed_.FQueryType = second_word("TABLE", skOptimizeTable);
  } else if (p.CheckTokenSymbol("EXPORT")) {
    parsed_.FQueryType = second_word("TABLE", skExportTable);
  } else if (p.CheckTokenSymbol("IMPORT")) {
    parsed_.FQueryType = second_word("TABLE", skImportTable);
  } else if (p.CheckTokenSymbol("VERIFY")) {
    parsed_.FQueryType = second_word("TABLE", skVerifyTable);
  } else if (p.CheckTokenSymbol("REPAIR")) {
    parsed_.FQueryType = second_word("TABLE", skRepairTable);
  } else if (p.CheckTokenSymbol("UPGRADE")) {
    parsed_.FQueryType = second_word("TABLE", skUpgradeTable);
  } else if (p.CheckTokenSymbol("DROP")) {
    p.NextToken();
    if (p.CheckTokenSymbol("TABLE")) {
      parsed_.FQueryType = skDropTable;
    } else if (p.CheckTokenSymbol("INDEX")) {
      parsed_.FQueryType = skDropIndex;
    } else {
      p.ExpectedExpressionError("TABLE or INDEX", false);
    }
  } else if (p.CheckTokenSymbol("RENAME")) {
    parsed_.FQueryType = second_word("TABLE", skRenameTable);
  } else if (p.CheckTokenSymbol("START")) {
    parsed_.FQueryType = second_word("TRANSACTION", skStartTransaction);
  } else if (p.CheckTokenSymbol("ROLLBACK")) {
    parsed_.FQueryType = skRollback;
  } else if (p.CheckTokenSymbol("COMMIT")) {
    parsed_.FQueryType = skCommit;
  } else {
    p.ExpectedExpressionError(
        "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
        "IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT",
        false);
  }
}

// Each grammar is a temporary built on the same query. It shares the parsed part and the parser's
// position with this object, so nothing has to be copied back when it is destroyed.
void TSqlParser::ParseKind() {
  switch (parsed_.FQueryType) {
    case skSelect: TSelectGrammar(query_).ParseSelect(); break;
    case skInsert: TChangeGrammar(query_).ParseInsert(); break;
    case skUpdate: TChangeGrammar(query_).ParseUpdate(); break;
    case skDelete: TChangeGrammar(query_).ParseDelete(); break;
    case skCreateTable: TDefinitionGrammar(query_).ParseCreateTable(); break;
    case skAlterTable: TDefinitionGrammar(query_).ParseAlterTable(); break;
    case skCreateIndex: TDefinitionGrammar(query_).ParseCreateIndex(); break;
    case skDropIndex: TDefinitionGrammar(query_).ParseDropIndex(); break;
    // These four kinds share one method and differ there only by the FQueryType already stored.
    case skEmptyTable:
    case skVerifyTable:
    case skUpgradeTable:
    case skDropTable: TDefinitionGrammar(query_).ParseSimpleTableStatement(); break;
    case skRepairTable: TDefinitionGrammar(query_).ParseRepairTable(); break;
    case skOptimizeTable: TDefinitionGrammar(query_).ParseOptimizeTable(); break;
    case skRenameTable: TDefinitionGrammar(query_).ParseRenameTable(); break;
    case skExportTable:
    case skImportTable: TDefinitionGrammar(query_).ParseExportImportTable(); break;
    case skStartTransaction: TDefinitionGrammar(query_).ParseStartTransaction(); break;
    case skRollback: TDefinitionGrammar(query_).ParseRollback(); break;
    case skCommit: TDefinitionGrammar(query_).ParseCommit(); break;
    default: break;
  }
}

void TSqlParser::ParseNestedQuery(TDataQuery& Query) {
  TQueryStatement& statement = statement_;
  TExpContextObject* context = statement.SetParseObjectContext(&Query);
  // Restores the previous object context on a parse error as well, so the statement is not left
  // pointing at the nested query.
  const TScopeExit restore_context([&statement, context] { statement.SetParseObjectContext(context); });
  TSqlParser(Query).ParseQuery(&query_);
}

// Verifies the tree, builds an evaluation tree from it and evaluates that without any column
// callbacks, so the expression must not depend on a row. A missing evaluation tree and a NULL
// result both give an empty string, which callers cannot tell apart.
std::string TSqlParser::EvaluateConstantText(TExpToken& Tree) {
  TExpressionVerifier& v = Verifier();
  v.VerifyExpression(&Tree, false, false);
  v.CheckStringTypes(&Tree, false);
  TExpTokenPtr evaluation = BuildEvaluationTree(&Tree, nullptr, nullptr, 0, false, false);
  if (evaluation == nullptr) return std::string();
  EvaluateExpToken(evaluation.get(), nullptr, nullptr, nullptr, 0);
  if (evaluation->FIsNull) return std::string();
  // The value is raw bytes, so the length comes from the token and not from a search for a
  // terminator.
  return std::string(reinterpret_cast<const char*>(evaluation->Value()),
                     ExpTokenTextLength(*evaluation));
}

// The count has to reach ParseJoins, which closes the same number of parentheses.
std::int32_t TSqlParser::SkipOpenParentheses() {
  std::int32_t count = 0;
  while (Parser().SkipToken('(')) ++count;
  return count;
}

TSourceTable& TSqlParser::NewSourceTable(std::uint16_t OutputOrder) {
  TExpressionParser& p = Parser();
  auto table = std::make_unique<TSourceTable>(&query_);
  table->FOutputOrder = OutputOrder;
  // The position is taken before the name is read, so that a duplicate-name error can point at the
  // start of this table reference.
  table->FLine = p.CurLine();
  table->FColumn = p.CurColumn();
  table->SetTableName(ParseTableName(p));
  // Added only after the name has been read, so a syntax error leaves no half-filled table in the
  // list. The returned reference survives growth of the list, which moves only the pointers.
  parsed_.FSourceTables.push_back(std::move(table));
  return *parsed_.FSourceTables.back();
}

void TSqlParser::ParseCorrelationName(TSourceTable& Table,
                                      std::initializer_list<const char*> StopWords) {
  TExpressionParser& p = Parser();
  const bool as = SkipSymbol(p, "AS");
  // FULL is never a correlation name: a full outer join must not turn into
  // an inner join of a table called FULL.
  if (p.CheckTokenSymbol("FULL")) p.InvalidExpressionError(false);
  // After AS any name is accepted, including a stop word. Without AS a stop word ends the table
  // reference: in "a ON" the word ON is left for the join, while a bracketed [ON] is taken as a
  // name.
  if (as) {
    Table.SetAliasName(ParseName(p, "table correlation name"));
  } else if (TokenIsName(p) && !TokenIsOneOf(p, StopWords)) {
    Table.SetAliasName(ParseName(p, "table correlation name"));
  }
}

void TSqlParser::CheckDuplicateAlias(const TSourceTable& Table) const {
  for (const auto& other : parsed_.FSourceTables) {
    // The table being checked is already in the list, so it is skipped by address and not by name.
    if (other.get() == &Table) continue;
    if (SameNames(other->AliasName(), Table.AliasName())) {
      // The error is reported at the position of the other table with that name, not at the one
      // just read.
      Verifier().GeneralError(other->FLine, other->FColumn,
                              "Duplicate table or table correlation name " + Table.AliasName());
    }
  }
}

// Reads a chain of joins, adding one source table and one join expression per round. Both counters
// belong to the caller: OutputOrder carries on from its last table, and OpenParentheses is counted
// down as parentheses close.
void TSqlParser::ParseJoins(std::uint16_t& OutputOrder, std::int32_t& OpenParentheses) {
  TExpressionParser& p = Parser();
  // Full outer joins are refused; a FULL after any table entry is not taken
  // for a correlation name, so it can never turn into an inner join.
  if (!TokenIsOneOf(p, {"JOIN", "INNER", "LEFT", "RIGHT"})) {
    if (p.CheckTokenSymbol("FULL")) p.InvalidExpressionError(false);
    return;
  }
  while (TokenIsOneOf(p, {"JOIN", "INNER", "LEFT", "RIGHT"})) {
    // A bare JOIN is an inner join. Each branch leaves JOIN as the current token, so the shared
    // NextToken below serves all four spellings.
    TJoinType type = jtInner;
    if (SkipSymbol(p, "INNER")) {
      p.ErrorIfNotSymbol("JOIN");
    } else if (SkipSymbol(p, "LEFT")) {
      type = jtLeftOuter;
      // OUTER is optional, so the result is ignored: LEFT JOIN and LEFT OUTER JOIN give the same
      // type.
      SkipSymbol(p, "OUTER");
      p.ErrorIfNotSymbol("JOIN");
    } else if (SkipSymbol(p, "RIGHT")) {
      type = jtRightOuter;
      SkipSymbol(p, "OUTER");
      p.ErrorIfNotSymbol("JOIN");
    }
    p.NextToken();  // JOIN
    parsed_.FJoinedResult = true;

    // Incremented first: if the FROM table has number 1, the first joined table gets 2.
    TSourceTable& table = NewSourceTable(++OutputOrder);
    ParseCorrelationName(table, {"EXCLUSIVE", "ON"});
    if (SkipSymbol(p, "EXCLUSIVE")) table.FExclusive = true;
    // Has to follow the correlation name, since the alias is what gets compared.
    CheckDuplicateAlias(table);

    RequireSymbol(p, "ON");
    TExpTokenPtr condition = p.ParseExpression1(sql_places::kJoinOn);
    // The join expression owns its condition but only points at the table, which FSourceTables
    // owns.
    parsed_.FJoinExpressions.push_back(
        std::make_unique<TJoinExpression>(&query_, &table, std::move(condition), type));

    // Closes only parentheses opened before the tables. In "((a JOIN b ON x) JOIN c ON y)" the
    // count goes from 2 to 1 after x and to 0 after y; a further ")" is left unread, as it may end
    // an enclosing sub-select.
    while (OpenParentheses > 0 && p.CheckToken(')')) {
      p.NextToken();
      --OpenParentheses;
    }
  }
  if (p.CheckTokenSymbol("FULL")) p.InvalidExpressionError(false);
  // All joins have been read, so a parenthesis still open here can no longer be closed.
  if (OpenParentheses > 0) p.ExpectedExpressionError(")", false);
}

void TSqlParser::ParseWhere() {
  TExpressionParser& p = Parser();
  if (!SkipSymbol(p, "WHERE")) return;
  parsed_.FWhereExpressionTokens = p.ParseExpression1(sql_places::kWhere);
  // Set only once the expression has been parsed completely.
  parsed_.FHasWhereExpression = true;
}

void TSqlParser::ParseLocale() {
  TExpressionParser& p = Parser();
  if (!SkipSymbol(p, "LOCALE")) return;
  const TLocaleList& locales = GetDataEngine().LocaleList();
  if (SkipSymbol(p, "CODE")) {
    // The value -1 stands for every unusable code: a token that is no integer, an overflow or a
    // partial conversion. All of them then meet the same error as an unknown locale.
    std::int32_t id = -1;
    if (p.CheckToken(tkInteger)) {
      std::string text = p.TokenLiteralString();
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
      if (ec != std::errc() || end != text.data() + text.size()) id = -1;
    }
    if (id < 0 || !locales.IsValidLocale(id)) p.ExpectedExpressionError("locale code", false);
    parsed_.FLocaleID = id;
  } else {
    // The constant is checked before it is converted, so the conversion below only sees names the
    // locale list knows.
    if (!TokenIsName(p) || !locales.IsValidLocaleConstant(p.TokenAsString()))
      p.ExpectedExpressionError("locale constant", false);
    parsed_.FLocaleID = locales.ConvertLocaleConstantToID(p.TokenAsString());
  }
  p.NextToken();
  // Tells later stages that the locale was given explicitly; OpenSourceTables then does not take
  // it from the master table.
  parsed_.FLocaleIDSet = true;
}

void TSqlParser::ParseEncryption() {
  TExpressionParser& p = Parser();
  if (!SkipSymbol(p, "ENCRYPTED")) return;
  RequireSymbol(p, "WITH");
  if (!p.TokenIsString()) p.ExpectedExpressionError("String", false);
  parsed_.FEncryptionPassword = p.TokenAsString();
  // An empty password counts as not encrypted, while FEncryptedSet still records that the clause
  // was present. Later code can thus tell an explicit "no encryption" from a missing clause.
  parsed_.FEncrypted = !parsed_.FEncryptionPassword.empty();
  parsed_.FEncryptedSet = true;
  p.NextToken();
}

void TSqlParser::ParseNoJoinOptimize() {
  // The option can only switch the flag on; when the word is absent, the flag and the current
  // token stay as they were.
  if (SkipSymbol(Parser(), "NOJOINOPTIMIZE")) parsed_.FNoJoinOptimizations = true;
}

void TSqlParser::ParseJoinOptimizeCosts() {
  if (SkipSymbol(Parser(), "JOINOPTIMIZECOSTS")) parsed_.FJoinOptimizeCosts = true;
}

}  // namespace vedrix
