/*
 * Turns displayed grid texts into typed cells and stores finished export bytes on disk.
 * Classification tries the strict date form first, then the German number form, and leaves
 * whatever fits neither as text, so a parser that refuses its input is an ordinary outcome and not
 * an error. Storing goes through a file replacement object, whose error number becomes a German
 * sentence inside an EExportError.
 */
#include "apps/zazo/export/export_sheet.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>

#include "apps/zazo/rules/file_helpers.h"

namespace zazo::exporting {

namespace {

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ParseDate(std::string_view text, double& value) {
  if (text.size() != 10 || text[2] != '.' || text[5] != '.') return false;
  const std::string_view d = text.substr(0, 2), m = text.substr(3, 2), y = text.substr(6, 4);
  if (!AllDigits(d) || !AllDigits(m) || !AllDigits(y)) return false;
  const auto number = [](std::string_view part) {
    int result = 0;
    std::from_chars(part.data(), part.data() + part.size(), result);
    return result;
  };
  using namespace std::chrono;
  const year_month_day date{year{number(y)}, month{static_cast<unsigned>(number(m))},
                            day{static_cast<unsigned>(number(d))}};
  // Refuses days the calendar lacks. "31.02.2024" then fails as a number too, because its group
  // "02" does not have three digits, and stays a text.
  if (!date.ok()) return false;
  // Whole days since 30.12.1899, so 01.01.2000 becomes 36526.
  value = static_cast<double>((sys_days{date} - sys_days{year{1899} / December / 30}).count());
  return true;
}

// "-1.234,56": an optional minus, digits (groups of three after each "."),
// an optional "," with digits.
bool ParseGermanNumber(std::string_view text, double& value) {
  // Collects the number in the notation from_chars reads: "-1.234,56" becomes "-1234.56".
  std::string plain;
  std::size_t at = 0;
  if (!text.empty() && text[0] == '-') {
    plain += '-';
    at = 1;
  }
  const std::size_t comma = text.find(',', at);
  const std::string_view whole = text.substr(at, comma == std::string_view::npos ? text.npos : comma - at);
  if (whole.empty()) return false;
  std::size_t group_start = 0;
  bool grouped = false;
  // Runs one step past the last character so that the final group is checked as well. "1234"
  // passes as one ungrouped run, "1234.567" fails on its first group and "12.34" on its second.
  for (std::size_t i = 0; i <= whole.size(); ++i) {
    if (i == whole.size() || whole[i] == '.') {
      const std::string_view group = whole.substr(group_start, i - group_start);
      if (!AllDigits(group)) return false;
      if (grouped && group.size() != 3) return false;
      if (i < whole.size() && group_start == 0 && group.size() > 3) return false;
      if (i < whole.size()) grouped = true;
      plain += group;
      group_start = i + 1;
    }
  }
  if (comma != std::string_view::npos) {
    const std::string_view fraction = text.substr(comma + 1);
    if (!AllDigits(fraction)) return false;
    plain += '.';
    plain += fraction;
  }
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // A number beyond the range of a double reports an error here, so its cell becomes a text.
  return error == std::errc() && end == plain.data() + plain.size();
}

std::string Reason(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "keine Berechtigung";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return "der Datenträger ist voll";
    case EROFS:
      return "der Datenträger ist schreibgeschützt";
    case ENOENT:
    case ENOTDIR:
      return "der Ordner existiert nicht";
    case EISDIR:
      return "unter diesem Namen besteht ein Ordner";
    default:
      return "Systemfehler " + std::to_string(error);
  }
}

[[noreturn]] void Fail(const std::string& path, int error) {
  throw EExportError("Die Datei \"" + path + "\" konnte nicht geschrieben werden: " + Reason(error) + ".");
}

}  // namespace

TExportCell ClassifyDisplayText(std::string_view utf8) {
  TExportCell cell;
  cell.Text = std::string(utf8);
  if (utf8.empty()) return cell;
  if (ParseDate(utf8, cell.Value)) {
    cell.Kind = TCellKind::Date;
  } else if (ParseGermanNumber(utf8, cell.Value)) {
    cell.Kind = TCellKind::Number;
  } else {
    cell.Kind = TCellKind::Text;
    cell.Value = 0;
  }
  return cell;
}

void WriteFileReplacing(const std::string& path, std::string_view bytes) {
  TFileReplacement file(path);
  // A failed Write skips Commit. The error number is read while `file` still exists.
  if (!file.Write(bytes) || !file.Commit()) Fail(path, file.ErrorNumber());
}

}  // namespace zazo::exporting
