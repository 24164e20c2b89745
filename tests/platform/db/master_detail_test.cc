// A detail dataset follows its master's current record through a master
// link, also across masters without details and an emptied master.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "platform/db/data_link.h"
#include "platform/db/memory_dataset.h"

namespace vedrix::testing {
namespace {

class MasterDetailTest : public ::testing::Test {
 protected:
  MasterDetailTest()
      : master({{"EmpNo", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 20}}),
        days({{"EmpNo", TFieldType::ftInteger}, {"Day", TFieldType::ftInteger}}),
        source(&master) {
    // Employee k has k % 4 day rows (employees 4, 8, ... have none).
    for (int k = 1; k <= 12; ++k) {
      master.AddRow({k, "emp " + std::to_string(k)});
      for (int d = 1; d <= k % 4; ++d) days.AddRow({k, d});
    }
    days.SetMasterSource(&source);
    days.SetMasterFields("EmpNo");
    days.SetDetailFields("EmpNo");
  }

  // Checks that the detail shows exactly the master's rows.
  void ExpectFollows(int step) {
    if (master.IsEmpty()) {
      EXPECT_TRUE(days.IsEmpty()) << "step " << step;
      return;
    }
    int emp = master.FieldByName("EmpNo").AsInteger();
    std::vector<int> seen;
    days.DisableControls();
    for (days.First(); !days.Eof(); days.Next()) {
      EXPECT_EQ(days.FieldByName("EmpNo").AsInteger(), emp) << "step " << step;
      seen.push_back(days.FieldByName("Day").AsInteger());
    }
    days.First();
    days.EnableControls();
    std::vector<int> expected;
    for (int d = 1; d <= emp % 4; ++d) expected.push_back(d);
    EXPECT_EQ(seen, expected) << "step " << step << " employee " << emp;
    EXPECT_EQ(days.RecordCount(), emp % 4);
  }

  TMemoryDataSet master;
  TMemoryDataSet days;
  TDataSource source;
};

TEST_F(MasterDetailTest, DetailFollowsOneHundredScrolls) {
  master.Open();
  days.Open();
  ExpectFollows(0);
  std::mt19937 random(11);
  for (int step = 1; step <= 100; ++step) {
    switch (random() % 4) {
      case 0: master.First(); break;
      case 1: master.Last(); break;
      default: master.MoveBy(static_cast<int>(random() % 7) - 3); break;
    }
    ExpectFollows(step);
  }
}

TEST_F(MasterDetailTest, AnEmptyMasterShowsNoDetails) {
  master.Open();
  days.Open();
  while (!master.IsEmpty()) master.Delete();
  ExpectFollows(1);
  // A new master record without a key shows no details; its key, once
  // typed, selects the details of that key at once.
  master.Append();
  EXPECT_TRUE(days.IsEmpty());
  master.FieldByName("EmpNo").SetAsInteger(3);
  EXPECT_EQ(days.RecordCount(), 3);
  master.FieldByName("EmpNo").SetAsInteger(40);
  EXPECT_TRUE(days.IsEmpty());
  master.Post();
  ExpectFollows(2);
}

TEST_F(MasterDetailTest, DetailOpenedLaterStartsOnTheMastersRecord) {
  master.Open();
  master.MoveBy(2);  // employee 3
  days.Open();
  ExpectFollows(0);
}

TEST_F(MasterDetailTest, ClosingTheMasterLiftsTheRestriction) {
  master.Open();
  days.Open();
  EXPECT_EQ(days.RecordCount(), 1);
  master.Close();
  EXPECT_EQ(days.RecordCount(), static_cast<int>(days.Rows().size()));
}

TEST_F(MasterDetailTest, APendingDetailEditIsPostedBeforeTheMasterMoves) {
  master.Open();
  days.Open();
  days.Edit();
  days.FieldByName("Day").SetAsInteger(31);
  master.Next();
  EXPECT_EQ(days.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(days.Rows()[0].Data[5 + 1], 31);  // Day slot: after EmpNo's 1+4 bytes, flag then value
}

TEST_F(MasterDetailTest, CircularLinksAreRefused) {
  TDataSource detail_source(&days);
  TMemoryDataSet third({{"EmpNo", TFieldType::ftInteger}});
  TDataSource third_source(&third);
  third.SetMasterSource(&detail_source);
  EXPECT_THROW(master.SetMasterSource(&third_source), EDatabaseError);
  EXPECT_THROW(days.SetMasterSource(&detail_source), EDatabaseError);
}

}  // namespace
}  // namespace vedrix::testing
