// TDataEngine: the one process-wide engine object. It holds the settings
// value in force (TEngineSettings: every setting with its default, the
// table-size limits and the byte-range layout of the locking protocol, the
// engine signature and its digest), the locale list, the
// registry of open files, the list of data sessions, the custom function
// definitions and the hooks through which a host replaces the cipher and the
// compression or watches record changes (triggers and record-operation
// errors). The error half (last-error record, RaiseError) is TDataEngineBase.
//
// A settings change publishes a new value under the settings lock; the
// value itself never changes, so its holders read it without a lock. The
// session list has its own lock; no operation here takes two of the
// engine's locks at once.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_session_base.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/engine_settings.h"
#include "engine/core/engine_services.h"
#include "engine/core/server_admin.h"
#include "engine/core/file_registry.h"
#include "engine/lib/hook.h"
#include "engine/lib/engine_base.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/functions.h"
#include "engine/lib/field_types.h"
#include "engine/lib/text/locale_string_list.h"
#include "engine/lib/text/locales.h"
#include "platform/string_utils.h"
#include "engine/lib/crypto/md5.h"

namespace vedrix {

class TDataDirectory;
class TDataCursor;

// Number of custom function slots, and the most definitions the host may
// hand over (one slot stays unused, as it always has).
inline constexpr std::size_t kFunctionSlotCount = 1024;
inline constexpr std::size_t kMaxFunctionDefinitions = 1023;

// Trigger types of the record operations.
inline constexpr std::uint8_t kTriggerBeforeInsert = 0;
inline constexpr std::uint8_t kTriggerAfterInsert = 1;
inline constexpr std::uint8_t kTriggerBeforeUpdate = 2;
inline constexpr std::uint8_t kTriggerAfterUpdate = 3;
inline constexpr std::uint8_t kTriggerBeforeDelete = 4;
inline constexpr std::uint8_t kTriggerAfterDelete = 5;

// Error types of the record operations.
inline constexpr std::uint8_t kErrorInsert = 0;
inline constexpr std::uint8_t kErrorUpdate = 1;
inline constexpr std::uint8_t kErrorDelete = 3;

// Answers of the error hook: raise the error again (also the answer when no
// hook is installed, and of every value other than 1 and 2), end silently
// with EAbort, or run the whole record operation again.
inline constexpr std::uint8_t kErrorResponseFail = 0;
inline constexpr std::uint8_t kErrorResponseAbort = 1;
inline constexpr std::uint8_t kErrorResponseRetry = 2;

// The longest word of the full-text index; longer words keep their first
// characters.
inline constexpr std::size_t kMaxTextWordLength = 61;
// The most occurrences a word list counts for one word.
inline constexpr std::int64_t kMaxTextWordOccurrences = 65535;


// Settings of the database server that Initialize creates when the engine
// runs as a server.
struct TServerParams {
  std::string ServerName{};
  std::string ServerDescription{};
  std::string ServerMainAddress{};
  std::int32_t ServerMainPort = 0;
  std::int32_t ServerMainThreadCacheSize = 0;
  std::string ServerAdminAddress{};
  std::int32_t ServerAdminPort = 0;
  std::int32_t ServerAdminThreadCacheSize = 0;
  bool ServerEncryptedOnly = false;
  std::string ServerEncryptionPassword{};
  std::string ServerConfigFileName{};
  std::string ServerConfigPassword{};
  // Whether a client that shows no reconnect secret (an older client) may
  // bind its session again after a dropped connection.
  bool ServerReconnectWithoutSecret = false;
};

// The database server object as the engine holds it. The server layer sits
// above the engine core, so the program hands the engine a factory
// (SetServerFactory) that Initialize calls; the engine only owns and frees
// the object. The component layer reaches a running server through these
// methods alone, so it needs no code of the server layer.
class TDataServerBase {
 public:
  virtual ~TDataServerBase() = default;
  // The administration of this server (the engine object's facade forwards
  // to it); null when the server offers none.
  virtual TServerAdministrationBase* Administration() { return nullptr; }
  // Starts no further scheduled event runs; WaitForScheduledRuns then waits
  // for the runs in progress.
  virtual void StopScheduledEvents() {}
  virtual void WaitForScheduledRuns() {}
  // The log administrators read (the server's own store, else the engine
  // object's log hooks).
  virtual std::int32_t LogCount() const { return 0; }
  virtual TServerLogRecordBytes LogRecordBytes(std::int32_t /*Number*/) const { return {}; }
};
using TServerFactory = std::unique_ptr<TDataServerBase> (*)(const TServerParams& Params);

// Hook procedures. Each is installed with a client-data pointer that the
// engine passes back unchanged; installing nullptr removes the hook.
struct TFieldDefinition;
// A custom function call: the parameters' field definitions (names, types,
// sizes and offsets into ParamValues), the parameter record (per parameter a
// flag byte, then its value; a memo, BLOB or long string as an Int32 length and
// an Int32 1-based index into LongValues), the texts of those long values, and
// the wanted result type. Leaving Result empty means "no value" (NULL).
using TCustomFunctionCallback = void (*)(
    void* ClientData, const std::string& FunctionName, std::int32_t ParamCount,
    std::span<const TFieldDefinition> ParamDefinitions, std::span<const std::uint8_t> ParamValues,
    std::span<const std::string_view> LongValues, TEngineDataType ResultDataType,
    TEngineSubType ResultSubType, std::optional<std::vector<std::uint8_t>>& Result);
// Appends the host's definitions; the engine keeps at most MaxCount of them.
using TGetCustomFunctionsCallback = void (*)(void* ClientData,
                                             std::vector<TFunctionDefinition>& Definitions,
                                             std::size_t MaxCount);
using TTriggerCallback = bool (*)(void* ClientData, std::uint8_t TriggerType,
                                  TDataSessionBase* DataSession, TDataDirectory* DataDirectory,
                                  TDataCursor* DataCursor, std::int32_t RecordNumber,
                                  std::uint8_t* RecordBuffer, std::uint8_t* OldRecordBuffer);
using TErrorCallback = bool (*)(void* ClientData, std::uint8_t ErrorType,
                                TDataSessionBase* DataSession, TDataDirectory* DataDirectory,
                                TDataCursor* DataCursor, std::int32_t RecordNumber,
                                std::uint8_t* RecordBuffer, const std::exception& E,
                                std::uint8_t& Response);

// The log hook (a TLogCallback, hook.h) hears of something the engine did
// on its own that its host should know of (a table opened with a missing
// index file, which was recreated).

// The full-text hooks: the text filter may rewrite a field value before it
// is split into words; the token filter may drop one word by clearing
// Include (true on entry).
using TTextIndexFilterCallback = void (*)(void* ClientData, const std::string& TableName,
                                          const std::string& FieldName, std::string& Text);
using TTextIndexTokenFilterCallback = void (*)(void* ClientData, const std::string& TableName,
                                               const std::string& FieldName,
                                               const std::string& TextIndexToken, bool& Include);

class TDataEngine : public TDataEngineBase, public TCustomFunctionHost, public TEngineServices {
 public:
  // Sets every default. The file registry and the locale list start empty.
  TDataEngine();
  // Reset, then frees everything.
  ~TDataEngine() override;

