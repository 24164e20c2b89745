// TDataEngine: settings, limits and lock layout, Initialize and Reset, the
// custom function registry, the trigger and error hooks and the session list.
#include "engine/core/engine.h"
#include "engine/core/table_version.h"


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include "engine/core/data_file.h"
#include "engine/lib/text/collation.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

// The engine that GetDataEngine hands out. The constructor sets it only while it is null, and the
// destructor clears it only if it still names the object being destroyed.
std::atomic<TDataEngine*> g_data_engine{nullptr};
// Kept outside the engine object, so neither Reset nor the destructor clears it; Initialize reads
// it when it has to create a server.
std::atomic<TServerFactory> g_server_factory{nullptr};

}  // namespace

TDataEngine::TDataEngine() {
  // Builds the first settings object together with its digest, so that Settings() has something to
  // return before Initialize runs.
  ChangeSettings([](TEngineSettings& settings) { settings.Signature = kDefaultSignature; });
  TDataEngine* expected = nullptr;
  // TDataEngineBase already refused a second engine object.
  g_data_engine.compare_exchange_strong(expected, this);
  SetCustomFunctionHost(this);
}

TDataEngine::~TDataEngine() {
  // Another host may have been set since the constructor ran; that one is left in place.
  if (GetCustomFunctionHost() == this) SetCustomFunctionHost(nullptr);
  // Runs while g_data_engine still points here, so code reached while sessions and files close can
  // still call GetDataEngine.
  Reset();
  TDataEngine* expected = this;
  g_data_engine.compare_exchange_strong(expected, nullptr);
}

// Returns a reference, so there is no null result for callers to test: a call without an engine
// object ends the process. The acquire load makes what the constructor wrote before publishing the
// pointer visible to the calling thread.
TDataEngine& GetDataEngine() {
  TDataEngine* engine = g_data_engine.load(std::memory_order_acquire);
  if (engine == nullptr) {
    std::fputs("vedrix: no engine object exists\n", stderr);
    std::abort();
  }
  return *engine;
}

// ---- lifecycle -------------------------------------------------------------

void TDataEngine::Initialize(const std::string& LockFile, const TServerParams& Server) {
  locale_list_.PopulateLocales();
  random_state_.store(std::random_device{}());
  // Both changes are made to one copy that is then swapped in, so a reader never sees the new lock
  // file name with the old limits and lock layout.
  ChangeSettings([&](TEngineSettings& settings) {
    settings.LockFileName = LockFile;
    settings.SetLimitsAndLockLayout();
  });
  LoadCustomFunctions();
  // A server left from an earlier Initialize is kept, and Server is then ignored. If no factory is
  // set, the exception leaves the locales and custom functions loaded and initialized_ unchanged.
  if (IsServer() && !server_) {
    TServerFactory factory = g_server_factory.load();
    if (factory == nullptr) throw EDatabaseError("No database server is available to this engine");
    server_ = factory(Server);
  }
  initialized_ = true;
}

// Replaces the whole function list. Without a hook, or when the hook throws, the list ends up
// empty, because it is cleared first and filled only after the hook has returned.
void TDataEngine::LoadCustomFunctions() {
  functions_.clear();
  if (get_custom_functions_hook_.Procedure == nullptr) return;
  std::vector<TFunctionDefinition> definitions;
  get_custom_functions_hook_.Procedure(get_custom_functions_hook_.ClientData, definitions,
                                       kMaxFunctionDefinitions);
  // A host that hands over more than fits keeps the first ones.
  if (definitions.size() > kMaxFunctionDefinitions) definitions.resize(kMaxFunctionDefinitions);
  functions_ = std::move(definitions);
}

