// The engine's locales: a fixed table of the Western single-byte
// (Windows-1252) Windows locales, the locale list that the engine object
// owns (TLocaleList of TDataLocale entries), the format settings of one
// locale (TLocaleSettings) and the Windows locale-ID helpers.
//
// The table stands in for the operating system's locale enumeration, so the
// list is the same on every machine and never depends on installed glibc
// locales. Locale 0, "ANSI Standard", orders by bytes; every other ID names
// an ICU locale whose collation and casing the engine uses (collation.h,
// casing.h). An ID outside the table is not a valid locale.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/lib/text/collation.h"

namespace vedrix {

class TDataEngineBase;

// Windows locale IDs: language ID in the low 16 bits, sort ID above.
inline constexpr std::int32_t LOCALE_ANSI_STANDARD = 0;
inline constexpr std::int32_t LOCALE_GERMAN = 0x0407;
inline constexpr std::int32_t LOCALE_GERMAN_PHONE_BOOK = 0x10407;

// High x 65536 + Low of two 16-bit halves.
constexpr std::int32_t MakeLongValue(std::uint16_t Low, std::uint16_t High) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(High) << 16) | Low);
}
// The language ID of primary language p and sublanguage s: s x 1024 + p.
constexpr std::uint16_t MakeLanguageID(std::uint16_t Primary, std::uint16_t Sub) {
  return static_cast<std::uint16_t>((Sub << 10) | Primary);
}
constexpr std::uint16_t PrimaryLanguageID(std::uint16_t LanguageID) { return LanguageID & 0x3FF; }
constexpr std::uint16_t SubLanguageID(std::uint16_t LanguageID) { return LanguageID >> 10; }

// One row of the fixed locale table.
struct TLocaleInfo {
  std::int32_t ID;        // Windows locale ID
  const char* Name;       // English name, Windows-1252, e.g. "German (Germany)"
  const char* ShortName;  // abbreviated language name, e.g. "DEU"
  const char* IcuName;    // ICU locale whose collation and settings stand in
};

// Every locale of the table except "ANSI Standard", in table order (by
// language, German (Germany) followed by the German phone-book order).
std::span<const TLocaleInfo> KnownLocales();

// The table row of an ID other than 0; nullptr when the table has none.
const TLocaleInfo* FindLocaleInfo(std::int32_t LocaleID);

// True when the table holds the locale (the stand-in for asking the
// operating system whether a locale is installed). False for 0.
bool IsInstalledLocale(std::int32_t LocaleID);

// Raises 15878 (VEDRIX_CANNOTLOADLDDRV) through the engine when LocaleID is
// neither 0 nor in the table; TableName fills the message.
void CheckLocaleSupported(std::int32_t LocaleID, const std::string& TableName = {});

// The format settings of one locale. All texts are Windows-1252.
struct TLocaleSettings {
  std::string CurrencyString{};
  std::int32_t CurrencyFormat = 0;
  std::int32_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  std::int32_t CurrencyDecimals = 2;
  char DateSeparator = '-';
  std::string ShortDateFormat{};
  std::string LongDateFormat{};
  char TimeSeparator = ':';
  std::string TimeAMString{};
  std::string TimePMString{};
  std::string ShortTimeFormat{};
  std::string LongTimeFormat{};
  std::array<std::string, 12> ShortMonthNames{};  // January first
  std::array<std::string, 12> LongMonthNames{};
  std::array<std::string, 7> ShortDayNames{};     // Sunday first
  std::array<std::string, 7> LongDayNames{};

  bool operator==(const TLocaleSettings&) const = default;
};

// One entry of the engine's locale list.
class TDataLocale {
 public:
  explicit TDataLocale(TDataEngineBase* Owner) : FDataEngine(Owner) {}
  TDataLocale(const TDataLocale&) = delete;
  TDataLocale& operator=(const TDataLocale&) = delete;

