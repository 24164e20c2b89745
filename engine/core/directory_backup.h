// Backup and restore of a database directory's tables through one backup
// file (TLocalDataDirectory::Backup, BackupInfo and Restore are defined in
// directory_backup.cc; this header holds what they share with tests).
//
// Backup file (little-endian; a string is a length byte and up to 255
// characters; never enciphered):
//   16 bytes  MD5 digest of the engine signature
//    8 bytes  engine version, an Int64 scaled by 10,000 (43100)
//    8 bytes  date and time of the backup (a double, days since 30 Dec 1899)
//   string    description
//    4 bytes  N, the number of tables (Int32)
//   N strings the table names (no folder, no data-file extension)
//   per table, in the same order:
//     string data file name, Int32 number of BLOB fields, Int64 data size,
//            the data file as one copy item (raw or compressed)
//     string index file name, Int64 index size, the index file as one item
//     with BLOB fields: string BLOB file name, Int64 size, one item
// Copy items are the compressed copy format of copy_routines.h.
//
// Guarantees:
// - Results are true, or a log line "Error during ..." and false; nothing
//   raises out of Backup, BackupInfo or Restore.
// - A backup whose writing fails (a full disk, a folder that cannot be
//   written) deletes its partial file and reports the failure.
// - A restore writes each chosen table's files under temporary names first
//   and moves all of them into place only when every one was written; when
//   a move fails the table's old files are put back. So a table never ends
//   with a new data file beside an old index.
// - An idle table object that the directory only keeps open is closed
//   before its table's files are replaced; a table in use makes the
//   restore of that table fail before anything of it is replaced.
// - Nothing read from a backup file is trusted: counts, sizes and the stored
//   file names are checked before use; a stored name must be a plain file
//   name with the extension of its kind.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/engine_settings.h"

namespace vedrix {

// The version every backup written here carries (4.31 scaled by 10,000).
inline constexpr std::int64_t kBackupEngineVersion = 43100;
// Suffixes of a restored file before it is moved into place, and of a
// replaced file until the restore of its table has succeeded.
inline constexpr char kRestoreTempSuffix[] = ".vrestore";
inline constexpr char kRestoreAsideSuffix[] = ".vreplaced";

// The stepped-progress text for a table file: the file name without folder
// and extension followed by " (data)", " (indexes)" or " (BLOBs)" by the
// file's extension; empty for any other extension (not reported).
std::string BackupStepText(const TEngineSettings& Settings, const std::string& FileName);

}  // namespace vedrix
