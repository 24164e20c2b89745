#include "apps/common/typed_entry.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTimer>

namespace vedrix::qt {

namespace {

const char* const kRuleProperty = "vedrixTypedEntry";

QLineEdit* TextOf(const QDateTimeEdit* edit) { return edit->findChild<QLineEdit*>(); }

bool IsTime(QDateTimeEdit::Section kind) {
  return kind == QDateTimeEdit::HourSection || kind == QDateTimeEdit::MinuteSection ||
         kind == QDateTimeEdit::SecondSection;
}

}  // namespace

TTypedEntry::TTypedEntry(QDateTimeEdit* edit) : QObject(edit), edit_(edit), editor_object_(edit) {
  edit->setProperty(kRuleProperty, QVariant::fromValue(static_cast<QObject*>(this)));
  edit->installEventFilter(this);
  if (QLineEdit* text = TextOf(edit)) text->installEventFilter(this);
}

TTypedEntry* TTypedEntry::Attach(QDateTimeEdit* edit) {
  if (TTypedEntry* rule = Of(edit)) return rule;
  return new TTypedEntry(edit);
}

TTypedEntry* TTypedEntry::Of(const QDateTimeEdit* edit) {
  return dynamic_cast<TTypedEntry*>(edit->property(kRuleProperty).value<QObject*>());
}

bool TTypedEntry::ReadFormat() {
  // The format is read at each start: a page may give the editor its
  // German format after the rule was installed.
  parts_.clear();
  prefix_.clear();
  const QString format = edit_->displayFormat();
  for (int i = 0; i < format.size();) {
    const QChar c = format[i];
    int run = 1;
    while (i + run < format.size() && format[i + run] == c) ++run;
    TPart part{QDateTimeEdit::NoSection, 2, 0, 0, {}};
    switch (c.unicode()) {
      case 'h':
      case 'H': part = {QDateTimeEdit::HourSection, 2, 0, 23, {}}; break;
      case 'm': part = {QDateTimeEdit::MinuteSection, 2, 0, 59, {}}; break;
      case 's': part = {QDateTimeEdit::SecondSection, 2, 0, 59, {}}; break;
      case 'd': part = {QDateTimeEdit::DaySection, 2, 1, 31, {}}; break;
      case 'M': part = {QDateTimeEdit::MonthSection, 2, 1, 12, {}}; break;
      case 'y': part = {QDateTimeEdit::YearSection, 4, 1, 9999, {}}; break;
      case 'A': case 'a': case 'z': case 't': case '\'':
        parts_.clear();  // names, fractions, zones, quotes: Qt's own typing
        return false;
      default: break;
    }
    if (part.Kind == QDateTimeEdit::NoSection) {
      (parts_.empty() ? prefix_ : parts_.back().After) += format.mid(i, run);
    } else {
      // Two-digit years and month or day names are not typed digit by digit.
      if ((run > 2 && part.Kind != QDateTimeEdit::YearSection) ||
          (part.Kind == QDateTimeEdit::YearSection && run != 4)) {
        parts_.clear();
        return false;
      }
      parts_.push_back(part);
    }
    i += run;
  }
  return !parts_.empty();
}

void TTypedEntry::Begin() {
  if (!ReadFormat()) return;
  start_ = edit_->dateTime();
  values_.clear();
  for (const TPart& part : parts_) {
    switch (part.Kind) {
      case QDateTimeEdit::HourSection: values_.push_back(start_.time().hour()); break;
      case QDateTimeEdit::MinuteSection: values_.push_back(start_.time().minute()); break;
      case QDateTimeEdit::SecondSection: values_.push_back(start_.time().second()); break;
      case QDateTimeEdit::DaySection: values_.push_back(start_.date().day()); break;
      case QDateTimeEdit::MonthSection: values_.push_back(start_.date().month()); break;
      default: values_.push_back(start_.date().year()); break;
    }
  }
  part_ = 0;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (parts_[i].Kind == edit_->currentSection()) part_ = static_cast<int>(i);
  }
  typed_.clear();
  moved_ = false;
  typing_ = true;
}

