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
#include "apps/zazo/data/db_update.h"
#include "apps/zazo/data/grid_view.h"
#include "apps/zazo/data/mpv_table.h"
#include "apps/zazo/data/settings.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/db/data_link.h"

namespace zazo {

// The table class of every table of the data module.
using TZazoTable = TMPVTable;

inline constexpr std::string_view kSessionName = "MainSession";
inline constexpr std::string_view kDatabaseName = "MainBase";

// UTF-8 text as the engine's Windows-1252.
std::string Ansi(std::string_view utf8);

class Tdm {
 public:
  // Without `updater` the data module runs its own database update (in
  // session "MainSession", asking through `prompt`).
  Tdm(TDefs& defs, vedrix::qt::IPrompt& prompt, const IClock& clock, IDatabaseUpdater* updater = nullptr);
  ~Tdm();
  Tdm(const Tdm&) = delete;
  Tdm& operator=(const Tdm&) = delete;

  TDefs& Defs() { return defs_; }
  vedrix::qt::IPrompt& Prompt() { return prompt_; }
  const IClock& Clock() const { return clock_; }
  // The database update the connect asks for: the one given at creation,
  // else the data module's own.
  IDatabaseUpdater* Updater() const { return updater_ != nullptr ? updater_ : own_updater_.get(); }

  // The task dialog: icon, common buttons and the three texts; answers the
  // button pressed.
  int TaskDialog(vedrix::qt::TTaskDialogIcon icon, vedrix::qt::TCommonButtons buttons, std::string_view title,
                 std::string_view instruction, std::string_view content);
  // Opens a table of the data module with its stored index (TMPVTable's
  // OpenTable: a missing table or a failed open is shown, and the default
  // error handlers are installed).
  void OpenTable(TZazoTable& table);

  // Applies the session options of the settings record to the session.
  void ApplySessionOptions();

  // The second view a grid over `table` (one of the tables above) reads its
  // rows through; the window keeps it in step with Follow().
  std::unique_ptr<TGridView> NewGridView(TZazoTable& table) { return std::make_unique<TGridView>(table); }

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
  // The day table of the employee being deleted, removed only once his row
  // is gone.
  std::string DeletedDayTable;
  // Set when the last open of a year stopped because its database update
  // was declined or failed: the program must not run on the old structure.
  bool YearUpdateRefused = false;
  // The MitarbeiterID of the employee the employee table stood on before
  // its last scroll: shown again when the one scrolled to is gone.
  std::int32_t ShownBeforeScroll = 0;
  // The MitarbeiterID of the logged-in user; 0 while nobody is logged in.
  // A restore, which may take the shown employee away, shows him again.
  std::int32_t LoggedInEmployee = 0;

 private:
  TDefs& defs_;
  vedrix::qt::IPrompt& prompt_;
  const IClock& clock_;
  IDatabaseUpdater* updater_;
  std::unique_ptr<TDBUpdate> own_updater_;
};

// Runs `sql` (lines joined) through the general query and opens it.
void OpenGeneralQuery(Tdm& dm, std::initializer_list<std::string_view> lines);
// Runs a statement without result through the general query (prepare when
// needed, execute, unprepare).
void ExecGeneralQuery(Tdm& dm, const std::string& sql);

}  // namespace zazo
