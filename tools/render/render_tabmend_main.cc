// render_tabmend: renders Tabmend's window (idle, and in the middle of a
// run with its log) and every dialog it shows to PNG files in the folder
// given as the only argument, for people to look at. Runs on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <cstdio>

#include "apps/common/qt_text.h"
#include "apps/common/scripted_prompt.h"
#include "apps/common/task_dialog.h"
#include "apps/common/widget_prompt.h"
#include "apps/tabmend/main_window.h"
#include "engine/components/vedrix_engine.h"

namespace {

using namespace vedrix::qt;

class TRenderer {
 public:
  explicit TRenderer(QDir folder) : folder_(std::move(folder)) {}

  void Save(QWidget& widget, const QString& name) {
    widget.show();
    QApplication::processEvents();
    const QString path = folder_.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    failures_ += ok ? 0 : 1;
  }
  int Failures() const { return failures_; }

 private:
  QDir folder_;
  int failures_ = 0;
};

void RenderWindow(TRenderer& out, const QString& program_folder) {
  TScriptedPrompt prompt;
  tabmend::TfrmMain window(&prompt, ToAnsi(program_folder));
  out.Save(window, QStringLiteral("tabmend_main"));
  // What the window shows in the middle of a run.
  window.LogAdded({QStringLiteral("Beginne Reorganisation..."), QString(), QStringLiteral("Bearbeite Tabelle: ARTIKEL.DAT"),
                   QStringLiteral("Reindexierung abgeschlossen."), QStringLiteral("Beginne Optimierung..."),
                   QStringLiteral("Bearbeitung beendet: ARTIKEL.DAT"), QString(),
                   QStringLiteral("Bearbeite Tabelle: KUNDEN.DAT")});
  window.ProgressChanged(60);
  out.Save(window, QStringLiteral("tabmend_main_running"));
}

void RenderDialogs(TRenderer& out, const QString& program_folder) {
  struct TDialog {
    const char* Name;
    TMessageKind Kind;
    QString Text;
    TCommonButtons Buttons;
  };
  const TDialog dialogs[] = {
      {"tabmend_reorganize_warning", TMessageKind::mkWarning, tabmend::texts::ReorganizeWarning(), cbYes | cbNo},
      {"tabmend_no_tables", TMessageKind::mkInformation, tabmend::texts::NoTablesFound(program_folder + "/"), cbOK},
      {"tabmend_table_in_use", TMessageKind::mkError, tabmend::texts::TableInUse(QStringLiteral("Kunden.dat")), cbOK},
      {"tabmend_delete_backups", TMessageKind::mkConfirmation, tabmend::texts::DeleteBackupsQuestion(), cbYes | cbNo},
      {"tabmend_repair_warning", TMessageKind::mkWarning, tabmend::texts::RepairWarning(), cbYes | cbNo},
  };
  for (const TDialog& d : dialogs) {
    TTaskDialog dialog(MessageRequest(d.Kind, d.Text, d.Buttons));
    out.Save(dialog, QString::fromUtf8(d.Name));
  }
  QFileDialog files;
  files.setOption(QFileDialog::DontUseNativeDialog);
  files.setWindowTitle(tabmend::texts::RepairDialogTitle());
  files.setNameFilters(FileFilterList(tabmend::texts::RepairDialogFilter()));
  files.setFileMode(QFileDialog::ExistingFiles);
  files.setDirectory(program_folder);
  files.resize(640, 420);
  out.Save(files, QStringLiteral("tabmend_repair_choice"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(tabmend::texts::ApplicationTitle());
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  QTemporaryDir program_folder;
  vedrix::TVEDRIXGlobals globals;
  TRenderer out(folder);
  RenderWindow(out, program_folder.path());
  RenderDialogs(out, program_folder.path());
  return out.Failures() == 0 ? 0 : 1;
}
