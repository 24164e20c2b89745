// The field links of the editors the programs use.
#include "apps/common/field_link.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QAbstractSpinBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <stdexcept>

#include "apps/common/german.h"
#include "apps/common/qt_text.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/exceptions.h"

namespace vedrix::qt {

// The link only stores its settings here and joins the data source in Start: while this
// constructor runs the subclass is not built yet, so ShowValue and SetEditable could not reach it.
// With the widget as QObject parent, the link is deleted together with it.
TFieldLink::TFieldLink(QWidget* widget, TDataSource* source, std::string field_name)
    : QObject(widget), widget_(widget), source_(source) {
  link_.SetFieldName(std::move(field_name));
}

// The handlers are set before the data source, so that no notice caused by joining is missed.
// UpdateEditable and Refresh then run in any case, which gives the editor its first state even if
// joining fires nothing.
void TFieldLink::Start() {
  link_.OnDataChange = [this] { Refresh(); };
  link_.OnUpdateData = [this] {
    if (Field() != nullptr) StoreValue(*Field());
  };
  link_.OnEditingChange = [this] { UpdateEditable(); };
  link_.OnActiveChange = [this] { UpdateEditable(); };
  link_.SetDataSource(source_);
  UpdateEditable();
  Refresh();
}

TFieldLink::~TFieldLink() {
  // By now the subclass part is destroyed, so a notice fired while leaving the data source must
  // not reach ShowValue, StoreValue or SetEditable. The handlers therefore go first and the source
  // last.
  link_.OnDataChange = nullptr;
  link_.OnUpdateData = nullptr;
  link_.OnEditingChange = nullptr;
  link_.OnActiveChange = nullptr;
  link_.SetDataSource(nullptr);
}

void TFieldLink::Refresh() {
  // Setters such as setValue, setDateTime and setEditText emit the same signals as the user's
  // typing, and those are connected to UserChanged. Without the blocker, merely showing another
  // record would try to start an edit.
  QSignalBlocker block(widget_);
  ShowValue(Field());
}

void TFieldLink::SetAllowed(bool allowed) {
  allowed_ = allowed;
  UpdateEditable();
}

void TFieldLink::UpdateEditable() {
  widget_->setEnabled(allowed_ && Field() != nullptr);
  SetEditable(link_.CanModify());
}

void TFieldLink::Report(const std::exception& error) {
  if (OnError) OnError(error);
  else qWarning("%s", error.what());
}

// Only marks the change as pending; the value is read from the editor later, when OnUpdateData
// calls StoreValue. `editing` stays false when EditForChange throws, so an aborted or failed edit
// ends in the same Refresh as a plain refusal.
void TFieldLink::UserChanged() {
  if (!allowed_) {
    Refresh();
    return;
  }
  bool editing = false;
  try {
    editing = link_.EditForChange();
  } catch (const EAbort&) {
  } catch (const std::exception& error) {
    Report(error);
  }
  if (editing) {
    link_.Modified();
  } else {
    // The dataset did not go into edit mode, or it did on the record read
    // anew because another user changed it: the editor shows the field
    // again (as stored now), and only what the user changes from here on
    // is taken.
    Refresh();
  }
}

void TFieldLink::Commit() {
  // editingFinished also fires when the user merely leaves the editor, so without a pending change
  // nothing is written and tabbing through a form leaves the fields alone.
  if (!link_.IsModified() || !link_.Active()) return;
  try {
    link_.UpdateRecord();
  } catch (const EAbort&) {
  } catch (const std::exception& error) {
    // The value stays in the editor, still pending, for the user to mend.
    Report(error);
  }
}

namespace {

bool IsStringField(const TField& field) {
  return field.DataType() == TFieldType::ftString || field.DataType() == TFieldType::ftFixedChar ||
         field.DataType() == TFieldType::ftWideString;
}

class TLineEditLink : public TFieldLink {
 public:
  TLineEditLink(QLineEdit* edit, TDataSource* source, std::string name)
      : TFieldLink(edit, source, std::move(name)), edit_(edit) {
    connect(edit_, &QLineEdit::textEdited, this, [this] { UserChanged(); });
    connect(edit_, &QLineEdit::editingFinished, this, [this] { Commit(); });
    Start();
  }

