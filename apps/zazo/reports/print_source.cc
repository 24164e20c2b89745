#include "apps/zazo/reports/print_source.h"

#include <QFileInfo>
#include <QRegularExpression>

#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/grid_view.h"
#include "apps/zazo/data/zazo_ini.h"
#include "apps/zazo/rules/file_helpers.h"
#include "platform/cp1252.h"

namespace zazo::reports {

namespace {

QString FromAnsi(const std::string& text) { return QString::fromStdString(vedrix::Cp1252ToUtf8(text)); }
std::string ToAnsi(const QString& text) { return vedrix::Utf8ToCp1252(text.toStdString()); }

// The session's forced flush and strict change detection are off while it
// lives and come back from the settings record when it goes.
class TSessionOptionsOff {
 public:
  explicit TSessionOptionsOff(Tdm& dm) : dm_(dm) {
    dm_.DBSession.SetForceBufferFlush(false);
    dm_.DBSession.SetStrictChangeDetection(false);
  }
  ~TSessionOptionsOff() {
    try {
      dm_.ApplySessionOptions();
    } catch (const std::exception&) {
      // The session went away meanwhile: nothing to restore.
    }
  }
  TSessionOptionsOff(const TSessionOptionsOff&) = delete;
  TSessionOptionsOff& operator=(const TSessionOptionsOff&) = delete;

 private:
  Tdm& dm_;
};

std::string PrivateFolder(Tdm& dm) {
  std::string folder = dm.DBSession.PrivateDir();
  if (folder.empty()) folder = dm.Defs().App.DirTemp;
  return WithDelimiter(folder);
}

bool PlainTableName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '_')) return false;
  }
  return true;
}

}  // namespace

std::vector<QString> ListReports(const std::string& dir_report) {
  std::vector<std::string> files;
  ListFiles(dir_report, "*.fr3", files, {.NameOnly = true});
  std::vector<QString> reports;
  for (const std::string& file : files) {
    const QString name = FromAnsi(file);
    if (name.compare(QStringLiteral("Master"), Qt::CaseInsensitive) != 0) reports.push_back(name);
  }
  return reports;
}

std::pair<QDate, QDate> MonthRange(int year, int month) {
  const QDate first(year, month, 1);
  return {first, first.addMonths(1).addDays(-1)};
}

std::pair<QDate, QDate> YearRange(int year) { return {QDate(year, 1, 1), QDate(year, 12, 31)}; }

QDate ClampToYear(const QDate& date, int year, bool& corrected) {
  const auto [first, last] = YearRange(year);
  corrected = true;
  if (!date.isValid() || date < first) return first;
  if (date > last) return last;
  corrected = false;
  return date;
}

void ResetPrintSource(Tdm& dm) { dm.Defs().App.PrintCurrSourceFile = dm.tblCurr.TableName(); }

std::vector<std::string> AllEmployeesScript(const std::vector<std::string>& tables, const std::string& path) {
  std::vector<std::string> lines;
  const std::string quoted = "\"" + path + "\"";
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (i > 0) lines.push_back("UNION ALL");
    std::string select = "SELECT y.*, m.Name, m.Vorname, m.[Personal-Nr], m.Abteilung";
    if (i == 0) select += " INTO " + quoted;
    lines.push_back(select);
    std::string from = "FROM " + tables[i] + " y JOIN mitarbeiter m ON y.MaID=M.MitarbeiterID";
    if (i + 1 == tables.size()) from += ";";
    lines.push_back(from);
  }
  for (const auto& [index, field] : {std::pair<const char*, const char*>{"Datum_sx", "Datum"},
                                     {"MaID_sx", "MaID"},
                                     {"TagKategorie_sx", "TagKategorie"}}) {
    lines.push_back(std::string("CREATE INDEX ") + index + " ON " + quoted + " (" + field + ");");
  }
  return lines;
}

void BuildAllEmployeesTable(Tdm& dm) {
  TSessionOptionsOff options(dm);
  // The employees in the employee table's order, read through a second
  // view of it: walking the table itself would open every employee's day
  // table with its balance queries on the way (its after-scroll step) and
  // move the shown employee.
  std::vector<std::string> tables;
  if (dm.tblMA.Active()) {
    const std::unique_ptr<TGridView> view = dm.NewGridView(dm.tblMA);
    view->Follow();
    vedrix::TVEDRIXTable& employees = view->View();
    // The employees as stored now, with those other programs added or
    // deleted since this program read the table.
    employees.Refresh();
    for (employees.First(); !employees.Eof(); employees.Next()) {
      const std::string name = DayTableName(employees.FieldByName("MitarbeiterID").AsInteger());
      // An employee without his day table (another program deleted him and
      // it after this walk read him, or it could not be made) has no days
      // to show, and naming it would fail the table for everyone.
      if (FileExists(dm.Defs().App.DirDB + name + DataExtension())) tables.push_back(name);
    }
  }

  const std::string path = PrivateFolder(dm) + kAllTableName;
  dm.Defs().App.PrintCurrSourceFile = path;
  if (tables.empty()) return;
  // The report data may still read the table of a former run; and a
  // SELECT ... INTO must not meet an existing table (it would add to it),
  // so the former one goes first.
  dm.qry.Close();
  dm.qry.UnPrepare();
  dm.qry.SetFiltered(false);
  ExecGeneralQuery(dm, "DROP TABLE IF EXISTS \"" + path + "\"");
  dm.qry.SetSQLLines(AllEmployeesScript(tables, path));
  dm.qry.Prepare();
  try {
    dm.qry.ExecSQL();
  } catch (...) {
    dm.qry.Close();
    dm.qry.UnPrepare();
    throw;
  }
  dm.qry.Close();
  dm.qry.UnPrepare();
}

