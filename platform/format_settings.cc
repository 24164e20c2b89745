// The process-wide format settings: an immutable record behind a shared
// pointer, swapped whole under a mutex so that readers never see a half-
// written record. The decimal separator is mirrored in an atomic for the
// number parsers, which read nothing else.
#include "platform/format_settings.h"

#include <atomic>
#include <mutex>

namespace vedrix {

TFormatSettings GermanFormatSettings() {
  TFormatSettings s;
  s.CurrencyString = "\x80";  // the euro sign in Windows-1252
  s.CurrencyFormat = 3;       // "1 €"
  s.NegCurrFormat = 8;        // "-1 €"
  s.ThousandSeparator = '.';
  s.DecimalSeparator = ',';
  s.CurrencyDecimals = 2;
  s.DateSeparator = '.';
  s.ShortDateFormat = "dd.mm.yyyy";
  s.LongDateFormat = "dddd, d. mmmm yyyy";
  s.TimeSeparator = ':';
  s.TimeAMString = "";
  s.TimePMString = "";
  s.ShortTimeFormat = "hh:mm";
  s.LongTimeFormat = "hh:mm:ss";
  s.ShortMonthNames = {"Jan", "Feb", "M\xE4r", "Apr", "Mai", "Jun",
                       "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  s.LongMonthNames = {"Januar", "Februar", "M\xE4rz",     "April",   "Mai",      "Juni",
                      "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  s.ShortDayNames = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  s.LongDayNames = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                    "Donnerstag", "Freitag", "Samstag"};
  s.TwoDigitYearCenturyWindow = 50;
  return s;
}

namespace {

struct ProcessSettings {
  std::mutex mutex;
  std::shared_ptr<const TFormatSettings> current =
      std::make_shared<const TFormatSettings>(GermanFormatSettings());
  std::atomic<char> decimal_separator{current->DecimalSeparator};
};

ProcessSettings& Process() {
  static ProcessSettings settings;
  return settings;
}

}  // namespace

std::shared_ptr<const TFormatSettings> GetFormatSettings() {
  ProcessSettings& p = Process();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.current;
}

void SetFormatSettings(const TFormatSettings& settings) {
  auto replacement = std::make_shared<const TFormatSettings>(settings);
  ProcessSettings& p = Process();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.current = std::move(replacement);
  p.decimal_separator.store(settings.DecimalSeparator, std::memory_order_release);
}

char CurrentDecimalSeparator() {
  return Process().decimal_separator.load(std::memory_order_acquire);
}

}  // namespace vedrix
