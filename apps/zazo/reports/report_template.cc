/*
 * Turns JSON text into page templates and style sheets and turns both back into JSON. Loading
 * reads the bytes, checks the document in ParseDocument and then fills a struct through small
 * helpers, which put a default where a key is missing and throw through Fail where a value breaks
 * a rule. Saving runs the other way and leaves out many values that equal the reader's defaults,
 * so changing such a default also changes what saved files mean. Band kinds pass through one name
 * table in both directions.
 */
#include "apps/zazo/reports/report_template.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <array>
#include <cmath>

namespace zazo::reports {

namespace {

// Read in both directions, by BandKindName and BandKindFromName. A kind missing here would be
// written with an empty name, which ParseTemplate refuses, so a new TBandKind needs a row and a
// larger array size.
constexpr std::array<std::pair<TBandKind, const char*>, 7> kBandNames = {{
    {TBandKind::ReportTitle, "reportTitle"},
    {TBandKind::PageHeader, "pageHeader"},
    {TBandKind::GroupHeader, "groupHeader"},
    {TBandKind::MasterData, "masterData"},
    {TBandKind::GroupFooter, "groupFooter"},
    {TBandKind::Summary, "summary"},
    {TBandKind::PageFooter, "pageFooter"},
}};

// The largest length a template may give (a page of one metre).
constexpr double kMaxLength = 1000;

// Being noreturn lets callers go on without an else: code after a failed check can count on the
// value. Both texts go into a single arg call, so a "%2" inside a file name is not taken for a
// place marker.
[[noreturn]] void Fail(const QString& origin, const QString& what) {
  throw EReportError(QStringLiteral("Die Berichtsdatei \"%1\" ist beschädigt: %2").arg(origin, what).toStdString());
}

// Shared gate of templates and style files. The format is checked before the version, because a
// version number means something only within its own format.
QJsonObject ParseDocument(const QByteArray& json, const QString& origin, const char* format) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    Fail(origin, QStringLiteral("kein gültiges JSON (%1 bei Zeichen %2).").arg(error.errorString()).arg(error.offset));
  }
  const QJsonObject root = document.object();
  if (root.value("format").toString() != QLatin1String(format)) {
    Fail(origin, QStringLiteral("das Format ist nicht \"%1\".").arg(QLatin1String(format)));
  }
  const QJsonValue version = root.value("version");
  if (!version.isDouble() || version.toDouble() != std::floor(version.toDouble()) || version.toDouble() < 1) {
    Fail(origin, QStringLiteral("die Versionsangabe fehlt."));
  }
  // A newer version gets its own message instead of Fail, since the file is not damaged: with
  // kTemplateVersion 1, a file of version 2 ends here.
  if (version.toDouble() > kTemplateVersion) {
    throw EReportError(QStringLiteral("Die Berichtsdatei \"%1\" hat die Version %2; dieses Programm liest "
                                      "Berichtsdateien bis Version %3. Bitte verwenden Sie eine neuere "
                                      "Programmversion.")
                           .arg(origin)
                           .arg(version.toInt())
                           .arg(kTemplateVersion)
                           .toStdString());
  }
  return root;
}

// A missing key yields `fallback` unchecked. A key that is present must be a number from `min` to
// kMaxLength, both included; null or "10" as text is refused, not replaced by the default. Font
// sizes go through the same check.
double Length(const QJsonObject& object, const char* key, double fallback, const QString& origin, double min = 0) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined()) return fallback;
  if (!value.isDouble() || !std::isfinite(value.toDouble()) || value.toDouble() < min ||
      value.toDouble() > kMaxLength) {
    Fail(origin, QStringLiteral("\"%1\" ist keine gültige Länge.").arg(QLatin1String(key)));
  }
  return value.toDouble();
}

QString AlignName(TAlign align) {
  switch (align) {
    case TAlign::Center: return QStringLiteral("center");
    case TAlign::Right: return QStringLiteral("right");
    case TAlign::Left: break;
  }
  return QStringLiteral("left");
}

