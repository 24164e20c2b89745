// Putting a table built beside another in that table's place (optimise,
// alter and upgrade), so that a process killed at any moment leaves one whole table
// under the name: the old one or the new one, never a mix of their files
// and never none.
//
// The three files of a table cannot change names in one step. The
// replacement therefore writes a journal first, "<table>.rpl" in the
// table's folder, naming the built table and the name the old files move
// aside to, and holds it open exclusively while it works:
//   1. the old files move aside (data file first),
//   2. the built files take the table's name (data file first),
//   3. the journal goes - from here on the new table is the table -,
//   4. the old files become the backup copies or the upgrade copies, or
//      are deleted.
// The first open of the table in a directory finishes a replacement whose
// journal it finds (FinishTableReplacement): before step 1 it drops the
// built table, after it completes steps 1 and 2. A journal held by a
// process that still works makes that open fail with 11013.
#pragma once

#include <string>

namespace vedrix {

class TDataDirectory;

// The extension of the replacement journal.
inline constexpr const char* kReplaceJournalExtension = ".rpl";

// What step 4 makes of the old files: nothing (deleted), the backup copies
// (the backup extensions) or the upgrade copies (the upgrade extensions).
// An earlier copy of the same kind is replaced.
enum class TReplacedFiles { kDelete, kBackups, kUpgradeCopies };

// The steps above for the closed tables TableName and BuiltName of
// Directory. AsideName must name no table. A failure in steps 1 and 2
// finishes or undoes what was done (as the next open would) before the
// error passes on.
void ReplaceTable(TDataDirectory& Directory, const std::string& TableName,
                  const std::string& BuiltName, const std::string& AsideName, TReplacedFiles Old);
// KeepBackups: the old files become the backup copies, else they are deleted.
inline void ReplaceTable(TDataDirectory& Directory, const std::string& TableName,
                         const std::string& BuiltName, const std::string& AsideName, bool KeepBackups) {
  ReplaceTable(Directory, TableName, BuiltName, AsideName,
               KeepBackups ? TReplacedFiles::kBackups : TReplacedFiles::kDelete);
}

// Completes a replacement of TableName that a killed process left behind;
// nothing without a journal. 11013 while another process still holds the
// journal.
void FinishTableReplacement(TDataDirectory& Directory, const std::string& TableName);

}  // namespace vedrix
