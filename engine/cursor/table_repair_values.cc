// The record pass's check of field values: bytes that no read of the field
// can take, as a damaged data file leaves them. Repair makes such a field
// NULL, so that the record and every other value in it stay readable.
#include <cstring>
#include <string>

#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/stored_values.h"
#include "engine/cursor/table_repair_internal.h"

namespace vedrix {

using repair_internal::RecordRef;

bool TTableRepair::RepairFieldValues(std::int32_t RecordNumber, std::int32_t RecordID, std::uint8_t* Image) {
  bool changed = false;
  for (const TFieldDefinition* field : cursor_.StoredFieldDefinitions()) {
    if (field->DataType == dtBLOB) continue;
    const std::size_t at = field->Offset;
    if (at + 1 + field->DataSize > run_.ImageSize || Image[at] == 0) continue;
    if (StoredValueReadable(*field, Image + at + 1)) continue;
    cursor_.DoLog("Invalid value in field '" + field->FieldName + "' for physical record # " +
                  RecordRef(RecordNumber, RecordID) + run_.Close());
    run_.Result = false;
    if (run_.VerifyOnly) continue;
    std::memset(Image + at, 0, 1 + static_cast<std::size_t>(field->DataSize));
    changed = true;
  }
  return changed;
}

}  // namespace vedrix
