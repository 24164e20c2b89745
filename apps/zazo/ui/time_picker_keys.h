// The keys every time picker of the main window shares: entering an empty
// picker sets 12:00 in its field; "," types ":"; "x" or "X" empties the
// picker's field (the dataset goes into edit first when it is not editing);
// a click selects the part under the caret for the digits typed next.
// One object serves the pickers of one dataset; pages attach their pickers.
#pragma once

#include <QObject>
#include <QTimeEdit>
#include <exception>
#include <functional>
#include <map>
#include <string>

#include "platform/db/dataset.h"

namespace zazo::ui {

class TTimePickerKeys : public QObject {
 public:
  TTimePickerKeys(vedrix::TDataSet& dataset, QObject* parent) : QObject(parent), dataset_(dataset) {}
  // `picker` shows `field` of the dataset.
  void Attach(QTimeEdit* picker, const std::string& field);
  // Receives a failure of emptying a field (an edit the dataset refused).
  std::function<void(const std::exception& error)> OnError;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool KeyPressed(QTimeEdit* picker, const QString& text, Qt::KeyboardModifiers modifiers);

  vedrix::TDataSet& dataset_;
  std::map<QObject*, std::string> fields_;
};

}  // namespace zazo::ui