  // ---- lifecycle ---------------------------------------------------------
  // Fills the locale list, seeds the lock-slot generator, takes the lock file
  // name, sets the limits and the lock layout from LargeFileSupport, loads the
  // custom functions from the host and, for a server engine, creates the
  // server object; then Initialized. A failure of the server's creation
  // propagates and leaves Initialized false.
  void Initialize(const std::string& LockFile, const TServerParams& Server = {});
  // Frees the server object first (its listeners stop and its sessions end
  // while their engine sessions still live), then the sessions (last to
  // first), the custom function definitions, the registered disk and
  // in-memory files and the locales; Initialized false. REQUIRES: no other
  // thread uses the engine.
  void Reset();

  // Set at the end of Initialize, cleared by Reset.
  bool Initialized() const { return initialized_.load(); }
  // The engine runs as a database server: set by the component layer from
  // its engine type, and by the server while its main listener runs.
  bool IsServer() const { return is_server_.load(); }
  void SetIsServer(bool Value) { is_server_.store(Value); }
  // No 9x platform here: always false.
  bool IsWindows95() const { return false; }

  // ---- settings --------------------------------------------------------
  // The settings in force. A directory or table object takes this value
  // when it opens and keeps it while it stays open; a change made later
  // reaches the objects opened after it.
  TEngineSettingsPtr Settings() const override;
  // Makes a new settings value: a copy of the one in force changed by
  // `change`, with the signature digest recomputed, in force from now on.
  // The component layer changes settings only while the engine is
  // inactive; tests also change them between opens.
  void ChangeSettings(const std::function<void(TEngineSettings&)>& change);

