// Preparation and execution write their decisions into the prepared query
// and leave the parsed one as the grammar wrote it: the table order after
// the join optimiser re-roots a join, the result columns after a star is
// expanded, INSERT's targets and values, and the table options of ALTER.
#include "engine/cursor/record_layout.h"
#include "sql/select_test_util.h"

#include <algorithm>

#include "engine/expr/tree_text.h"
#include "engine/sql/data_query.h"

namespace vedrix::select_testing {
namespace {

using ::testing::ElementsAre;

template <class TOwned>
std::vector<std::string> Aliases(const std::vector<TOwned>& Tables) {
  std::vector<std::string> out;
  for (const auto& t : Tables) out.push_back(t->AliasName());
  return out;
}

std::vector<std::string> Aliases(const std::vector<TSourceTable*>& Tables) {
  std::vector<std::string> out;
  for (const TSourceTable* t : Tables) out.push_back(t->AliasName());
  return out;
}

class QueryStages : public SelectTest {
 protected:
  // A 1,000-row table and a 10-row one joined on k: the optimiser makes the
  // small one the driver.
  void MakeBigAndSmall() {
    CreateTable("big", {{"k"}, {"v"}}, {{1}});
    CreateTable("small", {{"k"}, {"v"}}, {{1}});
    std::vector<TValues> rows;
    for (int i = 1; i <= 1000; ++i) rows.push_back({std::to_string(i), std::to_string(i % 7)});
    Insert("big", rows);
    rows.resize(10);
    Insert("small", rows);
  }
};

// Preparation types, splits and moves its own copies of the WHERE and ON
// conditions: the parsed trees keep every term where it was written,
// untyped, and the parameters are bound in the copies (the executions with
// new values answer by them).
TEST_F(QueryStages, WhereAndOnConditionsArePreparedInCopiesOfTheParsedTrees) {
  MakeBigAndSmall();
  Prepare("SELECT big.k FROM big JOIN small ON big.k = small.k WHERE big.v = ? AND small.k > 2");
  const TDataQuery& q = *Local().DataQuery();
  const std::string where = ExpTokenToText(q.Parsed().FWhereExpressionTokens.get());
  ASSERT_EQ(q.Parsed().FJoinExpressions.size(), 1u);
  const std::string on = ExpTokenToText(q.Parsed().FJoinExpressions[0]->FJoinTokens.get());
  for (std::int32_t v = 0; v < 7; ++v) {
    SCOPED_TRACE(v);
    std::vector<std::string> want;
    for (int k = 3; k <= 10; ++k) {
      if (k % 7 == v) want.push_back(std::to_string(k));
    }
    std::vector<std::string> got = Rows(*Execute({v}));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(ExpTokenToText(q.Parsed().FWhereExpressionTokens.get()), where);
  EXPECT_EQ(ExpTokenToText(q.Parsed().FJoinExpressions[0]->FJoinTokens.get()), on);
  // Columns are bound to their tables in the copies only.
  const TExpToken* written = FindFieldToken(q.Parsed().FWhereExpressionTokens.get());
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->FDataSource, nullptr);
  ASSERT_NE(q.Prepared().FWhereCondition, nullptr);
  const TExpToken* bound = FindFieldToken(q.Prepared().FWhereCondition.get());
  ASSERT_NE(bound, nullptr);
  EXPECT_NE(bound->FDataSource, nullptr);
}

// The select list is typed in preparation's own copies of the columns: the
// parsed columns keep their trees unbound, and the links of aggregate calls
// to their hidden columns are the copies' (each execution gives the same
// values).
TEST_F(QueryStages, SelectListIsPreparedInCopiesOfTheParsedColumns) {
  MakeBigAndSmall();
  Prepare("SELECT k + 10 FROM small WHERE k <= ?");
  const TDataQuery& q = *Local().DataQuery();
  EXPECT_THAT(Rows(*Execute({2})), ElementsAre("11", "12"));
  EXPECT_THAT(Rows(*Execute({3})), ElementsAre("11", "12", "13"));
  ASSERT_EQ(q.Parsed().FResultFields.size(), 1u);
  const TExpToken* written = FindFieldToken(q.Parsed().FResultFields[0]->FExpressionTokens.get());
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->FDataSource, nullptr);
  ASSERT_EQ(q.Prepared().FResultColumns.size(), 1u);
  EXPECT_NE(q.Prepared().FResultColumns[0], q.Parsed().FResultFields[0].get());
  const TExpToken* bound = FindFieldToken(q.Prepared().FResultColumns[0]->FExpressionTokens.get());
  ASSERT_NE(bound, nullptr);
  EXPECT_NE(bound->FDataSource, nullptr);

