// The minimum, maximum and default texts of tables of the older versions
// 0 to 4, which wrote dates, times and numbers in the formats of the
// table's locale, turned into the engine's canonical texts
// (canonical_text.h) that the current format keeps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/lib/field_types.h"
#include "platform/format_settings.h"

namespace vedrix {

// The canonical form of one value text of a field of `data_type`, read with
// `settings` (the table locale's formats); `current_year` completes dates
// written without a year.
// - Empty texts and the texts of strings, booleans, integers, words, bytes,
//   varbytes, largeints and BLOBs stay as they are.
// - Date: "DATE" (any case) becomes "CURRENT_DATE", a date the engine's
//   date text. Time: "TIME" becomes "CURRENT_TIME", a time the engine's time
//   text. Timestamp: "NOW", "DATE" and "TIME" become CURRENT_TIMESTAMP,
//   CURRENT_DATE and CURRENT_TIME; otherwise a date and time, a date or a
//   time (tried in this order) the engine's text of that kind.
// - Float: the number the engine's number text; BCD: the value read as
//   currency the engine's currency text.
// A text that does not read as its type stays as it is.
std::string ConvertLegacyValueText(std::string_view text, TEngineDataType data_type,
                                   const TFormatSettings& settings, std::int32_t current_year);

}  // namespace vedrix
