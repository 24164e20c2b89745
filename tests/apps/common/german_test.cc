// German whatever the host's locale: Qt's own buttons speak German once the
// translations are installed, and bound editors show dd.MM.yyyy, hh:mm and
// "," decimals even when the host's locale says otherwise.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTimeEdit>

#include "apps/common/field_link.h"
#include "apps/common/german.h"
#include "apps/common/qt_text.h"
#include "platform/db/memory_dataset.h"
#include "qt_test_app.h"

namespace vedrix::qt {
namespace {

using vedrix::testing::TMemoryDataSet;

TEST(German, QtsOwnButtonsSpeakGermanOnceInstalled) {
  // InstallGerman also makes German the default locale, which the next check reads. The buttons
  // take their texts when the box is built, so the call has to come first.
  ASSERT_TRUE(InstallGerman(*QCoreApplication::instance()));
  EXPECT_EQ(QLocale().decimalPoint(), ",");
  QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes | QDialogButtonBox::No);
  // Button texts may carry an & that marks the shortcut key; it is taken out so that only the word
  // is compared.
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove('&'), "Abbrechen");
  EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text().remove('&'), "Ja");
  EXPECT_EQ(box.button(QDialogButtonBox::No)->text().remove('&'), "Nein");
}

TEST(German, BoundEditorsShowGermanFormsWhateverTheHostsLocale) {
  // The default locale is shared by the whole process, so the American one set here stays in force
  // until the last line puts German back.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  TMemoryDataSet days({{"Datum", TFieldType::ftDate}, {"Beginn", TFieldType::ftTime}, {"Stunden", TFieldType::ftFloat}});
  days.AddRow({TVariant::DateTime(DateTimeFromQt(QDate(2024, 1, 4), QTime())),
               TVariant::DateTime(DateTimeFromQt(QDate(1899, 12, 30), QTime(8, 30))), 7.5});
  days.Open();
  TDataSource source(&days);
  QDateEdit date;
  QTimeEdit time;
  QDoubleSpinBox hours;
  hours.setDecimals(2);
  BindField(&date, &source, "Datum");
  BindField(&time, &source, "Beginn");
  BindField(&hours, &source, "Stunden");
  // Binding alone brings these formats; with the American default the same hours would read 7.50.
  EXPECT_EQ(date.text(), "04.01.2024");
  EXPECT_EQ(time.text(), "08:30");
  EXPECT_EQ(hours.text(), "7,50");
  QLocale::setDefault(GermanLocale());
}

}  // namespace
}  // namespace vedrix::qt
