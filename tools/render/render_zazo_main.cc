// render_zazo: renders zazo's main window (the login page, every page of an
// employee and of an administrator) and every dialog it shows on the way to
// PNG files in the folder given as the only argument, at a fixed date (15
// March 2024) and size. The window is driven as a user would; every question
// it asks is drawn as the dialog the program shows and answered (OK, Yes, the
// input confirmed, the last custom button of a task dialog). Then the pages
// and windows drawn on their own: the time grid's export pop-up, the
// employees, models, options and print pages, the year controls (year list,
// new year, calendar changes) at a larger size, the employee header, the
// pick-list, password, mail and backup dialogs, the report designer, the
// service console with its reference window, the about box, and the
// start-up dialogs of a program folder without data root. Runs on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QDir>
#include <QFocusEvent>
#include <QInputDialog>
#include <QTabBar>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>

#include "apps/common/german.h"
#include "apps/common/qt_text.h"
#include "apps/common/task_dialog.h"
#include "apps/common/widget_prompt.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/data_root_builder.h"
#include "apps/zazo/ui/console_window.h"
#include "apps/zazo/ui/day_navigation.h"
#include "apps/zazo/reports/sample_reports.h"
#include "apps/zazo/ui/main_window.h"
#include "apps/zazo/ui/page_renders.h"
#include "apps/zazo/ui/password_dialog.h"
#include "apps/zazo/ui/print_renders.h"
#include "apps/zazo/ui/service_renders.h"
#include "apps/zazo/ui/year_controls.h"
#include "apps/zazo/ui/time_page.h"
#include "engine/components/vedrix_engine.h"
#include "tools/render/render_program.h"

namespace {

using namespace vedrix::qt;
using zazo::TDate;

using vedrix::render::TRenderer;
using TShow = TRenderer::TShow;

// The sink of the render entries: they show the widget themselves.
zazo::ui::TRenderSink Sink(TRenderer& out) {
  return [&out](QWidget& widget, const QString& name) { out.Save(widget, name, TShow::AsIs); };
}

// Draws every question as its dialog, named by what the driver says comes
// next, and answers it.
class TRenderPrompt : public IPrompt {
 public:
  explicit TRenderPrompt(TRenderer& out) : out_(out) {}
  QString Next;  // the name of the next dialog's picture

  int TaskDialog(const TTaskDialogRequest& request) override {
    TTaskDialog dialog(request);
    Draw(dialog);
    if (!request.CustomButtons.empty()) return request.CustomButtons.back().Id;
    return request.CommonButtons & cbYes ? mrYes : mrOk;
  }
  void Message(TMessageKind kind, const QString& text) override { TaskDialog(MessageRequest(kind, text, cbOK)); }
  int Confirm(TMessageKind kind, const QString& text, TCommonButtons buttons) override {
    TaskDialog(MessageRequest(kind, text, buttons));
    return answer_no_ ? mrNo : mrYes;
  }
  bool Input(const QString& caption, const QString& prompt, QString& value) override {
    QInputDialog dialog;
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(value.isEmpty() ? input_ : value);
    Draw(dialog);
    value = dialog.textValue();
    return true;
  }
  QStringList OpenFiles(const TFileRequest&) override { return {}; }
  QString SaveFile(const TFileRequest&) override { return {}; }
  QString ChooseFolder(const QString&, const QString&) override { return {}; }

  void AnswerNo(bool no) { answer_no_ = no; }
  void InputText(const QString& text) { input_ = text; }

