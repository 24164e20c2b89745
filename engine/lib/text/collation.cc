// Collation over ICU. Each locale of the table gets, on first use and under
// a lock, two collators (case-sensitive: primary strength plus the case
// level; case-insensitive: primary strength), the rank tables of both kinds
// and its character map. After that, comparisons take no lock: ICU
// collators are safe for concurrent read-only use.

#include "engine/lib/text/collation.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "engine/lib/text/casing.h"
#include "platform/cp1252.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/locales.h"

namespace vedrix {

namespace {

struct TCollatorDeleter {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using TCollatorPtr = std::unique_ptr<UCollator, TCollatorDeleter>;

// Everything collation needs for one locale of the table.
struct TLocaleCollation {
  std::atomic<bool> Built{false};  // set (release) once the members below are final
  bool Ready = false;              // the collators opened
  TCollatorPtr CaseSensitive;
  TCollatorPtr CaseInsensitive;
  TLocaleCharRanks RanksCS{};
  TLocaleCharRanks RanksCI{};
  TLocaleCharMap CharMap{};
};

struct TAnsiTables {
  TLocaleCharRanks RanksCS{};
  TLocaleCharRanks RanksCI{};
  TLocaleCharMap CharMap{};
};

const TAnsiTables& AnsiTables() {
  static const TAnsiTables tables = [] {
    TAnsiTables t;
    const TCaseTable& upper = GetLocaleUpperTable(LOCALE_ANSI_STANDARD);
    for (int c = 0; c < 256; ++c) {
      t.RanksCS[c] = static_cast<std::uint16_t>(c);
      t.RanksCI[c] = upper[c];
      t.CharMap[c] = static_cast<std::uint8_t>(c);
    }
    return t;
  }();
  return tables;
}

// One slot per table row, in table order.
std::vector<TLocaleCollation>& CollationSlots() {
  static std::vector<TLocaleCollation> slots(KnownLocales().size());
  return slots;
}

TCollatorPtr OpenCollator(const char* icu_name, bool case_sensitive) {
  UErrorCode status = U_ZERO_ERROR;
  TCollatorPtr collator(ucol_open(icu_name, &status));
  if (U_FAILURE(status) || !collator) return nullptr;
  // Accents never count; case counts only for the case-sensitive kind;
  // punctuation and blanks are ordinary characters (not ignorable).
  ucol_setAttribute(collator.get(), UCOL_STRENGTH, UCOL_PRIMARY, &status);
  ucol_setAttribute(collator.get(), UCOL_CASE_LEVEL, case_sensitive ? UCOL_ON : UCOL_OFF, &status);
  ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  if (U_FAILURE(status)) return nullptr;
  return collator;
}

// Ranks of the 256 one-character texts (byte 0 being the empty text).
TLocaleCharRanks BuildRanks(const UCollator* collator) {
  std::array<UChar, 256> chars{};
  for (int c = 0; c < 256; ++c) chars[c] = static_cast<UChar>(Cp1252ToUnicode(static_cast<std::uint8_t>(c)));
  auto compare = [&](int a, int b) {
    return ucol_strcoll(collator, &chars[a], a == 0 ? 0 : 1, &chars[b], b == 0 ? 0 : 1);
  };
  std::array<int, 256> order{};
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(a, b) == UCOL_LESS; });
  TLocaleCharRanks ranks{};
  std::uint16_t rank = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && compare(order[i - 1], order[i]) != UCOL_EQUAL) ++rank;
    ranks[order[i]] = rank;
  }
  return ranks;
}

TLocaleCharMap BuildCharMap(const TLocaleCharRanks& ranks) {
  TLocaleCharMap map{};
  std::array<int, 224> upper{};
  std::iota(upper.begin(), upper.end(), 32);
  std::stable_sort(upper.begin(), upper.end(), [&](int a, int b) { return ranks[a] < ranks[b]; });
  for (int c = 0; c < 32; ++c) map[c] = static_cast<std::uint8_t>(c);
  for (std::size_t k = 0; k < upper.size(); ++k) map[32 + k] = static_cast<std::uint8_t>(upper[k]);
  return map;
}

