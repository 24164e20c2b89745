// The backup dialog, the options page's service commands and the about box,
// driven through their widgets on the offscreen platform.
#include <fstream>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>

#include "apps/common/qt_test_app.h"
#include "apps/zazo/service/launcher.h"
#include "apps/zazo/service/loopback_http.h"
#include "apps/zazo/service/service_fixture.h"
#include "apps/zazo/service/statement_file.h"
#include "apps/zazo/ui/about_box.h"
#include "apps/zazo/ui/backup_dialog.h"
#include "apps/zazo/ui/console_window.h"
#include "apps/zazo/ui/options_commands.h"
#include "apps/zazo/ui/service_renders.h"

namespace zazo::testing {
namespace {

using namespace std::chrono_literals;
using ui::TfrmBackup;

// A click on a check box's indicator (its centre may lie past the label).
void ClickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }

class ServiceDialogsTest : public ServiceTest {
 protected:
  ui::TUiContext& Context() {
    if (!context_) context_ = std::make_unique<ui::TUiContext>(ui::TUiContext{Dm(), prompt_, clock_, &launcher_, http_});
    return *context_;
  }
  std::unique_ptr<ui::TUiContext> context_;
  service::TRecordingLauncher launcher_;
  std::shared_ptr<service::TCurlHttp> http_ = std::make_shared<service::TCurlHttp>();
};

TEST_F(ServiceDialogsTest, TheBackupDialogsTextsAndStartRules) {
  StartProgram();
  const std::string base = scratch_ + "/sicherung";
  fs::create_directories(base);
  WriteIni("[Main]\r\nPath=" + root_ + "\r\n[Backup]\r\nDefPath=" + base + "\r\n");
  Dm().Defs().App.DirHome = home_;
  TfrmBackup dialog(Context());
  EXPECT_EQ(dialog.windowTitle(), "Datensicherung/Rücksicherung");
  EXPECT_EQ(dialog.PageControl->tabText(0), "Daten sichern");
  EXPECT_EQ(dialog.PageControl->tabText(1), "Daten rücksichern");
  EXPECT_EQ(dialog.ckbLklDB->text(), "Klapplisten, Ausgabe und Servicedaten  sichern");
  EXPECT_EQ(dialog.btnClose->text(), "Schliessen");
  EXPECT_FALSE(dialog.btnHelp->isVisibleTo(&dialog));
  dialog.show();
  EXPECT_EQ(dialog.Edit1->text().toStdString(), base);
  EXPECT_EQ(dialog.Edit2->text().toStdString(), base);
  EXPECT_TRUE(dialog.btnStart->isEnabled());
  EXPECT_TRUE(dialog.btnBackStart->isEnabled());
  EXPECT_FALSE(dialog.Bar->isVisible());

  // A folder that does not exist keeps the start disabled, so do three
  // unchecked boxes.
  dialog.Edit1->clear();
  QTest::keyClicks(dialog.Edit1, QString::fromStdString(scratch_ + "/fehlt"));
  EXPECT_FALSE(dialog.btnStart->isEnabled());
  dialog.Edit1->setText(QString::fromStdString(base));
  EXPECT_TRUE(dialog.btnStart->isEnabled());
  for (QCheckBox* box : {dialog.ckbDB, dialog.ckbLklDB, dialog.ckbReports}) ClickBox(box);
  EXPECT_FALSE(dialog.btnStart->isEnabled());
  ClickBox(dialog.ckbReports);
  EXPECT_TRUE(dialog.btnStart->isEnabled());
  dialog.PageControl->setCurrentIndex(1);
  for (QCheckBox* box : {dialog.ckbBackDB, dialog.ckbBackListen, dialog.ckbBackReports}) {
    ClickBox(box);
  }
  EXPECT_FALSE(dialog.btnBackStart->isEnabled());

  // "Durchsuchen..." replaces the folder with the chosen one.
  const std::string other = scratch_ + "/anders";
  fs::create_directories(other);
  prompt_.AnswerFolder(QString::fromStdString(other));
  dialog.PageControl->setCurrentIndex(0);
  QTest::mouseClick(dialog.btnSelect, Qt::LeftButton);
  EXPECT_EQ(prompt_.Asked().back().Title, "Datensicherungsort auswählen");
  EXPECT_EQ(dialog.Edit1->text().toStdString(), other);

  // The run: the reports and the configuration, the message, the bar
  // hidden again; closing remembers the folder.
  prompt_.AnswerMessage();
  QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
  EXPECT_EQ(Texts().back(), "Die Bearbeitung ist abgeschlossen.");
  EXPECT_TRUE(fs::exists(other + "/MorvaneZazo15-03-2024/Reports.zip"));
  EXPECT_FALSE(fs::exists(other + "/MorvaneZazo15-03-2024/Daten.zip"));
  EXPECT_FALSE(dialog.Bar->isVisible());
  QTest::mouseClick(dialog.btnClose, Qt::LeftButton);
  EXPECT_EQ(service::ReadBackupPath(home_), other);
}

TEST_F(ServiceDialogsTest, TheServiceCommands) {
  StartProgram();
  ui::TOptionsCommands commands(Context());
  std::vector<QString> shown;  // the titles of the dialogs shown
  commands.ShowModal = [&](QDialog& dialog) {
    shown.push_back(dialog.windowTitle());
    return 0;
  };
  EXPECT_EQ(commands.btnBackup->text(), "Datensicherung");
  EXPECT_EQ(commands.btnDataFolder->text(), "Datenordner öffnen");
  EXPECT_EQ(commands.btnRemote->text(), "Fernwartung");
  EXPECT_EQ(commands.btnService->text(), "Service-Schnittstelle");

  QTest::mouseClick(commands.btnBackup, Qt::LeftButton);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Datensicherung/Rücksicherung");

  QTest::mouseClick(commands.btnDataFolder, Qt::LeftButton);
  EXPECT_EQ(launcher_.Opened, std::vector<std::string>{root_});

  // A left click is refused.
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  QTest::mouseClick(commands.btnService, Qt::LeftButton);
  const auto& refusal = prompt_.Asked().back().TaskDialog;
  EXPECT_EQ(refusal.Icon, vedrix::qt::TTaskDialogIcon::tdiInformation);
  EXPECT_EQ(refusal.Title, "Stop");
  EXPECT_EQ(refusal.Instruction, "Zugang verweigert!");
  EXPECT_EQ(refusal.Content, "Der Zugang ist Mitarbeitern von Morvane:it vorbehalten.");
  EXPECT_EQ(shown.size(), 1u);

  // The hidden gesture asks for the code: a wrong one opens nothing, the
  // right one the console. A right click without both keys does nothing.
  QTest::mouseClick(commands.btnService, Qt::RightButton, Qt::ControlModifier);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  prompt_.AnswerInput(QStringLiteral("falsch"));
  QTest::mouseClick(commands.btnService, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(prompt_.Asked().back().Title, "Zugang");
  EXPECT_EQ(prompt_.Asked().back().Text, "Parole?");
  EXPECT_EQ(shown.size(), 1u);
  prompt_.AnswerInput(QString::fromStdString(service::ConsoleAccessCode()));
  QTest::mouseClick(commands.btnService, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], "Service-Schnittstelle");

  // Remote maintenance asks for the address; cancelled, nothing happens.
  prompt_.CancelInput();
  QTest::mouseClick(commands.btnRemote, Qt::LeftButton);
  EXPECT_EQ(prompt_.Asked().back().Title, "Fernwartung");
  EXPECT_EQ(launcher_.Opened.size(), 1u);

  // The login page's commands.
  ui::TProgramCommands program(Context());
  program.ShowModal = commands.ShowModal;
  EXPECT_EQ(program.btnInfo->text(), "Programm Informationen");
  EXPECT_EQ(program.btnManual->text(), "Programm Handbuch");
  std::ofstream(App().DirHome + "Morvane-Zazo.pdf") << "%PDF";
  QTest::mouseClick(program.btnManual, Qt::LeftButton);
  EXPECT_EQ(launcher_.Opened.back(), App().DirHome + "Morvane-Zazo.pdf");
  QTest::mouseClick(program.btnInfo, Qt::LeftButton);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2], "Morvane:Zazo Info");
}