TReportVariables ReportVariables(const TReportMaster& master) {
  return {{QStringLiteral("rTitle"), master.Title},
          {QStringLiteral("rLead"), master.Lead},
          {QStringLiteral("rComment"), master.Comment}};
}

std::string FormatSideSql(const std::string& sql, const std::string& source) {
  std::string out;
  std::size_t i = 0;
  while (i < sql.size()) {
    const std::size_t at = sql.find("%s", i);
    if (at == std::string::npos) {
      out += sql.substr(i);
      break;
    }
    out += sql.substr(i, at - i);
    const bool quoted = at > 0 && (sql[at - 1] == '"' || sql[at - 1] == '[');
    out += quoted || PlainTableName(source) ? source : "\"" + source + "\"";
    i = at + 2;
  }
  return out;
}

TLoadedReport LoadReport(Tdm& dm, const QString& report, const QString& comment, const QDate& a, const QDate& b) {
  TLoadedReport loaded;
  loaded.Name = report;
  if (report.isEmpty()) return loaded;
  loaded.Master.Title = report;
  const std::string folder = WithDelimiter(dm.Defs().App.DirReport);
  const std::string base = folder + ToAnsi(report);
  {
    TSessionOptionsOff options(dm);
    dm.qry.Close();
    dm.qry.SetFiltered(false);
    dm.qry.SetSQLLines({});
    const TIniFile side(vedrix::Cp1252ToUtf8(base + ".qry"));
    const std::string sql = side.ReadString("Main", "SQL", "");
    loaded.Master.Lead = FromAnsi(side.ReadString("Main", "LEAD", ""));
    const std::string text = FormatSideSql(sql, dm.Defs().App.PrintCurrSourceFile);
    dm.qry.SetSQLLines(text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text});
    if (!dm.qry.Prepared()) dm.qry.Prepare();
    dm.qry.Open();
    loaded.Master.Comment = comment;
    loaded.Template = LoadTemplate(QString::fromStdString(vedrix::Cp1252ToUtf8(base + ".fr3")));
    loaded.Styles = LoadStyleSheet(QString::fromStdString(vedrix::Cp1252ToUtf8(folder + kStyleFileName)));
  }
  FilterReportData(dm, a, b);
  return loaded;
}

void FilterReportData(Tdm& dm, const QDate& a, const QDate& b) {
  const QDate from = std::min(a, b);
  const QDate to = std::max(a, b);
  const QString filter = QStringLiteral("Datum BETWEEN '%1-%2-%3' AND '%4-%5-%6'")
                             .arg(from.year())
                             .arg(from.month())
                             .arg(from.day())
                             .arg(to.year())
                             .arg(to.month())
                             .arg(to.day());
  dm.qry.SetFilterText(filter.toStdString());
  dm.qry.SetFiltered(true);
}

TPreparedReport PrepareLoadedReport(Tdm& dm, const TLoadedReport& loaded, const TReportTemplate& report,
                                    const QDate& today) {
  TDataSetReportData data(dm.qry);
  TReportRun run;
  run.Template = &report;
  run.Styles = &loaded.Styles;
  run.Data = &data;
  run.Variables = ReportVariables(loaded.Master);
  run.Today = today;
  return PrepareReport(run);
}

QString FileNameSafe(QString name) {
  name.replace(QRegularExpression(QStringLiteral("[/\\\\:*?\"<>|]")), QStringLiteral("_"));
  return name;
}

QString PdfFileName(const QString& who, const QString& report, const QDate& today) {
  // A name of the user's own data must not name a folder.
  return FileNameSafe(who + QLatin1Char('_') + report + QStringLiteral(" - ") +
                      today.toString(QStringLiteral("dd.MM.yyyy"))) +
         QStringLiteral(".pdf");
}

QString PdfTitle(const QString& who, const QString& report) { return who + QStringLiteral(": ") + report; }

QString ReportSubject(const QString& report) { return QStringLiteral("Morvane:Zazo Report: ") + report; }

}  // namespace zazo::reports
