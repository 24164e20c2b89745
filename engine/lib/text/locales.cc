// The fixed locale table, the engine's locale list and the default format
// settings of a locale (fixed for locale 0, from ICU's locale data for the
// others).

#include "engine/lib/text/locales.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "platform/cp1252.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "platform/format_settings.h"

namespace vedrix {

namespace {

// The Western Windows-1252 locales by Windows locale ID, grouped by
// language. German (German Phone Book) follows German (Germany).
constexpr TLocaleInfo kLocaleTable[] = {
    {0x0436, "Afrikaans (South Africa)", "AFK", "af_ZA"},
    {0x042D, "Basque (Spain)", "EUQ", "eu_ES"},
    {0x0403, "Catalan (Spain)", "CAT", "ca_ES"},
    {0x0406, "Danish (Denmark)", "DAN", "da_DK"},
    {0x0413, "Dutch (Netherlands)", "NLD", "nl_NL"},
    {0x0813, "Dutch (Belgium)", "NLB", "nl_BE"},
    {0x0409, "English (United States)", "ENU", "en_US"},
    {0x0809, "English (United Kingdom)", "ENG", "en_GB"},
    {0x0C09, "English (Australia)", "ENA", "en_AU"},
    {0x1009, "English (Canada)", "ENC", "en_CA"},
    {0x1409, "English (New Zealand)", "ENZ", "en_NZ"},
    {0x1809, "English (Ireland)", "ENI", "en_IE"},
    {0x1C09, "English (South Africa)", "ENS", "en_ZA"},
    {0x2009, "English (Jamaica)", "ENJ", "en_JM"},
    {0x2409, "English (Caribbean)", "ENB", "en_029"},
    {0x2809, "English (Belize)", "ENL", "en_BZ"},
    {0x2C09, "English (Trinidad and Tobago)", "ENT", "en_TT"},
    {0x3009, "English (Zimbabwe)", "ENW", "en_ZW"},
    {0x3409, "English (Philippines)", "ENP", "en_PH"},
    {0x0438, "Faroese (Faroe Islands)", "FOS", "fo_FO"},
    {0x040B, "Finnish (Finland)", "FIN", "fi_FI"},
    {0x040C, "French (France)", "FRA", "fr_FR"},
    {0x080C, "French (Belgium)", "FRB", "fr_BE"},
    {0x0C0C, "French (Canada)", "FRC", "fr_CA"},
    {0x100C, "French (Switzerland)", "FRS", "fr_CH"},
    {0x140C, "French (Luxembourg)", "FRL", "fr_LU"},
    {0x180C, "French (Monaco)", "FRM", "fr_MC"},
    {0x0456, "Galician (Spain)", "GLC", "gl_ES"},
    {0x0407, "German (Germany)", "DEU", "de_DE"},
    {0x10407, "German (German Phone Book)", "DEP", "de_DE@collation=phonebook"},
    {0x0807, "German (Switzerland)", "DES", "de_CH"},
    {0x0C07, "German (Austria)", "DEA", "de_AT"},
    {0x1007, "German (Luxembourg)", "DEL", "de_LU"},
    {0x1407, "German (Liechtenstein)", "DEC", "de_LI"},
    {0x040F, "Icelandic (Iceland)", "ISL", "is_IS"},
    {0x0421, "Indonesian (Indonesia)", "IND", "id_ID"},
    {0x0410, "Italian (Italy)", "ITA", "it_IT"},
    {0x0810, "Italian (Switzerland)", "ITS", "it_CH"},
    {0x043E, "Malay (Malaysia)", "MSL", "ms_MY"},
    {0x083E, "Malay (Brunei Darussalam)", "MSB", "ms_BN"},
    {0x0414, "Norwegian, Bokm\xE5l (Norway)", "NOR", "nb_NO"},
    {0x0814, "Norwegian, Nynorsk (Norway)", "NON", "nn_NO"},
    {0x0416, "Portuguese (Brazil)", "PTB", "pt_BR"},
    {0x0816, "Portuguese (Portugal)", "PTG", "pt_PT"},
    {0x040A, "Spanish (Spain, Traditional Sort)", "ESP", "es_ES@collation=traditional"},
    {0x080A, "Spanish (Mexico)", "ESM", "es_MX"},
    {0x0C0A, "Spanish (Spain, International Sort)", "ESN", "es_ES"},
    {0x100A, "Spanish (Guatemala)", "ESG", "es_GT"},
    {0x140A, "Spanish (Costa Rica)", "ESC", "es_CR"},
    {0x180A, "Spanish (Panama)", "ESA", "es_PA"},
    {0x1C0A, "Spanish (Dominican Republic)", "ESD", "es_DO"},
    {0x200A, "Spanish (Venezuela)", "ESV", "es_VE"},
    {0x240A, "Spanish (Colombia)", "ESO", "es_CO"},
    {0x280A, "Spanish (Peru)", "ESR", "es_PE"},
    {0x2C0A, "Spanish (Argentina)", "ESS", "es_AR"},
    {0x300A, "Spanish (Ecuador)", "ESF", "es_EC"},
    {0x340A, "Spanish (Chile)", "ESL", "es_CL"},
    {0x380A, "Spanish (Uruguay)", "ESY", "es_UY"},
    {0x3C0A, "Spanish (Paraguay)", "ESZ", "es_PY"},
    {0x400A, "Spanish (Bolivia)", "ESB", "es_BO"},
    {0x440A, "Spanish (El Salvador)", "ESE", "es_SV"},
    {0x480A, "Spanish (Honduras)", "ESH", "es_HN"},
    {0x4C0A, "Spanish (Nicaragua)", "ESI", "es_NI"},
    {0x500A, "Spanish (Puerto Rico)", "ESU", "es_PR"},
    {0x0441, "Swahili (Kenya)", "SWK", "sw_KE"},
    {0x041D, "Swedish (Sweden)", "SVE", "sv_SE"},
    {0x081D, "Swedish (Finland)", "SVF", "sv_FI"},
};

// These English names serve twice: as the names of the ANSI standard locale, and as the fall-back
// for each single name that ReadNames cannot convert.
constexpr const char* kEnglishShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kEnglishLongMonths[12] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Sunday comes first, so index i here matches entry i + 1 of ICU's weekday arrays.
constexpr const char* kEnglishShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kEnglishLongDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};

// Fills all four name arrays. For an ICU locale it has to run before ReadNames, which may return
// early or overwrite only part of the names.
void SetEnglishNames(TLocaleSettings& s) {
  for (int i = 0; i < 12; ++i) {
    s.ShortMonthNames[i] = kEnglishShortMonths[i];
    s.LongMonthNames[i] = kEnglishLongMonths[i];
  }
  for (int i = 0; i < 7; ++i) {
    s.ShortDayNames[i] = kEnglishShortDays[i];
    s.LongDayNames[i] = kEnglishLongDays[i];
  }
}

// ---- ICU values to Windows-1252 settings --------------------------------

std::string ToCp1252(const icu::UnicodeString& text) {
  // ICU buffers need not be null-terminated, so the length is passed along with the pointer. This
  // form reports no conversion failure; TextOr uses the form that does.
  return Utf16ToCp1252(std::u16string_view(text.getBuffer(), static_cast<std::size_t>(text.length())));
}

// A text setting: the Windows-1252 form of the ICU text, or the fall-back
// when the text is empty or holds characters Windows-1252 lacks.
std::string TextOr(const icu::UnicodeString& text, const char* fallback) {
  std::string out;
  // One character that cannot be converted discards the whole text, so a name is either complete
  // in its own language or complete in the fall-back.
  if (text.isEmpty() ||
      !Utf16ToCp1252(std::u16string_view(text.getBuffer(), static_cast<std::size_t>(text.length())), out)) {
    return fallback;
  }
  return out;
}

// A one-character setting. Spaces of any width become the no-break space,
// the separator Windows uses for them.
char CharOr(const icu::UnicodeString& text, char fallback) {
  // The emptiness test comes before the first character is read. Characters are counted as code
  // points, so a surrogate pair is one character, while a separator or sign made of two code
  // points gives the fall-back.
  if (text.length() == 0) return fallback;
  UChar32 c = text.char32At(0);
  if (text.countChar32() != 1) return fallback;
  // A narrow no-break space (U+202F), for example, has no Windows-1252 byte of its own and would
  // otherwise end as the fall-back; here it becomes 0xA0.
  if (c == 0x202F || c == 0x2009 || c == 0x00A0 || u_isUWhiteSpace(c)) return '\xA0';
  std::optional<std::uint8_t> byte = UnicodeToCp1252(static_cast<char32_t>(c));
  return byte ? static_cast<char>(*byte) : fallback;
}

// Converts a date pattern in ICU's letters to the Windows form: y (year),
// M (month), d (day), dddd/ddd (weekday), gg (era) and quoted literals.
// WidenYear turns a two-digit year into a four-digit one.
std::string ToWindowsDatePattern(const icu::UnicodeString& pattern, bool WidenYear) {
  // Walks the pattern once and handles a quoted literal, a run of one letter or a single other
  // character per round. "EEEE, d. MMMM y" becomes "dddd, d. MMMM yyyy": four E give dddd, the
  // punctuation is copied, and the single y gives yyyy.
  std::string out;
  const std::int32_t n = pattern.length();
  std::int32_t i = 0;
  while (i < n) {
    char16_t c = pattern.charAt(i);
    if (c == u'\'') {  // quoted literal, '' is a quote
      std::int32_t j = i + 1;
      icu::UnicodeString literal;
      // Collects the literal up to its closing quote. A doubled quote inside it stands for one
      // quote character and does not end the literal, so both are skipped together.
      while (j < n) {
        if (pattern.charAt(j) == u'\'') {
          if (j + 1 < n && pattern.charAt(j + 1) == u'\'') {
            literal.append(u'\'');
            j += 2;
            continue;
          }
          break;
        }
        literal.append(pattern.charAt(j));
        ++j;
      }
      if (j == i + 1) {
        out += "''";
      } else {
        out += '\'' + ToCp1252(literal) + '\'';
      }
      // Continues after the closing quote. When the quote is never closed, j equals n and i
      // becomes n + 1, which still ends the outer loop because it tests with "less than".
      i = j + 1;
      continue;
    }
    // ICU reserves the ASCII letters for fields and uses the length of a run as the field's width,
    // so the run is measured before the letter is translated.
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
      std::int32_t run = 1;
      while (i + run < n && pattern.charAt(i + run) == c) ++run;
      i += run;
      switch (c) {
        case u'y':
        case u'Y':
        case u'u':
          // Only a run of exactly two means a two-digit year in ICU; a single y is the full year.
          // With WidenYear, "M/d/yy" becomes "M/d/yyyy".
          out += (run == 2 && !WidenYear) ? "yy" : "yyyy";
          break;
        case u'M':
        case u'L':
          out.append(static_cast<std::size_t>(std::min(run, 4)), 'M');
          // ICU also has a five-letter narrow month, while the Windows form ends at MMMM, so
          // longer runs are cut to four.
          break;
        case u'd':
          out.append(static_cast<std::size_t>(std::min(run, 2)), 'd');
          // The cap of two matters: three or four d would read as a weekday name in the Windows
          // form.
          break;
        case u'E':
        case u'c':
        case u'e':
          // In ICU one to three E all mean the abbreviated weekday, so each of those widths gives
          // ddd.
          out += run >= 4 ? "dddd" : "ddd";
          break;
        case u'G':
          out += "gg";
          break;
        // The field's letters are dropped, but blanks and punctuation around it are still copied
        // by the later rounds.
        default:  // fields Windows date formats lack
          break;
      }
      continue;
    }
    out += ToCp1252(icu::UnicodeString(c));
    ++i;
  }
  return out;
}

