// The session objects of the data handlers, the request prefixes and the
// rights checks.
#include "engine/server/server/client_callbacks.h"
#include "engine/server/server/handler_context.h"

#include <algorithm>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/server/server/database_server.h"
#include "engine/server/wire/callback_messages.h"
#include "engine/server/wire/callback_types.h"
#include "engine/server/wire/directory_messages.h"
#include "engine/sql/file_confinement.h"
#include "platform/ansi_text.h"

namespace vedrix {
namespace {

// Every lookup in this file that fails ends here, whether the id is unknown, of the wrong kind or
// tied to another cursor, so the client sees one and the same error. Being noreturn, it lets
// callers use their iterator right after the check without an else branch.
[[noreturn]] void RaiseInvalidHandle() { GetEngineBase().RaiseError(VEDRIX_REMOTEINVREQUEST); }

// For an item whose length or value does not fit what the server expects: a bookmark of the wrong
// size, a short block, a count out of range.
[[noreturn]] void RaiseBrokenItem() { GetEngineBase().RaiseError(VEDRIX_UNCOMPRESS); }

// Strips blanks, tabs and line ends from both ends; text made of nothing else gives an empty
// string. For " Memory " first is 1 and the last kept character is at 6, so substr(1, 6) returns
// "Memory".
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool IsMemoryName(const std::string& name) { return IsMemoryDatabaseName(name); }

// ---- engine session callbacks: another database named inside an operation
// (SQL statements, table copies) resolves through the configuration with
// the session's user.

void ServerGetPath(void* client_data, const std::string& name, std::string& path) {
  auto* objects = static_cast<TSessionObjects*>(client_data);
  if (IsMemoryName(name)) {
    // The in-memory database does not go through the configuration lookup below; its path is this
    // session's own folder, so two sessions that both name it get different tables.
    path = objects->MemoryPath();
    return;
  }
  if (!objects->Server().Configuration().CheckForDatabase(objects->Session().UserName(), name, path)) {
    GetEngineBase().RaiseError(VEDRIX_REMOTENODB, {.DatabaseName = name});
  }
}

void ServerGetRights(void* client_data, const std::string& name, std::int32_t& rights) {
  auto* objects = static_cast<TSessionObjects*>(client_data);
  // The in-memory database belongs to the session alone, so its user gets the full administrator
  // rights; for other names the configuration decides by user and database.
  rights = static_cast<std::int32_t>(
      IsMemoryName(name) ? TConfiguration::GetAdminRights()
                         : objects->Server().Configuration().GetDatabaseRights(objects->Session().UserName(), name));
}

void ServerCheckRights(void* client_data, TDataDirectory* directory, std::uint8_t right) {
  auto* objects = static_cast<TSessionObjects*>(client_data);
  // The right arrives as a plain byte, so it is bounded by the last enumerator before the cast; a
  // larger value would otherwise reach RightBit as an undefined right.
  if (directory == nullptr || right > static_cast<std::uint8_t>(TDatabaseRight::drRestore)) {
    RaiseInvalidHandle();
  }
  RequireDatabaseRight(*directory, objects->Session().UserName(), static_cast<TDatabaseRight>(right));
}

// A table password the session lacks is the client's to give: the question
// goes to the client of the request that needs it, which may add passwords
// (nested requests) before it answers. No request, or no answer (time-out,
// lost connection), is a no.
bool ServerPassword(void* client_data) {
  auto* objects = static_cast<TSessionObjects*>(client_data);
  TConnection* connection = objects->CurrentConnection();
  if (connection == nullptr) return false;
  // The question carries no data of its own, hence the empty writer. The result is false both when
  // no answer came and when the client answered that it gave no password.
  const auto answer = AskClient<TPasswordAnswer>(*connection, kPasswordCallback, {});
  return answer && answer->Given;
}

}  // namespace

// ---------------------------------------------------------------------------
// TSessionObjects

TSessionObjects::TSessionObjects(TDataServer& server, TServerSession& session) : server_(server), session_(session) {
  // The engine session keeps a raw pointer to this object from here on; the destructor takes it
  // back.
  InstallEngineCallbacks();
}

TSessionObjects::~TSessionObjects() {
  // The order matters. The filter entries only point into cursors and own nothing; objects go
  // before the cursors and both before the directories they may work on. callback_filters_ is left
  // to the member destructors, so the client data of callback filters is still there while the
  // cursors are freed.
  filters_.clear();
  objects_.clear();
  cursors_.clear();
  for (auto& [id, entry] : directories_) {
    // The engine session gets one close for each open counted by AddDirectory: a directory opened
    // three times and never closed by the client is closed three times here.
    for (int i = 0; i < entry.Opens; ++i) EngineSession().CloseDataDirectory(entry.Directory, true);
  }
  // The callbacks hold this object as client data, so they must be gone before it is; a later
  // engine call would otherwise use a freed pointer.
  EngineSession().SetGetPathCallback(nullptr, nullptr);
  EngineSession().SetGetRightsCallback(nullptr, nullptr);
  EngineSession().SetCheckRightsCallback(nullptr, nullptr);
  EngineSession().SetPasswordCallback(nullptr, nullptr);
}

void TSessionObjects::InstallEngineCallbacks() {
  EngineSession().SetGetPathCallback(this, ServerGetPath);
  EngineSession().SetGetRightsCallback(this, ServerGetRights);
  EngineSession().SetCheckRightsCallback(this, ServerCheckRights);
  EngineSession().SetPasswordCallback(this, ServerPassword);
}

std::string TSessionObjects::MemoryPath() const { return SessionMemoryFolder(session_.Id()); }

// Opening a directory that is already registered finds the same handle, so the id stays the same
// and only the count grows: two opens give one entry with Opens 2, which needs two CloseDirectory
// calls.
std::int32_t TSessionObjects::AddDirectory(TDataDirectory& directory) {
  const auto id = static_cast<std::int32_t>(directory.Handle());
  TDirectoryEntry& entry = directories_[id];
  entry.Directory = &directory;
  ++entry.Opens;
  return id;
}

TDataDirectory& TSessionObjects::Directory(std::int32_t id) const {
  const auto it = directories_.find(id);
  if (it == directories_.end()) RaiseInvalidHandle();
  return *it->second.Directory;
}

void TSessionObjects::CloseDirectory(std::int32_t id) {
  const auto it = directories_.find(id);
  if (it == directories_.end()) RaiseInvalidHandle();
  // Copied out because the entry may be erased below, while the engine close at the end still
  // needs the pointer.
  TDataDirectory* directory = it->second.Directory;
  if (--it->second.Opens == 0) {
    directories_.erase(it);
    // The engine frees the directory's cursors with it: free ours first so
    // that no id outlives its cursor.
    std::vector<std::int32_t> doomed;
    // The ids are collected first because FreeCursor erases from cursors_, which would invalidate
    // the iterator of this loop.
    for (const auto& [cursor_id, cursor] : cursors_) {
      if (&cursor->DataDirectory() == directory) doomed.push_back(cursor_id);
    }
    for (const std::int32_t cursor_id : doomed) FreeCursor(cursor_id);
  }
  // Runs on each close, not just the last, to match the open it pairs with.
  EngineSession().CloseDataDirectory(directory, true);
}

std::int32_t TSessionObjects::AddCursor(std::unique_ptr<TCursorServices> cursor) {
  const auto id = static_cast<std::int32_t>(cursor->Handle());
  cursors_[id] = std::move(cursor);
  return id;
}

// Owned cursors are found directly. A result cursor is held only as a raw pointer that its
// statement may have freed meanwhile, so its handle is looked up again among the live objects and
// the outcome compared with the stored pointer. A freed cursor gives null, or another object if
// the handle is in use again, and neither matches; the stored pointer is not dereferenced until it
// has matched.
TCursorServices& TSessionObjects::Cursor(std::int32_t id) const {
  const auto it = cursors_.find(id);
  if (it != cursors_.end()) return *it->second;
  const auto result = result_cursors_.find(id);
  if (result == result_cursors_.end() ||
      dynamic_cast<TCursorServices*>(TSafeObject::FindObject(static_cast<THandle>(id), THandleType::Cursor)) !=
          result->second) {
    RaiseInvalidHandle();
  }
  return *result->second;
}

std::int32_t TSessionObjects::AddResultCursor(TCursorServices& cursor) {
  const auto id = static_cast<std::int32_t>(cursor.Handle());
  // Assignment replaces a stale entry left under the same handle by an earlier result cursor.
  result_cursors_[id] = &cursor;
  return id;
}

void TSessionObjects::ForgetResultCursor(std::int32_t id) { result_cursors_.erase(id); }

// Only cursors owned by this table can be freed here; the id of a result cursor raises, since its
// statement owns it. The cursor's filter ids go too, so none of them can reach a filter that died
// with it.
void TSessionObjects::FreeCursor(std::int32_t id) {
  const auto it = cursors_.find(id);
  if (it == cursors_.end()) RaiseInvalidHandle();
  ForgetCursorFilters(id);
  cursors_.erase(it);
}

std::int32_t TSessionObjects::AddFilter(std::int32_t cursor_id, TFilter* filter) {
  // Ids start at 1 and only count up, so 0 stays free as the null handle of the filter requests,
  // and a forgotten id is not handed out again.
  const std::int32_t id = next_filter_id_++;
  filters_[id] = {cursor_id, filter};
  return id;
}

TFilter* TSessionObjects::Filter(std::int32_t cursor_id, std::int32_t filter_id) const {
  const auto it = filters_.find(filter_id);
  // The owner is checked as well as the id, so a request cannot apply a filter of one cursor to
  // another.
  if (it == filters_.end() || it->second.Cursor != cursor_id) RaiseInvalidHandle();
  return it->second.Filter;
}

// Erasing an absent key does nothing, so this also serves expression filters, which have no
// callback data, and unknown ids. DropFilter calls it after the cursor has dropped the filter,
// since the filter uses the callback data until then.
void TSessionObjects::ForgetFilter(std::int32_t filter_id) {
  filters_.erase(filter_id);
  callback_filters_.erase(filter_id);
}

void TSessionObjects::ForgetCursorFilters(std::int32_t cursor_id) {
  std::erase_if(filters_, [this, cursor_id](const auto& entry) {
    if (entry.second.Cursor != cursor_id) return false;
    callback_filters_.erase(entry.first);
    return true;
  });
}

// Predicts the id without using it up: with next_filter_id_ at 5 the data carries 5, and the
// following AddFilter returns 5. No other AddFilter may come between the two calls. If adding the
// filter to the cursor raises, the next call finds the entry and reuses it. The unique_ptr keeps
// the address stable while the map changes, as the cursor holds it as client data.
TSessionObjects::TCallbackFilterData& TSessionObjects::NextCallbackFilterData() {
  auto& data = callback_filters_[next_filter_id_];
  if (data == nullptr) data = std::make_unique<TCallbackFilterData>(TCallbackFilterData{this, next_filter_id_});
  return *data;
}

std::int32_t TSessionObjects::AddObject(std::uint8_t kind, std::unique_ptr<TSafeObject> object) {
  // The handle is read before the object is moved into the table.
  const auto id = static_cast<std::int32_t>(object->Handle());
  objects_[id] = {kind, std::move(object)};
  return id;
}

TSafeObject& TSessionObjects::Object(std::uint8_t kind, std::int32_t id) const {
  const auto it = objects_.find(id);
  // An id of another kind is refused like an unknown one; callers rely on this when they cast the
  // result to the type of their kind.
  if (it == objects_.end() || it->second.Kind != kind) RaiseInvalidHandle();
  return *it->second.Object;
}

void TSessionObjects::FreeObject(std::uint8_t kind, std::int32_t id) {
  const auto it = objects_.find(id);
  if (it == objects_.end() || it->second.Kind != kind) RaiseInvalidHandle();
  objects_.erase(it);
}

TSessionObjects& SessionObjectsOf(TConnection& connection) {
  TServerSession& session = *connection.Session;
  // TSessionObjects dereferences the engine session as soon as it is constructed, so a session
  // without one is refused first.
  if (session.EngineSession() == nullptr) RaiseInvalidHandle();
  if (!session.DataObjects) session.DataObjects = std::make_unique<TSessionObjects>(connection.Server(), session);
  return static_cast<TSessionObjects&>(*session.DataObjects);
}

// ---------------------------------------------------------------------------
// THandlerContext

THandlerContext::THandlerContext(TConnection& connection, TRequest& request)
    : connection_(connection),
      request_(request),
      objects_(&SessionObjectsOf(connection)),
      outer_connection_(objects_->CurrentConnection()) {
  // The initializer list has already saved the previous connection. When a client sends a nested
  // request while it is being asked for a password, callbacks go to the nested connection until
  // that context ends, then to the outer one again.
  objects_->SetCurrentConnection(&connection);
}

THandlerContext::~THandlerContext() { objects_->SetCurrentConnection(outer_connection_); }

TDataDirectory& THandlerContext::ReadDirectory() { return objects_->Directory(UnpackMessage<TDirectoryRequest>(Items()).Directory); }

TCursorServices& THandlerContext::ReadCursor() { return CursorOf(UnpackMessage<TCursorRequest>(Items()).Cursor); }

TCursorServices& THandlerContext::ReadPosition() { return PositionOf(UnpackMessage<TPositionPrefix>(Items())); }

TCursorServices& THandlerContext::CursorOf(std::int32_t id) {
  // Remembered for handlers that need the id after the lookup, such as the filter handlers, which
  // register and find filters under LastCursorId().
  last_cursor_id_ = id;
  return objects_->Cursor(id);
}

TCursorServices& THandlerContext::PositionOf(const TPositionPrefix& position) {
  TCursorServices& cursor = CursorOf(position.Cursor);
  if (!cursor.IsOpen()) GetEngineBase().RaiseError(VEDRIX_NOCURRREC);
  // VerifyBookmarkPosition receives a bare pointer without a length, so the size must match this
  // cursor's bookmark exactly before the call; a shorter one would be read past its end.
  if (position.Bookmark.size() != static_cast<std::size_t>(cursor.BookmarkSize())) RaiseBrokenItem();
  cursor.VerifyBookmarkPosition(position.Bookmark.data(), position.Bof, position.Eof);
  return cursor;
}

std::vector<std::uint8_t> THandlerContext::ReadBlock(std::size_t size) {
  std::vector<std::uint8_t> block(size);
  // The buffer is sized by the caller's expectation and the item must fill it completely, so no
  // caller sees a partly filled block.
  if (static_cast<std::size_t>(Items().Unpack(block.data(), block.size())) != size) RaiseBrokenItem();
  return block;
}

std::vector<std::uint8_t> THandlerContext::ReadBookmark(TCursorServices& cursor) {
  return ReadBlock(static_cast<std::size_t>(cursor.BookmarkSize()));
}

std::int32_t THandlerContext::ReadCount(std::int32_t limit) {
  const std::int32_t count = Items().UnpackInt32();
  // Both limits are inclusive: with a limit of 100, 0 and 100 pass while -1 and 101 raise.
  if (count < 0 || count > limit) RaiseBrokenItem();
  return count;
}

// The vedrix:: qualifier is needed because this member hides the free function of the same name.
void THandlerContext::PackCursorInfo(TCursorServices& cursor) { vedrix::PackCursorInfo(Reply(), CursorInfoOf(cursor)); }

void THandlerContext::RequireRight(const TDataDirectory& directory, TDatabaseRight right) const {
  RequireDatabaseRight(directory, UserName(), right);
}

void THandlerContext::RequireWriteRight(const TDataDirectory& directory) const {
  const auto rights = static_cast<TDatabaseRights>(directory.ServerRights);
  const TDatabaseRights writes = RightBit(TDatabaseRight::drInsert) | RightBit(TDatabaseRight::drUpdate) |
                                 RightBit(TDatabaseRight::drDelete);
  // One common bit is enough: a user with only the update right passes, one with none of the three
  // is refused.
  if ((rights & writes) == 0) {
    GetEngineBase().RaiseError(VEDRIX_REMOTENOTAUTH, {.UserName = UserName(), .DatabaseName = directory.Name()});
  }
}

// ---------------------------------------------------------------------------

bool IsMemoryDatabaseName(const std::string& name) { return AnsiUpperText(Trimmed(name)) == "MEMORY"; }

// Tests the rights stored on the directory itself and does not consult the configuration again;
// the user name serves only the error text.
void RequireDatabaseRight(const TDataDirectory& directory, const std::string& user, TDatabaseRight right) {
  if ((static_cast<TDatabaseRights>(directory.ServerRights) & RightBit(right)) == 0) {
    GetEngineBase().RaiseError(VEDRIX_REMOTENOTAUTH, {.UserName = user, .DatabaseName = directory.Name()});
  }
}

void ConfineTableName(const TDataDirectory& directory, const std::string& user, const std::string& name) {
  // Does not return, since RaiseError throws out of the function; the checks below therefore need
  // no return after it.
  const auto refuse = [&] {
    GetEngineBase().RaiseError(VEDRIX_REMOTENOTAUTH,
                               {.UserName = user, .DatabaseName = directory.Name(), .TableName = name});
  };
  const std::string trimmed = Trimmed(name);
  if (trimmed.empty()) return;  // the cursor's own error for a missing name
  // No folder lookup is needed here, only a refusal of separators, drive colons and the two dot
  // names: "orders" passes, "a/b", "c:x" and ".." do not.
  if (directory.InMemory()) {
    // In-memory tables live in the session's own folder: plain names only.
    if (trimmed.find_first_of("/\\:") != std::string::npos || trimmed == "." || trimmed == "..") refuse();
    return;
  }
  // The data file is what an open or create reaches first; a link named
  // like the table that points outside is refused as well.
  const TConfinedFile file = ConfineFileToFolder(directory.Directory(), trimmed);
  if (file.Path.empty()) refuse();
  const TConfinedFile data_file = ConfineFileToFolder(directory.Directory(), trimmed + directory.Settings().DataExtension);
  if (data_file.Path.empty()) refuse();
}

TCursorInfo CursorInfoOf(TCursorServices& cursor) {
  TCursorInfo info;
  CursorInfoOf(cursor, info);
  return info;
}

void CursorInfoOf(TCursorServices& cursor, TCursorInfo& info) {
  // A closed cursor has no position to report, so the reply gets default values; the whole struct
  // is replaced so that nothing from an earlier use of info remains.
  if (!cursor.IsOpen()) {
    info = TCursorInfo{};
    return;
  }
  info.RecordNumber = cursor.RecordNumber();
  info.PhysicalRecordNumber = cursor.PhysicalRecordNumber();
  info.RecordCount = cursor.RecordCount();
  const TTableInfo table = cursor.TableInfo();
  info.PhysicalRecordsUsed = table.PhysicalRecordsUsed;
  info.LastAutoIncValue = table.LastAutoIncID;
  info.LastUpdated = table.LastUpdated;
  info.TotalRecordCount = cursor.TotalRecordCount();
  // GetBookmark writes through a bare pointer, so the buffer must have the cursor's bookmark size
  // before the call. The client sends this bookmark back in its next position prefix, where
  // PositionOf checks the same size.
  info.Bookmark.resize(static_cast<std::size_t>(cursor.BookmarkSize()));
  cursor.GetBookmark(info.Bookmark.data());
  info.Bof = cursor.Bof();
  info.Eof = cursor.Eof();
}

}  // namespace vedrix