  // ---- signature ---------------------------------------------------------
  std::string Signature() const { return Settings()->Signature; }
  // Stores the text and recomputes SignatureDigest as its MD5 digest.
  void SetSignature(std::string Value);
  TMD5Digest SignatureDigest() const { return Settings()->SignatureDigest; }
  // True for the digest of the configured signature or of "VEDRIX_SIG".
  bool IsAcceptedSignatureDigest(const TMD5Digest& Digest) const;

  // ---- versions of the table format --------------------------------------
  // True for version bytes below 7.
  static bool ValidVersion(std::uint8_t VersionByte);
  // "1.00" ... "4.00" for 0 to 6, the empty text for any other byte.
  static std::string VersionToStr(std::uint8_t VersionByte);

  // ---- cipher hooks (engine_hooks.cc) ------------------------------------
  // A new cipher state for the key: the crypto-init hook's, else a built-in
  // Blowfish state (4,184 bytes, zero initialisation vector).
  TCipherState CryptoInit(const void* Key, std::int32_t KeyLen);
  // One 8-byte block in place through the hook, else Blowfish CBC.
  void EncryptBlock(TCipherState& Data, std::uint8_t* BlockBuffer);
  void DecryptBlock(TCipherState& Data, std::uint8_t* BlockBuffer);
  // Chain back to the initialisation vector through the hook, else Blowfish.
  void CryptoReset(TCipherState& Data);
  // The whole 8-byte blocks of the buffer in order; the last BufferSize mod 8
  // bytes stay plain. CryptoReset always runs at the end, also when a block
  // raised, so every buffer is an independent stream.
  void Encrypt(TCipherState& Data, void* Buffer, std::size_t BufferSize);
  void Decrypt(TCipherState& Data, void* Buffer, std::size_t BufferSize);

  void SetCryptoInitCallback(void* ClientData, TCryptoInitCallback Callback);
  void SetEncryptBlockCallback(void* ClientData, TCipherBlockCallback Callback);
  void SetDecryptBlockCallback(void* ClientData, TCipherBlockCallback Callback);
  void SetCryptoResetCallback(void* ClientData, TCryptoResetCallback Callback);

  // ---- compression hooks (engine_hooks.cc) -------------------------------
  // Compresses through the compress hook, else with zlib at Level (0..9).
  // Any failure raises 15001.
  std::vector<std::uint8_t> Compress(const void* InBuffer, std::size_t InBytes,
                                     std::int32_t Level) override;
  // Inflates through the decompress hook, else with zlib. Output beyond
  // MaxOutBytes (the expected size where the caller knows it) is refused;
  // a MaxOutBytes other than the default is taken as that expected size,
  // and the output buffer starts at it. Any failure raises 15002.
  std::vector<std::uint8_t> Decompress(const void* InBuffer, std::size_t InBytes,
                                       std::size_t MaxOutBytes = kDefaultMaxDecompressBytes) override;

