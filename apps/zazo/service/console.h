// The service console's statement runner, without a window: the first
// statement of a text that is a SELECT opens the query (live when the
// engine can, limited to the row limit); any other text runs whole inside a
// transaction that the user commits after seeing the rows affected.
//
// Statement texts are the engine's Windows-1252; questions and messages go
// through the data module's prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/zazo/data/data_module.h"

namespace zazo::service {

inline constexpr std::string_view SRowLimitRange = "Die max. Zeilenanzahl muß liegen zwischen -1 und 2147483647";
inline constexpr std::string_view SRecordLocked =
    "Bearbeitung nicht möglich! Datensatz ist durch einen anderen Anwender gesperrt.";
inline constexpr std::string_view SConfirmChange = "%d Datensätze sollen bearbeitet werden. Bearbeitung durchführen?";
inline constexpr std::string_view SChangeDone = "%d Datensätze bearbeitet, Zazo: %f Sekunden, Bearbeitung abgeschlossen!";
inline constexpr std::string_view SChangeCancelled = "Bearbeitung wurde abgebrochen!";
// Opens the message of a statement that could not be prepared, or of a
// SELECT that could not be opened; the engine's own text follows on the
// next line.
inline constexpr std::string_view SQueryFailed = "Die Abfrage konnte nicht ausgeführt werden:";

// The row-limit field lets only backspace, Enter, "-" and digits through.
bool RowLimitKeyAccepted(char32_t key);
// The row limit of `text`; nothing when it is no number or below -1.
std::optional<std::int32_t> ParseRowLimit(std::string_view text);

// The German form of the confirmation and completion texts.
std::string ConfirmText(std::int32_t rows);
std::string DoneText(std::int32_t rows, double seconds);

class TConsole {
 public:
  enum class TRunResult {
    Nothing,          // no statement the engine knows
    Opened,           // a SELECT is open in Query
    QueryFailed,      // the text could not be prepared, or the SELECT not opened (told)
    RowLimitRefused,  // the row limit was no number or below -1
    Committed,
    RolledBack,       // the user declined the change
    Failed,           // the change failed in its run and was rolled back (silently)
  };

  // The console's own database "SQL" on the open year's folder and its
  // query, both in the data module's session.
  explicit TConsole(Tdm& dm);
  ~TConsole();
  TConsole(const TConsole&) = delete;
  TConsole& operator=(const TConsole&) = delete;

  // "Ausführen".
  TRunResult Run(const std::vector<std::string>& lines, std::string_view row_limit);
  // The hidden script page: the whole script through ExecSQL, the rows
  // affected told when there are any.
  void RunScript(const std::vector<std::string>& lines);
  // The row limit text changed: the next run prepares again.
  void RowLimitChanged();
  // The result commands apply: the query is open on a SELECT.
  bool ResultOpen() const;
  // "In Tabelle": the open result written as a new table at `path`.
  void SaveToTable(const std::string& path);
  // The console closes: query closed and unprepared.
  void Close();

  vedrix::TVEDRIXDatabase Database;
  vedrix::TVEDRIXQuery Query;

 private:
  Tdm& dm_;
  // The whole text ran: the query keeps the last statement that ran
  // prepared, so the next run prepares the first one again.
  bool text_ran_ = false;
};

}  // namespace zazo::service
