// TTaskDialog: the task dialog as a QDialog. An icon (warning, question,
// error or information), the window title, the main instruction in bold, the
// content below it, then a row of buttons: the custom buttons in the given
// order followed by the common buttons. Pressing a button closes the dialog
// with that button's id as its result; closing it otherwise answers
// mrCancel.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <vector>

#include "apps/common/prompt.h"

class QLabel;

namespace vedrix::qt {

class TTaskDialog : public QDialog {
 public:
  explicit TTaskDialog(const TTaskDialogRequest& request, QWidget* parent = nullptr);

  // The buttons in the order shown (custom first), for tests and for the
  // default focus; valid while the dialog lives.
  const std::vector<QPushButton*>& Buttons() const { return buttons_; }
  // The button that answers `id`, or null.
  QPushButton* ButtonById(int id) const;
  QLabel* IconLabel() const { return icon_; }
  QLabel* InstructionLabel() const { return instruction_; }
  QLabel* ContentLabel() const { return content_; }

  void reject() override { done(mrCancel); }

 private:
  void AddButton(int id, const QString& caption);

  QLabel* icon_ = nullptr;
  QLabel* instruction_ = nullptr;
  QLabel* content_ = nullptr;
  QWidget* button_row_ = nullptr;
  std::vector<QPushButton*> buttons_;
  std::vector<int> ids_;
};

}  // namespace vedrix::qt
