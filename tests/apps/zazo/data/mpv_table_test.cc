// The time-recording program's table class: opening with the default error
// handlers, the German explanations of real engine errors (a second real
// process holds locks or changes records) with the data action each one
// leaves behind, and the helpers (labels, exclusive check, emptying,
// detail deletion).
#include "apps/zazo/data/mpv_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "../../../child_process.h"
#include "apps/zazo/data/mpv_table_messages.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "process_side_fixture.h"

namespace zazo::testing {
using namespace vedrix;
namespace {

using qt::mrNo;
using qt::mrYes;
using qt::TMessageKind;
using qt::TPromptKind;

// Each constraint serves a test: the primary key gives key violations, NOT NULL the missing
// required field, MIN and MAX the range errors. MaID is the detail key that DeleteDetails selects
// by.
constexpr const char* kCreateKunden =
    "CREATE TABLE Kunden (Id INTEGER, Name VARCHAR(20) NOT NULL, Wert INTEGER MIN 1 MAX 10, "
    "MaID INTEGER, PRIMARY KEY (Id))";

// Copies a message constant into a string, so that the case tables can own it and it compares
// directly with the prompt's texts.
std::string Text(std::string_view utf8) { return std::string(utf8); }

// One process's table "Kunden" of the time-recording program with its
// prompt; the table starts with rows 1 "eins" and 2 "zwei".
struct TKundenSide : TProcessSide {
  // Only one of two processes on the same folder may pass create = true, as the tables are made
  // just once. The table is left closed, so a test can still set handlers or another table name
  // before opening it.
  explicit TKundenSide(const std::string& folder, bool create,
                       TLockProtocol protocol = TLockProtocol::lpPessimistic)
      : TProcessSide(folder, protocol), table(&prompt) {
    if (create) {
      db.Execute(kCreateKunden);
      db.Execute("INSERT INTO Kunden (Id, Name, Wert, MaID) VALUES (1, 'eins', 1, 42)");
      db.Execute("INSERT INTO Kunden (Id, Name, Wert, MaID) VALUES (2, 'zwei', 2, 7)");
    }
    table.SetDatabaseName("Main");
    table.SetTableName("Kunden");
  }
  // The table is closed before the database it belongs to. This also runs when an ASSERT leaves
  // the test early, so no lock outlives the side.
  ~TKundenSide() {
    table.Close();
    db.Close();
  }
  // Declared before the table, which keeps a pointer to it: the prompt is built first and
  // destroyed last.
  THookedPrompt prompt;
  TMPVTable table;
};

// A child that opens Kunden, runs `hold` on its table and reports 'h',
// then waits for 'r', runs `release` and reports 'r', then waits for 'q'.
int HoldingChild(test::TChildChannel& parent, const std::string& folder, TLockProtocol protocol,
                 const std::function<void(TMPVTable&)>& hold, const std::function<void(TMPVTable&)>& release) {
  // The child is started before the parent has created Kunden, so it must not open anything until
  // 'g' says the table exists. The return values 50, 51 and 52 tell which step of the exchange
  // broke off; the parent sees them as the result of Wait().
  if (parent.Receive() != 'g') return 50;
  TKundenSide side(folder, false, protocol);
  side.table.Open();
  hold(side.table);
  // Sent only after `hold` has returned, so once the parent reads 'h' the lock is held or the
  // change is stored, with no need for waiting times.
  parent.Send('h');
  if (parent.Receive() != 'r') return 51;
  release(side.table);
  parent.Send('r');
  // The side stays open until 'q' arrives, which keeps the table in use by a second process even
  // when `hold` and `release` do nothing.
  return parent.Receive() == 'q' ? 0 : 52;
}

// Reads through a second table object, so it sees what is stored and not the unsaved entry in
// side.table's row. A record that is gone gives "missing", which no test uses as a name.
std::string NameOf(TProcessSide& side, int id) {
  TVEDRIXTable check;
  side.OpenTable(check, "Kunden");
  std::string name = "missing";
  if (check.Locate("Id", id, 0)) name = check.FieldByName("Name").AsString();
  check.Close();
  return name;
}

// Each test gets its own scratch folder; its path is all that parent and child share besides their
// channel.
class MPVTableTest : public ::testing::Test {
 protected:
  TScratchDir dir_;
};

// ---- OpenTable --------------------------------------------------------------

TEST_F(MPVTableTest, OpenTableInstallsOnlyTheMissingHandlers) {
  TKundenSide side(dir_.Path(), true);
  bool own_handler_ran = false;
  // Set before OpenTable, which fills only the handlers that are still empty. daAbort ends the
  // post with EAbort, the silent exception expected below.
  side.table.OnPostError = [&](TDataSet&, EDatabaseError&, TDataAction& action) {
    own_handler_ran = true;
    action = TDataAction::daAbort;
  };
  side.table.OpenTable();
  ASSERT_TRUE(side.table.Active());
  EXPECT_TRUE(side.table.OnEditError);
  EXPECT_TRUE(side.table.OnDeleteError);
  // A key violation goes to the form's own handler, not to the default one.
  side.table.Append();
  side.table.FieldByName("Id").SetAsInteger(1);
  side.table.FieldByName("Name").SetAsString("doppelt");
  EXPECT_THROW(side.table.Post(), EAbort);
  EXPECT_TRUE(own_handler_ran);
  // The default handler would have shown a message, so an empty list proves that it did not run as
  // well.
  EXPECT_TRUE(side.prompt.Asked().empty());
}

TEST_F(MPVTableTest, MissingTableIsReportedAndGetsNoHandlers) {
  // Without creation the folder has no tables, and "Fehlt" is recognised as missing before any
  // attempt to open it. OpenTable then returns with a message instead of an exception, and the
  // caller has to look at Active().
  TKundenSide side(dir_.Path(), false);
  side.table.SetTableName("Fehlt");
  side.prompt.AnswerMessage();
  side.table.OpenTable();
  EXPECT_FALSE(side.table.Active());
  ASSERT_EQ(side.prompt.Asked().size(), 1u);
  EXPECT_EQ(side.prompt.Asked()[0].MessageKind, TMessageKind::mkError);
  EXPECT_EQ(side.prompt.Texts()[0], "Die Tabelle Fehlt wurde nicht gefunden, öffnen nicht möglich!");
  EXPECT_FALSE(side.table.OnEditError);
  EXPECT_FALSE(side.table.OnPostError);
  EXPECT_FALSE(side.table.OnDeleteError);
}

TEST_F(MPVTableTest, AFailedOpenIsShownAndStillGetsTheHandlers) {
  TKundenSide side(dir_.Path(), false);
  {
    // The file exists, so the check for a missing table passes and the open itself fails on the
    // content. The inner block closes the stream first, so all 64 bytes are written before the
    // table is opened.
    std::ofstream damaged(dir_.File("Kaputt.dat"), std::ios::binary);
    damaged << std::string(64, 'x');
  }
  side.table.SetTableName("Kaputt");
  side.prompt.AnswerMessage();
  side.table.OpenTable();
  EXPECT_FALSE(side.table.Active());
  ASSERT_EQ(side.prompt.Asked().size(), 1u);
  EXPECT_EQ(side.prompt.Asked()[0].MessageKind, TMessageKind::mkError);
  EXPECT_NE(side.prompt.Texts()[0].find("VEDRIX Engine Error"), std::string::npos) << side.prompt.Texts()[0];
  // The difference from a missing table: handlers are installed once the file is found, even if
  // opening it fails, and a later successful open would have them.
  EXPECT_TRUE(side.table.OnEditError);
  EXPECT_TRUE(side.table.OnPostError);
  EXPECT_TRUE(side.table.OnDeleteError);
}

// ---- Post errors --------------------------------------------------------------

TEST_F(MPVTableTest, PostErrorsAreExplainedAndAbortSilentlyKeepingTheEntry) {
  struct TCase {
    const char* what;
    int id;
    const char* name;  // nullptr: left empty
    int wert;
    std::string expected;
  };
  // Each case breaks one rule and keeps the others: Id 1 is taken while 5 to 7 are free, and Wert
  // 3 lies within 1 to 10, with 0 and 11 just outside.
  const std::vector<TCase> cases = {
      {"key violation", 1, "doppelt", 3, Text(SPostKeyViolation)},
      {"required field", 5, nullptr, 3,
       "Das Feld \"Kunden-Name\" darf nicht leer sein, bitte machen Sie eine gültige Eingabe und speichern Sie "
       "dann."},
      {"below minimum", 6, "klein", 0,
       "Die Eingabe, die Sie für das Feld \"Wert\" gemacht haben, ist ungültig. Bitte ändern Sie Ihre Eingabe "
       "entsprechend ab."},
      {"above maximum", 7, "groß", 11,
       "Die Eingabe, die Sie für das Feld \"Wert\" gemacht haben, ist ungültig. Bitte ändern Sie Ihre Eingabe "
       "entsprechend ab."},
  };
  TKundenSide side(dir_.Path(), true);
  side.table.OpenTable();
  ASSERT_TRUE(side.table.Active());
  // The engine checks the required field itself when the dataset's field
  // does not (as with the program's persistent fields); the label is the
  // field's display label.
  side.table.FieldByName("Name").SetRequired(false);
  side.table.FieldByName("Name").SetDisplayLabel("Kunden-Name");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The prompt keeps its list over all cases, so each one is measured against the count before
    // it.
    const std::size_t before = side.prompt.Asked().size();
    side.prompt.AnswerMessage();
    side.table.Append();
    side.table.FieldByName("Id").SetAsInteger(c.id);
    if (c.name != nullptr) side.table.FieldByName("Name").SetAsString(c.name);
    side.table.FieldByName("Wert").SetAsInteger(c.wert);
    EXPECT_THROW(side.table.Post(), EAbort);
    ASSERT_EQ(side.prompt.Asked().size(), before + 1);
    EXPECT_EQ(side.prompt.Asked().back().MessageKind, TMessageKind::mkError);
    EXPECT_EQ(side.prompt.Texts().back(), c.expected);
    // The row keeps what was entered and nothing was written.
    EXPECT_EQ(side.table.State(), TDataSetState::dsInsert);
    EXPECT_EQ(side.table.FieldByName("Wert").AsInteger(), c.wert);
    // The refused row is still in insert state; cancelling it lets the next case append anew, and
    // the count of 2 shows that nothing was stored.
    side.table.Cancel();
    EXPECT_EQ(side.table.RecordCount(), 2);
  }
}

TEST_F(MPVTableTest, ATableWithoutPromptAbortsSilently) {
  TKundenSide side(dir_.Path(), true);
  // The side only supplies the database and the rows here; this second table on "Main" is built
  // without a prompt. The default handler must still turn the key violation into EAbort when it
  // has nowhere to show the text.
  TMPVTable table;  // nobody to ask
  table.SetDatabaseName("Main");
  table.SetTableName("Kunden");
  table.OpenTable();
  table.Append();
  table.FieldByName("Id").SetAsInteger(1);
  table.FieldByName("Name").SetAsString("doppelt");
  EXPECT_THROW(table.Post(), EAbort);
  EXPECT_EQ(table.State(), TDataSetState::dsInsert);
  table.Cancel();
  table.Close();
  EXPECT_TRUE(side.prompt.Asked().empty());
}

TEST_F(MPVTableTest, RequiredFieldCheckedByTheDatasetShowsItsOwnMessage) {
  TKundenSide side(dir_.Path(), true);
  side.table.OpenTable();
  side.prompt.AnswerMessage();
  side.table.Append();
  side.table.FieldByName("Id").SetAsInteger(9);
  // Here the field keeps its required flag, so the dataset notices the empty Name before the
  // engine does. The wording is its own, which is why the test looks only for the field name in
  // the text.
  EXPECT_THROW(side.table.Post(), EAbort);
  ASSERT_EQ(side.prompt.Asked().size(), 1u);
  EXPECT_EQ(side.prompt.Asked()[0].MessageKind, TMessageKind::mkError);
  EXPECT_NE(side.prompt.Texts()[0].find("Name"), std::string::npos) << side.prompt.Texts()[0];
  EXPECT_EQ(side.table.State(), TDataSetState::dsInsert);
}

TEST_F(MPVTableTest, PostIntoATableAnotherProcessLockedShowsTheEngineMessage) {
  const std::string folder = dir_.Path();
  test::TChildProcess child([folder](test::TChildChannel& parent) {
    return HoldingChild(
        parent, folder, TLockProtocol::lpPessimistic, [](TMPVTable& t) { t.LockTable(); },
        [](TMPVTable& t) { t.UnlockTable(); });
  });
  TKundenSide side(folder, true);
  side.table.OpenTable();
  // Sent after this side has opened the table, so the child's table lock meets the post and not
  // the opening.
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'h');
  // The append cannot lock its record (10258): no retry is offered at post.
  side.prompt.AnswerMessage();
  side.table.Append();
  side.table.FieldByName("Id").SetAsInteger(3);
  side.table.FieldByName("Name").SetAsString("drei");
  side.table.FieldByName("Wert").SetAsInteger(3);
  EXPECT_THROW(side.table.Post(), EAbort);
  ASSERT_EQ(side.prompt.Asked().size(), 1u);
  // A plain message, not a question: a retry would have to be offered as a confirmation. That is
  // the difference from error 10241 in the next test.
  EXPECT_EQ(side.prompt.Asked()[0].Kind, TPromptKind::pkMessage);
  EXPECT_EQ(side.prompt.Asked()[0].MessageKind, TMessageKind::mkError);
  EXPECT_EQ(side.prompt.Texts()[0], "VEDRIX Engine Error # 10258 Cannot lock record in the table 'Kunden'");
  EXPECT_EQ(side.table.State(), TDataSetState::dsInsert);
  child.Send('r');
  EXPECT_EQ(child.Receive(), 'r');
  // Once the other process let go, the kept entry posts.
  side.table.Post();
  EXPECT_EQ(NameOf(side, 3), "drei");
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

// The engine raises "table locked" (10241) when a table lock is refused; the
// three handlers offer a retry for it, each with its own text.
TEST_F(MPVTableTest, ATableLockedElsewhereIsOfferedForRetryByEveryHandler) {
  const std::string folder = dir_.Path();
  test::TChildProcess child([folder](test::TChildChannel& parent) {
    return HoldingChild(
        parent, folder, TLockProtocol::lpPessimistic, [](TMPVTable& t) { t.LockTable(); },
        [](TMPVTable& t) { t.UnlockTable(); });
  });
  TKundenSide side(folder, true);
  side.table.OpenTable();
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'h');
  // Holds a copy of the error, since the caught exception ends with its catch block. The pointer
  // stays null if LockTable does not fail, which the ASSERT below then reports.
  std::unique_ptr<EVEDRIXEngineError> locked;
  try {
    side.table.LockTable();
  } catch (const EVEDRIXEngineError& error) {
    locked = std::make_unique<EVEDRIXEngineError>(error);
  }
  ASSERT_NE(locked, nullptr);
  ASSERT_EQ(locked->ErrorCode(), VEDRIX_LOCKED);

