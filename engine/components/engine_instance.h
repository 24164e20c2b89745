// TVEDRIXEngineInstance: the one engine of a process as the component layer
// sees it. It owns the engine core (TDataEngine), keeps every engine setting
// in the component layer's types and pushes each change into the engine
// core, starts and stops the engine, and keeps the registry of session
// components with the numbers of automatically named sessions.
//
// Settings change only while the engine is inactive (a change to an equal
// value is always accepted). Two re-entrant locks: the settings lock guards
// activation and the read of Active, the session-list lock guards the
// registry; the settings lock is always taken first.
//
// Texts are Windows-1252 bytes on both sides, like every text of the
// dataset framework, so they cross into the engine core unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/components/component_triggers.h"
#include "engine/components/custom_functions.h"
#include "engine/components/vedrix_params.h"
#include "engine/core/engine.h"
#include "engine/server/wire/data_log_record.h"

namespace vedrix {

class TVEDRIXSession;

enum class TEngineType : std::uint8_t { etClient = 0, etServer = 1 };

class TVEDRIXEngineInstance {
 public:
  using TNotifyEvent = std::function<void(TVEDRIXEngineInstance& sender)>;

  // Creates the engine core (only one may exist per process) and sets the
  // defaults.
  TVEDRIXEngineInstance();
  // Stops the engine; sessions still registered are deactivated and let go
  // of the instance (their owners free them).
  ~TVEDRIXEngineInstance();
  TVEDRIXEngineInstance(const TVEDRIXEngineInstance&) = delete;
  TVEDRIXEngineInstance& operator=(const TVEDRIXEngineInstance&) = delete;

  TDataEngine& Handle() { return *handle_; }

  // How an engine of type etServer builds its database server when it
  // starts. Without a factory such a start raises; the component layer
  // holds no server of its own. A program that runs the server in its own
  // process hands one in through UseInProcessServer
  // (engine/components/server/in_process_server.h) and links that library;
  // a client program never does and links no server code. Kept by
  // ResetDefaults (it is not a setting).
  void SetServerFactory(TServerFactory factory);

  // ---- state ---------------------------------------------------------------
  bool Active();
  // True: OnStartup, the engine core's Initialize, the servers. False: every
  // session deactivated (last first), the engine core's Reset, OnShutdown.
  void SetActive(bool value);
  void CheckActive();
  void CheckInactive();
  // Every setting back to its default, the engine events cleared (OnStartup
  // and OnShutdown stay). Writes this object only, nothing into the core.
  void ResetDefaults();
  std::string EngineVersion() const;

  // ---- settings --------------------------------------------------------------
  TEngineType EngineType() const { return engine_type_; }
  void SetEngineType(TEngineType value);
  const std::string& EngineSignature() const { return engine_signature_; }
  void SetEngineSignature(const std::string& value);
  bool LargeFileSupport() const { return large_file_support_; }
  void SetLargeFileSupport(bool value);
  bool FilterRecordCounts() const { return filter_record_counts_; }
  void SetFilterRecordCounts(bool value) { filter_record_counts_ = value; }
  const std::string& LockFileName() const { return lock_file_name_; }
  void SetLockFileName(const std::string& value);

  std::int32_t MaxTableDataBufferSize() const { return max_data_buffer_size_; }
  void SetMaxTableDataBufferSize(std::int32_t value);
  std::int32_t MaxTableDataBufferCount() const { return max_data_buffer_count_; }
  void SetMaxTableDataBufferCount(std::int32_t value);
  std::int32_t MaxTableIndexBufferSize() const { return max_index_buffer_size_; }
  void SetMaxTableIndexBufferSize(std::int32_t value);
  std::int32_t MaxTableIndexBufferCount() const { return max_index_buffer_count_; }
  void SetMaxTableIndexBufferCount(std::int32_t value);
  std::int32_t MaxTableBlobBufferSize() const { return max_blob_buffer_size_; }
  void SetMaxTableBlobBufferSize(std::int32_t value);
  std::int32_t MaxTableBlobBufferCount() const { return max_blob_buffer_count_; }
  void SetMaxTableBlobBufferCount(std::int32_t value);