// The first separator in a date pattern: the first character outside
// letters and quoted literals.
char DateSeparatorOf(const icu::UnicodeString& pattern) {
  // Each quote flips the state, so a doubled quote flips it twice and leaves it as it was. In "d.
  // M. y" the d is skipped as a letter and the dot is returned; a pattern without any separator
  // gives '/'.
  bool quoted = false;
  for (std::int32_t i = 0; i < pattern.length(); ++i) {
    char16_t c = pattern.charAt(i);
    if (c == u'\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) continue;
    return CharOr(icu::UnicodeString(c), '/');
  }
  return '/';
}

// Windows currency format codes from an ICU currency pattern: the pattern
// reduced to symbol ($), number (N), sign and blanks is looked up among the
// Windows layouts; -1 when none matches.
std::string CurrencyShape(const icu::UnicodeString& part) {
  // "¤#,##0.00" reduces to "$N" and "#,##0.00 ¤" to "N $". The result is compared as a whole with
  // the layout tables, so it must use exactly their characters.
  std::string shape;
  bool in_number = false;
  for (std::int32_t i = 0; i < part.length(); ++i) {
    char16_t c = part.charAt(i);
    if (c == u'#' || c == u'0' || c == u',' || c == u'.' || (c >= u'1' && c <= u'9')) {
      // The digits, grouping comma and decimal point of one number add a single N; in_number stays
      // set until another character ends the run.
      if (!in_number) shape += 'N';
      in_number = true;
      continue;
    }
    in_number = false;
    if (c == u'\u00A4') {
      // ICU repeats the currency sign to ask for a longer form such as the ISO code. Neighbouring
      // signs count as one symbol, because the layouts know only one.
      if (shape.empty() || shape.back() != '$') shape += '$';
    } else if (c == u'-' || c == u'(' || c == u')') {
      shape += static_cast<char>(c);
    } else if (c == u' ' || c == u'\u00A0' || c == u'\u202F') {
      // The different blanks become an ordinary space, the one the layout tables contain.
      // Characters matching none of these branches add nothing to the shape.
      shape += ' ';
    }
  }
  return shape;
}

// The position in the table is itself the format code, so the index is returned as it is.
int FindShape(const std::string& shape, std::span<const char* const> layouts) {
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    if (shape == layouts[i]) return static_cast<int>(i);
  }
  return -1;
}

