/*
 * Drives the engine's record triggers and its update error event through plain SQL on one small
 * table. Each test assigns handlers to the engine instance, runs statements, and then compares
 * what the handlers saw with the rows left in the table. Together they cover the order and record
 * state of the calls, writes from inside a handler, exceptions that stop a statement, and the
 * answers to a failed update. The handlers capture locals of the test by reference, so they are
 * meant to run only while that test's body does.
 */
#include "engine/components/component_triggers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/record_dataset.h"
#include "engine/components/session.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine_table_util.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

using testing_components::EngineTableTest;

class TriggerTest : public EngineTableTest {
 protected:
  // The base setup goes first, because the CREATE TABLE runs through the inherited db_. Every test
  // starts with an empty items table.
  void SetUp() override {
    EngineTableTest::SetUp();
    db_->Execute("CREATE TABLE items (id INTEGER, name VARCHAR(20), qty INTEGER, PRIMARY KEY (id))");
  }
  // The variant's text; "null" for Null.
  static std::string Show(const TVariant& v) {
    if (v.IsNull()) return "null";
    if (v.Kind() == TVariant::TKind::vkString) return v.String();
    if (v.Kind() == TVariant::TKind::vkInteger) return std::to_string(v.Integer());
    // Other kinds give a visible mark, so an unexpected type fails the text comparison instead of
    // throwing.
    return "?";
  }
};

TEST_F(TriggerTest, EverySqlChangeRunsItsEventsWithTheRecordAndTheWrappers) {
  std::vector<std::string> log;
  TVEDRIXSession* seen_session = nullptr;
  TVEDRIXDatabase* seen_database = nullptr;
  // Builds one handler per event. The inner lambda copies kind, since that parameter ends when
  // record returns, while the log and the seen pointers are shared by reference between all six
  // handlers.
  auto record = [&](const char* kind) {
    return [&, kind](TVEDRIXEngineInstance& sender, TVEDRIXSession& session, TVEDRIXDatabase& database,
                     const std::string& table, TVEDRIXRecord& rec) {
      EXPECT_EQ(&sender, &Instance());
      // The same wrappers every time, bound to the engine objects at work.
      if (seen_session == nullptr) seen_session = &session;
      if (seen_database == nullptr) seen_database = &database;
      EXPECT_EQ(&session, seen_session);
      EXPECT_EQ(&database, seen_database);
      // One line per call: event, table, record number, new name, old name, and "editing" while
      // the record accepts changes.
      log.push_back(std::string(kind) + " " + table + " #" + std::to_string(rec.RecNo()) + " " +
                    Show(rec.FieldByName("name").Value()) + " old " + Show(rec.FieldByName("name").OldValue()) +
                    (rec.IsEditingRecord() ? " editing" : ""));
    };
  };
  Instance().BeforeInsertTrigger = record("before-insert");
  Instance().AfterInsertTrigger = record("after-insert");
  Instance().BeforeUpdateTrigger = record("before-update");
  Instance().AfterUpdateTrigger = record("after-update");
  Instance().BeforeDeleteTrigger = record("before-delete");
  Instance().AfterDeleteTrigger = record("after-delete");

  db_->Execute("INSERT INTO items (id, name, qty) VALUES (1, 'nail', 10)");
  db_->Execute("UPDATE items SET name = 'screw' WHERE id = 1");
  db_->Execute("DELETE FROM items WHERE id = 1");
  // The record number is -1 until the insert is done, then 1. An insert has no old name. Before
  // the delete both values are still "screw"; afterwards only the old one is left. Each before
  // event is editing, each after event is not.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "before-insert items #-1 nail old null editing",
                     "after-insert items #1 nail old null",
                     "before-update items #1 screw old nail editing",
                     "after-update items #1 screw old nail",
                     "before-delete items #1 screw old screw editing",
                     "after-delete items #1 null old screw",
                 }));
  // ASSERT rather than EXPECT, because the lines below dereference the pointer.
  ASSERT_NE(seen_session, nullptr);
  EXPECT_TRUE(seen_session->Active());
  EXPECT_TRUE(seen_session->AcquiredHandle());
  EXPECT_EQ(seen_session->SessionName(), "Default_-1");
  EXPECT_EQ(seen_database->DatabaseName(), "Main");
  EXPECT_EQ(seen_database->Session(), seen_session);
}

TEST_F(TriggerTest, BeforeHandlersChangeTheStoredRecordAndAfterHandlersCannot) {
  Instance().BeforeInsertTrigger = [](TVEDRIXEngineInstance&, TVEDRIXSession&, TVEDRIXDatabase&,
                                      const std::string&, TVEDRIXRecord& rec) {
    // Show turns a NULL name into the text "null", so the second insert below stores "null!".
    rec.FieldByName("name").SetValue(TVariant(Show(rec.FieldByName("name").Value()) + "!"));
    rec.FieldByName("qty").SetValue(TVariant("7"));  // converted to the field's type
    EXPECT_TRUE(rec.Modified());
  };
  std::string after_error;
  int binds = 0;
  Instance().AfterUpdateTrigger = [&](TVEDRIXEngineInstance&, TVEDRIXSession&, TVEDRIXDatabase&,
                                      const std::string&, TVEDRIXRecord& rec) {
    // Counts the runs, so that the empty after_error below cannot come from a handler that was
    // never called.
    ++binds;
    EXPECT_FALSE(rec.IsEditingRecord());
    try {
      rec.FieldByName("qty").SetValue(TVariant(0));
      // The write of 0 had no effect: the field still holds the 3 set by the UPDATE.
      EXPECT_EQ(rec.FieldByName("qty").Value().Integer(), 3);
    } catch (const EDatabaseError& e) {
      after_error = e.what();
    }
  };
  db_->Execute("INSERT INTO items (id, name, qty) VALUES (1, 'nail', 10)");
  db_->Execute("INSERT INTO items (id, name) VALUES (2, NULL)");
  // Both rows hold 7: the handler replaced the 10 of the first insert and filled the qty that the
  // second left out.
  EXPECT_EQ(Rows("items"), (std::vector<std::string>{"1|nail!|7", "2|null!|7"}));
  db_->Execute("UPDATE items SET qty = 3 WHERE id = 2");
  EXPECT_EQ(binds, 1);
  // A record shown outside edit state ignores writes.
  EXPECT_EQ(after_error, "");
  EXPECT_EQ(Rows("items"), (std::vector<std::string>{"1|nail!|7", "2|null!|3"}));
}

