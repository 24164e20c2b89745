// TPasswordDialog: the logged-in employee changes his login password. OK
// checks, in this order: the old password as stored (exact), the new one
// and its repetition equal, at least the minimum length, at most what the
// employee's LoginPasswort field holds (a longer one would be stored cut and
// no longer let him in). The first failing check is shown and the dialog
// stays open.
#pragma once

#include <functional>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "apps/common/prompt.h"
#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

class TPasswordDialog : public QDialog {
 public:
  // `min_length` is the settings' minimum, `max_length` the size of the
  // password field; a minimum above it counts as the field's size.
  TPasswordDialog(vedrix::qt::IPrompt& prompt, int min_length, int max_length, QWidget* parent = nullptr);

  QString OldPassword;  // set before the dialog is shown
  QString NewPassword;  // the accepted password once it closed with OK
  // When set, OK checks against the minimum it answers then.
  std::function<int()> MinLengthNow;

  QLineEdit* OldEdit() const { return old_; }
  QLineEdit* NewEdit() const { return new_; }
  QLineEdit* AgainEdit() const { return again_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }
  int MinLength() const { return min_length_; }

  void OkClicked();

 private:
  vedrix::qt::IPrompt& prompt_;
  int min_length_;
  int max_length_;
  QLineEdit* old_;
  QLineEdit* new_;
  QLineEdit* again_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

// The password field's size in the employee table (15 unless the open
// table says otherwise).
int PasswordFieldSize(Tdm& dm);
// The password change of the employee table's current row: the dialog gets
// his password as stored now as the old one, and the minimum length as
// stored now; on OK the row is edited, LoginPasswort set and posted, unless
// another program changed the password meanwhile. True when a new password
// was stored.
bool ChangePassword(TUiContext& context, QWidget* parent);

}  // namespace zazo::ui