// The order of the entries is the Windows numbering of the currency formats, 0 to 3 for positive
// and 0 to 15 for negative amounts. Moving an entry would change the meaning of the codes.
constexpr const char* kPositiveLayouts[] = {"$N", "N$", "$ N", "N $"};
constexpr const char* kNegativeLayouts[] = {"($N)",  "-$N",  "$-N",  "$N-",  "(N$)", "-N$",
                                            "N-$",   "N$-",  "-N $", "-$ N", "N $-", "$ N-",
                                            "$ -N",  "N- $", "($ N)", "(N $)"};

// For the pattern "#,##0.00 ¤" the positive shape "N $" gives code 3. Without a negative part the
// pattern gets a leading minus, and the shape "-N $" gives code 8.
void ReadCurrencySettings(const icu::Locale& locale, TLocaleSettings& s) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createCurrencyInstance(locale, status));
  // Patterns belong to DecimalFormat and not to the NumberFormat base class, hence the cast. On
  // failure the function returns before writing anything, so the caller's fall-backs remain.
  auto* decimal = dynamic_cast<icu::DecimalFormat*>(format.get());
  if (U_FAILURE(status) || decimal == nullptr) return;
  s.CurrencyDecimals = decimal->getMinimumFractionDigits();
  icu::UnicodeString pattern;
  decimal->toPattern(pattern);
  icu::UnicodeString positive = pattern;
  icu::UnicodeString negative;
  // An ICU pattern may hold a positive and a negative part divided by a semicolon. When the second
  // is absent, ICU's rule is the positive part with a minus sign in front.
  std::int32_t split = pattern.indexOf(u';');
  if (split >= 0) {
    positive = pattern.tempSubString(0, split);
    negative = pattern.tempSubString(split + 1);
  } else {
    negative = icu::UnicodeString(u"-") + positive;
  }
  std::string positive_shape = CurrencyShape(positive);
  int code = FindShape(positive_shape, kPositiveLayouts);
  // Code 0 replaces the -1 of an unknown shape here and below. It stands for "$N" among the
  // positive layouts and for "($N)" among the negative ones.
  s.CurrencyFormat = code < 0 ? 0 : code;
  code = FindShape(CurrencyShape(negative), kNegativeLayouts);
  s.NegCurrFormat = code < 0 ? 0 : code;
}

