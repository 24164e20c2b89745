// Field links: editors show the current record's fields, a change by the
// user puts the dataset into edit mode and reaches the field through the
// framework's events, and refusals leave dataset and editor consistent.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>

#include "apps/common/field_link.h"
#include "apps/common/german.h"
#include "apps/common/navigator.h"
#include "apps/common/qt_text.h"
#include "apps/common/time_picker.h"
#include "platform/db/memory_dataset.h"
#include "platform/exceptions.h"
#include "qt_test_app.h"

namespace vedrix::qt {
namespace {

using vedrix::testing::TMemoryDataSet;

double Date(int y, int m, int d) { return DateTimeFromQt(QDate(y, m, d), QTime()); }
// 1899-12-30 is day zero of the date-time count, so the result is only the fraction of a day:
// 08:00 gives 8/24, about 0.333, and midnight gives 0.0, which is a value and not null.
double Time(int h, int m) { return DateTimeFromQt(QDate(1899, 12, 30), QTime(h, m)); }

// Two records, the second with null where the first has a value in Beginn, Pause, Stunden and
// Kategorie. The dataset stands open on the first record when a test body starts, and the log is
// still empty, because the hooks cover only edit, post and cancel.
class Days : public ::testing::Test {
 protected:
  Days()
      : days_({{"Datum", TFieldType::ftDate},
               {"Beginn", TFieldType::ftTime},
               {"Name", TFieldType::ftString, 10},
               {"Pause", TFieldType::ftInteger},
               {"Stunden", TFieldType::ftFloat},
               {"Abwesend", TFieldType::ftBoolean},
               {"Kategorie", TFieldType::ftString, 20}}),
        source_(&days_) {
    days_.AddRow({TVariant::DateTime(Date(2024, 3, 1)), TVariant::DateTime(Time(8, 0)), std::string("Erster"), 30, 7.5,
                  false, std::string("Krank")});
    days_.AddRow({TVariant::DateTime(Date(2024, 3, 2)), TVariant(), std::string("Zweiter"), TVariant(), TVariant(), true,
                  TVariant()});
    days_.Open();
    // Assigning replaces the handler an event had, so a test that sets its own BeforeEdit also
    // ends the logging of that event. The name is kept as a bare pointer, which holds because the
    // callers pass string literals.
    auto hook = [this](TDataSet::TDataSetNotifyEvent& event, const char* name) {
      event = [this, name](TDataSet&) { log_.push_back(name); };
    };
    hook(days_.BeforeEdit, "BeforeEdit");
    hook(days_.AfterEdit, "AfterEdit");
    hook(days_.BeforePost, "BeforePost");
    hook(days_.AfterPost, "AfterPost");
    hook(days_.BeforeCancel, "BeforeCancel");
    hook(days_.AfterCancel, "AfterCancel");
  }

  // The stored row `index` (0-based) read through a second dataset, as
  // another window would see it.
  TVariant Stored(int index, const char* field) {
    // The copy has a cursor of its own. It starts on the first record, so MoveBy(index) lands on
    // the wanted row, and days_ is not scrolled by the check.
    TMemoryDataSet reader(days_);
    reader.Open();
    reader.MoveBy(index);
    return reader.FieldByName(field).AsVariant();
  }

