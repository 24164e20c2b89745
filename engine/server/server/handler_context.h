// What the data handlers of the main server share: the objects a client
// session created on the server (directories, cursors, statements, filters)
// under 32-bit ids, the reading of the handle prefixes that start most
// requests, the cursor state that ends most replies, and the rights checks.
//
// Ids. Every object a client may name is kept in its session's table under
// the object's handle (TSafeObject); an id that is not in the table of the
// right kind of this very session (a freed object, another session's, a
// cursor id where a directory is expected) ends the request with 11308.
// The tables own the cursors and statements; directories belong to the
// engine session and are only counted here, so that each open has its close.
//
// Rights. A directory opened for a client carries the user's rights on its
// database (all rights for the session's in-memory database); every handler
// that reads or changes data checks the right it needs first and refuses
// with 11288, naming the database and the user.
//
// Names. A table name a client sends is confined to the directory's folder:
// an absolute name, ".." parts that leave the folder and links that point
// outside are refused with 11288 before anything is opened.
//
// Thread-compatible: every request of a session runs under its request lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor_services.h"
#include "engine/cursor/record_layout.h"
#include "engine/server/server/connection_thread.h"
#include "engine/server/wire/cursor_messages.h"
#include "engine/server/server/request_table.h"
#include "engine/server/server/server_session.h"
#include "engine/server/wire/wire_blocks.h"

namespace vedrix {

class TDataServer;
class TDataDirectory;

// The objects one server session created for its client. Freed with the
// session: cursors and statements first, then every directory open is
// closed.
class TSessionObjects final : public TSessionExtension {
 public:
  TSessionObjects(TDataServer& server, TServerSession& session);
  ~TSessionObjects() override;

  TDataServer& Server() const { return server_; }
  TServerSession& Session() const { return session_; }
  TDataSession& EngineSession() const { return *session_.EngineSession(); }

  // ---- directories
  // Registers one more open of `directory` and returns its id.
  std::int32_t AddDirectory(TDataDirectory& directory);
  // The directory of `id`; 11308 when the session has none of that id.
  TDataDirectory& Directory(std::int32_t id) const;
  // One close: frees the cursors on it when this was its last open, then
  // closes it in the engine session. 11308 for an unknown id.
  void CloseDirectory(std::int32_t id);

  // ---- cursors
  std::int32_t AddCursor(std::unique_ptr<TCursorServices> cursor);
  // 11308 for an unknown id.
  TCursorServices& Cursor(std::int32_t id) const;
  void FreeCursor(std::int32_t id);
  // A statement's result cursor, which the statement owns: the id names it
  // while the cursor lives (a directory that is freed takes its statements
  // and their results along) and until it is forgotten.
  std::int32_t AddResultCursor(TCursorServices& cursor);
  void ForgetResultCursor(std::int32_t id);

  // ---- filters (the cursor keeps them; the ids name them on the wire)
  std::int32_t AddFilter(std::int32_t cursor_id, TFilter* filter);
  // 11308 when the id is unknown or belongs to another cursor.
  TFilter* Filter(std::int32_t cursor_id, std::int32_t filter_id) const;
  void ForgetFilter(std::int32_t filter_id);
  // Forgets every filter of the cursor `cursor_id`.
  void ForgetCursorFilters(std::int32_t cursor_id);
  // The client data of a callback filter: the session and the id the
  // filter gets from the next AddFilter, which its questions to the client
  // name. It lives as long as the filter's id.
  struct TCallbackFilterData {
    TSessionObjects* Objects = nullptr;
    std::int32_t Id = 0;
  };
  TCallbackFilterData& NextCallbackFilterData();

  // ---- statements and any other kind a handler family keeps (the owner
  // of the kind casts; the id's kind is checked)
  std::int32_t AddObject(std::uint8_t kind, std::unique_ptr<TSafeObject> object);
  TSafeObject& Object(std::uint8_t kind, std::int32_t id) const;
  void FreeObject(std::uint8_t kind, std::int32_t id);

  // The connection serving the session's current request (callbacks of
  // the engine objects go to it); null between requests.
  TConnection* CurrentConnection() const { return current_connection_; }
  void SetCurrentConnection(TConnection* connection) { current_connection_ = connection; }

  // The folder name that keeps the session's in-memory tables: the server
  // session's id, so that no other client can name it.
  std::string MemoryPath() const;

 private:
  void InstallEngineCallbacks();

