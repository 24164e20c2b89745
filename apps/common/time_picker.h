// TTimePicker: the programs' time editor. It shows hh:mm; its empty value
// is its minimum (shown as a blank), which a field link (field_link.h)
// stores as null. A time it shows lies one millisecond into its second (not
// shown, not stored), so that midnight stays a time, also while the user
// types over the hours.
//
// Keys, as every time picker of zazo's main window has them: entering an
// empty picker sets 12:00 (a change like any other: a field link stores
// it); "," types ":" (the next section); "x" or "X" empties the picker (the
// field link puts the dataset into edit mode and clears the field). A
// click selects the part under the caret (see SelectSectionOnClick).
#pragma once

#include <QDateTimeEdit>
#include <QTime>

namespace vedrix::qt {

// A click into a date or time editor selects the part (hours, minutes, day,
// month, year) under the caret, so that digits typed next replace that part
// as they do after the editor was entered with the tab key.
void SelectSectionOnClick(QDateTimeEdit* edit);

class TTimePicker : public QDateTimeEdit {
 public:
  explicit TTimePicker(QWidget* parent = nullptr);

  bool IsEmpty() const { return dateTime() == minimumDateTime(); }
  // Empties the picker as "x" does (the change goes to a field link).
  void Clear();
  void SetTime(const QTime& time);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace vedrix::qt
