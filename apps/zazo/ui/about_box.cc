/*
 * Shows the program's name and version and asks a web page for the latest version while the window
 * stays usable. The constructor builds the labels and starts a one-shot timer; showEvent fills the
 * version texts. When the timer fires, VersionCheck fetches on a detached thread and posts the
 * result back to the GUI thread, where CollectDone writes it into Label4.
 */
#include "apps/zazo/ui/about_box.h"

#include <QCoreApplication>
#include <QFrame>
#include <QPointer>
#include <QVBoxLayout>
#include <thread>

#include "apps/common/qt_text.h"
#include "apps/zazo/service/version.h"

namespace zazo::ui {

namespace {

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TfrmInfo::TfrmInfo(TUiContext& context, service::ILauncher& launcher, std::shared_ptr<service::IHttp> http,
                   QWidget* parent)
    : QDialog(parent), launcher_(launcher), http_(std::move(http)) {
  (void)context;
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(474, 372);
  setWindowTitle(QStringLiteral("Morvane:Zazo Info"));
  // Both values are defaults: showEvent reads ProgramPath and VersionCheck reads VersionAddress,
  // so a caller can still replace them after construction.
  ProgramPath = vedrix::qt::ToAnsi(QCoreApplication::applicationFilePath());
  VersionAddress = service::VersionPageAddress();

  auto* layout = new QVBoxLayout(this);
  auto* frame = new QFrame(this);  // Bevel1
  frame->setFrameShape(QFrame::StyledPanel);
  auto* inner = new QVBoxLayout(frame);
  Label1 = new QLabel(frame);
  QFont big = Label1->font();
  big.setPointSize(big.pointSize() + 8);
  big.setBold(true);
  Label1->setFont(big);
  Label2 = new QLabel(QStringLiteral("Version: 3.1"), frame);
  Label5 = new QLabel(QStringLiteral("Homepage:"), frame);
  lbURL = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(Utf8(std::string(kMakerPage))), frame);
  lbURL->setCursor(Qt::PointingHandCursor);
  lBuild = new QLabel(frame);
  auto* line = new QFrame(frame);  // Bevel2
  line->setFrameShape(QFrame::HLine);
  Label4 = new QLabel(QStringLiteral("Letzte offizielle Ausgabe:"), frame);
  for (QWidget* w : std::initializer_list<QWidget*>{Label1, Label2, Label5, lbURL, lBuild, line, Label4}) {
    inner->addWidget(w);
  }
  inner->addStretch(1);
  layout->addWidget(frame, 1);
  btnOK = new QPushButton(QStringLiteral("&OK"), this);
  btnOK->setDefault(true);
  layout->addWidget(btnOK, 0, Qt::AlignHCenter);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(lbURL, &QLabel::linkActivated, this, [this](const QString&) { launcher_.Open(std::string(kMakerPage)); });

  // The version check runs once, half a second after the box was made.
  Timer1 = new QTimer(this);
  Timer1->setSingleShot(true);
  Timer1->setInterval(500);
  connect(Timer1, &QTimer::timeout, this, [this] {
    Timer1->stop();
    VersionCheck();
  });
  // The half second counts from construction, not from showing, so a changed VersionAddress or
  // Timeout must be set before the timer fires.
  Timer1->start();
}

TfrmInfo::~TfrmInfo() = default;

void TfrmInfo::showEvent(QShowEvent* event) {
  const std::string version = service::GetVersionString(ProgramPath);
  lBuild->setText(Utf8(service::BuildLabel(version)));
  setWindowTitle(QStringLiteral("Morvane:Zazo Info"));
  Label1->setText(QStringLiteral("Morvane:Zazo"));
  Label2->setText(Utf8(service::VersionLabel(version)));
  QDialog::showEvent(event);
}

void TfrmInfo::done(int result) {
  // Closing before the timer fires means no fetch starts; one already under way is not waited for.
  Timer1->stop();
  QDialog::done(result);
}

void TfrmInfo::VersionCheck() {
  fetch_started_ = true;
  // The fetch holds its own share of the HTTP seam and finds the box again
  // through a guarded pointer: closing the box meanwhile drops the answer.
  std::shared_ptr<service::IHttp> http = http_;
  // Address and timeout are copied on the GUI thread, so the worker reads no member of a box that
  // may be gone.
  const std::string address = VersionAddress;
  const std::chrono::milliseconds timeout = Timeout;
  QPointer<TfrmInfo> self(this);
  std::thread([http, address, timeout, self] {
    const service::THttpResult answer = http->Get(address, timeout);
    const std::string found = answer.Ok ? service::ScanVersionPage(answer.Body) : std::string();
    if (QCoreApplication* app = QCoreApplication::instance()) {
      // Queued on the application object, because the box may be deleted before the call runs;
      // self is tested on the GUI thread, just before its use.
      QMetaObject::invokeMethod(
          app,
          [self, found] {
            if (self) self->CollectDone(found);
          },
          Qt::QueuedConnection);
    }
  }).detach();
}

// An empty found, as after a failed fetch, still sets the label and the flag: fetch_done_ means
// finished, not successful.
void TfrmInfo::CollectDone(const std::string& found) {
  Label4->setText(vedrix::qt::FromAnsi(service::LatestVersionLabel(found)));
  fetch_done_ = true;
}

}  // namespace zazo::ui
