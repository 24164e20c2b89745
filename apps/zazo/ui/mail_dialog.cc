/*
 * Lets the user edit the stored mail settings, hands them with the message to a worker and shows
 * its progress and result. Send reads the controls through Settings, stores the values and starts
 * the worker, whose Finished signal ends in Done. Success closes the dialog; an error leaves it
 * open with its text, and the kept message can be sent again.
 */
#include "apps/zazo/ui/mail_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zazo::ui {

TMailDialog::TMailDialog(reports::ISmtpSender& sender, const QString& ini_path, reports::TMailMessage message,
                         QWidget* parent)
    : QDialog(parent), worker_(sender), ini_path_(ini_path), message_(std::move(message)) {
  setWindowTitle(QStringLiteral("Bericht per E-Mail senden"));
  const reports::TMailSettings settings = reports::LoadMailSettings(ini_path_);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  const auto line = [this](const char* name, const QString& value) {
    auto* edit = new QLineEdit(value, this);
    edit->setObjectName(QLatin1String(name));
    return edit;
  };
  recipient_ = line("edEmpfaenger", settings.Recipient);
  sender_ = line("edAbsender", settings.Sender);
  server_ = line("edServer", settings.Server);
  port_ = new QSpinBox(this);
  port_->setObjectName("edPort");
  // The range must come before the value: a new spin box ends at 99 and would cut a stored port
  // 587 down to 99. With this range a stored 0 becomes 1.
  port_->setRange(1, 65535);
  port_->setValue(settings.Port);
  user_ = line("edBenutzer", settings.User);
  password_ = line("edPasswort", settings.Password);
  password_->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("Empfänger:"), recipient_);
  form->addRow(QStringLiteral("Absender:"), sender_);
  form->addRow(QStringLiteral("Mailserver (SMTP):"), server_);
  form->addRow(QStringLiteral("Port:"), port_);
  form->addRow(QStringLiteral("Benutzer:"), user_);
  form->addRow(QStringLiteral("Passwort:"), password_);
  layout->addLayout(form);
  // The parameter was moved from, so the subject must come from message_.
  layout->addWidget(new QLabel(QStringLiteral("Betreff: ") + message_.Subject, this));
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  layout->addWidget(progress_);
  state_ = new QLabel(this);
  state_->setObjectName("lblStatus");
  state_->setWordWrap(true);
  // A long message wraps inside a space of its own; it never widens or
  // squeezes the dialog.
  state_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  state_->setFixedHeight(state_->fontMetrics().lineSpacing() * 4);
  state_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(state_);
  auto* buttons = new QDialogButtonBox(this);
  // The box's accepted signal is not connected, so this button starts the sending without closing
  // the dialog.
  send_ = buttons->addButton(QStringLiteral("Senden"), QDialogButtonBox::AcceptRole);
  send_->setObjectName("btnSenden");
  cancel_ = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  connect(send_, &QPushButton::clicked, this, &TMailDialog::Send);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    // During a sending the button only cancels the worker and the dialog stays open; with nothing
    // running it closes the dialog.
    if (worker_.Running()) {
      worker_.Cancel();
    } else {
      reject();
    }
  });
  connect(&worker_, &reports::TMailWorker::Progress, progress_, &QProgressBar::setValue);
  connect(&worker_, &reports::TMailWorker::Finished, this, &TMailDialog::Done);
}

reports::TMailSettings TMailDialog::Settings() const {
  reports::TMailSettings s;
  // Blanks around addresses and server are dropped; user and password are taken exactly as typed.
  s.Recipient = recipient_->text().trimmed();
  s.Sender = sender_->text().trimmed();
  s.Server = server_->text().trimmed();
  s.Port = port_->value();
  s.User = user_->text();
  s.Password = password_->text();
  return s;
}

void TMailDialog::Send() {
  const reports::TMailSettings settings = Settings();
  // Stored before the attempt, so the entries are kept even if the sending fails.
  reports::SaveMailSettings(settings, ini_path_);
  // Disabled until Done, so the button cannot start a second sending while one runs.
  send_->setEnabled(false);
  progress_->setValue(0);
  state_->setText(QStringLiteral("Die E-Mail wird gesendet ..."));
  worker_.Start(settings, message_);
}

void TMailDialog::Done(const QString& error) {
  error_ = error;
  send_->setEnabled(true);
  if (error.isEmpty()) {
    // Set before accept(), so a caller that wakes when the dialog closes already finds Sent()
    // true.
    sent_ = true;
    state_->setText(QStringLiteral("Die E-Mail wurde gesendet."));
    accept();
  } else {
    state_->setText(error);
  }
}

}  // namespace zazo::ui