// The built collation of a locale other than 0. Raises 15878 for an ID
// outside the table or a locale ICU cannot open.
const TLocaleCollation& GetCollation(std::int32_t LocaleID) {
  // Callers compare under one locale many times in a row: remember the last
  // built locale of this thread.
  thread_local std::int32_t last_id = 0;
  thread_local const TLocaleCollation* last = nullptr;
  if (last != nullptr && last_id == LocaleID) return *last;

  const TLocaleInfo* info = FindLocaleInfo(LocaleID);
  if (info == nullptr) GetEngineBase().RaiseError(VEDRIX_CANNOTLOADLDDRV);
  auto& slot = CollationSlots()[static_cast<std::size_t>(info - KnownLocales().data())];
  if (!slot.Built.load(std::memory_order_acquire)) {
    static std::mutex build_lock;
    std::lock_guard<std::mutex> lock(build_lock);
    if (!slot.Built.load(std::memory_order_relaxed)) {
      slot.CaseSensitive = OpenCollator(info->IcuName, true);
      slot.CaseInsensitive = OpenCollator(info->IcuName, false);
      if (slot.CaseSensitive && slot.CaseInsensitive) {
        slot.RanksCS = BuildRanks(slot.CaseSensitive.get());
        slot.RanksCI = BuildRanks(slot.CaseInsensitive.get());
        slot.CharMap = BuildCharMap(slot.RanksCS);
        slot.Ready = true;
      }
      slot.Built.store(true, std::memory_order_release);
    }
  }
  if (!slot.Ready) GetEngineBase().RaiseError(VEDRIX_CANNOTLOADLDDRV);
  last_id = LocaleID;
  last = &slot;
  return slot;
}

// The length of a text: up to its first zero byte, at most MaxLength (> 0).
std::size_t TextLength(std::string_view text, std::int32_t max_length) {
  std::size_t length = text.find('\0');
  if (length == std::string_view::npos) length = text.size();
  if (max_length > 0) length = std::min(length, static_cast<std::size_t>(max_length));
  return length;
}

int Sign(int value) { return (value > 0) - (value < 0); }

// Byte order: the first differing byte decides, a text sorts before its
// extensions. With a case table the bytes are compared as cased.
int CompareBytesOf(std::string_view left, std::string_view right, const TCaseTable* table) {
  const std::size_t n = std::min(left.size(), right.size());
  if (table == nullptr) {
    int r = std::memcmp(left.data(), right.data(), n);
    if (r != 0) return Sign(r);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const int a = (*table)[static_cast<std::uint8_t>(left[i])];
      const int b = (*table)[static_cast<std::uint8_t>(right[i])];
      if (a != b) return a < b ? -1 : 1;
    }
  }
  return left.size() < right.size() ? -1 : (left.size() > right.size() ? 1 : 0);
}

// UTF-16 copy of a Windows-1252 text, on the stack for ordinary lengths.
class TWideText {
 public:
  explicit TWideText(std::string_view text) {
    UChar* out = inline_.data();
    if (text.size() > inline_.size()) {
      heap_.resize(text.size());
      out = heap_.data();
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
      out[i] = static_cast<UChar>(Cp1252ToUnicode(static_cast<std::uint8_t>(text[i])));
    }
    data_ = out;
    length_ = static_cast<std::int32_t>(text.size());
  }
  TWideText(const TWideText&) = delete;
  TWideText& operator=(const TWideText&) = delete;
  const UChar* data() const { return data_; }
  std::int32_t length() const { return length_; }

 private:
  std::array<UChar, 256> inline_;
  std::vector<UChar> heap_;
  const UChar* data_ = nullptr;
  std::int32_t length_ = 0;
};

