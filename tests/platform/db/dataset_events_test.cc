// The exact order of dataset events and data-link notifications for every
// public operation, and the error answers of OnEditError, OnPostError and
// OnDeleteError.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"
#include "platform/db/dataset.h"
#include "platform/exceptions.h"
#include "platform/db/event_recorder.h"
#include "platform/db/memory_dataset.h"

namespace vedrix::testing {
namespace {

using Log = std::vector<std::string>;

// Runs a TMemoryDataSet through its public operations and compares what a TEventRecorder heard
// with literal lists, in which the "link:" entries are data-link notifications and the others
// dataset events. Take hands over the log and empties it, so a list covers just the steps since
// the last Take. The fixture starts with five stored rows and a closed dataset, which the tests
// open themselves. The later tests build their own datasets and make storage steps or cursor
// placement throw through the BeforeStorageStep and BeforePositioning hooks. They then check the
// state, the stored rows and the error that reaches the caller.
class DatasetEventsTest : public ::testing::Test {
 protected:
  DatasetEventsTest() : data({{"Id", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 20}}) {
    // Ids run from 1 to 5 in storage order, so an Id read later also tells the cursor's position.
    for (int i = 1; i <= 5; ++i) data.AddRow({i, "row " + std::to_string(i)});
  }
  TMemoryDataSet data;
};

TEST_F(DatasetEventsTest, OpenScrollAndCloseFireInOrder) {
  // The recorder is attached before Open, otherwise the opening events would be missed.
  TEventRecorder rec(data);
  data.Open();
  EXPECT_EQ(rec.Take(), (Log{"BeforeOpen", "link:Active", "AfterOpen", "AfterScroll"}));
  data.Next();
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "BeforeScroll", "link:Scrolled(1)", "AfterScroll"}));
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), 2);
  data.MoveBy(-5);
  // The cursor stood on row 2, so only one of the five steps back was possible. Scrolled reports
  // the distance really moved, -1, and not the one asked for.
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "BeforeScroll", "link:Scrolled(-1)", "AfterScroll"}));
  EXPECT_TRUE(data.Bof());
  // At the beginning a further step back fires nothing.
  data.Prior();
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode"}));
  data.Last();
  // A jump to the end tells the links DataSetChanged instead of a Scrolled distance.
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "BeforeScroll", "link:DataSetChanged", "AfterScroll"}));
  EXPECT_TRUE(data.Eof());
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), 5);
  data.Close();
  EXPECT_EQ(rec.Take(), (Log{"BeforeClose", "link:Inactive", "AfterClose"}));
}

TEST_F(DatasetEventsTest, EditPostAndCancel) {
  data.Open();
  TEventRecorder rec(data);
  rec.Take();
  data.Edit();
  EXPECT_EQ(rec.Take(), (Log{"BeforeEdit", "link:Editing", "link:RecordChanged", "AfterEdit"}));
  data.FieldByName("Name").SetAsString("changed");
  EXPECT_EQ(rec.Take(), (Log{"link:FieldChanged(Name)"}));
  EXPECT_TRUE(data.Modified());
  data.Post();
  EXPECT_EQ(rec.Take(), (Log{"link:UpdateData", "link:CheckBrowseMode", "BeforePost", "link:NotEditing",
                             "link:DataSetChanged", "AfterPost"}));
  // Looking at the stored bytes instead of the field shows that Post wrote to storage and did not
  // just keep the edited record.
  EXPECT_EQ(data.Rows()[0].Data[5 + 1], 'c');  // stored: Id slot (1+4 bytes), then Name's flag and text
  data.Edit();
  data.FieldByName("Name").SetAsString("discarded");
  rec.Take();
  data.Cancel();
  // Unlike Post, Cancel sends no UpdateData: the edit is dropped, so the links are not asked for
  // their pending input.
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "BeforeCancel", "link:NotEditing", "link:DataSetChanged",
                             "AfterCancel"}));
  EXPECT_EQ(data.FieldByName("Name").AsString(), "changed");
}

