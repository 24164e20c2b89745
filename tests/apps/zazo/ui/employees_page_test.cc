// The employees page through its widgets: the administrator guard, the
// finder, a new employee, pictures, the pick lists, the password reset, and
// the shown-employee header with the administrators' switch.
#include <QAbstractItemModel>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "apps/zazo/ui/employee_header.h"
#include "apps/zazo/ui/employees_page.h"
#include "apps/zazo/ui/pick_list_dialog.h"
#include "pages_fixture.h"

namespace zazo::testing {
namespace {

using vedrix::qt::mrOk;
using vedrix::qt::mrYes;
using vedrix::qt::TNavigateBtn;

// The page is built late, on the first call of Page(), so a test can lay out its employees with
// StartYear, Go and Rename before any widget reads them. Dialogs are scripted: an answer is queued
// in prompt_ before the click that raises the dialog, and the tests then compare what the page
// shows with what the tables hold.
class EmployeesPageTest : public ZazoPagesTest {
 protected:
  // The first call builds, shows and enters the page; later calls return the same one. A bare
  // Page() in a test therefore marks the moment the page first sees the data.
  ui::TEmployeesPage& Page() {
    if (!page_) {
      page_ = std::make_unique<ui::TEmployeesPage>(Context());
      page_->resize(900, 560);
      page_->show();
      page_->PageEnter();
    }
    return *page_;
  }
  // The page was built on Context(), so it is destroyed before the base class takes its own state
  // down.
  void TearDown() override {
    page_.reset();
    ZazoPagesTest::TearDown();
  }
  void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
  // Goes through the navigator's button instead of the table's Post, so that the page's own checks
  // and dialogs take part.
  void Post() { Click(Page().Navigator()->Button(TNavigateBtn::nbPost)); }
  // Writes straight to the table, past the page, and leaves the cursor on the renamed employee. A
  // test that needs another one shown calls Go afterwards.
  void Rename(int employee, const char* name) {
    Go(employee);
    Ma().Edit();
    Ma().FieldByName("Name").SetAsString(name);
    Ma().Post();
  }
  // Counts the rows of the grid's model, not of the table, so a test can tell whether the grid has
  // followed a filter, an insert or a delete.
  int GridRows() { return Page().Grid()->model()->rowCount(); }
  QString GridText(int row, int column) {
    return Page().Grid()->model()->data(Page().Grid()->model()->index(row, column)).toString();
  }

