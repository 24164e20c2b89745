// The framework's event order holds for an engine table exactly as for the
// framework's test dataset: scrolling with beginning and end, edit, post,
// cancel, insert, append and delete on the cursor, auto-post on scroll, a
// BeforePost that aborts, and the field write checks with their texts.
#include <gtest/gtest.h>

#include "../platform/db/event_recorder.h"
#include "engine/components/table.h"
#include "engine/components/engine_dataset_messages.h"
#include "engine_dataset_fixture.h"
#include "platform/exceptions.h"

namespace vedrix::testing_components {
namespace {

using Log = std::vector<std::string>;
using vedrix::testing::TEventRecorder;

// Five rows whose Id equals their position in primary key order, so a test can tell from the Id
// alone where the cursor stands.
class EngineDataSetEventsTest : public EngineDataSetTest {
 protected:
  void SetUp() override {
    EngineDataSetTest::SetUp();
    CreatePeople({{1, "row 1", 10}, {2, "row 2", 20}, {3, "row 3", 30}, {4, "row 4", 40}, {5, "row 5", 50}});
  }
};

TEST_F(EngineDataSetEventsTest, OpenScrollAndCloseFireInOrder) {
  TVEDRIXTable& data = NewTable("People");
  // Attached before Open so that the opening events are recorded too. Each Take hands over what
  // was logged since the last one and empties the log, so every comparison covers just the step
  // before it.
  TEventRecorder rec(data);
  data.Open();
  EXPECT_EQ(rec.Take(), (Log{"BeforeOpen", "link:Active", "AfterOpen", "AfterScroll"}));
  EXPECT_EQ(data.RecordCount(), 5);
  EXPECT_EQ(data.RecNo(), 1);
  data.Next();
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "BeforeScroll", "link:Scrolled(1)", "AfterScroll"}));
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), 2);
  EXPECT_EQ(data.RecNo(), 2);
  // From row 2 only one row lies before the cursor, so a move of -5 reports Scrolled(-1) and sets
  // Bof.
  data.MoveBy(-5);
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "BeforeScroll", "link:Scrolled(-1)", "AfterScroll"}));
  EXPECT_TRUE(data.Bof());
  // Already at the beginning, Prior moves nothing: browse mode is checked but no scroll event
  // fires.
  data.Prior();
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode"}));
  // Last jumps instead of stepping, so linked controls get DataSetChanged and not a scroll
  // distance.
  data.Last();
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "BeforeScroll", "link:DataSetChanged", "AfterScroll"}));
  EXPECT_TRUE(data.Eof());
  EXPECT_EQ(data.FieldByName("Name").AsString(), "row 5");
  // Past the end the cursor reports its end; the dataset answers it
  // without raising and stays on the last record.
  EXPECT_EQ(data.MoveBy(1), 0);
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), 5);
  // Drops what the attempted move logged, so that the next comparison holds the closing events
  // alone.
  rec.Take();
  data.Close();
  EXPECT_EQ(rec.Take(), (Log{"BeforeClose", "link:Inactive", "AfterClose"}));
  EXPECT_EQ(data.Handle(), nullptr);
}

TEST_F(EngineDataSetEventsTest, EditPostCancelInsertAppendAndDelete) {
  TVEDRIXTable& data = NewTable("People");
  data.Open();
  TEventRecorder rec(data);
  rec.Take();
  data.Edit();
  EXPECT_EQ(rec.Take(), (Log{"BeforeEdit", "link:Editing", "link:RecordChanged", "AfterEdit"}));
  data.FieldByName("Name").SetAsString("changed");
  EXPECT_EQ(rec.Take(), (Log{"link:FieldChanged(Name)"}));
  // During the edit the old value still gives the stored name, although the field already holds
  // the new one.
  EXPECT_EQ(data.FieldByName("Name").OldValue(), TVariant("row 1"));
  data.Post();
  EXPECT_EQ(rec.Take(), (Log{"link:UpdateData", "link:CheckBrowseMode", "BeforePost", "link:NotEditing",
                             "link:DataSetChanged", "AfterPost"}));
  data.Edit();
  data.FieldByName("Name").SetAsString("discarded");
  rec.Take();
  data.Cancel();
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "BeforeCancel", "link:NotEditing", "link:DataSetChanged",
                             "AfterCancel"}));
  // Cancel returns to the last posted value, "changed", and not to the "row 1" the test began
  // with.
  EXPECT_EQ(data.FieldByName("Name").AsString(), "changed");

  // Moves to Id 2 so that the insert starts in the middle of the table; the new row still ends up
  // where its key puts it.
  data.Next();
  rec.Take();
  data.Insert();
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "BeforeInsert", "BeforeScroll", "link:Editing", "OnNewRecord",
                             "link:DataSetChanged", "AfterInsert", "AfterScroll"}));
  data.FieldByName("Id").SetAsInteger(0);
  data.FieldByName("Name").SetAsString("first");
  data.Post();
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), 0);
  data.Append();
  data.FieldByName("Id").SetAsInteger(99);
  data.Post();
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), 99);
  // The primary index orders them.
  EXPECT_EQ(Ids(data), (std::vector<int>{0, 1, 2, 3, 4, 5, 99}));

  // Goes to Id 1, the second of seven rows. After the delete the cursor stands on the row that
  // followed, Id 2, and six rows remain.
  data.First();
  data.Next();
  rec.Take();
  data.Delete();
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "BeforeDelete", "BeforeScroll", "link:DataSetChanged",
                             "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), 2);
  EXPECT_EQ(data.RecordCount(), 6);

  // What the dataset stored is what another dataset reads.
  TVEDRIXTable& other = NewTable("People");
  other.Open();
  EXPECT_EQ(Ids(other), (std::vector<int>{0, 2, 3, 4, 5, 99}));
  other.First();
  EXPECT_EQ(other.FieldByName("Name").AsString(), "first");
}

