// Shared pieces of the SQL front-end tests: an engine with one local session
// and a scratch folder open as directory "db", a statement on it whose
// execution engine records what it is asked to do, the outcome of a failed
// prepare (code, message, line, column), and a compact text summary of a
// parsed query so that tests can state the model a statement gives.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_test_util.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/expr/tree_text.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/sql/query_statement.h"

namespace vedrix::sql_testing {

// An execution engine that records its calls. On every execution it notes
// each parameter's value as text ("NULL", an integer, or the bytes of a
// string or BLOB), the way the query's trees hold them at that moment.
class TRecordingExecution : public TQueryExecution {
 public:
  // Stores a bare pointer to the caller's query, which this class does not own, so PreparedQuery
  // can be used only while the statement keeps that query. The live-result flag and row limit are
  // copied at this moment, so later changes to the query do not reach the recorded values.
  void PrepareQuery(TDataQuery& Query) override {
    ++Prepared;
    PreparedQuery = &Query;
    PreparedWantLive = Query.Prepared().FWantLiveResult;
    PreparedMaxRows = Query.Prepared().FMaxNumOfRows;
  }
  // Runs nothing and hands back no cursor: the result set is nulled and success returned, so a
  // test reads the outcome from the recorded fields. What the query reports comes from the test
  // itself, through RowsToReport and PlanToWrite, which must be filled in before the execution.
  bool ExecuteQuery(TDataQuery& Query, TDataCursorBase*& ResultSet) override {
    ++Executed;
    ResultSet = nullptr;
    Query.FOutcome.FRowsAffected = RowsToReport;
    // Without this the values of successive runs would pile up. The vector describes the latest
    // execution only, while Executed goes on counting.
    ParameterValues.clear();
    for (TExpToken* node : Query.QueryStatement()->ConstantParameters())
      ParameterValues.push_back(ValueText(*node));
    for (const std::string& line : PlanToWrite) Query.AddPlanLine(line);
    return true;
  }
  // Keeps only the destination, joined by a bar, so directory "db" and table "x" give "db|x". A
  // second call overwrites the first.
  void SaveResultToTable(TDataQuery&, const std::string& Directory, const std::string& Table) override {
    SavedTo = Directory + "|" + Table;
  }

  // The null flag is tested before the value bytes are touched, so a null node gives "NULL"
  // whatever its type. After that FDataType alone decides how many bytes are read and how.
  static std::string ValueText(const TExpToken& node) {
    if (node.FIsNull) return "NULL";
    const std::uint8_t* v = node.Value();
    switch (node.FDataType) {
      case dtINTEGER: {
        std::int32_t x;
        // The value is a plain byte pointer with no promise of alignment, so the integer is copied
        // out rather than read through a cast pointer.
        std::memcpy(&x, v, 4);
        return std::to_string(x);
      }
      case dtSMALLINT: {
        std::int16_t x;
        std::memcpy(&x, v, 2);
        return std::to_string(x);
      }
      // Reads up to the first zero byte, so the value must be zero-terminated and anything behind
      // that byte is not shown.
      case dtSTRING:
        return std::string(reinterpret_cast<const char*>(v));
      // A BLOB may contain zero bytes, so its text is built from the stored size and states it:
      // the three bytes abc give "blob[3]abc".
      case dtBLOB:
        return "blob[" + std::to_string(node.DataSize()) + "]" +
               std::string(reinterpret_cast<const char*>(v),
                           static_cast<std::size_t>(node.DataSize()));
      // A type without its own case shows its numeric code instead of its value, so a new
      // parameter type needs a case here before tests can compare its values.
      default:
        return "type" + std::to_string(node.FDataType);
    }
  }

