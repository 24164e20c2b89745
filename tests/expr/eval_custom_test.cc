// Custom function calls (byte-exact parameter records and descriptions,
// blank strings, long strings, failing implementations), sub-select IN
// through the query interface, and aggregate nodes evaluated per record.
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "engine/lib/text/collation.h"
#include "engine/lib/engine_base.h"
#include "engine/expr/evaluator.h"
#include "tests/expr/harness.h"

namespace vedrix::testing {
namespace {

// A custom function registry whose implementation records what it receives
// and answers the INTEGER 42 (or throws, or gives nothing).
class RecordingHost : public TCustomFunctionHost {
 public:
  RecordingHost() {
    Declare("PAIR", dtINTEGER, {{dtINTEGER, stNONE}, {dtSTRING, stNONE}});
    Declare("ONE", dtINTEGER, {{dtSTRING, stNONE}});
  }

  const TFunctionDefinition* GetFunctionDefinitionByName(const std::string& name) const override {
    for (const auto& d : definitions_) {
      if (SameNames(d.Name, name)) return &d;
    }
    return nullptr;
  }

  // The application drops every declaration (as a reload does): the
  // definitions handed out so far are freed.
  void RemoveAll() {
    definitions_.clear();
    definitions_.shrink_to_fit();
  }

  bool CustomFunction(const std::string& name, std::uint16_t param_count,
                      std::span<const TCustomFunctionParam> definitions,
                      std::span<const std::uint8_t> record,
                      std::span<const std::string_view> long_values, TEngineDataType result_type,
                      TEngineSubType, std::vector<std::uint8_t>& result) override {
    ++calls;
    last_name = name;
    last_count = param_count;
    last_params.assign(definitions.begin(), definitions.end());
    last_record.assign(record.begin(), record.end());
    last_long.clear();
    for (std::string_view v : long_values) last_long.emplace_back(v);
    last_result_type = result_type;
    if (fail) throw std::runtime_error("implementation failed");
    if (no_result) return false;
    if (!short_answer.empty()) {
      result = short_answer;
      return true;
    }
    std::int32_t answer = 42;
    result.resize(4);
    std::memcpy(result.data(), &answer, 4);
    return true;
  }

  bool fail = false;
  bool no_result = false;
  std::vector<std::uint8_t> short_answer;  // answered instead of 42 when set
  int calls = 0;
  std::string last_name;
  std::uint16_t last_count = 0;
  std::vector<TCustomFunctionParam> last_params;
  std::vector<std::uint8_t> last_record;
  std::vector<std::string> last_long;
  TEngineDataType last_result_type = 0;

 private:
  void Declare(const std::string& name, TEngineDataType result,
               std::initializer_list<std::pair<TEngineDataType, TEngineSubType>> params) {
    TFunctionDefinition d;
    d.Name = name;
    d.ResultDataType = result;
    for (const auto& [type, sub] : params) {
      d.ParamDataTypes[d.ParamCount] = type;
      d.ParamSubTypes[d.ParamCount] = sub;
      ++d.ParamCount;
    }
    definitions_.push_back(d);
  }
  std::vector<TFunctionDefinition> definitions_;
};

ColumnTable Columns() {
  return {
      {"A", {dtINTEGER, stNONE, 4}},
      {"Name", {dtSTRING, stNONE, 21}},
      {"Code", {dtSTRING, stFIXED, 6}},
      {"Long", {dtSTRING, stNONE, 701}},
      {"Memo", {dtBLOB, stMEMO, 8}},
  };
}

class ExprCustomFunctionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCustomFunctionHost(&host_);
    h_.functions = &host_;
  }
  void TearDown() override { SetCustomFunctionHost(nullptr); }

  TDataEngineBase engine_;
  RecordingHost host_;
  ExprHarness h_{Columns()};
};

TEST_F(ExprCustomFunctionTest, ParameterRecordIsByteExact) {
  h_.Prepare("pair(A, Name) = 42");
  EXPECT_EQ(h_.Eval({{"A", 7}, {"Name", std::string("ab")}}), "TRUE");
  EXPECT_EQ(host_.last_name, "PAIR");
  EXPECT_EQ(host_.last_count, 2);
  EXPECT_EQ(host_.last_result_type, dtINTEGER);
  // Flag, INTEGER 7; flag, "ab" with its zero (the callback's size 3).
  const std::vector<std::uint8_t> expected = {1, 7, 0, 0, 0, 1, 'a', 'b', 0};
  EXPECT_EQ(host_.last_record, expected);
  ASSERT_EQ(host_.last_params.size(), 2u);
  const TCustomFunctionParam& p1 = host_.last_params[0];
  const TCustomFunctionParam& p2 = host_.last_params[1];
  EXPECT_EQ(p1.FieldNum, 1);
  EXPECT_EQ(p1.FieldName, "_A_1");
  EXPECT_EQ(p1.DataType, dtINTEGER);
  EXPECT_EQ(p1.DataSize, 4);
  EXPECT_EQ(p1.Offset, 0);
  EXPECT_EQ(p2.FieldNum, 2);
  EXPECT_EQ(p2.FieldName, "_Name_2");
  EXPECT_EQ(p2.DataType, dtSTRING);
  EXPECT_EQ(p2.DataSize, 3);
  EXPECT_EQ(p2.Offset, p1.DataSize + 1);
}

