/*
 * Converts console text to and from scrambled statement files and writes a dataset's visible
 * fields as semicolon-separated text. Saving normalises the line ends, scrambles the whole and
 * hands it to WriteWholeFile; loading reads the raw bytes, reverses the scrambling and then drops
 * the carriage returns. The export builds its whole output in memory before it touches the file.
 * Paths arrive in Windows-1252 and become UTF-8 for the file calls, while error texts go the other
 * way.
 */
#include "apps/zazo/service/statement_file.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "apps/zazo/data/clock.h"
#include "apps/zazo/rules/file_helpers.h"
#include "apps/zazo/rules/helpers.h"
#include "platform/db/field.h"
#include "platform/cp1252.h"
#include "platform/exceptions.h"

namespace zazo::service {

namespace {

// The access code's stored form and its seed.
constexpr std::string_view kAccessCodeStored = "q#V8";
// Belongs to the stored form above, so the two change together. Statement files use
// kStatementFileSeed instead and do not depend on this value.
constexpr std::uint32_t kAccessCodeSeed = 0x1D0B5A33;

std::string DateText(double value) {
  const TDate date = DateOfNumber(value);
  char text[16];
  std::snprintf(text, sizeof text, "%02u.%02u.%04d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
  return text;
}

std::string TimeText(double value) {
  const double fraction = value - std::floor(value);
  long seconds = std::lround(fraction * 86400.0);
  // Rounding can reach a full day: 0.999999 gives 86399.9 and so 86400. The cap prints 23:59:59
  // rather than 24:00:00, as the date beside it does not move on.
  if (seconds >= 86400) seconds = 86399;
  char text[48];  // room for any long the compiler cannot rule out
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

std::string NumberText(double value) {
  char text[64];
  // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 comes out as 0,3.
  std::snprintf(text, sizeof text, "%.15g", value);
  std::string result(text);
  for (char& c : result) {
    if (c == '.') c = ',';
  }
  return result;
}

std::string Quoted(std::string_view text) {
  std::string result = "\"";
  for (char c : text) {
    if (c == '"') result += '"';
    result += c;
  }
  return result + "\"";
}

std::string ValueText(const vedrix::TField& field) {
  using F = vedrix::TFieldType;
  // Comes before the type switch so that NULL leaves the column empty, while an empty string is
  // written as a pair of quotes.
  if (field.IsNull()) return {};
  switch (field.DataType()) {
    case F::ftString: case F::ftFixedChar: case F::ftWideString: case F::ftMemo: case F::ftFmtMemo: case F::ftGuid:
      return Quoted(field.AsString());
    case F::ftBoolean:
      return field.AsBoolean() ? "Wahr" : "Falsch";
    case F::ftDate:
      return DateText(field.AsDateTime());
    case F::ftTime:
      return TimeText(field.AsDateTime());
    case F::ftDateTime:
      return DateText(field.AsDateTime()) + " " + TimeText(field.AsDateTime());
    case F::ftFloat: case F::ftCurrency: case F::ftBCD:
      return NumberText(field.AsFloat());
    default:
      return field.AsString();
  }
}

}  // namespace

std::string EncodeStatementFile(std::string_view text, std::uint32_t seed) {
  std::string lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.append(line).append("\r\n");
    // Steps over the LF. "a" and "a\n" both give one line "a\r\n", because a final LF leaves
    // nothing more to read; empty text gives an empty file.
    start = end + 1;
  }
  // CR and LF lie outside the scrambled range: they stay where they are and
  // draw nothing, so the whole text is scrambled in one run.
  return ScrambleText(lines, seed, false);
}

std::string DecodeStatementFile(std::string_view bytes, std::uint32_t seed) {
  std::string text = ScrambleText(bytes, seed, true);
  std::string result;
  // Encoding ends even the last line with CR LF, so the trailing LFs are cut after this loop;
  // blank lines at the end of the text go with them.
  for (char c : text) {
    if (c != '\r') result += c;
  }
  while (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

void SaveStatementFile(const std::string& path, std::string_view text) {
  const std::string error = WriteWholeFile(vedrix::Cp1252ToUtf8(path), EncodeStatementFile(text));
  if (!error.empty()) throw vedrix::Exception(vedrix::Utf8ToCp1252(error));
}

std::string LoadStatementFile(const std::string& path) {
  std::ifstream in(vedrix::Cp1252ToUtf8(path), std::ios::binary);
  if (!in) throw vedrix::Exception("Die Datei " + path + " kann nicht geöffnet werden.");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return DecodeStatementFile(bytes.str());
}

std::string ConsoleAccessCode() { return ScrambleText(kAccessCodeStored, kAccessCodeSeed, true); }

void ExportDelimited(vedrix::TDataSet& data, const std::string& path) {
  std::ostringstream out;
  std::vector<vedrix::TField*> fields;
  // Collected once, so the title line and every row have the same columns in the same order.
  for (int i = 0; i < data.Fields().Count(); ++i) {
    if (data.Fields()[i].Visible()) fields.push_back(&data.Fields()[i]);
  }
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? ";" : "") + Quoted(fields[i]->FieldName());
  out << line << "\r\n";
  data.DisableControls();
  try {
    const vedrix::TBookmark bookmark = data.GetBookmark();
    data.First();
    while (!data.Eof()) {
      line.clear();
      for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? ";" : "") + ValueText(*fields[i]);
      out << line << "\r\n";
      data.Next();
    }
    if (!bookmark.empty()) data.GotoBookmark(bookmark);
  } catch (...) {
    data.EnableControls();
    throw;
  }
  // Controls are back on before the file is written, so a write error cannot leave them disabled.
  data.EnableControls();
  const std::string error = WriteWholeFile(vedrix::Cp1252ToUtf8(path), out.str());
  if (!error.empty()) throw vedrix::Exception(vedrix::Utf8ToCp1252(error));
}

}  // namespace zazo::service