// Undoes Initialize and ends every session in the list. The settings and the host's callbacks
// stay, so a later Initialize works with the same signature and hooks.
void TDataEngine::Reset() {
  // The server goes first: it stops its listeners, whose threads may be
  // serving a client's request on a session, and ends its sessions with
  // their engine sessions. Freeing those sessions under a running server
  // would leave its threads and sessions with freed engine sessions.
  server_.reset();
  // Last to first. Each session leaves the list before it is freed, so a
  // session that closes itself on the way out finds itself gone.
  for (;;) {
    // Declared outside the locked block, so the session is destroyed at the end of the pass, after
    // the list lock is released.
    std::unique_ptr<TDataSessionBase> session;
    {
      std::lock_guard<std::recursive_mutex> guard(data_session_section_);
      if (data_sessions_.empty()) break;
      session = std::move(data_sessions_.back());
      data_sessions_.pop_back();
    }
  }
  functions_.clear();
  // Files go after the sessions, since closing a session closes its directories and files.
  file_registry_.FreePhysicalFiles();
  file_registry_.FreeMemoryFiles();
  locale_list_.ClearLocales();
  initialized_ = false;
}

// ---- signature and versions ------------------------------------------------

TEngineSettingsPtr TDataEngine::Settings() const {
  // The lock covers only the copy of the shared pointer. A caller keeps the snapshot it got, even
  // when ChangeSettings swaps in a new one meanwhile.
  std::lock_guard lock(settings_lock_);
  return settings_;
}

// Copies the current settings, changes the copy and publishes it whole; published objects are not
// edited here. The change function runs with settings_lock_ held, and if it throws, the old
// settings stay in force.
void TDataEngine::ChangeSettings(const std::function<void(TEngineSettings&)>& change) {
  std::lock_guard lock(settings_lock_);
  auto changed = settings_ ? std::make_shared<TEngineSettings>(*settings_)
                           : std::make_shared<TEngineSettings>();
  change(*changed);
  // Recomputed on every change, so the digest matches the signature; a digest set by the change
  // function itself is overwritten.
  MD5DigestString(changed->Signature, changed->SignatureDigest);
  settings_ = std::move(changed);
}

void TDataEngine::SetSignature(std::string Value) {
  ChangeSettings([&](TEngineSettings& settings) { settings.Signature = std::move(Value); });
}

bool TDataEngine::IsAcceptedSignatureDigest(const TMD5Digest& Digest) const {
  return Settings()->IsAcceptedSignatureDigest(Digest);
}

bool TDataEngine::ValidVersion(std::uint8_t VersionByte) { return ValidTableVersion(VersionByte); }

std::string TDataEngine::VersionToStr(std::uint8_t VersionByte) {
  return TableVersionToStr(VersionByte);
}

// ---- custom functions ------------------------------------------------------

void TDataEngine::SetCustomFunctionCallback(void* ClientData, TCustomFunctionCallback Callback) {
  // Removing a callback also drops its client data, so no pointer to the host's object is kept.
  custom_function_hook_ = {Callback != nullptr ? ClientData : nullptr, Callback};
}

void TDataEngine::SetGetCustomFunctionsCallback(void* ClientData,
                                                TGetCustomFunctionsCallback Callback) {
  get_custom_functions_hook_ = {Callback != nullptr ? ClientData : nullptr, Callback};
}

// Positions count from 1: with three functions, 1 to 3 are valid, while 0 and 4 give null. The
// pointer refers into functions_ and is good only until LoadCustomFunctions or Reset changes the
// list.
const TFunctionDefinition* TDataEngine::GetFunctionDefinitionByPos(
    std::uint16_t FunctionIndex) const {
  if (FunctionIndex == 0 || FunctionIndex > functions_.size()) return nullptr;
  return &functions_[FunctionIndex - 1];
}

const TFunctionDefinition* TDataEngine::GetFunctionDefinitionByName(
    const std::string& NameOfFunction) const {
  // When two definitions have the same name, the first one loaded is found.
  for (const TFunctionDefinition& definition : functions_) {
    if (SameNames(definition.Name, NameOfFunction)) return &definition;
  }
  return nullptr;
}

