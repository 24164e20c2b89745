// A day table of the time-recording program for the balance queries, as
// plain rows and as SQL: one row per day of 2024 except August (a month
// without entries), ISO weeks and weekdays, holidays and special days,
// leave (a whole week of it: week 20), special leave and sick days in
// several spellings, NULL categories
// and balances with two decimals. Also the five balance queries as the
// program builds them. Used by the SQL tests and the benchmarks; needs
// nothing but the standard library.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vedrix::day_table {

struct TDay {
  std::string Date;                   // "yyyy-mm-dd"
  std::int32_t KW = 0;                // ISO week
  std::int32_t Monat = 0;
  std::int32_t WTNr = 0;              // ISO weekday, Monday 1
  std::optional<std::string> TagArt;  // "Feiertag", "Sondertag"
  std::optional<std::string> TagKategorie;
  std::optional<std::int32_t> Urlaubstag;
  double Saldo = 0;                   // balance hours, two decimals
};

inline std::vector<TDay> MakeYear() {
  using namespace std::chrono;
  std::vector<TDay> rows;
  std::uint32_t state = 20240101;
  auto draw = [&state](std::uint32_t n) {
    state = state * 134775813u + 1u;
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(state) * n) >> 32);
  };
  for (sys_days d = sys_days{2024y / January / 1}; d < sys_days{2025y / January / 1}; d += days{1}) {
    const year_month_day ymd{d};
    if (ymd.month() == August) continue;
    TDay day;
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    day.Date = text;
    day.Monat = static_cast<std::int32_t>(static_cast<unsigned>(ymd.month()));
    day.WTNr = static_cast<std::int32_t>(weekday{d}.iso_encoding());
    // The ISO week is the week of the Thursday of the same week.
    const sys_days thursday = d - days{day.WTNr - 1} + days{3};
    const year_month_day t{thursday};
    day.KW = static_cast<std::int32_t>((thursday - sys_days{t.year() / January / 1}).count() / 7 + 1);
    const unsigned m = static_cast<unsigned>(ymd.month()), dd = static_cast<unsigned>(ymd.day());
    if ((m == 1 && dd == 1) || (m == 5 && dd == 1) || (m == 10 && dd == 3) || (m == 12 && (dd == 25 || dd == 26))) {
      day.TagArt = "Feiertag";
    } else if (m == 12 && (dd == 24 || dd == 31)) {
      day.TagArt = "Sondertag";
    }
    const bool workday = day.WTNr <= 5 && !day.TagArt;
    if (workday) {
      // Week 20 is a week of leave: no balance at all.
      switch (day.KW == 20 ? 0 : draw(40)) {
        case 0: case 1: case 2:
          day.TagKategorie = "Tarifurlaub";
          day.Urlaubstag = 1;
          break;
        case 3:
          day.TagKategorie = "Sonderurlaub";
          day.Urlaubstag = 0;  // counts as entered: not NULL
          break;
        case 4: day.TagKategorie = "Krank"; break;
        case 5: day.TagKategorie = "Kind krank"; break;
        case 6: day.TagKategorie = "KRANKHEIT"; break;
        case 7: day.TagKategorie = "Kur"; break;
        default: break;
      }
      if (!day.TagKategorie) day.Saldo = (static_cast<double>(draw(801)) - 400.0) / 100.0;
    }
    rows.push_back(day);
  }
  return rows;
}

inline std::string CreateTableSql(const std::string& table) {
  return "CREATE TABLE " + table +
         " (TagID AUTOINC, Datum DATE, KW INTEGER, Monat INTEGER, WTKurz VARCHAR(2), WTLang VARCHAR(10),"
         " WTNr INTEGER, TagArt VARCHAR(10), TagName VARCHAR(20), TagKategorie VARCHAR(20), Anrechnung FLOAT,"
         " Urlaubstag INTEGER, Arbeitsbeginn TIME, Arbeitsende TIME, Pause1 INTEGER, Pause2 INTEGER,"
         " SollArbeitszeit FLOAT, IstArbeitszeit FLOAT, SaldoArbeitszeit FLOAT, AbwesendBeginn TIME,"
         " AbwesendEnde TIME, AbwesendArbeitszeit BOOLEAN, TagBemerkung MEMO, MaID INTEGER,"
         " PRIMARY KEY (TagID))";
}

// The secondary indexes of the day table.
inline std::vector<std::string> CreateIndexSql(const std::string& table) {
  return {"CREATE UNIQUE INDEX Datum_sx ON " + table + " (Datum)",
          "CREATE INDEX Datum_KW_sx ON " + table + " (Datum, KW)",
          "CREATE INDEX KW_sx ON " + table + " (KW)",
          "CREATE INDEX TagKategorie_SX ON " + table + " (TagKategorie)"};
}

inline std::string Quoted(const std::optional<std::string>& text) {
  return text ? "'" + *text + "'" : "NULL";
}

inline std::string InsertSql(const std::string& table, const TDay& day) {
  char saldo[32];
  std::snprintf(saldo, sizeof saldo, "%.2f", day.Saldo);
  return "INSERT INTO " + table +
         " (Datum, KW, Monat, WTNr, TagArt, TagKategorie, Urlaubstag, SollArbeitszeit, SaldoArbeitszeit, MaID)"
         " VALUES ('" + day.Date + "', " + std::to_string(day.KW) + ", " + std::to_string(day.Monat) + ", " +
         std::to_string(day.WTNr) + ", " + Quoted(day.TagArt) + ", " + Quoted(day.TagKategorie) + ", " +
         (day.Urlaubstag ? std::to_string(*day.Urlaubstag) : std::string("NULL")) + ", " +
         (day.WTNr <= 5 ? "8" : "0") + ", " + saldo + ", 1)";
}

// The five balance queries in the program's order: week (:KW), month
// (:Monat), year, sick days, working days of the month (:Monat).
inline std::vector<std::string> BalanceQueries(const std::string& table, int modell_wtage) {
  return {
      "SELECT KW, ROUND(Sum(SaldoArbeitszeit),2) AS SaldoWoche\nFROM " + table + "\nWHERE KW=:KW\nGROUP BY KW",
      "SELECT Monat, ROUND(Sum(SaldoArbeitszeit),2) AS SaldoMonat\nFROM " + table +
          "\nWHERE Monat=:Monat\nGROUP BY Monat",
      "SELECT ROUND(SUM(SaldoArbeitszeit),2) AS SaldoJahr,\nCOUNT(Urlaubstag) AS SaldoUrlaub\nFROM " + table,
      "SELECT COUNT(TagKategorie) AS SaldoKrank\nFROM " + table +
          "\nWHERE UPPER(Tagkategorie) LIKE UPPER('%Krank%')",
      "SELECT Count(WTNr) AS Arbeitstage\nFROM " + table + "\nWHERE (TagArt IS NULL) AND (Monat=:Monat) AND (WTNr <= " +
          std::to_string(modell_wtage) + ")",
  };
}

// The text the query component hands the engine: every named parameter
// (":Name") becomes "?", bound by position.
inline std::string EngineText(const std::string& sql) {
  std::string out;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] == ':' && i + 1 < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i + 1]))) {
      out += '?';
      while (i + 1 < sql.size() && std::isalnum(static_cast<unsigned char>(sql[i + 1]))) ++i;
    } else {
      out += sql[i];
    }
  }
  return out;
}

}  // namespace vedrix::day_table
