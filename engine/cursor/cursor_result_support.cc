// What SQL result sets need of the local cursor. Emptying an open table in
// place: SQL result tables are emptied and
// refilled at every execution of their statement, so the emptying must
// neither create nor delete a file: the data, index and BLOB headers are
// cleared (record count 0, no index roots, the next record and page at 1)
// and written, and the cursor starts over on the empty table.
#include "engine/cursor/local_data_cursor.h"

namespace vedrix {

void TLocalDataCursor::EmptyTable() {
  if (!FIsOpen) RaiseError(VEDRIX_NEEDEXCLACCESS);
  CheckExclusive();
  CheckNotReadOnly();
  FreeAllBlobs(true);
  FFilters.clear();
  ResetRange();
  FDataTable->EmptyTable();
  FlushBuffers(false, false, true, true, FDataTable->HasBlobFields());
  RebuildTree();
  UpdateFiltersInEffect();
  RefreshRangeAndFilters();
  ClearPosition();
}

void TLocalDataCursor::SetFieldMapping(std::span<const TFieldDefinition> Definitions) {
  TDataCursor::SetFieldMapping(Definitions);
  FCurrentRecord.resize(FRecordSize, 0);
  if (FIsOpen) RefreshCurrentRecord(0);
}

}  // namespace vedrix
