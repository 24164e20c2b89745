// The service console's runner on a started program's open year: what a
// text runs, the row limit, the transaction around changes with its
// question, a record another process holds, statement files, "In Tabelle"
// and the export.
#include "apps/zazo/service/console.h"

#include "apps/zazo/data/process_side_fixture.h"
#include "apps/zazo/service/statement_file.h"
#include "child_process.h"
#include "platform/cp1252.h"
#include "service_fixture.h"

namespace zazo::testing {
namespace {

using service::TConsole;
using R = TConsole::TRunResult;
using vedrix::qt::mrCancel;
using vedrix::qt::mrYes;

// The rows of an open dataset, counted by walking it.
int Rows(vedrix::TDataSet& data) {
  // Starts with First, so the count does not depend on where the cursor stood; afterwards the
  // dataset stands at its end. An empty result gives 0.
  int rows = 0;
  for (data.First(); !data.Eof(); data.Next()) ++rows;
  return rows;
}

// Adds a way to read the employees that does not go through the console under test, so a check
// sees what the table holds and not what the console's own query still shows.
class ConsoleTest : public ServiceTest {
 protected:
  // The employees' names in MitarbeiterID order, read through a query of
  // their own.
  std::vector<std::string> Names() {
    // A new query for each call, bound by name to the program's session and database. The fixed
    // order lets tests compare whole lists and take element 0 as the employee with the lowest
    // MitarbeiterID.
    vedrix::TVEDRIXQuery query;
    query.SetSessionName(std::string(kSessionName));
    query.SetDatabaseName(std::string(kDatabaseName));
    query.SetSQL("SELECT MitarbeiterID, Name FROM mitarbeiter ORDER BY MitarbeiterID");
    query.Open();
    std::vector<std::string> names;
    for (query.First(); !query.Eof(); query.Next()) names.push_back(query.FieldByName("Name").AsString());
    query.Close();
    return names;
  }
};

// The first statement decides: as it is a SELECT, it alone is opened and the DELETE and DROP after
// it are dropped. The proof is taken from the data itself: three names are still there, the file
// of modell still exists and no question was asked.
TEST_F(ConsoleTest, ASelectOpensAloneAndTheFurtherStatementsNeverRun) {
  StartProgram({.Employees = 3});
  TConsole console(Dm());
  EXPECT_FALSE(console.ResultOpen());
  EXPECT_EQ(console.Run({"SELECT * FROM mitarbeiter;", "DELETE FROM mitarbeiter;", "DROP TABLE modell"}, "-1"),
            R::Opened);
  EXPECT_TRUE(console.ResultOpen());
  EXPECT_EQ(Rows(console.Query), 3);
  console.Close();
  EXPECT_EQ(Names().size(), 3u);
  EXPECT_TRUE(FileExists(App().DirDB + "modell.dat"));
  EXPECT_TRUE(prompt_.Asked().empty());
}

TEST_F(ConsoleTest, TheRowLimit) {
  // Besides digits and the minus sign the filter lets through 8 (backspace) and 13 (Enter). It
  // judges single keys, so a text such as "-2" passes it key by key and has to be refused by Run.
  for (char32_t key : {U'0', U'7', U'9', U'-', char32_t{8}, char32_t{13}}) EXPECT_TRUE(service::RowLimitKeyAccepted(key));
  for (char32_t key : {U'a', U'Z', U'+', U' ', U'.', U',', U'ä'}) EXPECT_FALSE(service::RowLimitKeyAccepted(key));

  StartProgram({.Employees = 5});
  TConsole console(Dm());
  // "-1" means no limit and gives all 5 rows, "2" cuts to 2 and "0" opens an empty result. The
  // rest lies outside the range or is no whole number; 2147483648 is one above the highest limit.
  const struct {
    const char* Limit;
    R Result;
    int Rows;
  } cases[] = {{"-1", R::Opened, 5}, {"2", R::Opened, 2}, {"0", R::Opened, 0},
               {"-2", R::RowLimitRefused, 0}, {"", R::RowLimitRefused, 0}, {"3x", R::RowLimitRefused, 0},
               {"2147483648", R::RowLimitRefused, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Limit);
    // The statement stays the same in all cases and only the limit differs, so the console is told
    // of the new limit before each run.
    console.RowLimitChanged();
    const std::size_t asked = prompt_.Asked().size();
    // An answer is laid ready only where a message is due. The opened cases must get by without
    // one, which the unchanged number of prompts below confirms.
    if (c.Result == R::RowLimitRefused) prompt_.AnswerMessage();
    EXPECT_EQ(console.Run({"SELECT * FROM mitarbeiter"}, c.Limit), c.Result);
    if (c.Result == R::Opened) {
      EXPECT_EQ(Rows(console.Query), c.Rows);
      EXPECT_EQ(prompt_.Asked().size(), asked);
    } else {
      // The case "0" leaves its result open, so the first refusal, "-2", also shows that no older
      // result stays open beside the error.
      EXPECT_FALSE(console.Query.Active());
      ASSERT_EQ(prompt_.Asked().size(), asked + 1);
      EXPECT_EQ(prompt_.Asked().back().MessageKind, vedrix::qt::TMessageKind::mkError);
      EXPECT_EQ(Texts().back(), "Die max. Zeilenanzahl muß liegen zwischen -1 und 2147483647");
    }
  }
}

// The condition matches nobody, and the count of 0 is no short cut: question, commit and closing
// message come as for any other change. The statement is spread over two lines, which Run takes as
// one text.
TEST_F(ConsoleTest, AChangeOfNoRowsStillAsksAndCommits) {
  StartProgram({.Employees = 2});
  TConsole console(Dm());
  // Both answers must be ready before Run, because it asks while it works: first the question,
  // then the closing message.
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerMessage();
  EXPECT_EQ(console.Run({"UPDATE mitarbeiter SET Name = 'X'", "WHERE MitarbeiterID = -5"}, "-1"), R::Committed);
  ASSERT_EQ(prompt_.Asked().size(), 2u);
  EXPECT_EQ(Texts()[0], "0 Datensätze sollen bearbeitet werden. Bearbeitung durchführen?");
  EXPECT_EQ(prompt_.Asked()[0].Buttons, vedrix::qt::cbYes | vedrix::qt::cbCancel);
  // The measured seconds differ from run to run, so only the text before and after them is
  // compared.
  EXPECT_TRUE(Texts()[1].starts_with("0 Datensätze bearbeitet, Zazo: ")) << Texts()[1];
  EXPECT_TRUE(Texts()[1].ends_with(" Sekunden, Bearbeitung abgeschlossen!")) << Texts()[1];
  EXPECT_FALSE(console.Database.InTransaction());
}

// One console goes through both outcomes in turn, so the second half also shows that a rolled back
// run does not hinder the next one.
TEST_F(ConsoleTest, ConfirmedChangesStayAndDeclinedOnesRollBack) {
  StartProgram({.Employees = 3});
  const std::vector<std::string> before = Names();
  TConsole console(Dm());
  prompt_.AnswerConfirm(mrCancel);
  prompt_.AnswerMessage();
  // The update has already reached all three rows when the question comes, which is how the
  // question can give their number. Declining therefore has to undo real changes, and Names must
  // return the old list.
  EXPECT_EQ(console.Run({"UPDATE mitarbeiter SET Name = 'Weg'"}, "-1"), R::RolledBack);
  EXPECT_EQ(Texts()[0], "3 Datensätze sollen bearbeitet werden. Bearbeitung durchführen?");
  EXPECT_EQ(Texts()[1], "Bearbeitung wurde abgebrochen!");
  EXPECT_EQ(Names(), before);

  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerMessage();
  EXPECT_EQ(console.Run({"UPDATE mitarbeiter SET Name = 'Neu' WHERE MitarbeiterID > 1"}, "-1"), R::Committed);
  // Texts gathers the prompts of the whole test: 0 and 1 belong to the declined run, 2 is the
  // second question and 3 its closing message.
  EXPECT_TRUE(Texts()[3].starts_with("2 Datensätze bearbeitet, Zazo: ")) << Texts()[3];
  // MitarbeiterID 1 falls outside the condition, so the first name is the old one and exactly the
  // 2 counted rows are new.
  EXPECT_EQ(Names(), (std::vector<std::string>{before[0], "Neu", "Neu"}));
  // The seconds are shown with two decimals and a decimal comma: 1.234 becomes "1,23".
  EXPECT_EQ(service::DoneText(7, 1.234), "7 Datensätze bearbeitet, Zazo: 1,23 Sekunden, Bearbeitung abgeschlossen!");
}

// A text that changes data first and ends with a SELECT runs as a change
// each time: run again unchanged it asks again and a declined run changes
// nothing.
TEST_F(ConsoleTest, AChangeEndingInASelectAsksAgainWhenRunAgain) {
  StartProgram({.Employees = 3});
  const std::vector<std::string> before = Names();
  TConsole console(Dm());
  const std::vector<std::string> lines = {"UPDATE mitarbeiter SET Name = 'Neu' WHERE MitarbeiterID = 2;",
                                          "SELECT * FROM mitarbeiter"};
  prompt_.AnswerConfirm(mrCancel);
  prompt_.AnswerMessage();
  EXPECT_EQ(console.Run(lines, "-1"), R::RolledBack);
  ASSERT_EQ(prompt_.Asked().size(), 2u);
  // Only the end of the question is fixed here. Its whole text is kept, so that the later runs can
  // be held against it: the same count each time means nothing was carried over from the run
  // before.
  const std::string question = Texts()[0];
  EXPECT_TRUE(question.ends_with(" Datensätze sollen bearbeitet werden. Bearbeitung durchführen?")) << question;
  EXPECT_EQ(Names(), before);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const std::size_t asked = prompt_.Asked().size();
    prompt_.AnswerConfirm(mrCancel);
    prompt_.AnswerMessage();
    // A console that took the unchanged text for an already prepared query and merely opened its
    // SELECT would return Opened and skip the question; both are ruled out here.
    EXPECT_EQ(console.Run(lines, "-1"), R::RolledBack);
    ASSERT_EQ(prompt_.Asked().size(), asked + 2);
    EXPECT_EQ(Texts()[asked], question);
    EXPECT_EQ(Names(), before);
  }
  EXPECT_FALSE(console.Database.InTransaction());
}

// RunScript, unlike Run, carries out all statements and asks for no confirmation, so a single
// message answer is enough. Its count is the sum over the statements: 1 row for 'A' and 2 rows for
// 'B' make 3.
TEST_F(ConsoleTest, TheScriptRunsEveryStatement) {
  StartProgram({.Employees = 3});
  TConsole console(Dm());
  prompt_.AnswerMessage();
  console.RunScript({"UPDATE mitarbeiter SET Name = 'A' WHERE MitarbeiterID = 1;",
                     "UPDATE mitarbeiter SET Name = 'B' WHERE MitarbeiterID > 1"});
  ASSERT_EQ(prompt_.Asked().size(), 1u);
  EXPECT_TRUE(Texts()[0].starts_with("3 Datensätze bearbeitet, Zazo: ")) << Texts()[0];
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "B"}));
  // Nothing changed: nothing told.
  console.RunScript({"UPDATE mitarbeiter SET Name = 'C' WHERE MitarbeiterID > 100"});
  // Still the one message of the first script; no answer was laid ready for a second.
  EXPECT_EQ(prompt_.Asked().size(), 1u);
}

