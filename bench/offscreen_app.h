// The Qt application of a benchmark program that measures windows.
#pragma once

#include <QApplication>
#include <QFont>
#include <QString>

namespace vedrix::bench {

// The Qt application of a benchmark program, on the offscreen platform unless
// QT_QPA_PLATFORM names another, with the font of the windows ("DejaVu Sans",
// 9 points). Qt sees only the program's name, not the benchmark's arguments.
class TOffscreenApp {
 public:
  explicit TOffscreenApp(char* program) : argv_{program, nullptr}, app_(Prepare(argc_), argv_) {
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  }

 private:
  static int& Prepare(int& argc) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return argc;
  }
  int argc_ = 1;
  char* argv_[2];
  QApplication app_;
};

}  // namespace vedrix::bench