// Derives both time formats from the hour field of ICU's short pattern. "h:mm a" gives "h:mm AMPM"
// and "h:mm:ss AMPM", and "HH:mm" gives "hh:mm" and "hh:mm:ss". Both are set even when ICU
// supplies no pattern, which matters because GetDefaultLocaleSettings presets neither of them.
void ReadTimeSettings(const icu::Locale& locale, TLocaleSettings& s) {
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
  std::string hour = "hh";
  bool twelve_hour = false;
  if (simple != nullptr) {
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    for (std::int32_t i = 0; i < pattern.length(); ++i) {
      char16_t c = pattern.charAt(i);
      // In ICU patterns h and K count hours on the twelve-hour clock, H and k on the
      // twenty-four-hour clock. The Windows-style text uses h for both and tells them apart by the
      // AMPM suffix.
      if (c == u'h' || c == u'K') twelve_hour = true;
      if (c == u'H' || c == u'h' || c == u'k' || c == u'K') {
        std::int32_t run = 1;
        while (i + run < pattern.length() && pattern.charAt(i + run) == c) ++run;
        hour = run >= 2 ? "hh" : "h";
        // The character right behind the hour digits is taken as the separator. If the hour ends
        // the pattern, the separator set by the caller stays.
        if (i + run < pattern.length()) s.TimeSeparator = CharOr(icu::UnicodeString(pattern.charAt(i + run)), ':');
        // The first hour field settles width, clock and separator, so the rest of the pattern is
        // not looked at.
        break;
      }
    }
  }
  const std::string suffix = twelve_hour ? " AMPM" : "";
  s.ShortTimeFormat = hour + ":mm" + suffix;
  s.LongTimeFormat = hour + ":mm:ss" + suffix;
}