 protected:
  void ShowValue(TField* field) override {
    if (field == nullptr) {
      edit_->clear();
      return;
    }
    // Set on every show and before the text, so that the limit of an earlier field does not cut
    // the new value. A string field of size 30 allows 30 characters; a number, a memo or a size of
    // 0 gets 32767, QLineEdit's own default.
    edit_->setMaxLength(IsStringField(*field) && field->Size() > 0 ? field->Size() : 32767);
    // A memo shows its text; other fields their edit text while the
    // dataset edits, else their display text.
    if (IsMemo(*field)) {
      edit_->setText(FromAnsi(field->AsString()));
      return;
    }
    edit_->setText(FromAnsi(DataLink().Editing() ? field->Text() : field->DisplayText()));
  }
  void StoreValue(TField& field) override {
    if (IsMemo(field)) {
      field.SetAsString(ToAnsi(edit_->text()));
    } else {
      field.SetText(ToAnsi(edit_->text()));
    }
  }
  static bool IsMemo(const TField& field) {
    return field.DataType() == TFieldType::ftMemo || field.DataType() == TFieldType::ftFmtMemo;
  }
  void SetEditable(bool editable) override { edit_->setReadOnly(!editable); }

 private:
  QLineEdit* edit_;
};

// A null value is the editor at its minimum, shown as a blank.
class TDateTimeEditLink : public TFieldLink {
 public:
  TDateTimeEditLink(QDateTimeEdit* edit, TDataSource* source, std::string name)
      : TFieldLink(edit, source, std::move(name)), edit_(edit) {
    // Qt shows the special text in place of the value at the minimum, and an empty string means
    // there is none, so a single space gives the blank look. A text set beforehand is kept.
    if (edit_->specialValueText().isEmpty()) edit_->setSpecialValueText(QStringLiteral(" "));
    connect(edit_, &QDateTimeEdit::dateTimeChanged, this, [this] { UserChanged(); });
    connect(edit_, &QDateTimeEdit::editingFinished, this, [this] { Commit(); });
    Start();
  }

 protected:
  void ShowValue(TField* field) override {
    if (field == nullptr || field->IsNull()) {
      edit_->setDateTime(edit_->minimumDateTime());
      return;
    }
    double value = field->AsDateTime();
    switch (field->DataType()) {
      case TFieldType::ftTime: {
        // The editor keeps its times one millisecond into the second, which
        // it does not show and does not store: midnight stays apart from its
        // minimum (the empty value), also while the user types the hours.
        QTime time = TimeFromDateTime(value);
        // Midnight, 00:00:00.000, becomes 00:00:00.001, and 08:30 becomes 08:30:00.001. An editor
        // that shows milliseconds is left alone, as the added one would be visible there.
        if (time.msec() == 0 && !(edit_->displayedSections() & QDateTimeEdit::MSecSection)) {
          time = QTime(time.hour(), time.minute(), time.second(), 1);
        }
        edit_->setTime(time);
        break;
      }
      case TFieldType::ftDate: edit_->setDate(DateFromDateTime(value)); break;
      default: edit_->setDateTime(QDateTime(DateFromDateTime(value), TimeFromDateTime(value))); break;
    }
  }
  void StoreValue(TField& field) override {
    // The minimum stands for no value, so it clears the field. The test comes before the switch
    // and so holds for dates, times and both together.
    if (edit_->dateTime() == edit_->minimumDateTime()) {
      field.Clear();
      return;
    }
    switch (field.DataType()) {
      case TFieldType::ftTime: field.SetAsDateTime(DateTimeFromQt(QDate(), ShownTime())); break;
      case TFieldType::ftDate: field.SetAsDateTime(DateTimeFromQt(edit_->date(), QTime())); break;
      default: field.SetAsDateTime(DateTimeFromQt(edit_->date(), edit_->time())); break;
    }
  }
  void SetEditable(bool editable) override { edit_->setReadOnly(!editable); }

 private:
  // The editor's time to the precision it shows.
  QTime ShownTime() const {
    // Drops the millisecond that ShowValue added: with hh:mm shown, 08:30:00.001 is stored as
    // 08:30:00.000; with seconds shown, 08:30:15.001 becomes 08:30:15.000.
    const QTime time = edit_->time();
    const QDateTimeEdit::Sections sections = edit_->displayedSections();
    if (sections & QDateTimeEdit::MSecSection) return time;
    if (sections & QDateTimeEdit::SecondSection) return QTime(time.hour(), time.minute(), time.second());
    return QTime(time.hour(), time.minute());
  }

  QDateTimeEdit* edit_;
};

class TCheckBoxLink : public TFieldLink {
 public:
  TCheckBoxLink(QCheckBox* box, TDataSource* source, std::string name)
      : TFieldLink(box, source, std::move(name)), box_(box) {
    // A click is a finished entry, so it is committed at once. UserChanged has to come first,
    // because Commit skips a link that is not marked as modified.
    connect(box_, &QCheckBox::clicked, this, [this] {
      UserChanged();
      Commit();
    });
    Start();
  }