TEST_F(ConsoleTest, ARecordAnotherProcessHoldsGivesItsOwnMessage) {
  Build({.Employees = 2});
  const std::string year = YearFolder();
  // The engine's globals of this process are given up before the child starts and made anew
  // afterwards, so the two processes each work with their own. The year's path is fetched
  // beforehand.
  globals_.reset();
  test::TChildProcess child(HoldDayTable(year, /*edit_first_day=*/true));
  globals_ = std::make_unique<vedrix::TVEDRIXGlobals>();
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  // The child holds the record during the whole run, so waiting longer would not help; small
  // values let the update give up quickly.
  Dm().DBSession.SetLockRetryCount(1);
  Dm().DBSession.SetLockWaitTime(5);
  // The reply 'h' has to be in before Run starts. Without this handshake the update could reach
  // the record before the child holds it, and would then succeed.
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'h');
  TConsole console(Dm());
  prompt_.AnswerMessage();
  // Only a message is laid ready and no confirmation: the run fails at the held record before it
  // gets to its question. The message is an information, not an error.
  EXPECT_EQ(console.Run({"UPDATE Y00001 SET TagName = 'gesperrt'"}, "-1"), R::Failed);
  ASSERT_EQ(prompt_.Asked().size(), 1u);
  EXPECT_EQ(prompt_.Asked()[0].MessageKind, vedrix::qt::TMessageKind::mkInformation);
  EXPECT_EQ(Texts()[0], "Bearbeitung nicht möglich! Datensatz ist durch einen anderen Anwender gesperrt.");
  EXPECT_FALSE(console.Database.InTransaction());
  // The child is let go only after the checks above, and its exit code 0 tells that its own side
  // went well.
  child.Send('r');
  EXPECT_EQ(child.Wait(), 0);
  // Rolled back: no day carries the text.
  EXPECT_EQ(console.Run({"SELECT * FROM Y00001 WHERE TagName = 'gesperrt'"}, "-1"), R::Opened);
  // Zero rows also rules out a partial change, in which the days the child does not hold would
  // have kept the new text.
  EXPECT_EQ(Rows(console.Query), 0);
}