  Prepare("SELECT MIN(k) + MAX(k) FROM small WHERE k <= ?");
  EXPECT_THAT(Rows(*Execute({10})), ElementsAre("11"));
  EXPECT_THAT(Rows(*Execute({3})), ElementsAre("4"));
  const TDataQuery& grouped = *Local().DataQuery();
  ASSERT_EQ(grouped.Parsed().FHiddenResultFields.size(), 2u);
  for (const auto& hidden : grouped.Parsed().FHiddenResultFields) {
    EXPECT_EQ(hidden->FResultNum, 0);
    for (const TResultField* f : grouped.Prepared().FResultColumns) EXPECT_NE(f, hidden.get());
  }
}

TEST_F(QueryStages, JoinReorderingAndStarExpansionLeaveTheWrittenQuery) {
  MakeBigAndSmall();
  Prepare("SELECT * FROM big, small WHERE big.k = small.k");
  const std::vector<std::string> first = Rows(*Execute());
  ASSERT_EQ(first.size(), 10u);
  const TDataQuery& q = *Local().DataQuery();

  // As written: one select-list item, the tables in FROM order.
  ASSERT_EQ(q.Parsed().FResultFields.size(), 1u);
  EXPECT_EQ(q.Parsed().FResultFields[0]->FFieldName, "*");
  EXPECT_THAT(Aliases(q.Parsed().FSourceTables), ElementsAre("big", "small"));

  // As decided: the small table drives, join orders follow the walk order,
  // and the star stands for both tables' columns in FROM order.
  EXPECT_THAT(Aliases(q.Prepared().FTableOrder), ElementsAre("small", "big"));
  for (std::size_t i = 0; i < q.Prepared().FTableOrder.size(); ++i) EXPECT_EQ(q.Prepared().FTableOrder[i]->FJoinOrder, i + 1);
  EXPECT_EQ(q.MasterSourceTable(), q.Prepared().FTableOrder.front());
  std::vector<std::string> columns;
  for (const TResultField* f : q.Prepared().FResultColumns) columns.push_back(f->FColumnName);
  EXPECT_THAT(columns, ElementsAre("k", "v", "k_1", "v_1"));
  // The prepared copy of the written "*" and the four columns it stands for.
  ASSERT_EQ(q.Prepared().FDerivedResultFields.size(), 5u);
  EXPECT_EQ(q.Prepared().FResultColumns[0]->FSourceTable->AliasName(), "big");
  EXPECT_EQ(q.Prepared().FResultColumns[2]->FSourceTable->AliasName(), "small");

  // A second execution starts from the same written query and gives the
  // same rows.
  EXPECT_EQ(Rows(*Execute()), first);
  EXPECT_THAT(Aliases(q.Parsed().FSourceTables), ElementsAre("big", "small"));
  EXPECT_EQ(q.Prepared().FResultColumns.size(), 4u);
}

TEST_F(QueryStages, InsertTargetsAndValuesAreThePreparations) {
  MakeBigAndSmall();
  CreateTable("copy", {{"k"}, {"v"}}, {});
  // INSERT without a column list: the grammar's one "*" target becomes the
  // table's columns.
  Prepare("INSERT INTO copy VALUES (1, 2)");
  Execute();
  {
    const TDataQuery& q = *Local().DataQuery();
    ASSERT_EQ(q.Parsed().FUpdateFields.size(), 1u);
    EXPECT_EQ(q.Parsed().FUpdateFields[0]->FFieldName, "*");
    ASSERT_EQ(q.Prepared().FTargetFields.size(), 2u);
    EXPECT_EQ(q.Prepared().FTargetFields[0]->FFieldNum, 1);
    EXPECT_EQ(q.Prepared().FTargetFields[1]->FFieldNum, 2);
    ASSERT_EQ(q.Prepared().FTargetValues.size(), 2u);
    // The values are typed in preparation's copies.
    EXPECT_NE(q.Prepared().FTargetValues[0], q.Parsed().FUpdateValues[0].get());
  }
  // INSERT ... SELECT: the values are column nodes over the SELECT's result.
  Prepare("INSERT INTO copy (v, k) SELECT k, v FROM small WHERE k <= 3");
  Execute();
  const TDataQuery& q = *Local().DataQuery();
  EXPECT_TRUE(q.Parsed().FUpdateValues.empty());
  ASSERT_EQ(q.Prepared().FTargetValues.size(), 2u);
  EXPECT_EQ(q.Prepared().FTargetValues[0]->FExpressionLiteral, "k");
  EXPECT_EQ(q.Prepared().FTargetValues[1]->FExpressionLiteral, "v");
  EXPECT_EQ(statement_->RowsAffected(), 3);
  Prepare("SELECT k, v FROM copy");
  EXPECT_THAT(Rows(*Execute()), ElementsAre("1,2", "1,1", "2,2", "3,3"));

  // UPDATE: the SET target and value are bound and typed in copies, the
  // parameter is the copy's, and the written trees stay unbound.
  Prepare("UPDATE copy SET v = v + ? WHERE k = 3");
  Execute({10});
  Execute({100});
  {
    const TDataQuery& update = *Local().DataQuery();
    ASSERT_EQ(update.Parsed().FUpdateFields.size(), 1u);
    ASSERT_EQ(update.Parsed().FUpdateValues.size(), 1u);
    EXPECT_NE(update.Prepared().FTargetFields[0], update.Parsed().FUpdateFields[0].get());
    EXPECT_EQ(update.Parsed().FUpdateFields[0]->FExpressionTokens->FDataSource, nullptr);
    EXPECT_EQ(update.Parsed().FUpdateFields[0]->FSourceTable, nullptr);
    const TExpToken* written = FindFieldToken(update.Parsed().FUpdateValues[0]->FExpressionTokens.get());
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->FDataSource, nullptr);
  }
  Prepare("SELECT k, v FROM copy WHERE k = 3");
  EXPECT_THAT(Rows(*Execute()), ElementsAre("3,113"));
}

