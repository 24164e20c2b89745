// The database directory: its registry of table objects, cursors and
// statements, and its transactions. Backup and restore live in
// directory_backup.cc. See data_directory.h for the guarantees.
#include "engine/core/data_directory.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "engine/core/engine.h"
#include "engine/core/lock_file.h"
#include "engine/core/table_replace.h"
#include "engine/lib/text/index_key.h"
#include "engine/lib/text/path_utils.h"
#include "platform/sync.h"

namespace vedrix {

namespace {

// The bare table name of a name that may carry a folder and the data-file
// extension, cut to 60 characters.
std::string ReducedTableName(const std::string& Name) {
  std::string table = TableNameFromFileName(Name, GetDataEngine().DataExtension);
  // Names longer than the limit are cut, so two names that agree up to kMaxNameLength reduce to
  // the same table name.
  if (table.size() > kMaxNameLength) table.resize(kMaxNameLength);
  return table;
}

// TableID for ordering transaction bytes; tables without a lock entry first.
std::int32_t TransactionOrderKey(TDataTable* Table) {
  // The sort that uses this key is stable, so tables with the same key, such as several without a
  // lock entry, keep their order from the registry.
  TDataTableLocks* entry = Table->DataTableLocks();
  return entry == nullptr ? 0 : entry->TableID();
}

// A table object that a cursor still uses can be neither renamed nor deleted.
void RaiseIfInUse(const TDataTable& Table, const std::string& DirectoryName) {
  // Looks at the use count alone. An object that is merely kept open passes; the callers then
  // close it before they touch its files.
  if (Table.UseCount() > 0) {
    GetDataEngine().RaiseError(VEDRIX_OSEACCES, {.DatabaseName = DirectoryName,
                                                 .TableName = Table.ProperTableName()});
  }
}

// Turns KeepTablesOpen off while it lives, so that closing a table object
// really closes its files; the setting comes back on every path.
class KeepTablesOpenOff {
 public:
  // Holds a reference to the caller's flag, so it must not outlive the directory. The destructor
  // puts back the value found here and not a fixed true, so the setting also survives when keeping
  // was already off.
  explicit KeepTablesOpenOff(bool& Flag) : flag_(Flag), saved_(Flag) { Flag = false; }
  ~KeepTablesOpenOff() { flag_ = saved_; }
  KeepTablesOpenOff(const KeepTablesOpenOff&) = delete;
  KeepTablesOpenOff& operator=(const KeepTablesOpenOff&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

}  // namespace

// ---- TDataDirectory ---------------------------------------------------------

TDataDirectory::TDataDirectory(TDataSession& Owner, const std::string& NewName,
                               const std::string& NewDirectory)
    : TSafeObject(kHandleType),
      data_session_(&Owner),
      name_(NewName.substr(0, kMaxNameLength)),
      directory_(NewDirectory) {}

// Does not delete the registered cursors and statements, which are held as raw pointers. A derived
// destructor has to call FreeLists first, as TLocalDataDirectory does while its lock file still
// exists.
TDataDirectory::~TDataDirectory() = default;

bool TDataDirectory::InMemory() const { return IsMemoryDirectory(name_); }

// This is the name that errors carry. On a remote directory or in a session that acts as server it
// is the database name, otherwise the folder without its trailing separator.
std::string TDataDirectory::ProperDataDirectoryName() const {
  const bool acts_as_server = data_session_->ActsAsServer();
  if (IsRemote() || acts_as_server) return name_;
  return RemoveTrailingBackslash(directory_);
}

// A cursor must be registered once at most: RemoveDataCursor erases a single match, and FreeLists
// deletes every entry still in the list, so a second entry would be deleted twice.
void TDataDirectory::AddDataCursor(TDataCursorBase* Value) { data_cursor_list_.push_back(Value); }

void TDataDirectory::RemoveDataCursor(TDataCursorBase* Value) {
  if (freeing_) return;
  auto it = std::find(data_cursor_list_.begin(), data_cursor_list_.end(), Value);
  if (it != data_cursor_list_.end()) data_cursor_list_.erase(it);
}

void TDataDirectory::AddQueryStatement(TDataStatementBase* Value) {
  query_statement_list_.push_back(Value);
}

void TDataDirectory::RemoveQueryStatement(TDataStatementBase* Value) {
  if (freeing_) return;
  auto it = std::find(query_statement_list_.begin(), query_statement_list_.end(), Value);
  if (it != query_statement_list_.end()) query_statement_list_.erase(it);
}

// Statements come first, then cursors, then the tables beneath them. The loops run over the live
// lists, so a Reset called here must not register or remove an entry, which would invalidate the
// iteration.
void TDataDirectory::Reset() {
  for (TDataStatementBase* statement : query_statement_list_) statement->Reset();
  for (TDataCursorBase* cursor : data_cursor_list_) cursor->Reset();
  for (auto& table : data_table_list_) table->Reset();
}

// Passes the new client data down to each cursor and statement. The directory's own progress hook
// takes it only when a callback is installed.
void TDataDirectory::CheckCallbacks(void* NewClientData) {
  if (stepped_progress_hook_.Procedure != nullptr) {
    stepped_progress_hook_.ClientData = NewClientData;
  }
  for (TDataCursorBase* cursor : data_cursor_list_) cursor->CheckCallbacks(NewClientData);
  for (TDataStatementBase* statement : query_statement_list_) {
    statement->CheckCallbacks(NewClientData);
  }
}

void TDataDirectory::FreeLists() {
  // Set for good, as this runs when the directory goes away. Without it the destructors below
  // could call back into the Remove methods and search lists that are being taken apart.
  freeing_ = true;
  // Statements and cursors still registered belong to the directory now;
  // their own removal calls are ignored while freeing_ is set.
  std::vector<TDataStatementBase*> statements;
  // Swapping into a local leaves the member list empty before the first delete, so code reached
  // from a destructor finds no half-deleted entries there. Cursors and tables are handled the same
  // way.
  statements.swap(query_statement_list_);
  for (TDataStatementBase* statement : statements) delete statement;
  std::vector<TDataCursorBase*> cursors;
  cursors.swap(data_cursor_list_);
  for (TDataCursorBase* cursor : cursors) delete cursor;
  // These pointers do not own their tables, so they go before the table objects they point to.
  transaction_data_table_list_.clear();
  std::vector<std::unique_ptr<TDataTable>> tables;
  tables.swap(data_table_list_);
  for (auto& table : tables) table.reset();
}

// Binary search, valid only while data_table_list_ stays sorted by CompareTrimmedNames. On a miss,
// Index is where the name has to be inserted. With A, C, E and a search for D, mid 1 (C) moves low
// to 2, mid 2 (E) moves high to 2, and Index is 2, just before E. An empty list gives 0.
bool TDataDirectory::FindDataTablePos(const std::string& TableName, std::size_t& Index) const {
  std::size_t low = 0;
  std::size_t high = data_table_list_.size();
  while (low < high) {
    std::size_t mid = low + (high - low) / 2;
    int cmp = CompareTrimmedNames(data_table_list_[mid]->TableName(), TableName);
    if (cmp == 0) {
      Index = mid;
      return true;
    }
    if (cmp < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  Index = low;
  return false;
}

TDataTable* TDataDirectory::FindDataTable(const std::string& TableName) const {
  std::size_t index = 0;
  return FindDataTablePos(TableName, index) ? data_table_list_[index].get() : nullptr;
}

// Builds names from the first five digits of the thread id and a counter: id 1234567 gives 123450,
// 123451 and so on, each with the data extension, until DataTableExists reports one as free. The
// name is only tested, not reserved; the caller still has to create the table.
std::string TDataDirectory::GetTempDataTableName() {
  const std::string prefix = std::to_string(GetThreadID()).substr(0, 5);
  const std::string& extension = GetDataEngine().DataExtension;
  for (std::uint32_t n = 0;; ++n) {
    std::string name = prefix + std::to_string(n) + extension;
    if (!DataTableExists(name, false, true)) return name;
  }
}

// Called before the files are touched by a create, rename or delete. In a local directory the flag
// comes from the lock file, read once when the directory is constructed.
void TDataDirectory::CheckNotReadOnly(const std::string& TableName) const {
  if (read_only_) {
    GetDataEngine().RaiseError(VEDRIX_OSEACCES, {.DatabaseName = ProperDataDirectoryName(),
                                                 .TableName = TableName});
  }
}

// Ends a running transaction by committing it, with a forced flush and its locks released, instead
// of refusing the caller's operation. A failed commit raises from here.
void TDataDirectory::CheckTransaction() {
  if (in_transaction_) CommitTransaction(true, true, false);
}

// A null Callback switches the reports off, since DoSteppedProgress tests the procedure before
// each call. The log hook works the same way.
void TDataDirectory::SetSteppedProgressCallback(void* ClientData,
                                                TSteppedProgressCallback Callback) {
  stepped_progress_hook_ = {ClientData, Callback};
}

void TDataDirectory::SetLogCallback(void* ClientData, TLogCallback Callback) {
  log_hook_ = {ClientData, Callback};
}

void TDataDirectory::DoSteppedProgress(const std::string& StepText, std::uint16_t PercentDone) {
  if (stepped_progress_hook_.Procedure != nullptr) {
    stepped_progress_hook_.Procedure(stepped_progress_hook_.ClientData, StepText, PercentDone);
  }
}

void TDataDirectory::DoLog(const std::string& Text) {
  if (log_hook_.Procedure != nullptr) log_hook_.Procedure(log_hook_.ClientData, Text);
}

// ---- TLocalDataDirectory: lifecycle ------------------------------------------

TLocalDataDirectory::TLocalDataDirectory(TDataSession& Owner, const std::string& NewName,
                                         const std::string& NewDirectory)
    : TDataDirectory(Owner, NewName, NewDirectory) {
  // The base constructor has already set name_ and directory_, which InMemory and
  // ProperDataDirectoryName need here.
  locks_ = std::make_unique<TDataDirectoryLocks>(directory_, InMemory(),
                                                 ProperDataDirectoryName());
  locks_->Open();
  // Taken after Open, since the lock file decides it. If Open raises, this object was never
  // constructed, so its destructor does not run and the member pointer frees the lock object.
  read_only_ = locks_->ReadOnly();
}

TLocalDataDirectory::~TLocalDataDirectory() {
  try {
    RollbackTransaction(true);
  } catch (...) {
    // A directory that goes away keeps nothing of its transaction.
  }
  // Runs after the rollback and before the deletes in FreeLists, so the cursors and statements are
  // back in their closed state when they are destroyed.
  Reset();
  // The table objects close through the lock file, so it goes last.
  FreeLists();
  locks_.reset();
}

void TLocalDataDirectory::ListTableNames(std::vector<std::string>& TableNameList,
                                         bool PartialDirectory) {
  const std::string& extension = GetDataEngine().DataExtension;
  std::string mask = PartialDirectory
                         ? RemoveTrailingBackslash(directory_) + "*/*" + extension
                         : directory_ + "*" + extension;
  GetDataEngine().FileRegistry().GetFileNames(InMemory(), mask, false, false, TableNameList);
}

// ---- TLocalDataDirectory: table objects ---------------------------------------

TDataTable* TLocalDataDirectory::OpenDataTable(const std::string& ExistingTableName,
                                               const std::string& ExistingErrorTableName,
                                               const TOpenTableOptions& Options) {
  const bool IsExclusive = Options.IsExclusive;
  const bool IsTemporary = Options.IsTemporary;
  const bool IsResultSet = Options.IsResultSet;
  const bool IsSourceTable = Options.IsSourceTable;
  const bool IsSystemOpen = Options.IsSystemOpen;
  const bool DoHeaderChecks = Options.DoHeaderChecks;
  // Client opens are those where both flags agree: an ordinary table (both false) or a result set
  // opened as a source (both true). CloseDataTable applies the same test when it counts down, so
  // the two must be changed together.
  const bool client_open = IsResultSet == IsSourceTable;
  // A transaction over the whole directory also takes in tables opened while it runs, except
  // result sets. A restricted one stays with the tables it was started for.
  const bool starts_in_full_transaction =
      in_transaction_ && !restricted_transaction_ && !IsResultSet;
  std::size_t pos = 0;
  if (FindDataTablePos(ExistingTableName, pos)) {
    TDataTable* table = data_table_list_[pos].get();
    // A system open of a registered table neither opens it again nor counts a client.
    if (IsSystemOpen) return table;
    if (table->UseCount() > 0 || table->InTransaction() || keep_tables_open_) {
      // Exclusive use on either side conflicts with a table in use, and also with an unused one
      // that is merely kept open. A table without users that the transaction still holds is let
      // through and goes on under the flags it already has.
      if ((table->Exclusive() || IsExclusive) &&
          (table->UseCount() > 0 || !table->InTransaction())) {
        GetDataEngine().RaiseError(VEDRIX_OSEACCES,
                                   {.DatabaseName = ProperDataDirectoryName(),
                                    .TableName = table->ProperTableName()});
      }
      table->OpenTable(false, DoHeaderChecks, Options.RecreateDamagedFiles);
      // Counted after OpenTable has succeeded, so a failed open leaves the client count as it was.
      if (client_open) table->IncClientUseCount();
    } else {
      // An object kept open under other flags (keeping was switched off
      // since) closes its files first, so that the open below takes the
      // asked sharing and lock entry instead of finding the table open.
      if (table->IsOpen() &&
          (table->Exclusive() != IsExclusive || table->Temporary() != IsTemporary)) {
        table->CloseTable(false, true);
      }
      table->SetExclusive(IsExclusive);
      table->SetTemporary(IsTemporary);
      table->OpenTable(false, DoHeaderChecks, Options.RecreateDamagedFiles);
      if (client_open) table->IncClientUseCount();
      if (starts_in_full_transaction) table->StartTransaction();
    }
    return table;
  }
  // A replacement by optimise or alter that a killed process left half done
  // is finished first (table_replace.h).
  if (!IsTemporary && !read_only_) {
    FinishTableReplacement(*this, ReducedTableName(ExistingTableName));
    // Searched again because the call above works on this directory, and pos must fit the list as
    // it now stands. Inserting at an outdated position would break the name order that the binary
    // search relies on.
    FindDataTablePos(ExistingTableName, pos);
  }
  // The new object stays outside the registry until it is open and, where needed, in the
  // transaction. If one of these steps raises, the unique_ptr frees it and the list is unchanged.
  auto table = std::make_unique<TDataTable>(*this, ExistingTableName, ExistingErrorTableName,
                                            IsExclusive, IsTemporary, read_only_);
  table->OpenTable(IsSystemOpen, DoHeaderChecks, Options.RecreateDamagedFiles);
  if (!IsSystemOpen && client_open) table->IncClientUseCount();
  if (starts_in_full_transaction) table->StartTransaction();
  TDataTable* result = table.get();
  data_table_list_.insert(data_table_list_.begin() + static_cast<std::ptrdiff_t>(pos),
                          std::move(table));
  return result;
}

// Takes the object out of both lists before destroying it, so neither still refers to it while its
// destructor runs. Positions behind Index shift down by one, and pointers to the table are invalid
// afterwards.
void TLocalDataDirectory::FreeDataTableAt(std::size_t Index) {
  std::unique_ptr<TDataTable> table = std::move(data_table_list_[Index]);
  data_table_list_.erase(data_table_list_.begin() + static_cast<std::ptrdiff_t>(Index));
  auto in_transaction_list = std::find(transaction_data_table_list_.begin(),
                                       transaction_data_table_list_.end(), table.get());
  if (in_transaction_list != transaction_data_table_list_.end()) {
    transaction_data_table_list_.erase(in_transaction_list);
  }
  table.reset();
}

void TLocalDataDirectory::CloseDataTable(TDataTable* ExistingDataTable,
                                         const TCloseTableOptions& Options) {
  const bool FreeIfTemporary = Options.FreeIfTemporary;
  const bool IsResultSet = Options.IsResultSet;
  const bool IsSourceTable = Options.IsSourceTable;
  const bool IsSystemOpen = Options.IsSystemOpen;
  std::size_t pos = 0;
  // A matching name is not enough: the registered object must be the very one passed in, as the
  // name may by now belong to another object. The pointer itself must still be valid, because its
  // name is read.
  if (ExistingDataTable == nullptr ||
      !FindDataTablePos(ExistingDataTable->TableName(), pos) ||
      data_table_list_[pos].get() != ExistingDataTable) {
    GetDataEngine().RaiseError(
        VEDRIX_OSENOENT,
        {.DatabaseName = ProperDataDirectoryName(),
         .TableName = ExistingDataTable == nullptr ? std::string()
                                                   : ExistingDataTable->ProperTableName()});
  }
  TDataTable* table = ExistingDataTable;
  if (IsSystemOpen) {
    table->CloseTable(FreeIfTemporary, true);
    // A system close does not heed keep_tables_open_: the object goes as soon as neither a cursor
    // nor the transaction holds it.
    if (table->UseCount() == 0 && !table->InTransaction()) FreeDataTableAt(pos);
    return;
  }
  if (table->UseCount() > 0) table->CloseTable(FreeIfTemporary, false);
  // The use count is read again after the close. A table still in the transaction stays
  // registered, so that commit or rollback can reach it; CloseUnusedTables picks it up later.
  if (table->UseCount() == 0 && !table->InTransaction() &&
      (!keep_tables_open_ || table->Exclusive())) {
    FreeDataTableAt(pos);
  } else if (IsResultSet == IsSourceTable) {
    // Only an object that stays registered needs its client count lowered; a freed one takes the
    // count with it.
    table->DecClientUseCount();
  }
}

TDataTable* TLocalDataDirectory::CreateDataTable(const std::string& NewTableName,
                                                 const std::string& NewErrorTableName,
                                                 bool IsTemporary, bool IsResultSet,
                                                 const TDataTableDescription& Description) {
  CheckNotReadOnly(NewErrorTableName.empty() ? NewTableName : NewErrorTableName);
  std::size_t pos = 0;
  if (FindDataTablePos(NewTableName, pos)) {
    TDataTable* table = data_table_list_[pos].get();
    if (table->UseCount() > 0 || table->InTransaction()) {
      GetDataEngine().RaiseError(VEDRIX_OSEACCES, {.DatabaseName = ProperDataDirectoryName(),
                                                   .TableName = table->ProperTableName()});
    }
    // A kept object still holds the old files open; they close first, as
    // for a rename or a delete, so that the create can replace them.
    if (table->IsOpen()) table->CloseTable(false, true);
    // The registered object is reused for the new table. Its name is the same, so its place in the
    // sorted list remains right.
    table->SetExclusive(true);
    table->SetTemporary(IsTemporary);
    table->CreateTable(Description, true, IsResultSet);
    return table;
  }
  // As in OpenDataTable, the object enters the registry only once the table has been created, so a
  // failed create leaves no entry.
  auto table = std::make_unique<TDataTable>(*this, NewTableName, NewErrorTableName, true,
                                            IsTemporary, read_only_);
  table->CreateTable(Description, true, IsResultSet);
  TDataTable* result = table.get();
  data_table_list_.insert(data_table_list_.begin() + static_cast<std::ptrdiff_t>(pos),
                          std::move(table));
  return result;
}

void TLocalDataDirectory::RenameDataTable(const std::string& ExistingTableName,
                                          TDataDirectory& NewDataDirectory,
                                          const std::string& NewTableName,
                                          bool BackupExtensions) {
  CheckNotReadOnly(ExistingTableName);
  std::size_t pos = 0;
  if (!FindDataTablePos(ExistingTableName, pos)) {
    // Without a registered object a temporary one does the work. It never enters the list and is
    // destroyed on return.
    TDataTable scratch(*this, ExistingTableName, {}, false, false, read_only_);
    scratch.RenameTable(&NewDataDirectory, NewTableName, BackupExtensions);
    return;
  }
  TDataTable* table = data_table_list_[pos].get();
  RaiseIfInUse(*table, ProperDataDirectoryName());
  {
    // The block ends right after the rename, so the setting is back before the registry is
    // changed, and also when the close or the rename raises.
    KeepTablesOpenOff closing(keep_tables_open_);
    table->CloseTable(false, false);
    table->RenameTable(&NewDataDirectory, NewTableName, BackupExtensions);
  }
  // The object now stands for the new name. Kept in this directory only
  // while it still names a table here; a table moved to another directory
  // or turned into its backup copies leaves no object behind.
  std::unique_ptr<TDataTable> moved = std::move(data_table_list_[pos]);
  // The object now has another name, so its old position may break the sort order. If A in the
  // list A, C, E becomes D, erasing it leaves C, E; the search below gives position 1 and the list
  // becomes C, D, E.
  data_table_list_.erase(data_table_list_.begin() + static_cast<std::ptrdiff_t>(pos));
  // Returning here destroys the object through `moved`, which owns it since it left the list.
  if (&NewDataDirectory != this || BackupExtensions || moved->InTransaction()) return;
  std::size_t new_pos = 0;
  if (FindDataTablePos(moved->TableName(), new_pos)) return;  // a stale object of that name
  data_table_list_.insert(data_table_list_.begin() + static_cast<std::ptrdiff_t>(new_pos),
                          std::move(moved));
}

void TLocalDataDirectory::DeleteDataTable(const std::string& ExistingTableName) {
  CheckNotReadOnly(ExistingTableName);
  std::size_t pos = 0;
  if (!FindDataTablePos(ExistingTableName, pos)) {
    TDataTable scratch(*this, ExistingTableName, {}, false, false, read_only_);
    scratch.DeleteTable();
    return;
  }
  TDataTable* table = data_table_list_[pos].get();
  RaiseIfInUse(*table, ProperDataDirectoryName());
  {
    KeepTablesOpenOff closing(keep_tables_open_);
    table->CloseTable(false, false);
    table->DeleteTable();
  }
  // Also removes the table from the transaction's list, so a later commit or rollback does not
  // meet a deleted object.
  FreeDataTableAt(pos);
}

bool TLocalDataDirectory::DataTableExists(const std::string& SearchTableName, bool OpenOnly,
                                          bool IsTemporary) {
  // The registry knows bare names, so folder and extension are stripped for this test. The file
  // test below uses the name as given.
  if (FindDataTable(ReducedTableName(SearchTableName)) != nullptr) return true;
  if (OpenOnly) return false;
  TDataEngine& engine = GetDataEngine();
  std::string file_name =
      ForceFileExtension(SearchTableName, engine.DataExtension,
                         IsTemporary ? engine.DataTempExtension : engine.DataExtension);
  // A name without a folder is looked for in this directory; one that brings its own folder is
  // used as it is.
  if (!HasDirectoryPart(file_name)) file_name = directory_ + file_name;
  return engine.FileRegistry().FileExists(file_name, InMemory(), false);
}

void TLocalDataDirectory::CloseUnusedTables() {
  // Runs backwards because FreeDataTableAt erases from the list: only entries already visited
  // shift. With three tables i takes the values 2, 1, 0, and the test before the decrement ends
  // the loop without an unsigned wrap.
  for (std::size_t i = data_table_list_.size(); i-- > 0;) {
    TDataTable* table = data_table_list_[i].get();
    if (table->UseCount() > 0 || table->InTransaction()) continue;
    table->CloseTable(true, false);
    // Same rule as in CloseDataTable: exclusive tables are not kept, even while keep_tables_open_
    // is on.
    if (!keep_tables_open_ || table->Exclusive()) FreeDataTableAt(i);
  }
}

// ---- TLocalDataDirectory: transactions -----------------------------------------

void TLocalDataDirectory::StartTransaction(bool /*NoRemoteCall*/,
                                           const std::vector<std::string>* TablesList) {
  // Returns silently when read-only or already in a transaction. Transactions do not nest: a
  // second start changes nothing, and the first commit that releases the locks ends the one that
  // runs.
  if (read_only_ || in_transaction_) return;
  if (TablesList != nullptr && !TablesList->empty()) {
    restricted_transaction_ = true;
    std::vector<std::string> names;
    names.reserve(TablesList->size());
    for (const std::string& name : *TablesList) names.push_back(ReducedTableName(name));
    try {
      for (const std::string& name : names) {
        if (FindDataTable(name) == nullptr) {
          // Opened as a system table, so no client is counted. Once started, the transaction is
          // what keeps CloseUnusedTables from freeing it.
          OpenDataTable(name, {}, TOpenTableOptions{.IsSystemOpen = true});
        }
      }
      transaction_data_table_list_.clear();
      // Goes through the registry and not through the names, so a table listed twice is entered
      // once: a, b, a gives two entries.
      for (auto& table : data_table_list_) {
        bool named = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
          return CompareTrimmedNames(table->TableName(), n) == 0;
        });
        if (named) transaction_data_table_list_.push_back(table.get());
      }
      // Every process starts its transactions in ascending TableID order.
      std::stable_sort(transaction_data_table_list_.begin(), transaction_data_table_list_.end(),
                       [](TDataTable* a, TDataTable* b) {
                         return TransactionOrderKey(a) < TransactionOrderKey(b);
                       });
      // The common order prevents deadlocks: if two processes both need tables 3 and 7, each asks
      // for 3 first, so neither can hold 7 while it waits for 3.
      for (TDataTable* table : transaction_data_table_list_) table->StartTransaction();
    } catch (...) {
      // Undoes the start in reverse order. Failures in here are swallowed so that the error that
      // stopped the start is the one the caller sees.
      for (auto it = transaction_data_table_list_.rbegin();
           it != transaction_data_table_list_.rend(); ++it) {
        try {
          (*it)->RollbackTransaction();
        } catch (...) {
        }
      }
      transaction_data_table_list_.clear();
      restricted_transaction_ = false;
      CloseUnusedTables();  // the tables opened only for this transaction
      throw;
    }
  } else {
    restricted_transaction_ = false;
    // One directory-wide lock stands for the whole transaction here. It is taken outside the try
    // block, because when it fails no table has been started and there is nothing to undo.
    locks_->TransLockDataDirectory();
    try {
      for (auto& table : data_table_list_) table->StartTransaction();
    } catch (...) {
      for (auto it = data_table_list_.rbegin(); it != data_table_list_.rend(); ++it) {
        try {
          (*it)->RollbackTransaction();
        } catch (...) {
        }
      }
      try {
        locks_->TransUnlockDataDirectory();
      } catch (...) {
      }
      throw;
    }
  }
  // Set only after every table has started, so a failed start leaves the directory outside a
  // transaction. Until then OpenDataTable does not start the tables it opens, which would
  // otherwise be started twice.
  in_transaction_ = true;
}

void TLocalDataDirectory::CommitTransaction(bool ForceFlush, bool ReleaseLocks,
                                            bool /*NoRemoteCall*/) {
  if (!in_transaction_) return;
  // The index keys the transaction held back go into their trees first:
  // when that fails (a full table, a damaged page) no table has been
  // written and all stay in the transaction.
  if (restricted_transaction_) {
    for (TDataTable* table : transaction_data_table_list_) table->ApplyDeferredIndexWork();
  } else {
    for (const auto& table : data_table_list_) table->ApplyDeferredIndexWork();
  }
  if (restricted_transaction_) {
    // Every table's write range first, in TableID order: when one cannot be
    // had, no table has been written and all stay in the transaction.
    std::vector<TDataTableLocks*> taken;
    // Releases only the locks this commit took itself, last one first. The Holds test skips those
    // that a table's own commit has already given up.
    auto release_taken = [&taken]() {
      for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        if (!(*it)->Holds(lsWriteLocked)) continue;
        try {
          (*it)->WriteUnlock(false);
        } catch (...) {
        }
      }
    };
    try {
      for (TDataTable* table : transaction_data_table_list_) {
        TDataTableLocks* entry = table->DataTableLocks();
        // An entry that is write-locked already belongs to an earlier lock and is left out of
        // `taken`, so that this commit does not release it.
        if (entry == nullptr || entry->Holds(lsWriteLocked) || !table->InTransaction()) continue;
        entry->WriteLock(false);
        taken.push_back(entry);
      }
      for (auto it = transaction_data_table_list_.rbegin();
           it != transaction_data_table_list_.rend(); ++it) {
        (*it)->CommitTransaction(ForceFlush, ReleaseLocks);
      }
    } catch (...) {
      // The error passes on with in_transaction_ still set, so the caller can still roll back.
      release_taken();
      throw;
    }
    // The write locks cover just the writing, so they go even when ReleaseLocks is false.
    release_taken();
  } else {
    // Takes the place of the write locks per table in the restricted case: one lock on the
    // directory covers the writing of all its tables.
    locks_->TransWriteLockDataDirectory();
    try {
      for (auto it = data_table_list_.rbegin(); it != data_table_list_.rend(); ++it) {
        (*it)->CommitTransaction(ForceFlush, ReleaseLocks);
      }
    } catch (...) {
      try {
        locks_->TransWriteUnlockDataDirectory();
      } catch (...) {
      }
      throw;
    }
    locks_->TransWriteUnlockDataDirectory();
    // The transaction lock is separate from the write lock just released. It stays when the
    // transaction is to go on after this commit.
    if (ReleaseLocks) locks_->TransUnlockDataDirectory();
  }
  // With ReleaseLocks false the changes are written but the transaction stays open over the same
  // tables, and a later commit or rollback ends it.
  if (ReleaseLocks) {
    in_transaction_ = false;
    restricted_transaction_ = false;
    transaction_data_table_list_.clear();
    CloseUnusedTables();
  }
}

void TLocalDataDirectory::RollbackTransaction(bool /*NoRemoteCall*/) {
  if (!in_transaction_) return;
  // Every table is rolled back and the locks go even when one table fails;
  // the first failure is raised afterwards.
  std::exception_ptr failure;
  auto rollback = [&failure](TDataTable* table) {
    try {
      // Index keys still held back have not reached their trees, so they are dropped and not
      // applied as in a commit.
      table->DiscardDeferredIndexWork();
      table->RollbackTransaction();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  if (restricted_transaction_) {
    for (auto it = transaction_data_table_list_.rbegin();
         it != transaction_data_table_list_.rend(); ++it) {
      rollback(*it);
    }
  } else {
    for (auto it = data_table_list_.rbegin(); it != data_table_list_.rend(); ++it) {
      rollback(it->get());
    }
    try {
      // Matches the directory lock taken in StartTransaction. A restricted transaction never took
      // it, so that branch has nothing to release here.
      locks_->TransUnlockDataDirectory();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // The state is cleared even after a failure, so the directory never stays in a half rolled back
  // transaction. This comes before CloseUnusedTables, which may free the tables the list points
  // to.
  in_transaction_ = false;
  restricted_transaction_ = false;
  transaction_data_table_list_.clear();
  CloseUnusedTables();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vedrix