  // Declared before source_, which takes its address in the constructor and is destroyed first.
  TMemoryDataSet days_;
  TDataSource source_;
  std::vector<std::string> log_;
};

TEST_F(Days, EditorsShowTheCurrentRecordAndFollowScrolling) {
  QWidget window;
  auto* date = new QDateEdit(&window);
  auto* begin = new QTimeEdit(&window);
  auto* name = new QLineEdit(&window);
  auto* pause = new QSpinBox(&window);
  auto* hours = new QDoubleSpinBox(&window);
  auto* absent = new QCheckBox(&window);
  auto* category = new QComboBox(&window);
  // The box is not editable, so a field value can show only by selecting an item with the same
  // text. The items must therefore exist before binding; the null of the second record matches
  // none and gives index -1.
  category->addItems({QStringLiteral("Krank"), QStringLiteral("Tarifurlaub")});
  for (auto [widget, field] : std::initializer_list<std::pair<QWidget*, const char*>>{
           {date, "Datum"}, {begin, "Beginn"}, {name, "Name"}, {pause, "Pause"},
           {hours, "Stunden"}, {absent, "Abwesend"}, {category, "Kategorie"}}) {
    BindField(widget, &source_, field);
  }
  EXPECT_EQ(date->date(), QDate(2024, 3, 1));
  EXPECT_EQ(begin->time().toString(QStringLiteral("hh:mm:ss")), QStringLiteral("08:00:00"));
  EXPECT_EQ(name->text(), QStringLiteral("Erster"));
  EXPECT_EQ(name->maxLength(), 10);
  EXPECT_EQ(pause->value(), 30);
  EXPECT_DOUBLE_EQ(hours->value(), 7.5);
  EXPECT_FALSE(absent->isChecked());
  EXPECT_EQ(category->currentText(), QStringLiteral("Krank"));

  days_.Next();
  EXPECT_EQ(date->date(), QDate(2024, 3, 2));
  EXPECT_EQ(begin->time(), begin->minimumTime()) << "null shows as the blank minimum";
  EXPECT_EQ(begin->text(), QStringLiteral(" "));
  // QSpinBox has no empty state, so null shares its minimum, 0 in the default range of 0 to 99; a
  // real 0 would look the same.
  EXPECT_EQ(pause->value(), pause->minimum());
  EXPECT_TRUE(absent->isChecked());
  EXPECT_EQ(category->currentIndex(), -1);
  // Loading a record sets the widgets and so fires their change signals. The link must not take
  // these for input by the user, or a mere scroll would open an edit and log BeforeEdit.
  EXPECT_TRUE(log_.empty()) << "showing values edits nothing";

  days_.Close();
  EXPECT_FALSE(name->isEnabled());
  days_.Open();
  EXPECT_TRUE(name->isEnabled());
  EXPECT_EQ(name->text(), QStringLiteral("Erster"));
}

TEST_F(Days, TypingEditsTheDatasetAndPostWritesTheField) {
  QLineEdit name;
  BindField(&name, &source_, "Name");
  name.show();
  name.setFocus();
  name.selectAll();
  // The first key starts the edit, and the switch to edit mode notifies the link. Reloading the
  // editor at that point would put "Erster" back over the typed letter.
  QTest::keyClicks(&name, QStringLiteral("Neu"));
  EXPECT_EQ(days_.State(), TDataSetState::dsEdit);
  EXPECT_EQ(name.text(), QStringLiteral("Neu")) << "going into edit mode keeps what the user typed";
  EXPECT_EQ(days_.FieldByName("Name").AsString(), "Erster") << "the value is pending until the editor commits";
  // No Commit is called here: the post itself collects the pending text from the link.
  days_.Post();
  // Three keys were typed but BeforeEdit appears once, since the dataset is already editing when
  // the second key arrives.
  EXPECT_EQ(log_, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));
  EXPECT_EQ(Stored(0, "Name").String(), "Neu");
  EXPECT_EQ(name.text(), QStringLiteral("Neu"));
}

// Each editor's change by the user, committed by the editor itself and
// posted through the navigator's post button.
TEST_F(Days, EveryEditorPostsThroughTheFramework) {
  QWidget window;
  auto* date = new QDateEdit(&window);
  auto* begin = new QTimeEdit(&window);
  auto* pause = new QSpinBox(&window);
  pause->setRange(0, 120);
  auto* hours = new QDoubleSpinBox(&window);
  auto* absent = new QCheckBox(&window);
  auto* category = new QComboBox(&window);
  category->setEditable(true);
  TDBNavigator navigator;
  navigator.SetDataSource(&source_);
  std::vector<std::string> changed;
  for (auto [widget, field] : std::initializer_list<std::pair<QWidget*, const char*>>{
           {date, "Datum"}, {begin, "Beginn"}, {pause, "Pause"}, {hours, "Stunden"},
           {absent, "Abwesend"}, {category, "Kategorie"}}) {
    BindField(widget, &source_, field);
    // OnChange runs when a value is written to the field, not when the widget changes, so the list
    // tells when each editor commits.
    days_.FieldByName(field).OnChange = [&changed](TField& f) { changed.push_back(f.FieldName()); };
  }
  window.show();

  // The setters emit the same change signals as typing or stepping would, so the link treats them
  // as changes by the user.
  date->setDate(QDate(2024, 4, 5));
  begin->setTime(QTime(9, 15));
  pause->setValue(45);
  hours->setValue(8.25);
  absent->click();
  category->setEditText(QStringLiteral("Sonderurlaub"));
  EXPECT_EQ(days_.State(), TDataSetState::dsEdit);
  EXPECT_TRUE(navigator.Button(TNavigateBtn::nbPost)->isEnabled());
  // The check box commits at once; the others when the dataset posts.
  EXPECT_EQ(changed, std::vector<std::string>{"Abwesend"});
  navigator.BtnClick(TNavigateBtn::nbPost);
  EXPECT_EQ(days_.State(), TDataSetState::dsBrowse);
  // One entry comes from the check box and five from the post, so no field is written twice.
  EXPECT_EQ(changed.size(), 6u);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "BeforePost"), 1);

  EXPECT_DOUBLE_EQ(Stored(0, "Datum").DateTimeValue(), Date(2024, 4, 5));
  // Day fractions such as 9.25/24 have no exact binary form; the tolerance of 1e-9 day is below
  // 0.1 milliseconds.
  EXPECT_NEAR(Stored(0, "Beginn").DateTimeValue(), Time(9, 15), 1e-9);
  EXPECT_EQ(Stored(0, "Pause").Integer(), 45);
  EXPECT_DOUBLE_EQ(Stored(0, "Stunden").Float(), 8.25);
  EXPECT_TRUE(Stored(0, "Abwesend").Boolean());
  EXPECT_EQ(Stored(0, "Kategorie").String(), "Sonderurlaub");

  // Setting an editor back to its blank minimum stores null.
  pause->setValue(0);
  // The first post left the dataset browsing, so setting the 0 has started a second edit, which
  // this post ends.
  navigator.BtnClick(TNavigateBtn::nbPost);
  EXPECT_TRUE(Stored(0, "Pause").IsNull());
}

