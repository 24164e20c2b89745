// TEmployeeHeader: the shown employee above every page once a user is
// logged in: "Name, Vorname - Jahrgang", his picture from the year's Bilder
// folder and under it the salutation with the name in bold. It follows the
// employee table's current row.
//
// For administrators a click on the name opens the list of every employee
// at the name's place; choosing one makes that employee's row current (the
// row itself, so two employees of one surname are both reachable).
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <functional>

#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

// A label that reports a left click.
class TClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> OnClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

class TEmployeeHeader : public QWidget {
 public:
  explicit TEmployeeHeader(TUiContext& context, QWidget* parent = nullptr);
  ~TEmployeeHeader() override;

  // Whether a user is logged in: before, the header shows nobody.
  void SetLoggedIn(bool logged_in);
  // Shows the current row again.
  void Refresh();

  TClickLabel* NameLabel() const { return name_; }
  QLabel* Picture() const { return picture_; }
  QLabel* Salutation() const { return salutation_; }
  QComboBox* EmployeeSwitch() const { return switch_; }

  // Told the shown employee's picture whenever it changes (a null picture
  // when he has none), so that other pages show it too.
  std::function<void(const QPixmap& picture)> OnPicture;

  // The administrators' switch: opens the list (only for an administrator),
  // and makes the employee of list entry `index` current.
  void OpenSwitch();
  void ChooseEmployee(int index);

 private:
  void ShowPicture(const QPixmap& picture);

  TUiContext& context_;
  vedrix::TDataSource source_;
  bool logged_in_ = false;
  TClickLabel* name_;
  QLabel* picture_;
  QLabel* salutation_;
  QComboBox* switch_;
};

}  // namespace zazo::ui
