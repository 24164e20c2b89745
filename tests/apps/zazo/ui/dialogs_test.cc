// The pick-list editor, the password change and the start-up prompt,
// answered through their widgets.
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "apps/common/task_dialog.h"
#include "apps/zazo/ui/password_dialog.h"
#include "apps/zazo/ui/pick_list_dialog.h"
#include "apps/zazo/ui/startup_dialogs.h"
#include "apps/zazo/data/other_session.h"
#include "pages_fixture.h"

namespace zazo::testing {
namespace {

using vedrix::qt::mrNo;
using vedrix::qt::mrYes;

// Binary mode keeps the line ends as they are on disk, so callers can compare "\r\n" byte for
// byte. A file that cannot be opened reads as empty text, just as an empty file does.
std::string Read(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tests meet dialogs in two ways. Questions put through prompt_ take answers queued before the
// click that raises them. Modal dialogs inside a blocking call are worked by a WhenModal callback,
// which must be registered before that call.
class DialogsTest : public ZazoPagesTest {
 protected:
  // Shows the editor without running it modally, so control returns and the test itself clicks the
  // buttons. The caption is the same for whichever file is given; the window title is built from
  // it.
  std::unique_ptr<ui::TPickListDialog> Editor(const std::string& file) {
    auto editor = std::make_unique<ui::TPickListDialog>(prompt_);
    editor->SetListFile(file);
    editor->SetListCaption(QStringLiteral("Abteilungen"));
    editor->show();
    return editor;
  }
  QStringList Entries(ui::TPickListDialog& editor) { return editor.Entries(); }
};

// The test makes neither the folder nor the file, so the editor has to open without them and the
// OK button has to bring them about.
TEST_F(DialogsTest, APickListStartsEmptyWithoutItsFileAndOkCreatesItSorted) {
  const std::string file = scratch_ + "/Listen/Abteilung.cbx";
  auto editor = Editor(file);
  EXPECT_EQ(editor->windowTitle(), "Liste bearbeiten: Abteilungen");
  EXPECT_EQ(editor->List()->count(), 0);
  EXPECT_FALSE(editor->DeleteButton()->isEnabled());
  EXPECT_FALSE(editor->ReplaceButton()->isEnabled());

  // Enter adds (the default button), sorted the German way.
  for (const char* entry : {"Vertrieb", "Ärzte", "Lager", "aussen"}) {
    // One answer is queued for each Enter, before the key that asks for it.
    prompt_.AnswerInput(QString::fromUtf8(entry));
    QTest::keyClick(editor->List(), Qt::Key_Return);
  }
  EXPECT_EQ(prompt_.Asked().back().Title, "Eintrag hinzufügen:");
  EXPECT_EQ(prompt_.Asked().back().Text, "Neuer Eintrag");
  // Umlauts sort beside their base letter and case does not count: "Ärzte" comes before "aussen"
  // because r precedes u. Plain byte order would give Lager, Vertrieb, aussen, Ärzte.
  EXPECT_EQ(Entries(*editor), (QStringList{"Ärzte", "aussen", "Lager", "Vertrieb"}));
  // The entry added last stays current although sorting moved it to row 1: the selection follows
  // the entry, not the end of the list.
  EXPECT_EQ(editor->List()->currentItem()->text(), "aussen");
  EXPECT_TRUE(editor->DeleteButton()->isEnabled());
  // The same text in other letter case, an empty or a cancelled answer: nothing.
  prompt_.AnswerInput("LAGER");
  // The three answers are used up in this order, one for each of the three clicks below.
  prompt_.AnswerInput("");
  prompt_.CancelInput();
  for (int i = 0; i < 3; ++i) QTest::mouseClick(editor->AddButton(), Qt::LeftButton);
  EXPECT_EQ(editor->List()->count(), 4);
  EXPECT_TRUE(editor->isVisible());

  // Replacing by another entry's text leaves two equal entries.
  editor->List()->setCurrentRow(3);
  // Row 3 is "Vertrieb". Adding has just turned down "LAGER" as already there; replacing makes no
  // such comparison.
  prompt_.AnswerInput("Lager");
  QTest::mouseClick(editor->ReplaceButton(), Qt::LeftButton);
  EXPECT_EQ(prompt_.Asked().back().Title, "Einen Eintrag ändern");
  EXPECT_EQ(Entries(*editor), (QStringList{"Ärzte", "aussen", "Lager", "Lager"}));

  QTest::mouseClick(editor->OkButton(), Qt::LeftButton);
  EXPECT_EQ(editor->result(), QDialog::Accepted);
  // One byte per character: 0xC4 is "Ä" in the Western Windows code page, where UTF-8 would take
  // two. Each line ends in "\r\n", the last one too. The hex escape stops before "r" only because
  // r is no hex digit; before a letter from a to f the literal would have to be split.
  EXPECT_EQ(Read(file), "\xC4rzte\r\naussen\r\nLager\r\nLager\r\n");
}

TEST_F(DialogsTest, APickListReadsLineFeedsSortsAndDeletesToEmpty) {
  std::filesystem::create_directories(scratch_ + "/Listen");
  const std::string file = scratch_ + "/Listen/Arbeitsplatz.cbx";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the editor reads it. Both kinds of line end are mixed on purpose, and 0xFC is the
  // single byte for "ü".
  std::ofstream(file, std::ios::binary) << "Werkstatt\nB\xFCro\r\nEmpfang\n";
  auto editor = Editor(file);
  EXPECT_EQ(Entries(*editor), (QStringList{"Büro", "Empfang", "Werkstatt"}));
  EXPECT_EQ(editor->Entry()->text(), "Büro");
  EXPECT_EQ(editor->List()->currentRow(), 0);

  // Row 1 is "Empfang" after sorting; the question below shows it in capitals.
  editor->List()->setCurrentRow(1);
  prompt_.AnswerConfirm(mrNo);
  QTest::mouseClick(editor->DeleteButton(), Qt::LeftButton);
  EXPECT_EQ(prompt_.Asked().back().Text, "Eintrag EMPFANG wirklich löschen?");
  EXPECT_EQ(editor->List()->count(), 3);
  // No row is chosen between the deletions, so after each one the editor must make a remaining
  // entry current. Otherwise the next click would have nothing to delete.
  for (int i = 0; i < 3; ++i) {
    prompt_.AnswerConfirm(mrYes);
    QTest::mouseClick(editor->DeleteButton(), Qt::LeftButton);
  }
  EXPECT_EQ(editor->List()->count(), 0);
  EXPECT_FALSE(editor->DeleteButton()->isEnabled());
  EXPECT_FALSE(editor->ReplaceButton()->isEnabled());
  // Cancel writes nothing.
  QTest::mouseClick(editor->CancelButton(), Qt::LeftButton);
  EXPECT_EQ(editor->result(), QDialog::Rejected);
  // The old bytes are still there with their mixed line ends and unsorted order, so neither the
  // sorting on load nor the three deletions reached the file.
  EXPECT_EQ(Read(file), "Werkstatt\nB\xFCro\r\nEmpfang\n");
  // OK on an empty list leaves an empty file.
  auto again = Editor(file);
  // Clears the widget directly, past the delete button and its question: what OK writes is what
  // the list holds at that moment.
  again->List()->clear();
  QTest::mouseClick(again->OkButton(), Qt::LeftButton);
  EXPECT_EQ(Read(file), "");
}

TEST_F(DialogsTest, APickListThatCannotBeWrittenIsReportedAndTheDialogStays) {
  // A plain file stands where the list's folder would have to be, so the folder cannot be created
  // nor a file opened below it. This does not depend on access rights.
  const std::string blocker = scratch_ + "/blocker";
  std::ofstream(blocker) << "a file where the folder should be";
  auto editor = Editor(blocker + "/Liste.cbx");
  prompt_.AnswerInput("Eins");
  QTest::mouseClick(editor->AddButton(), Qt::LeftButton);
  prompt_.AnswerMessage();
  QTest::mouseClick(editor->OkButton(), Qt::LeftButton);
  EXPECT_TRUE(editor->isVisible());
  // An assertion that ends the test, because the next line reads element 0.
  ASSERT_EQ(MessageTexts().size(), 1u);
  EXPECT_TRUE(MessageTexts()[0].startsWith("Die Liste konnte nicht gespeichert werden"));
}

// The password change's checks in their order, as a table.
TEST_F(DialogsTest, ThePasswordChecksComeInTheirOrder) {
  struct Case {
    int Min;
    const char* Old;
    const char* New;
    const char* Again;
    const char* Error;  // nullptr: accepted
  };
  // Each refused row breaks one rule only, so its message belongs to that rule. The old password
  // is compared with regard to case ("geheim" is not "Geheim"), and with a minimum of 0 an empty
  // new password is accepted.
  const Case cases[] = {
      {0, "Geheim", "neu", "neu", nullptr},
      {0, "geheim", "neu", "neu", "Das alte Passwort war nicht korrekt!"},
      {0, "Geheim", "neu", "Neu", "Das neue Passwort und die Wiederholung stimmten nicht überein!"},
      {4, "Geheim", "neu", "neu", "Das Passwort muss min. 4 Zeichen lang sein!"},
      {4, "Geheim", "neu1", "neu1", nullptr},
      {0, "Geheim", "", "", nullptr},
      {0, "Geheim", "1234567890123456", "1234567890123456", "Das Passwort darf höchstens 15 Zeichen lang sein!"},
      {0, "Geheim", "123456789012345", "123456789012345", nullptr},
      // A minimum above the field's size counts as the size.
      {40, "Geheim", "123456789012345", "123456789012345", nullptr},
      {40, "Geheim", "12345678901234", "12345678901234", "Das Passwort muss min. 15 Zeichen lang sein!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.New) + " min " + std::to_string(c.Min));
    // A prompt of its own for each row keeps the count of questions at 0 or 1; with a shared one
    // the messages of earlier rows would add up.
    vedrix::qt::TScriptedPrompt prompt;
    ui::TPasswordDialog dialog(prompt, c.Min, 15);
    // What the old entry is compared with on OK, so it has to be set before the click.
    dialog.OldPassword = "Geheim";
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Neues Passwort");
    // Asks the dialog for its own focus child, which holds even when the window is not the active
    // one.
    EXPECT_EQ(dialog.focusWidget(), dialog.OldEdit());
    EXPECT_EQ(dialog.NewEdit()->echoMode(), QLineEdit::Password);
    QTest::keyClicks(dialog.OldEdit(), c.Old);
    QTest::keyClicks(dialog.NewEdit(), c.New);
    QTest::keyClicks(dialog.AgainEdit(), c.Again);
    // Every typed character shows as "*".
    EXPECT_EQ(dialog.OldEdit()->displayText(), QString(QString::fromUtf8(c.Old).size(), QLatin1Char('*')));
    EXPECT_EQ(dialog.AgainEdit()->displayText(), QString(QString::fromUtf8(c.Again).size(), QLatin1Char('*')));
    if (c.Error != nullptr) prompt.AnswerMessage();
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    if (c.Error == nullptr) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(dialog.NewPassword, QString::fromUtf8(c.New));
      EXPECT_TRUE(prompt.Asked().empty());
    } else {
      EXPECT_TRUE(dialog.isVisible());
      // The result is filled on acceptance only; after a refusal the caller finds it empty.
      EXPECT_TRUE(dialog.NewPassword.isEmpty());
      ASSERT_EQ(prompt.Asked().size(), 1u);
      EXPECT_EQ(prompt.Asked()[0].MessageKind, vedrix::qt::TMessageKind::mkError);
      EXPECT_EQ(prompt.Asked()[0].Text, QString::fromUtf8(c.Error));
    }
  }
}

TEST_F(DialogsTest, ChangingThePasswordStoresItInTheEmployeesRow) {
  StartYear({.Employees = 2});
  Go(2);
  Ma().Edit();
  Ma().FieldByName("LoginPasswort").SetAsString("alt");
  Ma().Post();
  // Registered first, because ChangePassword returns only when its dialog has closed. The cast to
  // a reference throws if some other widget comes up. One registration serves one dialog, hence
  // the second one for Escape below.
  WhenModal([](QWidget& widget) {
    auto& dialog = dynamic_cast<ui::TPasswordDialog&>(widget);
    QTest::keyClicks(dialog.OldEdit(), "alt");
    QTest::keyClicks(dialog.NewEdit(), "neues");
    QTest::keyClicks(dialog.AgainEdit(), "neues");
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
  });
  EXPECT_TRUE(ui::ChangePassword(Context(), nullptr));
  Stored("mitarbeiter", "MitarbeiterID", 2,
         [](auto& t) { EXPECT_EQ(t.FieldByName("LoginPasswort").AsString(), "neues"); });
  // Escape cancels: nothing stored.
  WhenModal([](QWidget& widget) { QTest::keyClick(&widget, Qt::Key_Escape); });
  EXPECT_FALSE(ui::ChangePassword(Context(), nullptr));
  Stored("mitarbeiter", "MitarbeiterID", 2,
         [](auto& t) { EXPECT_EQ(t.FieldByName("LoginPasswort").AsString(), "neues"); });
}

// Another program set the employee's password anew (an administrator reset
// it), before the dialog opened or while it was open: the password the user
// knew from before no longer counts as the old one, and what the other
// program stored stays.
TEST_F(DialogsTest, APasswordAnotherProgramChangedMeanwhileIsNotOverwritten) {
  StartYear({.Employees = 2});
  Go(2);
  Ma().Edit();
  Ma().FieldByName("LoginPasswort").SetAsString("alt");
  Ma().Post();
  // A second session on the same data: what it writes goes past this program's own table object
  // Ma().
  TOtherSession other(temp_.Path(), YearFolder());
  const auto set_by_other = [&other](const char* password) {
    other.Change("mitarbeiter", "MitarbeiterID", 2,
                 [password](vedrix::TVEDRIXTable& ma) { ma.FieldByName("LoginPasswort").SetAsString(password); });
  };
  // Only registers the typing; it happens inside the next ChangePassword. The inner lambda copies
  // before_ok, since the temporary function object passed in is gone by then. before_ok runs
  // between the typing and the OK click, which is the moment the dialog is open with everything
  // filled in.
  const auto type = [](const std::function<void()>& before_ok) {
    WhenModal([before_ok](QWidget& widget) {
      auto& dialog = dynamic_cast<ui::TPasswordDialog&>(widget);
      QTest::keyClicks(dialog.OldEdit(), "alt");
      QTest::keyClicks(dialog.NewEdit(), "neues");
      QTest::keyClicks(dialog.AgainEdit(), "neues");
      before_ok();
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
      // A refused dialog stays open, and ChangePassword would never return without this Escape.
      if (widget.isVisible()) QTest::keyClick(&widget, Qt::Key_Escape);
    });
  };
  // Before the dialog opened.
  set_by_other("vomAdmin");
  prompt_.AnswerMessage();
  type([] {});
  EXPECT_FALSE(ui::ChangePassword(Context(), nullptr));
  // While it was open.
  set_by_other("alt");
  type([&] { set_by_other("nochmal"); });
  prompt_.AnswerMessage();
  EXPECT_FALSE(ui::ChangePassword(Context(), nullptr));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Das alte Passwort war nicht korrekt!",
                                                  "Das alte Passwort war nicht korrekt!"}));
  EXPECT_EQ(Ma().State(), vedrix::TDataSetState::dsBrowse);
  Stored("mitarbeiter", "MitarbeiterID", 2,
         [](auto& t) { EXPECT_EQ(t.FieldByName("LoginPasswort").AsString(), "nochmal"); });
  // Deleted by the other program: no dialog, nothing stored for anybody.
  auto rows = other.Table("mitarbeiter");
  ASSERT_TRUE(rows->Locate("MitarbeiterID", vedrix::TVariant(2), 0));
  rows->Delete();
  rows->Close();
  prompt_.AnswerMessage();
  EXPECT_FALSE(ui::ChangePassword(Context(), nullptr));
  EXPECT_EQ(Messages().back(), "Dieser Mitarbeiter wurde inzwischen gelöscht.");
  // Employee 1 is the only row left, the one a write by cursor position instead of by employee
  // would hit.
  Stored("mitarbeiter", "MitarbeiterID", 1,
         [](auto& t) { EXPECT_NE(t.FieldByName("LoginPasswort").AsString(), "neues"); });
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

// The minimum length is the one stored now: another program's administrator
// raised it while this program ran.
TEST_F(DialogsTest, TheMinimumPasswordLengthAnotherProgramStoredCounts) {
  StartYear({.Employees = 2});
  Go(2);
  // This program's copy still says 0 while the table is about to say 6; only a fresh read of the
  // table gives the dialog its 6.
  ASSERT_EQ(defs_.App.MinPassLength, 0);
  TOtherSession other(temp_.Path(), YearFolder());
  other.Change("db", "id", 1, [](vedrix::TVEDRIXTable& db) { db.FieldByName("MinPassLength").SetAsInteger(6); });
  WhenModal([](QWidget& widget) {
    auto& dialog = dynamic_cast<ui::TPasswordDialog&>(widget);
    EXPECT_EQ(dialog.MinLength(), 6);
    // The old entry stays empty because the employee has no password yet. "kurz" has 4 characters,
    // enough for the remembered 0 but not for the stored 6.
    QTest::keyClicks(dialog.NewEdit(), "kurz");
    QTest::keyClicks(dialog.AgainEdit(), "kurz");
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    if (widget.isVisible()) QTest::keyClick(&widget, Qt::Key_Escape);
  });
  prompt_.AnswerMessage();
  EXPECT_FALSE(ui::ChangePassword(Context(), nullptr));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Das Passwort muss min. 6 Zeichen lang sein!"});
  Stored("mitarbeiter", "MitarbeiterID", 2, [](auto& t) { EXPECT_TRUE(t.FieldByName("LoginPasswort").IsNull()); });
}

// A password another employee has is refused with the duplicate message,
// through the change of a stored password and through the offer to an
// employee without one; the old password stays and the row is not left in
// its edit.
TEST_F(DialogsTest, APasswordAnotherEmployeeHasIsRefusedAndTheOldOneStays) {
  StartYear({.Employees = 3});
  for (const auto& [employee, password] : {std::pair{1, "geheim"}, std::pair{2, "alt"}}) {
    Go(employee);
    Ma().Edit();
    Ma().FieldByName("LoginPasswort").SetAsString(password);
    Ma().Post();
  }
  const auto type_new = [](const char* old_password, const char* new_password) {
    // Copies the pointers, not the text, so the strings must live until ChangePassword has run;
    // old_password in the loop below does. No Escape is needed after OK: the dialog's own checks
    // pass and it closes, and the duplicate is refused on storing.
    WhenModal([=](QWidget& widget) {
      auto& dialog = dynamic_cast<ui::TPasswordDialog&>(widget);
      QTest::keyClicks(dialog.OldEdit(), old_password);
      QTest::keyClicks(dialog.NewEdit(), new_password);
      QTest::keyClicks(dialog.AgainEdit(), new_password);
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
  };
  for (const auto& [employee_number, old_text] : {std::pair{2, "alt"}, std::pair{3, ""}}) {
    // Plain copies, because before C++20 a lambda may not capture the names of a structured
    // binding.
    const int employee = employee_number;
    const std::string old_password = old_text;
    SCOPED_TRACE(employee);
    Go(employee);
    // Messages add up over the whole test, so each round counts from here.
    const std::size_t shown = Messages().size();
    prompt_.AnswerMessage();
    type_new(old_password.c_str(), "geheim");
    EXPECT_FALSE(ui::ChangePassword(Context(), nullptr));
    ASSERT_EQ(Messages().size(), shown + 1);
    EXPECT_EQ(Messages().back(), std::string(
                              "Ein Datensatz mit dem selben Anmelde-Namen oder Passwort existiert bereits! Bitte "
                              "ändern Sie den Anmelde-Namen/Passwort, damit er eindeutig (nur einmal vorkommend) ist."));
    EXPECT_EQ(Ma().State(), vedrix::TDataSetState::dsBrowse);
    // Employee 3 has no password; the null field reads as an empty string and so equals
    // old_password.
    EXPECT_EQ(Ma().FieldByName("LoginPasswort").AsString(), old_password);
    Stored("mitarbeiter", "MitarbeiterID", employee,
           [&](auto& t) { EXPECT_EQ(t.FieldByName("LoginPasswort").AsString(), old_password); });
  }
  // A password nobody has is stored.
  type_new("", "eigenes");
  EXPECT_TRUE(ui::ChangePassword(Context(), nullptr));
  Stored("mitarbeiter", "MitarbeiterID", 3,
         [](auto& t) { EXPECT_EQ(t.FieldByName("LoginPasswort").AsString(), "eigenes"); });
}

// Start-up on a program folder without the system table: the real task
// dialog asks; "Programm beenden" ends the start, "Steuerdatei suchen"
// opens the file dialog in the program folder with the file's name chosen.
TEST_F(DialogsTest, TheStartupDialogsFindTheDataRootThroughTheirWidgets) {
  Build();
  ui::TStartupPrompt startup;
  std::vector<QString> titles;
  // Called for each dialog the start-up shows. Button 101 ends the program; 100, used further
  // down, leads to the file dialog.
  startup.OnShown = [&titles](QDialog& dialog) {
    titles.push_back(dialog.windowTitle());
    auto& task = dynamic_cast<vedrix::qt::TTaskDialog&>(dialog);
    EXPECT_EQ(task.InstructionLabel()->text(), "Die notwendige Steuerdatei mv-zazo.dat wurde nicht gefunden.");
    QTest::mouseClick(task.ButtonById(101), Qt::LeftButton);
  };
  vedrix::qt::IPrompt& prompt = startup;
  {
    // The block destroys this data module before the second one is built on the same defs_, clock
    // and updater.
    Tdm dm(defs_, prompt, clock_, &updater_);
    EXPECT_EQ(StartProgram(dm, {home_, temp_.Path()}, nullptr), TStartResult::Terminated);
  }
  EXPECT_EQ(titles, (std::vector<QString>{"Steuerdatei nicht gefunden"}));

  // Counts the dialogs: 1 the question, 2 the file dialog (cancelled), 3 the question again, 4 the
  // file dialog with the file chosen.
  int shown = 0;
  const QString system_table = QString::fromStdString(root_ + "mv-zazo.dat");
  startup.OnShown = [&](QDialog& dialog) {
    ++shown;
    if (auto* task = dynamic_cast<vedrix::qt::TTaskDialog*>(&dialog)) {
      QTest::mouseClick(task->ButtonById(100), Qt::LeftButton);
      return;
    }
    auto& files = dynamic_cast<QFileDialog&>(dialog);
    EXPECT_EQ(files.directory().absolutePath(), QDir(QString::fromStdString(home_)).absolutePath());
    // value(0) gives an empty string when nothing is selected, so the check fails instead of
    // reading past the list; section keeps the part after the last slash.
    EXPECT_EQ(files.selectedFiles().value(0).section('/', -1), "mv-zazo.dat");
    // The first time the user cancels: the question comes again.
    if (shown == 2) {
      files.reject();
      return;
    }
    files.selectFile(system_table);
    // QFileDialog declares accept protected, while QDialog has it public. The call through the
    // base is virtual and still runs the file dialog's own version.
    static_cast<QDialog&>(files).accept();
  };
  Tdm dm(defs_, prompt, clock_, &updater_);
  EXPECT_EQ(StartProgram(dm, {home_, temp_.Path()}, nullptr), TStartResult::Running);
  EXPECT_EQ(shown, 4);
  // The folder of the chosen file is kept, with its closing separator, since root_ takes the file
  // name directly behind it.
  EXPECT_EQ(defs_.App.DirSysFile, root_);
}

}  // namespace
}  // namespace zazo::testing