// A text the engine cannot prepare, a query or a data change, is told in
// German with the engine's reason after it; a data change that prepares
// but fails in its run (a second login name "ma1") is rolled back and ends
// without a message. Nothing changes either way.
TEST_F(ConsoleTest, AFailedChangeEndsSilentlyWhatCannotBePreparedIsToldInGerman) {
  // Two employees are the fewest with which one login name for all can collide.
  StartProgram({.Employees = 2});
  const std::vector<std::string> before = Names();
  TConsole console(Dm());
  EXPECT_EQ(console.Run({"UPDATE mitarbeiter SET LoginName = 'ma1'"}, "-1"), R::Failed);
  // Texts() is empty when all goes well. The streamed part is evaluated only if the check fails,
  // so front() is never called on an empty list.
  EXPECT_TRUE(prompt_.Asked().empty()) << Texts().front();
  EXPECT_FALSE(console.Database.InTransaction());
  EXPECT_EQ(Names(), before);

  // The texts vary in how they begin, with a comment, lower case, a bracket or a misspelt keyword,
  // and mix queries with changes. All must end in QueryFailed, as opposed to the Failed of a
  // change that breaks off in its run.
  for (const std::vector<std::string>& text :
       {std::vector<std::string>{"SELECT Gibtsnicht FROM mitarbeiter"},
        std::vector<std::string>{"-- Kommentar", "  select * from fehlt"},
        std::vector<std::string>{"/* alle */ (SELECT * FROM mitarbeiter WHERE)"},
        std::vector<std::string>{"SELEC Name FROM mitarbeiter"},
        std::vector<std::string>{"UPDATE mitarbeiter SET Gibtsnicht = 'x'"},
        std::vector<std::string>{"UPDATE mitarbeiter SET Name = 'x'", "WHERE Gibtsnicht = 1"},
        std::vector<std::string>{"DELETE FROM fehlt"}, std::vector<std::string>{"INSERT INTO mitarbeiter (Name) VALS"}}) {
    SCOPED_TRACE(text.back());
    const std::size_t asked = prompt_.Asked().size();
    prompt_.AnswerMessage();
    EXPECT_EQ(console.Run(text, "-1"), R::QueryFailed);
    ASSERT_EQ(prompt_.Asked().size(), asked + 1);
    EXPECT_EQ(prompt_.Asked()[asked].MessageKind, vedrix::qt::TMessageKind::mkError);
    const std::string message = Texts()[asked];
    EXPECT_TRUE(message.starts_with("Die Abfrage konnte nicht ausgeführt werden:\n")) << message;
    // The engine's wording is left open; more than 5 bytes after the heading are enough to show
    // that a reason follows it.
    EXPECT_GT(message.size(), std::string_view("Die Abfrage konnte nicht ausgeführt werden:\n").size() + 5) << message;
    EXPECT_FALSE(console.ResultOpen());
    EXPECT_FALSE(console.Database.InTransaction());
  }
  EXPECT_EQ(Names(), before);
  // The console runs on after them.
  EXPECT_EQ(console.Run({"SELECT * FROM mitarbeiter"}, "-1"), R::Opened);
  EXPECT_EQ(Rows(console.Query), 2);
}

