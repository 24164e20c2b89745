// The rig of the time page's window tests: the window logged in on the
// time page, days chosen and commands run as a user does, and what is
// stored for a day read through a table of its own. The fixture week is
// 11-17 March 2024 of ma2, whose model works Monday to Friday 08:00-16:30
// with 30 minutes' pause (8 hours).
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QTimeEdit>
#include <optional>
#include <string>

#include "apps/zazo/data/models.h"
#include "apps/zazo/rules/day_rule.h"
#include "apps/zazo/ui/day_navigation.h"
#include "apps/zazo/ui/time_page.h"
#include "platform/db/field.h"
#include "zazo_ui_fixture.h"

namespace zazo::ui::testing {

using std::chrono::March;
using vedrix::qt::mrNo;
using vedrix::qt::mrOk;
using vedrix::qt::mrYes;
using vedrix::qt::TNavigateBtn;

inline TDate Day(unsigned day, std::chrono::month month = March, int year = 2024) {
  return TDate{std::chrono::year{year} / month / day};
}

// What is stored for one day (read through a table of its own).
struct TStored {
  TDayRecord Record;
  std::optional<double> Ist;
  double Saldo = 0;
  double Anrechnung = 0;
  std::string TagName, Bemerkung;
  std::optional<std::int32_t> Urlaubstag;
};

class TimePageTest : public ZazoUiTest {
 protected:
  void SetUp() override {
    ZazoUiTest::SetUp();
    Open();
    Show();
  }
  void LoginAndShowTimes(const QString& name = "ma2", const QString& password = "pw2") {
    TypeLogin(name, password);
    ASSERT_TRUE(window_->LoggedIn());
    GoToPage(tabZeiten);
    ASSERT_EQ(window_->PageControl()->currentIndex(), tabZeiten);
  }
  TTimePage& Time() { return *static_cast<TTimePage*>(window_->Page(tabZeiten)); }
  // Chooses the row of `date` in the grid as a click does.
  void ClickDay(TDate date) {
    vedrix::qt::TDBGrid& grid = *Time().Grid();
    const int row = static_cast<int>((std::chrono::sys_days{date} -
                                      std::chrono::sys_days{date.year() / std::chrono::January / 1})
                                         .count());
    const QModelIndex index = grid.model()->index(row, 1);
    grid.scrollTo(index);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(index).center());
    ASSERT_EQ(CurrentDay(Dm()), date);
  }
  void Click(const char* command) {
    QPushButton* button = Time().Command(QString::fromUtf8(command));
    ASSERT_NE(button, nullptr) << command;
    ASSERT_TRUE(button->isEnabled()) << command;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  TStored Stored(TDate date) {
    vedrix::TVEDRIXTable table;
    table.SetSessionName(std::string(kSessionName));
    table.SetDatabaseName(std::string(kDatabaseName));
    table.SetTableName(Dm().tblCurr.TableName());
    table.Open();
    EXPECT_TRUE(table.Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0));
    const auto time = [&](const char* name) -> std::optional<TTimeOfDay> {
      const vedrix::TField& f = table.FieldByName(name);
      if (f.IsNull()) return std::nullopt;
      return TimeOfField(f);
    };
    const auto integer = [&](const char* name) -> std::optional<std::int32_t> {
      const vedrix::TField& f = table.FieldByName(name);
      if (f.IsNull()) return std::nullopt;
      return f.AsInteger();
    };
    TStored s;
    s.Record.Datum = date;
    s.Record.WTNr = table.FieldByName("WTNr").AsInteger();
    s.Record.TagArt = table.FieldByName("TagArt").AsString();
    s.Record.TagKategorie = table.FieldByName("TagKategorie").AsString();
    s.Record.Arbeitsbeginn = time("Arbeitsbeginn");
    s.Record.Arbeitsende = time("Arbeitsende");
    s.Record.Pause1 = integer("Pause1");
    s.Record.Pause2 = integer("Pause2");
    s.Record.AbwesendBeginn = time("AbwesendBeginn");
    s.Record.AbwesendEnde = time("AbwesendEnde");
    if (!table.FieldByName("AbwesendArbeitszeit").IsNull()) {
      s.Record.AbwesendArbeitszeit = table.FieldByName("AbwesendArbeitszeit").AsBoolean();
    }
    if (!table.FieldByName("SollArbeitszeit").IsNull()) s.Record.SollArbeitszeit = table.FieldByName("SollArbeitszeit").AsFloat();
    if (!table.FieldByName("IstArbeitszeit").IsNull()) s.Ist = table.FieldByName("IstArbeitszeit").AsFloat();
    s.Saldo = table.FieldByName("SaldoArbeitszeit").AsFloat();
    s.Anrechnung = table.FieldByName("Anrechnung").AsFloat();
    s.TagName = table.FieldByName("TagName").AsString();
    s.Bemerkung = table.FieldByName("TagBemerkung").AsString();
    s.Urlaubstag = integer("Urlaubstag");
    return s;
  }
  // The stored hours are what the day rule computes from the stored entries
  // with the employee's model.
  void ExpectRuleResult(const TStored& s) {
    TModelDayHours hours{};
    for (std::size_t i = 0; i < 7; ++i) hours[i] = defs_.User.WDaysTemp[i].Hours;
    const TDayRuleResult result = ApplyDayRecordRule(s.Record, hours, {});
    ASSERT_TRUE(std::holds_alternative<TDayHours>(result));
    const TDayHours& h = std::get<TDayHours>(result);
    EXPECT_EQ(s.Record.SollArbeitszeit, h.SollArbeitszeit);
    EXPECT_EQ(s.Ist, h.IstArbeitszeit);
    EXPECT_DOUBLE_EQ(s.Saldo, h.SaldoArbeitszeit);
    EXPECT_DOUBLE_EQ(s.Anrechnung, h.Anrechnung);
  }
  bool Editing() { return Dm().tblCurr.State() == vedrix::TDataSetState::dsEdit; }
  QString Label(const char* name) { return Time().BalanceLabel(name)->text(); }
};

// A click into a time picker on its character `index` (on its text field,
// where a user's mouse lands).
inline void ClickPicker(QTimeEdit& picker, int index) {
  QLineEdit* text = picker.findChild<QLineEdit*>();
  ASSERT_NE(text, nullptr);
  const int x = text->contentsRect().left() + text->textMargins().left() + 2 +
                text->fontMetrics().horizontalAdvance(text->text().left(index)) + 1;
  QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(x, text->rect().center().y()));
  QApplication::processEvents();
}

}  // namespace zazo::ui::testing