TEST_F(DatasetEventsTest, InsertAppendAndDelete) {
  data.Open();
  // The cursor moves to row 2 so that the insert position, between rows 1 and 2, differs from the
  // start of the data.
  data.Next();
  TEventRecorder rec(data);
  rec.Take();
  data.Insert();
  // OnNewRecord comes after the links hear Editing but before DataSetChanged, so values set in
  // that handler are in the record when the links are told to show it.
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "BeforeInsert", "BeforeScroll", "link:Editing", "OnNewRecord",
                             "link:DataSetChanged", "AfterInsert", "AfterScroll"}));
  data.FieldByName("Id").SetAsInteger(15);
  data.Post();
  rec.Take();
  // The inserted row stands before the record that was current.
  std::vector<int> ids;
  for (data.First(); !data.Eof(); data.Next()) ids.push_back(data.FieldByName("Id").AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 15, 2, 3, 4, 5}));

  rec.Take();
  data.Append();
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "BeforeInsert", "BeforeScroll", "link:Editing", "OnNewRecord",
                             "link:DataSetChanged", "AfterInsert", "AfterScroll"}));
  data.FieldByName("Id").SetAsInteger(99);
  data.Post();
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), 99);
  // The new row was already current after Post; moving to the end proves that it also stands last
  // in the order.
  data.Last();
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), 99);

  data.First();
  rec.Take();
  data.Delete();
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "BeforeDelete", "BeforeScroll", "link:DataSetChanged",
                             "AfterDelete", "AfterScroll"}));
  // After a delete the cursor is on the row that followed, here the inserted 15. Five rows, plus
  // two added, less one, leave 6.
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), 15);
  EXPECT_EQ(data.RecordCount(), 6);
}

TEST_F(DatasetEventsTest, RefreshShowsChangedRowsAndKeepsPosition) {
  data.Open();
  data.MoveBy(2);
  TEventRecorder rec(data);
  rec.Take();
  // This writes to storage behind the dataset's back. Byte 6 follows the five bytes of the Id slot
  // and the flag byte of Name.
  data.Rows()[2].Data[6] = 'R';  // first character of Name in row 3
  data.Refresh();
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "BeforeRefresh", "link:DataSetChanged", "AfterRefresh"}));
  EXPECT_EQ(data.FieldByName("Name").AsString(), "Row 3");
}

TEST_F(DatasetEventsTest, ScrollPostsAModifiedEditAndCancelsAnUnmodifiedOne) {
  data.Open();
  TEventRecorder rec(data);
  data.Edit();
  data.FieldByName("Name").SetAsString("auto");
  rec.Take();
  data.Next();
  // The scroll sends CheckBrowseMode and UpdateData to settle the pending edit, and then Post
  // sends its own UpdateData and CheckBrowseMode. That is why both entries appear twice, and why
  // the scroll events start only after AfterPost.
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "link:UpdateData", "link:UpdateData", "link:CheckBrowseMode",
                             "BeforePost", "link:NotEditing", "link:DataSetChanged", "AfterPost", "BeforeScroll",
                             "link:Scrolled(1)", "AfterScroll"}));
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), 2);
  data.Prior();
  EXPECT_EQ(data.FieldByName("Name").AsString(), "auto");

  data.Edit();
  rec.Take();
  data.Next();
  // UpdateData still comes first, since a link could hand over a change at that point. With
  // nothing modified the edit ends through Cancel, whose own CheckBrowseMode is the second one.
  EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "link:UpdateData", "link:CheckBrowseMode", "BeforeCancel",
                             "link:NotEditing", "link:DataSetChanged", "AfterCancel", "BeforeScroll",
                             "link:Scrolled(1)", "AfterScroll"}));
  // Only the first edit reached storage; the unmodified one added no post step.
  EXPECT_EQ(data.PostSteps, 1);
}

