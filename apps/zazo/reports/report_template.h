// zazo's report templates (".fr3") and style files (".fs3"): readable JSON
// documents with a format name and a version, described in README.md of
// this folder. A template holds the page, its bands and the text objects on
// them; the style file holds named styles (font, colour, background, frame)
// and the default page margins. Lengths are millimetres.
//
// Loading refuses, with a German message (EReportError), a file that is
// missing or not JSON, a document of another format, a version newer than
// this program reads, and bands or objects that break the rules below; it
// never returns a half-read template.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zazo::reports {

// A report file that cannot be read or written; what() is German UTF-8.
class EReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kTemplateVersion = 1;
inline constexpr const char* kTemplateFormat = "zazo-report";
inline constexpr const char* kStyleFormat = "zazo-report-styles";

enum class TBandKind { ReportTitle, PageHeader, GroupHeader, MasterData, GroupFooter, Summary, PageFooter };

enum class TAlign { Left, Center, Right };

struct TTextObject {
  QString Name;
  double X = 0, Y = 0, Width = 30, Height = 5;  // within the band
  // Text with expressions in square brackets: "[Datum#dd.MM.yyyy]",
  // "[SUM(SaldoArbeitszeit)#0.00]", "[rTitle]", "Seite [Page] von [Pages]".
  QString Text;
  QString Style;       // a style of the style file; empty: the default
  TAlign Align = TAlign::Left;
  // Overrides of the style's font; empty / 0 / unset keep the style's.
  QString FontFamily;
  double FontSize = 0;
  int Bold = -1;       // -1 style, 0 no, 1 yes
  bool WordWrap = false;
  bool Frame = false;  // a thin frame around the object
};

struct TBand {
  TBandKind Kind = TBandKind::MasterData;
  QString Name;
  double Height = 5;
  // GroupHeader and GroupFooter: the field whose change starts a group.
  QString GroupField;
  // GroupHeader: repeated at the top of each page the group continues on.
  bool RepeatOnNewPage = true;
  // MasterData: the data set ("Daten").
  QString DataSet = QStringLiteral("Daten");
  // A band that is laid out but not printed (a master band that only feeds
  // the sums of its groups).
  bool Visible = true;
  std::vector<TTextObject> Objects;
};

struct TPageSetup {
  double Width = 210, Height = 297;  // A4 portrait
  // Negative: the style file's margins (10 mm when it gives none).
  double MarginLeft = -1, MarginTop = -1, MarginRight = -1, MarginBottom = -1;
};

struct TReportTemplate {
  int Version = kTemplateVersion;
  QString Title;  // a description shown in the designer
  TPageSetup Page;
  std::vector<TBand> Bands;

  // The bands of one kind in template order.
  std::vector<const TBand*> BandsOf(TBandKind kind) const;
};

struct TTextStyle {
  QString FontFamily = QStringLiteral("DejaVu Sans");
  double FontSize = 9;
  bool Bold = false, Italic = false;
  QColor Color = Qt::black;
  QColor Background;  // invalid: transparent
  bool Frame = false;
};

struct TStyleSheet {
  int Version = kTemplateVersion;
  double MarginLeft = 10, MarginTop = 10, MarginRight = 10, MarginBottom = 10;
  TTextStyle Default;
  std::map<QString, TTextStyle> Styles;

  // The style of `name`; the default for an empty or unknown name.
  const TTextStyle& Style(const QString& name) const;
};

QString BandKindName(TBandKind kind);
bool BandKindFromName(const QString& name, TBandKind& kind);

// Parsing and writing; `origin` names the file in messages.
TReportTemplate ParseTemplate(const QByteArray& json, const QString& origin);
QByteArray TemplateToJson(const TReportTemplate& report);
TStyleSheet ParseStyleSheet(const QByteArray& json, const QString& origin);
QByteArray StyleSheetToJson(const TStyleSheet& styles);

// Reading and writing files (UTF-8 paths); writing goes through a
// temporary file, so a failed save leaves the old file intact.
TReportTemplate LoadTemplate(const QString& path);
void SaveTemplate(const TReportTemplate& report, const QString& path);
TStyleSheet LoadStyleSheet(const QString& path);

}  // namespace zazo::reports
