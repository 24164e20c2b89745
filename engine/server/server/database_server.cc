// The database server: listeners, sessions, log and the dead-session sweep.
#include "engine/server/server/database_server.h"

#include <chrono>
#include <exception>
#include <vector>

#include "engine/core/file_registry.h"
#include "engine/lib/request_codes.h"
#include "engine/server/server/admin_handlers.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/server/memory_give_back.h"
#include "engine/server/server/server_administration.h"
#include "platform/ansi_text.h"
#include "platform/system_info.h"

namespace vedrix {

// Runs a main and an admin listener over one engine, with a session list for each, a shared
// configuration and a log that goes to both a sink and the engine. The constructor reads the
// configuration, installs the data handlers and starts the sweep thread and the scheduled events;
// listeners start only on request. Accepted sockets reach ServeConnection on listener threads.
// lifecycle_ orders starts and stops, while the atomic stopped_ lets counts and up time be read
// without it. The destructor ends events, sweep and listeners before it takes the sessions out of
// their lists.
static_assert(kDataLogRecordSize == kServerLogRecordSize, "the engine object's log hooks carry the wire record");
namespace {

// Counts from the steady clock, so a change of the system time can't bend the up time. The value
// has meaning only as a difference from another one.
std::int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string ListenText(const std::string& what, const std::string& address, std::uint16_t port) {
  return address.empty() ? what + " on all addresses and port " + std::to_string(port)
                         : what + " on address " + address + " and port " + std::to_string(port);
}

}  // namespace

// Trims blanks and control characters from both ends, then makes sure the name ends in the
// configuration extension, compared without regard to case. " main " gives "main.scf", "main.SCF"
// stays as it is, "main.txt" becomes "main.txt.scf", and a blank name gives the default file name.
std::string ConfigurationFileNameFor(const std::string& name) {
  std::size_t first = 0;
  std::size_t last = name.size();
  while (first < last && static_cast<unsigned char>(name[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(name[last - 1]) <= 32) --last;
  std::string trimmed = name.substr(first, last - first);
  if (trimmed.empty()) return std::string(kDefaultConfigurationFileName);
  const std::size_t slash = trimmed.find_last_of("/\\");
  const std::size_t dot = trimmed.rfind('.');
  // A dot counts only after the last path separator: in "conf.d/main" the dot at 4 lies before the
  // slash at 6, so the name has no extension and becomes "conf.d/main.scf".
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (has_extension && AnsiUpperText(trimmed.substr(dot)) == ".SCF") return trimmed;
  return trimmed + ".scf";
}

TDataServer::TDataServer(TDataEngine& engine, const TServerParams& params, TServerLogSink log)
    : engine_(engine),
      params_(params),
      encryption_password_(params.ServerEncryptionPassword.empty() ? std::string(kDefaultEncryptionPassword)
                                                                   : params.ServerEncryptionPassword),
      log_sink_(std::move(log)),
      configuration_(std::make_unique<TConfiguration>(
          ConfigurationFileNameFor(params.ServerConfigFileName),
          [this](const std::string& text) { LogServerText(lcError, leConfiguration, text); })),
      sessions_([this](std::int32_t id) { return NewMainSession(id); }, *configuration_),
      admin_sessions_([](std::int32_t id) { return std::make_unique<TServerSession>(id, nullptr, std::string()); },
                      *configuration_),
      main_listener_([this](TSocket& socket, std::int32_t thread) {
        ServeConnection(TServerKind::kMain, socket, thread);
      }),
      admin_listener_([this](TSocket& socket, std::int32_t thread) {
        ServeConnection(TServerKind::kAdmin, socket, thread);
      }) {
  configuration_->ApplyPassword(params.ServerConfigPassword.empty() ? std::string(kDefaultConfigurationPassword)
                                                                    : params.ServerConfigPassword);
  // The password is applied before this read so that it is in place when the file is opened. The
  // read in turn precedes the sweep thread and the events, which both work from the settings.
  configuration_->ReadFromFile();
  configuration_->CheckTemporaryDirectory();
  InstallDataHandlers(*this, StandardDataHandlers());
  sweep_thread_ = std::thread([this] { SweepLoop(); });
  events_ = std::make_unique<TScheduledEvents>(
      *configuration_,
      [this](std::uint8_t category, const std::string& text) { LogServerText(category, leScheduledEvent, text); },
      [] { return LocalNow(); });
  // Due events run through the engine object's scheduled-event hook.
  events_->SetHandler([this](const std::string& name) { return engine_.ServerScheduledEvent(name); });
  events_->Start(kScheduledEventInterval);
  administration_ = std::make_unique<TServerAdministration>(*this);
}

TDataServer::~TDataServer() {
  // Event runs use the configuration and the log: they end first.
  events_.reset();
  {
    // The flag is set under the lock the sweep waits with. Otherwise it could change between the
    // loop's test and its wait, the wake-up would be lost, and with an interval of 600 the join
    // could take ten minutes.
    std::lock_guard guard(sweep_lock_);
    sweep_stop_ = true;
  }
  sweep_wake_.notify_all();
  sweep_thread_.join();
  // Each stop has its own try: an exception must not leave the destructor, and a failure on the
  // main listener must not keep the admin listener from being stopped.
  try {
    StopMainServer();
  } catch (const std::exception&) {
  }
  try {
    StopAdminServer();
  } catch (const std::exception&) {
  }
  // Written after both listeners have been told to stop, so that changes made by their last
  // connections are saved too.
  configuration_->WriteToFile();
  // The listeners have joined their threads; the sessions go now, outside
  // the list locks.
  auto main = sessions_.TakeAll();
  auto admin = admin_sessions_.TakeAll();
  // Every session that ends reports its end once, here the sessions the
  // shutdown ends.
  for (auto& session : main) session->DisplayLogout();
}

TServerAdministrationBase* TDataServer::Administration() { return administration_.get(); }

std::unique_ptr<TServerSession> TDataServer::NewMainSession(std::int32_t id) {
  // The temporary directory is read for each new session, so a changed setting reaches the
  // sessions created after the change.
  return std::make_unique<TServerSession>(id, &engine_, configuration_->GetServer().TempDirectory);
}

void TDataServer::StartMainServer() {
  std::unique_lock guard(lifecycle_);
  // A second start returns here, without a log line and without running the hook again.
  if (!stopped_.load()) return;
  KeepLargeBlocksApart();
  const std::string& address = params_.ServerMainAddress;
  const auto port = static_cast<std::uint16_t>(params_.ServerMainPort);
  LogServerText(lcInformation, leServerStart, ListenText("Starting server", address, port));
  try {
    main_listener_.Start(address, port, params_.ServerMainThreadCacheSize);
  } catch (const std::exception& e) {
    LogServerText(lcError, leServerStart, std::string("Internal error starting server [") + e.what() + "]");
    throw;
  }
  // The start time is stored before stopped_ is cleared, so GetUpTime never sees a running server
  // with an old start time. When the listener fails to start, neither is touched and the start can
  // be tried again.
  start_seconds_.store(SteadySeconds());
  stopped_.store(false);
  // The engine runs as a server while the listener runs.
  was_server_ = engine_.IsServer();
  // The previous value is kept in was_server_ because the host program may have set it itself;
  // StopMainServer puts it back.
  engine_.SetIsServer(true);
  // The hook runs without the lifecycle lock: it may start or stop the
  // listeners itself.
  guard.unlock();
  RunServerHook(leServerStart, [this] { engine_.ServerStart(); });
}

void TDataServer::StopMainServer() {
  std::unique_lock guard(lifecycle_);
  if (stopped_.load()) return;
  LogServerText(lcInformation, leServerStop,
                ListenText("Stopping server", params_.ServerMainAddress, main_listener_.Port()));
  // Set before the listener stops, so that during the shutdown the session count already reads 0
  // and the up time -1. The log line above comes earlier still, since it asks the listener for its
  // port.
  stopped_.store(true);
  main_listener_.Stop();
  engine_.SetIsServer(was_server_);
  guard.unlock();
  RunServerHook(leServerStop, [this] { engine_.ServerStop(); });
}

void TDataServer::RunServerHook(std::uint8_t event, const std::function<void()>& call) {
  // What the program's hook raises is logged; it never stops the server.
  try {
    call();
  } catch (const std::exception& e) {
    LogServerText(lcError, event, std::string("Internal error in a server hook [") + e.what() + "]");
  } catch (...) {
    LogServerText(lcError, event, "Internal error in a server hook");
  }
}

// There is no hook and no stopped flag on this side: the listener's own Active() tells the state,
// and the lock can be held to the end.
void TDataServer::StartAdminServer() {
  std::lock_guard guard(lifecycle_);
  const std::string& address = params_.ServerAdminAddress;
  const auto port = static_cast<std::uint16_t>(params_.ServerAdminPort);
  LogServerText(lcInformation, leServerStart, ListenText("Starting admin server", address, port));
  // A running admin listener keeps its socket and its connections: its
  // settings are the ones it was started with.
  if (admin_listener_.Active()) return;
  try {
    admin_listener_.Start(address, port, params_.ServerAdminThreadCacheSize);
  } catch (const std::exception& e) {
    LogServerText(lcError, leServerStart, std::string("Internal error starting admin server [") + e.what() + "]");
    throw;
  }
}

void TDataServer::StopAdminServer() {
  std::lock_guard guard(lifecycle_);
  if (!admin_listener_.Active()) return;
  LogServerText(lcInformation, leServerStop,
                ListenText("Stopping admin server", params_.ServerAdminAddress, admin_listener_.Port()));
  admin_listener_.Stop();
}

std::int32_t TDataServer::ConnectedSessionCount() const {
  return stopped_.load() ? 0 : sessions_.ConnectedCount();
}

bool TDataServer::CheckMaxConnections() const {
  // The limit itself is not admitted: with MaxConnect 10, nine connected sessions give true and
  // ten give false. While the main server is stopped the count is 0.
  return ConnectedSessionCount() < configuration_->GetServer().MaxConnect;
}

bool TDataServer::CheckMaxAdminConnections() const {
  return admin_sessions_.ConnectedCount() < kMaxAdminConnections;
}

void TDataServer::SetLogStore(TServerLogStore store) {
  std::lock_guard guard(log_store_lock_);
  log_store_ = std::move(store);
}

std::int32_t TDataServer::LogCount() const {
  std::function<std::int32_t()> count;
  {
    std::lock_guard guard(log_store_lock_);
    // The function is copied under the lock and called after it is released. A slow store then
    // doesn't block SetLogStore, and the copy stays valid if the store is replaced during the
    // call.
    count = log_store_.Count;
  }
  return count ? count() : engine_.GetServerLogCount();
}

std::array<std::uint8_t, kDataLogRecordSize> TDataServer::LogRecordBytes(std::int32_t number) const {
  std::function<TDataLogRecord(std::int32_t)> record;
  {
    std::lock_guard guard(log_store_lock_);
    record = log_store_.Record;
  }
  // Without a Record function the engine supplies the record, already as bytes; a record from the
  // store is a structure and has to be encoded first.
  if (!record) return engine_.GetServerLogRecord(number);
  return EncodeLogRecord(record(number));
}

void TDataServer::StopScheduledEvents() { events_->Stop(); }

void TDataServer::WaitForScheduledRuns() { events_->WaitForRuns(); }

// Whole seconds since the main listener started, or -1 while it is stopped: started at 100 and
// asked at 160 gives 60.
std::int64_t TDataServer::GetUpTime() const { return stopped_.load() ? -1 : SteadySeconds() - start_seconds_.load(); }

void TDataServer::SweepLoop() {
  std::unique_lock lock(sweep_lock_);
  while (!sweep_stop_) {
    const std::uint16_t interval = configuration_->GetServer().DeadInterval;
    // An interval of 0 stops the sweep; the setting is looked at again
    // every few seconds so that a change takes effect.
    const auto wait = interval == 0 ? std::chrono::seconds(5) : std::chrono::seconds(interval);
    // True means that a flag was set, false that the full time passed. The flags are tested before
    // waiting, so a restart requested during a sweep is noticed at once. When the interval goes
    // from 600 to 30, the restart ends the old wait early and the loop reads 30.
    if (sweep_wake_.wait_for(lock, wait, [this] { return sweep_stop_ || sweep_restart_; })) {
      if (sweep_stop_) break;
      // A new interval: the wait starts again with it, without a sweep.
      sweep_restart_ = false;
      continue;
    }
    if (interval == 0) continue;
    // Released for the sweep, which may log and delete files, so that RestartDeadSessionTimer and
    // the destructor can set their flags meanwhile. The flags are read again only once the lock is
    // back.
    lock.unlock();
    RemoveDeadSessions();
    lock.lock();
  }
}

void TDataServer::RestartDeadSessionTimer() {
  {
    std::lock_guard guard(sweep_lock_);
    sweep_restart_ = true;
  }
  sweep_wake_.notify_all();
}

void TDataServer::RemoveDeadSessions() {
  const TServerSettings settings = configuration_->GetServer();
  std::vector<std::shared_ptr<TServerSession>> removed = sessions_.TakeDeadSessions(settings.MaxDead,
                                                                                    settings.DeadExpires);
  // Logged and freed with no list lock held.
  for (auto& session : removed) {
    // Copied first, because the log entries are written after the session has been let go.
    const TServerSessionInfo info = session->Info();
    session->DisplayLogout();
    try {
      session.reset();
      LogEvent({.DateTime = LocalNow(), .Category = lcWarning, .EventType = leDeadSession,
                .Text = "Dead session removed", .ClientAddress = info.LastAddress, .ClientUser = info.UserName,
                .ClientSession = info.Id});
    } catch (const std::exception& e) {
      LogEvent({.DateTime = LocalNow(), .Category = lcError, .EventType = leDeadSession,
                .Text = std::string("Internal error removing dead session [") + e.what() + "]",
                .ClientAddress = info.LastAddress, .ClientUser = info.UserName, .ClientSession = info.Id});
    }
  }
  // With no session left nobody can reach the in-memory tables of the
  // sessions that have ended: they go. Files of the program that hosts the
  // server lie in other folders and stay.
  sessions_.WhileEmpty([this] { DeleteMemoryTablesOf(SessionMemoryFolderPrefix()); });
}

void TDataServer::DeleteMemoryTablesOf(const std::string& computer_name) {
  // The in-memory folder of a client session is named by its identity
  // (computer name and process id); without a name the mask would reach
  // every client's tables.
  if (computer_name.empty()) return;
  const TEngineSettingsPtr settings = engine_.Settings();
  const TEngineSettings& engine = *settings;
  const std::string extensions[] = {
      engine.DataExtension,        engine.IndexExtension,        engine.BlobExtension,
      engine.DataTempExtension,    engine.IndexTempExtension,    engine.BlobTempExtension,
      engine.DataUpgradeExtension, engine.IndexUpgradeExtension, engine.BlobUpgradeExtension,
      engine.DataBackupExtension,  engine.IndexBackupExtension,  engine.BlobBackupExtension};
  // Every in-memory file in a folder whose name starts with the computer
  // name, with one of the table extensions.
  TFileRegistry& registry = engine_.FileRegistry();
  const std::string prefix = AnsiUpperText(computer_name);
  std::vector<std::string> names;
  // The names are collected before the loop, so deleting files doesn't disturb the walk through
  // them.
  registry.GetMemoryFileNames(names);
  for (const std::string& name : names) {
    std::string upper = AnsiUpperText(name);
    for (char& c : upper) c = c == '\\' ? '/' : c;
    const std::size_t slash = upper.find_last_of('/');
    // The whole prefix must lie in the folder part. For prefix "PC1", "PC1-7/ORDERS.DAT" has its
    // last slash at 5 and passes. For prefix "A/B", "A/B1.DAT" starts alike, but its slash at 1
    // shows that B1.DAT is a file in folder A, so it is skipped.
    if (slash == std::string::npos || upper.compare(0, prefix.size(), prefix) != 0 || slash < prefix.size()) continue;
    for (const std::string& extension : extensions) {
      const std::string wanted = AnsiUpperText(extension);
      // The extension must fit inside the file name. With ".DAT", "PC1/T.DAT" has five characters
      // after the slash and is compared from position 5. The length test also keeps the
      // subtraction in the comparison from wrapping below zero.
      if (upper.size() - slash - 1 >= wanted.size() &&
          upper.compare(upper.size() - wanted.size(), wanted.size(), wanted) == 0) {
        // Deletes by the registry's own spelling, not the upper-case copy used for matching. The
        // break keeps a file from being deleted twice when two settings hold the same extension.
        registry.DeleteFile(name, true);
        break;
      }
    }
  }
}

// The server version and the request name are filled in here, replacing what the caller put there.
// Sink and engine are called under log_lock_, so both get the records one at a time and in the
// same order. The sink is given the decoded bytes, so it sees the same shortened texts as the
// engine.
void TDataServer::LogEvent(const TDataLogRecord& record) {
  std::lock_guard guard(log_lock_);
  TDataLogRecord filled = record;
  filled.ServerVersion = kWireEngineVersion;
  filled.ClientRequestName = RequestCodeName(record.ClientRequest);
  // The record as it travels: texts cut to their fields.
  const auto bytes = EncodeLogRecord(filled);
  if (log_sink_) log_sink_(DecodeLogRecord(bytes));
  engine_.LogServerEvent(bytes);
}

void TDataServer::SetLogSink(TServerLogSink sink) {
  std::lock_guard guard(log_lock_);
  log_sink_ = std::move(sink);
}

void TDataServer::LogServerText(std::uint8_t category, std::uint8_t event, const std::string& text) {
  LogEvent({.DateTime = LocalNow(), .Category = category, .EventType = event, .Text = text});
}

// Runs on the listener's thread for the whole life of one connection. The connection is a local
// object, so it is destroyed before the catch logs the error; the exception ends this connection
// and doesn't reach the listener.
void TDataServer::ServeConnection(TServerKind kind, TSocket& socket, std::int32_t thread_id) {
  try {
    TConnection connection(*this, kind, socket, thread_id);
    connection.Serve();
  } catch (const std::exception& e) {
    LogServerText(lcError, leNone, std::string("Internal error [") + e.what() + "]");
  }
}

}  // namespace vedrix
