// Typing into date and time editors: digits fill the parts from the one
// the typing starts in, a separator moves on, a click starts at the first
// part, and a time or date that does not exist is refused with a message,
// the editor keeping the value it had.
#include "apps/common/typed_entry.h"

#include <gtest/gtest.h>

#include <QDateEdit>
#include <QFormLayout>
#include <QLineEdit>
#include <QTest>
#include <QTimeEdit>
#include <memory>

#include "apps/common/german.h"
#include "apps/common/time_picker.h"
#include "qt_test_app.h"

namespace vedrix::qt {
namespace {

// A time editor as the programs' pages make it, shown and focused.
class TypedEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    time_ = std::make_unique<QTimeEdit>();
    time_->setDisplayFormat(kGermanTimeFormat);
    time_->setTime(QTime(12, 0, 0, 1));
    time_entry_ = TTypedEntry::Attach(time_.get());
    time_entry_->OnRefused = [this](const QString& message) { refused_.push_back(message); };
    date_ = std::make_unique<QDateEdit>();
    date_->setDisplayFormat(kGermanDateFormat);
    date_->setCalendarPopup(true);
    date_->setDate(QDate(2026, 6, 30));
    TTypedEntry::Attach(date_.get())->OnRefused = [this](const QString& message) { refused_.push_back(message); };
  }
  // Clicks on the editor's text `x` pixels right of its left edge.
  static void ClickText(QDateTimeEdit& edit, int x) {
    QLineEdit* text = edit.findChild<QLineEdit*>();
    ASSERT_NE(text, nullptr);
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(x, text->height() / 2));
    QCoreApplication::processEvents();
  }
  QString Shown(const QTimeEdit& edit) const { return edit.time().toString(kGermanTimeFormat); }

  std::unique_ptr<QTimeEdit> time_;
  std::unique_ptr<QDateEdit> date_;
  TTypedEntry* time_entry_ = nullptr;
  std::vector<QString> refused_;
};

TEST_F(TypedEntryTest, TypedTimesReadFromTheHourWithACommaOrColonMovingToTheMinutes) {
  struct Case {
    const char* Typed;
    const char* Expected;
  };
  const Case cases[] = {
      {"08,00", "08:00"}, {"8,15", "08:15"}, {"9:45", "09:45"},  {"17", "17:00"},
      {"1730", "17:30"},  {"23,59", "23:59"}, {"00,00", "00:00"}, {",30", "12:30"},
  };
  time_->show();
  for (const Case& c : cases) {
    time_->setTime(QTime(12, 0, 0, 1));
    ClickText(*time_, time_->width() - 30);  // right of the digits
    QTest::keyClicks(time_.get(), QString::fromLatin1(c.Typed));
    QTest::keyClick(time_.get(), Qt::Key_Return);
    EXPECT_EQ(Shown(*time_), QString::fromLatin1(c.Expected)) << c.Typed;
    // Midnight stays a time: the editor's empty value is its minimum.
    EXPECT_NE(time_->dateTime(), time_->minimumDateTime()) << c.Typed;
  }
  EXPECT_TRUE(refused_.empty());
}

TEST_F(TypedEntryTest, ImpossibleTimesAreRefusedAndTheEditorKeepsItsValue) {
  struct Case {
    const char* Typed;
    const char* Message;
  };
  const Case cases[] = {
      {"24,00", "„24:30“ ist keine gültige Uhrzeit."},  // refused at "24": the minutes held
      {"17,75", "„17:75“ ist keine gültige Uhrzeit."},
      {"1760", "„17:60“ ist keine gültige Uhrzeit."},
  };
  time_->show();
  for (const Case& c : cases) {
    refused_.clear();
    time_->setTime(QTime(7, 30, 0, 1));
    ClickText(*time_, 3);
    // The refusal comes with the digit that makes the time impossible.
    QTest::keyClicks(time_.get(), QString::fromLatin1(c.Typed));
    ASSERT_EQ(refused_.size(), 1u) << c.Typed;
    EXPECT_EQ(refused_[0], QString::fromUtf8(c.Message));
    EXPECT_EQ(Shown(*time_), "07:30") << c.Typed;
    EXPECT_EQ(time_->findChild<QLineEdit*>()->text(), "07:30") << c.Typed;
  }
  // "24,00" typed to the end: refused at "24"; the rest of that typing goes
  // nowhere, and the editor keeps 07:30.
  refused_.clear();
  time_->setTime(QTime(7, 30, 0, 1));
  ClickText(*time_, 3);
  QTest::keyClicks(time_.get(), "24,00");
  QTest::keyClick(time_.get(), Qt::Key_Return);
  EXPECT_EQ(refused_.size(), 1u);
  EXPECT_EQ(Shown(*time_), "07:30");
  // Typed again after a click: taken.
  ClickText(*time_, 3);
  QTest::keyClicks(time_.get(), "23,15");
  EXPECT_EQ(Shown(*time_), "23:15");
}

