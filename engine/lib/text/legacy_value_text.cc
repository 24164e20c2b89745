// Value texts of the older table versions into the canonical texts.
#include "engine/lib/text/legacy_value_text.h"

#include "platform/canonical_text.h"
#include "platform/float_text.h"
#include "platform/formatted_text.h"
#include "platform/ansi_text.h"

namespace vedrix {

namespace {

// Gives back plain text either way, so a caller cannot tell from the result whether the date was
// read. TimeStampText needs to know that and therefore calls the platform readers itself.
std::string DateText(std::string_view text, const TFormatSettings& settings,
                     std::int32_t current_year) {
  std::int32_t date = 0;
  if (TryLocaleTextToDate(text, settings, current_year, date)) return DateToCanonical(date);
  return std::string(text);
}

std::string TimeText(std::string_view text, const TFormatSettings& settings) {
  std::int32_t time = 0;
  if (TryLocaleTextToTime(text, settings, time)) return TimeToCanonical(time, true);
  return std::string(text);
}

std::string TimeStampText(std::string_view text, const TFormatSettings& settings,
                          std::int32_t current_year) {
  // The keywords are compared as whole texts before any parsing. "NOW" is recognised here but not
  // for dtDATE or dtTIME fields, where it goes to the locale reader like other text.
  if (AnsiSameText(text, "NOW")) return "CURRENT_TIMESTAMP";
  if (AnsiSameText(text, "DATE")) return "CURRENT_DATE";
  if (AnsiSameText(text, "TIME")) return "CURRENT_TIME";
  double timestamp = 0;
  if (TryLocaleTextToDateTime(text, settings, current_year, timestamp)) {
    return DateTimeToCanonical(timestamp, true);
  }
  // One variable serves both attempts; the reader that succeeds decides which converter gets it. A
  // text that both readers would accept becomes a date, because that one is tried first.
  std::int32_t value = 0;
  if (TryLocaleTextToDate(text, settings, current_year, value)) return DateToCanonical(value);
  if (TryLocaleTextToTime(text, settings, value)) return TimeToCanonical(value, true);
  return std::string(text);
}

}  // namespace

std::string ConvertLegacyValueText(std::string_view text, TEngineDataType data_type,
                                   const TFormatSettings& settings, std::int32_t current_year) {
  if (text.empty()) return {};
  switch (data_type) {
    case dtDATE:
      if (AnsiSameText(text, "DATE")) return "CURRENT_DATE";
      return DateText(text, settings, current_year);
    case dtTIME:
      if (AnsiSameText(text, "TIME")) return "CURRENT_TIME";
      return TimeText(text, settings);
    case dtTIMESTAMP:
      return TimeStampText(text, settings, current_year);
    // The braces keep the initialised variable local to this case; without them the jump to a
    // later label would cross its initialisation and not compile.
    case dtFLOAT: {
      double value = 0;
      if (TryTextToFloat(text, settings.DecimalSeparator, value)) return FloatToCanonical(value);
      return std::string(text);
    }
    case dtBCD: {
      Currency value = 0;
      if (TryTextToCurr(text, settings.DecimalSeparator, value)) return CurrToCanonical(value);
      return std::string(text);
    }
    default:
      return std::string(text);
  }
}

}  // namespace vedrix