TTextObject ParseObject(const QJsonObject& o, const QString& origin) {
  TTextObject object;
  object.Name = o.value("name").toString();
  object.X = Length(o, "x", 0, origin);
  object.Y = Length(o, "y", 0, origin);
  object.Width = Length(o, "width", 30, origin);
  object.Height = Length(o, "height", 5, origin);
  object.Text = o.value("text").toString();
  object.Style = o.value("style").toString();
  const QString align = o.value("align").toString(QStringLiteral("left"));
  if (align == "left") {
    object.Align = TAlign::Left;
  } else if (align == "center") {
    object.Align = TAlign::Center;
  } else if (align == "right") {
    object.Align = TAlign::Right;
  } else {
    Fail(origin, QStringLiteral("unbekannte Ausrichtung \"%1\".").arg(align));
  }
  object.FontFamily = o.value("fontFamily").toString();
  object.FontSize = Length(o, "fontSize", 0, origin);
  // The key's mere presence matters: absent leaves -1 and the style decides, false gives 0 and
  // overrides a bold style, true gives 1.
  if (o.contains("bold")) object.Bold = o.value("bold").toBool() ? 1 : 0;
  object.WordWrap = o.value("wordWrap").toBool(false);
  object.Frame = o.value("frame").toBool(false);
  return object;
}

QJsonObject ObjectToJson(const TTextObject& object) {
  QJsonObject o;
  if (!object.Name.isEmpty()) o["name"] = object.Name;
  o["x"] = object.X;
  o["y"] = object.Y;
  o["width"] = object.Width;
  o["height"] = object.Height;
  o["text"] = object.Text;
  if (!object.Style.isEmpty()) o["style"] = object.Style;
  if (object.Align != TAlign::Left) o["align"] = AlignName(object.Align);
  if (!object.FontFamily.isEmpty()) o["fontFamily"] = object.FontFamily;
  if (object.FontSize > 0) o["fontSize"] = object.FontSize;
  // -1 must stay out of the file: written as false it would come back as 0 and no longer follow
  // the style.
  if (object.Bold >= 0) o["bold"] = object.Bold == 1;
  if (object.WordWrap) o["wordWrap"] = true;
  if (object.Frame) o["frame"] = true;
  return o;
}

// A key that is present must hold a colour QColor understands. The fallback goes back unchecked,
// because an invalid colour is a legal value there: it stands for a transparent background.
QColor ParseColor(const QJsonObject& o, const char* key, const QColor& fallback, const QString& origin) {
  if (!o.contains(key)) return fallback;
  const QColor color = QColor::fromString(o.value(key).toString());
  if (!color.isValid()) Fail(origin, QStringLiteral("\"%1\" ist keine Farbe.").arg(QLatin1String(key)));
  return color;
}

// Starts as a copy of `base` and replaces just the keys present, so a style that gives only "bold"
// keeps the font, size and colours of its base. A size that is given must be at least 1.
TTextStyle ParseStyle(const QJsonObject& o, const TTextStyle& base, const QString& origin) {
  TTextStyle style = base;
  if (o.contains("fontFamily")) style.FontFamily = o.value("fontFamily").toString();
  style.FontSize = Length(o, "fontSize", base.FontSize, origin, 1);
  style.Bold = o.value("bold").toBool(base.Bold);
  style.Italic = o.value("italic").toBool(base.Italic);
  style.Color = ParseColor(o, "color", base.Color, origin);
  style.Background = ParseColor(o, "background", base.Background, origin);
  style.Frame = o.value("frame").toBool(base.Frame);
  return style;
}

QJsonObject StyleToJson(const TTextStyle& style) {
  QJsonObject o;
  o["fontFamily"] = style.FontFamily;
  o["fontSize"] = style.FontSize;
  if (style.Bold) o["bold"] = true;
  if (style.Italic) o["italic"] = true;
  o["color"] = style.Color.name();
  // An invalid colour has to be left out, since its name() would be "#000000", which reads back as
  // black.
  if (style.Background.isValid()) o["background"] = style.Background.name();
  if (style.Frame) o["frame"] = true;
  return o;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw EReportError(QStringLiteral("Die Berichtsdatei \"%1\" kann nicht gelesen werden: %2")
                           .arg(path, file.errorString())
                           .toStdString());
  }
  return file.readAll();
}

}  // namespace

