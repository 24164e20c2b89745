// Holds of messages against several shared budgets at once: a hold takes
// from every budget or from none, a budget's free allowance lets small holds
// pass it by, and what a hold took goes back whole.
#include "engine/server/wire/byte_budget.h"

#include <gtest/gtest.h>

#include <utility>

namespace vedrix {
namespace {

TEST(ByteBudgetTest, AHoldTakesFromEveryBudgetOrFromNoneAndSmallHoldsPassTheAllowance) {
  TByteBudget session_a(100);
  TByteBudget session_b(100);
  TByteBudget user(150);
  TByteBudget server(200);
  const auto draws = [&](TByteBudget& session) {
    return TBudgetDraws{TBudgetDraw{.Budget = &session}, TBudgetDraw{.Budget = &user},
                        TBudgetDraw{.Budget = &server, .FreeUpTo = 10}};
  };
  TBudgetHold first(draws(session_a));
  // Within the allowance the server's budget is not drawn from.
  ASSERT_TRUE(first.HoldAtLeast(8));
  EXPECT_EQ(session_a.Held(), 8u);
  EXPECT_EQ(user.Held(), 8u);
  EXPECT_EQ(server.Held(), 0u);
  // Past it, the hold's bytes count there in full.
  ASSERT_TRUE(first.HoldAtLeast(90));
  EXPECT_EQ(server.Held(), 90u);

  // The user's budget has 60 left: a hold of another session that needs
  // more takes nothing anywhere, one that fits takes its bytes everywhere.
  TBudgetHold second(draws(session_b));
  EXPECT_FALSE(second.HoldAtLeast(70));
  EXPECT_EQ(session_b.Held(), 0u);
  EXPECT_EQ(user.Held(), 90u);
  EXPECT_EQ(server.Held(), 90u);
  EXPECT_EQ(second.Bytes(), 0u);
  ASSERT_TRUE(second.HoldAtLeast(60));
  EXPECT_EQ(user.Held(), 150u);
  EXPECT_EQ(server.Held(), 150u);

  // Moved holds give back once; released ones give back everything.
  TBudgetHold moved(std::move(second));
  moved.Release();
  first.Release();
  for (const TByteBudget* budget : {&session_a, &session_b, &user, &server}) EXPECT_EQ(budget->Held(), 0u);
  EXPECT_EQ(server.Peak(), 150u);
}

}  // namespace
}  // namespace vedrix
