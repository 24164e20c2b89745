// Casing tables: the platform's fixed Windows-1252 tables for locale 0 and
// one table pair derived once from ICU's simple case mappings for every
// other locale of the table (the Western Windows-1252 locales share one
// simple mapping).

#include "engine/lib/text/casing.h"

#include <unicode/uchar.h>

#include "platform/cp1252.h"
#include "engine/lib/text/locales.h"

namespace vedrix {

namespace {

struct TUnicodeCaseTables {
  TCaseTable Upper;
  TCaseTable Lower;
};

// Built by the first caller; static initialisation is thread-safe.
const TUnicodeCaseTables& UnicodeCaseTables() {
  static const TUnicodeCaseTables tables = [] {
    TUnicodeCaseTables t;
    for (int c = 0; c < 256; ++c) {
      const auto u = static_cast<UChar32>(Cp1252ToUnicode(static_cast<std::uint8_t>(c)));
      auto map = [c](UChar32 mapped) {
        std::optional<std::uint8_t> byte = UnicodeToCp1252(static_cast<char32_t>(mapped));
        return byte ? *byte : static_cast<std::uint8_t>(c);
      };
      t.Upper[c] = map(u_toupper(u));
      t.Lower[c] = map(u_tolower(u));
    }
    return t;
  }();
  return tables;
}

void ApplyTable(const TCaseTable& table, char* text) {
  for (; *text != '\0'; ++text) *text = static_cast<char>(table[static_cast<std::uint8_t>(*text)]);
}

void ApplyTable(const TCaseTable& table, std::string& text) {
  for (char& ch : text) {
    if (ch == '\0') break;
    ch = static_cast<char>(table[static_cast<std::uint8_t>(ch)]);
  }
}

}  // namespace

const TCaseTable& GetLocaleUpperTable(std::int32_t LocaleID) {
  if (LocaleID == LOCALE_ANSI_STANDARD) return AnsiUpperTable();
  CheckLocaleSupported(LocaleID);
  return UnicodeCaseTables().Upper;
}

const TCaseTable& GetLocaleLowerTable(std::int32_t LocaleID) {
  if (LocaleID == LOCALE_ANSI_STANDARD) return AnsiLowerTable();
  CheckLocaleSupported(LocaleID);
  return UnicodeCaseTables().Lower;
}

void LocaleUpperCase(std::int32_t LocaleID, char* Text) { ApplyTable(GetLocaleUpperTable(LocaleID), Text); }
void LocaleLowerCase(std::int32_t LocaleID, char* Text) { ApplyTable(GetLocaleLowerTable(LocaleID), Text); }
void LocaleUpperCase(std::int32_t LocaleID, std::string& Text) { ApplyTable(GetLocaleUpperTable(LocaleID), Text); }
void LocaleLowerCase(std::int32_t LocaleID, std::string& Text) { ApplyTable(GetLocaleLowerTable(LocaleID), Text); }

}  // namespace vedrix
