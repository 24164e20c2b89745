// A small writer of Excel 97-2003 workbooks (.xls): one worksheet in BIFF8
// records, stored as the stream "Workbook" of a compound file. Texts are
// label cells (UTF-16), numbers number cells, dates number cells whose
// format is the short date "dd.mm.yyyy". Only what a grid export needs:
// no formulas, styles beyond the date format, pictures or print settings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "apps/zazo/export/export_sheet.h"

namespace zazo::exporting {

// The BIFF8 workbook stream of `sheet` (a worksheet named `sheet_name`,
// at most 31 characters are kept). Raises EExportError for a sheet beyond
// BIFF8's 65536 rows or 256 columns.
std::string XlsWorkbookStream(const TExportSheet& sheet, std::string_view sheet_name);

// A compound file holding `stream` as its one stream "Workbook".
std::string CompoundFile(std::string_view stream);

// The .xls file's bytes: CompoundFile(XlsWorkbookStream(...)).
std::string XlsBytes(const TExportSheet& sheet, std::string_view sheet_name = "Tabelle1");

}  // namespace zazo::exporting