// The arrays returned below belong to the symbols object, so each name is converted into the
// settings while that object is still alive.
void ReadNames(const icu::Locale& locale, TLocaleSettings& s) {
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(locale, status);
  if (U_FAILURE(status)) return;
  std::int32_t count = 0;
  const icu::UnicodeString* names =
      symbols.getMonths(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::ABBREVIATED);
  // The second loop condition covers a locale with fewer names than expected; the entries it
  // leaves out keep the English names set earlier. The same holds for the loops below.
  for (int i = 0; i < 12 && i < count; ++i) s.ShortMonthNames[i] = TextOr(names[i], kEnglishShortMonths[i]);
  names = symbols.getMonths(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
  for (int i = 0; i < 12 && i < count; ++i) s.LongMonthNames[i] = TextOr(names[i], kEnglishLongMonths[i]);
  // ICU's weekday arrays start with an empty entry, then Sunday.
  names = symbols.getWeekdays(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::ABBREVIATED);
  for (int i = 0; i < 7 && i + 1 < count; ++i) s.ShortDayNames[i] = TextOr(names[i + 1], kEnglishShortDays[i]);
  names = symbols.getWeekdays(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
  for (int i = 0; i < 7 && i + 1 < count; ++i) s.LongDayNames[i] = TextOr(names[i + 1], kEnglishLongDays[i]);
  names = symbols.getAmPmStrings(count);
  // ICU lists the morning text first. With fewer than two entries neither is touched, so the two
  // texts are not mixed from different sources by a short array.
  if (count >= 2) {
    s.TimeAMString = TextOr(names[0], "AM");
    s.TimePMString = TextOr(names[1], "PM");
  }
}

}  // namespace

// The span refers to the constant table itself, so it stays valid for the whole run. Its rows are
// in the table's language order, not sorted by ID or name.
std::span<const TLocaleInfo> KnownLocales() { return kLocaleTable; }

const TLocaleInfo* FindLocaleInfo(std::int32_t LocaleID) {
  // The table rows ordered by ID, for a binary search on every comparison.
  static const std::vector<const TLocaleInfo*> by_id = [] {
    std::vector<const TLocaleInfo*> rows;
    // The index holds pointers into the constant table, which never moves. It is built once, on
    // the first call, and C++ makes that initialisation safe for concurrent callers.
    for (const TLocaleInfo& info : kLocaleTable) rows.push_back(&info);
    std::sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) { return a->ID < b->ID; });
    return rows;
  }();
  // The search yields the first row whose ID is not below the wanted one, so equality still has to
  // be tested. For 0x0408, which the table lacks, it stops at 0x0409 and the result is null.
  auto it = std::lower_bound(by_id.begin(), by_id.end(), LocaleID,
                             [](const TLocaleInfo* row, std::int32_t id) { return row->ID < id; });
  return (it != by_id.end() && (*it)->ID == LocaleID) ? *it : nullptr;
}

