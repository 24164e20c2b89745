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
// Invariants (CheckInvariants):
// - The cache cursor is held as its class and as a cursor, or not at all,
//   and its handle is kept exactly while it is held (Close frees it only
//   through the handle).
// - A directory only in the cache's own session, its handle kept exactly
//   while it is held; a session only with the engine it was started on.
// - No client data without an error callback.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
struct TStreamApplied;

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
  // Refills the cache of Owner (when it has one) from a mode 1 stream of
  // the real records, taken from Owner itself or elsewhere (a cursor of a
  // remote session caches through a local cursor of its structure), and
  // takes the real table's last auto-increment ID (cached_updates.cc).
  static void Fill(TLocalDataCursor& Owner, const std::vector<std::uint8_t>& Stream, std::int32_t LastAutoIncID);
  // The cache of a result set shows the result's columns: a column of a
  // table field in the cache's copy of that field, a computed column
  // computed there when it reads only fields the result shows or the fill
  // carries besides (Carried), else held in a stored field of its own that
  // keeps the value the source computed (the fields its tree reads are not
  // in the cache). AddResultColumnFields appends those stored fields to
  // Fields (the cache table's, copies of SourceFields) and returns, per
  // column, the cache field that holds it (none for a column computed in
  // the cache); ResultColumnMapping gives, once the cache table exists with
  // CacheFields, the columns as the cache cursor's logical fields.
  static std::vector<std::optional<std::string>> AddResultColumnFields(
      std::vector<TFieldDefinition>& Fields, std::span<const TFieldDefinition> Columns,
      const std::vector<const TFieldDefinition*>& SourceFields, const std::vector<std::uint16_t>& Carried);
  // The table fields a result's cache fill carries besides its columns:
  // those its computed columns read and no column shows, unless a column
  // has the same name (the fill names the values it carries by their
  // fields); none when they and the columns are more than a stream holds.
  static std::vector<std::uint16_t> CarriedFieldNumbers(std::span<const TFieldDefinition> Columns,
                                                        const std::vector<const TFieldDefinition*>& SourceFields);
  // Those of them Stream (a fill) carries: a server that does not carry
  // them sends the columns alone.
  static std::vector<std::uint16_t> CarriedFieldNumbers(std::span<const TFieldDefinition> Columns,
                                                        const std::vector<const TFieldDefinition*>& SourceFields,
                                                        const std::vector<std::uint8_t>& Stream);
  // The table fields a result set's columns show. A cache of a result set
  // keeps only the indexes over these (and the pseudo-fields): the others
  // would see every record's value as null (a unique one refuses the second
  // record).
  // Gives a cache's full-text index the word rules of its source.
  static void TakeTextRules(TTableParams& Params, TTextWordRules Rules);
  static std::vector<std::uint16_t> ShownFieldNumbers(std::span<const TFieldDefinition> Columns);
  static bool IndexOverFields(const TIndexDefinition& Index, const std::vector<std::uint16_t>& Numbers);
  static std::vector<TFieldDefinition> ResultColumnMapping(std::span<const TFieldDefinition> Columns,
                                                           const std::vector<std::optional<std::string>>& Holders,
                                                           const std::vector<const TFieldDefinition*>& CacheFields);
  // Applies the changes of the cache cursor Cache to a cursor of another
  // kind (a remote one) one change per load: each change the destination
  // took is marked at once and never sent again after a later one fails;
  // failed changes go to the error callback (cached_updates.cc).
  void ApplyOneByOne(TLocalDataCursor& Cache, TCursorInterface& Destination);
  // The cache record CacheNumber takes the state of the real record its
  // change produced (a delete: no change left).
  void MarkChangeApplied(TLocalDataCursor& Cache, std::int32_t CacheNumber, const TStreamApplied& Applied);
  // The cache record CacheNumber takes Image (its keys follow).
  void RewriteRecord(TLocalDataCursor& Cache, std::int32_t CacheNumber, const std::vector<std::uint8_t>& Image);
  // Response := 0, then the callback's answer when one is set.
  void ReportError(std::int32_t RecordNumber, std::uint16_t RecordSize, std::uint8_t* RecordBuffer,
                   std::uint8_t* OldRecordBuffer, const std::exception& E,
                   std::uint8_t OperationType, bool Retrying, std::uint8_t& Response) const;

  // ---- the cache cursor's side ----
  // Record operations mark their changes (status 3 inserted or changed, 1
  // deleted, the original record number and hash kept).
  bool MarksChanges() const { return marks_changes_; }
  void SetMarksChanges(bool Value) { marks_changes_ = Value; }

  // The first broken invariant in words, empty when all hold.
  std::string CheckInvariants() const;

 private:
  // Plants damage the checks must find.
  friend class TLocalCursorTestAccess;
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
