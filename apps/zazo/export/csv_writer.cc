/*
 * Builds the CSV bytes of a sheet in memory, row by row, converting each field before it decides
 * on quotes.
 */
#include "apps/zazo/export/csv_writer.h"

#include "platform/cp1252.h"

namespace zazo::exporting {

namespace {

void AppendField(std::string& out, const std::string& utf8) {
  const std::string text = vedrix::Utf8ToCp1252(utf8);
  if (text.find_first_of(";\"\r\n") == std::string::npos) {
    out += text;
    return;
  }
  // The text a;"b" comes out as "a;""b""".
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string CsvBytes(const TExportSheet& sheet) {
  std::string out;
  for (const TExportRow& row : sheet.Rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      // A row without fields still gives its CR LF.
      if (i > 0) out += ';';
      AppendField(out, row[i].Text);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace zazo::exporting