  std::int32_t ID() const { return FID; }
  void SetID(std::int32_t Value) { FID = Value; }
  const std::string& Name() const { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  const std::string& ShortName() const { return FShortName; }
  void SetShortName(std::string Value) { FShortName = std::move(Value); }
  TDataEngineBase* DataEngine() const { return FDataEngine; }

  // The locale's character map (collation.h), built once on first use under
  // a lock and shared by every entry of the same ID. An ID outside the table
  // gives the identity map of locale 0.
  const TLocaleCharMap& GetCharMap() const;

 private:
  TDataEngineBase* FDataEngine;  // the owning engine (not owned)
  std::int32_t FID = 0;          // Windows locale ID, 0 for "ANSI Standard"
  std::string FName;             // language name, case-insensitive key of the list
  std::string FShortName;        // abbreviated language name
};

// The engine object's locale list. Filled once while the engine initialises
// and read without a lock afterwards.
class TLocaleList {
 public:
  explicit TLocaleList(TDataEngineBase* Owner) : FOwner(Owner) {}
  TLocaleList(const TLocaleList&) = delete;
  TLocaleList& operator=(const TLocaleList&) = delete;

  // Rebuilds the list: every table locale, plus German (German Phone Book)
  // entered right after German (Germany); sorted by name (byte order, case
  // sensitive); then "ANSI Standard" (ID 0, short name "ANSI") at position 0.
  void PopulateLocales();
  // Frees every entry, last to first.
  void ClearLocales();

  std::size_t Count() const { return FLocales.size(); }
  const TDataLocale& operator[](std::size_t Index) const { return *FLocales[Index]; }

  // True for 0 and for every locale of the table.
  bool IsValidLocale(std::int32_t LocaleID) const;
  // True when an entry's name equals the text, ignoring case (CompareNames).
  bool IsValidLocaleConstant(std::string_view LocaleConstant) const;
  // The ID of the first entry whose name equals the text ignoring case; 0 when
  // none does.
  std::int32_t ConvertLocaleConstantToID(std::string_view LocaleConstant) const;
  // The name of the first entry with the ID; empty when none has it.
  std::string ConvertIDToLocaleConstant(std::int32_t LocaleID) const;
  // The character map of the entry with the ID; the map of the first entry
  // ("ANSI Standard") when no entry has it (the identity map while the list
  // is empty).
  const TLocaleCharMap& GetLocaleCharMap(std::int32_t LocaleID) const;
  // Every entry's name with its ID, in list order; List is replaced.
  void GetLocaleNames(std::vector<std::pair<std::string, std::int32_t>>& List) const;

 private:
  TDataEngineBase* FOwner;
  std::vector<std::unique_ptr<TDataLocale>> FLocales;
};

// The default format settings of a locale. Locale 0 gives fixed values
// ("yyyy-mm-dd", "." and English names); any other ID of the table takes
// the locale's values from ICU's locale data, each with the fall-back the
// engine documents when a value is missing or has no Windows-1252 form.
void GetDefaultLocaleSettings(std::int32_t LocaleID, TLocaleSettings& LocaleSettings);

// Copies the process's current format settings (platform/format_settings.h)
// into LocaleSettings.
void GetLocaleSettings(TLocaleSettings& LocaleSettings);

// Replaces the process's format settings by NewLocaleSettings; settings the
// record does not hold (the two-digit-year window) keep their value.
void SetLocaleSettings(const TLocaleSettings& NewLocaleSettings);

// Runs Work with the default settings of LocaleID switched into the process
// while LocaleSection (the engine's locale-settings lock) is held, so that no
// two threads switch at once. The previous settings are back in place when
// Work returns or throws, and the lock is released afterwards in any case.
template <class TLockable, class TWork>
void RunWithLocaleSettings(TLockable& LocaleSection, std::int32_t LocaleID, TWork&& Work) {
  std::lock_guard<TLockable> lock(LocaleSection);
  TLocaleSettings saved;
  GetLocaleSettings(saved);
  TLocaleSettings switched;
  GetDefaultLocaleSettings(LocaleID, switched);
  SetLocaleSettings(switched);
  struct TRestore {
    const TLocaleSettings& Saved;
    ~TRestore() { SetLocaleSettings(Saved); }
  } restore{saved};
  std::forward<TWork>(Work)();
}

}  // namespace vedrix