// Whatever the host's locale, the editors show German formats; a time
// picker tells midnight from the empty value, also after the user typed the
// hours over, and "x" empties it.
TEST_F(Days, GermanEditorsAndATimePickerThatKnowsMidnight) {
  // Midnight is written through the field before an editor is bound, so the record holds a real
  // 0.0 that the picker has to tell from the null in the second record.
  days_.Edit();
  days_.FieldByName("Beginn").SetAsDateTime(Time(0, 0));
  days_.Post();
  QWidget window;
  auto* date = new QDateEdit(&window);
  auto* hours = new QDoubleSpinBox(&window);
  auto* begin = new TTimePicker(&window);
  BindField(date, &source_, "Datum");
  BindField(hours, &source_, "Stunden");
  BindField(begin, &source_, "Beginn");
  UseGermanFormats(&window);
  window.show();
  EXPECT_EQ(date->text(), QStringLiteral("01.03.2024"));
  EXPECT_EQ(hours->text(), QStringLiteral("7,50"));
  EXPECT_FALSE(begin->IsEmpty());
  EXPECT_EQ(begin->text(), QStringLiteral("00:00"));
  days_.Next();
  EXPECT_TRUE(begin->IsEmpty());
  days_.Prior();

  // Typing the hours over midnight: 07:00, stored to the minute.
  begin->setSelectedSection(QDateTimeEdit::HourSection);
  // The comma moves on from the hours to the minutes: 07 fills the selected section and 15 the
  // next one, giving 07:15.
  QTest::keyClicks(begin, QStringLiteral("07,15"));
  EXPECT_EQ(begin->text(), QStringLiteral("07:15"));
  EXPECT_EQ(days_.State(), TDataSetState::dsEdit);
  days_.Post();
  EXPECT_DOUBLE_EQ(Stored(0, "Beginn").DateTimeValue(), Time(7, 15));

  // Unlike text typed into a line edit, the emptied value reaches the field before the post: it is
  // null while the dataset is still editing.
  QTest::keyClick(begin, Qt::Key_X);
  EXPECT_TRUE(begin->IsEmpty());
  EXPECT_EQ(days_.State(), TDataSetState::dsEdit);
  EXPECT_TRUE(days_.FieldByName("Beginn").IsNull());
  days_.Post();
  EXPECT_TRUE(Stored(0, "Beginn").IsNull());
}