// Returns false both when no callback is set and when the callback gives no answer; result is
// written only when true is returned.
bool TDataEngine::CustomFunction(const std::string& name, std::uint16_t param_count,
                                 std::span<const TCustomFunctionParam> definitions,
                                 std::span<const std::uint8_t> record,
                                 std::span<const std::string_view> long_values,
                                 TEngineDataType result_type, TEngineSubType result_sub_type,
                                 std::vector<std::uint8_t>& result) {
  if (custom_function_hook_.Procedure == nullptr) return false;
  std::vector<TFieldDefinition> fields(definitions.size());
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    const TCustomFunctionParam& param = definitions[i];
    TFieldDefinition& field = fields[i];
    field.FieldNum = param.FieldNum;
    field.FieldName = param.FieldName;
    field.DataType = param.DataType;
    field.SubType = param.SubType;
    field.DataSize = static_cast<std::uint16_t>(param.DataSize);
    field.DataDecimals = param.DataDecimals;
    field.Offset = static_cast<std::uint16_t>(param.Offset);
    field.FieldPos = param.FieldNum;
  }
  // The optional tells "not answered" apart from an answer of zero bytes.
  std::optional<std::vector<std::uint8_t>> answer;
  custom_function_hook_.Procedure(custom_function_hook_.ClientData, name, param_count, fields,
                                  record, long_values, result_type, result_sub_type, answer);
  if (!answer.has_value()) return false;
  result = std::move(*answer);
  return true;
}

// ---- triggers and record-operation errors ----------------------------------

void TDataEngine::SetTriggerCallback(void* ClientData, TTriggerCallback Callback) {
  trigger_hook_ = {Callback != nullptr ? ClientData : nullptr, Callback};
}

void TDataEngine::SetLogCallback(void* ClientData, TLogCallback Callback) {
  log_hook_ = {Callback != nullptr ? ClientData : nullptr, Callback};
}

void TDataEngine::Log(const std::string& Text) {
  // Works on a copy, so a callback that replaces the log hook does not alter the pair being
  // called.
  const THook<TLogCallback> hook = log_hook_;
  if (hook.Procedure != nullptr) hook.Procedure(hook.ClientData, Text);
}

void TDataEngine::SetErrorCallback(void* ClientData, TErrorCallback Callback) {
  error_hook_ = {Callback != nullptr ? ClientData : nullptr, Callback};
}

// Marks the session as inside the engine for the length of the call. Only the outermost call
// clears the mark: a trigger fired within another trigger finds it set and leaves it set, also
// when an exception passes through.
void TDataEngine::RunInsideEngine(TDataSessionBase* DataSession,
                                  const std::function<void()>& call) {
  if (DataSession == nullptr) {
    call();
    return;
  }
  const bool was_inside = DataSession->InsideEngine();
  DataSession->SetInsideEngine(true);
  try {
    call();
  } catch (...) {
    if (!was_inside) DataSession->SetInsideEngine(false);
    throw;
  }
  if (!was_inside) DataSession->SetInsideEngine(false);
}

void TDataEngine::Trigger(std::uint8_t TriggerType, TDataSessionBase* DataSession,
                          TDataDirectory* DataDirectory, TDataCursor* DataCursor,
                          std::int32_t RecordNumber, std::uint8_t* RecordBuffer,
                          std::uint8_t* OldRecordBuffer) {
  if (trigger_hook_.Procedure == nullptr) return;
  const THook<TTriggerCallback> hook = trigger_hook_;
  RunInsideEngine(DataSession, [&] {
    hook.Procedure(hook.ClientData, TriggerType, DataSession, DataDirectory, DataCursor,
                   RecordNumber, RecordBuffer, OldRecordBuffer);
  });
}

