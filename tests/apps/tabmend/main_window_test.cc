// Tabmend's window on the offscreen platform: its texts and controls, the
// log and progress it shows, and a run through the menu that keeps the
// window's events flowing while no second command or close gets through.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>

#include "apps/common/qt_test_app.h"
#include "apps/tabmend/main_window.h"
#include "tabmend_fixture.h"

namespace tabmend::testing {
namespace {

using vedrix::qt::mrNo;
using vedrix::qt::mrYes;

class MainWindowTest : public TabmendTest {};

TEST_F(MainWindowTest, ShowsTheTextsAndControls) {
  TfrmMain window(&prompt_, dir_.Path());
  window.show();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Datenbank Reorganisation V4"));
  QStringList menu;
  for (QAction* action : window.menuBar()->actions()) menu << action->text();
  EXPECT_EQ(menu, (QStringList{QStringLiteral("Beenden"), QStringLiteral("Reorganisieren"), QStringLiteral("Reparieren")}));
  EXPECT_EQ(window.centralWidget()->size(), QSize(412, 387));
  QString information = texts::Information();
  EXPECT_TRUE(information.startsWith(QStringLiteral("Reorganisation der Datenbanken!\r\n  \r\nVon Zazo zu Zazo")));
  EXPECT_EQ(information.count(QStringLiteral("\r\n")), 12);
  EXPECT_EQ(window.InformationLabel()->text(), information.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  EXPECT_TRUE(window.Memo()->isReadOnly());
  EXPECT_EQ(window.ProgressBar()->minimum(), 0);
  EXPECT_EQ(window.ProgressBar()->maximum(), 100);
  // Showing the window connected the program folder.
  EXPECT_EQ(window.Core().DatabasePath(), dir_.Path() + "/");
  EXPECT_TRUE(prompt_.Asked().empty());
}

TEST_F(MainWindowTest, ARunKeepsTheWindowResponsiveAndRefusesASecondCommandOrAClose) {
  MakeProgramFolder();
  TfrmMain window(&prompt_, dir_.Path());
  window.show();

  // Queued before the run: it can only fire when the run pumps events.
  struct TSeen {
    bool Fired = false, Running = false, WindowEnabled = true, ReorganizeEnabled = true, RepairEnabled = true,
         EndEnabled = true, Closed = true;
    int ProgressValue = -1;
  } seen;
  QTimer::singleShot(0, &window, [&] {
    seen.Fired = true;
    seen.Running = window.Core().Running();
    seen.WindowEnabled = window.isEnabled();
    seen.ReorganizeEnabled = window.ReorganizeAction()->isEnabled();
    seen.RepairEnabled = window.RepairAction()->isEnabled();
    seen.EndEnabled = window.EndAction()->isEnabled();
    seen.ProgressValue = window.ProgressBar()->value();
    window.ReorganizeAction()->trigger();
    window.RepairAction()->trigger();
    seen.Closed = window.close();
  });
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerConfirm(mrNo);
  window.ReorganizeAction()->trigger();

  EXPECT_TRUE(seen.Fired);
  EXPECT_TRUE(seen.Running);
  EXPECT_FALSE(seen.WindowEnabled);
  EXPECT_FALSE(seen.ReorganizeEnabled);
  EXPECT_FALSE(seen.RepairEnabled);
  EXPECT_FALSE(seen.EndEnabled);
  EXPECT_FALSE(seen.Closed);
  EXPECT_GE(seen.ProgressValue, 0);
  // Neither the second command nor the close asked anything.
  EXPECT_EQ(prompt_.Asked().size(), 2u);

  // Afterwards: the memo shows the log, the window and commands are back.
  EXPECT_EQ(window.Memo()->toPlainText(), window.Core().Log().join(QStringLiteral("\n")));
  EXPECT_TRUE(window.Memo()->toPlainText().startsWith(QStringLiteral("Beginne Reorganisation...\n\nBearbeite Tabelle: ARTIKEL.DAT")));
  EXPECT_TRUE(window.isEnabled());
  EXPECT_TRUE(window.ReorganizeAction()->isEnabled());
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.close());
}

}  // namespace
}  // namespace tabmend::testing
