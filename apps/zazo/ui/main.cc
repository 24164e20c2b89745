// zazo: the time-recording program. It finds its data root through zazo.ini
// in its program folder (or asks for it), opens the current year and shows
// the main window; the optional argument names the program folder, which
// holds zazo.ini (by default the folder of the program file). Start-up asks
// its questions (a missing system table, the file dialog that finds it, a
// year that cannot be opened) in dialogs of their own centred on the
// screen; once the main window stands, every dialog belongs to it.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QStyle>
#include <cstdio>
#include <memory>
#include <optional>

#include "apps/common/german.h"
#include "apps/common/qt_text.h"
#include "apps/common/widget_prompt.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/data_module.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/reports/mail_sender.h"
#include "apps/zazo/reports/report_printer.h"
#include "apps/zazo/service/launcher.h"
#include "apps/zazo/ui/desktop_launcher.h"
#include "apps/zazo/ui/main_window.h"
#include "apps/zazo/ui/startup_dialogs.h"
#include "apps/zazo/ui/zazo_application.h"
#include "engine/components/vedrix_engine.h"
#include "engine/lib/scope_exit.h"

namespace {

using namespace vedrix::qt;

// The prompt the data module and the pages ask through: hands every
// question to the prompt of the moment (start-up's, then the window's).
class TProgramPrompt : public IPrompt {
 public:
  explicit TProgramPrompt(IPrompt& target) : target_(&target) {}
  void Use(IPrompt& target) { target_ = &target; }

  int TaskDialog(const TTaskDialogRequest& request) override { return target_->TaskDialog(request); }
  void Message(TMessageKind kind, const QString& text) override { target_->Message(kind, text); }
  int Confirm(TMessageKind kind, const QString& text, TCommonButtons buttons) override {
    return target_->Confirm(kind, text, buttons);
  }
  bool Input(const QString& caption, const QString& prompt, QString& value) override {
    return target_->Input(caption, prompt, value);
  }
  QStringList OpenFiles(const TFileRequest& request) override { return target_->OpenFiles(request); }
  QString SaveFile(const TFileRequest& request) override { return target_->SaveFile(request); }
  QString ChooseFolder(const QString& title, const QString& initial_folder) override {
    return target_->ChooseFolder(title, initial_folder);
  }

 private:
  IPrompt* target_;
};

}  // namespace

int main(int argc, char** argv) {
  zazo::ui::TZazoApplication app(argc, argv);
  vedrix::qt::InstallGerman(app);
  QApplication::setApplicationName(QStringLiteral("Morvane:Zazo"));
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [program folder]\n", argv[0]);
    return 2;
  }
  const QString home =
      argc == 2 ? QDir(QString::fromLocal8Bit(argv[1])).absolutePath() : QCoreApplication::applicationDirPath();
  vedrix::TVEDRIXGlobals globals;
  zazo::ui::TStartupPrompt startup_prompt;
  TProgramPrompt prompt(startup_prompt);
  app.SetPrompt(&prompt);
  // The prompt ends before the application: the application forgets it first.
  const vedrix::TScopeExit forget_prompt([&app] { app.SetPrompt(nullptr); });
  // Made once the window exists; outlives it (it holds the window weakly).
  std::optional<TWidgetPrompt> window_prompt;
  zazo::TSystemClock clock;
  zazo::TDefs defs;
  zazo::TPrivateTempFolder temp;
  zazo::Tdm dm(defs, prompt, clock);
  // Every seam to the world outside is installed here, once.
  zazo::ui::TDesktopLauncher launcher;
  zazo::reports::TQtReportPrinter printer;
  zazo::reports::TCurlSmtpSender smtp;
  zazo::ui::TUiContext context{dm,      prompt, clock, &launcher, std::make_shared<zazo::service::TCurlHttp>(),
                               &printer, &smtp};
  zazo::ui::TfrmMain window(context, {vedrix::qt::ToAnsi(home), temp.Path()});
  if (window.StartResult() == zazo::TStartResult::Terminated) return 1;
  window_prompt.emplace(&window);
  prompt.Use(*window_prompt);
  window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                         window.screen()->availableGeometry()));
  window.show();
  return QApplication::exec();
}
