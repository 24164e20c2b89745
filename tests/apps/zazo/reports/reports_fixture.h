// The rig of the report tests on a data root: three employees (or as many
// as a test asks for), a March with every kind of day for each of them,
// the sample reports in the root's Reports folder, and helpers that read
// the figures back from the day tables and the data layer's balances.
#pragma once

#include <QDate>
#include <QString>
#include <map>

#include "apps/common/qt_test_app.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/zazo_data_fixture.h"
#include "apps/zazo/reports/print_source.h"
#include "apps/zazo/reports/report_engine.h"
#include "apps/zazo/reports/report_expression.h"
#include "apps/zazo/reports/sample_reports.h"
#include "platform/cp1252.h"

namespace zazo::reports::testing {

inline double Hours(int h, int m) { return (h * 60 + m) / 1440.0; }

class ReportsTest : public zazo::testing::ZazoDataTest {
 protected:
  void SetUpRoot(int employees) {
    Build({.Employees = employees});
    ASSERT_TRUE(InstallSampleReports(QString::fromStdString(root_ + "Reports")));
    ASSERT_NO_FATAL_FAILURE(StartWithUserFile());
    for (int id = 1; id <= employees; ++id) FillMarch(id);
    ShowEmployee(1);
  }

  void ShowEmployee(int id) {
    ASSERT_TRUE(Dm().tblMA.Locate("MitarbeiterID", vedrix::TVariant(id), 0));
    ASSERT_EQ(Dm().tblCurr.TableName(), DayTableName(id));
  }

  void GoTo(const QDate& date) {
    const double number = static_cast<double>(QDate(1899, 12, 30).daysTo(date));
    ASSERT_TRUE(Dm().tblCurr.Locate("Datum", vedrix::TVariant::DateTime(number), 0));
  }

  // March 2024 of employee `id`: ordinary days with times differing per
  // employee, a Saturday with work, leave, sickness, special leave, an
  // absence, a day with a second pause; the other days stay empty.
  void FillMarch(int id) {
    ShowEmployee(id);
    TZazoTable& day = Dm().tblCurr;
    for (int d = 1; d <= 31; ++d) {
      const QDate date(2024, 3, d);
      GoTo(date);
      day.Edit();
      const int weekday = date.dayOfWeek();
      if (d == 4 || d == 5) {
        day.FieldByName("TagKategorie").SetAsString("Tarifurlaub");
        day.FieldByName("Urlaubstag").SetAsInteger(1);
      } else if (d == 6 + id) {
        day.FieldByName("TagKategorie").SetAsString("Krank");
      } else if (d == 12) {
        day.FieldByName("TagKategorie").SetAsString("Sonderurlaub");
      } else if (weekday <= 5 || d == 16) {
        day.FieldByName("Arbeitsbeginn").SetAsDateTime(Hours(7 + id % 2, 15 * id));
        day.FieldByName("Arbeitsende").SetAsDateTime(Hours(16, 10 * (d % 5)));
        day.FieldByName("Pause1").SetAsInteger(30);
        if (d == 13) day.FieldByName("Pause2").SetAsInteger(15);
        if (d == 14) {
          day.FieldByName("AbwesendBeginn").SetAsDateTime(Hours(10, 0));
          day.FieldByName("AbwesendEnde").SetAsDateTime(Hours(11, 0));
        }
      }
      day.Post();
    }
  }

  // The shown employee's balances as the data layer computes them.
  struct TBalances {
    double Monat = 0, Jahr = 0;
    int Urlaub = 0, Krank = 0;
  };
  TBalances Balances(const QDate& shown) {
    GoTo(shown);
    TBalances b;
    b.Monat = Dm().qryMonat.FieldByName("SaldoMonat").AsFloat();
    b.Jahr = Dm().qryJahr.FieldByName("SaldoJahr").AsFloat();
    b.Urlaub = Dm().qryJahr.FieldByName("SaldoUrlaub").AsInteger();
    b.Krank = Dm().qryKrank.FieldByName("SaldoKrank").AsInteger();
    return b;
  }
};

// Collapses runs of blanks, so that layout spacing does not matter.
inline QString Collapsed(const QString& line) { return line.simplified(); }

inline QString Num(double value) { return FormatValue(value, QStringLiteral("0.00")); }

}  // namespace zazo::reports::testing
