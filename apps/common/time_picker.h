// TTimePicker: the programs' time editor. It shows hh:mm; its empty value
// is its minimum (shown as a blank), which a field link (field_link.h)
// stores as null. A time it shows lies one millisecond into its second (not
// shown, not stored), so that midnight stays a time, also while the user
// types over the hours.
//
// Keys, as every time picker of zazo's main window has them: entering an
// empty picker (EnteredByUser) sets 12:00 (a change like any other: a field link stores
// it); "x" or "X" empties the picker (the field link puts the dataset into
// edit mode and clears the field). Typing reads as TTypedEntry does: after
// a click it starts at the hours, "," or ":" moves to the minutes, and an
// impossible time is refused with a message (Entry().OnRefused). The picker
// is as wide as its text needs, wherever a layout puts it.
#pragma once

#include <QDateTimeEdit>
#include <QFocusEvent>
#include <QTime>

#include "apps/common/typed_entry.h"

namespace vedrix::qt {

// Whether a focus event is the user entering an editor (a click, the tab
// key, a shortcut, the program moving on), not the focus coming back to it
// when its window is active again or a pop-up or menu closes: only entering
// sets an empty time picker to 12:00.
bool EnteredByUser(const QFocusEvent& event);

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
  // How typing is read; its OnRefused shows the message of a refused time.
  TTypedEntry& Entry() const { return *entry_; }

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TTypedEntry* entry_;
};

}  // namespace vedrix::qt