  void SetCompressCallback(void* ClientData, TCompressCallback Callback);
  void SetDecompressCallback(void* ClientData, TDecompressCallback Callback);

  // ---- custom functions --------------------------------------------------
  void SetCustomFunctionCallback(void* ClientData, TCustomFunctionCallback Callback);
  void SetGetCustomFunctionsCallback(void* ClientData, TGetCustomFunctionsCallback Callback);
  std::uint16_t FunctionCount() const { return static_cast<std::uint16_t>(functions_.size()); }
  // Definition FunctionIndex (from 1); nullptr for 0 or beyond FunctionCount.
  const TFunctionDefinition* GetFunctionDefinitionByPos(std::uint16_t FunctionIndex) const;
  // The first definition whose name equals NameOfFunction ignoring case;
  // nullptr when none does.
  const TFunctionDefinition* GetFunctionDefinitionByName(
      const std::string& NameOfFunction) const override;
  // Evaluates a custom function through the custom function hook: turns the
  // parameter descriptions into field definition records and hands them with
  // the parameter record to the hook. False (no value) when no hook is
  // installed or the hook gave no result. The engine object installs itself
  // as the evaluator's custom function host while it lives.
  bool CustomFunction(const std::string& name, std::uint16_t param_count,
                      std::span<const TCustomFunctionParam> definitions,
                      std::span<const std::uint8_t> record,
                      std::span<const std::string_view> long_values,
                      TEngineDataType result_type, TEngineSubType result_sub_type,
                      std::vector<std::uint8_t>& result) override;

  // ---- triggers and record-operation errors ------------------------------
  void SetTriggerCallback(void* ClientData, TTriggerCallback Callback);
  void SetErrorCallback(void* ClientData, TErrorCallback Callback);
  // The engine's log hook: notices of repairs the engine made by itself.
  void SetLogCallback(void* ClientData, TLogCallback Callback);
  // Hands the text to the log hook; nothing without one.
  void Log(const std::string& Text) override;
  // Calls the trigger hook, when installed, with the session marked as
  // running inside the engine; the mark is restored afterwards, also when
  // the hook raises. The hook's result is ignored.
  void Trigger(std::uint8_t TriggerType, TDataSessionBase* DataSession,
               TDataDirectory* DataDirectory, TDataCursor* DataCursor, std::int32_t RecordNumber,
               std::uint8_t* RecordBuffer, std::uint8_t* OldRecordBuffer);
  // Calls the error hook, when installed, in the same way; the hook may
  // change Response.
  void Error(std::uint8_t ErrorType, TDataSessionBase* DataSession, TDataDirectory* DataDirectory,
             TDataCursor* DataCursor, std::int32_t RecordNumber, std::uint8_t* RecordBuffer,
             const std::exception& E, std::uint8_t& Response);

  // The answer loop of a record change. Each round runs `before` (the
  // before-trigger; its exception propagates as it is) and then `change`.
  // When `change` raises, `answer` gives the response to the error (it
  // normally calls Error with a response that starts at 0): 2 runs the round
  // again, 1 ends with EAbort, anything else raises the error again.
  static void RunRecordChange(const std::function<void()>& before,
                              const std::function<void()>& change,
                              const std::function<std::uint8_t(const std::exception&)>& answer);