  using THandler = void (TMPVTable::*)(TDataSet&, EDatabaseError&, TDataAction&);
  struct TCase {
    const char* what;
    THandler handler;
    std::string text;
  };
  // The handlers are called directly with the real error, so one refused lock serves all three.
  // Edit and delete share a text; post has its own.
  const std::vector<TCase> cases = {
      {"edit", &TMPVTable::DefaultEditError, Text(STableLocked)},
      {"delete", &TMPVTable::DefaultDeleteError, Text(STableLocked)},
      {"post", &TMPVTable::DefaultPostError, Text(SPostTableLocked)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (int answer : {mrYes, mrNo}) {
      side.prompt.AnswerConfirm(answer);
      // Starts with a value that neither answer leads to, so a handler that left the action alone
      // would fail the comparison: yes must give daRetry and no daAbort.
      TDataAction action = TDataAction::daFail;
      (side.table.*c.handler)(side.table, *locked, action);
      EXPECT_EQ(action, answer == mrYes ? TDataAction::daRetry : TDataAction::daAbort);
      ASSERT_FALSE(side.prompt.Asked().empty());
      EXPECT_EQ(side.prompt.Asked().back().Kind, TPromptKind::pkConfirm);
      EXPECT_EQ(side.prompt.Asked().back().MessageKind, TMessageKind::mkWarning);
      EXPECT_EQ(side.prompt.Texts().back(), c.text);
    }
  }
  child.Send('r');
  EXPECT_EQ(child.Receive(), 'r');
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(MPVTableTest, PostOfARecordAnotherProcessChangedAsksToCancelAndRefresh) {
  const std::string folder = dir_.Path();
  test::TChildProcess child([folder](test::TChildChannel& parent) {
    return HoldingChild(
        parent, folder, TLockProtocol::lpOptimistic,
        [](TMPVTable& t) {
          // The child stands on the first record after opening, the same one the parent is
          // editing. Under optimistic locking this edit is not held up by the parent's, and the
          // post is complete before 'h' is sent.
          t.Edit();
          t.FieldByName("Name").SetAsString("vom Kind");
          t.Post();
        },
        [](TMPVTable&) {});
  });
  TKundenSide side(folder, true, TLockProtocol::lpOptimistic);
  side.table.OpenTable();
  // The edit has to begin before the child changes the record. Begun later it would start from the
  // child's version, and the post would find no conflict.
  side.table.Edit();
  side.table.FieldByName("Name").SetAsString("vom Elter");
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'h');
  side.prompt.AnswerMessage();
  EXPECT_THROW(side.table.Post(), EAbort);
  ASSERT_EQ(side.prompt.Asked().size(), 1u);
  EXPECT_EQ(side.prompt.Asked()[0].MessageKind, TMessageKind::mkWarning);
  EXPECT_EQ(side.prompt.Texts()[0], Text(SPostRecordChanged));
  // The entry stays for the user to cancel; the other process's change is kept.
  EXPECT_EQ(side.table.State(), TDataSetState::dsEdit);
  EXPECT_EQ(side.table.FieldByName("Name").AsString(), "vom Elter");
  EXPECT_EQ(NameOf(side, 1), "vom Kind");
  child.Send('r');
  EXPECT_EQ(child.Receive(), 'r');
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

// ---- Edit and delete errors ------------------------------------------------------

TEST_F(MPVTableTest, EditOfALockedRecordIsRetriedAfterTheOtherProcessPosted) {
  const std::string folder = dir_.Path();
  test::TChildProcess child([folder](test::TChildChannel& parent) {
    return HoldingChild(
        parent, folder, TLockProtocol::lpPessimistic,
        [](TMPVTable& t) {
          // With pessimistic locking Edit locks the record, and it stays locked until `release`
          // posts. The parent's first attempt therefore meets a lock, not a change.
          t.Edit();
          t.FieldByName("Name").SetAsString("vom Kind");
        },
        [](TMPVTable& t) { t.Post(); });
  });
  TKundenSide side(folder, true);
  side.table.OpenTable();
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'h');
  // While the user is asked, the other process posts and lets go; the
  // retried edit then finds the record changed, says so and reads it anew.
  side.prompt.hook = [&](std::size_t asked_before) {
    // Only the first prompt may trigger the release. After it the child waits for 'q', and a
    // second 'r' would make it end with 52. Waiting for the reply ensures that the lock is gone
    // before the answer yes starts the retry.
    if (asked_before == 0) {
      child.Send('r');
      EXPECT_EQ(child.Receive(), 'r');
    }
  };
  // Answers are used in the order they are queued: yes to the lock question, then the
  // acknowledgement of the changed record.
  side.prompt.AnswerConfirm(mrYes);
  side.prompt.AnswerMessage();
  side.table.Edit();
  ASSERT_EQ(side.prompt.Asked().size(), 2u);
  EXPECT_EQ(side.prompt.Asked()[0].Kind, TPromptKind::pkConfirm);
  EXPECT_EQ(side.prompt.Asked()[0].MessageKind, TMessageKind::mkWarning);
  EXPECT_EQ(side.prompt.Texts()[0], Text(SEditRecordLocked));
  EXPECT_EQ(side.prompt.Asked()[1].Kind, TPromptKind::pkMessage);
  EXPECT_EQ(side.prompt.Asked()[1].MessageKind, TMessageKind::mkWarning);
  EXPECT_EQ(side.prompt.Texts()[1], Text(SEditRecordChanged));
  EXPECT_EQ(side.table.State(), TDataSetState::dsEdit);
  // The edit goes on with the child's text already in the row, so the post below changes a version
  // the user has seen.
  EXPECT_EQ(side.table.FieldByName("Name").AsString(), "vom Kind");
  side.table.FieldByName("Name").SetAsString("vom Elter");
  side.table.Post();
  EXPECT_EQ(NameOf(side, 1), "vom Elter");
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

// The other process deleted the record being edited: the refresh stands on
// its neighbour, and the edit ends there instead of going on with it, so
// nothing meant for the deleted record is written to another one.
TEST_F(MPVTableTest, EditOfARecordAnotherProcessDeletedEndsAndTouchesNoOther) {
  const std::string folder = dir_.Path();
  test::TChildProcess child([folder](test::TChildChannel& parent) {
    return HoldingChild(
        parent, folder, TLockProtocol::lpPessimistic, [](TMPVTable& t) { t.Delete(); }, [](TMPVTable&) {});
  });
  TKundenSide side(folder, true);
  side.table.OpenTable();
  // Confirms that this side stands on record 1 and has read it before the child deletes it; the
  // conflict depends on that outdated row.
  ASSERT_EQ(side.table.FieldByName("Name").AsString(), "eins");
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'h');
  side.prompt.AnswerMessage();
  EXPECT_THROW(side.table.Edit(), EAbort);
  ASSERT_EQ(side.prompt.Asked().size(), 1u);
  EXPECT_EQ(side.prompt.Asked()[0].MessageKind, TMessageKind::mkWarning);
  EXPECT_EQ(side.prompt.Texts()[0], Text(SEditRecordChanged));
  EXPECT_EQ(side.table.State(), TDataSetState::dsBrowse);
  // The refresh has dropped record 1 and moved to record 2. Browse state together with EAbort
  // keeps the caller from filling in values there, and the last two checks read the stored rows to
  // confirm it.
  EXPECT_EQ(side.table.RecordCount(), 1);
  EXPECT_EQ(side.table.FieldByName("Name").AsString(), "zwei");
  EXPECT_EQ(NameOf(side, 1), "missing");
  EXPECT_EQ(NameOf(side, 2), "zwei");
  child.Send('r');
  EXPECT_EQ(child.Receive(), 'r');
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(MPVTableTest, NoToALockedRecordEndsTheEditOrDeleteSilently) {
  const std::string folder = dir_.Path();
  test::TChildProcess child([folder](test::TChildChannel& parent) {
    return HoldingChild(
        parent, folder, TLockProtocol::lpPessimistic, [](TMPVTable& t) { t.Edit(); },
        [](TMPVTable& t) { t.Cancel(); });
  });
  TKundenSide side(folder, true);
  side.table.OpenTable();
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'h');
  // One no for the edit and one for the delete. A no ends the operation with EAbort and without a
  // further message, so exactly two prompts are expected.
  side.prompt.AnswerConfirm(mrNo);
  side.prompt.AnswerConfirm(mrNo);
  EXPECT_THROW(side.table.Edit(), EAbort);
  EXPECT_EQ(side.table.State(), TDataSetState::dsBrowse);
  EXPECT_THROW(side.table.Delete(), EAbort);
  EXPECT_EQ(side.table.RecordCount(), 2);
  ASSERT_EQ(side.prompt.Asked().size(), 2u);
  EXPECT_EQ(side.prompt.Texts()[0], Text(SEditRecordLocked));
  EXPECT_EQ(side.prompt.Texts()[1], Text(SDeleteRecordLocked));
  for (const qt::TAskedPrompt& asked : side.prompt.Asked()) {
    EXPECT_EQ(asked.Kind, TPromptKind::pkConfirm);
    // Both questions offer just yes and no, which the handlers turn into retry and abort.
    EXPECT_EQ(asked.Buttons, qt::cbYes | qt::cbNo);
  }
  child.Send('r');
  EXPECT_EQ(child.Receive(), 'r');
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(MPVTableTest, DeletingARecordAnotherProcessChangedRereadsAndDoesNotDelete) {
  const std::string folder = dir_.Path();
  test::TChildProcess child([folder](test::TChildChannel& parent) {
    return HoldingChild(
        parent, folder, TLockProtocol::lpPessimistic,
        [](TMPVTable& t) {
          t.Edit();
          t.FieldByName("Name").SetAsString("vom Kind");
          t.Post();
        },
        [](TMPVTable&) {});
  });
  TKundenSide side(folder, true);
  side.table.OpenTable();
  // The row must have been read before the child changes it, otherwise the delete would find
  // nothing out of date.
  ASSERT_EQ(side.table.FieldByName("Name").AsString(), "eins");
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'h');
  side.prompt.AnswerMessage();
  // Unlike an edit, which continues on the changed record, the delete stops after rereading. The
  // user sees the new content and has to delete again to remove it.
  EXPECT_THROW(side.table.Delete(), EAbort);
  ASSERT_EQ(side.prompt.Asked().size(), 1u);
  EXPECT_EQ(side.prompt.Asked()[0].MessageKind, TMessageKind::mkWarning);
  EXPECT_EQ(side.prompt.Texts()[0], Text(SDeleteRecordChanged));
  EXPECT_EQ(side.table.RecordCount(), 2);
  EXPECT_EQ(side.table.FieldByName("Name").AsString(), "vom Kind");
  child.Send('r');
  EXPECT_EQ(child.Receive(), 'r');
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

// ---- Helpers ----------------------------------------------------------------------

TEST_F(MPVTableTest, LabelsIdentLabelBrowseAndEmptyRecord) {
  TKundenSide side(dir_.Path(), true);
  side.table.OpenTable();
  side.table.FieldByName("Wert").SetDisplayLabel("Der Wert");
  // Field names and labels are matched without regard to case, in both directions. A field without
  // a label of its own answers with its name, and an unknown one with an empty string.
  EXPECT_EQ(side.table.DisplayLabel("wert"), "Der Wert");
  EXPECT_EQ(side.table.DisplayLabel("Name"), "Name");
  EXPECT_EQ(side.table.DisplayLabel("Unbekannt"), "");
  EXPECT_EQ(side.table.DisplayField("der wert"), "Wert");
  EXPECT_EQ(side.table.DisplayField("Unbekannt"), "");
  // The unknown field is skipped together with its separator, so no double comma appears. If none
  // of the fields exists, only the prefix remains.
  EXPECT_EQ(side.table.RecordIdentLabel({"Name", "Fehlt", "Wert"}, "Kunde: ", ", "), "Kunde: eins, 1");
  EXPECT_EQ(side.table.RecordIdentLabel({"Fehlt"}, "Kunde: ", ", "), "Kunde: ");

  side.table.Edit();
  side.table.FieldByName("Name").SetAsString("verworfen");
  // The argument decides what happens to a pending edit: false discards it, true posts it. Either
  // way the table ends in browse state.
  side.table.Browse(false);
  EXPECT_EQ(side.table.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(NameOf(side, 1), "eins");
  side.table.Edit();
  side.table.FieldByName("Name").SetAsString("gespeichert");
  side.table.Browse(true);
  EXPECT_EQ(NameOf(side, 1), "gespeichert");
  side.table.Browse(true);  // browse state: nothing to do
  EXPECT_EQ(side.table.State(), TDataSetState::dsBrowse);
}

TEST_F(MPVTableTest, EmptyRecordClearsAllButTheAutoIncrementField) {
  TKundenSide side(dir_.Path(), false);
  // Needs a table with an AUTOINC field, which Kunden lacks; the side is therefore created without
  // Kunden and pointed at this table.
  side.db.Execute("CREATE TABLE Notizen (Nr AUTOINC, Notiz VARCHAR(20), Zahl INTEGER)");
  side.db.Execute("INSERT INTO Notizen (Notiz, Zahl) VALUES ('a', 5)");
  side.table.SetTableName("Notizen");
  side.table.OpenTable();
  side.table.EmptyRecord();
  // EmptyRecord starts and posts the edit itself, so the caller finds the table in browse state.
  EXPECT_EQ(side.table.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(side.table.FieldByName("Nr").AsInteger(), 1);
  EXPECT_TRUE(side.table.FieldByName("Notiz").IsNull());
  EXPECT_TRUE(side.table.FieldByName("Zahl").IsNull());
  side.table.Close();
  // Reopening reads the row anew and shows that the cleared field was stored, not just emptied in
  // memory.
  side.table.Open();
  EXPECT_TRUE(side.table.FieldByName("Notiz").IsNull());
}

TEST_F(MPVTableTest, IsNotExclusiveFreeTableIsClosedAfterwards) {
  TKundenSide side(dir_.Path(), true);
  side.table.OpenTable();
  // The result reads in the negative: false means that exclusive access was possible. The check
  // also ends with the table closed and Exclusive reset, although it was open before, so a caller
  // who wants to go on has to reopen it.
  EXPECT_FALSE(side.table.IsNotExclusive(true));
  EXPECT_FALSE(side.table.Active());
  EXPECT_FALSE(side.table.Exclusive());
  EXPECT_TRUE(side.prompt.Asked().empty());
}

TEST_F(MPVTableTest, IsNotExclusiveWhileAnotherProcessHoldsTheTable) {
  const std::string folder = dir_.Path();
  test::TChildProcess child([folder](test::TChildChannel& parent) {
    // Having the table open is enough to refuse exclusive access, so the child neither locks nor
    // changes anything.
    return HoldingChild(parent, folder, TLockProtocol::lpPessimistic, [](TMPVTable&) {}, [](TMPVTable&) {});
  });
  TKundenSide side(folder, true);
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'h');
  // A single answer for two calls: with true the refusal is shown, with false it is only returned.
  side.prompt.AnswerMessage();
  EXPECT_TRUE(side.table.IsNotExclusive(true));
  EXPECT_TRUE(side.table.IsNotExclusive(false));
  EXPECT_FALSE(side.table.Active());
  EXPECT_FALSE(side.table.Exclusive());
  ASSERT_EQ(side.prompt.Asked().size(), 1u);
  EXPECT_EQ(side.prompt.Asked()[0].MessageKind, TMessageKind::mkError);
  EXPECT_EQ(side.prompt.Texts()[0],
            "Die Datei  \"Kunden\"  ist nicht im exklusiven Zugriff, Vorgang muß abgebrochen werden!");
  child.Send('r');
  EXPECT_EQ(child.Receive(), 'r');
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(MPVTableTest, DeleteAllRecordsEmptiesOrRollsEverythingBack) {
  const std::string folder = dir_.Path();
  // The child locks the second record, so emptying fails half-way.
  test::TChildProcess child([folder](test::TChildChannel& parent) {
    return HoldingChild(
        parent, folder, TLockProtocol::lpPessimistic,
        [](TMPVTable& t) {
          // Record 2 is locked, so record 1 can be deleted before the failure. Only then does the
          // rollback have something to restore.
          t.Last();
          t.Edit();
        },
        [](TMPVTable& t) { t.Cancel(); });
  });
  TKundenSide side(folder, true);
  side.table.OpenTable();
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'h');
  side.prompt.AnswerConfirm(mrNo);  // the default delete handler asks first
  side.prompt.AnswerMessage();
  side.table.DeleteAllRecords();
  ASSERT_GE(side.prompt.Asked().size(), 1u);
  EXPECT_EQ(side.prompt.Asked().back().MessageKind, TMessageKind::mkWarning);
  EXPECT_EQ(side.prompt.Texts().back(), Text(SDeleteAllFailed));
  // DeleteAllRecords had started this transaction itself, so it also has to end it. Record 1,
  // already deleted inside it, is back.
  EXPECT_FALSE(side.db.InTransaction());
  EXPECT_EQ(side.table.RecordCount(), 2);
  EXPECT_EQ(NameOf(side, 1), "eins");

  // Inside the caller's transaction the failure passes on and the
  // transaction stays the caller's to roll back.
  side.db.StartTransaction();
  // Only the lock question is answered this time; the closing message is not expected, because the
  // exception goes to the owner of the transaction.
  side.prompt.AnswerConfirm(mrNo);
  EXPECT_ANY_THROW(side.table.DeleteAllRecords());
  EXPECT_TRUE(side.db.InTransaction());
  side.db.Rollback();
  // The rollback bypassed the table object, so it has to read its rows again before they are
  // counted.
  side.table.Refresh();
  EXPECT_EQ(side.table.RecordCount(), 2);

  child.Send('r');
  EXPECT_EQ(child.Receive(), 'r');
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
  // With the child gone nothing is locked, and the same call empties the table and commits its own
  // transaction.
  side.table.DeleteAllRecords();
  EXPECT_EQ(side.table.RecordCount(), 0);
  EXPECT_FALSE(side.db.InTransaction());
  EXPECT_EQ(NameOf(side, 1), "missing");
}

TEST_F(MPVTableTest, DeleteAllRecordsLeavesTheCallersTransactionOpen) {
  TKundenSide side(dir_.Path(), true);
  side.table.OpenTable();
  side.db.StartTransaction();
  side.table.DeleteAllRecords();
  // An open transaction is used and not committed, even on success. Had it been committed, the
  // rollback below could not bring the records back.
  EXPECT_TRUE(side.db.InTransaction());
  EXPECT_EQ(side.table.RecordCount(), 0);
  // The caller decides: rolled back, every record is there again.
  side.db.Rollback();
  side.table.Refresh();
  EXPECT_EQ(side.table.RecordCount(), 2);
  EXPECT_EQ(NameOf(side, 1), "eins");
  EXPECT_TRUE(side.prompt.Asked().empty());
}

TEST_F(MPVTableTest, DeleteDetailsDeletesTheKeysRowsOrReportsTheFailure) {
  TKundenSide side(dir_.Path(), true);
  side.table.OpenTable();
  // Takes the table, the key field and the key value, and returns 0 on success. Only record 1 has
  // MaID 42; record 2 with MaID 7 must survive.
  EXPECT_EQ(side.table.DeleteDetails("Kunden", "MaID", 42), 0);
  EXPECT_EQ(NameOf(side, 1), "missing");
  EXPECT_EQ(NameOf(side, 2), "zwei");
  EXPECT_TRUE(side.prompt.Asked().empty());

  side.prompt.AnswerMessage();
  // A failure is returned as -1 after a warning and does not throw, so the caller has to check the
  // result.
  EXPECT_EQ(side.table.DeleteDetails("Fehlt", "MaID", 42), -1);
  ASSERT_EQ(side.prompt.Asked().size(), 1u);
  EXPECT_EQ(side.prompt.Asked()[0].MessageKind, TMessageKind::mkWarning);
  EXPECT_EQ(side.prompt.Texts()[0], Text(SDeleteDetailsUnknown));
}

TEST_F(MPVTableTest, DeleteDetailsOfARecordAnotherProcessLocked) {
  const std::string folder = dir_.Path();
  test::TChildProcess child([folder](test::TChildChannel& parent) {
    // Locks the first record, which is the one with MaID 42 that the deletion below is aimed at.
    return HoldingChild(
        parent, folder, TLockProtocol::lpPessimistic, [](TMPVTable& t) { t.Edit(); },
        [](TMPVTable& t) { t.Cancel(); });
  });
  TKundenSide side(folder, true);
  side.table.OpenTable();
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'h');
  // The lock is reported in a plain message and no retry is offered, unlike in the default delete
  // handler. The record stays, and the caller learns of it through -1.
  side.prompt.AnswerMessage();
  EXPECT_EQ(side.table.DeleteDetails("Kunden", "MaID", 42), -1);
  ASSERT_EQ(side.prompt.Asked().size(), 1u);
  EXPECT_EQ(side.prompt.Texts()[0], Text(SDeleteDetailsLocked));
  EXPECT_EQ(NameOf(side, 1), "eins");
  child.Send('r');
  EXPECT_EQ(child.Receive(), 'r');
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace zazo::testing