// The pointers lead into Bands: they hold only as long as this template lives and its band list is
// not changed.
std::vector<const TBand*> TReportTemplate::BandsOf(TBandKind kind) const {
  std::vector<const TBand*> bands;
  for (const TBand& band : Bands) {
    if (band.Kind == kind) bands.push_back(&band);
  }
  return bands;
}

const TTextStyle& TStyleSheet::Style(const QString& name) const {
  const auto found = Styles.find(name);
  return found == Styles.end() ? Default : found->second;
}

QString BandKindName(TBandKind kind) {
  for (const auto& [k, name] : kBandNames) {
    if (k == kind) return QLatin1String(name);
  }
  return {};
}

// On false `kind` keeps its old value, so callers must look at the result first. The comparison is
// case-sensitive.
bool BandKindFromName(const QString& name, TBandKind& kind) {
  for (const auto& [k, n] : kBandNames) {
    if (name == QLatin1String(n)) {
      kind = k;
      return true;
    }
  }
  return false;
}

TReportTemplate ParseTemplate(const QByteArray& json, const QString& origin) {
  const QJsonObject root = ParseDocument(json, origin, kTemplateFormat);
  TReportTemplate report;
  report.Version = root.value("version").toInt();
  report.Title = root.value("title").toString();
  const QJsonObject page = root.value("page").toObject();
  report.Page.Width = Length(page, "width", 210, origin, 20);
  report.Page.Height = Length(page, "height", 297, origin, 20);
  // -1 is both the fallback and the lowest value allowed, so a file may also state it outright to
  // take the style sheet's margin. ParseStyleSheet accepts no margin below 0.
  report.Page.MarginLeft = Length(page, "marginLeft", -1, origin, -1);
  report.Page.MarginTop = Length(page, "marginTop", -1, origin, -1);
  report.Page.MarginRight = Length(page, "marginRight", -1, origin, -1);
  report.Page.MarginBottom = Length(page, "marginBottom", -1, origin, -1);
  const QJsonValue bands = root.value("bands");
  if (!bands.isArray()) Fail(origin, QStringLiteral("die Liste der Bänder fehlt."));
  int master = 0;
  for (const QJsonValue& value : bands.toArray()) {
    if (!value.isObject()) Fail(origin, QStringLiteral("ein Band ist kein Objekt."));
    const QJsonObject b = value.toObject();
    TBand band;
    if (!BandKindFromName(b.value("kind").toString(), band.Kind)) {
      Fail(origin, QStringLiteral("unbekannte Bandart \"%1\".").arg(b.value("kind").toString()));
    }
    band.Name = b.value("name").toString();
    band.Height = Length(b, "height", 5, origin);
    band.GroupField = b.value("field").toString();
    band.RepeatOnNewPage = b.value("repeat").toBool(true);
    band.DataSet = b.value("dataset").toString(QStringLiteral("Daten"));
    band.Visible = b.value("visible").toBool(true);
    if ((band.Kind == TBandKind::GroupHeader || band.Kind == TBandKind::GroupFooter) && band.GroupField.isEmpty()) {
      Fail(origin, QStringLiteral("ein Gruppenband nennt kein Feld."));
    }
    // `master` counts only data bands, because && stops before the increment for other kinds: the
    // first makes it 1 and passes, the second makes it 2 and is refused. None at all is accepted.
    if (band.Kind == TBandKind::MasterData && ++master > 1) {
      Fail(origin, QStringLiteral("mehr als ein Datenband."));
    }
    const QJsonValue objects = b.value("objects");
    // A band without "objects" is accepted: toArray() of an undefined value is an empty list, so
    // the loop below does nothing.
    if (!objects.isUndefined() && !objects.isArray()) Fail(origin, QStringLiteral("Objekte sind keine Liste."));
    for (const QJsonValue& o : objects.toArray()) {
      if (!o.isObject()) Fail(origin, QStringLiteral("ein Objekt ist kein Objekt."));
      band.Objects.push_back(ParseObject(o.toObject(), origin));
    }
    report.Bands.push_back(std::move(band));
  }
  return report;
}

