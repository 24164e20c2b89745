/*
 * Builds the button rows for the service commands and the program commands, and runs what their
 * buttons ask for. Clicks pass through Guarded into public methods, so a failure ends as a message
 * and not as an exception in Qt's event loop. These methods take data module, prompt, launcher and
 * HTTP seam from the shared context; a missing launcher or HTTP seam is replaced by a local class
 * that refuses. The backup, console and about dialogs live on the stack and are shown through
 * ShowModal, which a caller can replace.
 */
#include "apps/zazo/ui/options_commands.h"

#include <QHBoxLayout>
#include <QMouseEvent>

#include "apps/common/qt_text.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/service/open_or_tell.h"
#include "apps/zazo/service/remote_maintenance.h"
#include "apps/zazo/service/statement_file.h"
#include "apps/zazo/ui/about_box.h"
#include "apps/zazo/ui/backup_dialog.h"
#include "apps/zazo/ui/console_window.h"
#include "apps/zazo/ui/download_dialog.h"
#include "apps/zazo/ui/page_tools.h"

namespace zazo::ui {

// The modifiers come from the event itself, so they are those held at the press. Ctrl and Alt must
// both be down; a further key such as Shift does not matter. Other presses must reach QPushButton,
// or the button would no longer click.
void TGestureButton::mousePressEvent(QMouseEvent* event) {
  const Qt::KeyboardModifiers held = event->modifiers();
  if (event->button() == Qt::RightButton && (held & Qt::ControlModifier) && (held & Qt::AltModifier)) {
    // Without a handler the press is still accepted and does nothing.
    if (OnHiddenGesture) OnHiddenGesture();
    event->accept();
    return;
  }
  QPushButton::mousePressEvent(event);
}

int ExecModal(QDialog& dialog) { return dialog.exec(); }

namespace {

// The HTTP seam of the context; a program without one downloads nothing.
class TNoHttp : public service::IHttp {
 public:
  // Fails at once and ignores the timeout, so code holding the seam needs no null check.
  service::THttpResult Get(const std::string&, std::chrono::milliseconds) override {
    return {false, 0, {}, "no HTTP installed"};
  }
  bool DownloadToFile(const std::string&, const std::string&, std::chrono::milliseconds,
                      const service::TDownloadProgress&) override {
    return false;
  }
};

// Without an HTTP seam each call makes a new TNoHttp, which lives only as long as the returned
// pointer; hold it while using the object.
std::shared_ptr<service::IHttp> Http(const TUiContext& context) {
  return context.http ? context.http : std::make_shared<TNoHttp>();
}

// The launcher of the context; without one nothing is opened.
class TNoLauncher : public service::ILauncher {
 public:
  bool Open(const std::string&) override { return false; }
};

// The static object outlives every caller, so the returned reference stays valid. The context's
// own launcher is a plain pointer and must outlive its use.
service::ILauncher& Launcher(const TUiContext& context) {
  static TNoLauncher none;
  return context.launcher != nullptr ? *context.launcher : none;
}

}  // namespace

// Keeps a reference to the context, and the connections keep one to its prompt, so both must
// outlive the widget. Layout and buttons are children and go with it.
TOptionsCommands::TOptionsCommands(TUiContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  btnBackup = new QPushButton(QStringLiteral("Datensicherung"), this);
  btnDataFolder = new QPushButton(QStringLiteral("Datenordner öffnen"), this);
  btnRemote = new QPushButton(QStringLiteral("Fernwartung"), this);
  btnService = new TGestureButton(QStringLiteral("Service-Schnittstelle"), this);
  // A braced list needs one element type, hence the cast of the gesture button.
  for (QPushButton* b : {btnBackup, btnDataFolder, btnRemote, static_cast<QPushButton*>(btnService)}) {
    layout->addWidget(b);
  }
  connect(btnBackup, &QPushButton::clicked, this, Guarded(context_.prompt, [this] { BackupClick(); }));
  connect(btnDataFolder, &QPushButton::clicked, this, Guarded(context_.prompt, [this] { DataFolderClick(); }));
  connect(btnRemote, &QPushButton::clicked, this, Guarded(context_.prompt, [this] { RemoteClick(); }));
  connect(btnService, &QPushButton::clicked, this, Guarded(context_.prompt, [this] { ServiceClick(); }));
  // This is a plain callback and no signal, but it too runs inside the event loop and needs the
  // same guard.
  btnService->OnHiddenGesture = Guarded(context_.prompt, [this] { ServiceGesture(); });
}

void TOptionsCommands::BackupClick() {
  TfrmBackup dialog(context_, window());
  // Set before ShowModal, which blocks until the dialog closes. The member is read when the
  // restore happens, so a handler installed after construction is still called.
  dialog.OnRestored = [this] {
    if (OnRestored) OnRestored();
  };
  ShowModal(dialog);
}

void TOptionsCommands::DataFolderClick() {
  const std::string folder = context_.dm.Defs().App.DirSysFile;
  service::OpenOrTell(Launcher(context_), context_.prompt, "Der Datenordner", folder);
}

void TOptionsCommands::RemoteClick() {
  const std::shared_ptr<service::IHttp> http = Http(context_);
  // The download runs beside the window: a dialog shows its progress and
  // lets the user cancel it.
  TDownloadDialog wait(window());
  // The command works on references to `http` and `wait`; both are declared before it and so are
  // destroyed after it.
  service::TRemoteMaintenance command(context_.dm.Defs().App, context_.prompt, Launcher(context_), *http, wait);
  command.Run();
}

void TOptionsCommands::ServiceClick() {
  context_.dm.TaskDialog(vedrix::qt::TTaskDialogIcon::tdiInformation, vedrix::qt::cbOK, "Stop",
                         "Zugang verweigert!", "Der Zugang ist Mitarbeitern von Morvane:it vorbehalten.");
}

void TOptionsCommands::ServiceGesture() {
  QString answer;
  // A cancelled prompt ends the gesture without a message, as does an answer that does not match.
  if (!context_.prompt.Input(QStringLiteral("Zugang"), QStringLiteral("Parole?"), answer)) return;
  if (answer.toStdString() != service::ConsoleAccessCode()) return;
  TfrmSQL console(context_, window());
  ShowModal(console);
}

TProgramCommands::TProgramCommands(TUiContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  btnInfo = new QPushButton(QStringLiteral("Programm Informationen"), this);
  btnManual = new QPushButton(QStringLiteral("Programm Handbuch"), this);
  layout->addWidget(btnInfo);
  layout->addWidget(btnManual);
  connect(btnInfo, &QPushButton::clicked, this, Guarded(context_.prompt, [this] { InfoClick(); }));
  connect(btnManual, &QPushButton::clicked, this, Guarded(context_.prompt, [this] { ManualClick(); }));
}

void TProgramCommands::InfoClick() {
  TfrmInfo info(context_, Launcher(context_), Http(context_), window());
  ShowModal(info);
}

bool TProgramCommands::ManualClick() {
  // The folder and the file name are joined without a separator, so DirHome must already end in
  // one.
  const std::string manual = context_.dm.Defs().App.DirHome + "Morvane-Zazo.pdf";
  if (!FileExists(manual)) {
    context_.prompt.Message(vedrix::qt::TMessageKind::mkError,
                            QStringLiteral("Das Programm-Handbuch \"%1\" ist nicht vorhanden.")
                                .arg(vedrix::qt::FromAnsi(manual)));
    return false;
  }
  return service::OpenOrTell(Launcher(context_), context_.prompt, "Das Programm-Handbuch", manual);
}

}  // namespace zazo::ui
