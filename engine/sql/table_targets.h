// Where the tables of a statement live: the cursor object of the table a
// data-definition or maintenance statement acts on, and the opened cursor of
// a statement's source table (the target of INSERT). Directories other than
// the statement's own are opened through the session and kept by the query
// or the source table until it goes.
//
// On a server (the engine runs as a server and the session is not the
// engine's own) a directory part of a table name is a database name whose
// path and rights come from the session's hooks; locally it is a folder.
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include "engine/cursor/cursor_interface.h"
#include "engine/sql/data_query.h"

namespace vedrix {

// On a server: opens the database `Name` for the query (kept open by the
// caller); its path and the user's rights come from the session's hooks,
// which refuse a database the user may not use.
TDataDirectory* OpenServerDatabase(TDataQuery& Query, const std::string& Name);

// On a server: refuses (11288, as the server's table requests do) a table
// name of the database `Directory` that reaches outside its folder, also
// through a symbolic link named like the table or its data file. In-memory
// databases take plain names only.
void ConfineServerTable(TDataSession& Session, const TDataDirectory& Directory, const std::string& TableName);

// Creates the (closed) cursor object of the table named FResultTableName in
// the directory the name designates and stores it in FResultTable; on a
// server the right the statement kind needs is checked on that directory.
void PrepareTargetTable(TDataQuery& Query);

// The cursor PrepareTargetTable created.
TCursorInterface& TargetCursor(TDataQuery& Query);
// The same cursor, as a run finds it in the query's outcome.
TCursorInterface& TargetCursor(const TQueryOutcome& Outcome);

// Opens the source table's directory and cursor: read-only unless WantLive,
// exclusive when the statement says so, marked as an SQL source table. On a
// server the user needs the read right on its database.
void OpenSourceTable(TSourceTable& Table, bool WantLive);
// Opens the tables named in LASTAUTOINC() and IDENT_CURRENT() calls of the
// query (read only), which answer those calls through their cursors.
void OpenExtraTables(TDataQuery& Query);

// The opened cursor of a source table.
TCursorInterface& SourceCursor(TSourceTable& Table);

}  // namespace vedrix
