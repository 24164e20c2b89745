/*
 * Runs a blocking download on a worker thread and keeps the caller waiting in a nested event loop.
 * The two threads share only atomics while the worker runs: it writes the byte counts and the
 * finished flag, and the window writes the cancel flag. One timer on the window's side reads them,
 * both to redraw the progress and to end the loop, so the worker never touches a widget.
 */
#include "apps/zazo/ui/download_dialog.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <thread>

#include "apps/common/wait_cursor.h"

namespace zazo::ui {

namespace {

constexpr int kPollMs = 30;

// Rounds up, so 1 byte already shows as 1 KB and 1025 bytes as 2 KB.
QString Kilobytes(std::int64_t bytes) { return QString::number((bytes + 1023) / 1024); }

}  // namespace

TDownloadDialog::TDownloadDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Download"));
  setWindowModality(Qt::ApplicationModal);
  lblAddress = new QLabel(this);
  lblAddress->setWordWrap(true);
  lblAddress->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblReceived = new QLabel(this);
  Bar = new QProgressBar(this);
  Bar->setTextVisible(false);
  btnCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  connect(btnCancel, &QPushButton::clicked, this, [this] { Cancel(); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblAddress);
  layout->addWidget(Bar);
  layout->addWidget(lblReceived);
  layout->addLayout(buttons);
  setMinimumWidth(420);
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
}

TDownloadDialog::~TDownloadDialog() = default;

service::TDownloadEnd TDownloadDialog::Wait(
    const std::string& address, const std::function<bool(const service::TDownloadProgress& progress)>& download) {
  // The state is reset here because one dialog can serve several waits. A total of -1 stands for
  // an unknown size, which Poll shows as a busy bar.
  cancel_ = false;
  finished_ = false;
  received_ = 0;
  total_ = -1;
  lblAddress->setText(QStringLiteral("Die Datei wird geladen von:\n%1").arg(QString::fromStdString(address)));
  lblReceived->setText(QString());
  Bar->setRange(0, 0);
  btnCancel->setEnabled(true);
  const vedrix::qt::TWaitCursor busy(Qt::BusyCursor);

  bool ok = false;
  std::thread worker([&] {
    try {
      ok = download([this](std::int64_t received, std::int64_t total) {
        received_ = received;
        total_ = total;
        // The return value carries the cancel to the download, so it takes effect at the next
        // progress report.
        return !cancel_;
      });
    } catch (const std::exception&) {
      ok = false;  // a failed download, told as such
    }
    // Set after a failure too, otherwise the loop below would wait forever.
    finished_ = true;
  });

  QEventLoop loop;
  const QMetaObject::Connection done = connect(&poll_, &QTimer::timeout, &loop, [this, &loop] {
    if (finished_) loop.quit();
  });
  waiting_ = true;
  show();
  poll_.start();
  loop.exec();
  // The loop ends early only when the application quits: the download is
  // cancelled then, and waited for either way.
  if (!finished_) cancel_ = true;
  // The worker refers to locals of this function, so it must end before they go; only then is ok
  // read.
  worker.join();
  poll_.stop();
  disconnect(done);
  waiting_ = false;
  hide();
  // Success is tested first: a download that completed despite a late cancel still counts as done.
  if (ok) return service::TDownloadEnd::Done;
  return cancel_ ? service::TDownloadEnd::Cancelled : service::TDownloadEnd::Failed;
}

// Closing during a wait only asks for the cancel; the dialog stays until Wait hides it.
void TDownloadDialog::reject() {
  if (waiting_) {
    Cancel();
    return;
  }
  QDialog::reject();
}

void TDownloadDialog::Cancel() {
  cancel_ = true;
  btnCancel->setEnabled(false);
  lblReceived->setText(QStringLiteral("Der Download wird abgebrochen ..."));
}

void TDownloadDialog::Poll() {
  // Keeps the cancel notice from being overwritten by a later tick.
  if (cancel_) return;
  const std::int64_t received = received_;
  const std::int64_t total = total_;
  if (total > 0) {
    Bar->setRange(0, 1000);
    // Works in thousandths: 512 of 2048 bytes gives 250. The minimum holds the bar at 1000 when
    // more arrives than was announced.
    Bar->setValue(static_cast<int>(std::min<std::int64_t>(received, total) * 1000 / total));
    lblReceived->setText(QStringLiteral("%1 von %2 KB empfangen").arg(Kilobytes(received), Kilobytes(total)));
  } else {
    Bar->setRange(0, 0);
    lblReceived->setText(received > 0 ? QStringLiteral("%1 KB empfangen").arg(Kilobytes(received))
                                      : QStringLiteral("Warte auf Antwort des Servers ..."));
  }
}

}  // namespace zazo::ui