  // ---- full-text words (text_words.cc) -----------------------------------
  void SetTextIndexFilterCallback(void* ClientData, TTextIndexFilterCallback Callback);
  void SetTextIndexTokenFilterCallback(void* ClientData, TTextIndexTokenFilterCallback Callback);
  // The text a field value is split from: without a text filter hook, or
  // when the hook raises, the input itself (answer false, OutText
  // untouched); otherwise the hook's version of it in OutText (answer true).
  bool TextIndexFilter(const std::string& TableName, const std::string& FieldName,
                       std::string_view InText, std::string& OutText) override;
  // Whether a word goes into a word list: true without a token filter hook
  // and when the hook raises; otherwise the hook's answer.
  bool TextIndexTokenFilter(const std::string& TableName, const std::string& FieldName,
                            const std::string& TextIndexToken);
  // Clears WordList and fills it with the words of WordBuffer: a space
  // character ends a word, an include character is kept (at most
  // kMaxTextWordLength of them), any other byte is dropped without ending
  // the word. With PartialWords "*" is kept as part of a word. Each word
  // that the token filter keeps is added once; its object is the number of
  // its occurrences (Occurrences, at most 65535) or the buffer offset of its
  // first kept character. Words keep their letter case.
  void BuildWordList(const std::string& TableName, const std::string& FieldName,
                     std::string_view WordBuffer, TLocaleStringList& WordList,
                     const TCharSet& SpaceChars, const TCharSet& IncludeChars, bool Occurrences,
                     bool PartialWords) override;
  // The default word rules: the 22 default stop words (StopWordsList is
  // cleared first and keeps its locale), the space and include characters.
  static void GetDefaultTextIndexParams(TLocaleStringList& StopWordsList, TCharSet& TextSpaceChars,
                                        TCharSet& TextIncludeChars);
  // Codes 1..32 and the word-break characters * + , - . / : ; < = > \ `.
  static TCharSet GetDefaultTextIndexSpaceChars();
  // 0..9, A..Z, _, a..z and the codes 128..254.
  static TCharSet GetDefaultTextIndexIncludeChars();

  // ---- data sessions ----------------------------------------------------
  // Adds a session created for this engine to the list and returns it; the
  // engine owns it from now on. (StartLocalDataSession, data_session.h,
  // creates a local session and hands it over here.)
  TDataSessionBase* AddDataSession(std::unique_ptr<TDataSessionBase> Value);
  // Removes the session from the list and frees it; a session that is not
  // in the list is left alone.
  void CloseDataSession(TDataSessionBase* Value);
  std::size_t DataSessionCount();
  // The session at Index (list order). REQUIRES: Index < DataSessionCount().
  TDataSessionBase* DataSession(std::size_t Index);

  // ---- server ------------------------------------------------------------
  // The factory of the server layer; Initialize of a server engine needs one
  // and raises without. Only a program that runs a database server in its
  // own process hands one in, so only such a program links the server.
  void SetServerFactory(TServerFactory Factory) { server_factory_.store(Factory); }
  TDataServerBase* Server() const { return server_.get(); }

