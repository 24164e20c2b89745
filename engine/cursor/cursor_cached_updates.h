// TCachedUpdates: the cached-updates state of a cursor. On the cursor whose
// records are cached it owns the cache: a private cursor on an in-memory
// copy of those records, in a session and directory ("Memory", path "Temp")
// of its own, and the callback that answers changes the cache could not
// apply. On the cache cursor itself it only says that record operations mark
// what they change.
//
// The cache's session, directory and cursor are referred to by handle as
// well: an engine reset may free them before the owning cursor closes, and
// Close then leaves alone what is gone.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <exception>

#include "engine/cursor/cursor_interface.h"
#include "engine/lib/safe_object.h"

namespace vedrix {

// Operation types of the cache-error callback.
inline constexpr std::uint8_t kCacheInsert = 0;
inline constexpr std::uint8_t kCacheUpdate = 1;
inline constexpr std::uint8_t kCacheDelete = 2;
// Answers of the cache-error callback; any value above kCacheRetry skips.
inline constexpr std::uint8_t kCacheFail = 0;
inline constexpr std::uint8_t kCacheAbort = 1;
inline constexpr std::uint8_t kCacheRetry = 2;
inline constexpr std::uint8_t kCacheSkip = 3;

class TDataDirectory;
class TDataEngine;
class TLocalDataCursor;
class TLocalDataSession;

class TCachedUpdates {
 public:
  TCachedUpdates() = default;
  // Closes the cache.
  ~TCachedUpdates();
  TCachedUpdates(const TCachedUpdates&) = delete;
  TCachedUpdates& operator=(const TCachedUpdates&) = delete;

  // ---- the owner's side ----
  // The cache cursor, nullptr before the first GetCachedUpdatesCursor.
  TLocalDataCursor* Cursor() const { return local_; }
  // The cache's directory, its session started on Engine and the directory
  // opened on the first call.
  TDataDirectory& Directory(TDataEngine& Engine);
  // Takes a new cache cursor on Directory() into the part's ownership.
  // (A template so that the cursor's class, complete where the cache is
  // made, need not be here: Close reaches the cursor through its interface.)
  template <class TLocalCursor>
  void Adopt(TLocalCursor* Cache) {
    AdoptCursor(Cache, Cache);
  }
  // Closes the cache cursor (deleting its in-memory table), its directory
  // and its session, each while it is still alive. Errors are swallowed:
  // closing runs on every way out of the owner.
  void Close();

  void SetErrorCallback(void* ClientData, TCacheErrorCallback Callback);
  // Response := 0, then the callback's answer when one is set.
  void ReportError(std::int32_t RecordNumber, std::uint16_t RecordSize, std::uint8_t* RecordBuffer,
                   std::uint8_t* OldRecordBuffer, const std::exception& E,
                   std::uint8_t OperationType, bool Retrying, std::uint8_t& Response) const;

  // ---- the cache cursor's side ----
  // Record operations mark their changes (status 3 inserted or changed, 1
  // deleted, the original record number and hash kept).
  bool MarksChanges() const { return marks_changes_; }
  void SetMarksChanges(bool Value) { marks_changes_ = Value; }

 private:
  TDataEngine* engine_ = nullptr;  // the engine of session_
  TLocalDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  void AdoptCursor(TLocalDataCursor* Cache, TCursorInterface* AsCursor);

  TLocalDataCursor* local_ = nullptr;   // the cache cursor, as its class
  TCursorInterface* cursor_ = nullptr;  // the same cursor, owned; freed by Close
  THandle cursor_handle_ = kNoHandle;
  THandle directory_handle_ = kNoHandle;
  TCacheErrorCallback error_callback_ = nullptr;
  void* error_client_data_ = nullptr;
  bool marks_changes_ = false;
};

}  // namespace vedrix
