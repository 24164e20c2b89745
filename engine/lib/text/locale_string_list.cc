// TLocaleStringList (see locale_string_list.h).
#include "engine/lib/text/locale_string_list.h"

#include <algorithm>
#include <numeric>

#include "engine/lib/text/collation.h"

namespace vedrix {

int TLocaleStringList::CompareStrings(std::string_view Left, std::string_view Right,
                                      std::int32_t MaxLength) const {
  return CompareLocaleStrings(FLocaleID, Left, Right, true, MaxLength);
}

std::int32_t TLocaleStringList::AddObject(std::string_view S, std::int64_t Object) {
  std::int32_t index = 0;
  if (Find(S, index)) return index;
  FStrings.insert(FStrings.begin() + index, std::string(S));
  FObjects.insert(FObjects.begin() + index, Object);
  return index;
}

void TLocaleStringList::Delete(std::int32_t Index) {
  FStrings.erase(FStrings.begin() + Index);
  FObjects.erase(FObjects.begin() + Index);
}

void TLocaleStringList::Clear() {
  FStrings.clear();
  FObjects.clear();
}

std::int32_t TLocaleStringList::IndexOf(std::string_view S) const {
  std::int32_t index = 0;
  return Find(S, index) ? index : -1;
}

void TLocaleStringList::Sort() {
  std::vector<std::size_t> order(FStrings.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    return CompareStrings(FStrings[a], FStrings[b]) < 0;
  });
  std::vector<std::string> strings;
  std::vector<std::int64_t> objects;
  strings.reserve(order.size());
  objects.reserve(order.size());
  for (std::size_t i : order) {
    strings.push_back(std::move(FStrings[i]));
    objects.push_back(FObjects[i]);
  }
  FStrings = std::move(strings);
  FObjects = std::move(objects);
}

bool TLocaleStringList::Find(std::string_view S, std::int32_t& Index) const {
  return Search(S, Index, 0, TSearchKind::Exact, 0);
}

bool TLocaleStringList::FindUsingPartials(std::string_view S, std::int32_t& Index) const {
  return Search(S, Index, 0, TSearchKind::Partials, 0);
}

bool TLocaleStringList::FindPartial(std::string_view S, std::int32_t& Index,
                                    std::int32_t PartialLength) const {
  return Search(S, Index, std::max<std::int32_t>(Index, 0), TSearchKind::Partial, PartialLength);
}

// Binary search over positions Low..Count-1. An entry below S moves the lower
// bound up; otherwise the upper bound moves down, and an equal entry marks the
// search as found. The search goes on below an equal entry, so Index ends on
// the first equal entry at or after Low: a prefix search (several entries
// may share the prefix) then finds the first of them, and calls that start
// after each match visit all of them. In an exact search at most one entry
// is equal, so this is that entry.
bool TLocaleStringList::Search(std::string_view S, std::int32_t& Index, std::int32_t Low,
                               TSearchKind Kind, std::int32_t PartialLength) const {
  bool found = false;
  std::int32_t low = Low;
  std::int32_t high = Count() - 1;
  while (low <= high) {
    const std::int32_t mid = low + (high - low) / 2;
    const std::string& entry = FStrings[static_cast<std::size_t>(mid)];
    std::int32_t max_length = 0;
    if (Kind == TSearchKind::Partial) {
      max_length = std::max<std::int32_t>(PartialLength, 0);
    } else if (Kind == TSearchKind::Partials && !entry.empty() && entry.back() == '*') {
      max_length = static_cast<std::int32_t>(entry.size()) - 1;
    }
    const int order = CompareStrings(entry, S, max_length);
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (order == 0) found = true;
    }
  }
  Index = low;
  return found;
}

bool SameLocaleStringLists(std::int32_t LocaleID, const std::vector<std::string>* Left,
                           const std::vector<std::string>* Right) {
  if (Left == nullptr || Right == nullptr) return Left == Right;
  if (Left->size() != Right->size()) return false;
  for (std::size_t i = 0; i < Left->size(); ++i) {
    if (CompareLocaleStrings(LocaleID, (*Left)[i], (*Right)[i], true) != 0) return false;
  }
  return true;
}

}  // namespace vedrix
