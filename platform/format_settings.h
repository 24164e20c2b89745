// TFormatSettings: the format settings that the locale-dependent conversions
// read (decimal separator, date and time formats, names of months and days,
// the two-digit-year window), and the one process-wide current record.
//
// The record is plain data; the routines that need settings receive a record
// or read the process-wide one explicitly. Nothing here, and nothing that
// reads these settings, consults the C or C++ locale: calling setlocale()
// never changes a conversion result. The engine's own canonical text formats
// read at most the current decimal separator (to accept it beside ".").
//
// All texts are Windows-1252 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace vedrix {

struct TFormatSettings {
  std::string CurrencyString;           // currency symbol
  std::uint8_t CurrencyFormat = 0;      // placement of the symbol for positive amounts
  std::uint8_t NegCurrFormat = 0;       // placement of symbol and sign for negative amounts
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  std::uint8_t CurrencyDecimals = 2;
  char DateSeparator = '/';
  std::string ShortDateFormat;          // e.g. "dd.mm.yyyy"; its first d/m/y letter orders dates
  std::string LongDateFormat;
  char TimeSeparator = ':';
  std::string TimeAMString;             // may be empty
  std::string TimePMString;             // may be empty
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;  // January first
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;     // Sunday first
  std::array<std::string, 7> LongDayNames;
  // Two-digit years are placed in the hundred years that start this many
  // years before the current year; 0 places them in the current century.
  std::int32_t TwoDigitYearCenturyWindow = 50;
};

// The settings of a German (Germany) workstation, which the programs run
// under: "," decimal separator, "." thousands and date separator,
// "dd.mm.yyyy", "hh:mm", German month and day names, no AM/PM designators.
TFormatSettings GermanFormatSettings();

// The process-wide current settings. They start as GermanFormatSettings().
// A snapshot stays valid and unchanged while the caller holds it, also when
// another thread switches the settings meanwhile.
std::shared_ptr<const TFormatSettings> GetFormatSettings();

// Replaces the process-wide settings; readers that took a snapshot before
// keep theirs. Safe from any thread.
void SetFormatSettings(const TFormatSettings& settings);

// The current decimal separator, without taking a snapshot.
char CurrentDecimalSeparator();

}  // namespace vedrix
