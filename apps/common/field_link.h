// Field links: bind a Qt editor to a field of a data source. Each link is a
// child object of its widget (it goes with it) and works through a
// TFieldDataLink: the widget shows the field of the current record; when the
// user changes it, the dataset goes into edit mode (when the data source
// allows automatic edits; otherwise the change is undone) and the value is
// written into the field when the editor commits (leaving a line edit,
// ticking a check box, choosing a combo entry) or when the dataset posts,
// whichever comes first, so the framework's validate, change, post and data
// events run as for any other change of the field.
//
// Bound editors: QLineEdit (edit text, length limited to a string field's
// size), QDateTimeEdit with its QDateEdit and QTimeEdit (a null value shows
// as an empty editor at its minimum), QCheckBox, QComboBox (the text of the
// chosen or typed entry), QSpinBox and QDoubleSpinBox (a null value shows as
// the empty minimum). BindField picks the link for the widget's class.
#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "apps/common/field_data_link.h"
#include "platform/db/data_link.h"

class QWidget;

namespace vedrix::qt {

class TFieldLink : public QObject {
 public:
  ~TFieldLink() override;
  TFieldDataLink& DataLink() { return link_; }
  TField* Field() const { return link_.Field(); }
  QWidget* Widget() const { return widget_; }
  // Writes a pending value into the field now (as when the editor commits).
  // A value the field refuses stays pending in the editor and goes to
  // OnError.
  void Commit();
  // Whether the user may change the field at all (a right the program
  // grants, such as an administrator's): while not, the editor stays
  // disabled whatever the dataset's state, and a change reaching it anyway
  // is undone. Allowed by default.
  void SetAllowed(bool allowed);
  bool Allowed() const { return allowed_; }
  // Receives the failures of changes the user made (a value the field
  // refuses, an edit the dataset refused); without a handler they are
  // written to Qt's warning log. A silent abort (EAbort) is not reported.
  std::function<void(const std::exception& error)> OnError;

 protected:
  TFieldLink(QWidget* widget, TDataSource* source, std::string field_name);
  // Shows the field's value (or an empty editor without a field).
  virtual void ShowValue(TField* field) = 0;
  // Writes the editor's value into the field.
  virtual void StoreValue(TField& field) = 0;
  virtual void SetEditable(bool editable) = 0;
  // Every subclass calls UserChanged on a change by the user and Commit
  // when the editor commits.
  void UserChanged();
  // Calls ShowValue with the widget's own signals blocked.
  void Refresh();
  // Joins the data source; called at the end of each subclass's
  // constructor, once its editor's signals are connected.
  void Start();

 private:
  void UpdateEditable();
  void Report(const std::exception& error);

  QWidget* widget_;
  TDataSource* source_;
  TFieldDataLink link_;
  bool allowed_ = true;
};

// Binds `widget` (one of the editors above) to `field_name` of `source`;
// the link belongs to the widget. Raises std::invalid_argument for another
// kind of widget.
TFieldLink* BindField(QWidget* widget, TDataSource* source, const std::string& field_name);

}  // namespace vedrix::qt
