// TLocaleStringList: the engine's sorted list of texts, ordered and searched
// under one of the engine's locales without regard to case. The full-text
// index keeps its word lists and stop words in it, and the table operations
// and the cursor use it for name lists.
//
// Guarantees: the entries stay sorted under the list's order as long as the
// locale is not changed (setting LocaleID does not re-sort; call Sort); an
// added text that compares equal to an entry is not added. Every item
// carries one integer object (a word's occurrence count or buffer offset).
// Besides the exact search the list offers two prefix searches: entries
// ending in "*" that stand for every text beginning with them
// (FindUsingPartials), and a search over a given number of leading
// characters (FindPartial). No locking: the owner serialises access.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vedrix {

class TLocaleStringList {
 public:
  // An empty list under locale 0.
  TLocaleStringList() = default;
  virtual ~TLocaleStringList() = default;
  TLocaleStringList(const TLocaleStringList&) = default;
  TLocaleStringList& operator=(const TLocaleStringList&) = default;

  std::int32_t LocaleID() const { return FLocaleID; }
  // Sets the locale of later comparisons; the entries keep their order.
  void SetLocaleID(std::int32_t Value) { FLocaleID = Value; }

  std::int32_t Count() const { return static_cast<std::int32_t>(FStrings.size()); }
  // REQUIRES: 0 <= Index < Count().
  const std::string& Strings(std::int32_t Index) const { return FStrings[static_cast<std::size_t>(Index)]; }
  std::int64_t Objects(std::int32_t Index) const { return FObjects[static_cast<std::size_t>(Index)]; }
  void SetObject(std::int32_t Index, std::int64_t Value) { FObjects[static_cast<std::size_t>(Index)] = Value; }
  // The entries in list order.
  const std::vector<std::string>& Texts() const { return FStrings; }

  // Inserts S (with Object) at its sorted position and returns that
  // position; when an entry equals S nothing is added and the entry's
  // position is returned.
  std::int32_t Add(std::string_view S) { return AddObject(S, 0); }
  std::int32_t AddObject(std::string_view S, std::int64_t Object);
  // REQUIRES: 0 <= Index < Count().
  void Delete(std::int32_t Index);
  void Clear();
  // Position of the entry equal to S, -1 when there is none.
  std::int32_t IndexOf(std::string_view S) const;

  // Sorts the entries under the list's order (stable).
  virtual void Sort();

  // True when an entry equals S; Index receives its position (the first
  // equal one), or, when there is none, the position at which S would be
  // inserted.
  virtual bool Find(std::string_view S, std::int32_t& Index) const;

  // Like Find, but an entry ending in "*" is compared with S over its length
  // minus one characters only, so it equals every S that begins with the
  // entry's text before the "*".
  virtual bool FindUsingPartials(std::string_view S, std::int32_t& Index) const;

  // Like Find, but every comparison covers at most PartialLength characters
  // (PartialLength <= 0 compares whole texts), and the search starts at the
  // incoming Index (a negative one counts as 0) instead of at 0. Index
  // receives the first entry at or after the start that shares S's first
  // PartialLength characters, so repeated calls starting after each match
  // visit every such entry in order.
  virtual bool FindPartial(std::string_view S, std::int32_t& Index, std::int32_t PartialLength) const;

 protected:
  // The list's order: CompareLocaleStrings under LocaleID, case-insensitive,
  // over at most MaxLength characters (0: whole texts). -1, 0 or 1.
  int CompareStrings(std::string_view Left, std::string_view Right, std::int32_t MaxLength = 0) const;

 private:
  enum class TSearchKind { Exact, Partials, Partial };
  bool Search(std::string_view S, std::int32_t& Index, std::int32_t Low, TSearchKind Kind,
              std::int32_t PartialLength) const;

  std::int32_t FLocaleID = 0;
  std::vector<std::string> FStrings;
  std::vector<std::int64_t> FObjects;  // one per entry, same positions as FStrings
};

// True when both lists are missing, or both hold the same number of entries
// and each pair compares equal with CompareLocaleStrings under LocaleID,
// case-insensitive; False when only one is missing.
bool SameLocaleStringLists(std::int32_t LocaleID, const std::vector<std::string>* Left,
                           const std::vector<std::string>* Right);

}  // namespace vedrix