TEST_F(ExprCustomFunctionTest, BlankAndNullArgumentsArriveWithoutValue) {
  h_.Prepare("pair(A, Name) = 42");
  h_.Eval({{"Name", std::string("   ")}});
  const std::vector<std::uint8_t> blanks(10, 0);
  EXPECT_EQ(host_.last_record, blanks);  // blanks trimmed away, both flags 0
  h_.Eval({{"A", 1}, {"Name", std::string("x  ")}});
  const std::vector<std::uint8_t> trimmed = {1, 1, 0, 0, 0, 1, 'x', 0, 0, 0};
  EXPECT_EQ(host_.last_record, trimmed);
  // A fixed-length string keeps its blanks.
  h_.Prepare("one(Code) = 42");
  h_.Eval({{"Code", std::string("  ")}});
  const std::vector<std::uint8_t> fixed = {1, ' ', ' ', 0};
  EXPECT_EQ(host_.last_record, fixed);
  // A constant argument is named after its position.
  h_.Prepare("one('k') = 42");
  h_.Eval({});
  EXPECT_EQ(host_.last_params.at(0).FieldName, "Param_1");
}

TEST_F(ExprCustomFunctionTest, QualifiedColumnIsNamedAfterItsQualifier) {
  h_.parse_options = TParseOptions{pmAllowExtPredicates, pmAllowTableQualifier};
  h_.Prepare("one(k.Name) = 42");
  h_.Eval({{"Name", std::string("v")}});
  EXPECT_EQ(host_.last_params.at(0).FieldName, "k_Name_1");
}

// A source table that knows its name, as a query's source table or a cursor.
class NamedSource : public TExpContextObject, public TExpTableNameSource {
 public:
  explicit NamedSource(std::string name) : name_(std::move(name)) {}
  std::string ExpTableName() const override { return name_; }

 private:
  std::string name_;
};

TEST_F(ExprCustomFunctionTest, ColumnOfASourceTableIsNamedAfterTheTable) {
  NamedSource query_table("Orders");
  NamedSource column_table("Customers");
  h_.Prepare("one(Name) = 42");
  TExpToken* call = h_.tree()->LeftExpToken();
  ASSERT_EQ(call->FTokenOperator, eoCUSTOMFUNC);
  call->GetArgumentExpToken(0)->FDataSource = &column_table;
  h_.Eval({{"Name", std::string("v")}});
  EXPECT_EQ(host_.last_params.at(0).FieldName, "_Name_1");  // no data source on the call
  call->FDataSource = &query_table;
  h_.Eval({{"Name", std::string("v")}});
  EXPECT_EQ(host_.last_params.at(0).FieldName, "Customers_Name_1");
}

TEST_F(ExprCustomFunctionTest, LongStringsAndMemosTravelAsDescriptors) {
  std::string text(600, 'x');
  h_.Prepare("one(Long) = 42");
  h_.Eval({{"Long", text}});
  ASSERT_EQ(host_.last_params.size(), 1u);
  EXPECT_EQ(host_.last_params[0].DataType, dtBLOB);
  EXPECT_EQ(host_.last_params[0].SubType, stMEMO);
  EXPECT_EQ(host_.last_params[0].DataSize, 8);
  ASSERT_EQ(host_.last_record.size(), 9u);
  std::int32_t length, handle;
  std::memcpy(&length, host_.last_record.data() + 1, 4);
  std::memcpy(&handle, host_.last_record.data() + 5, 4);
  EXPECT_EQ(host_.last_record[0], 1);
  EXPECT_EQ(length, 601);  // a long string passes its length with the zero byte
  ASSERT_EQ(handle, 1);
  ASSERT_EQ(host_.last_long.size(), 1u);
  EXPECT_EQ(host_.last_long[0].substr(0, 600), text);

  h_.Prepare("one(Memo) = 42");
  h_.Eval({{"Memo", std::string("0123456789")}});
  std::memcpy(&length, host_.last_record.data() + 1, 4);
  EXPECT_EQ(length, 10);  // a memo passes its text length
  EXPECT_EQ(host_.last_long.at(0).substr(0, 10), "0123456789");
}

