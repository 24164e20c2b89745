// Drawing prepared pages and writing them as PDF. The painter draws on any
// paged device (QPdfWriter, QPrinter, the preview's printer); the PDF
// writer draws with QPdfWriter into a temporary file and then sets the
// document information (title, author, subject, creator) and the
// permissions with qpdf while it writes the final file.
#pragma once

#include <QPagedPaintDevice>
#include <QPainter>
#include <QString>
#include <functional>

#include "apps/zazo/reports/report_engine.h"

namespace zazo::reports {

// Draws page `page` (0-based) with `dots_per_mm` device units per millimetre.
void PaintPage(const TPreparedReport& report, QPainter& painter, int page, double dots_per_mm);

// Told after each page drawn: pages done and the report's page count.
using TPageProgress = std::function<void(int done, int pages)>;

// Draws every page on `device` (a page size of the report's first page,
// no device margins; one new page per further page). False when the
// device cannot be painted on.
bool PaintReport(const TPreparedReport& report, QPagedPaintDevice& device, const TPageProgress& progress = {});

struct TPdfInfo {
  QString Title;
  QString Author;
  QString Subject;
  QString Creator = QStringLiteral("Morvane:Zazo");
};

// Writes the report as PDF to `path` (replacing a file of that name only
// when everything succeeded): document information from `info`; the
// document may be printed, changed, copied and annotated (permissions set
// by the PDF library with an owner password of its own; no password to
// open). `progress` hears of every page drawn. Throws EReportError with a
// German message.
void WritePdf(const TPreparedReport& report, const QString& path, const TPdfInfo& info,
              const TPageProgress& progress = {});

}  // namespace zazo::reports
