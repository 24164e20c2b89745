// What the print page decides without a window: the list of reports, the
// period, the table the reports read (the shown employee's day table or
// the all-employees table "azAll" in the session's private folder),
// loading a report with its side file ".qry" into the general query and
// the template and styles, the date filter of the report data, and the
// names and titles of the PDF files.
#pragma once

#include <QDate>
#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "apps/zazo/data/data_module.h"
#include "apps/zazo/reports/report_data.h"
#include "apps/zazo/reports/report_engine.h"
#include "apps/zazo/reports/report_template.h"

namespace zazo::reports {

inline constexpr const char* kAllTableName = "azAll";
inline constexpr const char* kStyleFileName = "Master.fs3";

// The report names (without ".fr3") of `dir_report`: every "*.fr3" but
// "Master" (any letter case), in name order. UTF-8.
std::vector<QString> ListReports(const std::string& dir_report);

// The period choice.
std::pair<QDate, QDate> MonthRange(int year, int month);
std::pair<QDate, QDate> YearRange(int year);
// `date` moved into `year` (to its nearer end) when it lies outside;
// `corrected` tells whether it moved.
QDate ClampToYear(const QDate& date, int year, bool& corrected);
inline constexpr const char* kDateCorrected = "Das Datum war außerhalb der gültigen Spanne und wurde korrigiert.";

// PrintCurrSourceFile := the shown employee's day table.
void ResetPrintSource(Tdm& dm);

// The statements of the all-employees script for day tables `tables`
// (at least one) into the table at `path` (Windows-1252), line by line.
std::vector<std::string> AllEmployeesScript(const std::vector<std::string>& tables, const std::string& path);

// "Alle Mitarbeiter": collects the day tables of every employee (in the
// employee table's order; the table itself does not move; an employee whose
// day table is not there is left out), builds "azAll" in the
// session's private folder (replacing the one a former run built) and
// sets PrintCurrSourceFile to its path. The session's forced flush and
// strict change detection are off meanwhile and restored, also on failure.
void BuildAllEmployeesTable(Tdm& dm);

// The report variables of a run.
struct TReportMaster {
  QString Title;
  QString Lead;
  QString Comment;
};
TReportVariables ReportVariables(const TReportMaster& master);

// The side file's SQL with `source` (Windows-1252) put in for "%s": where
// the side file quotes %s the name goes in as it is, else it is quoted
// when it is not a plain table name (a path).
std::string FormatSideSql(const std::string& sql, const std::string& source);

struct TLoadedReport {
  QString Name;
  TReportMaster Master;
  TReportTemplate Template;
  TStyleSheet Styles;
};

// LoadReport: reads r.qry (SQL with %s, LEAD) of DirReport, opens the
// general query on PrintCurrSourceFile, loads r.fr3 and Master.fs3 and
// filters the query to the days between `a` and `b` (either order).
// The session options are off while the query opens and restored, also
// on failure, which passes on.
TLoadedReport LoadReport(Tdm& dm, const QString& report, const QString& comment, const QDate& a, const QDate& b);

// The general query's filter to the days between `a` and `b`, on.
void FilterReportData(Tdm& dm, const QDate& a, const QDate& b);

// Lays out `report` (the loaded template or an edited copy of it) with the
// loaded report's styles and variables over the general query's rows as
// LoadReport left them, dated `today`.
TPreparedReport PrepareLoadedReport(Tdm& dm, const TLoadedReport& loaded, const TReportTemplate& report,
                                    const QDate& today);

// `name` with every character a file name cannot hold on any of the
// systems the files travel to ("/\\:*?\"<>|") replaced by "_".
QString FileNameSafe(QString name);
// The PDF's proposed file name: "<Name>_<report> - dd.MM.yyyy.pdf" with
// "Alle MA" for all employees; characters a file name cannot hold become
// "_".
QString PdfFileName(const QString& who, const QString& report, const QDate& today);
QString PdfTitle(const QString& who, const QString& report);
QString ReportSubject(const QString& report);
inline constexpr const char* kPdfAuthor = "Morvane:Zazo";

}  // namespace zazo::reports
