/*
 * Shows a fixed-size window whose menu commands run in the core, which reports back through the
 * view methods at the end. The first showing starts the core; after that each command passes
 * through one function that locks the menu, catches exceptions and ends the program when the core
 * asks for it. Because the core may have events processed in the middle of a run, handlers here
 * can be entered while a command is still on the stack, so closing and starting a command both ask
 * first whether the core is running.
 */
#include "apps/tabmend/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>
#include <exception>

#include "apps/common/qt_text.h"
#include "apps/common/widget_prompt.h"

namespace tabmend {

namespace {
// The client area of the window.
constexpr int kClientWidth = 412;
constexpr int kClientHeight = 387;
}  // namespace

TfrmMain::TfrmMain(vedrix::qt::IPrompt* prompt, const std::string& program_folder, QWidget* parent)
    : QMainWindow(parent) {
  if (prompt == nullptr) {
    // Declared before core_ in the class, so it is destroyed after the core that holds a reference
    // to it.
    own_prompt_ = std::make_unique<vedrix::qt::TWidgetPrompt>(this);
    prompt = own_prompt_.get();
  }
  prompt_ = prompt;
  // The log and progress widgets are still null here; the view methods that use them work only
  // once BuildWidgets has run.
  core_ = std::make_unique<TTabmendCore>(*prompt_, this, program_folder);
  BuildWidgets();
}

TfrmMain::~TfrmMain() {
  // The override cursor belongs to the application, not to this window, so a window destroyed
  // while busy must take its own entry back or the hourglass would stay.
  if (hourglass_) QApplication::restoreOverrideCursor();
}

void TfrmMain::BuildWidgets() {
  setWindowTitle(texts::MainCaption());
  // A fixed single border with the system menu only.
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);

  end_action_ = menuBar()->addAction(QStringLiteral("Beenden"));
  reorganize_action_ = menuBar()->addAction(QStringLiteral("Reorganisieren"));
  repair_action_ = menuBar()->addAction(QStringLiteral("Reparieren"));
  connect(end_action_, &QAction::triggered, this, [this] { close(); });
  connect(reorganize_action_, &QAction::triggered, this, [this] { RunCommand(&TTabmendCore::Reorganize); });
  connect(repair_action_, &QAction::triggered, this, [this] { RunCommand(&TTabmendCore::Repair); });

  auto* client = new QWidget(this);
  auto* outer = new QVBoxLayout(client);
  outer->setContentsMargins(4, 4, 4, 4);
  auto* bevel = new QFrame(client);
  bevel->setFrameShape(QFrame::Box);
  bevel->setFrameShadow(QFrame::Sunken);
  outer->addWidget(bevel);
  auto* inner = new QVBoxLayout(bevel);
  inner->setContentsMargins(6, 6, 6, 6);

  information_ = new QLabel(bevel);
  QString information = texts::Information();
  information.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  information_->setText(information);
  information_->setTextFormat(Qt::PlainText);
  QFont small = information_->font();
  small.setPointSizeF(small.pointSizeF() * 0.75);
  information_->setFont(small);
  inner->addWidget(information_);

  memo_ = new QPlainTextEdit(bevel);
  memo_->setReadOnly(true);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  inner->addWidget(memo_, 1);

  auto* progress_row = new QHBoxLayout;
  progress_row->addWidget(new QLabel(QStringLiteral("Aktuell:"), bevel));
  progress_ = new QProgressBar(bevel);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_row->addWidget(progress_, 1);
  inner->addLayout(progress_row);

  setCentralWidget(client);
  client->setFixedSize(kClientWidth, kClientHeight);
  // The menu bar takes its height from the window, so it is added: a 22 pixel bar makes the window
  // 387 + 22 = 409 high.
  setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (started_) return;
  // Set before Start, so that neither a later showing nor one that happens during Start runs it
  // again; a failed start is not repeated either.
  started_ = true;
  try {
    core_->Start();
  } catch (const std::exception& error) {
    ShowError(vedrix::qt::FromAnsi(error.what()));
  }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // The run's tables are half replaced while it works; it finishes first.
  if (core_->Running()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void TfrmMain::RunCommand(bool (TTabmendCore::*command)()) {
  // The disabled actions already stop a second command from the menu; this also covers a run begun
  // in another way.
  if (core_->Running()) return;
  for (QAction* action : {end_action_, reorganize_action_, repair_action_}) action->setEnabled(false);
  try {
    (core_.get()->*command)();
  } catch (const std::exception& error) {
    ShowError(vedrix::qt::FromAnsi(error.what()));
  }
  // Reached after a failure too, since the handler above only shows the error and goes on.
  for (QAction* action : {end_action_, reorganize_action_, repair_action_}) action->setEnabled(true);
  if (core_->TerminateRequested()) {
    // Goes through closeEvent, which accepts only once the core has stopped running; quit then
    // ends the event loop itself.
    close();
    QCoreApplication::quit();
  }
}

void TfrmMain::ShowError(const QString& text) { prompt_->Message(vedrix::qt::TMessageKind::mkError, text); }

void TfrmMain::LogCleared() { memo_->clear(); }

void TfrmMain::LogAdded(const QStringList& lines) {
  for (const QString& line : lines) memo_->appendPlainText(line);
}

void TfrmMain::ProgressChanged(int percent) { progress_->setValue(percent); }

// The flag keeps the cursor changes paired: the calls true, true, false set the hourglass once and
// restore it once.
void TfrmMain::BusyChanged(bool busy) {
  setEnabled(!busy);
  if (busy && !hourglass_) QApplication::setOverrideCursor(Qt::WaitCursor);
  if (!busy && hourglass_) QApplication::restoreOverrideCursor();
  hourglass_ = busy;
}

// Delivers whatever is waiting, not just repaints, so a close request can reach closeEvent before
// this returns to the core.
void TfrmMain::ProcessPendingEvents() { QApplication::processEvents(); }

}  // namespace tabmend
