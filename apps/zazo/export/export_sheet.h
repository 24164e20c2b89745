// The sheet every grid export writes: rows of cells, the header row first.
// A cell is empty, a text, a number or a date; the grid's displayed texts
// are classified by the German formats the program shows them in, so a
// date stays a date and a number a number in the workbook.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zazo::exporting {

enum class TCellKind { Empty, Text, Number, Date };

struct TExportCell {
  TCellKind Kind = TCellKind::Empty;
  std::string Text;  // the displayed text, UTF-8
  double Value = 0;  // numbers; dates as day numbers (30.12.1899 = 0)

  bool operator==(const TExportCell&) const = default;
};

using TExportRow = std::vector<TExportCell>;

struct TExportSheet {
  std::vector<TExportRow> Rows;  // row 0 is the header row
};

// A cell for a displayed text: "" is empty; "dd.mm.yyyy" (a valid day) a
// date; a German number ("12", "-8,50", "1.234,5") a number; anything else
// ("100 %", "08:00", "Mo") a text.
TExportCell ClassifyDisplayText(std::string_view utf8);

// The failure of an export, with a German message for the user.
class EExportError : public std::exception {
 public:
  explicit EExportError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Stores `bytes` as `path` (UTF-8): written whole to a temporary file in
// the same folder, synced, then renamed over `path`, so that `path` holds
// either its old content or the whole new one. An existing file is
// replaced without a question. Raises EExportError when anything fails; the
// temporary file is then removed.
void WriteFileReplacing(const std::string& path, std::string_view bytes);

}  // namespace zazo::exporting