  // The twelve file extensions; a value without a leading "." gets one.
  enum class TExtension : std::uint8_t {
    Data, Index, Blob, DataBackup, IndexBackup, BlobBackup,
    DataUpgrade, IndexUpgrade, BlobUpgrade, DataTemp, IndexTemp, BlobTemp
  };
  const std::string& Extension(TExtension which) const;
  void SetExtension(TExtension which, const std::string& value);
  const std::string& TableDataExtension() const { return Extension(TExtension::Data); }
  void SetTableDataExtension(const std::string& v) { SetExtension(TExtension::Data, v); }
  const std::string& TableIndexExtension() const { return Extension(TExtension::Index); }
  void SetTableIndexExtension(const std::string& v) { SetExtension(TExtension::Index, v); }
  const std::string& TableBlobExtension() const { return Extension(TExtension::Blob); }
  void SetTableBlobExtension(const std::string& v) { SetExtension(TExtension::Blob, v); }

  bool CreateTempTablesInDatabase() const { return temp_tables_in_database_; }
  void SetCreateTempTablesInDatabase(bool value);
  std::uint8_t TableFilterIndexThreshhold() const { return filter_index_threshhold_; }
  void SetTableFilterIndexThreshhold(std::uint8_t value);
  std::uint16_t TableReadLockWaitTime() const { return read_lock_wait_time_; }
  void SetTableReadLockWaitTime(std::uint16_t value);
  std::uint16_t TableReadLockRetryCount() const { return read_lock_retry_count_; }
  void SetTableReadLockRetryCount(std::uint16_t value);
  std::uint16_t TableWriteLockWaitTime() const { return write_lock_wait_time_; }
  void SetTableWriteLockWaitTime(std::uint16_t value);
  std::uint16_t TableWriteLockRetryCount() const { return write_lock_retry_count_; }
  void SetTableWriteLockRetryCount(std::uint16_t value);
  std::uint16_t TableTransLockWaitTime() const { return trans_lock_wait_time_; }
  void SetTableTransLockWaitTime(std::uint16_t value);
  std::uint16_t TableTransLockRetryCount() const { return trans_lock_retry_count_; }
  void SetTableTransLockRetryCount(std::uint16_t value);
  std::uint16_t TableMaxReadLockCount() const { return max_read_lock_count_; }
  void SetTableMaxReadLockCount(std::uint16_t value);

  // Server settings: handed to the engine core only when it starts.
  const TServerParams& ServerParams() const { return server_; }
  void SetServerName(const std::string& value);
  void SetServerDescription(const std::string& value);
  void SetServerMainAddress(const std::string& value);
  void SetServerMainPort(std::int32_t value);
  void SetServerMainThreadCacheSize(std::int32_t value);
  void SetServerAdminAddress(const std::string& value);
  void SetServerAdminPort(std::int32_t value);
  void SetServerAdminThreadCacheSize(std::int32_t value);
  void SetServerEncryptedOnly(bool value);
  void SetServerEncryptionPassword(const std::string& value);
  // The name gets the extension ".scf" (added, or replacing its own).
  void SetServerConfigFileName(const std::string& value);
  void SetServerConfigPassword(const std::string& value);

  TNotifyEvent OnStartup;
  TNotifyEvent OnShutdown;

