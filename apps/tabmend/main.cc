// Tabmend: the table maintenance tool. It maintains the tables of its own
// program folder; an optional argument names another folder.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QStyle>
#include <cstdio>

#include "apps/common/german.h"
#include "apps/common/qt_text.h"
#include "apps/tabmend/main_window.h"
#include "engine/components/vedrix_engine.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // German dates, numbers and Qt dialogs whatever the host's locale.
  vedrix::qt::InstallGerman(app);
  QApplication::setApplicationName(tabmend::texts::ApplicationTitle());
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [folder]\n", argv[0]);
    return 2;
  }
  const QString folder =
      argc == 2 ? QDir(QString::fromLocal8Bit(argv[1])).absolutePath() : QCoreApplication::applicationDirPath();
  vedrix::TVEDRIXGlobals globals;
  tabmend::TfrmMain window(nullptr, vedrix::qt::ToAnsi(folder));
  window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                         window.screen()->availableGeometry()));
  window.show();
  return QApplication::exec();
}