TEST_F(Days, RefusedChangesLeaveDatasetAndEditorConsistent) {
  QSpinBox pause;
  // The link catches what a refused commit throws and hands it to OnError, so the errors are
  // collected here and do not come out of Commit.
  TFieldLink* link = BindField(&pause, &source_, "Pause");
  std::vector<std::string> errors;
  link->OnError = [&](const std::exception& e) { errors.push_back(e.what()); };

  // No automatic edits: the change is undone.
  source_.SetAutoEdit(false);
  // The spin box already shows 50 when the link finds that it may not edit, so the link has to
  // load 30 from the record again.
  pause.setValue(50);
  EXPECT_EQ(days_.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(pause.value(), 30);
  source_.SetAutoEdit(true);

  // A BeforeEdit that aborts silently: undone, nothing reported.
  days_.BeforeEdit = [](TDataSet&) { throw EAbort(); };
  pause.setValue(50);
  EXPECT_EQ(pause.value(), 30);
  EXPECT_TRUE(errors.empty());
  // Without this reset the aborting handler would block the edits that follow.
  days_.BeforeEdit = nullptr;

  // A value the field's validation refuses stays pending and is reported.
  days_.FieldByName("Pause").OnValidate = [](TField& f) {
    if (f.AsInteger() > 60) throw EDatabaseError("Pause zu lang");
  };
  // 90 lies within the default range of the spin box, so it is not clipped, and the edit starts
  // normally. Validation runs only when Commit writes the field.
  pause.setValue(90);
  link->Commit();
  ASSERT_EQ(errors, std::vector<std::string>{"Pause zu lang"});
  // Editor and field differ until the value is corrected: the user still sees the 90, while the
  // field keeps its last valid value.
  EXPECT_EQ(pause.value(), 90);
  EXPECT_TRUE(link->DataLink().IsModified());
  EXPECT_EQ(days_.FieldByName("Pause").AsInteger(), 30);
  // 60 is the largest accepted value, as the handler refuses only what is above it.
  pause.setValue(60);
  link->Commit();
  days_.Post();
  EXPECT_EQ(Stored(0, "Pause").Integer(), 60);

  // A read-only field makes a read-only editor.
  days_.FieldByName("Pause").SetReadOnly(true);
  days_.Next();
  days_.Prior();
  QSpinBox second;
  BindField(&second, &source_, "Pause");
  EXPECT_TRUE(second.isReadOnly());

  QWidget plain;
  EXPECT_THROW(BindField(&plain, &source_, "Pause"), std::invalid_argument);
}

TEST_F(Days, LineEditOfANumberReportsTextItCannotConvert) {
  QLineEdit edit;
  TFieldLink* link = BindField(&edit, &source_, "Pause");
  std::vector<std::string> errors;
  link->OnError = [&](const std::exception& e) { errors.push_back(e.what()); };
  edit.show();
  edit.setFocus();
  edit.selectAll();
  // The editor lets letters through although the field is an integer; the conversion is tried, and
  // fails, only at Commit.
  QTest::keyClicks(&edit, QStringLiteral("abc"));
  link->Commit();
  EXPECT_EQ(errors.size(), 1u);
  // The failed commit neither cancels the edit nor clears the text, so the user can type over it.
  EXPECT_EQ(days_.State(), TDataSetState::dsEdit);
  EXPECT_EQ(edit.text(), QStringLiteral("abc"));
  edit.selectAll();
  QTest::keyClicks(&edit, QStringLiteral("15"));
  days_.Post();
  EXPECT_EQ(Stored(0, "Pause").Integer(), 15);
}

TEST(Navigator, ButtonsFollowTheDatasetState) {
  TMemoryDataSet data({{"Nr", TFieldType::ftInteger}});
  for (int i = 0; i < 3; ++i) data.AddRow({i});
  TDataSource source(&data);
  TDBNavigator navigator;
  navigator.SetDataSource(&source);
  // One digit per button in the order of the TNavigateBtn values, so the position identifies the
  // button: "0011111001" means that first, prior, post and cancel are off and the other six are
  // on.
  auto enabled = [&] {
    std::string flags;
    for (int i = 0; i < kNavigateBtnCount; ++i) flags += navigator.Button(static_cast<TNavigateBtn>(i))->isEnabled() ? '1' : '0';
    return flags;
  };
  //                 first prior next last insert delete edit post cancel refresh
  EXPECT_EQ(enabled(), "0000000000") << "closed";
  data.Open();
  EXPECT_EQ(enabled(), "0011111001") << "on the first record";
  data.Next();
  EXPECT_EQ(enabled(), "1111111001");
  data.Last();
  EXPECT_EQ(enabled(), "1100111001") << "on the last record";
  // OnClick is not set yet, so this click does not appear in the list checked below.
  navigator.BtnClick(TNavigateBtn::nbEdit);
  EXPECT_EQ(enabled(), "0000000110") << "editing";
  std::vector<TNavigateBtn> clicks;
  navigator.OnClick = [&](TNavigateBtn b) { clicks.push_back(b); };
  navigator.BtnClick(TNavigateBtn::nbCancel);
  navigator.BtnClick(TNavigateBtn::nbFirst);
  EXPECT_EQ(data.FieldByName("Nr").AsInteger(), 0);
  EXPECT_EQ(clicks, (std::vector<TNavigateBtn>{TNavigateBtn::nbCancel, TNavigateBtn::nbFirst}));

  // A refused command reaches OnError, not OnClick.
  std::vector<std::string> errors;
  navigator.OnError = [&](const std::exception& e) { errors.push_back(e.what()); };
  // The exception leaves the delete before a record is removed, so the count stays at 3 and the
  // click list at two entries.
  data.BeforeDelete = [](TDataSet&) { throw EDatabaseError("Nicht erlaubt"); };
  navigator.BtnClick(TNavigateBtn::nbDelete);
  EXPECT_EQ(errors, std::vector<std::string>{"Nicht erlaubt"});
  EXPECT_EQ(clicks.size(), 2u);
  EXPECT_EQ(data.RecordCount(), 3);

  navigator.SetButtonVisible(TNavigateBtn::nbRefresh, false);
  EXPECT_FALSE(navigator.ButtonVisible(TNavigateBtn::nbRefresh));
  EXPECT_TRUE(navigator.ButtonVisible(TNavigateBtn::nbPost));
}

}  // namespace
}  // namespace vedrix::qt
