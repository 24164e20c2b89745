// What SQL result sets need of the local cursor: a field mapping whose
// computed fields lie behind the stored record.
#include "engine/cursor/local_data_cursor.h"

namespace vedrix {

void TLocalDataCursor::SetFieldMapping(std::span<const TFieldDefinition> Definitions) {
  layout_.SetFieldMapping(Definitions);
  position_.Record().resize(layout_.RecordSize(), 0);
  if (FIsOpen) position_.RefreshCurrentRecord(0);
}

}  // namespace vedrix
