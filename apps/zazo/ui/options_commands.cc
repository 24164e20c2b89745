#include "apps/zazo/ui/options_commands.h"

#include <QMouseEvent>
#include <QVBoxLayout>

#include "apps/zazo/service/remote_maintenance.h"
#include "apps/zazo/service/statement_file.h"
#include "apps/zazo/ui/about_box.h"
#include "apps/zazo/ui/backup_dialog.h"
#include "apps/zazo/ui/console_window.h"

namespace zazo::ui {

void TGestureButton::mousePressEvent(QMouseEvent* event) {
  const Qt::KeyboardModifiers held = event->modifiers();
  if (event->button() == Qt::RightButton && (held & Qt::ControlModifier) && (held & Qt::AltModifier)) {
    if (OnHiddenGesture) OnHiddenGesture();
    event->accept();
    return;
  }
  QPushButton::mousePressEvent(event);
}

int ExecModal(QDialog& dialog) { return dialog.exec(); }

TOptionsCommands::TOptionsCommands(TUiContext& context, service::ILauncher& launcher,
                                   std::shared_ptr<service::IHttp> http, QWidget* parent)
    : QWidget(parent), context_(context), launcher_(launcher), http_(std::move(http)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  btnBackup = new QPushButton(QStringLiteral("Datensicherung"), this);
  btnDataFolder = new QPushButton(QStringLiteral("Datenordner öffnen"), this);
  btnRemote = new QPushButton(QStringLiteral("Fernwartung"), this);
  btnService = new TGestureButton(QStringLiteral("Service-Schnittstelle"), this);
  for (QPushButton* b : {btnBackup, btnDataFolder, btnRemote, static_cast<QPushButton*>(btnService)}) {
    layout->addWidget(b);
  }
  connect(btnBackup, &QPushButton::clicked, this, [this] { BackupClick(); });
  connect(btnDataFolder, &QPushButton::clicked, this, [this] { DataFolderClick(); });
  connect(btnRemote, &QPushButton::clicked, this, [this] { RemoteClick(); });
  connect(btnService, &QPushButton::clicked, this, [this] { ServiceClick(); });
  btnService->OnHiddenGesture = [this] { ServiceGesture(); };
}

void TOptionsCommands::BackupClick() {
  TfrmBackup dialog(context_, window());
  dialog.OnRestored = [this] {
    if (OnRestored) OnRestored();
  };
  ShowModal(dialog);
}

void TOptionsCommands::DataFolderClick() { launcher_.Open(context_.dm.Defs().App.DirSysFile); }

void TOptionsCommands::RemoteClick() {
  service::TRemoteMaintenance command(context_.dm.Defs().App, context_.prompt, launcher_, *http_);
  command.Run();
}

void TOptionsCommands::ServiceClick() {
  context_.dm.TaskDialog(vedrix::qt::TTaskDialogIcon::tdiInformation, vedrix::qt::cbOK, "Stop",
                         "Zugang verweigert!", "Der Zugang ist Mitarbeitern von Morvane:it vorbehalten.");
}

void TOptionsCommands::ServiceGesture() {
  QString answer;
  if (!context_.prompt.Input(QStringLiteral("Zugang"), QStringLiteral("Parole?"), answer)) return;
  if (answer.toStdString() != service::ConsoleAccessCode()) return;
  TfrmSQL console(context_, window());
  ShowModal(console);
}

void ShowProgramInfo(TUiContext& context, service::ILauncher& launcher, std::shared_ptr<service::IHttp> http,
                     QWidget* parent, const TShowModal& show) {
  TfrmInfo info(context, launcher, std::move(http), parent);
  show(info);
}

bool OpenManual(const TApp& app, service::ILauncher& launcher) {
  return launcher.Open(app.DirHome + "Morvane-Zazo.pdf");
}

}  // namespace zazo::ui
