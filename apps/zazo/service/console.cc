#include "apps/zazo/service/console.h"

#include <charconv>
#include <cstdio>

#include "apps/common/qt_text.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"

namespace zazo::service {

namespace {

using vedrix::qt::TMessageKind;
namespace q = vedrix::qt;

using vedrix::qt::Utf8;

std::string Replace(std::string text, std::string_view what, std::string_view with) {
  const std::size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// The message of a statement the engine could not prepare, or of a SELECT
// that failed: the German frame, then the engine's text (Windows-1252).
QString QueryFailedText(const std::exception& error) {
  return Utf8(SQueryFailed) + QLatin1Char('\n') + q::FromAnsi(error.what());
}

}  // namespace

bool RowLimitKeyAccepted(char32_t key) {
  return key == 8 || key == 13 || key == '-' || (key >= '0' && key <= '9');
}

std::optional<std::int32_t> ParseRowLimit(std::string_view text) {
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < -1) return std::nullopt;
  return value;
}

std::string ConfirmText(std::int32_t rows) { return Replace(std::string(SConfirmChange), "%d", std::to_string(rows)); }

std::string DoneText(std::int32_t rows, double seconds) {
  char number[64];
  std::snprintf(number, sizeof number, "%.2f", seconds);
  std::string german(number);
  for (char& c : german) {
    if (c == '.') c = ',';
  }
  return Replace(Replace(std::string(SChangeDone), "%d", std::to_string(rows)), "%f", german);
}

TConsole::TConsole(Tdm& dm) : dm_(dm) {
  Database.SetSessionName(std::string(kSessionName));
  Database.SetDatabaseName("SQL");
  Database.SetDirectory(dm.Defs().App.DirDB);
  Query.SetSessionName(std::string(kSessionName));
  Query.SetDatabaseName("SQL");
  Query.SetRequestLive(true);
}

TConsole::~TConsole() {
  try {
    Close();
    Database.Close();
  } catch (...) {
    // Closing never stops the window from going away.
  }
}

TConsole::TRunResult TConsole::Run(const std::vector<std::string>& lines, std::string_view row_limit) {
  Query.Close();
  Query.SetFiltered(false);
  Query.SetFilterText("");
  Query.SetSQLLines(lines);
  // The kind asked below is the first statement's.
  if (text_ran_) Query.UnPrepare();
  text_ran_ = false;
  if (!Query.Prepared()) {
    try {
      Query.Prepare();
    } catch (const std::exception& error) {
      // A text the engine cannot prepare (a typing error, a field or table
      // that does not exist) is told in German with the engine's reason,
      // whatever it was meant to be: nothing ran, and nothing may look as
      // if it had.
      dm_.Prompt().Message(TMessageKind::mkError, QueryFailedText(error));
      return TRunResult::QueryFailed;
    }
  }
  const vedrix::TSQLStatementType type = Query.SQLStatementType();
  if (type == vedrix::TSQLStatementType::stUnknown) return TRunResult::Nothing;
  if (type == vedrix::TSQLStatementType::stSelect) {
    const std::optional<std::int32_t> limit = ParseRowLimit(row_limit);
    if (!limit) {
      dm_.Prompt().Message(TMessageKind::mkError, Utf8(SRowLimitRange));
      return TRunResult::RowLimitRefused;
    }
    try {
      // Opening runs the whole text: only the first statement may stay. A
      // live result cannot hold rows back, so the engine settles at prepare
      // whether a limit needs a result table: a changed limit prepares
      // again.
      if (Query.SQLLines().size() != 1 || Query.SQLLines()[0] != Query.Text() || Query.MaxRowCount() != *limit) {
        const std::string first = Query.Text();
        Query.UnPrepare();
        Query.SetSQLLines({first});
        Query.SetMaxRowCount(*limit);
        Query.Prepare();
      }
      Query.Open();
    } catch (const std::exception& error) {
      dm_.Prompt().Message(TMessageKind::mkError, QueryFailedText(error));
      return TRunResult::QueryFailed;
    }
    return TRunResult::Opened;
  }
  if (!Database.Connected()) Database.Open();
  Database.StartTransaction();
  text_ran_ = true;
  try {
    Query.ExecSQL();
  } catch (const std::exception& error) {
    const auto* engine = dynamic_cast<const vedrix::EVEDRIXEngineError*>(&error);
    if (engine != nullptr && engine->ErrorCode() == vedrix::VEDRIX_RECLOCKFAILED) {
      dm_.Prompt().Message(TMessageKind::mkInformation, Utf8(SRecordLocked));
    }
    Database.Rollback();
    return TRunResult::Failed;
  }
  if (dm_.Prompt().Confirm(TMessageKind::mkConfirmation, Utf8(ConfirmText(Query.RowsAffected())),
                           q::cbYes | q::cbCancel) == q::mrYes) {
    Database.Commit(true);
    dm_.Prompt().Message(TMessageKind::mkInformation, Utf8(DoneText(Query.RowsAffected(), Query.ExecutionTime())));
    return TRunResult::Committed;
  }
  Database.Rollback();
  dm_.Prompt().Message(TMessageKind::mkInformation, Utf8(SChangeCancelled));
  return TRunResult::RolledBack;
}

void TConsole::RunScript(const std::vector<std::string>& lines) {
  Query.Close();
  Query.SetSQLLines(lines);
  text_ran_ = true;
  Query.ExecSQL();
  if (Query.RowsAffected() > 0) {
    dm_.Prompt().Message(TMessageKind::mkInformation, Utf8(DoneText(Query.RowsAffected(), Query.ExecutionTime())));
  }
}

void TConsole::RowLimitChanged() {
  Query.Close();
  Query.UnPrepare();
}

bool TConsole::ResultOpen() const {
  return Query.Active() && Query.SQLStatementType() == vedrix::TSQLStatementType::stSelect;
}

void TConsole::SaveToTable(const std::string& path) { Query.SaveToTable("", path); }

void TConsole::Close() {
  Query.Close();
  Query.UnPrepare();
}

}  // namespace zazo::service
