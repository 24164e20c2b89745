/*
 * Draws a prepared report on a painter or paged device and writes it as an encrypted PDF. Painting
 * scales millimetres to device dots and fills in the page count. The PDF is first drawn to a
 * scratch file, then read by qpdf, given its document information and encryption, and written to a
 * temporary file that replaces the target as the last step. A step of the PDF writing that reports
 * failure ends it with an exception.
 */
#include "apps/zazo/reports/report_output.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageSize>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <qpdf/qpdf-c.h>

#include "apps/zazo/reports/report_expression.h"
#include "apps/zazo/rules/file_helpers.h"

namespace zazo::reports {

namespace {

QPageSize PageSizeOf(const TPreparedReport& report) {
  return QPageSize(QSizeF(report.PageWidth, report.PageHeight), QPageSize::Millimeter, QString(),
                   QPageSize::FuzzyOrientationMatch);
}

// Does not return, so callers need no return after it; their locals are destroyed while the
// exception passes.
[[noreturn]] void PdfFailure(const QString& path, const QString& why) {
  throw EReportError(
      QStringLiteral("Die PDF-Datei \"%1\" konnte nicht geschrieben werden: %2").arg(path, why).toStdString());
}

// A random owner password: the permissions hold, and nobody knows a
// password that lifts them.
std::string OwnerPassword() {
  // The size must be a multiple of 4, as whole 32-bit numbers are filled in; 24 bytes also make 32
  // Base64 characters without padding.
  QByteArray bytes(24, '\0');
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
  return bytes.toBase64().toStdString();
}

// One qpdf document of the C interface (whose header builds with every
// compiler the C++ one does not).
class TQpdf {
 public:
  TQpdf() : data_(qpdf_init()) {}
  ~TQpdf() { qpdf_cleanup(&data_); }
  TQpdf(const TQpdf&) = delete;
  TQpdf& operator=(const TQpdf&) = delete;
  qpdf_data Get() const { return data_; }
  // The error text when the last call failed, else empty.
  QString Error() {
    // Fetching the error clears it in qpdf, so a second call finds none.
    if (!qpdf_has_error(data_)) return {};
    return QString::fromUtf8(qpdf_get_error_full_text(data_, qpdf_get_error(data_)));
  }

