// The service console's window on a started program: its texts, the row
// limit field, a SELECT into the grid, statement files, the reference
// window with its drag into the memo, and the field chooser.
#include <QApplication>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "apps/common/qt_test_app.h"
#include "apps/common/qt_text.h"
#include "apps/zazo/service/service_fixture.h"
#include "apps/zazo/ui/console_window.h"

namespace zazo::testing {
namespace {

using ui::TfrmSQL;

// Each test gets its window from Open, puts a statement into the memo, presses the window's
// buttons and then compares the grid's model, the recorded prompts or the console's query with
// what it expects. The rig's prompt_ stands in for the user: an answer is queued before the click
// that asks for it, and the question is read back from Asked or Texts afterwards. A run that gives
// rows switches to the grid page, so a test returns to the statement page before its next
// statement. The fixture owns the UI context, which therefore outlasts the window a test body
// holds.
class ConsoleWindowTest : public ServiceTest {
 protected:
  std::unique_ptr<TfrmSQL> Open() {
    // The four employees have the IDs 1 to 4; the row counts and the WHERE results in the tests
    // below depend on that number.
    StartProgram({.Employees = 4});
    // Built only after StartProgram, because it takes the data module of the running program. A
    // second Open in one test would destroy the context the first window was given.
    context_ = std::make_unique<ui::TUiContext>(ui::TUiContext{Dm(), prompt_, clock_});
    auto window = std::make_unique<TfrmSQL>(*context_);
    window->show();
    return window;
  }
  // Replaces the whole text in one step, without key events, so line breaks arrive as given. Tests
  // that are about typing itself use keyClicks instead.
  void Type(TfrmSQL& window, const QString& text) {
    window.SQLMemo->clear();
    window.SQLMemo->setPlainText(text);
  }
  std::unique_ptr<ui::TUiContext> context_;
};

TEST_F(ConsoleWindowTest, TextsAndTheHiddenScriptPage) {
  auto window = Open();
  EXPECT_EQ(window->windowTitle(), "Service-Schnittstelle");
  EXPECT_EQ(window->PageControl->tabText(0), "Service-Anweisung");
  EXPECT_EQ(window->PageControl->tabText(1), "Tabelle");
  EXPECT_EQ(window->PageControl->tabText(2), "SQL-Script");
  // The script page still counts as tab 2 and keeps its title; it is only hidden and disabled, so
  // the indexes of the tabs stay as they are.
  EXPECT_FALSE(window->PageControl->isTabVisible(2));
  EXPECT_FALSE(window->PageControl->isTabEnabled(2));
  EXPECT_EQ(window->Label1->text(), "max.");
  EXPECT_EQ(window->Label2->text(), "Zeilen");
  EXPECT_EQ(window->txtRowCount->text(), "-1");
  EXPECT_EQ(window->btnSaveToTable->text(), "In Tabelle");
  EXPECT_EQ(window->btnSaveToTable->toolTip(), "Schreibt die Ergebnismenge in eine Datenbanktabelle");
  EXPECT_FALSE(window->btnRun->isEnabled());
  for (QPushButton* b : {window->btnVisibleFields, window->btnSaveToTable, window->btnExport}) {
    EXPECT_FALSE(b->isEnabled());
  }
  // The run button follows the memo's text: the first typed word enables it, and clearing the memo
  // takes it back.
  QTest::keyClicks(window->SQLMemo, "SELECT");
  EXPECT_TRUE(window->btnRun->isEnabled());
  window->SQLMemo->clear();
  EXPECT_FALSE(window->btnRun->isEnabled());
}

TEST_F(ConsoleWindowTest, TheRowLimitFieldAndASelectIntoTheGrid) {
  auto window = Open();
  window->txtRowCount->selectAll();
  // Of the five keys only the digit gets through: the letters and the point are dropped, which
  // leaves "2".
  QTest::keyClicks(window->txtRowCount, "a2b.x");
  EXPECT_EQ(window->txtRowCount->text(), "2");
  // The field has to be empty first, so that the minus sign is typed at its beginning.
  QTest::keyClick(window->txtRowCount, Qt::Key_Backspace);
  QTest::keyClicks(window->txtRowCount, "-1");
  EXPECT_EQ(window->txtRowCount->text(), "-1");

  // Two statements in one text. The grid gets the four rows of the SELECT, and the later run with
  // limit 2 still finds two rows, which it could not if the DELETE had emptied the table.
  Type(*window, "SELECT MitarbeiterID, Name FROM mitarbeiter;\nDELETE FROM mitarbeiter");
  QTest::mouseClick(window->btnRun, Qt::LeftButton);
  EXPECT_EQ(window->PageControl->currentWidget(), window->tabGrid);
  ASSERT_NE(window->Grid->model(), nullptr);
  EXPECT_EQ(window->Grid->model()->rowCount(), 4);
  EXPECT_EQ(window->Grid->model()->columnCount(), 2);
  for (QPushButton* b : {window->btnVisibleFields, window->btnSaveToTable, window->btnExport}) {
    EXPECT_TRUE(b->isEnabled());
  }
  for (int c = 0; c < window->Grid->model()->columnCount(); ++c) EXPECT_LE(window->Grid->columnWidth(c), 150);

  // The limit changed: the result closes; "2" gives two rows.
  window->PageControl->setCurrentWidget(window->tabSQL);
  // Setting the text is enough to close the result: the export button is off before anything runs
  // again.
  window->txtRowCount->setText("2");
  EXPECT_FALSE(window->btnExport->isEnabled());
  QTest::mouseClick(window->btnRun, Qt::LeftButton);
  EXPECT_EQ(window->Grid->model()->rowCount(), 2);

  window->PageControl->setCurrentWidget(window->tabSQL);
  // One below the lowest allowed value, -1, which itself means no limit. The run is refused with a
  // message and the statement page stays in front.
  window->txtRowCount->setText("-2");
  prompt_.AnswerMessage();
  QTest::mouseClick(window->btnRun, Qt::LeftButton);
  EXPECT_EQ(Texts().back(), "Die max. Zeilenanzahl muß liegen zwischen -1 und 2147483647");
  EXPECT_EQ(window->PageControl->currentWidget(), window->tabSQL);
  EXPECT_FALSE(window->btnExport->isEnabled());
}

// Typed and run as a technician does: a change that fails in its run (a
// second login name "ma1") ends without a word and changes nothing; a text
// the engine cannot prepare (a typing error, a field that does not exist)
// is told in German with the engine's reason, and the statement page stays.
TEST_F(ConsoleWindowTest, AFailedChangeIsSilentWhatCannotBePreparedIsToldInGerman) {
  auto window = Open();
  window->SQLMemo->clear();
  // Without a WHERE the change gives all four employees the same login name, so it fails in its
  // run and not while it is prepared.
  QTest::keyClicks(window->SQLMemo, "UPDATE mitarbeiter SET LoginName = 'ma1'");
  QTest::mouseClick(window->btnRun, Qt::LeftButton);
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(prompt_.Asked().empty()) << Texts().front();
  EXPECT_EQ(window->PageControl->currentWidget(), window->tabSQL);

  const char* const texts[] = {"SELEC Name FROM mitarbeiter", "SELECT Gibtsnicht FROM mitarbeiter",
                               "UPDATE mitarbeiter SET Gibtsnicht = 'x'"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // The count before the click is also the index of the prompt the click adds; the size check
    // after it rules out a second message.
    const std::size_t asked = prompt_.Asked().size();
    // With everything selected, the typed statement replaces the one from the round before.
    window->SQLMemo->selectAll();
    QTest::keyClicks(window->SQLMemo, text);
    prompt_.AnswerMessage();
    QTest::mouseClick(window->btnRun, Qt::LeftButton);
    ASSERT_EQ(prompt_.Asked().size(), asked + 1);
    EXPECT_EQ(prompt_.Asked()[asked].MessageKind, vedrix::qt::TMessageKind::mkError);
    EXPECT_TRUE(Texts()[asked].starts_with("Die Abfrage konnte nicht ausgeführt werden:\n")) << Texts()[asked];
    // The prefix alone would satisfy the check above; at least six more bytes show that a reason
    // follows it.
    EXPECT_GT(Texts()[asked].size(), std::string_view("Die Abfrage konnte nicht ausgeführt werden:\n").size() + 5);
    EXPECT_EQ(window->PageControl->currentWidget(), window->tabSQL);
    EXPECT_FALSE(window->btnExport->isEnabled());
  }
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

// The grid holds the result's rows only: one row per match, each with its
// values, whatever the size of the table the SELECT reads.
TEST_F(ConsoleWindowTest, ASelectWithWhereShowsOnlyTheMatchingRows) {
  auto window = Open();
  struct TCase {
    // FirstColumn holds the expected display texts in row order, and its size is the expected
    // number of rows.
    std::string Sql;
    std::vector<QString> FirstColumn;
  };
  // The day table's dates lie in the year of the rig's clock, so the expected dates are built from
  // it. The statement takes the date as year-month-day, the grid shows day.month.year; "less than
  // 4 January" leaves the 1st to the 3rd.
  const QString year = QString::number(clock_.CurrentYear());
  const std::vector<TCase> cases = {
      {"SELECT MitarbeiterID, Name FROM mitarbeiter WHERE MitarbeiterID = 2", {"2"}},
      {"SELECT MitarbeiterID FROM mitarbeiter WHERE MitarbeiterID > 2", {"3", "4"}},
      {"SELECT Datum FROM Y00001 WHERE Datum < '" + year.toStdString() + "-01-04'",
       {"01.01." + year, "02.01." + year, "03.01." + year}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    window->PageControl->setCurrentWidget(window->tabSQL);
    Type(*window, QString::fromStdString(c.Sql));
    QTest::mouseClick(window->btnRun, Qt::LeftButton);
    QAbstractItemModel* model = window->Grid->model();
    ASSERT_NE(model, nullptr);
    // Fatal on purpose: the loop below indexes FirstColumn by row and must not run past its end.
    ASSERT_EQ(model->rowCount(), static_cast<int>(c.FirstColumn.size()));
    for (int row = 0; row < model->rowCount(); ++row) {
      EXPECT_EQ(model->data(model->index(row, 0)).toString(), c.FirstColumn[static_cast<std::size_t>(row)]);
    }
  }
}

// The grid shows the very result the console ran: a statement whose every
// run draws new random numbers shows the numbers of the console's query,
// and no second dataset runs the statement on the console's database.
TEST_F(ConsoleWindowTest, TheGridShowsTheResultTheConsoleRanOnce) {
  auto window = Open();
  // Once without a limit (all four rows) and once with one that cuts the result to three.
  for (const char* limit : {"-1", "3"}) {
    SCOPED_TRACE(limit);
    window->PageControl->setCurrentWidget(window->tabSQL);
    window->txtRowCount->setText(QString::fromLatin1(limit));
    // A second run would draw other numbers and sort by them, so equal values in grid and query
    // can only come from the same run.
    Type(*window, "SELECT MitarbeiterID, RAND(1000000000) AS Zufall FROM mitarbeiter ORDER BY Zufall");
    QTest::mouseClick(window->btnRun, Qt::LeftButton);
    QAbstractItemModel* model = window->Grid->model();
    ASSERT_NE(model, nullptr);
    vedrix::TVEDRIXQuery& query = window->Console().Query;
    const int rows = std::string(limit) == "3" ? 3 : 4;
    ASSERT_EQ(model->rowCount(), rows);
    EXPECT_EQ(window->Console().Database.DataSetCount(), 1) << "one dataset on the console's database";
    // Rendering the grid makes it read its cells before the query is walked, so a painted grid is
    // part of what is compared.
    window->Grid->grab();
    std::vector<QString> ran;
    // The walk moves the query's own cursor; the controls are switched on again only after First
    // has put it back on the first record.
    query.DisableControls();
    for (query.First(); !query.Eof(); query.Next()) {
      ran.push_back(vedrix::qt::FromAnsi(query.FieldByName("Zufall").DisplayText()));
    }
    query.First();
    query.EnableControls();
    ASSERT_EQ(static_cast<int>(ran.size()), rows);
    for (int row = 0; row < rows; ++row) {
      EXPECT_EQ(model->data(model->index(row, 1)).toString(), ran[static_cast<std::size_t>(row)]) << "row " << row;
    }
    // Choosing a row in the grid moves the console's query there.
    window->Grid->setCurrentIndex(model->index(2, 0));
    // Index 2 is the third row, which exists with either limit. Reading row 0 through the model
    // must then give that row's value without moving the query away from the chosen one.
    EXPECT_EQ(vedrix::qt::FromAnsi(query.FieldByName("Zufall").DisplayText()), ran[2]);
    EXPECT_EQ(model->data(model->index(0, 1)).toString(), ran[0]);
    EXPECT_EQ(vedrix::qt::FromAnsi(query.FieldByName("Zufall").DisplayText()), ran[2])
        << "reading rows leaves the query on its record";
  }
}

TEST_F(ConsoleWindowTest, StatementFilesAndTheResultCommands) {
  auto window = Open();
  const std::string file = App().DirService + "Abfrage.SVC";
  Type(*window, "SELECT MitarbeiterID, Name\nFROM mitarbeiter");
  prompt_.AnswerSaveFile(QString::fromStdString(file));
  QTest::mouseClick(window->btnSaveSQL, Qt::LeftButton);
  EXPECT_EQ(prompt_.Asked().back().File.Filter, "Service-Anweisung (*.SVC)|*.SVC");
  EXPECT_EQ(prompt_.Asked().back().File.InitialFolder.toStdString(), App().DirService);
  // Emptied so that the text checked after opening can only come from the file.
  window->SQLMemo->clear();
  prompt_.AnswerOpenFiles({QString::fromStdString(file)});
  QTest::mouseClick(window->btnOpenSQL, Qt::LeftButton);
  EXPECT_EQ(window->SQLMemo->toPlainText(), "SELECT MitarbeiterID, Name\nFROM mitarbeiter");
  const std::string bytes = ReadFile(file);
  // The statement has one line break but the file holds two line feeds: saving adds one, and
  // loading does not show it as a further line.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2);

  // Saving to a table and exporting need an open result; their buttons are disabled until a run
  // has given one.
  QTest::mouseClick(window->btnRun, Qt::LeftButton);
  const std::string table = App().DirDB + "Kopie.dat";
  prompt_.AnswerSaveFile(QString::fromStdString(table));
  QTest::mouseClick(window->btnSaveToTable, Qt::LeftButton);
  EXPECT_EQ(prompt_.Asked().back().File.Title, "Speichern");
  EXPECT_EQ(prompt_.Asked().back().File.Filter, "Datenbank (*.dat)|*.dat");
  EXPECT_TRUE(FileExists(table));
  const std::string text = App().DirAusgabe + "zazo.txt";
  prompt_.AnswerSaveFile(QString::fromStdString(text));
  QTest::mouseClick(window->btnExport, Qt::LeftButton);
  // Field names are quoted and separated by semicolons, the line ends in CR LF, and the number of
  // the first record stands without quotes.
  EXPECT_TRUE(ReadFile(text).starts_with("\"MitarbeiterID\";\"Name\"\r\n1;"));
}

TEST_F(ConsoleWindowTest, TheReferenceWindowAndTheDragIntoTheMemo) {
  auto window = Open();
  QTest::mouseClick(window->btnSQLRef1, Qt::LeftButton);
  ui::TfrmSQLReferenz* reference = window->Reference();
  ASSERT_NE(reference, nullptr);
  QTest::mouseClick(window->btnSQLRef1, Qt::LeftButton);
  EXPECT_EQ(window->Reference(), reference);
  // Counting the window's children also finds a second reference window that Reference() would not
  // return.
  int references = 0;
  for (QWidget* child : window->findChildren<QWidget*>()) references += dynamic_cast<ui::TfrmSQLReferenz*>(child) ? 1 : 0;
  EXPECT_EQ(references, 1);
  EXPECT_EQ(reference->windowTitle(), "Tabellen, Felder, Ausdrücke");
  ASSERT_EQ(reference->lbTables->count(), 4);
  EXPECT_EQ(reference->lbTables->item(3)->text(), "y0");
  EXPECT_EQ(reference->lbExpressions->count(), 29);
  EXPECT_EQ(reference->lbExpressions->item(1)->text(), "_");
  EXPECT_EQ(reference->lbExpressions->item(28)->text(), "WHERE");
  EXPECT_EQ(reference->Panel2->text(), " Felder: db");
  reference->lbTables->setCurrentRow(1);
  // Selecting a row in code is no click, so the handler that fills the field list is called
  // directly.
  reference->lbTablesClick();
  EXPECT_EQ(reference->Panel2->text(), " Felder: mitarbeiter");
  EXPECT_FALSE(reference->lbFields->findItems("Name", Qt::MatchExactly).isEmpty());
  reference->lbTables->setCurrentRow(3);
  reference->lbTablesClick();
  EXPECT_FALSE(reference->lbFields->findItems("Datum", Qt::MatchExactly).isEmpty());

  // A dropped word lands where the mouse let go.
  Type(*window, "SELECT * mitarbeiter");
  QTextCursor before_word = window->SQLMemo->document()->find("mitarbeiter");
  // find() returns the word as a selection; setting the position to its start collapses it, so
  // that cursorRect gives the word's left edge.
  before_word.setPosition(before_word.selectionStart());
  const QRect place = window->SQLMemo->cursorRect(before_word);
  // One pixel right of that edge is still nearest to the gap before the word, so the text goes in
  // there.
  window->SQLMemo->InsertDropped(QPoint(place.left() + 1, place.center().y()), "FROM ");
  EXPECT_EQ(window->SQLMemo->toPlainText(), "SELECT * FROM mitarbeiter");
  // The cursor stands behind the dropped text: 9 characters of "SELECT * " plus 5 of "FROM " make
  // 14.
  EXPECT_EQ(window->SQLMemo->textCursor().position(), 14);

  window->close();
  QApplication::processEvents();
  EXPECT_EQ(window->Reference(), nullptr);
}

TEST_F(ConsoleWindowTest, TheFieldChooser) {
  auto window = Open();
  Type(*window, "SELECT MitarbeiterID, Name, LoginName FROM mitarbeiter");
  QTest::mouseClick(window->btnRun, Qt::LeftButton);
  ASSERT_EQ(window->Grid->model()->columnCount(), 3);
  bool seen = false;
  // The chooser is modal and blocks the call that opens it, so the timer is set beforehand and
  // fires inside the dialog's own event loop.
  QTimer::singleShot(0, [&] {
    auto* chooser = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    auto* dialog = dynamic_cast<ui::TfrmVisFields*>(chooser);
    // Leaves seen false, which the check after the call reports.
    if (dialog == nullptr) return;
    seen = true;
    EXPECT_EQ(dialog->windowTitle(), "Sichtbare Felder");
    EXPECT_EQ(dialog->ListBox->count(), 3);
    // None ticked, then inverted, gives all three ticked; unticking item 1 afterwards hides Name
    // alone and leaves two columns in the grid.
    QTest::mouseClick(dialog->sbKeine, Qt::LeftButton);
    QTest::mouseClick(dialog->sbUmkehren, Qt::LeftButton);
    dialog->ListBox->item(1)->setCheckState(Qt::Unchecked);
    QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
  });
  window->btnVisibleFieldsClick();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(window->Console().Query.FieldByName("MitarbeiterID").Visible());
  EXPECT_FALSE(window->Console().Query.FieldByName("Name").Visible());
  EXPECT_EQ(window->Grid->model()->columnCount(), 2);
}

}  // namespace
}  // namespace zazo::testing
