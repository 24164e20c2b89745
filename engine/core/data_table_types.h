// The types around a table object: what it needs of the directory that owns
// it, the index work a transaction holds back, the description of a table to
// create and the options of flushing and dropping its caches.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/core/engine_settings.h"
#include "engine/core/index_file.h"
#include "engine/core/lock_file.h"
#include "engine/core/table_password.h"
#include "platform/string_utils.h"

namespace vedrix {

class TDataSessionBase;

// What a table object needs of the directory that owns it and of that
// directory's session. The database directory implements it.
class TDataTableDirectory {
 public:
  virtual ~TDataTableDirectory() = default;

  // ---- the directory -------------------------------------------------------
  // The folder with its trailing separator; empty for the in-memory
  // directory without a path.
  virtual std::string TableFolder() const = 0;
  // The in-memory directory "Memory".
  virtual bool TablesInMemory() const = 0;
  // The directory's name in error messages.
  virtual std::string ProperDataDirectoryName() const = 0;
  // The directory's lock file; nullptr for a directory without one.
  virtual TDataDirectoryLocks* DirectoryLocks() = 0;
  // The running transaction covers only named tables.
  virtual bool InRestrictedTransaction() const = 0;
  // Table objects stay open without users.
  virtual bool KeepsTablesOpen() const = 0;
  // The engine's settings in force now; a table object takes them whenever
  // it opens its files.
  virtual TEngineSettingsPtr EngineSettings() const = 0;

  // ---- the session ---------------------------------------------------------
  virtual TDataSessionBase* TableSession() = 0;
  // Retries and wait (ms) of record, whole-table and semaphore locks.
  virtual std::uint16_t SessionLockRetries() const = 0;
  virtual std::uint16_t SessionLockWait() const = 0;
  virtual bool SessionStrictChangeDetection() const = 0;
  virtual bool SessionForceBufferFlush() const = 0;
  // The session password whose cipher turns Digest into its own digest.
  virtual TDataPassword* FindPasswordForDigest(const TMD5Digest& Digest) = 0;
  // The session password with exactly this text.
  virtual TDataPassword* FindPasswordByText(const std::string& Password) = 0;
  virtual void AddSessionPassword(const std::string& Password) = 0;
  // Asks the session's password hook; false when declined or when the
  // session has none.
  virtual bool AskForPassword() = 0;
};

// Index keys the changes of a transaction hold back to write in key order
// later (the B-tree layer owns them): they must reach the trees before
// anything reads or changes an index (the trees call Apply themselves), when
// the transaction commits, and before the index definitions change; a
// rollback, emptying the table or closing its files drops them.
class TDeferredIndexWork {
 public:
  virtual ~TDeferredIndexWork() = default;
  // Writes what is held for index slot `IndexPos` (every slot: -1) into
  // its tree; what a failure leaves unwritten stays held.
  virtual void Apply(int IndexPos) = 0;
  // Whether keys of slot `IndexPos` are held.
  virtual bool Holds(int IndexPos) const = 0;
};

// The parameters of a table besides its fields and indexes.
struct TTableParams {
  std::int32_t LocaleID = 0;
  std::uint16_t UserMajorVersion = 0;
  std::uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  std::int32_t IndexPageSize = 4096;
  std::int32_t BlobBlockSize = 512;
  std::int32_t LastAutoIncID = 0;
  // The word rules of the full-text index: the stop words (none: the
  // engine's default list), the space and include characters (an empty set:
  // the engine's default set).
  std::optional<std::vector<std::string>> TextStopWords;
  TCharSet TextSpaceChars;
  TCharSet TextIncludeChars;
};

// The description a create passes (the cursor's create operation validates
// it first).
struct TDataTableDescription : TTableParams {
  std::vector<TFieldDefinition> FieldDefinitions;  // numbered and placed
  // The declared primary index; the automatic one on RecordID without it.
  std::optional<TIndexDefinition> PrimaryIndex;
  std::vector<TIndexDefinition> SecondaryIndexes;  // slots 1, 2, ...
  // Slot 31; without it the text index without fields.
  std::optional<TIndexDefinition> TextIndex;
};

// What a table flush does besides writing the dirty blocks.
struct TFlushOptions {
  bool AdjustBuffers = false;     // shrink each cache back to its budget afterwards
  bool ForceDataHeader = false;   // write the data header even when unchanged
  bool ForceIndexHeader = false;  // the same for the index header
  bool ForceBlobHeader = false;   // the same for the BLOB header
  bool ForceOSFlush = false;      // force the operating system's buffers to disk
};

// A set of the table's three file headers.
struct THeaderSet {
  bool Data = false;
  bool Index = false;
  bool Blob = false;
};

// What dropping the caches does besides dropping every block.
struct TFreeBuffersOptions {
  bool AdjustBuffers = false;  // shrink each cache back to its budget
  bool ReadHeaders = false;    // read the three headers again
  bool ReadIndexes = false;    // read the index definitions again
};

}  // namespace vedrix
