// The open table's index and BLOB headers through the cursor.
#include "engine/cursor/local_data_cursor.h"

namespace vedrix {

void TLocalDataCursor::GetIndexHeader(TIndexHeader& Header) const {
  if (FIsOpen && FDataTable != nullptr) FDataTable->Headers().GetIndexHeader(Header);
}

void TLocalDataCursor::GetBlobHeader(TBlobHeader& Header) const {
  if (FIsOpen && FDataTable != nullptr) FDataTable->Headers().GetBlobHeader(Header);
}

}  // namespace vedrix
