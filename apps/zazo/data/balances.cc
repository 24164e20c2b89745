#include "apps/zazo/data/balances.h"

#include <array>

#include "apps/zazo/data/models.h"

namespace zazo {

namespace {

std::array<vedrix::TVEDRIXQuery*, 5> BalanceQueries(Tdm& dm) {
  return {&dm.qryWoche, &dm.qryMonat, &dm.qryJahr, &dm.qryKrank, &dm.qryArbeitstage};
}

void DayTableAfterOpen(Tdm& dm) {
  ModellzeitRead(dm);
  const std::vector<std::vector<std::string>> lines =
      BalanceQueryLines(dm.tblCurr.TableName(), dm.Defs().User.ModellWTage);
  const std::array<vedrix::TVEDRIXQuery*, 5> queries = BalanceQueries(dm);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    vedrix::TVEDRIXQuery& query = *queries[i];
    query.Close();
    query.SetSQLLines(lines[i]);
    if (!query.Prepared()) query.Prepare();
    query.Open();
  }
}

void DayTableAfterClose(Tdm& dm) {
  for (vedrix::TVEDRIXQuery* query : BalanceQueries(dm)) {
    query->Close();
    query->UnPrepare();
  }
  dm.qry.Close();
  dm.qry.UnPrepare();
}

}  // namespace

std::vector<std::vector<std::string>> BalanceQueryLines(const std::string& table, int working_days) {
  const std::string from = "FROM " + table;
  // The week number alone also matches the days of the other year's week of
  // that number (30 and 31 December can be week 1, like 1 January): only
  // the days within six days of the current one belong to its week. The
  // month's days lie in the 31 days from its first (the shown day less its
  // day of the month, plus one). Both bounds are ranges on the date's index,
  // so a query reads only the days of its week or month, not the year.
  const std::string month_days = std::string(kMonthDays);
  return {
      {"SELECT KW, ROUND(Sum(SaldoArbeitszeit),2) AS SaldoWoche", from,
       "WHERE KW=:KW AND Datum BETWEEN :Datum - 6 AND :Datum + 6", "GROUP BY KW"},
      {"SELECT Monat, ROUND(Sum(SaldoArbeitszeit),2) AS SaldoMonat", from, "WHERE Monat=:Monat AND " + month_days,
       "GROUP BY Monat"},
      {"SELECT ROUND(SUM(SaldoArbeitszeit),2) AS SaldoJahr,", "COUNT(Urlaubstag) AS SaldoUrlaub", from},
      {"SELECT COUNT(TagKategorie) AS SaldoKrank", from, "WHERE UPPER(Tagkategorie) LIKE UPPER('%Krank%')"},
      {"SELECT Count(WTNr) AS Arbeitstage", from,
       "WHERE (TagArt IS NULL) AND (Monat=:Monat) AND (WTNr <= " + std::to_string(working_days) + ") AND " +
           month_days},
  };
}

void AttachBalanceHandlers(Tdm& dm) {
  dm.tblCurr.AfterOpen = [&dm](vedrix::TDataSet&) { DayTableAfterOpen(dm); };
  dm.tblCurr.AfterClose = [&dm](vedrix::TDataSet&) { DayTableAfterClose(dm); };
}

std::string LongMonthName(int month) {
  static constexpr std::array<const char*, 12> kNames = {"Januar", "Februar", "März",      "April",
                                                         "Mai",    "Juni",    "Juli",      "August",
                                                         "September", "Oktober", "November", "Dezember"};
  if (month < 1 || month > 12) return {};
  return kNames[static_cast<std::size_t>(month - 1)];
}

TBalanceCaptions BalanceCaptions(Tdm& dm) {
  TBalanceCaptions captions;
  const TZazoTable& day = dm.tblCurr;
  const std::string kw = day.Active() && !day.IsEmpty() ? day.FieldByName("KW").AsString() : std::string();
  const std::string month =
      day.Active() && !day.IsEmpty() ? LongMonthName(day.FieldByName("Monat").AsInteger()) : std::string();
  captions.Woche = "Wochensaldo KW " + kw + ":";
  captions.Monat = "Monatssaldo " + month + ":";
  captions.Jahr = "Jahressaldo " + dm.Defs().App.Jahrgang + ":";
  captions.Arbeitstage = "Arbeitstage im " + month + ":";
  captions.ArbeitstageHtml = captions.Arbeitstage + " <B><#Arbeitstage></B>";
  return captions;
}

}  // namespace zazo