  // ---- engine hooks ------------------------------------------------------------
  // Setting one of these installs its bridge in the engine core; clearing it
  // removes the bridge, so the core falls back to its built-in behaviour
  // (zlib, the unchanged text, every word included). They may change at any
  // time. A compress or decompress handler fills OutBuffer; the core turns
  // its exceptions into its errors 15001 and 15002.
  using TCompressEvent = std::function<void(TVEDRIXEngineInstance& sender, const void* InBuffer,
                                            std::uint32_t InBytes, std::uint8_t Level,
                                            std::vector<std::uint8_t>& OutBuffer)>;
  using TDecompressEvent = std::function<void(TVEDRIXEngineInstance& sender, const void* InBuffer,
                                              std::uint32_t InBytes, std::vector<std::uint8_t>& OutBuffer)>;
  using TTextIndexFilterEvent =
      std::function<void(TVEDRIXEngineInstance& sender, const std::string& TableName,
                         const std::string& FieldName, std::string& TextToIndex)>;
  using TTextIndexTokenFilterEvent =
      std::function<void(TVEDRIXEngineInstance& sender, const std::string& TableName,
                         const std::string& FieldName, const std::string& TextIndexToken, bool& Include)>;
  void SetOnCompress(TCompressEvent handler);
  void SetOnDecompress(TDecompressEvent handler);
  void SetOnTextIndexFilter(TTextIndexFilterEvent handler);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent handler);

  // The cipher of encrypted tables, streams and remote messages: a
  // crypto-init handler makes the state for a key (OutData =
  // TCipherState(size), then filled); the block handlers transform the 8
  // bytes at BlockBuffer in place; the reset handler runs after every
  // enciphered or deciphered buffer. Each one left unset keeps the
  // engine's built-in Blowfish part.
  using TCryptoInitEvent = std::function<void(TVEDRIXEngineInstance& sender, const void* Key,
                                              std::int32_t KeyLen, TCipherState& OutData)>;
  using TCipherBlockEvent =
      std::function<void(TVEDRIXEngineInstance& sender, TCipherState& Data, std::uint8_t* BlockBuffer)>;
  using TCryptoResetEvent = std::function<void(TVEDRIXEngineInstance& sender, TCipherState& Data)>;
  void SetOnCryptoInit(TCryptoInitEvent handler);
  void SetOnEncryptBlock(TCipherBlockEvent handler);
  void SetOnDecryptBlock(TCipherBlockEvent handler);
  void SetOnCryptoReset(TCryptoResetEvent handler);

  // ---- custom functions -------------------------------------------------------------
  // The declarations the engine reads when it starts; changes are refused
  // while it is active.
  TVEDRIXFunctions& Functions() { return functions_; }
  void SetFunctions(const TVEDRIXFunctions& value) { functions_.Assign(value); }
  // A call of a declared function from SQL or a filter: the arguments come
  // as FunctionParams, the handler sets Result (Null on entry; Null answers
  // NULL). Without a handler every call gives NULL. A handler that raises
  // makes the call NULL.
  using TCustomFunctionEvent =
      std::function<void(TVEDRIXEngineInstance& sender, const std::string& FunctionName,
                         TVEDRIXParams& FunctionParams, TVariant& Result)>;
  void SetOnCustomFunction(TCustomFunctionEvent handler);

  // ---- triggers and record-operation errors (component_triggers.h) ----------------
  TTriggerEvent BeforeInsertTrigger, AfterInsertTrigger;
  TTriggerEvent BeforeUpdateTrigger, AfterUpdateTrigger;
  TTriggerEvent BeforeDeleteTrigger, AfterDeleteTrigger;
  TErrorEvent OnInsertError, OnUpdateError, OnDeleteError;

  // ---- server events (a server engine) ------------------------------------------
  // A scheduled event of the server is due. The handler runs it (typically
  // SQL on a server database) and sets Completed, false on entry; only a
  // completed run becomes the event's last run. It runs on the event's own
  // thread without any server lock held, possibly beside other events and
  // the server's requests. An exception of the handler counts as a run that
  // failed: the server logs it and the event stays due.
  using TServerScheduledEvent =
      std::function<void(TVEDRIXEngineInstance& sender, const std::string& EventName, bool& Completed)>;
  void SetOnServerScheduledEvent(TServerScheduledEvent handler);
  // What the engine object's scheduled-event hook runs: the handler; false
  // without one.
  bool ServerScheduledEvent(const std::string& event_name);