  // Both counters run for the life of the object. Nothing here resets them, so a test that
  // prepares or executes repeatedly compares running totals.
  int Prepared = 0;
  int Executed = 0;
  TDataQuery* PreparedQuery = nullptr;
  bool PreparedWantLive = false;
  std::int32_t PreparedMaxRows = 0;
  // An input, not a record: the test sets it and ExecuteQuery copies it into the query's outcome.
  // PlanToWrite works the same way for plan lines.
  std::int32_t RowsToReport = 0;
  // One entry for each constant parameter, in the order the statement lists them.
  std::vector<std::string> ParameterValues;
  std::vector<std::string> PlanToWrite;
  std::string SavedTo;
};

// What a failed prepare raised.
struct TParseFailure {
  // Stays 0, with an empty message, when Fail caught no engine error.
  TEngineErrorCode Code = 0;
  std::string Message;
  std::int32_t Line = 0;
  std::int32_t Column = 0;
  std::string Database;
};

// One refused statement of a corpus: its text and the message, line and
// column the parser must report for it.
struct ErrorCase {
  // Doubles as the label printed with a failed expectation. The pointers are not owned, so the
  // text must outlive the case, as string literals do.
  const char* sql;
  const char* message;
  std::int32_t line;
  std::int32_t column;
};

// The failure must be the parser's, with the case's message and position.
inline void ExpectFailureAsStated(const ErrorCase& c, const TParseFailure& f) {
  // These are non-fatal checks, so one run shows every field that differs. The database name is
  // not compared here; a test that cares about it checks it separately.
  EXPECT_EQ(f.Code, VEDRIX_SQLPARSE) << c.sql;
  EXPECT_EQ(f.Message, c.message) << c.sql;
  EXPECT_EQ(f.Line, c.line) << c.sql;
  EXPECT_EQ(f.Column, c.column) << c.sql;
}

// Fixture whose member order matters. Members are destroyed in reverse, so statement_ goes first,
// while the execution engine it was built with still exists, and engine_ goes last. A new member
// that refers to another one belongs below it.
class TSqlTest : public ::testing::Test {
 protected:
  TSqlTest() {
    // The four steps depend on one another: the session needs the initialised engine, the
    // directory needs the session, and the statement is built on the opened directory. No table is
    // created, so a test starts with whatever the scratch folder holds.
    engine_.Initialize("vedrix.lck");
    session_ = StartLocalDataSession(engine_);
    directory_ = session_->OpenDataDirectory("db", dir_.Path(), false, false, false);
    statement_ = std::make_unique<TQueryStatement>(*directory_, execution_);
  }

  // Prepares `sql`; the test fails when it raises.
  TDataQuery& Prepare(const std::string& sql, std::int32_t line = 1, std::int32_t column = 1) {
    // The same statement object serves each Prepare and Fail of a test, so treat the returned
    // reference as the latest prepare's query and read it before preparing again. Line and column
    // say where the text starts in a larger script.
    statement_->PrepareStatement(sql, line, column);
    return *statement_->DataQuery();
  }