// Without a callback Response keeps the value the caller gave it, so callers must set a default
// first.
void TDataEngine::Error(std::uint8_t ErrorType, TDataSessionBase* DataSession,
                        TDataDirectory* DataDirectory, TDataCursor* DataCursor,
                        std::int32_t RecordNumber, std::uint8_t* RecordBuffer,
                        const std::exception& E, std::uint8_t& Response) {
  if (error_hook_.Procedure == nullptr) return;
  const THook<TErrorCallback> hook = error_hook_;
  RunInsideEngine(DataSession, [&] {
    hook.Procedure(hook.ClientData, ErrorType, DataSession, DataDirectory, DataCursor,
                   RecordNumber, RecordBuffer, E, Response);
  });
}

// Repeats before and change until change succeeds or the answer is something other than retry.
// Abort replaces the error with EAbort; any other answer rethrows the original. There is no limit
// on the number of retries.
void TDataEngine::RunRecordChange(
    const std::function<void()>& before, const std::function<void()>& change,
    const std::function<std::uint8_t(const std::exception&)>& answer) {
  for (;;) {
    // Runs again for each attempt and stands outside the try, so its own exception goes straight
    // to the caller without asking for an answer.
    if (before) before();
    std::uint8_t response = kErrorResponseFail;
    try {
      change();
      return;
    } catch (const std::exception& e) {
      response = answer ? answer(e) : kErrorResponseFail;
      if (response == kErrorResponseAbort) throw EAbort();
      if (response != kErrorResponseRetry) throw;
    }
  }
}

// ---- data sessions ---------------------------------------------------------

TDataSessionBase* TDataEngine::AddDataSession(std::unique_ptr<TDataSessionBase> Value) {
  // The list owns the session from here on. The returned pointer stays valid until
  // CloseDataSession or Reset removes the session.
  std::lock_guard<std::recursive_mutex> guard(data_session_section_);
  data_sessions_.push_back(std::move(Value));
  return data_sessions_.back().get();
}

// Value is only compared with the listed pointers, so closing a session that has already left the
// list does nothing.
void TDataEngine::CloseDataSession(TDataSessionBase* Value) {
  std::unique_ptr<TDataSessionBase> closing;
  {
    std::lock_guard<std::recursive_mutex> guard(data_session_section_);
    auto it = std::find_if(data_sessions_.begin(), data_sessions_.end(),
                           [Value](const auto& session) { return session.get() == Value; });
    if (it == data_sessions_.end()) return;
    closing = std::move(*it);
    data_sessions_.erase(it);
  }
  // Freed outside the list lock: closing a session closes its directories
  // and files, which take other engine locks.
}

std::size_t TDataEngine::DataSessionCount() {
  std::lock_guard<std::recursive_mutex> guard(data_session_section_);
  return data_sessions_.size();
}

TDataSessionBase* TDataEngine::DataSession(std::size_t Index) {
  std::lock_guard<std::recursive_mutex> guard(data_session_section_);
  // An index past the end throws std::out_of_range. Closing a session shifts the later ones down,
  // so an index is good only while the list is unchanged.
  return data_sessions_.at(Index).get();
}

// ---- server and shared services --------------------------------------------

void TDataEngine::SetServerFactory(TServerFactory Factory) { g_server_factory.store(Factory); }

// Returns a number from 0 to Range - 1, or 0 when Range is 0. The state wraps modulo 2^32, and a
// failed exchange reloads it, so threads calling at once each take their own step.
std::uint32_t TDataEngine::Random(std::uint32_t Range) {
  std::uint32_t state = random_state_.load(std::memory_order_relaxed);
  std::uint32_t next;
  do {
    next = state * 134775813u + 1u;
  } while (!random_state_.compare_exchange_weak(state, next, std::memory_order_relaxed));
  // Scales by the high half of a 64-bit product instead of a remainder: state 1 gives next =
  // 134775814, and with Range 100 the product 13477581400 shifted right by 32 is 3.
  return static_cast<std::uint32_t>((std::uint64_t{next} * Range) >> 32);
}

}  // namespace vedrix
