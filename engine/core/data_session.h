// TDataSession: one engine session. It owns the database directories it has
// opened (use-counted), the table passwords it knows, and the settings the
// lower layers read through it: lock retries and wait, the record-locking
// protocol, strict change detection, forced flushing of the operating
// system's buffers, the progress step and the private folder of temporary
// tables. It also carries the hooks a host installs (password, get-path,
// get-rights, check-rights, procedure progress).
//
// TDataSession is the interface every session offers (its settings live
// here, since both branches keep them); TLocalDataSession works on the local
// file system. A remote proxy implements the same interface over the session
// transport. Password objects stay alive until the session is destroyed,
// also after DeletePassword, because table objects keep pointers to them.
//
// A session is used by one thread at a time; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_session_base.h"
#include "engine/lib/hook.h"
#include "engine/lib/crypto/md5.h"

namespace vedrix {

class TDataEngine;
class TEngineServices;
class TDataDirectory;
class TDataPassword;

// An object that the component layer attaches to a session or directory; the
// engine object that holds it frees it.
class TCallbackObject {
 public:
  virtual ~TCallbackObject() = default;
};

// Hook procedures. Each is installed with a client-data pointer that the
// session passes back unchanged; installing nullptr removes the hook.
// The password hook answers true when it added a password to the session and
// the caller should look again.
using TPasswordCallback = bool (*)(void* ClientData);
using TGetPathCallback = void (*)(void* ClientData, const std::string& DataDirectoryName,
                                  std::string& Path);
using TGetRightsCallback = void (*)(void* ClientData, const std::string& DataDirectoryName,
                                    std::int32_t& Rights);
using TCheckRightsCallback = void (*)(void* ClientData, TDataDirectory* DataDirectory,
                                      std::uint8_t RightToCheck);
using TProcedureProgressCallback = void (*)(void* ClientData, std::uint16_t Status,
                                            std::uint16_t PercentDone, bool& Abort);

// Session defaults.
inline constexpr std::uint8_t kDefaultLockRetries = 15;
inline constexpr std::uint16_t kDefaultLockWait = 100;  // milliseconds
inline constexpr std::uint16_t kDefaultProgress = 20;   // steps, so 5 percent each
// Record-locking protocols of the cursors.
inline constexpr std::uint8_t lpPessimistic = 0;
inline constexpr std::uint8_t lpOptimistic = 1;
// The name of the in-memory database directory.
inline constexpr std::string_view kMemoryDirectoryName = "Memory";

class TDataSession : public TDataSessionBase {
 public:
  explicit TDataSession(TDataEngine& Owner);
  ~TDataSession() override;

  TDataEngine& DataEngine() const { return *data_engine_; }
  // The engine's narrow face (settings, log, locales, codec and word hooks)
  // for code that needs no more of the engine.
  TEngineServices& Services() const { return *services_; }
  virtual bool IsRemote() const = 0;

  // ---- running inside the engine ----------------------------------------
  bool InsideEngine() const override { return inside_engine_; }
  // Turning it on saves the password hook, turning it off restores it.
  void SetInsideEngine(bool Value) override;
  // The session runs a database server's client requests: names the
  // client gives stay inside the server's databases, and what is reported
  // back names databases, never the server's folders. The server sets it
  // on every session it creates, whatever the engine's IsServer says.
  bool ServesClients() const { return serves_clients_; }
  void SetServesClients(bool Value) { serves_clients_ = Value; }
  // The user whose requests a serving session runs (set at the login),
  // named by the refusals of the names that user gives.
  const std::string& ClientUserName() const { return client_user_name_; }
  void SetClientUserName(std::string Value) { client_user_name_ = std::move(Value); }
  // Whether the session acts as the server towards a client now: it serves
  // clients (or the engine runs as a server) and is not inside one of the
  // engine's own operations.
  bool ActsAsServer() const;