TEST_F(DatasetEventsTest, CloseWithAModifiedInsertPostsIt) {
  data.Open();
  data.Append();
  data.FieldByName("Id").SetAsInteger(6);
  data.Close();
  // The dataset is closed here, so the row count is taken from storage.
  EXPECT_EQ(data.Rows().size(), 6u);
}

TEST_F(DatasetEventsTest, BeforePostAbortKeepsTheRowInEditSilently) {
  data.Open();
  TEventRecorder rec(data);
  // The assignment replaces the handler held so far, so it has to follow the attaching of the
  // recorder. The exception leaves Post before NotEditing is sent, and the row stays in edit with
  // its new value.
  data.BeforePost = [](TDataSet&) { throw EAbort(); };
  data.Edit();
  data.FieldByName("Name").SetAsString("refused");
  rec.Take();
  EXPECT_THROW(data.Post(), EAbort);
  EXPECT_EQ(rec.Take(), (Log{"link:UpdateData", "link:CheckBrowseMode"}));
  EXPECT_EQ(data.State(), TDataSetState::dsEdit);
  EXPECT_EQ(data.FieldByName("Name").AsString(), "refused");
  EXPECT_EQ(data.PostSteps, 0);
  // A scroll cannot leave the refused row either.
  EXPECT_THROW(data.Next(), EAbort);
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), 1);
  // Without the handler the same pending edit can be posted, so the refusal lost nothing.
  data.BeforePost = nullptr;
  data.Post();
  EXPECT_EQ(data.State(), TDataSetState::dsBrowse);
}

TEST_F(DatasetEventsTest, EditOnAnEmptyDatasetInserts) {
  TMemoryDataSet empty({{"Id", TFieldType::ftInteger}});
  empty.Open();
  EXPECT_TRUE(empty.IsEmpty());
  empty.Edit();
  EXPECT_EQ(empty.State(), TDataSetState::dsInsert);
  empty.FieldByName("Id").SetAsInteger(7);
  empty.Post();
  EXPECT_EQ(empty.RecordCount(), 1);
  EXPECT_EQ(empty.FieldByName("Id").AsInteger(), 7);
}

TEST_F(DatasetEventsTest, DisabledControlsHearNothingUntilTheLastEnable) {
  data.Open();
  TEventRecorder rec(data);
  rec.Take();
  data.DisableControls();
  // The calls nest: two disables need two enables, and the first EnableControls below must still
  // leave the links silent.
  data.DisableControls();
  data.Next();
  data.Edit();
  data.FieldByName("Name").SetAsString("quiet");
  data.Post();
  data.EnableControls();
  // Dataset events keep firing while controls are disabled; only entries that start with "link:"
  // are forbidden. rfind with position 0 tests just the start of the string.
  for (const std::string& entry : rec.log) EXPECT_EQ(entry.rfind("link:", 0), std::string::npos) << entry;
  rec.Take();
  data.EnableControls();
  EXPECT_EQ(rec.Take(), (Log{"link:DataSetChanged"}));
  // Opening and closing while disabled reach the links as one state change.
  data.DisableControls();
  data.Close();
  data.Open();
  data.Close();
  rec.Take();
  data.EnableControls();
  EXPECT_EQ(rec.Take(), (Log{"link:Inactive"}));
}

// The error answers: retry runs the step again, abort stops silently, fail
// raises the error; only database errors reach the handler.
struct ErrorCase {
  // The name has to equal the one the dataset passes to BeforeStorageStep, since it selects both
  // the step that fails and the operation to run.
  const char* step;
  TDataAction action;
};

class DatasetErrorActionTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DatasetErrorActionTest, AnswerDecidesTheOutcome) {
  const ErrorCase& c = GetParam();
  TMemoryDataSet data({{"Id", TFieldType::ftInteger}});
  for (int i = 1; i <= 3; ++i) data.AddRow({i});
  data.Open();
  int failures_left = 1;
  data.BeforeStorageStep = [&](std::string_view step) {
    // Only the first attempt at the chosen step fails. The name is compared first, so other steps,
    // such as the edit before a post, do not use up the one failure. Without the limit, daRetry
    // would repeat forever.
    if (step == c.step && failures_left-- > 0) throw EDatabaseError("locked");
  };
  int handler_calls = 0;
  auto handler = [&](TDataSet&, EDatabaseError& error, TDataAction& action) {
    ++handler_calls;
    EXPECT_EQ(error.Message(), "locked");
    // The action arrives preset to daFail, so a handler that leaves it alone lets the error
    // through.
    EXPECT_EQ(action, TDataAction::daFail);
    action = c.action;
  };
  data.OnEditError = handler;
  data.OnPostError = handler;
  data.OnDeleteError = handler;

  auto run = [&] {
    std::string step = c.step;
    if (step == "edit") {
      data.Edit();
    } else if (step == "post") {
      data.Edit();
      data.FieldByName("Id").SetAsInteger(10);
      data.Post();
    } else {
      data.Delete();
    }
  };
  std::string step = c.step;
  switch (c.action) {
    case TDataAction::daRetry:
      run();
      EXPECT_EQ(handler_calls, 1);
      if (step == "edit") {
        EXPECT_EQ(data.State(), TDataSetState::dsEdit);
      } else if (step == "post") {
        EXPECT_EQ(data.FieldByName("Id").AsInteger(), 10);
      } else {
        EXPECT_EQ(data.RecordCount(), 2);
      }
      // A refused attempt counts as a step too: one failure and one retry make 2.
      EXPECT_EQ(step == "edit" ? data.EditSteps : step == "post" ? data.PostSteps : data.DeleteSteps, 2);
      break;
    case TDataAction::daAbort:
      EXPECT_THROW(run(), EAbort);
      break;
    case TDataAction::daFail:
      EXPECT_THROW(run(), EDatabaseError);
      break;
  }
  // After abort or fail no row is lost and the handler is not asked again. A refused post stays in
  // dsEdit, so the entered values can be corrected, while a refused edit or delete leaves the
  // dataset browsing.
  if (c.action != TDataAction::daRetry) {
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(data.RecordCount(), 3);
    EXPECT_EQ(data.State(), step == "post" ? TDataSetState::dsEdit : TDataSetState::dsBrowse);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, DatasetErrorActionTest,
                         ::testing::Values(ErrorCase{"edit", TDataAction::daRetry}, ErrorCase{"edit", TDataAction::daAbort},
                                           ErrorCase{"edit", TDataAction::daFail}, ErrorCase{"post", TDataAction::daRetry},
                                           ErrorCase{"post", TDataAction::daAbort}, ErrorCase{"post", TDataAction::daFail},
                                           ErrorCase{"delete", TDataAction::daRetry},
                                           ErrorCase{"delete", TDataAction::daAbort},
                                           ErrorCase{"delete", TDataAction::daFail}));

TEST(DatasetErrorTest, OtherExceptionsBypassTheHandler) {
  TMemoryDataSet data({{"Id", TFieldType::ftInteger}});
  data.AddRow({1});
  data.Open();
  data.BeforeStorageStep = [](std::string_view) { throw std::runtime_error("disk gone"); };
  bool called = false;
  data.OnDeleteError = [&](TDataSet&, EDatabaseError&, TDataAction& action) {
    called = true;
    // The answer would be a retry, so the exception reaching the caller also shows that this
    // answer was never used.
    action = TDataAction::daRetry;
  };
  EXPECT_THROW(data.Delete(), std::runtime_error);
  EXPECT_FALSE(called);
}

// A cancel whose placing of the cursor fails (a read the storage refuses)
// still drops the edit: the dataset is in browse state, the stored row is
// as it was, and the failure reaches the caller.
TEST(DatasetErrorTest, CancelDropsTheEditWhenPlacingTheCursorFails) {
  // Both kinds of pending record are tried: a new one and a change to the second row.
  for (const bool insert : {false, true}) {
    SCOPED_TRACE(insert ? "insert" : "edit");
    TMemoryDataSet data({{"Id", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 10}});
    data.AddRow({1, "one"});
    data.AddRow({2, "two"});
    data.Open();
    data.Next();
    if (insert) {
      data.Insert();
      data.FieldByName("Id").SetAsInteger(3);
    } else {
      data.Edit();
    }
    data.FieldByName("Name").SetAsString("dropped");
    data.BeforeStorageStep = [](std::string_view) { throw std::runtime_error("disk full"); };
    // The failed post leaves the record pending, which gives Cancel something to drop.
    EXPECT_THROW(data.Post(), std::runtime_error);
    EXPECT_EQ(data.State(), insert ? TDataSetState::dsInsert : TDataSetState::dsEdit);
    int placings = 0;
    // The count shows that Cancel tries to place the cursor once and does not repeat the failed
    // read.
    data.BeforePositioning = [&] {
      ++placings;
      throw std::runtime_error("disk full");
    };
    TEventRecorder rec(data);
    rec.Take();
    EXPECT_THROW(data.Cancel(), std::runtime_error);
    EXPECT_EQ(placings, 1);
    EXPECT_EQ(data.State(), TDataSetState::dsBrowse);
    // Compared with a normal cancel only AfterCancel is missing. The links have already heard that
    // editing ended and the data changed before the error reaches the caller.
    EXPECT_EQ(rec.Take(), (Log{"link:CheckBrowseMode", "BeforeCancel", "link:NotEditing", "link:DataSetChanged"}));
    // Browsing on shows the stored rows only.
    data.BeforePositioning = nullptr;
    // Both hooks must be removed first, because they throw on every call and would break the
    // reading below.
    data.BeforeStorageStep = nullptr;
    EXPECT_EQ(data.RecordCount(), 2);
    std::vector<std::string> names;
    for (data.First(); !data.Eof(); data.Next()) names.push_back(data.FieldByName("Name").AsString());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  }
}

TEST(DatasetErrorTest, RequiredFieldRefusesThePost) {
  // The last value, true, marks Id as required. Only Name gets a value, so Post has a modified
  // record to refuse.
  TMemoryDataSet data({{"Id", TFieldType::ftInteger, 0, true}, {"Name", TFieldType::ftString, 10}});
  data.Open();
  data.Append();
  data.FieldByName("Name").SetAsString("x");
  data.FieldByName("Id").SetDisplayLabel("Nummer");
  try {
    data.Post();
    FAIL() << "post without the required value";
  } catch (const EFieldRequired& e) {
    // The text names the label, the error the field.
    EXPECT_EQ(e.Message(), "Feld 'Nummer' muss einen Wert haben");
    EXPECT_EQ(e.FieldName(), "Id");
  }
  EXPECT_EQ(data.State(), TDataSetState::dsInsert);
  // The check comes before the storage step, so nothing was sent to storage.
  EXPECT_EQ(data.PostSteps, 0);
}

TEST(DatasetErrorTest, MisuseIsRefusedWithItsText) {
  TMemoryDataSet data({{"Id", TFieldType::ftInteger}});
  // Returns the error's text, or "no error" if the action went through, so a missing refusal shows
  // up as a text mismatch. Exceptions of other types are not caught here.
  auto message = [](auto&& action) {
    try {
      action();
    } catch (const EDatabaseError& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  // The order of the calls matters: the dataset is still closed here, and from the next check on
  // it is open, empty and not editing.
  EXPECT_EQ(message([&] { data.Next(); }), db_messages::SDataSetClosed);
  data.Open();
  EXPECT_EQ(message([&] { data.Delete(); }), db_messages::SDataSetEmpty);
  EXPECT_EQ(message([&] { data.Post(); }), db_messages::SNotEditing);
  EXPECT_EQ(message([&] { data.FieldByName("Nope"); }), "Das Feld 'Nope' wurde nicht gefunden");
  EXPECT_EQ(message([&] { data.FieldByName("Id").SetAsInteger(1); }), db_messages::SNotEditing);
}

}  // namespace
}  // namespace vedrix::testing
