// The task dialog, the real prompt behind the prompt interface, and the
// scripted prompt that tests answer.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "apps/common/scripted_prompt.h"
#include "apps/common/task_dialog.h"
#include "apps/common/widget_prompt.h"
#include "qt_test_app.h"

namespace vedrix::qt {
namespace {

QStringList Captions(const TTaskDialog& dialog) {
  QStringList captions;
  for (QPushButton* b : dialog.Buttons()) captions << b->text();
  return captions;
}

// The dialogs are built but never shown, so the labels and buttons are read straight from the
// constructed widgets.
TEST(TaskDialog, ShowsIconTitleBoldInstructionContentAndButtonsInOrder) {
  struct Case {
    int Code;
    QStyle::StandardPixmap Pixmap;
  };
  // The code is cast to TTaskDialogIcon, so the table fixes the numeric values of the enumeration
  // as well as the picture each one shows.
  const Case cases[] = {{1, QStyle::SP_MessageBoxWarning}, {2, QStyle::SP_MessageBoxQuestion},
                        {3, QStyle::SP_MessageBoxCritical}, {4, QStyle::SP_MessageBoxInformation}};
  std::vector<QImage> icons;
  for (const Case& c : cases) {
    TTaskDialogRequest request;
    request.Icon = static_cast<TTaskDialogIcon>(c.Code);
    request.Title = QStringLiteral("Jahrgang nicht gefunden");
    request.Instruction = QString::fromUtf8("Der Ordner für den aktuellen Jahrgang wurde nicht gefunden.");
    request.Content = QStringLiteral("Anzeige ist nicht möglich.");
    request.CustomButtons = {{200, QStringLiteral("Erneut")}, {201, QStringLiteral("Anderer Ordner")}};
    // Given as Cancel before OK, yet expected as OK, Abbrechen: the flags carry no order, so the
    // dialog applies its own and puts the custom buttons first.
    request.CommonButtons = cbCancel | cbOK;
    TTaskDialog dialog(request);
    EXPECT_EQ(dialog.windowTitle(), request.Title);
    EXPECT_EQ(dialog.InstructionLabel()->text(), request.Instruction);
    EXPECT_TRUE(dialog.InstructionLabel()->font().bold());
    EXPECT_FALSE(dialog.ContentLabel()->font().bold());
    EXPECT_EQ(dialog.ContentLabel()->text(), request.Content);
    // The icon is the style's icon of that kind.
    QImage expected = dialog.style()->standardIcon(c.Pixmap, nullptr, &dialog)
                          .pixmap(dialog.IconLabel()->pixmap().size())
                          .toImage();
    // The expected image is drawn at the size of the shown one, so a difference points to the kind
    // of icon and not to scaling.
    EXPECT_EQ(dialog.IconLabel()->pixmap().toImage(), expected) << "icon code " << c.Code;
    EXPECT_EQ(Captions(dialog), (QStringList{"Erneut", "Anderer Ordner", "OK", "Abbrechen"}));
    icons.push_back(expected);
  }
  // The four kinds look different (so the comparison above tells them apart).
  for (std::size_t a = 0; a < icons.size(); ++a) {
    EXPECT_FALSE(icons[a].isNull());
    for (std::size_t b = a + 1; b < icons.size(); ++b) EXPECT_NE(icons[a], icons[b]) << a << " " << b;
  }
  TTaskDialogRequest plain;
  TTaskDialog without_icon(plain);
  // isHidden tells whether the label itself was hidden; isVisible would be false for any label
  // here, as its dialog was never shown.
  EXPECT_TRUE(without_icon.IconLabel()->isHidden());
}

TEST(TaskDialog, AnswersTheIdOfThePressedButton) {
  struct Case {
    TCommonButtons Common;
    int Press;     // index of the button pressed, -1 closes the dialog
    int Expected;
  };
  // With no button requested, {0, 0, mrOk} shows that the dialog adds an OK. Closing gives
  // mrCancel even when, as with cbYes | cbNo, there is no cancel button.
  const Case cases[] = {
      {cbYes | cbNo, 0, mrYes}, {cbYes | cbNo, 1, mrNo},   {cbRetry | cbClose, 1, mrClose},
      {cbOK, 0, mrOk},          {0, 0, mrOk},              {cbYes | cbNo, -1, mrCancel},
  };
  for (const Case& c : cases) {
    TTaskDialogRequest request;
    request.CommonButtons = c.Common;
    TTaskDialog dialog(request);
    if (c.Press < 0) {
      dialog.reject();
    } else {
      // No event loop runs: the click ends the dialog directly and leaves the button's id in
      // result().
      dialog.Buttons().at(static_cast<std::size_t>(c.Press))->click();
    }
    EXPECT_EQ(dialog.result(), c.Expected) << int(c.Common) << "/" << c.Press;
  }
  TTaskDialogRequest custom;
  custom.CustomButtons = {{100, QStringLiteral("Speichern")}, {101, QStringLiteral("Verwerfen")}};
  TTaskDialog dialog(custom);
  EXPECT_EQ(Captions(dialog), QStringList({"Speichern", "Verwerfen"})) << "custom buttons alone add no OK";
  dialog.ButtonById(101)->click();
  EXPECT_EQ(dialog.result(), 101);
  EXPECT_EQ(dialog.ButtonById(mrOk), nullptr);
}

// Runs `answer` on the modal dialog the code under test opens; a dialog
// that the answer left open (a failed expectation) is closed, so that a
// failing test never waits for a user.
void WhenModalOpens(std::function<void(QWidget*)> answer) {
  // Has to be set up before the prompt is called. The zero timer fires only when an event loop
  // runs, which is the one the modal dialog starts while the prompt call blocks. The answer is
  // captured by copy because this function has returned by then.
  QTimer::singleShot(0, [answer] {
    // Becomes null if the answer destroys the dialog, so the check below does not touch a deleted
    // widget.
    QPointer<QWidget> modal = QApplication::activeModalWidget();
    answer(modal);
    // An answered dialog is already hidden, so only one still open is rejected.
    if (auto* dialog = qobject_cast<QDialog*>(modal.data()); dialog != nullptr && dialog->isVisible()) dialog->reject();
  });
}

TEST(WidgetPrompt, ShowsRealDialogsAndReturnsTheirAnswers) {
  TWidgetPrompt prompt;
  WhenModalOpens([](QWidget* modal) {
    auto* dialog = dynamic_cast<TTaskDialog*>(modal);
    // A failed ASSERT only leaves this lambda; the helper then rejects the dialog, and Confirm can
    // return.
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->ContentLabel()->text(), QStringLiteral("Abwesenheit zurücksetzen?"));
    dialog->ButtonById(mrNo)->click();
  });
  EXPECT_EQ(prompt.Confirm(TMessageKind::mkConfirmation, QStringLiteral("Abwesenheit zurücksetzen?"), cbYes | cbNo), mrNo);

