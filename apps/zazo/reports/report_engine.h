// Lays a report out into pages: walks the data set once, prints the bands
// in their order (report title and page header on the first page, page
// header and footer on every page, group headers and footers where the
// group field changes, one master band per row, the summary at the end),
// breaks pages where a band no longer fits, repeats the headers of the
// groups that continue on a new page and splits a band taller than a page
// over as many pages as it needs. The result is a list of pages of placed
// texts that the painter draws on any QPainter (PDF, printer, preview).
#pragma once

#include <QDate>
#include <QFont>
#include <QRectF>
#include <QString>
#include <vector>

#include "apps/zazo/reports/report_data.h"
#include "apps/zazo/reports/report_template.h"

namespace zazo::reports {

// How a text looks: the style with the object's overrides applied.
struct TTextLook {
  QFont Font;
  QColor Color;
  QColor Background;
  bool Frame = false;
  int Flags = 0;  // Qt alignment and wrap flags
};

struct TPlacedText {
  QRectF Rect;  // millimetres from the page's top left corner
  QString Text;
  int Look = 0;  // index into TPreparedReport::Looks
};

struct TPreparedPage {
  std::vector<TPlacedText> Texts;
};

struct TPreparedReport {
  double PageWidth = 210, PageHeight = 297;  // millimetres
  std::vector<TTextLook> Looks;
  std::vector<TPreparedPage> Pages;
};

struct TReportRun {
  const TReportTemplate* Template = nullptr;
  const TStyleSheet* Styles = nullptr;  // none: the built-in defaults
  IReportData* Data = nullptr;          // none: an empty data set
  TReportVariables Variables;
  QDate Today;
};

TPreparedReport PrepareReport(const TReportRun& run);

}  // namespace zazo::reports
