/*
 * Asks for the old and the new password and stores the new one in the employee table's current
 * row. ChangePassword reads the stored password and settings, runs the dialog and then writes.
 * TPasswordDialog only checks the input and leaves the result in NewPassword. Because other
 * programs may write meanwhile, the minimum length is read again at OK, and the old password is
 * compared again around the start of the edit.
 */
#include "apps/zazo/ui/password_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "apps/common/german.h"
#include "apps/common/qt_text.h"
#include "apps/zazo/data/employees.h"
#include "apps/zazo/data/year_database.h"
#include "apps/zazo/ui/page_tools.h"
#include "platform/exceptions.h"

namespace zazo::ui {

using vedrix::qt::TMessageKind;

// The minimum is held between 0 and the maximum, so the length rules can always be met: a minimum
// of 20 with a maximum of 15 becomes 15. The inner max keeps the upper bound of clamp from falling
// below its lower one.
TPasswordDialog::TPasswordDialog(vedrix::qt::IPrompt& prompt, int min_length, int max_length, QWidget* parent)
    : QDialog(parent),
      prompt_(prompt),
      min_length_(std::clamp(min_length, 0, std::max(max_length, 0))),
      max_length_(max_length) {
  setObjectName(QStringLiteral("frmNewPassword"));
  setWindowTitle(QStringLiteral("Neues Passwort"));
  resize(346, 200);
  auto* outer = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  outer->addLayout(form);
  old_ = new QLineEdit(this);
  new_ = new QLineEdit(this);
  again_ = new QLineEdit(this);
  old_->setObjectName(QStringLiteral("txtOld"));
  new_->setObjectName(QStringLiteral("txtNew"));
  again_->setObjectName(QStringLiteral("txtNewAgain"));
  for (QLineEdit* edit : {old_, new_, again_}) {
    // Each typed character shows as "*", whatever the style's own mask.
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
  }
  form->addRow(QStringLiteral("Altes Passwort"), old_);
  form->addRow(QStringLiteral("Neues Passwort"), new_);
  form->addRow(QStringLiteral("Wiederholung Passwort"), again_);
  outer->addStretch(1);
  auto* row = new QHBoxLayout;
  outer->addLayout(row);
  row->addStretch(1);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  cancel_ = new QPushButton(QStringLiteral("Abbruch"), this);
  ok_->setObjectName(QStringLiteral("btnOk"));
  cancel_->setObjectName(QStringLiteral("btnCancel"));
  row->addWidget(ok_);
  row->addWidget(cancel_);
  ok_->setDefault(true);
  // An auto-default button takes over the Enter key when it gets the focus; switched off, Cancel
  // does not.
  cancel_->setAutoDefault(false);
  connect(ok_, &QPushButton::clicked, this, [this] { OkClicked(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  vedrix::qt::UseGermanFormats(this);
  old_->setFocus();
}

void TPasswordDialog::OkClicked() {
  // The minimum as stored when OK is pressed: another program may have
  // raised it while the dialog was open.
  if (MinLengthNow) min_length_ = std::clamp(MinLengthNow(), 0, std::max(max_length_, 0));
  QString error;
  // The caller must set OldPassword before showing the dialog. Only the first failed check is
  // reported, and the dialog stays open with the entries kept.
  if (old_->text() != OldPassword) {
    error = QStringLiteral("Das alte Passwort war nicht korrekt!");
  } else if (new_->text() != again_->text()) {
    error = QStringLiteral("Das neue Passwort und die Wiederholung stimmten nicht überein!");
  } else if (new_->text().size() < min_length_) {
    error = QStringLiteral("Das Passwort muss min. %1 Zeichen lang sein!").arg(min_length_);
  } else if (new_->text().size() > max_length_) {
    error = QStringLiteral("Das Passwort darf höchstens %1 Zeichen lang sein!").arg(max_length_);
  }
  if (!error.isEmpty()) {
    prompt_.Message(TMessageKind::mkError, error);
    return;
  }
  // Set only once all checks have passed. With a minimum of 0 the new password may be empty.
  NewPassword = new_->text();
  accept();
}

// Falls back to 15 when the table is closed, the field is missing or its size is not positive.
int PasswordFieldSize(Tdm& dm) {
  constexpr int kStoredSize = 15;
  if (!dm.tblMA.Active()) return kStoredSize;
  const vedrix::TField* field = dm.tblMA.FindField("LoginPasswort");
  return field != nullptr && field->Size() > 0 ? field->Size() : kStoredSize;
}

bool ChangePassword(TUiContext& context, QWidget* parent) {
  TZazoTable& ma = context.dm.tblMA;
  if (!ma.Active() || ma.IsEmpty()) return false;
  // The id is kept because the later checks look the password up by employee and not through the
  // table's row.
  const std::int32_t id = ma.FieldByName("MitarbeiterID").AsInteger();
  // The old password is the one stored now: another program (an
  // administrator resetting it) may have changed it since the row was read.
  const std::optional<std::string> stored = StoredPassword(id);
  if (!stored) {
    context.prompt.Message(TMessageKind::mkError, QStringLiteral("Dieser Mitarbeiter wurde inzwischen gelöscht."));
    return false;
  }
  // And the minimum length as stored now.
  RereadDatabaseSettings(context.dm);
  TPasswordDialog dialog(context.prompt, context.dm.Defs().App.MinPassLength, PasswordFieldSize(context.dm), parent);
  dialog.OldPassword = vedrix::qt::FromAnsi(*stored);
  dialog.MinLengthNow = [&context] {
    RereadDatabaseSettings(context.dm);
    return context.dm.Defs().App.MinPassLength;
  };
  if (dialog.exec() != QDialog::Accepted) return false;
  // Taken from the dialog's text, so it has been through the same conversion as what the user
  // typed.
  const std::string old_password = vedrix::qt::ToAnsi(dialog.OldPassword);
  // Changed again while the dialog was open: the password the user typed
  // as the old one no longer is, and nothing is stored.
  const auto refuse_when_changed = [&] {
    // On a difference an open edit is cancelled first, then the message is shown. EAbort makes
    // RunCommand end without a second message.
    if (StoredPassword(id) == old_password) return;
    if (ma.State() != vedrix::TDataSetState::dsBrowse) ma.Cancel();
    context.prompt.Message(TMessageKind::mkError, QStringLiteral("Das alte Passwort war nicht korrekt!"));
    throw vedrix::EAbort();
  };
  const bool stored_new = RunCommand(context.prompt, [&] {
    // Checked before the edit and again once it is open, to catch a change made between the first
    // check and Edit.
    refuse_when_changed();
    ma.Edit();
    refuse_when_changed();
    vedrix::TField& field = ma.FieldByName("LoginPasswort");
    // An empty new password is stored as a cleared field, not as an empty text.
    if (dialog.NewPassword.isEmpty()) field.Clear();
    else field.SetAsString(vedrix::qt::ToAnsi(dialog.NewPassword));
    ma.Post();
  });
  // A refused password (another employee has it) keeps the old one.
  if (!stored_new && ma.State() != vedrix::TDataSetState::dsBrowse) ma.Cancel();
  // False also when the command failed after Edit; the row has then left edit state through
  // Cancel.
  return stored_new;
}

}  // namespace zazo::ui