  std::unique_ptr<ui::TEmployeesPage> page_;
};

TEST_F(EmployeesPageTest, TheOnlyAdministratorKeepsHisFlagAndCannotBeDeleted) {
  StartYear({.Employees = 2});
  Go(1);
  Page();
  ASSERT_TRUE(Page().AdminBox()->isChecked());

  // Unticking the only administrator and storing: the flag comes back.
  prompt_.AnswerTaskDialog(mrOk);
  // The click alone puts the record into edit. The navigator then offers Post in place of Refresh,
  // and the pair swaps back once the edit is over.
  Click(Page().AdminBox());
  EXPECT_EQ(Ma().State(), vedrix::TDataSetState::dsEdit);
  EXPECT_TRUE(Page().Navigator()->ButtonVisible(TNavigateBtn::nbPost));
  EXPECT_FALSE(Page().Navigator()->ButtonVisible(TNavigateBtn::nbRefresh));
  Post();
  ASSERT_EQ(TaskDialogTitles(), (std::vector<std::string>{"Änderung nicht möglich"}));
  EXPECT_TRUE(Page().AdminBox()->isChecked());
  EXPECT_FALSE(Page().Navigator()->ButtonVisible(TNavigateBtn::nbPost));
  EXPECT_TRUE(Page().Navigator()->ButtonVisible(TNavigateBtn::nbRefresh));
  // The box could be ticked again while the row had lost its flag, so the stored row is checked
  // too.
  Stored("mitarbeiter", "MitarbeiterID", 1, [](auto& t) { EXPECT_TRUE(t.FieldByName("IstAdmin").AsBoolean()); });

  // Deleting him is refused after the question; his day table stays.
  prompt_.AnswerConfirm(mrYes);
  // Answers are used in the order they are queued: first the question, then the refusal that
  // follows the Yes.
  prompt_.AnswerTaskDialog(mrOk);
  Click(Page().DeleteButton());
  // Entry 0 is the dialog of the refused unticking, so the delete question is entry 1 and its
  // refusal comes last.
  EXPECT_EQ(prompt_.Asked()[1].Text.toStdString(), "Mitarbeiter mit allen seinen Daten löschen?");
  EXPECT_EQ(TaskDialogTitles().back(), "Löschen nicht möglich");
  EXPECT_EQ(Ma().RecordCount(), 2);
  // A day table's file is named after the employee number, padded to five digits: 1 gives
  // Y00001.dat.
  EXPECT_TRUE(Exists(YearFolder() + "Y00001.dat"));

  // Another employee goes with his day table; No keeps him.
  Go(2);
  prompt_.AnswerConfirm(vedrix::qt::mrNo);
  Click(Page().DeleteButton());
  EXPECT_EQ(Ma().RecordCount(), 2);
  prompt_.AnswerConfirm(mrYes);
  Click(Page().DeleteButton());
  EXPECT_EQ(Ma().RecordCount(), 1);
  EXPECT_EQ(GridRows(), 1);
  EXPECT_FALSE(Exists(YearFolder() + "Y00002.dat"));
  // No answer is left over, so each dialog scripted above did appear.
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

TEST_F(EmployeesPageTest, TheFinderShowsEveryNameContainingItsTextInAnyCase) {
  StartYear({.Employees = 4});
  // Renamed before the page exists, so the grid opens with these names. Three of the four contain
  // "sch" in some case; Meyer does not.
  Rename(1, "Schmidt");
  Rename(2, "Meyer");
  Rename(3, "Hammitsch");
  Rename(4, "SCHMITZ");
  Page();
  ASSERT_EQ(GridRows(), 4);
  QTest::keyClicks(Page().Finder(), "sch");
  // The finder's text is also kept in the application settings, not just in the widget.
  EXPECT_EQ(defs_.App.FinderText, "sch");
  EXPECT_EQ(Ma().RecordCount(), 3);
  ASSERT_EQ(GridRows(), 3);
  // Name order: the grid reads the same records as the table.
  EXPECT_EQ(GridText(0, 0), "Hammitsch");
  EXPECT_EQ(GridText(1, 0), "Schmidt");
  EXPECT_EQ(GridText(2, 0), "SCHMITZ");
  // The key is added to the text already there, making "schM". Hammitsch ends in "sch" with no m
  // after it and drops out; Schmidt and SCHMITZ stay.
  QTest::keyClicks(Page().Finder(), "M");
  ASSERT_EQ(GridRows(), 2);
  EXPECT_EQ(GridText(0, 0), "Schmidt");
  EXPECT_EQ(GridText(1, 0), "SCHMITZ");
  // Escape empties the finder: everybody again.
  QTest::keyClick(Page().Finder(), Qt::Key_Escape);
  EXPECT_TRUE(Page().Finder()->text().isEmpty());
  // Emptying the finder switches the table's filter off altogether.
  EXPECT_FALSE(Ma().Filtered());
  EXPECT_EQ(GridRows(), 4);
}

TEST_F(EmployeesPageTest, ANewEmployeeGetsTodayNoLeaveAndHisDayTable) {
  StartYear({.Employees = 2});
  Page();
  Click(Page().NewButton());
  ASSERT_EQ(Ma().State(), vedrix::TDataSetState::dsInsert);
  // The defaults, shown in German formats.
  EXPECT_EQ(Page().EntryDate()->text(), "15.03.2024");
  EXPECT_EQ(Page().LeaveDays()->text(), "0,0");
  EXPECT_FALSE(Page().AdminBox()->isChecked());
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00001");  // the shown day table stays meanwhile
  QTest::keyClicks(Page().NameEdit(), "Neumann");
  QTest::keyClicks(Page().FirstNameEdit(), "Nina");
  QTest::keyClicks(Page().LoginNameEdit(), "nneu");
  QTest::keyClicks(Page().LeaveDays(), "");
  ASSERT_EQ(Page().Model()->count(), 1);
  // setCurrentIndex from code does not emit activated, which Qt keeps for a choice made by the
  // user. The signal is sent by hand so that the page takes the model into the record.
  Page().Model()->setCurrentIndex(0);
  emit Page().Model()->activated(0);
  Post();
  // If the post is refused, the failure prints how many dialogs were asked, which tells a refusal
  // with a message from a silent one.
  ASSERT_EQ(Ma().State(), vedrix::TDataSetState::dsBrowse) << prompt_.Asked().size();
  const int id = Ma().FieldByName("MitarbeiterID").AsInteger();
  // Employees 1 and 2 exist, so the new one gets number 3, and his day table is Y00003.
  EXPECT_EQ(id, 3);
  EXPECT_TRUE(Exists(YearFolder() + "Y00003.dat"));
  Stored("mitarbeiter", "MitarbeiterID", 3, [](auto& t) {
    EXPECT_EQ(t.FieldByName("Name").AsString(), "Neumann");
    EXPECT_EQ(t.FieldByName("Zeitmodell").AsInteger(), 1);
    EXPECT_EQ(t.FieldByName("Urlaubstage").AsFloat(), 0.0);
    EXPECT_FALSE(t.FieldByName("IstAdmin").AsBoolean());
    EXPECT_EQ(t.FieldByName("Eintrittsdatum").AsDateTime(), DateNumber(TDate{std::chrono::year{2024} / 3 / 15}));
  });
  // The file alone could be an empty table; a row with his number and a date shows that it was
  // filled.
  Stored("Y00003", "MaID", 3, [](auto& t) { EXPECT_FALSE(t.FieldByName("Datum").IsNull()); });
  EXPECT_EQ(GridRows(), 3);
  EXPECT_EQ(prompt_.Asked().size(), 0u);
}

TEST_F(EmployeesPageTest, ATakenLoginNameIsExplainedAndTheNewRowStaysInInsert) {
  StartYear({.Employees = 2});
  Page();
  Click(Page().NewButton());
  QTest::keyClicks(Page().NameEdit(), "Doppelt");
  QTest::keyClicks(Page().LoginNameEdit(), "MA2");
  // The time model is a required field. Choosing one here leaves the login name as the reason for
  // the refusal.
  emit Page().Model()->activated(0);
  prompt_.AnswerMessage();
  Post();
  ASSERT_EQ(MessageTexts().size(), 1u);
  EXPECT_TRUE(MessageTexts()[0].startsWith("Ein Datensatz mit dem selben Anmelde-Namen oder Passwort existiert bereits!"));
  EXPECT_EQ(Ma().State(), vedrix::TDataSetState::dsInsert);
  EXPECT_EQ(Page().LoginNameEdit()->text(), "MA2");
  EXPECT_TRUE(Page().Navigator()->ButtonVisible(TNavigateBtn::nbCancel));
  // A free name stores the row.
  Page().LoginNameEdit()->clear();
  // keyClicks adds to the existing text, so the field had to be cleared first.
  QTest::keyClicks(Page().LoginNameEdit(), "doppelt");
  Post();
  EXPECT_EQ(Ma().State(), vedrix::TDataSetState::dsBrowse);
  EXPECT_EQ(Ma().RecordCount(), 3);
}

// An empty required field is named by the label the page shows beside it,
// in German, and the new row stays in its insert.
TEST_F(EmployeesPageTest, AnEmptyRequiredFieldIsNamedByItsLabel) {
  StartYear({.Employees = 2});
  Page();
  Click(Page().NewButton());
  // Queues one message, posts and compares the newest message text. The ASSERT inside leaves just
  // the lambda, so the test itself goes on after a failure there.
  const auto refused = [&](const char* label) {
    prompt_.AnswerMessage();
    Post();
    ASSERT_FALSE(MessageTexts().empty());
    EXPECT_EQ(MessageTexts().back(), QStringLiteral("Das Feld \"") + QString::fromUtf8(label) +
                                         QStringLiteral("\" darf nicht leer sein, bitte machen Sie eine gültige "
                                                        "Eingabe und speichern Sie dann."));
    EXPECT_EQ(Ma().State(), vedrix::TDataSetState::dsInsert);
  };
  // One field is reported per attempt, in the order name, login name, time model. Each is filled
  // before the next call, so the following refusal must name the next field.
  refused("Name");
  QTest::keyClicks(Page().NameEdit(), "Neumann");
  refused("Anmelde-Name");
  QTest::keyClicks(Page().LoginNameEdit(), "nneu");
  refused("Zeitmodell");
  emit Page().Model()->activated(0);
  Post();
  EXPECT_EQ(Ma().State(), vedrix::TDataSetState::dsBrowse);
  EXPECT_EQ(Ma().RecordCount(), 3);
  // Three refusals made three messages; the successful post added none.
  EXPECT_EQ(MessageTexts().size(), 3u);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

TEST_F(EmployeesPageTest, PicturesInTheFolderAreStoredByNameOthersCopiedUnlessTheNameIsTaken) {
  StartYear({.Employees = 2});
  const std::string pictures = YearFolder() + "Bilder/";
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  // QImage::save creates no folders, so this also requires that the Bilder folder is there once
  // the year has been started.
  ASSERT_TRUE(image.save(QString::fromStdString(pictures + "anna.png")));
  const std::string outside = scratch_ + "/outside/";
  std::filesystem::create_directories(outside);
  ASSERT_TRUE(image.save(QString::fromStdString(outside + "anna.png")));
  ASSERT_TRUE(image.save(QString::fromStdString(outside + "bert.png")));
  Go(2);
  Page();
  // The header shares the page's context and nothing tells it about a new picture or employee. The
  // checks below show that it follows the table by itself.
  ui::TEmployeeHeader header(Context());
  header.SetLoggedIn(true);

  // Already in the folder: only the name is stored.
  prompt_.AnswerOpenFiles({QString::fromStdString(pictures + "anna.png")});
  Click(Page().PictureButton());
  EXPECT_EQ(Ma().FieldByName("Bilddatei").AsString(), "anna.png");
  EXPECT_FALSE(header.Picture()->pixmap().isNull());
  EXPECT_EQ(header.Salutation()->text(), "<P align=\"center\">Herr <b>Mitarbeiter 2</b></p>");
  EXPECT_EQ(header.NameLabel()->text(), "Mitarbeiter 2, Vorname 2 - 2024");

  // Outside with a name the folder has: refused, nothing changes.
  prompt_.AnswerOpenFiles({QString::fromStdString(outside + "anna.png")});
  prompt_.AnswerTaskDialog(mrOk);
  Go(1);
  Click(Page().PictureButton());
  ASSERT_EQ(TaskDialogTitles(), (std::vector<std::string>{"Fehler"}));
  EXPECT_EQ(prompt_.Asked().back().TaskDialog.Instruction.toStdString(),
            "Eine Bilddatei diesen Namens ist bereits vorhanden!");
  // Employee 1 had no picture before, so an empty field and an empty header picture mean that
  // nothing was taken over.
  EXPECT_TRUE(Ma().FieldByName("Bilddatei").IsNull());
  EXPECT_TRUE(header.Picture()->pixmap().isNull());

  // Outside with a new name: copied into the folder and stored.
  prompt_.AnswerOpenFiles({QString::fromStdString(outside + "bert.png")});
  Click(Page().PictureButton());
  EXPECT_TRUE(Exists(pictures + "bert.png"));
  // The source file is still there: the picture is copied, not moved.
  EXPECT_TRUE(Exists(outside + "bert.png"));
  // Nobody pressed Post: the picture button stores the row itself.
  Stored("mitarbeiter", "MitarbeiterID", 1,
         [](auto& t) { EXPECT_EQ(t.FieldByName("Bilddatei").AsString(), "bert.png"); });
  EXPECT_FALSE(header.Picture()->pixmap().isNull());

  // A name longer than the field holds is refused before anything is copied.
  const std::string long_name = std::string(47, 'l') + ".png";
  ASSERT_TRUE(image.save(QString::fromStdString(outside + long_name)));
  prompt_.AnswerOpenFiles({QString::fromStdString(outside + long_name)});
  prompt_.AnswerMessage();
  Click(Page().PictureButton());
  EXPECT_EQ(MessageTexts().back(), "Der Name der Bilddatei ist zu lang: höchstens 50 Zeichen.");
  EXPECT_FALSE(Exists(pictures + long_name));
  EXPECT_EQ(Ma().FieldByName("Bilddatei").AsString(), "bert.png");

  // A cancelled dialog changes nothing.
  prompt_.AnswerOpenFiles({});
  Click(Page().PictureButton());
  EXPECT_EQ(Ma().FieldByName("Bilddatei").AsString(), "bert.png");
}

TEST_F(EmployeesPageTest, TheSwitchReachesEachOfTwoEmployeesWithOneSurname) {
  StartYear({.Employees = 3});
  // Both employees now differ by number and first name but not by the surname that the switch
  // lists.
  Rename(2, "Berger");
  Rename(3, "Berger");
  Go(1);
  ui::TEmployeeHeader header(Context());
  header.resize(200, 240);
  // A child of a window that is not shown never counts as visible, so without this the isVisible
  // checks on the switch would mean nothing.
  header.show();
  // Not logged in: nobody shown, no switch.
  EXPECT_EQ(header.NameLabel()->text(), "keiner");
  header.SetLoggedIn(true);
  EXPECT_EQ(header.NameLabel()->text(), "Mitarbeiter 1, Vorname 1 - 2024");

  // An employee who is no administrator gets no switch.
  defs_.User.UserIsAdmin = false;
  QTest::mouseClick(header.NameLabel(), Qt::LeftButton);
  EXPECT_FALSE(header.EmployeeSwitch()->isVisible());

  // The flag is read at the click, so changing it takes effect without a new login.
  defs_.User.UserIsAdmin = true;
  QTest::mouseClick(header.NameLabel(), Qt::LeftButton);
  QComboBox* names = header.EmployeeSwitch();
  ASSERT_TRUE(names->isVisible());
  // The switch opens over the name label, its top edge 3 pixels higher.
  EXPECT_EQ(names->geometry().top(), header.NameLabel()->geometry().top() - 3);
  // The table's order (names); each row of its own.
  ASSERT_EQ(names->count(), 3);
  EXPECT_EQ(names->itemText(0), "Berger");
  EXPECT_EQ(names->itemText(1), "Berger");
  EXPECT_EQ(names->currentText(), "Mitarbeiter 1");
  // The row is found by the employee number kept as its item data. A search by text would stop at
  // the first Berger and could not reach the other one.
  emit names->activated(names->findData(3));
  EXPECT_FALSE(names->isVisible());
  EXPECT_EQ(Ma().FieldByName("MitarbeiterID").AsInteger(), 3);
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00003");
  EXPECT_EQ(header.NameLabel()->text(), "Berger, Vorname 3 - 2024");
  // A choice hides the switch, so the label has to be clicked again before the second employee can
  // be picked.
  QTest::mouseClick(header.NameLabel(), Qt::LeftButton);
  emit names->activated(names->findData(2));
  EXPECT_EQ(Ma().FieldByName("MitarbeiterID").AsInteger(), 2);
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00002");
}

TEST_F(EmployeesPageTest, PasswordResetAndPickListsRunThroughTheirButtons) {
  StartYear({.Employees = 2});
  Go(2);
  Ma().Edit();
  Ma().FieldByName("LoginPasswort").SetAsString("geheim");
  Ma().Post();
  Page();
  prompt_.AnswerConfirm(vedrix::qt::mrNo);
  Click(Page().ResetPasswordButton());
  EXPECT_EQ(Ma().FieldByName("LoginPasswort").AsString(), "geheim");
  prompt_.AnswerConfirm(mrYes);
  Click(Page().ResetPasswordButton());
  EXPECT_EQ(prompt_.Asked().back().Text.toStdString(), "Anmelde-Passwort des Mitarbeiter löschen?");
  // The reset leaves the field null and is already stored when the click returns, with no Post.
  Stored("mitarbeiter", "MitarbeiterID", 2, [](auto& t) { EXPECT_TRUE(t.FieldByName("LoginPasswort").IsNull()); });

  // No department list yet: the editor starts empty and OK makes the file.
  const std::string list = root_ + "Listen/Abteilung.cbx";
  ASSERT_FALSE(Exists(list));
  prompt_.AnswerInput("Verwaltung");
  prompt_.AnswerInput("Einkauf");
  // Set up before the click, because a modal dialog holds the click until it is closed. The cast
  // to a reference throws if some other dialog opens.
  WhenModal([](QWidget& dialog) {
    auto& editor = dynamic_cast<ui::TPickListDialog&>(dialog);
    EXPECT_EQ(editor.windowTitle(), "Liste bearbeiten: Abteilungen");
    EXPECT_EQ(editor.List()->count(), 0);
    // Each click on Add takes one of the two queued inputs, in their order.
    QTest::mouseClick(editor.AddButton(), Qt::LeftButton);
    QTest::mouseClick(editor.AddButton(), Qt::LeftButton);
    QTest::mouseClick(editor.OkButton(), Qt::LeftButton);
  });
  Click(Page().DepartmentsButton());
  ASSERT_TRUE(Exists(list));
  ASSERT_EQ(Page().Departments()->count(), 2);
  // Entered as Verwaltung, Einkauf but shown in alphabetical order. The page's box has the new
  // entries without being entered again.
  EXPECT_EQ(Page().Departments()->itemText(0), "Einkauf");
  EXPECT_EQ(Page().Departments()->itemText(1), "Verwaltung");

  // Cancel leaves the workplaces as they were.
  WhenModal([](QWidget& dialog) {
    auto& editor = dynamic_cast<ui::TPickListDialog&>(dialog);
    EXPECT_EQ(editor.windowTitle(), "Liste bearbeiten: Arbeitsplätze");
    QTest::mouseClick(editor.CancelButton(), Qt::LeftButton);
  });
  Click(Page().WorkplacesButton());
  // Cancel does not even create an empty list file.
  EXPECT_FALSE(Exists(root_ + "Listen/Arbeitsplatz.cbx"));
  EXPECT_EQ(Page().Workplaces()->count(), 0);
}

TEST_F(EmployeesPageTest, LeavingThePagePostsAPendingEdit) {
  StartYear({.Employees = 2});
  Go(2);
  Page();
  Page().FirstNameEdit()->setFocus();
  // The first key typed puts the record into edit. The x lands behind the existing text, which
  // gives "Vorname 2x" below.
  QTest::keyClicks(Page().FirstNameEdit(), "x");
  ASSERT_EQ(Ma().State(), vedrix::TDataSetState::dsEdit);
  // A true result lets the leave go ahead; by then the edit has been posted.
  EXPECT_TRUE(Page().PageLeave());
  EXPECT_EQ(Ma().State(), vedrix::TDataSetState::dsBrowse);
  Stored("mitarbeiter", "MitarbeiterID", 2,
         [](auto& t) { EXPECT_EQ(t.FieldByName("Vorname").AsString(), "Vorname 2x"); });
}

}  // namespace
}  // namespace zazo::testing
