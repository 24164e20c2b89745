// zazo: the time-recording program. It finds its data root through zazo.ini
// in its program folder (or asks for it), opens the current year and shows
// the main window; the optional argument names the program folder, which
// holds zazo.ini (by default the folder of the program file).
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QStyle>
#include <cstdio>
#include <memory>

#include "apps/common/german.h"
#include "apps/common/qt_text.h"
#include "apps/common/widget_prompt.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/data_module.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/ui/main_window.h"
#include "engine/components/vedrix_engine.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  vedrix::qt::InstallGerman(app);
  QApplication::setApplicationName(QStringLiteral("Morvane:Zazo"));
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [program folder]\n", argv[0]);
    return 2;
  }
  const QString home =
      argc == 2 ? QDir(QString::fromLocal8Bit(argv[1])).absolutePath() : QCoreApplication::applicationDirPath();
  vedrix::TVEDRIXGlobals globals;
  vedrix::qt::TWidgetPrompt prompt;
  zazo::TSystemClock clock;
  zazo::TDefs defs;
  zazo::TPrivateTempFolder temp;
  zazo::Tdm dm(defs, prompt, clock);
  zazo::ui::TUiContext context{dm, prompt, clock};
  zazo::ui::TfrmMain window(context, {vedrix::qt::ToAnsi(home), temp.Path()});
  if (window.StartResult() == zazo::TStartResult::Terminated) return 1;
  window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                         window.screen()->availableGeometry()));
  window.show();
  return QApplication::exec();
}
