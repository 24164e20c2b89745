// TMaintenanceAccess: what the maintenance code outside the cursor's face
// needs beyond its public operations, and nothing more. Each entry names
// one private step or hook of the face; the maintenance and exchange code
// (table_optimize.h, table_repair_internal.h, table_upgrade.cc,
// text_exchange.h) reaches the face through it instead of as members that
// see all its state. For the cursor's own source files only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/full_text.h"
#include "engine/cursor/local_data_cursor.h"

namespace vedrix {

class TMaintenanceAccess {
 public:
  // A temporary table the cursor holds exclusively (a statement's result or
  // work table, a cache): nothing else reads its files.
  static bool IsPrivateTable(const TLocalDataCursor& Cursor) { return Cursor.IsPrivateTable(); }
  // The tree of the current index built afresh after the index file was
  // emptied or replaced underneath the cursor.
  static void RebuildTreeKeepingRange(TLocalDataCursor& Cursor) { Cursor.RebuildTreeKeepingRange(); }
  // Reads the stored record RecordNumber into Into.
  static void ReadStoredRecord(TLocalDataCursor& Cursor, std::int32_t RecordNumber, std::vector<std::uint8_t>& Into) {
    Cursor.ReadStoredRecord(RecordNumber, Into);
  }
  // Truncates every BLOB of the stored record (its image in Record) to
  // length 0 as a delete does, the chains kept with the slot; Record gets
  // the new signatures (table_repair.cc).
  static void EmptyStoredRecordBlobs(TLocalDataCursor& Cursor, std::uint8_t* Record);
  // Puts the question of the data-lost callback; no callback leaves
  // Continue as it is.
  static void AskDataLost(const TLocalDataCursor& Cursor, std::uint8_t Cause, const std::string& Context,
                          bool& Continue, bool& StopAsking) {
    if (Cursor.FDataLost.Procedure != nullptr) {
      Cursor.FDataLost.Procedure(Cursor.FDataLost.ClientData, Cause, Context, Continue, StopAsking);
    }
  }
  // The log and stepped-progress hooks as installed (an upgrade relays the
  // repair's log lines through its own hook and puts both back after).
  static THook<TLogCallback> LogHook(const TLocalDataCursor& Cursor) { return Cursor.FLog; }
  static THook<TSteppedProgressCallback> SteppedProgressHook(const TLocalDataCursor& Cursor) {
    return Cursor.FSteppedProgress;
  }
  // Raises Code with the cursor's table and database names.
  [[noreturn]] static void RaiseError(const TLocalDataCursor& Cursor, TEngineErrorCode Code,
                                      const TErrorContext& Extra = {}) {
    Cursor.RaiseError(Code, Extra);
  }
  // The full-text word rules: read from the index file (or the defaults),
  // replaced in the cursor and marked to be written, and written.
  static void ReadTextIndexParams(TLocalDataCursor& Cursor) { TFullText(Cursor).ReadRules(); }
  static void SetTextIndexParams(TLocalDataCursor& Cursor, const std::vector<std::string>* StopWords,
                                 const TCharSet& SpaceChars, const TCharSet& IncludeChars) {
    TFullText(Cursor).SetRules(StopWords, SpaceChars, IncludeChars);
  }
  static void WriteTextIndexParams(TLocalDataCursor& Cursor) { TFullText(Cursor).WriteRules(); }
  // Resets the index file of the open table: no keys, the definitions kept.
  static void EmptyIndex(TLocalDataCursor& Cursor) { Cursor.FDataTable->EmptyIndex(); }
  // The word keys of a stored record added to the full-text index.
  static void AddStoredRecordTextWords(TLocalDataCursor& Cursor, const std::uint8_t* RecordBuffer,
                                       std::int32_t RecordNumber) {
    TFullText(Cursor).AddStoredRecordWords(RecordBuffer, RecordNumber);
  }
};

}  // namespace vedrix
