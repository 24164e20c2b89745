#include "apps/zazo/ui/time_picker_keys.h"

#include <QKeyEvent>

#include "apps/common/time_picker.h"
#include "apps/common/typed_entry.h"
#include "platform/db/field.h"
#include "platform/exceptions.h"

namespace zazo::ui {

TTimePickerKeys::TTimePickerKeys(vedrix::TDataSet& dataset, QObject* parent)
    : QObject(parent), dataset_(dataset), source_(&dataset) {
  edit_link_.SetDataSource(&source_);
}

TTimePickerKeys::~TTimePickerKeys() { edit_link_.SetDataSource(nullptr); }

void TTimePickerKeys::Attach(QTimeEdit* picker, const std::string& field) {
  fields_[picker] = field;
  picker->installEventFilter(this);
  // Installed after this filter, so that it reads the digits first.
  vedrix::qt::TTypedEntry::Attach(picker)->OnRefused = [this](const QString& message) {
    if (OnRefused) OnRefused(message);
  };
}

bool TTimePickerKeys::KeyPressed(QTimeEdit* picker, const QString& text) {
  if (text.compare(QStringLiteral("x"), Qt::CaseInsensitive) != 0) return false;
  if (!dataset_.Active() || dataset_.IsEmpty()) return true;
  try {
    edit_link_.SetFieldName(fields_.at(picker));
    // Not taken when the dataset does not edit, or edits the record read
    // anew after another program changed it: the picker shows it as stored.
    if (!edit_link_.EditForChange()) return true;
    dataset_.FieldByName(fields_.at(picker)).Clear();
  } catch (const vedrix::EAbort&) {
    // Refused and explained already.
  } catch (const std::exception& error) {
    if (OnError) OnError(error);
  }
  return true;
}

bool TTimePickerKeys::eventFilter(QObject* watched, QEvent* event) {
  auto* picker = qobject_cast<QTimeEdit*>(watched);
  if (picker == nullptr || fields_.count(watched) == 0) return QObject::eventFilter(watched, event);
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    return KeyPressed(picker, key->text());
  }
  if (event->type() == QEvent::FocusIn && picker->dateTime() == picker->minimumDateTime() && !picker->isReadOnly() &&
      vedrix::qt::EnteredByUser(*static_cast<QFocusEvent*>(event))) {
    // An empty picker the user enters starts at noon: a change like a typed
    // one, which the field link stores (or, when the dataset refuses to
    // edit, takes back). Not when the focus only comes back to it (after a
    // message, a cancel, another window): that would start an edit nobody
    // asked for. One millisecond into the second, as the link shows times.
    picker->setTime(QTime(12, 0, 0, 1));
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zazo::ui