TEST_F(ConsoleTest, StatementFilesKeepTheTextAndItsLines) {
  // The whole text is scrambled in one run with one seed: the bytes equal
  // the scrambler's own forms, the line breaks in place.
  EXPECT_EQ(service::EncodeStatementFile("a{b~c\nd", 123456789), "6{*~+\r\ng\r\n");
  // Each character gives one character, 21 in and 21 out, and spaces are scrambled too. The result
  // depends on the position: the four zeros of Y00001 become "&", "w", "f" and "@".
  EXPECT_EQ(service::EncodeStatementFile("SELECT * FROM Y00001;", 4711), "Bz:x'F0\\)m!^At#&wf@D+\r\n");
  // Decoding needs the seed used for encoding. It turns each CR LF into LF and drops the break
  // after the last line, so the text comes back without an added empty line.
  EXPECT_EQ(service::DecodeStatementFile("6{*~+\r\ng\r\n", 123456789), "a{b~c\nd");
  EXPECT_EQ(service::DecodeStatementFile("6{*~+\ng\n", 123456789), "a{b~c\nd");  // LF alone

  TScratchDir dir;
  // In cp1252 the "ü" is a single byte, which takes the round trip beyond plain ASCII.
  const std::string text = vedrix::Utf8ToCp1252("SELECT Name, Vorname\nFROM mitarbeiter\nWHERE Name LIKE 'Mü%'");
  service::SaveStatementFile(dir.File("Abfrage.SVC"), text);
  const std::string bytes = ReadFile(dir.File("Abfrage.SVC"));
  // The text has two breaks, the file three, since the last line gets one as well.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 3);
  EXPECT_EQ(bytes.find("SELECT"), std::string::npos);
  EXPECT_EQ(bytes, service::EncodeStatementFile(text, service::kStatementFileSeed));
  EXPECT_EQ(service::LoadStatementFile(dir.File("Abfrage.SVC")), text);
  EXPECT_EQ(service::ConsoleAccessCode().size(), 4u);
}

