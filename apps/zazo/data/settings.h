// The settings record of zazo: folders, the open year, login options and
// grid colours (App), the shown employee with his working-time model (User)
// and the session options (DB). One record lives for the whole run; the
// data module and every window read and write it.
//
// Folder names are the engine's Windows-1252 text and always end with "/".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/zazo/rules/date_time.h"
#include "apps/zazo/rules/holidays.h"

namespace zazo {

// A colour as the platform encodes it: $00BBGGRR, or a system colour with
// the high byte $FF.
using TColor = std::uint32_t;
// The platform's "clDefault": a control draws in its own default colour.
inline constexpr TColor kDefaultColor = 0x20000000;

struct TApp {
  std::string DirTemp;     // the session's private folder
  std::string DirSysFile;  // the data root
  std::string DirHome;     // the program folder
  std::string DirDB;       // the open year: DirSysFile + year
  std::string DirReport;
  std::string DirAusgabe;
  std::string DirListen;
  std::string DirBilder;   // DirDB + "Bilder"
  std::string DirService;
  std::int32_t MinPassLength = 0;
  std::string Jahrgang;    // the open year, "2024"
  bool LoginSkip = false;
  bool LoginSimple = false;
  TColor ColorWE = 0, ColorKrank = 0, ColorUrlaub = 0, ColorSonderurlaub = 0, ColorFeiertag = 0,
         ColorSondertag = 0;
  std::string ExportedFileName;
  bool ExportAllowed = false;
  std::string PrintCurrSourceFile;  // the table reports read
  std::string FinderText;           // the employee search text
  std::int32_t TempBLand = -1;      // federal state from zazo.ini, -1 when none
};

// One day of a working-time model.
struct TWorkDay {
  TTimeOfDay Begin{};
  TTimeOfDay End{};
  std::uint16_t Pause1 = 0;  // minutes
  std::uint16_t Pause2 = 0;
  double Hours = 0;          // the day's target hours
};

struct TUser {
  std::string UserFileName;  // the employee's day table, "Y00001"
  bool UserIsAdmin = false;
  std::array<TWorkDay, 7> WDaysTemp{};  // Monday first
  double Wochenzeit = 0;                // weekly hours
  std::int32_t ModellId = -1;           // -1 while no model is found
  std::string ModellName;
  std::uint16_t ModellWTage = 0;        // working days per week
  std::string Tagname;
};

struct TDBOptions {
  bool ForceBufferFlush = false;
  bool StrictChangeDetection = false;
};

struct TDefs {
  TApp App;
  TUser User;
  TDBOptions DB;
  // Company holidays and special days the holiday rule consults.
  TCompanyCalendar Calendar;
};

// The platform's colour-name conversion: a colour name ("clRed", any letter
// case) or an integer number (decimal with an optional sign, or hexadecimal
// after "$" or "0x"); nothing for any other text.
std::optional<TColor> ColorFromText(std::string_view text);
// The name of a named colour, else "$" and eight hexadecimal digits.
std::string ColorToText(TColor color);

// `folder` with one trailing "/" (a "\" at its end counts as one); an empty
// folder stays empty.
std::string WithDelimiter(std::string_view folder);

}  // namespace zazo
