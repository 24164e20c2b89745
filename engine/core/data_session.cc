// The session's settings, hooks and directories, and the local session's
// passwords and directory registry. See data_session.h for the guarantees.
#include "engine/core/data_session.h"

#include <algorithm>
#include <utility>

#include "engine/core/data_directory.h"
#include "engine/core/engine.h"
#include "engine/core/table_password.h"
#include "engine/lib/text/index_key.h"
#include "engine/lib/text/path_utils.h"
#include "platform/file_names.h"
#include "platform/system_info.h"

namespace vedrix {

namespace {

// Blanks and control characters (below 33) removed at both ends.
std::string TrimText(std::string_view Text) {
  // Bytes are compared as unsigned char, since a signed char would make every byte from 128 up
  // negative and trim it as a blank. For " ab " first stops at 1 and last at 3, giving "ab". For
  // text of blanks only, first runs up to last and the result is empty.
  std::size_t first = 0;
  std::size_t last = Text.size();
  while (first < last && static_cast<unsigned char>(Text[first]) < 33) ++first;
  while (last > first && static_cast<unsigned char>(Text[last - 1]) < 33) --last;
  return std::string(Text.substr(first, last - first));
}

}  // namespace

// ---- TDataSession ---------------------------------------------------------

TDataSession::TDataSession(TDataEngine& Owner)
    : data_engine_(&Owner), services_(&Owner), private_directory_(GetTempDirectory()) {}

TDataSession::~TDataSession() {
  // A derived session frees its directories in its own destructor; this
  // catches one that did not.
  FreeDataDirectories();
}

void TDataSession::FreeDataDirectories() {
  // First to last; take the list over first so that nothing freed here can
  // find a half-destroyed directory through the session.
  std::vector<std::unique_ptr<TDataDirectory>> directories;
  // The swap leaves the member empty, so the second call, made by the base destructor after a
  // derived one has already run this, finds nothing to free.
  directories.swap(data_directory_list_);
  // The explicit loop fixes the order, because std::vector does not specify the order in which it
  // destroys its elements.
  for (auto& directory : directories) directory.reset();
}

bool TDataSession::ActsAsServer() const {
  return (serves_clients_ || data_engine_->IsServer()) && !inside_engine_;
}

void TDataSession::SetInsideEngine(bool Value) {
  // The state is a flag, not a counter, so calls do not nest. Without this return a second "on"
  // would save whatever hook is installed by then over the original one, and a second "off" would
  // restore the already cleared pair and so remove the hook.
  if (Value == inside_engine_) return;
  inside_engine_ = Value;
  if (Value) {
    SavePasswordCallbackData();
  } else {
    RestorePasswordCallbackData();
  }
}

// The constructor stores the temporary directory, so the fallback normally applies once
// SetPrivateDirectory has cleared the value. It is worked out on each call and not stored, so it
// follows later changes of the current directory.
std::string TDataSession::PrivateDirectory() const {
  if (!private_directory_.empty()) return private_directory_;
  return AddTrailingBackslash(TrimText(GetCurrentDirectoryName()));
}

void TDataSession::SetPrivateDirectory(std::string_view Value) {
  if (Value.empty()) {
    private_directory_.clear();
    return;
  }
  std::string folder = AddTrailingBackslash(NormalizePathDelimiters(TrimText(Value)));
  if (folder != private_directory_) private_directory_ = std::move(folder);
}

std::uint16_t TDataSession::ProgressPercent() const {
  // Guards the division. With whole numbers 20 gives 5 and 30 gives 3.
  if (progress_ == 0) return 100;
  return static_cast<std::uint16_t>(100 / progress_);
}

// The new value is stored before SessionParamsChanged runs, so an override that reads the settings
// back sees it. The setters below keep the same order.
void TDataSession::SetProgress(std::uint16_t Value) {
  if (Value == progress_) return;
  progress_ = Value;
  SessionParamsChanged();
}

void TDataSession::SetForceBufferFlush(bool Value) {
  if (Value == force_buffer_flush_) return;
  force_buffer_flush_ = Value;
  SessionParamsChanged();
}

void TDataSession::SetStrictChangeDetection(bool Value) {
  if (Value == strict_change_detection_) return;
  strict_change_detection_ = Value;
  SessionParamsChanged();
}

void TDataSession::SetLockRetries(std::uint8_t Value) {
  if (Value == lock_retries_) return;
  lock_retries_ = Value;
  SessionParamsChanged();
}

void TDataSession::SetLockWait(std::uint16_t Value) {
  if (Value == lock_wait_) return;
  lock_wait_ = Value;
  SessionParamsChanged();
}

void TDataSession::SetLockProtocol(std::uint8_t Value) {
  if (Value == lock_protocol_) return;
  lock_protocol_ = Value;
  SessionParamsChanged();
}

// Replaces the live hook only. One installed while the session is inside the engine lasts until
// SetInsideEngine(false), which puts the saved hook back over it.
void TDataSession::SetPasswordCallback(void* ClientData, TPasswordCallback Callback) {
  password_hook_ = {ClientData, Callback};
}
void TDataSession::SetGetPathCallback(void* ClientData, TGetPathCallback Callback) {
  get_path_hook_ = {ClientData, Callback};
}
void TDataSession::SetGetRightsCallback(void* ClientData, TGetRightsCallback Callback) {
  get_rights_hook_ = {ClientData, Callback};
}
void TDataSession::SetCheckRightsCallback(void* ClientData, TCheckRightsCallback Callback) {
  check_rights_hook_ = {ClientData, Callback};
}
void TDataSession::SetProcedureProgressCallback(void* ClientData,
                                                TProcedureProgressCallback Callback) {
  procedure_progress_hook_ = {ClientData, Callback};
}

void TDataSession::SavePasswordCallbackData() { saved_password_hook_ = password_hook_; }

// Relies on an earlier save: with an empty saved pair this removes the live hook. Clearing the
// pair afterwards keeps no outdated client-data pointer behind.
void TDataSession::RestorePasswordCallbackData() {
  password_hook_ = saved_password_hook_;
  saved_password_hook_ = {};
}

// TDataTable::VerifyDigest and GetDigestForPassword repeat their lookup for as long as this
// answers true, so the hook has to answer false to end the loop and let them raise their error.
bool TDataSession::AskForPassword() {
  if (password_hook_.Procedure == nullptr) return false;
  return password_hook_.Procedure(password_hook_.ClientData);
}

// Path is passed by reference and stays as the caller filled it when no hook is installed, so
// callers set their default first. Rights and Abort below work the same way.
void TDataSession::DoGetPath(const std::string& DataDirectoryName, std::string& Path) {
  if (get_path_hook_.Procedure != nullptr) {
    get_path_hook_.Procedure(get_path_hook_.ClientData, DataDirectoryName, Path);
  }
}

void TDataSession::DoGetRights(const std::string& DataDirectoryName, std::int32_t& Rights) {
  if (get_rights_hook_.Procedure != nullptr) {
    get_rights_hook_.Procedure(get_rights_hook_.ClientData, DataDirectoryName, Rights);
  }
}

void TDataSession::DoCheckRights(TDataDirectory* DataDirectory, std::uint8_t RightToCheck) {
  if (check_rights_hook_.Procedure != nullptr) {
    check_rights_hook_.Procedure(check_rights_hook_.ClientData, DataDirectory, RightToCheck);
  }
}

void TDataSession::DoProcedureProgress(std::uint16_t Status, std::uint16_t PercentDone,
                                       bool& Abort) {
  if (procedure_progress_hook_.Procedure != nullptr) {
    procedure_progress_hook_.Procedure(procedure_progress_hook_.ClientData, Status, PercentDone,
                                       Abort);
  }
}

void TDataSession::CheckCallbacks(void* NewClientData) {
  auto rebind = [NewClientData](auto& hook) {
    if (hook.Procedure != nullptr) hook.ClientData = NewClientData;
  };
  rebind(get_path_hook_);
  rebind(get_rights_hook_);
  rebind(check_rights_hook_);
  rebind(procedure_progress_hook_);
  // Inside the engine the saved pair is the one that comes back on leaving, so it has to carry the
  // new pointer; updating only the live pair would be undone by the restore.
  rebind(inside_engine_ ? saved_password_hook_ : password_hook_);
  for (auto& directory : data_directory_list_) directory->CheckCallbacks(NewClientData);
}

// ---- TLocalDataSession ------------------------------------------------------

TLocalDataSession::TLocalDataSession(TDataEngine& Owner) : TDataSession(Owner) {}

TLocalDataSession::~TLocalDataSession() {
  // Tables encipher with the session's password objects until they close,
  // so the directories go first, then the component layer's object; the
  // password lists follow as members.
  FreeDataDirectories();
  // This object is a member of the base class and would otherwise be freed only after the password
  // lists, which belong to the derived class and are destroyed before the base destructor runs.
  CallbackSessionObject.reset();
}

// Looks among the known passwords, then among the retired ones, and creates an object only when
// both searches fail. That keeps each text to one object.
void TLocalDataSession::AddPassword(const std::string& Value) {
  if (Value.empty() || CheckForPassword(Value)) return;
  auto retired = std::find_if(password_stack_.begin(), password_stack_.end(),
                              [&](const auto& p) { return p->ComparePassword(Value); });
  if (retired != password_stack_.end()) {
    // Only the owning pointer moves between the lists. The password object keeps its address, so
    // pointers that tables took before it was retired stay valid. The erase then drops the emptied
    // slot.
    password_list_.push_back(std::move(*retired));
    password_stack_.erase(retired);
    return;
  }
  auto password = std::make_unique<TDataPassword>(this);
  password->Initialize(Value);  // a failure frees the new object and propagates
  password_list_.push_back(std::move(password));
}

// Moves the object to the retired list instead of freeing it. AddPassword refuses known texts, so
// there is at most one match, and an unknown text changes nothing.
void TLocalDataSession::DeletePassword(const std::string& Value) {
  auto known = std::find_if(password_list_.begin(), password_list_.end(),
                            [&](const auto& p) { return p->ComparePassword(Value); });
  if (known == password_list_.end()) return;
  password_stack_.push_back(std::move(*known));
  password_list_.erase(known);
}

// Taking from the back avoids shifting the remaining entries. Known passwords A, B, C are appended
// to the retired list as C, B, A.
void TLocalDataSession::DeleteAllPasswords() {
  while (!password_list_.empty()) {
    password_stack_.push_back(std::move(password_list_.back()));
    password_list_.pop_back();
  }
}

bool TLocalDataSession::CheckForPassword(const std::string& Value) const {
  return GetDataPassword(Value) != nullptr;
}

TDataPassword* TLocalDataSession::GetDataPassword(const std::string& Value) const {
  for (const auto& password : password_list_) {
    if (password->ComparePassword(Value)) return password.get();
  }
  return nullptr;
}

// Retired passwords are not tried, so after DeletePassword a table's digest no longer finds its
// password until AddPassword brings it back. The pointer returned remains owned by the session.
TDataPassword* TLocalDataSession::FindPasswordForDigest(const TMD5Digest& Digest) const {
  for (const auto& password : password_list_) {
    if (password->CompareDigest(Digest)) return password.get();
  }
  return nullptr;
}

TDataDirectory* TLocalDataSession::OpenDataDirectory(const std::string& DataDirectoryName,
                                                     const std::string& DataDirectoryPath,
                                                     bool KeepSharedTablesOpen,
                                                     bool /*NoRemoteCall*/, bool CompareNames) {
  std::string path;
  // The in-memory directory may keep an empty path, while a real folder falls back to the current
  // directory when the given path is blank.
  if (IsMemoryDirectory(DataDirectoryName)) {
    path = AddTrailingBackslash(NormalizePathDelimiters(TrimText(DataDirectoryPath)));
  } else {
    std::string given = TrimText(DataDirectoryPath);
    if (given.empty()) given = TrimText(GetCurrentDirectoryName());
    path = AddTrailingBackslash(NormalizePathDelimiters(given));
  }
  // A folder has many names (a link, "./", a trailing delimiter): a
  // directory already open on the same folder under another name is this
  // one, so that the folder's tables have one table object each in the
  // session. The in-memory directory is no folder.
  const bool memory = IsMemoryDirectory(DataDirectoryName);
  // Filled on first need, when two paths differ as text, and then reused for the rest of the scan,
  // so a plain text match never asks for a folder identity.
  std::string identity;
  const auto same_folder = [&](const TDataDirectory& directory) {
    if (CompareTrimmedNames(directory.Directory(), path) == 0) return true;
    if (memory || IsMemoryDirectory(directory.Name())) return false;
    if (identity.empty()) identity = FolderIdentity(path);
    return CompareTrimmedNames(FolderIdentity(directory.Directory()), identity) == 0;
  };
  for (auto& directory : data_directory_list_) {
    // Without CompareNames the folder alone decides, so the directory returned may carry another
    // name than the one asked for.
    if (CompareNames && CompareTrimmedNames(directory->Name(), DataDirectoryName) != 0) continue;
    if (!same_folder(*directory)) continue;
    // Each successful open needs its own CloseDataDirectory. A directory found here keeps its
    // existing KeepTablesOpen setting; the argument applies only to a new one.
    directory->IncUseCount();
    return directory.get();
  }
  // The directory is fully set up before it joins the list, so an exception on the way frees it
  // and leaves the list unchanged.
  auto directory = std::make_unique<TLocalDataDirectory>(*this, DataDirectoryName, path);
  directory->IncUseCount();
  directory->SetKeepTablesOpen(KeepSharedTablesOpen);
  data_directory_list_.push_back(std::move(directory));
  return data_directory_list_.back().get();
}

void TDataSession::CloseDataDirectory(TDataDirectory* ExistingDataDirectory, bool /*NoRemoteCall*/) {
  // Compares addresses only, without reading through the caller's pointer, so a pointer to a
  // directory already freed is simply not found.
  auto it = std::find_if(data_directory_list_.begin(), data_directory_list_.end(),
                         [&](const auto& d) { return d.get() == ExistingDataDirectory; });
  if (it == data_directory_list_.end() || (*it)->UseCount() == 0) return;
  (*it)->DecUseCount();
  // A directory opened twice has count 2: the first close leaves 1 and returns here, the second
  // reaches 0 and goes on to free it.
  if ((*it)->UseCount() > 0) return;
  // Ownership moves to a local and the entry leaves the list before Reset, so nothing that runs
  // during the reset can find the directory through the session. The erase also moves later
  // directories down one index, which matters to loops over DataDirectory(Index) that close as
  // they go.
  std::unique_ptr<TDataDirectory> directory = std::move(*it);
  data_directory_list_.erase(it);
  directory->Reset();
  directory.reset();
}

TLocalDataSession* StartLocalDataSession(TDataEngine& Engine) {
  auto session = std::make_unique<TLocalDataSession>(Engine);
  // The raw pointer is taken before the move, since session is empty once the engine has received
  // it.
  TLocalDataSession* result = session.get();
  Engine.AddDataSession(std::move(session));
  return result;
}

}  // namespace vedrix