  // ---- settings ----------------------------------------------------------
  const std::string& Name() const { return name_; }
  void SetName(std::string Value) { name_ = std::move(Value); }

  // The stored folder; when none is stored, the current folder with a
  // trailing "/". Setting an empty value clears it; otherwise the value is
  // trimmed (characters below 33 at both ends) and given a trailing "/".
  std::string PrivateDirectory() const;
  void SetPrivateDirectory(std::string_view Value);

  // Setters store a changed value and then call SessionParamsChanged; an
  // unchanged value does nothing.
  std::uint16_t Progress() const { return progress_; }
  void SetProgress(std::uint16_t Value);
  // 100 div Progress, or 100 when Progress is 0: long operations report
  // progress only when the percentage has grown by this much.
  std::uint16_t ProgressPercent() const;
  bool ForceBufferFlush() const { return force_buffer_flush_; }
  void SetForceBufferFlush(bool Value);
  bool StrictChangeDetection() const { return strict_change_detection_; }
  void SetStrictChangeDetection(bool Value);
  std::uint8_t LockRetries() const { return lock_retries_; }
  void SetLockRetries(std::uint8_t Value);
  std::uint16_t LockWait() const { return lock_wait_; }
  void SetLockWait(std::uint16_t Value);
  std::uint8_t LockProtocol() const { return lock_protocol_; }
  void SetLockProtocol(std::uint8_t Value);

  // Last auto-increment value assigned by an insert of this session.
  std::int32_t SessionLastAutoInc = 0;

  // ---- passwords ---------------------------------------------------------
  // Empty text, or a text already known, changes nothing. A password deleted
  // earlier comes back as the same object. A failed initialisation leaves
  // the list as it was and propagates.
  virtual void AddPassword(const std::string& Value) = 0;
  // The first known password with that text is retired (kept alive).
  virtual void DeletePassword(const std::string& Value) = 0;
  // Every known password is retired, last to first.
  virtual void DeleteAllPasswords() = 0;
  // Case-sensitive lookups among the known passwords.
  virtual bool CheckForPassword(const std::string& Value) const = 0;
  virtual TDataPassword* GetDataPassword(const std::string& Value) const = 0;
  // The first known password whose cipher deciphers `Digest` (a stored
  // header digest) into its own MD5 digest; nullptr when none does.
  virtual TDataPassword* FindPasswordForDigest(const TMD5Digest& Digest) const = 0;

  // ---- directories -------------------------------------------------------
  // Returns an open directory of the same folder (and, with CompareNames, of
  // the same name) with its use count raised, else a new one with use count
  // 1 and KeepTablesOpen = KeepSharedTablesOpen. The session owns it.
  virtual TDataDirectory* OpenDataDirectory(const std::string& DataDirectoryName,
                                            const std::string& DataDirectoryPath,
                                            bool KeepSharedTablesOpen, bool NoRemoteCall,
                                            bool CompareNames) = 0;
  // Lowers the use count; at 0 the directory is reset and freed. A directory
  // that is not open in this session, or whose count is 0, is ignored. (A
  // remote directory tells the server when it is freed.)
  virtual void CloseDataDirectory(TDataDirectory* ExistingDataDirectory, bool NoRemoteCall);
  bool HasOpenDirectories() const { return !data_directory_list_.empty(); }
  std::size_t DataDirectoryCount() const { return data_directory_list_.size(); }
  // REQUIRES: Index < DataDirectoryCount().
  TDataDirectory* DataDirectory(std::size_t Index) const {
    return data_directory_list_[Index].get();
  }