int CompareCut(std::int32_t LocaleID, std::string_view left, std::string_view right, bool case_insensitive) {
  if (LocaleID == LOCALE_ANSI_STANDARD) {
    return CompareBytesOf(left, right, case_insensitive ? &GetLocaleUpperTable(LOCALE_ANSI_STANDARD) : nullptr);
  }
  const TLocaleCollation& collation = GetCollation(LocaleID);
  if (left == right) return 0;
  const UCollator* collator =
      case_insensitive ? collation.CaseInsensitive.get() : collation.CaseSensitive.get();
  TWideText a(left);
  TWideText b(right);
  switch (ucol_strcoll(collator, a.data(), a.length(), b.data(), b.length())) {
    case UCOL_LESS:
      return -1;
    case UCOL_GREATER:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int CompareLocaleStrings(std::int32_t LocaleID, std::string_view Left, std::string_view Right,
                         bool CaseInsensitive, std::int32_t MaxLength) {
  return CompareCut(LocaleID, Left.substr(0, TextLength(Left, MaxLength)),
                    Right.substr(0, TextLength(Right, MaxLength)), CaseInsensitive);
}

int CompareLocaleStrings(std::int32_t LocaleID, const char* Left, const char* Right, bool CaseInsensitive,
                         std::int32_t MaxLength) {
  auto cut = [MaxLength](const char* text) {
    return std::string_view(text, MaxLength > 0 ? strnlen(text, static_cast<std::size_t>(MaxLength))
                                                : std::strlen(text));
  };
  return CompareCut(LocaleID, cut(Left), cut(Right), CaseInsensitive);
}

std::string LocalePrimarySortKey(std::int32_t LocaleID, std::string_view Text) {
  if (LocaleID == LOCALE_ANSI_STANDARD) return {};
  const UCollator* collator = GetCollation(LocaleID).CaseInsensitive.get();
  const TWideText wide(Text.substr(0, TextLength(Text, 0)));
  std::string key(static_cast<std::size_t>(wide.length()) * 4 + 16, '\0');
  for (;;) {
    const std::int32_t needed = ucol_getSortKey(collator, wide.data(), wide.length(),
                                                reinterpret_cast<std::uint8_t*>(key.data()),
                                                static_cast<std::int32_t>(key.size()));
    if (needed <= static_cast<std::int32_t>(key.size())) {
      // The key's terminating zero byte is not part of it.
      key.resize(static_cast<std::size_t>(std::max(needed - 1, 0)));
      return key;
    }
    key.assign(static_cast<std::size_t>(needed), '\0');
  }
}

std::string LocalePrimaryPrefixBound(std::int32_t LocaleID, std::string_view Prefix) {
  if (LocaleID == LOCALE_ANSI_STANDARD) return {};
  // Primary weights never hold the byte 0xFF: the prefix's key followed by
  // it lies above every key that begins with the prefix's key.
  return LocalePrimarySortKey(LocaleID, Prefix) + "\xFF\xFF";
}

const TLocaleCharRanks& GetLocaleCharRanks(std::int32_t LocaleID, bool CaseInsensitive) {
  if (LocaleID == LOCALE_ANSI_STANDARD) {
    return CaseInsensitive ? AnsiTables().RanksCI : AnsiTables().RanksCS;
  }
  const TLocaleCollation& collation = GetCollation(LocaleID);
  return CaseInsensitive ? collation.RanksCI : collation.RanksCS;
}

int CompareLocaleChars(std::int32_t LocaleID, char Left, char Right, bool CaseInsensitive) {
  const TLocaleCharRanks& ranks = GetLocaleCharRanks(LocaleID, CaseInsensitive);
  const int a = ranks[static_cast<std::uint8_t>(Left)];
  const int b = ranks[static_cast<std::uint8_t>(Right)];
  return (a > b) - (a < b);
}

const TLocaleCharMap& GetCollationCharMap(std::int32_t LocaleID) {
  if (LocaleID == LOCALE_ANSI_STANDARD) return AnsiTables().CharMap;
  return GetCollation(LocaleID).CharMap;
}

int CompareNames(std::string_view Left, std::string_view Right) {
  return CompareBytesOf(Left, Right, &GetLocaleUpperTable(LOCALE_ANSI_STANDARD));
}

}  // namespace vedrix