  // The server keeps no log of its own: these handlers are its log store.
  // OnServerLogEvent receives every record the server writes from the
  // moment the engine is active (on the thread that wrote it); the
  // administrators' log count and records (locally and through the admin
  // listener) are what OnServerLogCount and OnServerLogRecord answer: 0
  // and an all-zero record without handlers.
  using TServerLogEvent = std::function<void(TVEDRIXEngineInstance& sender, const TDataLogRecord& LogRecord)>;
  using TServerLogCountEvent = std::function<void(TVEDRIXEngineInstance& sender, std::int32_t& LogCount)>;
  using TServerLogRecordEvent =
      std::function<void(TVEDRIXEngineInstance& sender, std::int32_t Number, TDataLogRecord& LogRecord)>;
  void SetOnServerLogEvent(TServerLogEvent handler);
  void SetOnServerLogCount(TServerLogCountEvent handler);
  void SetOnServerLogRecord(TServerLogRecordEvent handler);

  // The main server starts (also when the engine starts as a server) or
  // stops. Run on the thread that started or stopped it; what a handler
  // raises is logged by the server.
  void SetOnServerStart(TNotifyEvent handler);
  void SetOnServerStop(TNotifyEvent handler);
  // A client's session on the main server: connected (UserData, null on
  // entry, is the program's object for the session, handed to the later
  // events), reconnected, logged in, disconnected (the session stays as a
  // dead session) and ended (logout, removal, server stop: each session
  // reaches OnServerLogout once, whose handler may free UserData and clear
  // it). They run on the serving threads; what a handler raises is
  // swallowed, the session goes on.
  using TServerConnectEvent = std::function<void(TVEDRIXEngineInstance& sender, bool IsEncrypted,
                                                 const std::string& ConnectAddress, void*& UserData)>;
  using TServerReconnectEvent = std::function<void(TVEDRIXEngineInstance& sender, bool IsEncrypted,
                                                   const std::string& ConnectAddress, void* UserData)>;
  using TServerLoginEvent =
      std::function<void(TVEDRIXEngineInstance& sender, const std::string& UserName, void* UserData)>;
  using TServerLogoutEvent = std::function<void(TVEDRIXEngineInstance& sender, void*& UserData)>;
  using TServerDisconnectEvent = std::function<void(TVEDRIXEngineInstance& sender, void* UserData,
                                                    const std::string& LastConnectAddress)>;
  void SetOnServerConnect(TServerConnectEvent handler);
  void SetOnServerReconnect(TServerReconnectEvent handler);
  void SetOnServerLogin(TServerLoginEvent handler);
  void SetOnServerLogout(TServerLogoutEvent handler);
  void SetOnServerDisconnect(TServerDisconnectEvent handler);
  // A client calls a server procedure. ServerSession stands for the
  // client's engine session: its RemoteParams hold what the client sent,
  // and what the handler leaves in them goes back; its
  // SendProcedureProgress reports to the client. Without a handler the
  // client gets no parameters back. What the handler raises reaches the
  // client as the call's error.
  using TServerProcedureEvent = std::function<void(TVEDRIXEngineInstance& sender, TVEDRIXSession& ServerSession,
                                                   const std::string& ProcedureName)>;
  void SetOnServerProcedure(TServerProcedureEvent handler);

  // ---- session registry --------------------------------------------------------
  // The first session added becomes the default session.
  void AddSession(TVEDRIXSession* session);
  void RemoveSession(TVEDRIXSession* session);
  void DeactivateAllSessions();
  int SessionCount();
  // An empty name gives the default session; else the first session of that
  // name ignoring case; nullptr when none.
  TVEDRIXSession* FindSession(const std::string& session_name);
  // As FindSession; an unknown name raises "Session name '%s' is not valid".
  TVEDRIXSession* GetSessionByName(const std::string& session_name);
  void GetSessionNames(std::vector<std::string>& list);
  // The lowest free number, now taken.
  int AcquireSessionNumber();
  // A negative number is ignored.
  void ReleaseSessionNumber(int number);

