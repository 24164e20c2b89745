// TTypedEntry: what a user types into a date or time editor, read the way
// an office user types it. The digits go into the editor's parts (hours and
// minutes, or day, month and year) from the part the typing starts in; a
// part moves on to the next once it is full (two digits, four for the year,
// or, but for the last part, one digit that no second one can follow, as
// "9" for the hours); a
// typed ",", ":" or "." moves on at once (before any digit: to the second
// part). A click into the editor's text starts the next typing at its first
// part, wherever the click lands.
//
// The editor shows what is typed; it takes each value that is already a
// real date or time as it goes (so a command run by a click elsewhere sees
// it). A part out of its range ("24" hours, "60" minutes, month "13") or a
// date that does not exist ("31.02.2026") is refused as soon as it is
// typed (a date once its typing ends): the editor goes back to the value it
// had when the typing began and OnRefused receives a German message; the
// digits and separators that follow go nowhere until the user starts again
// (a click, another key, the focus back after the message). Qt's own
// typing would drop the digit or move the day silently instead.
//
// The typing ends with its last part, with Return, Enter, Tab, a cursor
// key, a click or when the editor loses the focus; Backspace takes back the
// last digit of the current part.
//
// Formats understood: parts "hh" (or "h", "HH"), "mm", "ss", "dd", "MM",
// "yyyy" with any other characters between them. An editor with another
// format keeps Qt's own typing. Thread-compatible: the program's main
// thread.
#pragma once

#include <QDateTime>
#include <QDateTimeEdit>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

namespace vedrix::qt {

class TTypedEntry : public QObject {
 public:
  // Installs the rule on `edit` (the rule is a child of the editor); a
  // second call answers the rule already installed.
  static TTypedEntry* Attach(QDateTimeEdit* edit);
  // The rule of `edit`, or null.
  static TTypedEntry* Of(const QDateTimeEdit* edit);

  // Ends a typing in progress (as leaving the editor does): true when the
  // editor now holds what was typed or nothing was being typed, false when
  // the typing was refused (OnRefused has been told).
  bool Finish();
  // Whether digits have been typed that the typing has not ended yet.
  bool Typing() const { return typing_; }

  // Receives the message of a refused typing; without a handler it goes to
  // Qt's warning log.
  std::function<void(const QString& message)> OnRefused;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TPart {
    QDateTimeEdit::Section Kind;
    int Digits;          // at most
    int Low, High;       // the part's own range
    QString After;       // the characters that follow it in the format
  };

  explicit TTypedEntry(QDateTimeEdit* edit);
  // Reads the editor's format into parts_; false when it is not one the
  // rule reads.
  bool ReadFormat();
  bool Key(int key, const QString& text, Qt::KeyboardModifiers modifiers);
  void Begin();
  void Digit(int digit);
  void Separator();
  // The current part is complete: checked, then the next part (or the end).
  bool CompletePart();
  void Show();
  QString Text() const;
  QDateTime Composed(bool* valid) const;
  bool Refuse();
  void SelectPart(int part);

  QDateTimeEdit* edit_;
  QObject* editor_object_;     // the same editor, asked what it still is while it is destroyed
  QString prefix_;             // characters before the first part
  std::vector<TPart> parts_;   // empty: the format is not one the rule reads
  std::vector<int> values_;    // per part, while typing
  QDateTime start_;            // the editor's value when the typing began
  QString typed_;              // the digits typed into the current part
  int part_ = 0;
  bool moved_ = false;         // the typing has moved past its first part
  bool typing_ = false;
  bool refused_ = false;       // a typing was refused; its remaining keys go nowhere
};

}  // namespace vedrix::qt