 private:
  qpdf_data data_;
};

void SetInfo(qpdf_data pdf, const TPdfInfo& info) {
  const qpdf_oh trailer = qpdf_get_trailer(pdf);
  qpdf_oh dict = qpdf_oh_get_key(pdf, trailer, "/Info");
  // A PDF need not have an information dictionary; a new one is made indirect, as the trailer has
  // to refer to it that way.
  if (!qpdf_oh_is_dictionary(pdf, dict)) {
    dict = qpdf_make_indirect_object(pdf, qpdf_oh_new_dictionary(pdf));
    qpdf_oh_replace_key(pdf, trailer, "/Info", dict);
  }
  const std::pair<const char*, const QString*> entries[] = {
      {"/Title", &info.Title}, {"/Author", &info.Author}, {"/Subject", &info.Subject}, {"/Creator", &info.Creator}};
  for (const auto& [key, value] : entries) {
    qpdf_oh_replace_key(pdf, dict, key, qpdf_oh_new_unicode_string(pdf, value->toUtf8().constData()));
  }
}

}  // namespace

// `page` counts from 0; a number outside the report draws nothing.
void PaintPage(const TPreparedReport& report, QPainter& painter, int page, double dots_per_mm) {
  if (page < 0 || static_cast<std::size_t>(page) >= report.Pages.size()) return;
  const QString pages = QString::number(report.Pages.size());
  const QString marker = PagesMarker();
  int current = -1;
  for (const TPlacedText& text : report.Pages[static_cast<std::size_t>(page)].Texts) {
    const QRectF rect(text.Rect.x() * dots_per_mm, text.Rect.y() * dots_per_mm, text.Rect.width() * dots_per_mm,
                      text.Rect.height() * dots_per_mm);
    const TTextLook& look = report.Looks[static_cast<std::size_t>(text.Look)];
    // Successive texts with the same look keep font and pen, so the frame drawing below must put
    // the pen back.
    if (text.Look != current) {
      painter.setFont(look.Font);
      painter.setPen(look.Color);
      current = text.Look;
    }
    if (look.Background.isValid()) painter.fillRect(rect, look.Background);
    if (look.Frame) {
      painter.setPen(QPen(look.Color, 0));
      painter.drawRect(rect);
      painter.setPen(look.Color);
    }
    const QString shown = text.Text.contains(marker) ? QString(text.Text).replace(marker, pages) : text.Text;
    painter.drawText(rect, look.Flags, shown);
  }
}

bool PaintReport(const TPreparedReport& report, QPagedPaintDevice& device, const TPageProgress& progress) {
  // Set before the painter begins, so that they hold for the first page. Zero margins put the
  // origin at the paper's corner, from which the placed texts are measured.
  device.setPageSize(PageSizeOf(report));
  device.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPainter painter;
  if (!painter.begin(&device)) return false;
  // At 600 dpi this is about 23.6 dots, so 10 mm become about 236.
  const double dots_per_mm = device.logicalDpiX() / 25.4;
  for (std::size_t page = 0; page < report.Pages.size(); ++page) {
    // The painter starts on the first page, so a new page is needed only between two.
    if (page > 0) device.newPage();
    PaintPage(report, painter, static_cast<int>(page), dots_per_mm);
    if (progress) progress(static_cast<int>(page) + 1, static_cast<int>(report.Pages.size()));
  }
  return painter.end();
}

void WritePdf(const TPreparedReport& report, const QString& path, const TPdfInfo& info,
              const TPageProgress& progress) {
  const QFileInfo target(path);
  if (!target.dir().exists()) PdfFailure(path, QStringLiteral("Der Ordner existiert nicht."));
  // The folder and the drawn file in it are removed when `scratch` goes out of scope, also when an
  // exception ends the function.
  QTemporaryDir scratch(target.dir().filePath(QStringLiteral(".pdf-XXXXXX")));
  if (!scratch.isValid()) PdfFailure(path, scratch.errorString());
  const QString drawn = scratch.filePath(QStringLiteral("drawn.pdf"));
  // The finished file replaces an older one only once it is whole.
  TFileReplacement finished(QFile::encodeName(path).toStdString());
  if (!finished.Ok()) PdfFailure(path, QString::fromStdString(finished.Cause()));
  {
    // The block destroys the writer before qpdf reads the file. The resolution must be set before
    // PaintReport, which takes its scale from it.
    QPdfWriter writer(drawn);
    writer.setTitle(info.Title);
    writer.setCreator(info.Creator);
    writer.setResolution(600);
    if (!PaintReport(report, writer, progress)) PdfFailure(path, QStringLiteral("Die Seiten konnten nicht gezeichnet werden."));
  }
  {
    TQpdf pdf;
    qpdf_set_suppress_warnings(pdf.Get(), QPDF_TRUE);
    const QByteArray drawn_name = QFile::encodeName(drawn);
    // The result is a set of bits; warnings alone do not stop the writing.
    if (qpdf_read(pdf.Get(), drawn_name.constData(), "") & QPDF_ERRORS) PdfFailure(path, pdf.Error());
    SetInfo(pdf.Get(), info);
    if (const QString error = pdf.Error(); !error.isEmpty()) PdfFailure(path, error);
    // qpdf keeps the name until it has written.
    if (qpdf_init_write(pdf.Get(), finished.TemporaryPath().c_str()) & QPDF_ERRORS) {
      PdfFailure(path, pdf.Error());
    }
    // Encryption belongs to the writer that qpdf_init_write made, so it is set after that call and
    // before qpdf_write.
    const std::string owner = OwnerPassword();
    // Print, change, copy and annotate; no assembling or form filling.
    qpdf_set_r6_encryption_parameters2(pdf.Get(), "", owner.c_str(), QPDF_TRUE, QPDF_TRUE, QPDF_FALSE, QPDF_TRUE,
                                       QPDF_FALSE, QPDF_TRUE, qpdf_r3p_full, QPDF_TRUE);
    if (qpdf_write(pdf.Get()) & QPDF_ERRORS) PdfFailure(path, pdf.Error());
  }
  if (!finished.Commit()) PdfFailure(path, QString::fromStdString(finished.Cause()));
}

}  // namespace zazo::reports