 private:
  void Draw(QWidget& dialog) {
    out_.Save(dialog, QStringLiteral("zazo_dialog_") + (Next.isEmpty() ? QStringLiteral("unnamed") : Next), TShow::Show);
    dialog.hide();
    Next.clear();
  }
  TRenderer& out_;
  bool answer_no_ = false;
  QString input_;
};

class TDriver {
 public:
  TDriver(TRenderer& out, const QString& scratch) : out_(out), prompt_(out), scratch_(scratch.toStdString() + "/") {
    root_ = scratch_ + "daten/";
    home_ = scratch_ + "programm/";
    QDir().mkpath(QString::fromStdString(home_));
    zazo::BuildDataRoot({.Folder = root_, .Year = 2024, .Employees = 3});
    zazo::reports::InstallSampleReports(QString::fromStdString(root_ + "Reports"));
    std::ofstream(home_ + "zazo.ini", std::ios::binary) << "[Main]\r\nPath=" << root_ << "\r\n";
    dm_ = std::make_unique<zazo::Tdm>(defs_, prompt_, clock_);
    context_ = std::make_unique<zazo::ui::TUiContext>(zazo::ui::TUiContext{*dm_, prompt_, clock_});
    window_ = std::make_unique<zazo::ui::TfrmMain>(*context_, zazo::TStartOptions{home_, temp_.Path()});
    window_->resize(1100, 720);
    // The offer to set a password opens the password change: drawn here.
    window_->PasswordChange = [this] {
      zazo::ui::TPasswordDialog dialog(prompt_, dm_->Defs().App.MinPassLength, zazo::ui::PasswordFieldSize(*dm_));
      out_.Save(dialog, QStringLiteral("zazo_dialog_passwort_aendern"), TShow::Show);
    };
    SetPassword("ma1", "chef");
    SetPassword("ma2", "pw2");
  }

  void Run() {
    auto& w = *window_;
    out_.Save(w, QStringLiteral("zazo_login"), TShow::Show);
    prompt_.Next = QStringLiteral("login_failed");
    Login("ma2", "falsch");
    prompt_.Next = QStringLiteral("password_offer");
    w.LoginPage()->edLoginName()->setText(QStringLiteral("ma3"));
    QFocusEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(w.LoginPage()->edPasswort(), &focus);

    // An employee enters a week.
    Login("ma2", "pw2");
    GoTo(zazo::ui::tabZeiten);
    auto& time = *static_cast<zazo::ui::TTimePage*>(w.Page(zazo::ui::tabZeiten));
    for (unsigned day : {11u, 12u, 13u}) {
      Day(day);
      Click(time, "Standardeingabe");
    }
    Day(14);
    Click(time, "Tarifurlaub");
    Day(15);
    Click(time, "Krankentag");
    Day(8);
    prompt_.Next = QStringLiteral("tag_bezeichnung");
    prompt_.InputText(QStringLiteral("Betriebsausflug"));
    Click(time, "Sondertag");
    prompt_.AnswerNo(true);
    Day(13);
    prompt_.Next = QStringLiteral("ruecksetzen");
    Click(time, "Rücksetzen");
    prompt_.Next = QStringLiteral("abwesenheit_ruecksetzen");
    Click(time, "Abwesenheit rücksetzen");
    prompt_.AnswerNo(false);
    Day(18);
    time.tpBeginn()->setTime(QTime(9, 0));
    prompt_.Next = QStringLiteral("unvollstaendige_eingabe");
    time.Navigator()->BtnClick(vedrix::qt::TNavigateBtn::nbPost);
    time.Navigator()->BtnClick(vedrix::qt::TNavigateBtn::nbCancel);
    clock_.Set(TDate{std::chrono::year{2025} / std::chrono::January / 7});
    prompt_.Next = QStringLiteral("heute_fehler");
    Click(time, "Heute");
    clock_.Set(kToday);
    Click(time, "Heute");
    for (int page = zazo::ui::tabZeiten; page <= zazo::ui::tabPrint; ++page) {
      GoTo(page);
      out_.Save(w, QStringLiteral("zazo_employee_") + zazo::ui::PageCaption(page).toLower(), TShow::Show);
    }
    GoTo(zazo::ui::tabLogin);
    Login("", "");  // logout

    // An administrator in December, without next year's folder.
    clock_.Set(TDate{std::chrono::year{2024} / std::chrono::December / 2});
    prompt_.Next = QStringLiteral("neuer_jahrgang");
    Login("ma1", "chef");
    clock_.Set(kToday);
    w.DateTimerTimer();
    for (int page = zazo::ui::tabZeiten; page < zazo::ui::kPageCount; ++page) {
      GoTo(page);
      out_.Save(w, QStringLiteral("zazo_admin_") + zazo::ui::PageCaption(page).toLower(), TShow::Show);
    }
    GoTo(zazo::ui::tabZeiten);
    time.ShowEmployeePopup(w.mapToGlobal(QPoint(200, 200)));
    out_.Save(*time.EmployeePopup(), QStringLiteral("zazo_admin_mitarbeiterliste"), TShow::AsIs);
    time.EmployeePopup()->hide();
    GoTo(zazo::ui::tabLogin);
    Login("", "");

    // The pages and windows drawn on their own, for the administrator.
    Login("ma1", "chef");
    GoTo(zazo::ui::tabZeiten);
    // The export button's pop-up ("Export XLS", "Export CSV").
    if (time.OnExport) time.OnExport();
    QApplication::processEvents();
    if (QWidget* popup = QApplication::activePopupWidget()) {
      out_.Save(*popup, QStringLiteral("zazo_export_popup"), TShow::AsIs);
      popup->close();
    }
    zazo::ui::RenderUiPages(*context_, Sink(out_));
    {
      // The options page's year controls with room for the calendar changes.
      zazo::ui::TYearControls years(*context_);
      years.resize(760, 560);
      years.show();
      years.ShowYears();
      out_.Save(years, QStringLiteral("zazo_year_controls"), TShow::AsIs);
    }
    zazo::ui::RenderPrintWindows(*context_, Sink(out_));
    zazo::ui::RenderServiceWindows(*context_, Sink(out_));
    {
      // The console's message for a text the engine cannot prepare.
      zazo::ui::TfrmSQL console(*context_);
      console.SQLMemo->setPlainText(QStringLiteral("SELEC Name FROM mitarbeiter"));
      prompt_.Next = QStringLiteral("konsole_fehler");
      console.btnRunClick();
    }
    GoTo(zazo::ui::tabLogin);
    Login("", "");
    w.close();
  }

