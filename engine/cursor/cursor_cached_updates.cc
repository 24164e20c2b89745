// The cache of a cursor with cached updates: its session, directory and
// cursor, and the error callback of applying it.
#include "engine/cursor/cursor_cached_updates.h"

#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"

namespace vedrix {

namespace {

// The cache's database directory: the in-memory one with a path of its own.
constexpr const char* kCacheDirectoryPath = "Temp";

}  // namespace

// Starts the cache's session and directory on demand, takes over the cursor made on them, and
// tears all three down from the cursor back to the session. Directory comes first, then the
// adoption of a cursor, and finally Close, which finds nothing to free when no cache is held.
// Pointers and handles are kept side by side so that Close can tell a freed object from a live
// one. Separately, an error callback is stored and asked about changes that failed.
TCachedUpdates::~TCachedUpdates() { Close(); }

TDataDirectory& TCachedUpdates::Directory(TDataEngine& Engine) {
  // Engine counts only while there is no session; later calls keep the engine the session was
  // started on, because Close looks the session up there.
  if (session_ == nullptr) {
    engine_ = &Engine;
    session_ = StartLocalDataSession(Engine);
  }
  // Tested apart from the session: if opening the directory raises, the session stays and the next
  // call tries only the directory again.
  if (directory_ == nullptr) {
    directory_ = session_->OpenDataDirectory(std::string(kMemoryDirectoryName), kCacheDirectoryPath,
                                             false, false, false);
    directory_handle_ = directory_->Handle();
  }
  return *directory_;
}

// Both pointers name the same object. A cursor held before is overwritten, not closed, so Close
// has to run first when there is one.
void TCachedUpdates::AdoptCursor(TLocalDataCursor* Cache, TCursorInterface* AsCursor) {
  local_ = Cache;
  cursor_ = AsCursor;
  cursor_handle_ = AsCursor != nullptr ? AsCursor->Handle() : kNoHandle;
}

void TCachedUpdates::Close() {
  // Each part only while it is still alive: an engine reset frees sessions
  // with their directories and cursors first.
  TCursorInterface* cache = cursor_;
  TDataDirectory* directory = directory_;
  TLocalDataSession* session = session_;
  // The members are cleared before anything is freed, so a Close that runs again finds no pointers
  // to free twice.
  local_ = nullptr;
  cursor_ = nullptr;
  directory_ = nullptr;
  session_ = nullptr;
  if (cache != nullptr && TSafeObject::IsObject(cursor_handle_, THandleType::Cursor)) {
    try {
      cache->CloseCursor(true);
      // The in-memory table goes with the cache.
      cache->DeleteTable();
    } catch (...) {
    }
    // Outside the try block, so the cursor is freed even when closing it or deleting its table
    // raised.
    delete cache;
  }
  bool session_alive = false;
  if (session != nullptr) {
    TDataEngine& engine = *engine_;
    for (std::size_t i = 0; i < engine.DataSessionCount(); ++i) {
      // Compares addresses only, since the session may already be freed and must not be
      // dereferenced before it is found here.
      if (engine.DataSession(i) == session) session_alive = true;
    }
  }
  if (session_alive && directory != nullptr &&
      TSafeObject::IsObject(directory_handle_, THandleType::Directory)) {
    session->CloseDataDirectory(directory, false);
  }
  if (session_alive) engine_->CloseDataSession(session);
  cursor_handle_ = kNoHandle;
  directory_handle_ = kNoHandle;
}

std::string TCachedUpdates::CheckInvariants() const {
  if ((local_ == nullptr) != (cursor_ == nullptr)) {
    return "the cache cursor is held as its class but not as a cursor, or the other way";
  }
  if (cursor_ != nullptr && cursor_handle_ == kNoHandle) return "the cache cursor is held without its handle";
  if (cursor_ == nullptr && cursor_handle_ != kNoHandle) return "a cursor handle is kept without a cache cursor";
  if (directory_ != nullptr && session_ == nullptr) return "the cache directory is held without its session";
  if (directory_ != nullptr && directory_handle_ == kNoHandle) return "the cache directory is held without its handle";
  if (directory_ == nullptr && directory_handle_ != kNoHandle) {
    return "a directory handle is kept without a cache directory";
  }
  if (session_ != nullptr && engine_ == nullptr) return "the cache session is held without its engine";
  if (error_callback_ == nullptr && error_client_data_ != nullptr) {
    return "client data is kept without an error callback";
  }
  return {};
}

void TCachedUpdates::SetErrorCallback(void* ClientData, TCacheErrorCallback Callback) {
  // Without a callback the client data is dropped too, which keeps the invariant that
  // CheckInvariants tests.
  error_client_data_ = Callback != nullptr ? ClientData : nullptr;
  error_callback_ = Callback;
}

void TCachedUpdates::ReportError(std::int32_t RecordNumber, std::uint16_t RecordSize,
                                 std::uint8_t* RecordBuffer, std::uint8_t* OldRecordBuffer,
                                 const std::exception& E, std::uint8_t OperationType, bool Retrying,
                                 std::uint8_t& Response) const {
  // Set before the call, so a callback that leaves Response alone answers kCacheFail.
  Response = kCacheFail;
  if (error_callback_ != nullptr) {
    error_callback_(error_client_data_, RecordNumber, RecordSize, RecordBuffer, OldRecordBuffer, E,
                    OperationType, Retrying, Response);
  }
}

}  // namespace vedrix
