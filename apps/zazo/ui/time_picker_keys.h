// The keys every time picker of the main window shares: entering an empty
// picker sets 12:00 in its field; "x" or "X" empties the picker's field
// (the dataset goes into edit first when it is not editing); digits,
// "," and ":" are read as TTypedEntry reads them (after a click the typing
// starts at the hours; an impossible time is refused with a message).
// One object serves the pickers of one dataset; pages attach their pickers.
#pragma once

#include <QObject>
#include <QTimeEdit>
#include <exception>
#include <functional>
#include <map>
#include <string>

#include "apps/common/field_data_link.h"
#include "platform/db/data_link.h"
#include "platform/db/dataset.h"

namespace zazo::ui {

class TTimePickerKeys : public QObject {
 public:
  TTimePickerKeys(vedrix::TDataSet& dataset, QObject* parent);
  ~TTimePickerKeys() override;
  // `picker` shows `field` of the dataset.
  void Attach(QTimeEdit* picker, const std::string& field);
  // Receives a failure of emptying a field (an edit the dataset refused).
  std::function<void(const std::exception& error)> OnError;
  // Receives the message of a refused typed time.
  std::function<void(const QString& message)> OnRefused;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool KeyPressed(QTimeEdit* picker, const QString& text);

  vedrix::TDataSet& dataset_;
  std::map<QObject*, std::string> fields_;
  // Starts the edit "x" makes as a typed change does: an "x" typed on a
  // record another program changed meanwhile is not taken once the record
  // is read anew.
  vedrix::TDataSource source_;
  vedrix::qt::TFieldDataLink edit_link_;
};

}  // namespace zazo::ui