  WhenModalOpens([](QWidget* modal) {
    auto* dialog = dynamic_cast<QInputDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Tag-Bezeichnung"));
    EXPECT_EQ(dialog->textValue(), QStringLiteral("Rosenmontag"));
    dialog->setTextValue(QStringLiteral("Betriebsausflug"));
    static_cast<QDialog*>(dialog)->accept();
  });
  // The value goes in as the preset text and comes back changed only when the dialog is accepted.
  QString value = QStringLiteral("Rosenmontag");
  EXPECT_TRUE(prompt.Input(QStringLiteral("Tag-Bezeichnung"), QStringLiteral("Geben Sie eine Tag-Bezeichnung an:"), value));
  EXPECT_EQ(value, QStringLiteral("Betriebsausflug"));

  WhenModalOpens([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
  EXPECT_FALSE(prompt.Input(QStringLiteral("Tag-Bezeichnung"), QStringLiteral("?"), value));
  EXPECT_EQ(value, QStringLiteral("Betriebsausflug")) << "a cancelled input keeps the value";
}

TEST(WidgetPrompt, FileDialogsTakeTitleFilterFolderAndSelection) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (const char* name : {"a.DAT", "b.DAT"}) {
    QFile file(folder.filePath(QString::fromUtf8(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  TWidgetPrompt prompt;
  TFileRequest request;
  request.Title = QString::fromUtf8("Tabelle zur Reparatur auswählen");
  // The label already names its pattern, so the pattern after the bar is not added to the name
  // filter a second time.
  request.Filter = QStringLiteral("Datenbanktabelle (*.DAT)|*.DAT");
  request.InitialFolder = folder.path();
  request.AllowMultiple = true;
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), request.Title);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Datenbanktabelle (*.DAT)")});
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
    // Several names go in as one string with each name in quotes, the form the dialog's own name
    // field uses.
    dialog->selectFile(QStringLiteral("\"a.DAT\" \"b.DAT\""));
    // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so the cast
    // still runs the file dialog's version.
    static_cast<QDialog*>(dialog)->accept();
  });
  QStringList chosen = prompt.OpenFiles(request);
  ASSERT_EQ(chosen.size(), 2);
  EXPECT_TRUE(chosen[0].endsWith(QStringLiteral("a.DAT")));
  EXPECT_TRUE(chosen[1].endsWith(QStringLiteral("b.DAT")));

  WhenModalOpens([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
  EXPECT_TRUE(prompt.OpenFiles(request).isEmpty()) << "cancelled";

  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    dialog->selectFile(folder.path());
    static_cast<QDialog*>(dialog)->accept();
  });
  EXPECT_EQ(QDir(prompt.ChooseFolder(QStringLiteral("Ordner"), folder.path())).canonicalPath(),
            QDir(folder.path()).canonicalPath());
}

TEST(ScriptedPrompt, AnswersInOrderAndRecordsEveryQuestion) {
  TScriptedPrompt prompt;
  // Answers are queued ahead and used up in order, each by a question of its kind, so this list
  // has to match the calls below.
  prompt.AnswerConfirm(mrYes);
  prompt.AnswerTaskDialog(200);
  prompt.CancelInput();
  prompt.AnswerOpenFiles({QStringLiteral("/daten/a.dat"), QStringLiteral("/daten/b.dat")});
  // A message returns nothing, yet it needs an entry, since an unannounced one throws.
  prompt.AnswerMessage();

  EXPECT_EQ(prompt.Confirm(TMessageKind::mkWarning, QStringLiteral("Reparatur jetzt starten?"), cbYes | cbNo), mrYes);
  TTaskDialogRequest request;
  request.Icon = TTaskDialogIcon::tdiError;
  request.Instruction = QStringLiteral("Benutzername oder Passwort falsch!");
  // The queued id comes back as it is, although the request lists no button 200.
  EXPECT_EQ(prompt.TaskDialog(request), 200);
  QString value = QStringLiteral("alt");
  EXPECT_FALSE(prompt.Input(QStringLiteral("Tag-Bezeichnung"), QStringLiteral("Name:"), value));
  EXPECT_EQ(value, QStringLiteral("alt"));
  TFileRequest files;
  files.Title = QStringLiteral("Tabelle zur Reparatur auswählen");
  files.AllowMultiple = true;
  EXPECT_EQ(prompt.OpenFiles(files).size(), 2);
  prompt.Message(TMessageKind::mkInformation, QStringLiteral("Fertig"));

  // Asserted because the lines below index up to 4. The cancelled input and the plain message are
  // recorded too.
  ASSERT_EQ(prompt.Asked().size(), 5u);
  EXPECT_EQ(prompt.Asked()[0].Kind, TPromptKind::pkConfirm);
  EXPECT_EQ(prompt.Asked()[0].MessageKind, TMessageKind::mkWarning);
  EXPECT_EQ(prompt.Asked()[0].Buttons, cbYes | cbNo);
  EXPECT_EQ(prompt.Asked()[1].TaskDialog.Icon, TTaskDialogIcon::tdiError);
  EXPECT_EQ(prompt.Asked()[1].TaskDialog.Instruction, request.Instruction);
  EXPECT_EQ(prompt.Asked()[2].Title, QStringLiteral("Tag-Bezeichnung"));
  EXPECT_EQ(prompt.Asked()[3].File.Title, files.Title);
  EXPECT_EQ(prompt.Asked()[4].Text, QStringLiteral("Fertig"));
  // An answer left over would mean that an expected question was not asked.
  EXPECT_EQ(prompt.PendingAnswers(), 0u);
}

TEST(ScriptedPrompt, UnexpectedQuestionsFailInsteadOfHanging) {
  TScriptedPrompt prompt;
  EXPECT_THROW(prompt.Message(TMessageKind::mkError, QStringLiteral("?")), EUnexpectedPrompt);
  // A queued answer of another kind does not help: an input that meets an answer meant for Confirm
  // throws as well.
  prompt.AnswerConfirm(mrYes);
  QString value;
  EXPECT_THROW(prompt.Input(QStringLiteral("a"), QStringLiteral("b"), value), EUnexpectedPrompt);
  prompt.AnswerOpenFiles({QStringLiteral("a"), QStringLiteral("b")});
  EXPECT_THROW(prompt.OpenFiles(TFileRequest{}), EUnexpectedPrompt) << "two files from a single-file dialog";
  // Refused questions are recorded too, so a failing test can still look up what was asked.
  EXPECT_EQ(prompt.Asked().size(), 3u);
}

TEST(FileFilter, BecomesQtNameFilters) {
  struct Case {
    const char* Filter;
    QStringList Expected;
  };
  // Labels and patterns alternate between the bars. "*.dat;*.idx" becomes "(*.dat *.idx)" after
  // its label, since Qt separates patterns by spaces, and a label without a pattern gives no
  // filter.
  const Case cases[] = {
      {"Datenbanktabelle (*.DAT)|*.DAT", {"Datenbanktabelle (*.DAT)"}},
      {"Tabellen|*.dat;*.idx|Alle Dateien|*.*", {"Tabellen (*.dat *.idx)", "Alle Dateien (*.*)"}},
      {"", {}},
      {"Ohne Muster", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FileFilterList(QString::fromUtf8(c.Filter)), c.Expected) << c.Filter;
}

}  // namespace
}  // namespace vedrix::qt
