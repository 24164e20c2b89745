#include "apps/common/time_picker.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include "apps/common/german.h"

namespace vedrix::qt {

namespace {

// Watches the editor and its text field (where a click lands) and selects
// the section the click put the caret into, once the click is over.
class TSectionClickRule : public QObject {
 public:
  explicit TSectionClickRule(QDateTimeEdit* edit) : QObject(edit), edit_(edit) {
    edit->installEventFilter(this);
    if (QLineEdit* text = edit->findChild<QLineEdit*>()) text->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      // The press placed the caret; the release would only end a drag.
      QMetaObject::invokeMethod(this, [this] { SelectUnderCaret(); }, Qt::QueuedConnection);
      SelectUnderCaret();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void SelectUnderCaret() {
    QLineEdit* text = edit_->findChild<QLineEdit*>();
    if (text == nullptr || text->hasSelectedText() || edit_->isReadOnly()) return;
    const QDateTimeEdit::Section section = edit_->currentSection();
    if (section != QDateTimeEdit::NoSection) edit_->setSelectedSection(section);
  }

  QDateTimeEdit* edit_;
};

}  // namespace

bool EnteredByUser(const QFocusEvent& event) {
  switch (event.reason()) {
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason: return false;
    default: return true;
  }
}

void SelectSectionOnClick(QDateTimeEdit* edit) {
  // Once per editor (the rule has no meta-object of its own to look for).
  static const char* const kInstalled = "vedrixSectionClickRule";
  if (edit->property(kInstalled).toBool()) return;
  edit->setProperty(kInstalled, true);
  new TSectionClickRule(edit);
}

TTimePicker::TTimePicker(QWidget* parent) : QDateTimeEdit(parent) {
  setLocale(GermanLocale());
  setDisplayFormat(kGermanTimeFormat);
  setSpecialValueText(QStringLiteral(" "));
  setCurrentSection(QDateTimeEdit::HourSection);
  setDateTime(minimumDateTime());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  entry_ = TTypedEntry::Attach(this);
}

void TTimePicker::Clear() {
  setDateTime(minimumDateTime());
  emit editingFinished();
}

void TTimePicker::SetTime(const QTime& time) {
  // As the field link shows a time: one millisecond into its second.
  setTime(QTime(time.hour(), time.minute(), time.second(), 1));
}

void TTimePicker::focusInEvent(QFocusEvent* event) {
  if (IsEmpty() && !isReadOnly() && EnteredByUser(*event)) SetTime(QTime(12, 0));
  QDateTimeEdit::focusInEvent(event);
}

void TTimePicker::keyPressEvent(QKeyEvent* event) {
  if (event->text().compare(QStringLiteral("x"), Qt::CaseInsensitive) == 0) {
    event->accept();
    if (!isReadOnly()) Clear();
    return;
  }
  QDateTimeEdit::keyPressEvent(event);
}

}  // namespace vedrix::qt