 protected:
  void ShowValue(TField* field) override { box_->setChecked(field != nullptr && !field->IsNull() && field->AsBoolean()); }
  void StoreValue(TField& field) override { field.SetAsBoolean(box_->isChecked()); }
  // A check box has no read-only mode: it takes no clicks instead.
  void SetEditable(bool editable) override { box_->setAttribute(Qt::WA_TransparentForMouseEvents, !editable); }

 private:
  QCheckBox* box_;
};

class TComboBoxLink : public TFieldLink {
 public:
  TComboBoxLink(QComboBox* combo, TDataSource* source, std::string name)
      : TFieldLink(combo, source, std::move(name)), combo_(combo) {
    // currentTextChanged reports typed and chosen text alike; activated then commits a chosen
    // entry. Text typed into an editable box stays pending until an entry is activated or the
    // dataset posts.
    connect(combo_, &QComboBox::currentTextChanged, this, [this] { UserChanged(); });
    connect(combo_, &QComboBox::activated, this, [this] { Commit(); });
    Start();
  }

 protected:
  void ShowValue(TField* field) override {
    QString text = field != nullptr ? FromAnsi(field->Text()) : QString();
    if (combo_->isEditable()) {
      combo_->setEditText(text);
    } else {
      // findText gives -1 when no entry matches, and setCurrentIndex(-1) clears the selection, so
      // a value outside the list shows no entry rather than the previous record's.
      combo_->setCurrentIndex(combo_->findText(text));
    }
  }
  void StoreValue(TField& field) override { field.SetText(ToAnsi(combo_->currentText())); }
  void SetEditable(bool editable) override { combo_->setAttribute(Qt::WA_TransparentForMouseEvents, !editable); }

 private:
  QComboBox* combo_;
};

// Spin boxes: a null value is the minimum shown as a blank.
template <typename Spin>
class TSpinBoxLink : public TFieldLink {
 public:
  TSpinBoxLink(Spin* spin, TDataSource* source, std::string name)
      : TFieldLink(spin, source, std::move(name)), spin_(spin) {
    if (spin_->specialValueText().isEmpty()) spin_->setSpecialValueText(QStringLiteral(" "));
    QObject::connect(spin_, &Spin::valueChanged, this, [this] { this->UserChanged(); });
    QObject::connect(spin_, &Spin::editingFinished, this, [this] { this->Commit(); });
    this->Start();
  }

 protected:
  void ShowValue(TField* field) override {
    if (field == nullptr || field->IsNull()) {
      spin_->setValue(spin_->minimum());
    } else if constexpr (std::is_same_v<Spin, QSpinBox>) {
      spin_->setValue(field->AsInteger());
    } else {
      spin_->setValue(field->AsFloat());
    }
  }
  void StoreValue(TField& field) override {
    // In a spin box with the range 0 to 99, 0 clears the field and 1 is stored as 1: the minimum
    // is taken up by the empty value.
    if (spin_->value() == spin_->minimum()) {
      field.Clear();
    } else if constexpr (std::is_same_v<Spin, QSpinBox>) {
      field.SetAsInteger(spin_->value());
    } else {
      field.SetAsFloat(spin_->value());
    }
  }
  void SetEditable(bool editable) override { spin_->setReadOnly(!editable); }

 private:
  Spin* spin_;
};

}  // namespace

TFieldLink* BindField(QWidget* widget, TDataSource* source, const std::string& field_name) {
  // Dates, times and decimals read German whatever the host's locale.
  if (qobject_cast<QDateTimeEdit*>(widget) != nullptr || qobject_cast<QAbstractSpinBox*>(widget) != nullptr) {
    // Done before the link connects the editor's signals, so that a value shifted by the new
    // format is not taken for a change by the user.
    MakeGerman(widget);
  }
  // None of the classes tested here derives from another, so their order is free; QDateEdit and
  // QTimeEdit are caught as QDateTimeEdit. A null widget fails every cast and ends in the
  // exception.
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return new TLineEditLink(edit, source, field_name);
  if (auto* edit = qobject_cast<QDateTimeEdit*>(widget)) return new TDateTimeEditLink(edit, source, field_name);
  if (auto* box = qobject_cast<QCheckBox*>(widget)) return new TCheckBoxLink(box, source, field_name);
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return new TComboBoxLink(combo, source, field_name);
  if (auto* spin = qobject_cast<QSpinBox*>(widget)) return new TSpinBoxLink<QSpinBox>(spin, source, field_name);
  if (auto* spin = qobject_cast<QDoubleSpinBox*>(widget)) return new TSpinBoxLink<QDoubleSpinBox>(spin, source, field_name);
  throw std::invalid_argument("no field link for this kind of widget");
}

}  // namespace vedrix::qt