  // ---- hooks -------------------------------------------------------------
  void SetPasswordCallback(void* ClientData, TPasswordCallback Callback);
  void SetGetPathCallback(void* ClientData, TGetPathCallback Callback);
  void SetGetRightsCallback(void* ClientData, TGetRightsCallback Callback);
  void SetCheckRightsCallback(void* ClientData, TCheckRightsCallback Callback);
  void SetProcedureProgressCallback(void* ClientData, TProcedureProgressCallback Callback);
  // Copies the password hook into the saved pair; Restore copies it back and
  // clears the saved pair.
  void SavePasswordCallbackData();
  void RestorePasswordCallbackData();
  // The password hook's answer; false without a hook.
  bool AskForPassword();
  // Call the matching hook when installed; nothing otherwise.
  void DoGetPath(const std::string& DataDirectoryName, std::string& Path);
  void DoGetRights(const std::string& DataDirectoryName, std::int32_t& Rights);
  void DoCheckRights(TDataDirectory* DataDirectory, std::uint8_t RightToCheck);
  void DoProcedureProgress(std::uint16_t Status, std::uint16_t PercentDone, bool& Abort);
  // Gives every installed hook the new client data (the password hook's
  // saved copy while InsideEngine), then each open directory.
  void CheckCallbacks(void* NewClientData);

  // Freed with the session.
  std::unique_ptr<TCallbackObject> CallbackSessionObject;

 protected:
  // Called after a setting changed; the remote branch sends it to the server.
  virtual void SessionParamsChanged() {}
  // Frees the open directories, first to last (their tables are closed).
  void FreeDataDirectories();

  std::vector<std::unique_ptr<TDataDirectory>> data_directory_list_;

 private:

  TDataEngine* data_engine_;
  TEngineServices* services_;
  std::string name_;
  std::string private_directory_;
  std::uint16_t progress_ = kDefaultProgress;
  bool force_buffer_flush_ = false;
  bool strict_change_detection_ = false;
  std::uint8_t lock_retries_ = kDefaultLockRetries;
  std::uint16_t lock_wait_ = kDefaultLockWait;
  std::uint8_t lock_protocol_ = lpPessimistic;
  bool inside_engine_ = false;
  bool serves_clients_ = false;
  std::string client_user_name_;

  THook<TPasswordCallback> password_hook_;
  THook<TPasswordCallback> saved_password_hook_;
  THook<TGetPathCallback> get_path_hook_;
  THook<TGetRightsCallback> get_rights_hook_;
  THook<TCheckRightsCallback> check_rights_hook_;
  THook<TProcedureProgressCallback> procedure_progress_hook_;
};

// The session that works on this machine's files.
class TLocalDataSession final : public TDataSession {
 public:
  explicit TLocalDataSession(TDataEngine& Owner);
  // Frees the directories first (their tables encipher with the session's
  // passwords until they close), then every password object.
  ~TLocalDataSession() override;

  bool IsRemote() const override { return false; }

  void AddPassword(const std::string& Value) override;
  void DeletePassword(const std::string& Value) override;
  void DeleteAllPasswords() override;
  bool CheckForPassword(const std::string& Value) const override;
  TDataPassword* GetDataPassword(const std::string& Value) const override;
  TDataPassword* FindPasswordForDigest(const TMD5Digest& Digest) const override;
  // Number of known and of retired passwords.
  std::size_t PasswordCount() const { return password_list_.size(); }
  std::size_t RetiredPasswordCount() const { return password_stack_.size(); }

  // A directory named "Memory" (any case) takes the given path trimmed with
  // a trailing "/", or none; any other takes the given path or the current
  // folder, trimmed with a trailing "/". Paths compare ignoring case.
  TDataDirectory* OpenDataDirectory(const std::string& DataDirectoryName,
                                    const std::string& DataDirectoryPath,
                                    bool KeepSharedTablesOpen, bool NoRemoteCall,
                                    bool CompareNames) override;

 private:
  std::vector<std::unique_ptr<TDataPassword>> password_list_;
  std::vector<std::unique_ptr<TDataPassword>> password_stack_;
};

// Creates a local session, hands it to the engine's session list and returns
// it; the engine owns it (CloseDataSession frees it).
TLocalDataSession* StartLocalDataSession(TDataEngine& Engine);

}  // namespace vedrix
