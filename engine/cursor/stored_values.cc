/*
 * Judges a value by a switch on the field's data type alone, reading the bytes without changing
 * them; types without a case pass unchecked.
 */
#include "engine/cursor/stored_values.h"

#include <cmath>
#include <cstring>

#include "engine/lib/fixed_codec.h"
#include "platform/bcd.h"
#include "platform/date_utils.h"

namespace vedrix {

bool StoredValueReadable(const TFieldDefinition& Field, const std::uint8_t* Value) {
  switch (Field.DataType) {
    case dtSTRING: {
      if (Field.SubType == stWIDE) {
        // Only a zero pair at an even offset ends the string: 41 00 00 42 has none. An odd last
        // byte is not read.
        for (std::size_t i = 0; i + 1 < Field.DataSize; i += 2) {
          if (Value[i] == 0 && Value[i + 1] == 0) return true;
        }
        return false;
      }
      return std::memchr(Value, 0, Field.DataSize) != nullptr;
    }
    case dtDATE: {
      const std::int32_t day = DecodeInt32(Value);
      return day >= 1 && day <= kMaxDate;
    }
    case dtTIME: {
      const std::int32_t ms = DecodeInt32(Value);
      return ms >= 0 && ms < kMSecsPerDay;
    }
    case dtTIMESTAMP: {
      const double ms = DecodeDouble(Value);
      // The bound is the first millisecond after day kMaxDate, so that whole day still passes.
      return std::isfinite(ms) && ms >= 0 && ms < (static_cast<double>(kMaxDate) + 1) * kMSecsPerDay;
    }
    case dtFLOAT:
      return std::isfinite(DecodeDouble(Value));
    case dtBCD: {
      // Only the success of the conversion counts; the result is dropped.
      Currency c = 0;
      return TryBCDToCurrValue(Value, c);
    }
    default:
      return true;
  }
}

}  // namespace vedrix