  struct TDirectoryEntry {
    TDataDirectory* Directory = nullptr;
    int Opens = 0;
  };
  struct TFilterEntry {
    std::int32_t Cursor = 0;
    TFilter* Filter = nullptr;
  };
  struct TObjectEntry {
    std::uint8_t Kind = 0;
    std::unique_ptr<TSafeObject> Object;
  };

  TDataServer& server_;
  TServerSession& session_;
  std::map<std::int32_t, TDirectoryEntry> directories_;
  std::map<std::int32_t, std::unique_ptr<TCursorServices>> cursors_;
  std::map<std::int32_t, TCursorServices*> result_cursors_;
  std::map<std::int32_t, TFilterEntry> filters_;
  std::map<std::int32_t, std::unique_ptr<TCallbackFilterData>> callback_filters_;
  std::map<std::int32_t, TObjectEntry> objects_;
  std::int32_t next_filter_id_ = 1;
  TConnection* current_connection_ = nullptr;
};

// One request being served: the connection, its request and reply, and the
// session's objects.
class THandlerContext {
 public:
  THandlerContext(TConnection& connection, TRequest& request);
  // Gives the session's callbacks back to the connection of the request
  // this one is nested in (none for a top-level request).
  ~THandlerContext();
  THandlerContext(const THandlerContext&) = delete;
  THandlerContext& operator=(const THandlerContext&) = delete;

  TConnection& Connection() const { return connection_; }
  TRequest& Request() const { return request_; }
  TMessageReader& Items() const { return request_.Items; }
  TMessageWriter& Reply() const { return request_.Reply; }
  TSessionObjects& Objects() const { return *objects_; }
  TEngineVersion ClientVersion() const { return connection_.ClientVersion; }
  std::string UserName() const { return connection_.CurrentUserName(); }

  // ---- prefixes
  // D: a directory id.
  TDataDirectory& ReadDirectory();
  // C: a cursor id.
  TCursorServices& ReadCursor();
  std::int32_t LastCursorId() const { return last_cursor_id_; }
  // P: a cursor id, the client's bookmark of its current record and its
  // BOF and EOF flags; the server cursor is put back on that record.
  TCursorServices& ReadPosition();
  // The same for a request already read: the cursor of `id`, and the
  // cursor put back where `position` says.
  TCursorServices& CursorOf(std::int32_t id);
  TCursorServices& PositionOf(const TPositionPrefix& position);

  // ---- typed reads that check the item against what it fills
  // An item of exactly `size` bytes.
  std::vector<std::uint8_t> ReadBlock(std::size_t size);
  // A record buffer of the cursor's record size.
  std::vector<std::uint8_t> ReadRecord(const TCursorInterface& cursor) { return ReadBlock(cursor.Layout().RecordSize()); }
  std::vector<std::uint8_t> ReadBookmark(TCursorServices& cursor);
  // A count that drives an allocation: 0..`limit`, else 15002.
  std::int32_t ReadCount(std::int32_t limit);

  // ---- replies
  void PackCursorInfo(TCursorServices& cursor);

  // ---- rights
  void RequireRight(const TDataDirectory& directory, TDatabaseRight right) const;
  // At least one of insert, update and delete.
  void RequireWriteRight(const TDataDirectory& directory) const;

 private:
  TConnection& connection_;
  TRequest& request_;
  TSessionObjects* objects_;
  TConnection* outer_connection_;
  std::int32_t last_cursor_id_ = 0;
};

// The table description of an open cursor (reply of an open and of a
// prepared statement's result).
void PackTableInfo(THandlerContext& context, TCursorServices& cursor);

// The session's objects, created on the first data request.
TSessionObjects& SessionObjectsOf(TConnection& connection);

// "Memory" in any letter case, blanks around it ignored.
bool IsMemoryDatabaseName(const std::string& name);

// Raises 11288 for `user` on the database of `directory` unless its rights
// contain `right`.
void RequireDatabaseRight(const TDataDirectory& directory, const std::string& user, TDatabaseRight right);

// Raises 11288 naming `name` unless it is a table name inside the folder of
// `directory` (no absolute name, no ".." out of the folder, no link out of
// it; a plain name in the in-memory database).
void ConfineTableName(const TDataDirectory& directory, const std::string& user, const std::string& name);

// The cursor state of `cursor` as the replies carry it.
TCursorInfo CursorInfoOf(TCursorServices& cursor);
// The same into `info`, reusing its bookmark's storage.
void CursorInfoOf(TCursorServices& cursor, TCursorInfo& info);

}  // namespace vedrix
