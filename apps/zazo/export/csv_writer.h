// The CSV form of a sheet as zazo's other text files are written: Windows-1252,
// ";" between fields, CR LF after every row (the last one too), the
// displayed texts as they are; a field holding ";", a quote, CR or LF is
// quoted, its quotes doubled.
#pragma once

#include <string>

#include "apps/zazo/export/export_sheet.h"

namespace zazo::exporting {

// The file's bytes.
std::string CsvBytes(const TExportSheet& sheet);

}  // namespace zazo::exporting
