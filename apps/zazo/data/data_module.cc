#include "apps/zazo/data/data_module.h"

#include <algorithm>

#include "apps/common/qt_text.h"
#include "apps/zazo/data/balances.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/day_record.h"
#include "apps/zazo/data/employees.h"
#include "apps/zazo/data/models.h"
#include "apps/zazo/data/year_database.h"
#include "engine/components/vedrix_engine.h"
#include "platform/cp1252.h"
#include "platform/exceptions.h"

namespace zazo {

namespace {

using vedrix::qt::Utf8;

// The data buffers of a table: a day table holds a year of rows, and the
// balance queries read it whole on every change of the current day. With
// the engine's default of 32 KB most of its rows fall out of the buffers on
// every scan and are read from the file again; 1 MB keeps a year in memory.
constexpr std::int32_t kDataBufferSize = 1024 * 1024;

// The engine settings the data module stores. A setting changes only while
// the engine is inactive, so the engine is stopped for a change and started
// again.
void ConfigureEngine(vedrix::TVEDRIXEngineInstance& engine) {
  using vedrix::TVEDRIXEngineInstance;
  using X = TVEDRIXEngineInstance::TExtension;
  const std::pair<X, const char*> extensions[] = {
      {X::Data, ".dat"},        {X::Index, ".idx"},       {X::Blob, ".blb"},        {X::DataBackup, ".dbk"},
      {X::IndexBackup, ".ibk"}, {X::BlobBackup, ".bbk"},  {X::DataUpgrade, ".dup"}, {X::IndexUpgrade, ".iup"},
      {X::BlobUpgrade, ".bup"}, {X::DataTemp, ".dat"},    {X::IndexTemp, ".idx"},   {X::BlobTemp, ".blb"}};
  bool differs = engine.EngineType() != vedrix::TEngineType::etClient ||
                 engine.EngineSignature() != "VEDRIX_SIG" || engine.LockFileName() != "vedrix.lck";
  for (const auto& [which, value] : extensions) differs = differs || engine.Extension(which) != value;
  differs = differs || engine.MaxTableDataBufferSize() < kDataBufferSize;
  if (differs) {
    engine.SetActive(false);
    engine.SetMaxTableDataBufferSize(std::max(engine.MaxTableDataBufferSize(), kDataBufferSize));
    engine.SetEngineType(vedrix::TEngineType::etClient);
    engine.SetEngineSignature("VEDRIX_SIG");
    engine.SetLockFileName("vedrix.lck");
    for (const auto& [which, value] : extensions) engine.SetExtension(which, value);
  }
  if (!engine.Active()) {
    engine.SetServerName("QUORVE");
    engine.SetServerDescription("VEDRIX Database Server");
    engine.SetServerConfigFileName("quorve.scf");
    engine.SetActive(true);
  }
}

}  // namespace

std::string Ansi(std::string_view utf8) { return vedrix::Utf8ToCp1252(utf8); }

Tdm::Tdm(TDefs& defs, vedrix::qt::IPrompt& prompt, const IClock& clock, IDatabaseUpdater* updater)
    : DBSession(std::string(kSessionName)),
      DBDatabase(&DBSession),
      tblSys(&prompt),
      tblDB(&prompt),
      tblMA(&prompt),
      tblModell(&prompt),
      tblCurr(&prompt),
      dsCurr(&tblCurr),
      dsWoche(&qryWoche),
      dsMonat(&qryMonat),
      dsJahr(&qryJahr),
      dsKrank(&qryKrank),
      dsArbeitstage(&qryArbeitstage),
      defs_(defs),
      prompt_(prompt),
      clock_(clock),
      updater_(updater) {
  ConfigureEngine(vedrix::TVEDRIXGlobals::Current().EngineInstance());
  if (updater_ == nullptr) {
    own_updater_ = std::make_unique<TDBUpdate>(prompt_);
    own_updater_->SessionName = std::string(kSessionName);
  }
  DBSession.SetRemoteAddress("127.0.0.1");
  DBDatabase.SetDatabaseName(std::string(kDatabaseName));

  for (TZazoTable* table : {&tblSys, &tblDB, &tblMA, &tblModell, &tblCurr}) {
    table->SetSessionName(std::string(kSessionName));
    table->SetDatabaseName(std::string(kDatabaseName));
  }
  tblDB.SetTableName("db");
  tblMA.SetTableName("mitarbeiter");
  tblMA.SetFilterOptions(static_cast<vedrix::TFilterOptions>(vedrix::TFilterOption::foCaseInsensitive));
  tblModell.SetTableName("modell");

  dsCurr.SetAutoEdit(false);
  for (vedrix::TDataSource* source : {&dsWoche, &dsMonat, &dsJahr, &dsKrank, &dsArbeitstage}) source->SetAutoEdit(false);
  for (vedrix::TVEDRIXQuery* query : {&qryWoche, &qryMonat, &qryJahr, &qryKrank, &qryArbeitstage, &qry}) {
    query->SetSessionName(std::string(kSessionName));
    query->SetDatabaseName(std::string(kDatabaseName));
  }
  for (vedrix::TVEDRIXQuery* query : {&qryWoche, &qryMonat, &qryJahr, &qryKrank, &qryArbeitstage}) {
    query->SetDataSource(&dsCurr);
  }

  AttachYearDatabaseHandlers(*this);
  AttachModelHandlers(*this);
  AttachEmployeeHandlers(*this);
  AttachDayRecordRule(*this);
  AttachBalanceHandlers(*this);
}

Tdm::~Tdm() {
  // Handlers reach into the other components: none may run while the
  // components go.
  for (TZazoTable* table : {&tblCurr, &tblMA, &tblModell, &tblDB, &tblSys}) {
    table->BeforeScroll = nullptr;
    table->AfterScroll = nullptr;
    table->AfterClose = nullptr;
    table->BeforeClose = nullptr;
  }
  DBDatabase.BeforeDisconnect = nullptr;
  try {
    for (vedrix::TVEDRIXQuery* query : {&qryWoche, &qryMonat, &qryJahr, &qryKrank, &qryArbeitstage, &qry}) {
      query->Close();
    }
    for (TZazoTable* table : {&tblCurr, &tblMA, &tblModell, &tblDB, &tblSys}) table->Close();
    DBDatabase.Close();
  } catch (const std::exception&) {
    // Closing at the end of the program: nothing is left to report to.
  }
}

int Tdm::TaskDialog(vedrix::qt::TTaskDialogIcon icon, vedrix::qt::TCommonButtons buttons, std::string_view title,
                    std::string_view instruction, std::string_view content) {
  vedrix::qt::TTaskDialogRequest request;
  request.Icon = icon;
  request.CommonButtons = buttons;
  request.Title = Utf8(title);
  request.Instruction = Utf8(instruction);
  request.Content = Utf8(content);
  return prompt_.TaskDialog(request);
}

void Tdm::OpenTable(TZazoTable& table) {
  const bool exists = table.Exists();
  // The stored index of each table; selecting it needs the table, so it is
  // chosen at the first open (a later choice, such as the name order of
  // the employees, stays).
  if (exists && table.IndexName().empty() && table.IndexFieldNames().empty()) {
    if (&table == &tblMA) table.SetIndexName("LoginName_sx");
    if (&table == &tblModell) table.SetIndexName("ModellName_sx");
  }
  if (exists && &table == &tblCurr) table.SetIndexName("Datum_KW_sx");
  table.OpenTable();
}

void Tdm::ApplySessionOptions() {
  DBSession.SetForceBufferFlush(defs_.DB.ForceBufferFlush);
  DBSession.SetStrictChangeDetection(defs_.DB.StrictChangeDetection);
}

void OpenGeneralQuery(Tdm& dm, std::initializer_list<std::string_view> lines) {
  dm.qry.Close();
  std::vector<std::string> sql;
  for (std::string_view line : lines) sql.emplace_back(line);
  dm.qry.SetSQLLines(sql);
  dm.qry.Open();
}

void ExecGeneralQuery(Tdm& dm, const std::string& sql) {
  dm.qry.Close();
  dm.qry.SetSQL(sql);
  if (!dm.qry.Prepared()) dm.qry.Prepare();
  dm.qry.ExecSQL();
  dm.qry.UnPrepare();
}

}  // namespace zazo