  // Prepares `sql`, which must fail with an engine error.
  TParseFailure Fail(const std::string& sql, std::int32_t line = 1, std::int32_t column = 1) {
    TParseFailure failure;
    try {
      statement_->PrepareStatement(sql, line, column);
      // Reached only when the prepare did not throw. ADD_FAILURE does not stop the test, so the
      // caller still gets a default TParseFailure and its own comparisons run too. Exceptions of
      // other kinds are not caught here and pass on to the test framework.
      ADD_FAILURE() << "prepared without error: " << sql;
    } catch (const EVEDRIXEngineError& e) {
      // Filled by position, so this list must follow the field order of TParseFailure. Swapping
      // line and column would still compile.
      failure = {e.ErrorCode(), e.ErrorMessage(), e.ErrorLine(), e.ErrorColumn(),
                 e.ErrorDatabaseName()};
    }
    return failure;
  }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
  // Neither this pointer nor directory_ is deleted by the fixture.
  TLocalDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  TRecordingExecution execution_;
  // Held by pointer because it can be built only in the constructor body, once directory_ is open.
  std::unique_ptr<TQueryStatement> statement_;
};

// ---- summary of a parsed query -------------------------------------------

inline std::string List(const std::vector<std::string>& items) {
  // Joins with commas and escapes nothing: a and b give "a,b", the same text as a single item
  // "a,b". An empty list gives an empty string.
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out;
}

// Types appear as their numeric codes, so renumbering them changes expected summaries. Type 6 with
// sub-type 2 would give "6/2", and with stNONE just "6".
inline std::string TypeText(TEngineDataType type, TEngineSubType sub_type) {
  std::string t = std::to_string(type);
  if (sub_type != stNONE) t += "/" + std::to_string(sub_type);
  return t;
}

// The flags are independent and their prefixes add up in this fixed order. A unique,
// case-insensitive index i on a and descending b gives "unique:nocase:i(a,b desc)".
inline std::string IndexText(const TCreateIndex& index) {
  std::string out;
  if (index.FPrimaryKey) out += "pk:";
  if (index.FAddIndex) out += "add:";
  if (index.FRedefineIndex) out += "redefine:";
  if (index.FDropIndex) out += "drop:";
  if (index.FUnique) out += "unique:";
  if (index.FCaseInsensitive) out += "nocase:";
  out += index.FIndexName + "(";
  std::vector<std::string> columns;
  for (const auto& c : index.FFieldsList) columns.push_back(c->FFieldName + (c->FDescending ? " desc" : ""));
  out += List(columns) + ")";
  // Follows the closing bracket without a space, as in "i(a)compress6". Level 0 prints nothing, so
  // an explicit 0 cannot be told from no compression.
  if (index.FCompressionLevel != 0) out += "compress" + std::to_string(index.FCompressionLevel);
  if (index.FNoKeyStats) out += "nokeystats";
  return out;
}

// Writes action prefixes, then the name, then the attributes. An added column with type code 1 and
// length 20 gives "add:name 1(20)", and a rename from a to b gives "a>b".
inline std::string FieldText(const TCreateField& f) {
  std::string out;
  if (f.FAddField) out += "add:";
  if (f.FRedefineField) out += "redefine:";
  if (f.FDropField) out += "drop:";
  if (f.FOnlyIfExists) out += "ifexists:";
  if (f.FOnlyIfNotExists) out += "ifnotexists:";
  out += f.FFieldName;
  if (!f.FNewFieldName.empty()) out += ">" + f.FNewFieldName;
  if (f.FDataType != dtUNKNOWN) out += " " + TypeText(f.FDataType, f.FSubType);
  if (f.FLength != 0) out += "(" + std::to_string(f.FLength) + ")";
  if (f.FDecimals != 0) out += "dec" + std::to_string(f.FDecimals);
  if (f.FAtPos != 0) out += " at" + std::to_string(f.FAtPos);
  // From here on a separate flag says whether the clause was given, so an empty default still
  // shows as default''. The length, decimals and position above have no such flag and vanish when
  // 0.
  if (f.FDescriptionSet) out += " desc'" + f.FDescription + "'";
  if (f.FRequiredSet) out += f.FRequired ? " notnull" : " nullable";
  if (f.FDefaultValueSet) out += " default'" + f.FDefaultValue + "'";
  if (f.FMinimumValueSet) out += " min'" + f.FMinimumValue + "'";
  if (f.FMaximumValueSet) out += " max'" + f.FMaximumValue + "'";
  if (f.FCharCaseSet) out += " case" + std::to_string(f.FCharCase);
  if (f.FCompressionSet) out += " compress" + std::to_string(f.FCompression);
  return out;
}

// The query's non-default parts, in a fixed order, separated by " | ".
inline std::string Summary(const TDataQuery& q) {
  // The statement name is the first part, so even a query with nothing else set gives a non-empty
  // summary. Tests compare the whole string, so a new part or a changed order here alters their
  // expected texts.
  std::vector<std::string> parts{StatementTypeName(q.Parsed().FQueryType)};
  auto add = [&parts](const std::string& s) { parts.push_back(s); };
  if (q.Parsed().FUsingParentheses) add("parens");
  if (q.Parsed().FIdentityOnly) add("identity");
  if (q.Parsed().FDistinctResult) add("distinct");
  if (!q.Parsed().FResultFields.empty()) {
    std::vector<std::string> items;
    for (const auto& f : q.Parsed().FResultFields) {
      // The first match wins: an aggregate expression hides the calculation type, which in turn
      // hides the plain expression mark. The star after the calculation code marks a count of all
      // rows.
      std::string kind = f->FIsAggregateExpression ? "aggexpr:"
                         : f->FCalculationType != rcNone
                             ? "calc" + std::to_string(f->FCalculationType) + (f->FCountAll ? "*" : "") + ":"
                         : f->FIsExpression ? "expr:"
                                            : "";
      // Only a result name that was not made automatically is shown.
      items.push_back(kind + f->FExpressionLiteral + (f->FAutoResultName ? "" : " AS " + f->FResultName));
    }
    add("cols=" + List(items));
  }
  if (q.Parsed().FSelectAllColumns) add("all");
  if (!q.Parsed().FSourceTables.empty()) {
    std::vector<std::string> tables;
    for (const auto& t : q.Parsed().FSourceTables) {
      std::string s = t->TableName();
      // An alias equal to the table name is left out, so "t x!" means table t under alias x,
      // opened exclusively.
      if (t->AliasName() != t->TableName()) s += " " + t->AliasName();
      if (t->FExclusive) s += "!";
      tables.push_back(s);
    }
    add("from=" + List(tables));
  }
  if (q.Parsed().FJoinedResult) add("joined");
  for (const auto& j : q.Parsed().FJoinExpressions)
    add(JoinTypeToText(j->FJoinType) + " " + j->FTargetTable->AliasName() + " ON " +
        ExpTokenToText(j->FJoinTokens.get()));
  if (!q.Parsed().FResultTableName.empty()) add("table=" + q.Parsed().FResultTableName);
  if (!q.Parsed().FNewResultTableName.empty()) add("to=" + q.Parsed().FNewResultTableName);
  if (!q.Parsed().FResultIndexName.empty()) add("index=" + q.Parsed().FResultIndexName);
  if (q.Parsed().FWhereExpressionTokens) add("where=" + ExpTokenToText(q.Parsed().FWhereExpressionTokens.get()));
  if (!q.Parsed().FGroupByFields.empty()) {
    std::vector<std::string> items;
    // An item without a column name was given by number and shows as "#2"; a qualified one shows
    // as "t.a".
    for (const auto& g : q.Parsed().FGroupByFields)
      items.push_back(g->FFieldName.empty() ? "#" + std::to_string(g->FFieldNum)
                                            : (g->FAliasName.empty() ? "" : g->FAliasName + ".") + g->FFieldName);
    add("group=" + List(items));
  }
  if (q.Parsed().FHavingExpressionTokens) add("having=" + ExpTokenToText(q.Parsed().FHavingExpressionTokens.get()));
  if (!q.Parsed().FOrderByFields.empty()) {
    std::vector<std::string> items;
    for (const auto& o : q.Parsed().FOrderByFields)
      items.push_back((o->FFieldName.empty() ? "#" + std::to_string(o->FFieldNum)
                                             : (o->FAliasName.empty() ? "" : o->FAliasName + ".") + o->FFieldName) +
                      (o->FDescending ? " desc" : ""));
    // The case mark belongs to the whole list and follows its last item, as in "order=a,#2 desc
    // nocase".
    add(std::string(q.Parsed().FAutoOrderedResult ? "autoorder=" : "order=") + List(items) +
        (q.Parsed().FOrderByCaseInsensitive ? " nocase" : ""));
  }
  // Unset is -1 rather than 0, so a limit of 0 still shows as "top=0".
  if (q.Parsed().FTopRows != -1) add("top=" + std::to_string(q.Parsed().FTopRows));
  if (q.Parsed().FLocaleIDSet) add("locale=" + std::to_string(q.Parsed().FLocaleID));
  // Three states: no clause prints nothing, encryption turned on prints the password, and
  // encryption turned off prints "unencrypted".
  if (q.Parsed().FEncryptedSet) add(q.Parsed().FEncrypted ? "encrypted='" + q.Parsed().FEncryptionPassword + "'" : "unencrypted");
  if (q.Parsed().FNoJoinOptimizations) add("nojoinopt");
  if (q.Parsed().FJoinOptimizeCosts) add("joincosts");
  if (!q.Parsed().FUpdateFields.empty()) {
    std::vector<std::string> items;
    for (const auto& f : q.Parsed().FUpdateFields) items.push_back((f->FAliasName.empty() ? "" : f->FAliasName + ".") + f->FFieldName);
    add("targets=" + List(items));
  }
  if (!q.Parsed().FUpdateValues.empty()) {
    std::vector<std::string> items;
    // Values show their literal text, whereas WHERE and HAVING are printed from their token trees.
    for (const auto& v : q.Parsed().FUpdateValues) items.push_back(v->FExpressionLiteral);
    add("values=" + List(items));
  }
  if (q.Parsed().FCommitIntervalSet) add("commit=" + std::to_string(q.Parsed().FCommitInterval));
  if (q.Parsed().FCommitFlush) add("flush");
  if (q.Parsed().FOnlyIfExists) add("ifexists");
  if (q.Parsed().FOnlyIfNotExists) add("ifnotexists");
  if (!q.Parsed().FCreateFields.empty()) {
    std::vector<std::string> items;
    for (const auto& f : q.Parsed().FCreateFields) items.push_back(FieldText(*f));
    add("fields=" + List(items));
  }
  if (!q.Parsed().FCreateIndexes.empty()) {
    std::vector<std::string> items;
    for (const auto& i : q.Parsed().FCreateIndexes) items.push_back(IndexText(*i));
    add("indexes=" + List(items));
  }
  if (q.Parsed().FCreateTextIndex) add("text=" + IndexText(*q.Parsed().FCreateTextIndex));
  if (q.Parsed().FStopWordsSet) add("stopwords=" + List(q.Parsed().FStopWords));
  if (q.Parsed().FSpaceCharsSet) add("space=" + CharSetToText(q.Parsed().FSpaceChars));
  if (q.Parsed().FIncludeCharsSet) add("include=" + CharSetToText(q.Parsed().FIncludeChars));
  if (q.Parsed().FDescriptionSet) add("description=" + q.Parsed().FDescription);
  if (q.Parsed().FIndexPageSizeSet) add("pagesize=" + std::to_string(q.Parsed().FIndexPageSize));
  if (q.Parsed().FBlobBlockSizeSet) add("blocksize=" + std::to_string(q.Parsed().FBlobBlockSize));
  if (q.Parsed().FUserMajorVersionSet) add("major=" + std::to_string(q.Parsed().FUserMajorVersion));
  if (q.Parsed().FUserMinorVersionSet) add("minor=" + std::to_string(q.Parsed().FUserMinorVersion));
  if (q.Parsed().FLastAutoInc != -1) add("lastautoinc=" + std::to_string(q.Parsed().FLastAutoInc));
  if (q.Parsed().FNoBackups) add("nobackup");
  if (q.Parsed().FForceIndexRebuild) add("forceindexrebuild");
  // The file name governs this whole part: without one, no delimiter, header or format setting
  // appears. With one, the delimiter, the date and time formats and the decimal separator are
  // printed even if they hold defaults.
  if (!q.Parsed().FResultFile.empty()) {
    add(std::string("file=") + q.Parsed().FResultFile + (q.Parsed().FResultExclusive ? " exclusive" : "") +
        " delim=" + q.Parsed().FDelimiter + (q.Parsed().FHeaders ? " headers" : "") +
        (q.Parsed().FFields ? " columns=" + List(*q.Parsed().FFields) : "") + " date=" + q.Parsed().FDateFormat +
        " time=" + q.Parsed().FTimeFormat + " dec=" + q.Parsed().FDecSeparator);
  }
  if (q.Parsed().FTransactionTables) add("with=" + List(*q.Parsed().FTransactionTables));
  // Merged and nested queries go through Summary again, so their own " | " separators stand inside
  // the brackets, as in "sub(SELECT | cols=b | from=u)".
  for (const auto& m : q.Parsed().FMergeQueries) add(MergeTypeToText(m->Parsed().FMergeType) + "(" + Summary(*m) + ")");
  for (const auto& s : q.Parsed().FSubQueries) add("sub(" + Summary(*s) + ")");
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " | " : "") + parts[i];
  return out;
}

}  // namespace vedrix::sql_testing