TEST_F(ConsoleTest, TheResultGoesIntoATableAndIntoDelimitedText) {
  StartProgram({.Employees = 3});
  TConsole console(Dm());
  // The limit applies to what is saved too: with 3 employees and a limit of 2 the new table must
  // hold 2 rows.
  ASSERT_EQ(console.Run({"SELECT MitarbeiterID, Name FROM mitarbeiter ORDER BY MitarbeiterID"}, "2"), R::Opened);
  const std::string table = App().DirDB + "Auszug.dat";
  console.SaveToTable(table);
  console.Close();
  ASSERT_TRUE(FileExists(table));
  vedrix::TVEDRIXTable saved;
  // The table is opened by its full path, so it needs the session but no database name.
  saved.SetSessionName(std::string(kSessionName));
  saved.SetTableName(table);
  saved.Open();
  EXPECT_EQ(Rows(saved), 2);
  saved.First();
  EXPECT_EQ(saved.FieldByName("MitarbeiterID").AsInteger(), 1);
  EXPECT_EQ(saved.FieldByName("Name").AsString(), Names()[0]);
  saved.Close();

  // One column for each kind of value the export writes differently: whole number, text, fraction,
  // boolean, date and NULL.
  ASSERT_EQ(console.Run({"SELECT MitarbeiterID, Name, 2.5 AS Faktor, TRUE AS Aktiv, CAST('2024-03-15' AS DATE) AS Tag, "
                         "CAST(NULL AS INTEGER) AS Leer FROM mitarbeiter WHERE MitarbeiterID = 1"},
                        "-1"),
            R::Opened);
  TScratchDir dir;
  service::ExportDelimited(console.Query, dir.File("zazo.txt"));
  // Column names and texts stand in quotes, other values without. 2.5 becomes "2,5", TRUE "Wahr"
  // and the date 15.03.2024; NULL leaves nothing between its semicolon and the line end.
  EXPECT_EQ(ReadFile(dir.File("zazo.txt")),
            "\"MitarbeiterID\";\"Name\";\"Faktor\";\"Aktiv\";\"Tag\";\"Leer\"\r\n1;\"" + Names()[0] +
                "\";2,5;Wahr;15.03.2024;\r\n");
}

}  // namespace
}  // namespace zazo::testing