// The ANSI standard locale is added to the list apart from the table, so code that accepts it
// tests for it separately, as CheckLocaleSupported and IsValidLocale do.
bool IsInstalledLocale(std::int32_t LocaleID) { return FindLocaleInfo(LocaleID) != nullptr; }

// Raises an engine error for a locale that is neither the ANSI standard nor in the table. The
// table name travels with the error so that the message can refer to it.
void CheckLocaleSupported(std::int32_t LocaleID, const std::string& TableName) {
  if (LocaleID != LOCALE_ANSI_STANDARD && !IsInstalledLocale(LocaleID)) {
    GetEngineBase().RaiseError(VEDRIX_CANNOTLOADLDDRV, {.TableName = TableName});
  }
}

// ---- TDataLocale ------------------------------------------------------------

const TLocaleCharMap& TDataLocale::GetCharMap() const {
  // An ID outside the table gets the ANSI standard map instead of an error; code that must reject
  // such an ID has to check it beforehand.
  return GetCollationCharMap(IsInstalledLocale(FID) ? FID : LOCALE_ANSI_STANDARD);
}

// ---- TLocaleList --------------------------------------------------------------

void TLocaleList::PopulateLocales() {
  // Emptying the list first makes a repeated call rebuild it instead of doubling every entry.
  ClearLocales();
  for (const TLocaleInfo& info : kLocaleTable) {
    auto locale = std::make_unique<TDataLocale>(FOwner);
    locale->SetID(info.ID);
    locale->SetName(info.Name);
    locale->SetShortName(info.ShortName);
    FLocales.push_back(std::move(locale));
  }
  std::stable_sort(FLocales.begin(), FLocales.end(),
                   [](const auto& a, const auto& b) { return a->Name() < b->Name(); });
  // The ANSI entry is inserted after the sort, so it holds position 0 whatever the other names
  // are. GetLocaleCharMap relies on this when it falls back to the front entry.
  auto ansi = std::make_unique<TDataLocale>(FOwner);
  ansi->SetID(LOCALE_ANSI_STANDARD);
  ansi->SetName("ANSI Standard");
  ansi->SetShortName("ANSI");
  FLocales.insert(FLocales.begin(), std::move(ansi));
}

// Removes from the back, so the locale objects are destroyed in the reverse of their list order.
void TLocaleList::ClearLocales() {
  while (!FLocales.empty()) FLocales.pop_back();
}

// Answers from the fixed table and not from FLocales, so the result does not depend on
// PopulateLocales having run. The name lookups below do depend on it.
bool TLocaleList::IsValidLocale(std::int32_t LocaleID) const {
  return LocaleID == LOCALE_ANSI_STANDARD || IsInstalledLocale(LocaleID);
}

// Searches the filled list, so on an empty list every name is reported as invalid.
bool TLocaleList::IsValidLocaleConstant(std::string_view LocaleConstant) const {
  return std::any_of(FLocales.begin(), FLocales.end(),
                     [&](const auto& l) { return SameNames(l->Name(), LocaleConstant); });
}

// An unknown name gives 0, which is also the ID of the fixed locale. Callers that must tell the
// two apart ask IsValidLocaleConstant first.
std::int32_t TLocaleList::ConvertLocaleConstantToID(std::string_view LocaleConstant) const {
  for (const auto& l : FLocales) {
    if (SameNames(l->Name(), LocaleConstant)) return l->ID();
  }
  return 0;
}

// An ID that is not in the list gives an empty text, also when the list has not been filled yet.
std::string TLocaleList::ConvertIDToLocaleConstant(std::int32_t LocaleID) const {
  for (const auto& l : FLocales) {
    if (l->ID() == LocaleID) return l->Name();
  }
  return {};
}