TEST_F(EngineDataSetEventsTest, ScrollPostsAModifiedEditAndBeforePostCanAbort) {
  TVEDRIXTable& data = NewTable("People");
  data.Open();
  TEventRecorder rec(data);
  data.Edit();
  data.FieldByName("Score").SetAsInteger(11);
  rec.Take();
  data.Next();
  // Every event of the post comes before BeforeScroll: the changed row is stored first and only
  // then does the cursor leave it.
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "link:UpdateData", "link:UpdateData", "link:CheckBrowseMode",
                             "BeforePost", "link:NotEditing", "link:DataSetChanged", "AfterPost", "BeforeScroll",
                             "link:Scrolled(1)", "AfterScroll"}));
  data.Prior();
  EXPECT_EQ(data.FieldByName("Score").AsInteger(), 11);

  // A before-post rule that refuses: nothing is stored, the row keeps the
  // entered value and stays in edit.
  data.BeforePost = [](TDataSet& ds) {
    // A Score of exactly 100 would still pass; 500 is refused. The exception leaves through Post,
    // which the test expects to see as EAbort.
    if (ds.FieldByName("Score").AsInteger() > 100) throw EAbort();
  };
  data.Edit();
  data.FieldByName("Score").SetAsInteger(500);
  EXPECT_THROW(data.Post(), EAbort);
  EXPECT_EQ(data.State(), TDataSetState::dsEdit);
  EXPECT_EQ(data.FieldByName("Score").AsInteger(), 500);
  data.Cancel();
  EXPECT_EQ(data.FieldByName("Score").AsInteger(), 11);
  TVEDRIXTable& other = NewTable("People");
  other.Open();
  // A newly opened table stands on its first row, Id 1, the row whose edit was refused, so 11
  // shows that 500 never reached the table.
  EXPECT_EQ(other.FieldByName("Score").AsInteger(), 11);
}

TEST_F(EngineDataSetEventsTest, FieldWritesCheckTheStateWithTheirTexts) {
  TVEDRIXTable& data = NewTable("People");
  data.Open();
  EXPECT_EQ(ErrorText([&] { data.FieldByName("Name").SetAsString("x"); }), SNotEditingTable);
  data.FieldByName("Score").SetReadOnly(true);
  data.Edit();
  EXPECT_EQ(ErrorText([&] { data.FieldByName("Score").SetAsInteger(1); }), "Field 'Score' cannot be modified");
  // "no error" is the text ErrorText gives when the call raises nothing, so this line expects the
  // write to succeed.
  EXPECT_EQ(ErrorText([&] { data.FieldByName("Name").SetNewValue(TVariant("y")); }), "no error");
  // Old values are read, never written.
  EXPECT_EQ(ErrorText([&] { data.SetStateFieldValue(TDataSetState::dsOldValue, data.FieldByName("Name"), "z"); }),
            "Field 'Name' cannot be modified");
  data.Cancel();
  // In a key edit a read-only key field takes a value; a field outside the
  // index does not.
  data.SetIndexName("ByScore");
  // Score is still read-only from above and is the only field of ByScore. The two writes that
  // follow therefore show that in a key edit index membership decides, not the read-only flag.
  data.SetKey();
  EXPECT_EQ(ErrorText([&] { data.FieldByName("Score").SetAsInteger(30); }), "no error");
  EXPECT_EQ(ErrorText([&] { data.FieldByName("Name").SetAsString("x"); }), "Field 'Name' is not in the current index");
  data.Cancel();
  EXPECT_EQ(data.State(), TDataSetState::dsBrowse);
}

TEST_F(EngineDataSetEventsTest, RecordIdHashAndFlushOnTheCurrentRecord) {
  TVEDRIXTable& data = NewTable("People");
  data.Open();
  std::int32_t first_id = data.RecordID();
  EXPECT_GT(first_id, 0);
  std::string hash = data.RecordHash();
  // The hash is 32 characters long, and the next check finds no character other than digits and
  // upper-case A to F.
  ASSERT_EQ(hash.size(), 32u);
  EXPECT_EQ(hash.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  data.Next();
  // The second row differs from the first in both its record id and its hash.
  EXPECT_NE(data.RecordID(), first_id);
  EXPECT_NE(data.RecordHash(), hash);
  EXPECT_NO_THROW(data.FlushBuffers());
  data.SetRemoteReadSize(0);
  // A size below 1 is raised to 1 instead of being refused; the check sees the result of -3, the
  // last value set.
  data.SetRemoteReadSize(-3);
  EXPECT_EQ(data.RemoteReadSize(), 1);
}

}  // namespace
}  // namespace vedrix::testing_components
