// The default values of a new record, filled from the table's field
// definitions: the same for a local cursor and for one whose table lives
// on a server, so both give a new record the same defaults.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/index_key.h"
#include "platform/bcd.h"
#include "platform/canonical_text.h"
#include "platform/date_utils.h"
#include "platform/string_utils.h"

namespace vedrix {
namespace {

// The length test refuses a text with blanks around the keyword, which the trimmed comparison
// alone would accept. Such a text is then taken as a literal default.
bool SameKeyword(const std::string& text, const char* keyword) {
  return CompareTrimmedNames(text, keyword) == 0 && text.size() == std::strlen(keyword);
}

// A new GUID as upper-case text in braces (version 4, random).
std::string NewGuidText() {
  std::random_device device;
  std::uint8_t bytes[16];
  for (std::size_t i = 0; i < sizeof bytes; i += 4) {
    const std::uint32_t word = device();
    std::memcpy(bytes + i, &word, 4);
  }
  // The version and variant bits are fixed after the random fill: a byte 6 of AB hex becomes 4B,
  // and a byte 8 of FF becomes BF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  // The text takes 38 characters and the closing zero, 39 bytes in all.
  char text[40];
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace

void TDataCursor::FillDefaultValues(std::uint8_t* RecordBuffer) {
  if (!layout_.HasDefaultValues() || FDefinition == nullptr) return;
  const auto stored = FDefinition->FieldDefinitions();
  for (std::int32_t pos = 1; pos <= static_cast<std::int32_t>(stored.size()); ++pos) {
    const TFieldDefinition& field = *stored[static_cast<std::size_t>(pos - 1)];
    // The skipped fields keep what the buffer holds, so the caller prepares the buffer before the
    // defaults are put in.
    if (field.Default.empty() || field.DataType == dtBLOB || field.ExpressionField) continue;
    const std::string& text = field.Default;
    // Zeroed anew for each field, so nothing of the previous default is left behind a shorter
    // value.
    std::uint8_t value[kBcdFieldSize] = {};
    switch (field.DataType) {
      case dtSTRING: {
        const std::string guid = SameKeyword(text, "CURRENT_GUID") ? NewGuidText() : text;
        // A string goes straight from its text to the record, since it may be longer than the
        // value buffer. PutPhysicalField cuts it to the field's width.
        layout_.PutPhysicalField(pos, RecordBuffer, guid.c_str());
        continue;
      }
      case dtDATE: {
        const std::int32_t date =
            SameKeyword(text, "CURRENT_DATE") ? CurrentLocalTimeStamp().Date : CanonicalToDate(text);
        EncodeFixed32(value, static_cast<std::uint32_t>(date));
        break;
      }
      case dtTIME: {
        const std::int32_t time =
            SameKeyword(text, "CURRENT_TIME") ? CurrentLocalTimeStamp().Time : CanonicalToTime(text);
        EncodeFixed32(value, static_cast<std::uint32_t>(time));
        break;
      }
      case dtTIMESTAMP: {
        double stamp;
        // Read once, so that date and time belong to the same moment, also around midnight.
        const TTimeStamp now = CurrentLocalTimeStamp();
        if (SameKeyword(text, "CURRENT_TIMESTAMP")) {
          stamp = EncodeTimeStampValue(now.Date, now.Time);
        } else if (SameKeyword(text, "CURRENT_DATE")) {
          // A date alone gives midnight of that day, and a time alone is put on the zero day of
          // the date-time value.
          stamp = EncodeTimeStampValue(now.Date, 0);
        } else if (SameKeyword(text, "CURRENT_TIME")) {
          stamp = EncodeTimeStampValue(kDateTimeZeroDay, now.Time);
        } else {
          stamp = CanonicalToDateTime(text);
        }
        std::memcpy(value, &stamp, 8);
        break;
      }
      case dtBOOLEAN:
        EncodeFixed16(value, CanonicalToBoolean(text) ? 1 : 0);
        break;
      case dtSMALLINT:
      case dtWORD:
        // Both types take the low 16 bits: a default of -1 is stored as FFFF hex.
        EncodeFixed16(value, static_cast<std::uint16_t>(AnsiToInt(text)));
        break;
      case dtINTEGER:
        EncodeFixed32(value, static_cast<std::uint32_t>(AnsiToInt(text)));
        break;
      case dtLARGEINT:
        EncodeFixed64(value, static_cast<std::uint64_t>(AnsiToLargeInt(text)));
        break;
      case dtFLOAT: {
        const double number = CanonicalToFloat(text);
        std::memcpy(value, &number, 8);
        break;
      }
      case dtBCD:
        CurrToBCDValue(field.Decimals, CanonicalToCurr(text), value);
        break;
      default:
        // Bytes fields have no conversion of a default text: they get a
        // value of zero bytes.
        if (field.DataSize > sizeof value) {
          std::vector<std::uint8_t> zeros(field.DataSize, 0);
          layout_.PutPhysicalField(pos, RecordBuffer, zeros.data());
          continue;
        }
        break;
    }
    layout_.PutPhysicalField(pos, RecordBuffer, value);
  }
}

}  // namespace vedrix