 private:
  // A changed value: refused while the engine is active, else stored as
  // `normalised` and pushed.
  template <typename T, typename Push>
  void Change(T& field, const T& value, const T& normalised, Push push);
  template <typename T, typename Push>
  void Change(T& field, const T& value, Push push) {
    Change(field, value, value, push);
  }
  // Hands every stored setting that the engine core keeps to the engine
  // core, which must be inactive.
  void PushSettings();
  // Stops the server's event timer and waits for the runs in progress.
  void StopServerEvents();
  // Copies one handler under the server events' lock.
  template <typename T>
  T ServerHandler(const T& handler);
  // Installs the engine core's server hooks that run the events below.
  void InstallServerHooks();

  std::unique_ptr<TDataEngine> handle_;
  // Settings were reset while the engine core ran: they reach it before it
  // starts again.
  bool settings_pending_ = false;
  TVEDRIXFunctions functions_{[this] { CheckInactive(); }};
  TCustomFunctionEvent on_custom_function_;
  TCryptoInitEvent on_crypto_init_;
  TCipherBlockEvent on_encrypt_block_;
  TCipherBlockEvent on_decrypt_block_;
  TCryptoResetEvent on_crypto_reset_;
  TCompressEvent on_compress_;
  TDecompressEvent on_decompress_;
  TTextIndexFilterEvent on_text_index_filter_;
  TTextIndexTokenFilterEvent on_text_index_token_filter_;
  // Read by the server's event threads, so set and read under its lock.
  std::mutex server_events_lock_;
  TServerScheduledEvent on_server_scheduled_event_;
  TServerLogEvent on_server_log_event_;
  TServerLogCountEvent on_server_log_count_;
  TServerLogRecordEvent on_server_log_record_;
  TNotifyEvent on_server_start_;
  TNotifyEvent on_server_stop_;
  TServerConnectEvent on_server_connect_;
  TServerReconnectEvent on_server_reconnect_;
  TServerLoginEvent on_server_login_;
  TServerLogoutEvent on_server_logout_;
  TServerDisconnectEvent on_server_disconnect_;
  TServerProcedureEvent on_server_procedure_;
  std::recursive_mutex section_;
  std::recursive_mutex session_section_;
  std::vector<TVEDRIXSession*> sessions_;
  TVEDRIXSession* default_session_ = nullptr;
  std::vector<bool> session_numbers_;

  TEngineType engine_type_ = TEngineType::etClient;
  std::string engine_signature_;
  bool large_file_support_ = false;
  bool filter_record_counts_ = true;
  std::string lock_file_name_;
  std::int32_t max_data_buffer_size_ = 0;
  std::int32_t max_data_buffer_count_ = 0;
  std::int32_t max_index_buffer_size_ = 0;
  std::int32_t max_index_buffer_count_ = 0;
  std::int32_t max_blob_buffer_size_ = 0;
  std::int32_t max_blob_buffer_count_ = 0;
  std::string extensions_[12];
  bool temp_tables_in_database_ = false;
  std::uint8_t filter_index_threshhold_ = 1;
  std::uint16_t read_lock_wait_time_ = 0;
  std::uint16_t read_lock_retry_count_ = 0;
  std::uint16_t write_lock_wait_time_ = 0;
  std::uint16_t write_lock_retry_count_ = 0;
  std::uint16_t trans_lock_wait_time_ = 0;
  std::uint16_t trans_lock_retry_count_ = 0;
  std::uint16_t max_read_lock_count_ = 0;
  TServerParams server_;
};

}  // namespace vedrix
