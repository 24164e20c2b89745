// The query model: correlation-name sets of expressions and their merge,
// the cross-table comparison test, the sorted alias list, joins to one
// target, join orders, and the naming rules of source tables and result
// columns.
#include <gtest/gtest.h>

#include "engine/sql/query_aliases.h"
#include "sql/sql_test_util.h"

namespace vedrix::sql_testing {
namespace {

// Checks what the query model derives from a condition: which correlation names it uses and
// whether one comparison spans two tables. Where() prepares a query, keeps it in query_ and hands
// out its WHERE tree, which Aliases() and the tests pass on together with Binder(). query_ is null
// until the first Where(), so that call has to come first. The other tests build alias lists,
// source tables and result fields directly and check their state after each change.
class QueryModelTest : public TSqlTest {
 protected:
  // The WHERE tree of a query over t a and u b.
  const TExpToken* Where(const std::string& condition) {
    // The returned tree still belongs to the prepared query, so it is usable only as long as that
    // query keeps it.
    query_ = &Prepare("SELECT * FROM t a, u b WHERE " + condition);
    return query_->Parsed().FWhereExpressionTokens.get();
  }
  std::string Aliases(const std::string& condition) {
    // A statement of its own, because Where() sets the query_ that the next line dereferences;
    // inside one argument list the order would not be fixed.
    const TExpToken* where = Where(condition);
    TExpressionAliases r = GetExpressionAliases(*query_, where, Binder());
    return r.Aliases + (r.MixesTables ? " mixes" : "");
  }
  TColumnBinder Binder() {
    // Captures the fixture and not the query, so a binder reads whatever query_ holds when it is
    // called.
    return [this](const TExpToken& c) { return BindColumnByQualifier(*query_, c); };
  }
  TDataQuery* query_ = nullptr;
};

TEST_F(QueryModelTest, AliasSetsOfExpressions) {
  struct Case {
    const char* condition;
    const char* aliases;
  };
  // An equality may span two tables without mixing, but LIKE, arithmetic and OR across them mix.
  // "a.x = b.y AND a.z = 1" does not, since "a" adds nothing to "a;b". A sub-select mixes even
  // though its own table v stays out of the set.
  for (const Case& c : {Case{"a.x = b.y", "a;b"}, Case{"a.x = 1", "a"}, Case{"1 = 2", ""},
                        Case{"a.x + b.y = 3", "a;b mixes"}, Case{"a.x = b.y AND a.z = 1", "a;b"},
                        Case{"a.x = 1 OR b.y = 2", "a;b mixes"}, Case{"NOT (B.x = A.y)", "a;b"},
                        Case{"a.x IN (SELECT c FROM v)", "a mixes"},
                        Case{"UPPER(a.x) LIKE b.y", "a;b mixes"},
                        Case{"a.x BETWEEN 1 AND a.y", "a"}}) {
    EXPECT_EQ(Aliases(c.condition), c.aliases) << c.condition;
  }
}

TEST_F(QueryModelTest, CrossTableComparisons) {
  struct Case {
    const char* condition;
    bool cross;
  };
  // The two tables must stand on opposite sides of one comparison: "a.x + b.y = 3" has both on the
  // left and does not count. A match below NOT and OR is still found.
  for (const Case& c : {Case{"a.x = b.y", true}, Case{"a.x = a.y", false},
                        Case{"NOT (a.x = 1 OR a.y = b.z)", true}, Case{"a.x + b.y = 3", false},
                        Case{"a.x = 1 AND b.y = 2", false}, Case{"UPPER(a.x) = LOWER(b.y)", true},
                        Case{"a.x = A.y", false}}) {
    const TExpToken* where = Where(c.condition);
    EXPECT_EQ(HasCrossTableComparison(*query_, where, Binder()), c.cross) << c.condition;
  }
}

TEST(AliasLists, MergeRules) {
  struct Case {
    const char* a;
    const char* b;
    const char* merged;
    bool mixes;
  };
  // Lists mix only when neither contains the other: "a;b" and "b;c" share b and still mix, while
  // "b" lies within "a;b;c". Of names differing only in case, the first spelling stays.
  for (const Case& c : {Case{"a;b", "b;a", "a;b", false}, Case{"a;b", "c", "a;b;c", true},
                        Case{"A", "a", "A", false}, Case{"a", "b", "a;b", true}, Case{"", "x", "x", false},
                        Case{"x", "", "x", false}, Case{"a;b;c", "b", "a;b;c", false},
                        Case{"b", "a;b;c", "a;b;c", false}, Case{"a;b", "b;c", "a;b;c", true}}) {
    bool mixes = false;
    EXPECT_EQ(MergeAliasLists(c.a, c.b, mixes), c.merged) << c.a << " + " << c.b;
    EXPECT_EQ(mixes, c.mixes) << c.a << " + " << c.b;
  }
}

TEST(AliasLists, SortedCaseInsensitiveAndSearchedByHalving) {
  TSourceAliasStringList list;
  for (const char* name : {"delta", "Alpha", "charlie", "BRAVO", "alpha"}) list.Add(name);
  EXPECT_EQ(list.Text(), "Alpha;BRAVO;charlie;delta");
  std::size_t index = 0;
  EXPECT_TRUE(list.Find("CHARLIE", index));
  EXPECT_EQ(index, 2u);
  // A failed search leaves the insertion position: "b" sorts after Alpha and before BRAVO, hence
  // 1.
  EXPECT_FALSE(list.Find("b", index));
  EXPECT_EQ(index, 1u);
  list.FDuplicates = true;
  list.Add("ALPHA");
  EXPECT_EQ(list.Count(), 5u);
  EXPECT_TRUE(list.Find("alpha", index));
  // With two equal entries, the search gives the first.
  EXPECT_EQ(index, 0u);
}

TEST_F(QueryModelTest, DeepConditionsAreWalkedWithoutRecursion) {
  std::string condition = "a.x = b.y";
  // Each added term brings only a, already in "a;b", so even this long OR chain reports no mixing.
  for (int i = 0; i < 20000; ++i) condition += " OR a.x = 1";
  EXPECT_EQ(Aliases(condition), "a;b");
  EXPECT_TRUE(HasCrossTableComparison(*query_, query_->Parsed().FWhereExpressionTokens.get(), Binder()));
}

TEST_F(QueryModelTest, JoinsToOneTargetCombineAndJoinOrdersFollowThem) {
  TDataQuery& q = Prepare("SELECT * FROM t a, u b, v c");
  // Tables of their own: the query's are the grammar's and preparation's.
  TSourceTable a(&q), b(&q), c(&q);
  // A constant token prints as its bare text, which makes the combined condition readable below.
  auto condition = [](const char* text) {
    auto node = std::make_unique<TExpToken>();
    node->FTokenType = etCONST;
    node->FTokenLiteral = text;
    return node;
  };
  a.AddJoin(jtNone, condition("x"), &b);
  a.AddJoin(jtInner, condition("y"), &b);  // ANDed into the cartesian join, which becomes inner
  a.AddJoin(jtLeftOuter, condition("z"), &b);
  ASSERT_EQ(a.FJoins.size(), 2u);
  EXPECT_EQ(a.FJoins[0]->FJoinType, jtInner);
  EXPECT_EQ(ExpTokenToText(a.FJoins[0]->FJoinTokens.get()), "x AND y");
  EXPECT_TRUE(a.IsJoinedTo(jtLeftOuter, &b));
  EXPECT_FALSE(a.IsJoinedTo(jtRightOuter, &b));
  b.AddJoin(jtInner, condition("w"), &c);
  c.AddJoin(jtInner, condition("loop"), &a);  // a cycle must not loop for ever
  // Numbering starts from a's own order and goes up by one per join: a 1, b 2, c 3.
  a.FJoinOrder = 1;
  a.BumpJoinOrders();
  EXPECT_EQ(b.FJoinOrder, 2);
  EXPECT_EQ(c.FJoinOrder, 3);
}

// The least that makes a concrete cursor; the test needs only its presence in FDataCursor.
class TOpenCursor : public TDataCursorBase {
 public:
  void Reset() override {}
  void CheckCallbacks(void*) override {}
};

TEST_F(QueryModelTest, NamesOfTablesAndResultColumns) {
  TDataQuery& q = Prepare("SELECT * FROM t");
  TSourceTable t(&q);
  t.SetTableName("t");
  // The path is split into directory and table name, and the extension is dropped. The alias came
  // from the first name, "t".
  t.SetTableName("other/x.DAT");
  EXPECT_EQ(t.TableName(), "x");
  EXPECT_EQ(t.DirectoryName(), "other");
  EXPECT_EQ(t.AliasName(), "t");  // an alias once set stays
  t.FDataCursor = std::make_unique<TOpenCursor>();
  t.SetTableName("y");
  t.SetAliasName("z");
  EXPECT_EQ(t.TableName(), "x");  // the cursor is open: nothing changes
  EXPECT_EQ(t.AliasName(), "t");

  TResultField star(&q);
  star.SetFieldName("*");
  EXPECT_EQ(star.FResultName, "");
  TResultField column(&q);
  column.SetFieldName("a");
  column.SetFieldName("b");
  EXPECT_EQ(column.FResultName, "a");  // a result name once set stays
  EXPECT_TRUE(column.FAutoResultName);
}

}  // namespace
}  // namespace vedrix::sql_testing