TEST_F(TriggerTest, AHandlersExceptionStopsTheChangeAsEngineError11314) {
  db_->Execute("INSERT INTO items (id, name, qty) VALUES (1, 'nail', 10)");
  Instance().BeforeUpdateTrigger = [](TVEDRIXEngineInstance&, TVEDRIXSession&, TVEDRIXDatabase&,
                                      const std::string&, TVEDRIXRecord& rec) {
    // The record already carries the new values here, so the check sees -1 and not the stored 10.
    if (rec.FieldByName("qty").Value().Integer() < 0) throw EDatabaseError("no negative stock");
  };
  try {
    db_->Execute("UPDATE items SET qty = -1 WHERE id = 1");
    ADD_FAILURE() << "no error";
  } catch (const EVEDRIXEngineError& e) {
    // The handler's own exception type is gone: the caller gets an engine error that keeps the
    // text and adds the table name.
    EXPECT_EQ(e.ErrorCode(), VEDRIX_TRIGGERERROR);
    EXPECT_EQ(e.ErrorTableName(), "items");
    EXPECT_EQ(e.ErrorMessage(), "no negative stock");
    EXPECT_NE(std::string(e.what()).find("An error occurred during a trigger on the table 'items' - no negative stock"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(Rows("items"), (std::vector<std::string>{"1|nail|10"}));

  // An engine error of the handler passes unchanged.
  Instance().BeforeDeleteTrigger = [&](TVEDRIXEngineInstance&, TVEDRIXSession&, TVEDRIXDatabase&,
                                       const std::string&, TVEDRIXRecord&) {
    // The table name differs from items on purpose: finding "elsewhere" in the caught error shows
    // that it was not wrapped or filled in again.
    Core().RaiseError(VEDRIX_KEYVIOL, {.TableName = "elsewhere"});
  };
  try {
    db_->Execute("DELETE FROM items");
    ADD_FAILURE() << "no error";
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VEDRIX_KEYVIOL);
    EXPECT_EQ(e.ErrorTableName(), "elsewhere");
  }
  EXPECT_EQ(Rows("items"), (std::vector<std::string>{"1|nail|10"}));
}

TEST_F(TriggerTest, ErrorEventsAnswerFailAbortOrRetryWithTheirChanges) {
  db_->Execute("INSERT INTO items (id, name, qty) VALUES (1, 'nail', 10)");
  db_->Execute("INSERT INTO items (id, name, qty) VALUES (2, 'screw', 20)");
  TDataAction answer = TDataAction::daFail;
  std::vector<std::string> seen;
  // Called when an update fails. The handler may edit the record and sets action to tell the
  // engine what to do next.
  Instance().OnUpdateError = [&](TVEDRIXEngineInstance&, TVEDRIXSession&, TVEDRIXDatabase&,
                                 const std::string& table, TVEDRIXRecord& rec, const std::exception& e,
                                 TDataAction& action) {
    // The action arrives as daFail, so a handler that leaves it alone lets the error through.
    EXPECT_EQ(action, TDataAction::daFail);
    EXPECT_TRUE(rec.IsEditingRecord());
    const auto* engine_error = dynamic_cast<const EVEDRIXEngineError*>(&e);
    seen.push_back(table + " " + std::to_string(engine_error != nullptr ? engine_error->ErrorCode() : 0) +
                   " id " + Show(rec.FieldByName("id").Value()));
    // Only the first call since the last clear moves the id to the free key 5. The size is already
    // 1 then, because the entry was pushed just above.
    if (answer == TDataAction::daRetry && seen.size() == 1) rec.FieldByName("id").SetValue(TVariant(5));
    action = answer;
  };
  // The update gives record 2 the key of record 1.
  auto update = [&] { db_->Execute("UPDATE items SET id = 1 WHERE id = 2"); };
  // daFail passes the engine error on to the caller; daAbort below raises EAbort in its place.
  // Neither changes a row.
  EXPECT_THROW(update(), EVEDRIXEngineError);
  answer = TDataAction::daAbort;
  EXPECT_THROW(update(), EAbort);
  EXPECT_EQ(Rows("items"), (std::vector<std::string>{"1|nail|10", "2|screw|20"}));
  // The two failed updates left entries in seen; without the clear, the size test in the handler
  // would not match and the id would stay 1.
  seen.clear();
  answer = TDataAction::daRetry;
  update();
  const std::string keyviol = std::to_string(VEDRIX_KEYVIOL);
  // A single entry means that the retry with id 5 succeeded. It shows id 1, the value the update
  // tried to store, not the stored 2.
  EXPECT_EQ(seen, (std::vector<std::string>{"items " + keyviol + " id 1"}));
  EXPECT_EQ(Rows("items"), (std::vector<std::string>{"1|nail|10", "5|screw|20"}));
}

}  // namespace
}  // namespace vedrix