TEST_F(TypedEntryTest, BackspaceTakesBackADigitAndFinishEndsATyping) {
  time_->show();
  ClickText(*time_, 3);
  QTest::keyClicks(time_.get(), "2");
  QTest::keyClick(time_.get(), Qt::Key_Backspace);
  QTest::keyClicks(time_.get(), "1");
  EXPECT_TRUE(time_entry_->Typing());
  EXPECT_TRUE(time_entry_->Finish());
  EXPECT_FALSE(time_entry_->Typing());
  EXPECT_EQ(Shown(*time_), "01:00");
  EXPECT_TRUE(time_entry_->Finish());  // nothing typed: nothing to do
}

TEST_F(TypedEntryTest, DatesThatDoNotExistAreRefusedAndTheEditorKeepsItsDate) {
  date_->show();
  struct Case {
    const char* Typed;
    const char* Message;  // null: taken
    QDate Expected;
  };
  const Case cases[] = {
      {"31.02.2026", "„31.02.2026“ ist kein gültiges Datum.", QDate(2026, 6, 30)},
      {"31022026", "„31.02.2026“ ist kein gültiges Datum.", QDate(2026, 6, 30)},
      {"29.02.2026", "„29.02.2026“ ist kein gültiges Datum.", QDate(2026, 6, 30)},
      {"31.13", "„31.13.2026“ ist kein gültiges Datum.", QDate(2026, 6, 30)},
      {"29.02.2028", nullptr, QDate(2028, 2, 29)},
      {"31.03.2026", nullptr, QDate(2026, 3, 31)},
      {"1.5.2026", nullptr, QDate(2026, 5, 1)},
      {"3.10", nullptr, QDate(2026, 10, 3)},
  };
  for (const Case& c : cases) {
    refused_.clear();
    date_->setDate(QDate(2026, 6, 30));
    ClickText(*date_, date_->width() / 2);  // on the month: typing starts at the day
    QTest::keyClicks(date_.get(), QString::fromLatin1(c.Typed));
    QTest::keyClick(date_.get(), Qt::Key_Return);
    EXPECT_EQ(date_->date(), c.Expected) << c.Typed;
    if (c.Message == nullptr) {
      EXPECT_TRUE(refused_.empty()) << c.Typed;
    } else {
      ASSERT_EQ(refused_.size(), 1u) << c.Typed;
      EXPECT_EQ(refused_[0], QString::fromUtf8(c.Message));
      EXPECT_EQ(date_->findChild<QLineEdit*>()->text(), "30.06.2026") << c.Typed;
    }
  }
}

TEST_F(TypedEntryTest, ATimePickerIsAsWideAsItsTextWhateverItsLayoutOffers) {
  QWidget form;
  auto* layout = new QFormLayout(&form);
  auto* picker = new TTimePicker(&form);
  layout->addRow(QStringLiteral("Arbeits-Beginn"), picker);
  form.resize(600, 100);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(picker->width(), picker->sizeHint().width());
  EXPECT_LT(picker->width(), 150);
  // Its typing is read as above; a refusal goes to its handler.
  std::vector<QString> refused;
  picker->Entry().OnRefused = [&](const QString& message) { refused.push_back(message); };
  picker->setFocus();
  QCoreApplication::processEvents();
  ClickText(*picker, picker->width() - 30);
  QTest::keyClicks(picker, "08,00");
  EXPECT_EQ(picker->time().toString(kGermanTimeFormat), "08:00");
  QTest::keyClicks(picker, "25");
  EXPECT_EQ(refused.size(), 1u);
  EXPECT_EQ(picker->time().toString(kGermanTimeFormat), "08:00");
}

}  // namespace
}  // namespace vedrix::qt
