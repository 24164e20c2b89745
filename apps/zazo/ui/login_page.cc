/*
 * Builds the login form and switches it between its logged-in and logged-out look; it checks no
 * password itself. Enter leads from the name to the password and from there to the login button,
 * whose click is left to whoever connects to it.
 */
#include "apps/zazo/ui/login_page.h"

#include "apps/zazo/ui/options_commands.h"
#include "apps/zazo/ui/page_tools.h"

#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>

namespace zazo::ui {

TLoginPage::TLoginPage(TUiContext& context, QWidget* parent)
    : TZazoPage(context, parent),
      login_name_(new QLineEdit),
      password_(new QLineEdit),
      login_(new QPushButton(QStringLiteral("Anmelden"))),
      change_password_(new QPushButton(QString::fromUtf8("Passwort ändern"))),
      quit_(new QPushButton(QStringLiteral("Programm beenden"))),
      picture_(new QLabel) {
  login_name_->setObjectName(QStringLiteral("edLoginName"));
  password_->setObjectName(QStringLiteral("edPasswort"));
  password_->setEchoMode(QLineEdit::Password);
  login_->setObjectName(QStringLiteral("btnLogIn"));
  login_->setDefault(true);
  change_password_->setObjectName(QStringLiteral("btnPasswortAendern"));
  // The starting state matches ShowLoggedIn(false): nobody is logged in, so there is no password
  // to change.
  change_password_->setEnabled(false);
  quit_->setObjectName(QStringLiteral("btnBeenden"));
  picture_->setObjectName(QStringLiteral("imgPicture"));
  picture_->setFixedSize(120, 150);
  picture_->setFrameShape(QFrame::StyledPanel);
  picture_->setAlignment(Qt::AlignCenter);
  // QLineEdit has no signal for gaining the focus, so the page watches the edit's events in
  // eventFilter.
  password_->installEventFilter(this);

  auto* box = new QGroupBox(QStringLiteral("Anmeldung"));
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Benutzername:"), login_name_);
  form->addRow(QStringLiteral("Passwort:"), password_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(login_);
  buttons->addWidget(change_password_);
  form->addRow(buttons);
  box->setLayout(form);
  box->setFixedWidth(380);

  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(box);
  row->addSpacing(24);
  row->addWidget(picture_);
  row->addStretch();
  auto* column = new QVBoxLayout(this);
  column->addStretch();
  column->addLayout(row);
  column->addStretch();
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new TProgramCommands(context));
  bottom->addStretch();
  bottom->addWidget(quit_);
  column->addLayout(bottom);
  connect(login_name_, &QLineEdit::returnPressed, password_, [this] { password_->setFocus(); });
  // Enter goes through click(), so it raises the same clicked signal as the mouse.
  connect(password_, &QLineEdit::returnPressed, login_, &QPushButton::click);
}

void TLoginPage::SetPicture(const QPixmap& picture) {
  ShowScaledPicture(*picture_, picture);
}

void TLoginPage::ShowLoggedIn(bool logged_in) {
  for (QLineEdit* edit : {login_name_, password_}) {
    // Both directions clear the edits, so a typed password stays neither after login nor after
    // logout.
    edit->clear();
    edit->setEnabled(!logged_in);
  }
  login_->setText(logged_in ? QStringLiteral("Abmelden") : QStringLiteral("Anmelden"));
  change_password_->setEnabled(logged_in);
}

// Only the picture goes; the edits and buttons keep their state until ShowLoggedIn.
void TLoginPage::Reset() { picture_->clear(); }

bool TLoginPage::eventFilter(QObject* watched, QEvent* event) {
  // The event is passed on afterwards, so the edit still takes the focus. Qt also sends FocusIn
  // when the window becomes active again, so the callback must bear repeated calls.
  if (watched == password_ && event->type() == QEvent::FocusIn && OnPasswordEnter) OnPasswordEnter();
  return TZazoPage::eventFilter(watched, event);
}

}  // namespace zazo::ui
