// The login page ("Anmelden"): login name, password, the login button
// ("Anmelden" / "Abmelden"), "Passwort ändern", "Programm beenden" and the
// shown employee's picture (the header's, copied here). The main window runs what the buttons and
// the password edit ask for (login, logout, the password offer); the page
// only holds the controls and tells of them.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

class TLoginPage : public TZazoPage {
 public:
  explicit TLoginPage(TUiContext& context, QWidget* parent = nullptr);

  QLineEdit* edLoginName() const { return login_name_; }
  QLineEdit* edPasswort() const { return password_; }
  QPushButton* btnLogIn() const { return login_; }
  QPushButton* btnPasswortAendern() const { return change_password_; }
  QPushButton* btnBeenden() const { return quit_; }
  QLabel* imgPicture() const { return picture_; }

  // The password edit gained the focus (edPasswortEnter).
  std::function<void()> OnPasswordEnter;

  // The controls of a logged-in user ("Abmelden", "Passwort ändern"
  // enabled, the edits empty and disabled) or of nobody.
  void ShowLoggedIn(bool logged_in);
  // Shows the shown employee's picture (a null picture: none).
  void SetPicture(const QPixmap& picture);
  void Reset() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* login_name_;
  QLineEdit* password_;
  QPushButton* login_;
  QPushButton* change_password_;
  QPushButton* quit_;
  QLabel* picture_;
};

}  // namespace zazo::ui
