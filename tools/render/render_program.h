// The frame the render programs share: the application on the offscreen
// platform (unless QT_QPA_PLATFORM names another) with the font the windows
// are drawn in, the one argument (the folder the PNG files go to, made when
// missing), and the renderer that saves widgets there and counts failures.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <utility>

namespace vedrix::render {

// Saves widgets as "<name>.png" in one folder, tells each file on standard
// output and counts those it could not write.
class TRenderer {
 public:
  // ShowAndHide shows the widget for the picture and hides it again, Show
  // leaves it shown, AsIs takes it as it is (a widget that shows itself).
  enum class TShow { ShowAndHide, Show, AsIs };

  explicit TRenderer(QDir folder) : folder_(std::move(folder)) {}

  bool Save(QWidget& widget, const QString& name, TShow show = TShow::ShowAndHide) {
    if (show != TShow::AsIs) widget.show();
    QApplication::processEvents();
    const QString path = folder_.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    if (show == TShow::ShowAndHide) widget.hide();
    failures_ += ok ? 0 : 1;
    return ok;
  }
  int Failures() const { return failures_; }

 private:
  QDir folder_;
  int failures_ = 0;
};

class TRenderProgram {
 public:
  TRenderProgram(int& argc, char** argv, const QString& name) : app_(Offscreen(argc), argv) {
    QApplication::setApplicationName(name);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    if (argc != 2) {
      std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
      exit_code_ = 2;
      return;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
      std::fprintf(stderr, "cannot create %s\n", argv[1]);
      exit_code_ = 1;
      return;
    }
    out_ = std::make_unique<TRenderer>(folder);
  }

  QApplication& App() { return app_; }
  // Whether the folder is ready; else ExitCode tells why the program stops.
  bool Ready() const { return out_ != nullptr; }
  TRenderer& Out() { return *out_; }
  // 2 for wrong arguments, 1 when the folder could not be made or a file
  // not written, else 0.
  int ExitCode() const { return exit_code_ != 0 ? exit_code_ : out_->Failures() == 0 ? 0 : 1; }

 private:
  static int& Offscreen(int& argc) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return argc;
  }
  QApplication app_;
  int exit_code_ = 0;
  std::unique_ptr<TRenderer> out_;
};

}  // namespace vedrix::render
