// The record pass's check of field values: bytes that no read of the field
// can take, as a damaged data file leaves them. Repair makes such a field
// NULL, so that the record and every other value in it stay readable.
#include <cmath>
#include <cstring>
#include <string>

#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/table_repair_internal.h"
#include "engine/lib/fixed_codec.h"
#include "platform/bcd.h"
#include "platform/date_utils.h"

namespace vedrix {

using repair_internal::RecordRef;

namespace {

// Whether the value bytes of a field that has a value can be read.
bool ValueReadable(const TFieldDefinition& field, const std::uint8_t* value) {
  switch (field.DataType) {
    case dtSTRING: {
      if (field.SubType == stWIDE) {
        for (std::size_t i = 0; i + 1 < field.DataSize; i += 2) {
          if (value[i] == 0 && value[i + 1] == 0) return true;
        }
        return false;
      }
      return std::memchr(value, 0, field.DataSize) != nullptr;
    }
    case dtDATE: {
      const std::int32_t day = DecodeInt32(value);
      return day >= 1 && day <= kMaxDate;
    }
    case dtTIME: {
      const std::int32_t ms = DecodeInt32(value);
      return ms >= 0 && ms < kMSecsPerDay;
    }
    case dtTIMESTAMP: {
      const double ms = DecodeDouble(value);
      return std::isfinite(ms) && ms >= 0 && ms < (static_cast<double>(kMaxDate) + 1) * kMSecsPerDay;
    }
    case dtFLOAT:
      return std::isfinite(DecodeDouble(value));
    case dtBCD: {
      Currency c = 0;
      return TryBCDToCurrValue(value, c);
    }
    default:
      return true;
  }
}

}  // namespace

bool TTableRepair::RepairFieldValues(std::int32_t RecordNumber, std::int32_t RecordID, std::uint8_t* Image) {
  bool changed = false;
  for (const TFieldDefinition* field : cursor_.StoredFieldDefinitions()) {
    if (field->DataType == dtBLOB) continue;
    const std::size_t at = field->Offset;
    if (at + 1 + field->DataSize > run_.ImageSize || Image[at] == 0) continue;
    if (ValueReadable(*field, Image + at + 1)) continue;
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
