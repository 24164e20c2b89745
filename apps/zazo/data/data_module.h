// The data module of zazo: every engine component, table, query and data
// source of the program, the task dialog every German question goes
// through, and the services the handlers need (settings record, prompt,
// clock, database update). It lives from start to end of the program; the
// windows of a later stage use it as they find it.
//
// The process-wide objects of the component layer (TVEDRIXGlobals) must
// exist before it and outlive it. Creating it configures and starts the
// engine and the session "MainSession" and attaches the handlers of the
// tables (year database, models, employees, the day rule and the balances).
//
// Texts given to TaskDialog are UTF-8; field texts are the engine's
// Windows-1252 (Ansi() converts).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "apps/common/prompt.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/settings.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/db/data_link.h"

namespace zazo {

// The table class of every table of the data module.
using TZazoTable = vedrix::TVEDRIXTable;

// The database update of a year folder whose settings row carries a schema
// version of 0 or less. The connect asks for it once and goes on whatever
// it answers.
class IDatabaseUpdater {
 public:
  virtual ~IDatabaseUpdater() = default;
  // `folder` ends with a delimiter.
  virtual bool Run(const std::string& folder, std::int32_t old_version) = 0;
};

inline constexpr std::string_view kSessionName = "MainSession";
inline constexpr std::string_view kDatabaseName = "MainBase";

// UTF-8 text as the engine's Windows-1252.
std::string Ansi(std::string_view utf8);

class Tdm {
 public:
  Tdm(TDefs& defs, vedrix::qt::IPrompt& prompt, const IClock& clock, IDatabaseUpdater* updater = nullptr);
  ~Tdm();
  Tdm(const Tdm&) = delete;
  Tdm& operator=(const Tdm&) = delete;

  TDefs& Defs() { return defs_; }
  vedrix::qt::IPrompt& Prompt() { return prompt_; }
  const IClock& Clock() const { return clock_; }
  IDatabaseUpdater* Updater() const { return updater_; }

  // The task dialog: icon, common buttons and the three texts; answers the
  // button pressed.
  int TaskDialog(vedrix::qt::TTaskDialogIcon icon, vedrix::qt::TCommonButtons buttons, std::string_view title,
                 std::string_view instruction, std::string_view content);
  // The platform's message box with OK.
  void ErrorMessage(std::string_view text);

  // Opens `table` when its file exists (a failure to open is shown); a
  // missing table is reported. Either way the table ends open or closed
  // without an exception.
  void OpenTable(TZazoTable& table);
  // Posts (`post_changes`) or cancels a pending edit or insert.
  static void Browse(vedrix::TDataSet& table, bool post_changes);

  // Applies the session options of the settings record to the session.
  void ApplySessionOptions();

  // ---- components --------------------------------------------------------------
  vedrix::TVEDRIXSession DBSession;
  vedrix::TVEDRIXDatabase DBDatabase;
  TZazoTable tblSys;
  TZazoTable tblDB;
  TZazoTable tblMA;
  TZazoTable tblModell;
  TZazoTable tblCurr;
  vedrix::TDataSource dsCurr;
  vedrix::TVEDRIXQuery qryWoche, qryMonat, qryJahr, qryKrank, qryArbeitstage;
  vedrix::TDataSource dsWoche, dsMonat, dsJahr, dsKrank, dsArbeitstage;
  vedrix::TVEDRIXQuery qry;  // counts, updates and report data

  // The picture of the employee being deleted, between its before- and
  // after-delete steps.
  std::string DeletedPicture;

 private:
  TDefs& defs_;
  vedrix::qt::IPrompt& prompt_;
  const IClock& clock_;
  IDatabaseUpdater* updater_;
};

// Runs `sql` (lines joined) through the general query and opens it.
void OpenGeneralQuery(Tdm& dm, std::initializer_list<std::string_view> lines);
// Runs a statement without result through the general query (prepare when
// needed, execute, unprepare).
void ExecGeneralQuery(Tdm& dm, const std::string& sql);

}  // namespace zazo