TEST_F(QueryStages, AlterTableKeepsTheTablesOptionsInThePreparedParams) {
  Prepare("CREATE TABLE t (a INTEGER, PRIMARY KEY (a) DESCRIPTION 'first' INDEX PAGE SIZE 8192 "
          "USER MAJOR VERSION 3)");
  Execute();
  Prepare("ALTER TABLE t ADD b INTEGER");
  const TDataQuery& q = *Local().DataQuery();
  // Written: nothing about the options, so the defaults.
  EXPECT_EQ(q.Parsed().FDescription, "");
  EXPECT_EQ(q.Parsed().FIndexPageSize, 4096);
  EXPECT_EQ(q.Parsed().FUserMajorVersion, 1);
  // Decided: the table's own options go to the restructuring.
  EXPECT_EQ(q.Prepared().FTableParams.Description, "first");
  EXPECT_EQ(q.Prepared().FTableParams.IndexPageSize, 8192);
  EXPECT_EQ(q.Prepared().FTableParams.UserMajorVersion, 3);
  Execute();
  TLocalDataCursor cursor(*directory_);
  cursor.SetTableName("t");
  cursor.OpenCursor();
  EXPECT_EQ(cursor.Layout().FieldCount(), 2);
  EXPECT_EQ(cursor.Description(), "first");
  EXPECT_EQ(cursor.IndexPageSize(), 8192);
  EXPECT_EQ(cursor.UserMajorVersion(), 3);
}

}  // namespace
}  // namespace vedrix::select_testing