  // ---- server administration facade (engine_server.cc) -------------------
  // On an engine that is not a server (or not started) every operation does
  // nothing: lists come back empty, counts and times 0, answers false. The
  // server's refusals raise 11290-11307 with the server's name as remote
  // name.
  void GetServerUserNames(std::vector<std::string>& List);
  void GetServerUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                     bool& IsAdministrator, std::uint16_t& MaxConnections);
  void AddServerUser(const std::string& UserName, const std::string& UserPassword,
                     const std::string& UserDescription, bool IsAdministrator, std::uint16_t MaxConnections);
  void ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                        const std::string& UserDescription, bool IsAdministrator, std::uint16_t MaxConnections);
  void ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword);
  void DeleteServerUser(const std::string& UserName);
  void GetServerDatabaseNames(std::vector<std::string>& List);
  void GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                         std::string& ServerPath);
  void AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                         const std::string& ServerPath);
  void ModifyServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                            const std::string& ServerPath);
  void DeleteServerDatabase(const std::string& DatabaseName);
  void GetServerDatabaseUserNames(const std::string& DatabaseName, std::vector<std::string>& List);
  void GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             std::uint32_t& UserRights);
  void AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             std::uint32_t RightsToAssign);
  void ModifyServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                std::uint32_t RightsToAssign);
  void DeleteServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);
  void GetServerProcedureNames(std::vector<std::string>& List);
  void GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
  void AddServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  void ModifyServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  void DeleteServerProcedure(const std::string& ProcedureName);
  void GetServerProcedureUserNames(const std::string& ProcedureName, std::vector<std::string>& List);
  void GetServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              std::uint32_t& UserRights);
  void AddServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              std::uint32_t RightsToAssign);
  void ModifyServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                 std::uint32_t RightsToAssign);
  void DeleteServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser);
  void GetServerEventNames(std::vector<std::string>& List);
  void GetServerEvent(const std::string& EventName, TEventSettings& Event, double& EventLastRun);
  void AddServerEvent(const std::string& EventName, const TEventSettings& Event);
  void ModifyServerEvent(const std::string& EventName, const TEventSettings& Event);
  void DeleteServerEvent(const std::string& EventName);
  // Config.AuthAddresses and BlockAddresses are appended to.
  void GetServerConfig(TServerSettings& Config);
  // A connect time-out below 60 seconds is stored as 60.
  void ModifyServerConfig(const TServerSettings& Config);
  void StartAdminServer();
  void StopAdminServer();
  void StartMainServer();
  void StopMainServer();
  double GetServerUTCDateTime();
  std::int64_t GetServerUpTime();
  double GetServerMemoryUsage();
  std::int32_t GetServerSessionCount();
  std::int32_t GetServerConnectedSessionCount();
  bool GetServerSessionInfo(std::int32_t SessionNum, TServerSessionInfo& Info);
  bool DisconnectServerSession(std::int32_t SessionID);
  bool RemoveServerSession(std::int32_t SessionID);

  // ---- server hooks and their dispatchers (engine_server.cc) -------------
  // The server object calls the dispatchers; each does nothing unless the
  // engine is a server and its hook is installed. Hooks may be installed
  // and removed at any time.
  void SetServerStartCallback(void* ClientData, TServerNotifyCallback Callback);
  void SetServerStopCallback(void* ClientData, TServerNotifyCallback Callback);
  void SetServerConnectCallback(void* ClientData, TServerConnectCallback Callback);
  void SetServerReconnectCallback(void* ClientData, TServerReconnectCallback Callback);
  void SetServerLoginCallback(void* ClientData, TServerLoginCallback Callback);
  void SetServerLogoutCallback(void* ClientData, TServerLogoutCallback Callback);
  void SetServerDisconnectCallback(void* ClientData, TServerDisconnectCallback Callback);
  void SetServerProcedureCallback(void* ClientData, TServerProcedureCallback Callback);
  void SetServerLogEventCallback(void* ClientData, TServerLogEventCallback Callback);
  void SetServerLogCountCallback(void* ClientData, TServerLogCountCallback Callback);
  void SetServerLogRecordCallback(void* ClientData, TServerLogRecordCallback Callback);
  void SetServerScheduledEventCallback(void* ClientData, TServerScheduledEventCallback Callback);
  void ServerStart();
  void ServerStop();
  // The connect hook's user data; null without a hook.
  void* ServerConnect(bool IsEncrypted, const std::string& ConnectAddress);
  void ServerReconnect(bool IsEncrypted, const std::string& ConnectAddress, void* UserData);
  void ServerLogin(const std::string& UserName, void* UserData);
  void ServerLogout(void*& UserData);
  void ServerDisconnect(void* UserData, const std::string& LastConnectAddress);
  // The hook gets its own copy of the record.
  void LogServerEvent(const TServerLogRecordBytes& LogRecord);
  // 0 without a hook.
  std::int32_t GetServerLogCount();
  // Zero-filled before the hook sees it; all zero without a hook.
  TServerLogRecordBytes GetServerLogRecord(std::int32_t Number);
  // Whether the event's run completed; false without a hook.
  bool ServerScheduledEvent(const std::string& EventName);
  // Result is cleared first. While the hook runs the session counts as
  // inside the engine; the mark is restored afterwards on every path.
  // False (Result empty) when no procedure hook runs.
  bool ServerProcedure(TDataSessionBase* Session, const std::string& ProcedureName,
                       const TServerProcedureParams& Params, TServerProcedureParams& Result,
                       const TServerProcedureProgress& Progress);

  // ---- shared services ---------------------------------------------------
  TLocaleList& LocaleList() override { return locale_list_; }
  TFileRegistry& FileRegistry() { return file_registry_; }
  void LockLocaleSettings() { locale_section_.lock(); }
  void UnlockLocaleSettings() { locale_section_.unlock(); }
  // A draw in [0, Range) from the engine's generator, seeded by Initialize;
  // safe from every thread. Used to pick a lock slot.
  std::uint32_t Random(std::uint32_t Range);

 private:
  // Runs `call` with the session marked as inside the engine.
  void RunInsideEngine(TDataSessionBase* DataSession, const std::function<void()>& call);
  void LoadCustomFunctions();

  std::atomic<bool> initialized_{false};
  std::atomic<bool> is_server_{false};
  mutable std::mutex settings_lock_;
  TEngineSettingsPtr settings_;

  std::recursive_mutex locale_section_;
  TLocaleList locale_list_{this};
  TFileRegistry file_registry_;

  std::atomic<std::uint32_t> random_state_{0};

  std::vector<TFunctionDefinition> functions_;

  THook<TCryptoInitCallback> crypto_init_hook_;
  THook<TCipherBlockCallback> encrypt_block_hook_;
  THook<TCipherBlockCallback> decrypt_block_hook_;
  THook<TCryptoResetCallback> crypto_reset_hook_;
  THook<TCompressCallback> compress_hook_;
  THook<TDecompressCallback> decompress_hook_;
  THook<TCustomFunctionCallback> custom_function_hook_;
  THook<TGetCustomFunctionsCallback> get_custom_functions_hook_;
  THook<TTriggerCallback> trigger_hook_;
  THook<TErrorCallback> error_hook_;
  THook<TLogCallback> log_hook_;
  THook<TTextIndexFilterCallback> text_index_filter_hook_;
  THook<TTextIndexTokenFilterCallback> text_index_token_filter_hook_;

  std::atomic<TServerFactory> server_factory_{nullptr};
  std::unique_ptr<TDataServerBase> server_;
  // The administration of server_ while the engine is a server, else null.
  TServerAdministrationBase* ServerAdministration() const;
  // Copies one server hook under its lock.
  template <typename Callback>
  THook<Callback> ServerHook(const THook<Callback>& hook);
  std::mutex server_hooks_lock_;
  THook<TServerNotifyCallback> server_start_hook_;
  THook<TServerNotifyCallback> server_stop_hook_;
  THook<TServerConnectCallback> server_connect_hook_;
  THook<TServerReconnectCallback> server_reconnect_hook_;
  THook<TServerLoginCallback> server_login_hook_;
  THook<TServerLogoutCallback> server_logout_hook_;
  THook<TServerDisconnectCallback> server_disconnect_hook_;
  THook<TServerProcedureCallback> server_procedure_hook_;
  THook<TServerLogEventCallback> server_log_event_hook_;
  THook<TServerLogCountCallback> server_log_count_hook_;
  THook<TServerLogRecordCallback> server_log_record_hook_;
  THook<TServerScheduledEventCallback> server_scheduled_event_hook_;

  std::recursive_mutex data_session_section_;
  std::vector<std::unique_ptr<TDataSessionBase>> data_sessions_;
};

// The live engine object. REQUIRES: a TDataEngine exists.
TDataEngine& GetDataEngine();

}  // namespace vedrix
