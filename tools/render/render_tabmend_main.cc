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
#include "tools/render/render_program.h"

namespace {

using namespace vedrix::qt;

using vedrix::render::TRenderer;

// Nothing is repaired here: the window's own LogAdded and ProgressChanged are called directly to
// put it in a running state. The prompt is declared first because the window keeps being used with
// its address, and locals are destroyed in reverse order.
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
  // Save hid the window after the idle picture and shows it again here, so this picture is the
  // same window plus the log lines and progress set in between.
  out.Save(window, QStringLiteral("tabmend_main_running"));
}

// The texts come from tabmend::texts, so the pictures follow the wording there. Each dialog is
// only shown, grabbed and hidden by Save; exec() is not called, so nothing waits for an answer.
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
  // Set before the other properties, as Qt asks: grab() can only draw a dialog built from Qt
  // widgets, not the platform's own.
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
  vedrix::render::TRenderProgram program(argc, argv, tabmend::texts::ApplicationTitle());
  // Out() dereferences a pointer that stays null until the folder is ready, so this check has to
  // come first.
  if (!program.Ready()) return program.ExitCode();
  QTemporaryDir program_folder;
  // Lives across both render calls, so the window and dialogs are gone before it is destroyed.
  vedrix::TVEDRIXGlobals globals;
  RenderWindow(program.Out(), program_folder.path());
  RenderDialogs(program.Out(), program_folder.path());
  return program.ExitCode();
}