// What the user sees of a dialog the program shows modally while it waits:
// found as a user finds it, by its title and its button's text.
struct TSeenWait {
  bool Shown = false;
  QString Title, Text;
  bool CancelEnabled = false;
};

QPushButton* ButtonOf(QWidget& window, const QString& text) {
  for (QPushButton* button : window.findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// "Fernwartung" against a server that accepts the connection and never
// answers: the window's event loop keeps running during the download, the
// wait shows the address with "Abbrechen", and a click on it ends the
// download at once, says so and leaves nothing in the folder.
TEST_F(ServiceDialogsTest, TheDownloadRunsBesideTheWindowAndCancelEndsIt) {
  StartProgram();
  TLoopbackHttp server({{"/still", {"", 200, true}}});
  ui::TOptionsCommands commands(Context());
  commands.show();
  const std::string address = server.Url("/still");
  prompt_.AnswerInput(QString::fromStdString(address));
  prompt_.AnswerMessage();

  // A timer of the window looks for the wait dialog while the download
  // runs, and cancels it once it is there: that it runs at all shows the
  // window's timers go on during the download.
  bool clicked = false;
  bool seen_during_click = false;
  TSeenWait seen;
  QTimer poller;
  QObject::connect(&poller, &QTimer::timeout, [&] {
    QWidget* wait = QApplication::activeModalWidget();
    if (wait == nullptr || !wait->isVisible()) return;
    QPushButton* cancel = ButtonOf(*wait, QStringLiteral("Abbrechen"));
    if (cancel == nullptr) return;
    poller.stop();
    seen_during_click = clicked;
    seen.Shown = true;
    seen.Title = wait->windowTitle();
    for (QLabel* label : wait->findChildren<QLabel*>()) seen.Text += label->text() + "\n";
    seen.CancelEnabled = cancel->isEnabled();
    QTest::mouseClick(cancel, Qt::LeftButton);
  });
  poller.start(20);
  clicked = true;
  QTest::mouseClick(commands.btnRemote, Qt::LeftButton);
  clicked = false;
  poller.stop();

  EXPECT_TRUE(seen_during_click) << "the window's timers stood still during the download";
  EXPECT_TRUE(seen.Shown);
  EXPECT_EQ(seen.Title, "Download");
  EXPECT_TRUE(seen.Text.contains(QString::fromStdString(address))) << seen.Text.toStdString();
  EXPECT_TRUE(seen.CancelEnabled);
  EXPECT_EQ(Texts().back(), "Der Download wurde abgebrochen. Es wurde nichts gespeichert.");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(fs::is_empty(root_ + "FW")) << "a temporary file stayed behind";
  EXPECT_TRUE(launcher_.Opened.empty());

  // The same wait for an answer that arrives: the file is stored, the
  // folder shown.
  TLoopbackHttp maker({{"/wartung/wartung.exe", {std::string(300000, 'w')}}});
  prompt_.AnswerInput(QString::fromStdString(maker.Url("/wartung/wartung.exe")));
  prompt_.AnswerMessage();
  QTest::mouseClick(commands.btnRemote, Qt::LeftButton);
  EXPECT_EQ(Texts().back(), "Download erfolgreich!");
  EXPECT_EQ(fs::file_size(root_ + "FW/wartung.exe"), 300000u);
  EXPECT_EQ(launcher_.Opened, std::vector<std::string>{root_ + "FW/"});
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A machine whose desktop cannot open files or folders: the commands say
// so instead of doing nothing; a missing manual is named.
TEST_F(ServiceDialogsTest, WhatTheDesktopCannotOpenIsTold) {
  StartProgram();
  launcher_.Answer = false;
  ui::TOptionsCommands commands(Context());
  const QString no_desktop =
      "Auf diesem Rechner ist kein Programm eingerichtet, das es anzeigen kann (keine Desktop-Umgebung).";
  prompt_.AnswerMessage();
  QTest::mouseClick(commands.btnDataFolder, Qt::LeftButton);
  ASSERT_EQ(prompt_.Asked().size(), 1u);
  EXPECT_EQ(prompt_.Asked().back().Text,
            "Der Datenordner \"" + QString::fromStdString(root_) + "\" konnte nicht geöffnet werden. " + no_desktop);

  ui::TProgramCommands program(Context());
  const QString manual = QString::fromStdString(App().DirHome + "Morvane-Zazo.pdf");
  prompt_.AnswerMessage();
  QTest::mouseClick(program.btnManual, Qt::LeftButton);
  ASSERT_EQ(prompt_.Asked().size(), 2u);
  EXPECT_EQ(prompt_.Asked().back().Text, "Das Programm-Handbuch \"" + manual + "\" ist nicht vorhanden.");
  std::ofstream(App().DirHome + "Morvane-Zazo.pdf") << "%PDF";
  prompt_.AnswerMessage();
  QTest::mouseClick(program.btnManual, Qt::LeftButton);
  ASSERT_EQ(prompt_.Asked().size(), 3u);
  EXPECT_EQ(prompt_.Asked().back().Text,
            "Das Programm-Handbuch \"" + manual + "\" konnte nicht geöffnet werden. " + no_desktop);
}

TEST_F(ServiceDialogsTest, EveryServiceWindowReachesTheRenderSinkShown) {
  StartProgram({.Employees = 3});
  std::vector<QString> names;
  ui::RenderServiceWindows(Context(), [&names](QWidget& widget, const QString& name) {
    EXPECT_TRUE(widget.isVisible()) << name.toStdString();
    EXPECT_FALSE(widget.grab().isNull()) << name.toStdString();
    names.push_back(name);
  });
  EXPECT_EQ(names, (std::vector<QString>{"zazo_backup_dialog", "zazo_backup_dialog_restore", "zazo_console",
                                         "zazo_console_grid", "zazo_console_reference", "zazo_visible_fields",
                                         "zazo_about_box"}));
  EXPECT_TRUE(prompt_.Asked().empty());
}

class AboutBoxTest : public ServiceDialogsTest {
 protected:
  std::unique_ptr<ui::TfrmInfo> Box(const std::string& address) {
    auto box = std::make_unique<ui::TfrmInfo>(Context(), launcher_, http_);
    box->VersionAddress = address;
    return box;
  }
};

TEST_F(AboutBoxTest, TheLabelsAndTheLatestVersion) {
  TLoopbackHttp server({{"/vsinfo/vinfo.web", {"<html>tabmend #9.9# zazo: #3.2.0.4#</html>"}},
                        {"/ohne", {"<html>nichts</html>"}}});
  auto box = Box(server.Url("/vsinfo/vinfo.web"));
  EXPECT_EQ(box->Timeout, 5000ms);
  box->show();
  EXPECT_EQ(box->windowTitle(), "Morvane:Zazo Info");
  EXPECT_EQ(box->Label1->text(), "Morvane:Zazo");
  EXPECT_EQ(box->lBuild->text(), "Ausgabe: 3.1.0.1");
  EXPECT_EQ(box->Label2->text(), "Version: 3.1");
  EXPECT_FALSE(box->FetchStarted());
  ASSERT_TRUE(QTest::qWaitFor([&] { return box->FetchDone(); }, 5000));
  EXPECT_EQ(box->Label4->text(), "Letzte offizielle Ausgabe: 3.2.0.4");
  EXPECT_EQ(server.Requests(), 1);

  auto plain = Box(server.Url("/ohne"));
  plain->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return plain->FetchDone(); }, 5000));
  EXPECT_EQ(plain->Label4->text(), "Letzte offizielle Ausgabe: ");

  QTest::mouseClick(box->lbURL, Qt::LeftButton, {}, box->lbURL->rect().center());
  box->lbURL->linkActivated(QString());
  EXPECT_EQ(launcher_.Opened.back(), "https://www.morvane.de");
}

