// The directories and cursors of a statement's target and source tables.
#include "engine/sql/table_targets.h"

#include "engine/core/engine_services.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/sql/file_confinement.h"
#include "engine/lib/text/path_utils.h"
#include "engine/sql/query_statement.h"

namespace vedrix {

namespace {

// The directory part of a table name ("folder/" of "folder/t.dat"), empty
// when the name has none.
std::string DirectoryPart(const std::string& Name) {
  // Expects normalised delimiters. The drive part is a fallback for names without a slash: "C:t"
  // gives "C:".
  const std::size_t slash = Name.find_last_of(kPathDelimiter);
  if (slash != std::string::npos) return Name.substr(0, slash + 1);
  const std::size_t drive = Name.find(kDriveDelimiter);
  return drive != std::string::npos ? Name.substr(0, drive + 1) : std::string();
}

// Opens the local folder `Folder` ("Memory" names the in-memory database,
// whose path the session's hook gives).
TDataDirectory* OpenLocalFolder(TDataQuery& Query, const std::string& Folder) {
  TDataSession& session = *Query.DataSession();
  const bool keep = Query.DataDirectory()->KeepTablesOpen();
  if (IsMemoryDirectory(Folder)) {
    // The in-memory database is opened by its fixed name with a path from the session, whereas a
    // plain folder below is opened by path with an empty name.
    std::string path;
    session.DoGetPath(std::string(kMemoryDirectoryName), path);
    return session.OpenDataDirectory(std::string(kMemoryDirectoryName), path, keep, false, false);
  }
  return session.OpenDataDirectory("", RemoveTrailingBackslashes(Folder), keep, false, false);
}

}  // namespace

TDataDirectory* OpenServerDatabase(TDataQuery& Query, const std::string& Name) {
  TDataSession& session = *Query.DataSession();
  std::string path;
  // `Name` is a database name, not a path; the session's hook supplies the path for it.
  session.DoGetPath(Name, path);
  TDataDirectory* directory = session.OpenDataDirectory(
      Name, path, Query.DataDirectory()->KeepTablesOpen(), false, true);
  // Starts at 0, so a hook that leaves the value alone grants no right numbers. The result is
  // stored on the directory before any caller gets it.
  std::int32_t rights = 0;
  session.DoGetRights(Name, rights);
  directory->ServerRights = rights;
  return directory;
}

void ConfineServerTable(TDataSession& Session, const TDataDirectory& Directory, const std::string& TableName) {
  const auto first = TableName.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return;  // the cursor's own error for a missing name
  // Trims both ends: " orders " has its first character at 1 and its last at 6, which gives length
  // 6.
  const std::string name = TableName.substr(first, TableName.find_last_not_of(" \t\r\n") - first + 1);
  const auto refuse = [&] {
    GetEngineBase().RaiseError(VEDRIX_REMOTENOTAUTH,
                               {.UserName = Session.ClientUserName(),
                                .DatabaseName = Directory.Name(),
                                .TableName = name});
  };
  if (Directory.InMemory()) {
    // An in-memory directory has no folder to compare with, so the name itself must be free of
    // delimiters and must not be "." or "..".
    if (name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..") refuse();
    return;
  }
  // The name is checked twice, as written and with the data extension appended; an empty Path from
  // either check refuses the table.
  if (ConfineFileToFolder(Directory.Directory(), name).Path.empty()) refuse();
  if (ConfineFileToFolder(Directory.Directory(), name + Session.Services().Settings()->DataExtension).Path.empty()) refuse();
}

void PrepareTargetTable(TDataQuery& Query) {
  // Normalised first, since DirectoryPart looks for one delimiter only.
  const std::string name = NormalizePathDelimiters(Query.Parsed().FResultTableName);
  TDataSession& session = *Query.DataSession();
  const bool server = session.ActsAsServer();
  const std::string folder = DirectoryPart(name);
  if (!folder.empty()) {
    // A server reads the folder part as a database name: "sales/orders" opens database "sales" and
    // leaves "orders" as the table.
    TDataDirectory* directory = server ? OpenServerDatabase(Query, TrimBackslashes(folder))
                                       : OpenLocalFolder(Query, folder);
    Query.FOutcome.FResultDataDirectory.Adopt(session, directory);
  } else if (server) {
    // Even without a folder part a server opens the database by name again, so that path and
    // rights come from the session's hooks.
    Query.FOutcome.FResultDataDirectory.Adopt(session, OpenServerDatabase(Query, Query.DataDirectory()->Name()));
  } else {
    // Borrowed, not adopted, because nothing was opened here.
    Query.FOutcome.FResultDataDirectory.Borrow(Query.DataDirectory());
  }
  TDataDirectory& directory = *Query.FOutcome.FResultDataDirectory.Get();
  if (server) {
    // Rights and name are checked before a cursor for the table exists.
    Query.CheckRights(&directory);
    ConfineServerTable(session, directory, BareTableName(name));
  }
  auto cursor = NewDataCursor(directory);
  cursor->SetTableName(BareTableName(name));
  // The cursor has its table name but is not opened here.
  Query.FOutcome.FResultTable = std::move(cursor);
}

TCursorInterface& TargetCursor(TDataQuery& Query) { return TargetCursor(Query.FOutcome); }

TCursorInterface& TargetCursor(const TQueryOutcome& Outcome) {
  // PrepareTargetTable must have run, as the pointer is dereferenced without a test.
  return static_cast<TCursorInterface&>(*Outcome.FResultTable);
}

void OpenExtraTables(TDataQuery& Query) {
  for (auto& table : Query.Prepared().FExtraTables) {
    // Tables that already have a cursor are skipped, so repeated calls open nothing twice. The
    // others open read-only.
    if (table->FDataCursor == nullptr) OpenSourceTable(*table, false);
  }
}

void OpenSourceTable(TSourceTable& Table, bool WantLive) {
  TDataQuery& query = *Table.FDataQuery;
  TDataSession& session = *query.DataSession();
  TDataDirectory* directory = nullptr;
  if (session.ActsAsServer()) {
    directory = OpenServerDatabase(query, Table.DirectoryName());
    // Adopted before the checks, so the source table already holds the directory if one of them
    // raises an error.
    Table.FDirectoryUse.Adopt(session, directory);
    session.DoCheckRights(directory, drRead);
    ConfineServerTable(session, *directory, Table.TableName());
  } else {
    directory = OpenLocalFolder(query, Table.DirectoryName());
    Table.FDirectoryUse.Adopt(session, directory);
  }
  Table.FDataDirectory = directory;
  auto cursor = NewDataCursor(*directory);
  cursor->SetTableName(Table.TableName());
  // All modes are set before OpenCursor.
  cursor->SetReadOnly(!WantLive);
  cursor->SetExclusive(Table.FExclusive);
  cursor->SetSourceTable(true);
  cursor->OpenCursor();
  // Stored only after a successful open; a failed one leaves no half-open cursor behind in the
  // table.
  Table.FDataCursor = std::move(cursor);
}

TCursorInterface& SourceCursor(TSourceTable& Table) {
  // Valid only once OpenSourceTable has stored a cursor.
  return static_cast<TCursorInterface&>(*Table.FDataCursor);
}

}  // namespace vedrix