QDateTime TTypedEntry::Composed(bool* valid) const {
  QDate date = start_.date();
  int hour = start_.time().hour(), minute = start_.time().minute(), second = 0;
  int year = date.year(), month = date.month(), day = date.day();
  bool has_time = false;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const int value = values_[i];
    switch (parts_[i].Kind) {
      case QDateTimeEdit::HourSection: hour = value; has_time = true; break;
      case QDateTimeEdit::MinuteSection: minute = value; has_time = true; break;
      case QDateTimeEdit::SecondSection: second = value; has_time = true; break;
      case QDateTimeEdit::DaySection: day = value; break;
      case QDateTimeEdit::MonthSection: month = value; break;
      default: year = value; break;
    }
  }
  // Times keep one millisecond into their second, as every time editor of
  // the programs does, so that a typed midnight is a time and not the
  // editor's empty minimum.
  const QTime time = has_time ? QTime(hour, minute, second, 1) : start_.time();
  date = QDate(year, month, day);
  const QDateTime result(date, time);
  *valid = date.isValid() && time.isValid() && result >= edit_->minimumDateTime() &&
           result <= edit_->maximumDateTime();
  return result;
}

QString TTypedEntry::Text() const {
  QString text = prefix_;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (static_cast<int>(i) == part_ && !typed_.isEmpty()) {
      text += typed_;
    } else {
      text += QStringLiteral("%1").arg(values_[i], parts_[i].Digits, 10, QLatin1Char('0'));
    }
    text += parts_[i].After;
  }
  return text;
}

void TTypedEntry::SelectPart(int part) {
  if (part < 0 || part >= static_cast<int>(parts_.size())) return;
  edit_->setCurrentSection(parts_[static_cast<std::size_t>(part)].Kind);
  edit_->setSelectedSection(parts_[static_cast<std::size_t>(part)].Kind);
}

void TTypedEntry::Show() {
  bool valid = false;
  const QDateTime value = Composed(&valid);
  if (valid) {
    // A real date or time: the editor takes it now (and shows it again over
    // a text shown before).
    edit_->setDateTime(value);
    SelectPart(part_);
    return;
  }
  // Not (yet) a date, as day 31 before its month is typed: shown as typed,
  // the editor's value stays.
  QLineEdit* line = TextOf(edit_);
  if (line == nullptr) return;
  const QString text = Text();
  const QSignalBlocker block(line);
  line->setText(text);
  int from = static_cast<int>(prefix_.size());
  for (std::size_t i = 0; i < static_cast<std::size_t>(part_); ++i) {
    from += parts_[i].Digits + static_cast<int>(parts_[i].After.size());
  }
  const int length = typed_.isEmpty() ? parts_[static_cast<std::size_t>(part_)].Digits : typed_.size();
  line->setSelection(from, length);
}

void TTypedEntry::Digit(int digit) {
  typed_ += QChar(u'0' + digit);
  const TPart& part = parts_[static_cast<std::size_t>(part_)];
  const int value = typed_.toInt();
  values_[static_cast<std::size_t>(part_)] = value;
  // A digit that no second one can follow fills its part ("9" hours are
  // 09), but not in the last part, where "7" waits for a second digit
  // ("75" minutes are refused, not read as 07).
  const bool last = part_ + 1 >= static_cast<int>(parts_.size());
  if (typed_.size() >= part.Digits || (!last && value * 10 > part.High)) {
    CompletePart();
  } else {
    Show();
  }
}

void TTypedEntry::Separator() {
  if (!typed_.isEmpty()) {
    CompletePart();
    return;
  }
  // Right after a part filled up the typing stands at the next part
  // already; before any digit the separator moves on to the second part.
  if (moved_ || part_ + 1 >= static_cast<int>(parts_.size())) return;
  ++part_;
  moved_ = true;
  Show();
}