const TLocaleCharMap& TLocaleList::GetLocaleCharMap(std::int32_t LocaleID) const {
  for (const auto& l : FLocales) {
    if (l->ID() == LocaleID) return l->GetCharMap();
  }
  // An unknown ID takes the map of the front entry, the ANSI one after PopulateLocales. The empty
  // case is tested first because front() on an empty vector is undefined.
  return FLocales.empty() ? GetCollationCharMap(LOCALE_ANSI_STANDARD) : FLocales.front()->GetCharMap();
}

// Replaces whatever the caller's vector held. The pairs follow the list order, so after
// PopulateLocales the ANSI entry leads and the others follow by name.
void TLocaleList::GetLocaleNames(std::vector<std::pair<std::string, std::int32_t>>& List) const {
  List.clear();
  for (const auto& l : FLocales) List.emplace_back(l->Name(), l->ID());
}

// ---- Default format settings ---------------------------------------------

void GetDefaultLocaleSettings(std::int32_t LocaleID, TLocaleSettings& LocaleSettings) {
  if (LocaleID == LOCALE_ANSI_STANDARD) {
    // Designated initialisers must name the fields in the order of their declaration, so a field
    // moved in the struct has to move here and in the fall-backs below as well.
    TLocaleSettings fixed{.CurrencyString = "",
                          .CurrencyFormat = 0,
                          .NegCurrFormat = 0,
                          .ThousandSeparator = ',',
                          .DecimalSeparator = '.',
                          .CurrencyDecimals = 2,
                          .DateSeparator = '-',
                          .ShortDateFormat = "yyyy-mm-dd",
                          .LongDateFormat = "dddd, mmmm dd, yyyy",
                          .TimeSeparator = ':',
                          .TimeAMString = "AM",
                          .TimePMString = "PM",
                          .ShortTimeFormat = "hh:mm",
                          .LongTimeFormat = "hh:mm:ss"};
    SetEnglishNames(fixed);
    LocaleSettings = std::move(fixed);
    return;
  }
  const TLocaleInfo* info = FindLocaleInfo(LocaleID);
  // The pointer is dereferenced further down without another test, so this function relies on
  // RaiseError not returning. The caller's settings are still untouched at this point.
  if (info == nullptr) GetEngineBase().RaiseError(VEDRIX_CANNOTLOADLDDRV);

  // Fall-backs for values the locale data lacks.
  TLocaleSettings s{.CurrencyString = "$",
                    .CurrencyFormat = 0,
                    .NegCurrFormat = 0,
                    .ThousandSeparator = ',',
                    .DecimalSeparator = '.',
                    .CurrencyDecimals = 2,
                    .DateSeparator = '/',
                    .ShortDateFormat = "M/d/yyyy",
                    .LongDateFormat = "dddd, MMMM dd, yyyy",
                    .TimeSeparator = ':',
                    .TimeAMString = "AM",
                    .TimePMString = "PM"};
  // The English names go in before ReadNames runs, so a name that ICU cannot supply already has a
  // value.
  SetEnglishNames(s);

  // Collation keywords do not change format data; use the plain locale.
  icu::Locale locale = icu::Locale::createCanonical(info->IcuName);
  // Rebuilding from language and country drops the keywords: "de_DE@collation=phonebook" becomes
  // plain de_DE and so gets the same formats as German (Germany).
  locale = icu::Locale(locale.getLanguage(), locale.getCountry());

  UErrorCode status = U_ZERO_ERROR;
  // If the symbols cannot be loaded, the three values keep their fall-backs and the remaining
  // settings are still read, because each reader works with its own status.
  icu::DecimalFormatSymbols numbers(locale, status);
  if (U_SUCCESS(status)) {
    s.CurrencyString = TextOr(numbers.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol), "$");
    s.ThousandSeparator = CharOr(numbers.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol), ',');
    s.DecimalSeparator = CharOr(numbers.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol), '.');
  }
  ReadCurrencySettings(locale, s);

  // A factory that returns null needs no test of its own: the cast of a null pointer is null as
  // well, and the block is skipped.
  std::unique_ptr<icu::DateFormat> short_date(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(short_date.get())) {
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    s.DateSeparator = DateSeparatorOf(pattern);
    // The short date always gets a four-digit year, while the long date below keeps the width ICU
    // gives. An empty conversion result leaves the preset format in place.
    std::string converted = ToWindowsDatePattern(pattern, true);
    if (!converted.empty()) s.ShortDateFormat = converted;
  }
  std::unique_ptr<icu::DateFormat> long_date(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
  if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(long_date.get())) {
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    std::string converted = ToWindowsDatePattern(pattern, false);
    if (!converted.empty()) s.LongDateFormat = converted;
  }
  ReadTimeSettings(locale, s);
  ReadNames(locale, s);
  // The result is built in a local object and handed over in one step at the end, so the caller
  // does not see half-filled settings.
  LocaleSettings = std::move(s);
}