TEST_F(ExprCustomFunctionTest, FailingOrMissingImplementationYieldsNull) {
  h_.Prepare("pair(A, Name) + 1");
  EXPECT_EQ(h_.Eval({{"A", 1}}), "43");
  host_.fail = true;
  EXPECT_EQ(h_.Eval({{"A", 1}}), "NULL");
  host_.fail = false;
  EXPECT_EQ(h_.Eval({{"A", 1}}), "43");
  host_.no_result = true;
  EXPECT_EQ(h_.Eval({{"A", 1}}), "NULL");
  host_.no_result = false;
  // An answer shorter than the result type leaves no bytes of an earlier
  // value behind: 0x2A with zeros, never 0x2A over 0xFFFFFFFF.
  h_.Prepare("pair(A, Name) + 0");
  host_.short_answer = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(h_.Eval({{"A", 1}}), "-1");
  host_.short_answer = {0x2A};
  EXPECT_EQ(h_.Eval({{"A", 1}}), "42");
  host_.short_answer.clear();
  SetCustomFunctionHost(nullptr);
  EXPECT_EQ(h_.Eval({{"A", 1}}), "NULL");
  SetCustomFunctionHost(&host_);
  // The application removed the declaration after the tree was built; the
  // definition the checker gave the node no longer exists.
  host_.RemoveAll();
  int calls = host_.calls;
  EXPECT_EQ(h_.Eval({{"A", 1}}), "NULL");
  EXPECT_EQ(host_.calls, calls);
}

// A sub-query stand-in: answers a fixed row count and records its calls.
class FakeSubQuery : public TExpContextObject, public TExpSubSelectQuery {
 public:
  void BuildSubSelectFilter(TExpToken& node) override {
    ++builds;
    last_node = &node;
  }
  std::int64_t SubSelectRecordCount() override { return rows; }
  int builds = 0;
  std::int64_t rows = 0;
  const TExpToken* last_node = nullptr;
};

TEST(ExprSubSelectTest, SubSelectInAsksTheQueryForItsRowCount) {
  TDataEngineBase engine;
  FakeSubQuery query;
  for (TExpOperator op : {eoSUBIN, eoNOTSUBIN}) {
    TExpToken source;
    source.FTokenType = etEXTBINARY;
    source.FTokenOperator = op;
    source.FDataType = dtBOOLEAN;
    source.SetDataSize(2);
    auto value = std::make_unique<TExpToken>();
    value->FTokenType = etFIELD;
    value->FFieldName = "A";
    value->FDataType = dtINTEGER;
    auto sub = std::make_unique<TExpToken>();
    sub->FTokenType = etFIELD;
    sub->FSourceObject = &query;
    source.AddArgumentExpToken(std::move(value));
    source.AddArgumentExpToken(std::move(sub));
    int reads = 0;
    auto callback = [](void* client, const std::uint8_t*, TExpToken*) {
      ++*static_cast<int*>(client);
      return true;
    };
    TExpTokenPtr tree = BuildEvaluationTree(&source, &reads, callback, 0, false, true);
    ASSERT_NE(tree, nullptr);
    for (std::int64_t rows : {0, 1, 5}) {
      query.rows = rows;
      EvaluateExpToken(tree.get(), nullptr, &reads, callback, 0);
      bool in = rows >= 1;
      EXPECT_EQ(ValueText(*tree), (op == eoSUBIN) == in ? "TRUE" : "FALSE") << rows;
      EXPECT_EQ(query.last_node, tree.get());
    }
    EXPECT_EQ(reads, 0);  // the tested value is the sub-query's to read
  }
  EXPECT_EQ(query.builds, 6);
}

TEST(ExprAggregateTest, AggregateNodeCarriesItsArgumentPerRecord) {
  TDataEngineBase engine;
  ExprHarness h(Columns());
  h.parse_options = TParseOptions{pmAllowExtPredicates, pmAllowAggregates};
  h.Prepare("SUM(A + 1)");
  EXPECT_EQ(h.Eval({{"A", 4}}), "5");
  EXPECT_EQ(h.tree()->FDataType, dtINTEGER);
  EXPECT_EQ(h.Eval({}), "NULL");
  // An aggregate over no column is not a constant: the SQL engine reads the
  // node after every row, so the builder keeps it in every position.
  for (const char* text : {"SUM(1) + A", "SUM(1) + 1", "-SUM(2)", "A > COUNT(1)"}) {
    h.Prepare(text);
    EXPECT_TRUE(ExpTokenHasAggregate(h.tree())) << text;
  }
  h.Prepare("SUM(2) * 3");
  EXPECT_EQ(h.tree()->LeftExpToken()->FTokenType, etFUNC);
  EXPECT_EQ(h.Eval({}), "6");
}

}  // namespace
}  // namespace vedrix::testing
