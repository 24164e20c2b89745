/*
 * Builds each service window on the given context, brings it to the state to be drawn and hands it
 * to the sink. Each block keeps its windows to itself, so one group is destroyed before the next
 * is built. Inside the console block the query is run before the field chooser is built on it.
 */
#include "apps/zazo/ui/service_renders.h"

#include <QApplication>

#include "apps/zazo/service/launcher.h"
#include "apps/zazo/ui/about_box.h"
#include "apps/zazo/ui/backup_dialog.h"
#include "apps/zazo/ui/console_window.h"

namespace zazo::ui {

namespace {

void Show(QWidget& widget, const QString& name, const TRenderSink& sink) {
  widget.show();
  // Showing a widget leaves paint work queued; running the pending events lets it happen before
  // the sink takes the window.
  QApplication::processEvents();
  sink(widget, name);
}

}  // namespace

void RenderServiceWindows(TUiContext& context, const TRenderSink& sink) {
  {
    TfrmBackup backup(context);
    Show(backup, QStringLiteral("zazo_backup_dialog"), sink);
    backup.PageControl->setCurrentIndex(1);
    Show(backup, QStringLiteral("zazo_backup_dialog_restore"), sink);
    backup.hide();
  }
  {
    TfrmSQL console(context);
    console.SQLMemo->setPlainText(QStringLiteral("SELECT MitarbeiterID, Name, LoginName\nFROM mitarbeiter"));
    Show(console, QStringLiteral("zazo_console"), sink);
    console.btnRunClick();
    Show(console, QStringLiteral("zazo_console_grid"), sink);
    console.btnSQLRef1Click();
    if (console.Reference() != nullptr) Show(*console.Reference(), QStringLiteral("zazo_console_reference"), sink);
    TfrmVisFields chooser(console.Console().Query, &console);
    Show(chooser, QStringLiteral("zazo_visible_fields"), sink);
    chooser.hide();
    console.hide();
  }
  {
    service::TRecordingLauncher launcher;
    // An address no fetch is made from: the box shows before its timer.
    TfrmInfo info(context, launcher, context.http, nullptr);
    info.VersionAddress.clear();
    // Show runs pending events, in which a due timer would fire, so the timer is stopped first.
    info.Timer1->stop();
    Show(info, QStringLiteral("zazo_about_box"), sink);
    info.hide();
  }
}

}  // namespace zazo::ui