// ---- Process format settings ------------------------------------------------

namespace {
// Limits the value before narrowing it: -1 becomes 0 and 300 becomes 255, where the cast alone
// would turn 300 into 44.
std::uint8_t ToFormatCode(std::int32_t value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}
}  // namespace

void GetLocaleSettings(TLocaleSettings& LocaleSettings) {
  // The shared pointer keeps this settings object alive until all fields are copied, even if other
  // settings are installed meanwhile. A field added to TLocaleSettings needs a line both here and
  // in SetLocaleSettings.
  const std::shared_ptr<const TFormatSettings> f = GetFormatSettings();
  TLocaleSettings& s = LocaleSettings;
  s.CurrencyString = f->CurrencyString;
  s.CurrencyFormat = f->CurrencyFormat;
  s.NegCurrFormat = f->NegCurrFormat;
  s.ThousandSeparator = f->ThousandSeparator;
  s.DecimalSeparator = f->DecimalSeparator;
  s.CurrencyDecimals = f->CurrencyDecimals;
  s.DateSeparator = f->DateSeparator;
  s.ShortDateFormat = f->ShortDateFormat;
  s.LongDateFormat = f->LongDateFormat;
  s.TimeSeparator = f->TimeSeparator;
  s.TimeAMString = f->TimeAMString;
  s.TimePMString = f->TimePMString;
  s.ShortTimeFormat = f->ShortTimeFormat;
  s.LongTimeFormat = f->LongTimeFormat;
  s.ShortMonthNames = f->ShortMonthNames;
  s.LongMonthNames = f->LongMonthNames;
  s.ShortDayNames = f->ShortDayNames;
  s.LongDayNames = f->LongDayNames;
}

void SetLocaleSettings(const TLocaleSettings& NewLocaleSettings) {
  // Starts from a copy of the current settings, so a field that TLocaleSettings does not carry
  // keeps its present value.
  TFormatSettings f = *GetFormatSettings();
  const TLocaleSettings& s = NewLocaleSettings;
  f.CurrencyString = s.CurrencyString;
  // The three numeric codes go through ToFormatCode, so a value outside 0 to 255 is changed and
  // GetLocaleSettings then returns the limited one.
  f.CurrencyFormat = ToFormatCode(s.CurrencyFormat);
  f.NegCurrFormat = ToFormatCode(s.NegCurrFormat);
  f.ThousandSeparator = s.ThousandSeparator;
  f.DecimalSeparator = s.DecimalSeparator;
  f.CurrencyDecimals = ToFormatCode(s.CurrencyDecimals);
  f.DateSeparator = s.DateSeparator;
  f.ShortDateFormat = s.ShortDateFormat;
  f.LongDateFormat = s.LongDateFormat;
  f.TimeSeparator = s.TimeSeparator;
  f.TimeAMString = s.TimeAMString;
  f.TimePMString = s.TimePMString;
  f.ShortTimeFormat = s.ShortTimeFormat;
  f.LongTimeFormat = s.LongTimeFormat;
  f.ShortMonthNames = s.ShortMonthNames;
  f.LongMonthNames = s.LongMonthNames;
  f.ShortDayNames = s.ShortDayNames;
  f.LongDayNames = s.LongDayNames;
  // The new settings are installed in a single call after all fields are set; until then the
  // changes exist only in the local copy.
  SetFormatSettings(f);
}

}  // namespace vedrix