QByteArray TemplateToJson(const TReportTemplate& report) {
  QJsonObject root;
  root["format"] = QLatin1String(kTemplateFormat);
  // The current version is written, not report.Version, because the document takes the shape this
  // code writes.
  root["version"] = kTemplateVersion;
  if (!report.Title.isEmpty()) root["title"] = report.Title;
  QJsonObject page;
  page["width"] = report.Page.Width;
  page["height"] = report.Page.Height;
  // A negative margin is left out; ParseTemplate then puts -1 back, so the style sheet still
  // decides.
  if (report.Page.MarginLeft >= 0) page["marginLeft"] = report.Page.MarginLeft;
  if (report.Page.MarginTop >= 0) page["marginTop"] = report.Page.MarginTop;
  if (report.Page.MarginRight >= 0) page["marginRight"] = report.Page.MarginRight;
  if (report.Page.MarginBottom >= 0) page["marginBottom"] = report.Page.MarginBottom;
  root["page"] = page;
  QJsonArray bands;
  for (const TBand& band : report.Bands) {
    QJsonObject b;
    b["kind"] = BandKindName(band.Kind);
    if (!band.Name.isEmpty()) b["name"] = band.Name;
    b["height"] = band.Height;
    if (!band.GroupField.isEmpty()) b["field"] = band.GroupField;
    if (band.Kind == TBandKind::GroupHeader && !band.RepeatOnNewPage) b["repeat"] = false;
    if (band.Kind == TBandKind::MasterData) b["dataset"] = band.DataSet;
    if (!band.Visible) b["visible"] = false;
    QJsonArray objects;
    for (const TTextObject& object : band.Objects) objects.append(ObjectToJson(object));
    b["objects"] = objects;
    bands.append(b);
  }
  root["bands"] = bands;
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

TStyleSheet ParseStyleSheet(const QByteArray& json, const QString& origin) {
  const QJsonObject root = ParseDocument(json, origin, kStyleFormat);
  TStyleSheet sheet;
  sheet.Version = root.value("version").toInt();
  const QJsonObject margins = root.value("margins").toObject();
  sheet.MarginLeft = Length(margins, "left", 10, origin);
  sheet.MarginTop = Length(margins, "top", 10, origin);
  sheet.MarginRight = Length(margins, "right", 10, origin);
  sheet.MarginBottom = Length(margins, "bottom", 10, origin);
  // The default must be read before the named styles, which use it as their base: with a default
  // size of 11, a style holding only "italic" comes out as 11 italic. The default itself builds on
  // the values of TTextStyle.
  sheet.Default = ParseStyle(root.value("default").toObject(), TTextStyle{}, origin);
  const QJsonObject styles = root.value("styles").toObject();
  for (auto it = styles.begin(); it != styles.end(); ++it) {
    if (!it.value().isObject()) Fail(origin, QStringLiteral("der Stil \"%1\" ist kein Objekt.").arg(it.key()));
    sheet.Styles[it.key()] = ParseStyle(it.value().toObject(), sheet.Default, origin);
  }
  return sheet;
}

QByteArray StyleSheetToJson(const TStyleSheet& sheet) {
  QJsonObject root;
  root["format"] = QLatin1String(kStyleFormat);
  root["version"] = kTemplateVersion;
  root["margins"] = QJsonObject{{"left", sheet.MarginLeft},
                                {"top", sheet.MarginTop},
                                {"right", sheet.MarginRight},
                                {"bottom", sheet.MarginBottom}};
  root["default"] = StyleToJson(sheet.Default);
  QJsonObject styles;
  for (const auto& [name, style] : sheet.Styles) styles[name] = StyleToJson(style);
  root["styles"] = styles;
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

TReportTemplate LoadTemplate(const QString& path) { return ParseTemplate(ReadFile(path), path); }

void SaveTemplate(const TReportTemplate& report, const QString& path) {
  QSaveFile file(path);
  // The steps run in order and stop at the first failure. The target is replaced only by commit();
  // when an earlier step fails, the QSaveFile is destroyed uncommitted and drops its temporary
  // file.
  if (!file.open(QIODevice::WriteOnly) || file.write(TemplateToJson(report)) < 0 || !file.commit()) {
    throw EReportError(QStringLiteral("Die Berichtsdatei \"%1\" kann nicht gespeichert werden: %2")
                           .arg(path, file.errorString())
                           .toStdString());
  }
}

TStyleSheet LoadStyleSheet(const QString& path) { return ParseStyleSheet(ReadFile(path), path); }

}  // namespace zazo::reports