TEST_F(AboutBoxTest, ASilentServerNeverHoldsTheWindow) {
  TLoopbackHttp server({{"/vsinfo/vinfo.web", {"", 200, true}}});
  auto box = Box(server.Url("/vsinfo/vinfo.web"));
  box->Timeout = 1500ms;
  box->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return box->FetchStarted(); }, 2000));
  // While the request hangs the window's events keep running.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(20);
  QTest::qWait(400);
  EXPECT_FALSE(box->FetchDone());
  EXPECT_GE(ticks, 5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return box->FetchDone(); }, 4000));
  EXPECT_EQ(box->Label4->text(), "Letzte offizielle Ausgabe: ");
}

TEST_F(AboutBoxTest, WithoutARecordAndClosedEarly) {
  TLoopbackHttp server({{"/vsinfo/vinfo.web", {"zazo #1#"}}});
  auto box = Box(server.Url("/vsinfo/vinfo.web"));
  box->ProgramPath = "/bin/true";
  box->show();
  EXPECT_EQ(box->lBuild->text(), "Ausgabe: Keine VersionsInfo");
  EXPECT_EQ(box->Label2->text(), "Version: Kei");
  QTest::mouseClick(box->btnOK, Qt::LeftButton);
  QTest::qWait(800);
  EXPECT_FALSE(box->FetchStarted());
  EXPECT_EQ(server.Requests(), 0);
}

}  // namespace
}  // namespace zazo::testing