bool TTypedEntry::CompletePart() {
  const TPart& part = parts_[static_cast<std::size_t>(part_)];
  if (!typed_.isEmpty()) {
    const int value = typed_.toInt();
    values_[static_cast<std::size_t>(part_)] = value;
    if (value < part.Low || value > part.High) return Refuse();
    typed_.clear();
  }
  if (part_ + 1 >= static_cast<int>(parts_.size())) {
    const bool taken = Finish();
    // The next typing starts at the first part again.
    if (taken) SelectPart(0);
    return taken;
  }
  ++part_;
  moved_ = true;
  Show();
  return true;
}

bool TTypedEntry::Finish() {
  if (!typing_) return true;
  if (!typed_.isEmpty()) {
    const TPart& part = parts_[static_cast<std::size_t>(part_)];
    const int value = typed_.toInt();
    values_[static_cast<std::size_t>(part_)] = value;
    if (value < part.Low || value > part.High) return Refuse();
    typed_.clear();
  }
  bool valid = false;
  const QDateTime value = Composed(&valid);
  if (!valid) return Refuse();
  typing_ = false;
  edit_->setDateTime(value);
  return true;
}

bool TTypedEntry::Refuse() {
  typed_.clear();
  const QString shown = Text();
  bool has_date = false;
  for (const TPart& part : parts_) has_date = has_date || !IsTime(part.Kind);
  typing_ = false;
  refused_ = true;
  edit_->setDateTime(start_);
  SelectPart(0);
  const QString message = has_date ? QString::fromUtf8("„%1“ ist kein gültiges Datum.").arg(shown)
                                   : QString::fromUtf8("„%1“ ist keine gültige Uhrzeit.").arg(shown);
  if (OnRefused) OnRefused(message);
  else qWarning("%s", qPrintable(message));
  return false;
}

bool TTypedEntry::Key(int key, const QString& text, Qt::KeyboardModifiers modifiers) {
  if (!edit_->isEnabled() || edit_->isReadOnly()) return false;
  if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const bool digit = text.size() == 1 && text[0] >= u'0' && text[0] <= u'9';
  const bool separator = text == QStringLiteral(",") || text == QStringLiteral(":") || text == QStringLiteral(".");
  if (digit || separator) {
    // The rest of a refused typing goes nowhere: the editor keeps the value
    // it had until the user starts again (a click, another key, the focus
    // back after the message).
    if (refused_) return true;
    if (!typing_) Begin();
    if (!typing_) return false;  // a format the rule does not read
    if (digit) Digit(text[0].unicode() - u'0');
    else Separator();
    return true;
  }
  refused_ = false;
  if (!typing_) return false;
  if (key == Qt::Key_Backspace && !typed_.isEmpty()) {
    typed_.chop(1);
    if (!typed_.isEmpty()) {
      values_[static_cast<std::size_t>(part_)] = typed_.toInt();
    }
    Show();
    return true;
  }
  if (key == Qt::Key_Escape) {
    // Leaving without taking anything.
    typing_ = false;
    edit_->setDateTime(start_);
    return false;
  }
  // Any other key ends the typing first and then does what it does.
  Finish();
  return false;
}

bool TTypedEntry::eventFilter(QObject* watched, QEvent* event) {
  // While the editor is destroyed (its focus going as its widget part
  // ends), it is no longer a date editor: nothing to do.
  if (qobject_cast<QDateTimeEdit*>(editor_object_) == nullptr) return QObject::eventFilter(watched, event);
  if (watched == editor_object_) {
    switch (event->type()) {
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (Key(key->key(), key->text(), key->modifiers())) return true;
        break;
      }
      case QEvent::FocusOut: Finish(); break;
      case QEvent::FocusIn:
        typing_ = false;
        refused_ = false;
        break;
      default: break;
    }
    return QObject::eventFilter(watched, event);
  }
  if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    Finish();
  } else if (event->type() == QEvent::MouseButtonRelease &&
             static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !edit_->isReadOnly()) {
    // Wherever the click lands, the next typing starts at the first part
    // (again once the text field has handled the release itself).
    typing_ = false;
    refused_ = false;
    if (!ReadFormat()) return QObject::eventFilter(watched, event);
    SelectPart(0);
    QTimer::singleShot(0, this, [this] {
      if (!typing_) SelectPart(0);
    });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vedrix::qt