 private:
  static constexpr TDate kToday{std::chrono::year{2024} / std::chrono::March / 15};

  void SetPassword(const char* login, const char* password) {
    zazo::TZazoTable& ma = dm_->tblMA;
    ma.Locate("LoginName", vedrix::TVariant(login), 0);
    ma.Edit();
    ma.FieldByName("LoginPasswort").SetAsString(password);
    ma.Post();
  }
  void Login(const char* name, const char* password) {
    auto& page = *window_->LoginPage();
    if (page.edLoginName()->isEnabled()) {
      page.edLoginName()->setText(QString::fromUtf8(name));
      page.edPasswort()->setText(QString::fromUtf8(password));
    }
    page.btnLogIn()->click();
    QApplication::processEvents();
  }
  void GoTo(int page) {
    window_->PageControl()->setCurrentIndex(page);
    QApplication::processEvents();
  }
  void Day(unsigned day) { zazo::ui::FindDay(*dm_, TDate{std::chrono::year{2024} / std::chrono::March / day}); }
  void Click(zazo::ui::TTimePage& page, const char* caption) {
    if (QPushButton* button = page.Command(QString::fromUtf8(caption))) button->click();
  }

  TRenderer& out_;
  TRenderPrompt prompt_;
  std::string scratch_, root_, home_;
  zazo::TFixedClock clock_{kToday};
  zazo::TDefs defs_;
  zazo::TPrivateTempFolder temp_;
  std::unique_ptr<zazo::Tdm> dm_;
  std::unique_ptr<zazo::ui::TUiContext> context_;
  std::unique_ptr<zazo::ui::TfrmMain> window_;
};

// Start-up on a program folder without data root: the question for the
// system table and the file dialog that finds it.
void RenderStartup(TRenderer& out, const QString& scratch) {
  zazo::TFixedClock clock{TDate{std::chrono::year{2024} / std::chrono::March / 15}};
  zazo::TPrivateTempFolder temp;
  zazo::TDefs defs;
  const std::string empty = scratch.toStdString() + "/leer/";
  QDir().mkpath(QString::fromStdString(empty));
  zazo::ui::RenderStartupDialogs(defs, clock, empty, temp.Path(), Sink(out));
}

}  // namespace

int main(int argc, char** argv) {
  vedrix::render::TRenderProgram program(argc, argv, QStringLiteral("Morvane:Zazo"));
  InstallGerman(program.App());
  if (!program.Ready()) return program.ExitCode();
  QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/zazo-render-XXXXXX"));
  TRenderer& out = program.Out();
  {
    vedrix::TVEDRIXGlobals globals;
    {
      TDriver driver(out, scratch.path());
      driver.Run();
    }
    RenderStartup(out, scratch.path());
  }
  return program.ExitCode();
}
