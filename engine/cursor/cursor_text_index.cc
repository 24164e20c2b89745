// The full-text part of the cursor: word rules, the match of search words,
// and the word-key step of a record change (see cursor_text_index.h).
#include "engine/cursor/cursor_text_index.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/cursor/text_index.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/collation.h"

namespace vedrix {

namespace {

// The empty test must come first, since back() on an empty string is undefined. A lone "*" passes
// and leaves its callers with an empty prefix.
bool IsPrefixWord(const std::string& word) { return !word.empty() && word.back() == '*'; }

// The first fault of one key list: a key of the wrong size, or a key not
// strictly after the one before it in the tree's order.
std::string CheckKeyList(const TIndexTree& tree, const TCursorTextIndex::TWordKeys& keys, const char* name) {
  // The size test runs before the comparison, so CompareKeys sees two keys of full length: keys[i
  // - 1] passed the same test one turn earlier. The >= 0 also catches duplicates; if key 2 equals
  // key 1, the list is reported at key 2.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].size() != static_cast<std::size_t>(kTextKeySize)) {
      return std::string("key ") + std::to_string(i) + " of the " + name + " list is " +
             std::to_string(keys[i].size()) + " bytes, not " + std::to_string(kTextKeySize);
    }
    if (i > 0 && tree.CompareKeys(keys[i - 1].data(), keys[i].data()) >= 0) {
      return std::string("the ") + name + " list is not sorted, each key once, at key " + std::to_string(i);
    }
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// The word rules

void TCursorTextIndex::TakeStoredRules(TLocaleStringList StopWords, const TCharSet& SpaceChars,
                                       const TCharSet& IncludeChars) {
  // The list is taken over in the order it arrives, without sorting it here, so the caller must
  // hand it over already sorted under the table's locale. CheckInvariants tests for that.
  stop_words_ = std::move(StopWords);
  space_chars_ = SpaceChars;
  include_chars_ = IncludeChars;
  loaded_ = true;
  dirty_ = false;
}

void TCursorTextIndex::SetRules(std::int32_t LocaleID, const std::vector<std::string>* StopWords,
                                const TCharSet& SpaceChars, const TCharSet& IncludeChars) {
  // The list is emptied and given its locale before the first Add, so no word is placed under the
  // previous locale's order.
  stop_words_.Clear();
  stop_words_.SetLocaleID(LocaleID);
  if (StopWords != nullptr) {
    for (const std::string& word : *StopWords) stop_words_.Add(word);
  }
  space_chars_ = SpaceChars;
  include_chars_ = IncludeChars;
  loaded_ = true;
  dirty_ = true;
}

// The flags alone change; the old lists stay in memory until rules are taken or set again, so
// RulesLoaded() has to be asked before they are used. Clearing dirty_ along with loaded_ keeps the
// first rule of CheckInvariants.
void TCursorTextIndex::Reset() {
  loaded_ = false;
  dirty_ = false;
  fault_reported_ = false;
}

bool TCursorTextIndex::IsStopWord(std::string_view Word) const {
  std::int32_t index = 0;
  return stop_words_.FindUsingPartials(Word, index);
}

// ---------------------------------------------------------------------------
// Search

bool TCursorTextIndex::ContainsAll(const TLocaleStringList& Search, const TLocaleStringList& Words) const {
  for (const std::string& word : Search.Texts()) {
    // Words comes without stop words, so looking for one there would fail a search that should
    // match.
    if (IsStopWord(word)) continue;
    std::int32_t index = 0;
    if (IsPrefixWord(word)) {
      const std::string prefix = word.substr(0, word.size() - 1);
      // A lone "*" is the empty prefix: any word.
      const bool found = prefix.empty() ? Words.Count() > 0
                                        : Words.FindPartial(prefix, index, static_cast<std::int32_t>(prefix.size()));
      if (!found) return false;
    } else if (!Words.Find(word, index)) {
      return false;
    }
  }
  return true;
}

std::int32_t TCursorTextIndex::CountOccurrences(const TLocaleStringList& Search,
                                                const TLocaleStringList& Words) const {
  // The sum is kept in 64 bits so that adding Int32 counts cannot wrap before the cap at the end.
  // Search words are counted independently: with "cat" twice and "car" three times in the value,
  // "ca*" gives 5, and "ca*" together with "cat" gives 7.
  std::int64_t total = 0;
  for (const std::string& word : Search.Texts()) {
    if (IsStopWord(word)) continue;
    if (IsPrefixWord(word)) {
      const std::string prefix = word.substr(0, word.size() - 1);
      std::int32_t index = 0;
      // index carries over between turns: ++index steps past the word just counted, and the next
      // FindPartial goes on from there. With an empty prefix the loop simply walks the whole list.
      while (index < Words.Count() &&
             (prefix.empty() || Words.FindPartial(prefix, index, static_cast<std::int32_t>(prefix.size())))) {
        total += Words.Objects(index);
        ++index;
      }
      continue;
    }
    std::int32_t index = 0;
    if (Words.Find(word, index)) total += Words.Objects(index);
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
}

// ---------------------------------------------------------------------------
// Upkeep on record changes

void TCursorTextIndex::ReportOnce(const TFaultReport& Report, const std::string& What) {
  if (fault_reported_) return;
  // Set before the call, so a Report that throws is not called again for the next key. Missing and
  // already present keys share this one flag.
  fault_reported_ = true;
  if (Report) Report(What);
}

bool TCursorTextIndex::ChangeWords(std::shared_ptr<TIndexTree> Tree, const TWordKeys& Remove,
                                   const TWordKeys& Add, std::int32_t RecordNumber,
                                   std::function<void()>& Undo, const TFaultReport& Report) {
#ifndef NDEBUG
  // Lists out of order would keep or drop the wrong keys below.
  if (!CheckChangeLists(*Tree, Remove, Add).empty()) RaiseEngineError(VEDRIX_INDEXCORRUPT);
#endif
  auto removed = std::make_shared<TWordKeys>();
  auto added = std::make_shared<TWordKeys>();
  // Assigned before the first change because the catch below runs it too. It shares the two lists,
  // which grow after each successful change, so it reverses exactly what was done so far, newest
  // first. Holding Tree by shared_ptr keeps the tree alive for as long as the journal may call it.
  Undo = [Tree, removed, added, RecordNumber] {
    for (auto key = added->rbegin(); key != added->rend(); ++key) Tree->RemoveIndexKey(key->data());
    for (auto key = removed->rbegin(); key != removed->rend(); ++key) Tree->AddIndexKey(key->data(), RecordNumber);
  };
  const TIndexTree& tree = *Tree;
  auto in = [&tree](const TWordKeys& list, const std::vector<std::uint8_t>& key) {
    return std::binary_search(list.begin(), list.end(), key, [&tree](const auto& a, const auto& b) {
      return tree.CompareKeys(a.data(), b.data()) < 0;
    });
  };
  // Both tree changes refuse a missing (8965) or present (9729) key without
  // changing anything; the full-text index keeps no key statistics, so this
  // costs one descent where a separate existence test would walk the leaves.
  try {
    // With Remove {a, b} and Add {b, c}, b is skipped in both loops, a is removed and c is added.
    for (const auto& key : Remove) {
      if (in(Add, key)) continue;
      try {
        Tree->RemoveIndexKey(key.data());
      } catch (const EVEDRIXEngineError& e) {
        // Any other error goes on to the outer catch, which undoes the whole change. A skipped key
        // is not recorded in removed, so Undo will not insert a key that the tree never had.
        if (e.ErrorCode() != VEDRIX_INDEXCORRUPT) throw;
        ReportOnce(Report, "lacked a word key of a changed record");
        continue;
      }
      removed->push_back(key);
    }
    for (const auto& key : Add) {
      if (in(Remove, key)) continue;
      try {
        Tree->AddIndexKey(key.data(), RecordNumber);
      } catch (const EVEDRIXEngineError& e) {
        if (e.ErrorCode() != VEDRIX_KEYVIOL) throw;
        ReportOnce(Report, "held a word key of a changed record already");
        continue;
      }
      added->push_back(key);
    }
  } catch (...) {
    // An engine error during the undo is swallowed so that the throw below still raises the
    // original failure. Undo is then emptied, because running it a second time would reverse the
    // same changes twice.
    try {
      Undo();
    } catch (const std::exception&) {
    }
    Undo = nullptr;
    throw;
  }
  // False when both images share all their keys or every differing key was skipped; Undo is still
  // set then, but has nothing to reverse.
  return !removed->empty() || !added->empty();
}

// ---------------------------------------------------------------------------
// Invariants

std::string TCursorTextIndex::CheckInvariants(std::int32_t TableLocaleID) const {
  if (dirty_ && !loaded_) return "word rules to be written were never loaded or set";
  if (!loaded_) return {};
  // Checked before the order, since the loop below compares under the table's locale and a list
  // sorted under another one could be reported as unsorted.
  if (stop_words_.LocaleID() != TableLocaleID) {
    return "the stop words are sorted under locale " + std::to_string(stop_words_.LocaleID()) +
           ", the table's is " + std::to_string(TableLocaleID);
  }
  for (std::int32_t i = 1; i < stop_words_.Count(); ++i) {
    if (CompareLocaleStrings(TableLocaleID, stop_words_.Strings(i - 1), stop_words_.Strings(i), true) >= 0) {
      return "the stop words are not sorted, each once, at '" + stop_words_.Strings(i) + "'";
    }
  }
  return {};
}

std::string TCursorTextIndex::CheckChangeLists(const TIndexTree& Tree, const TWordKeys& Remove,
                                               const TWordKeys& Add) {
  std::string found = CheckKeyList(Tree, Remove, "remove");
  if (found.empty()) found = CheckKeyList(Tree, Add, "add");
  return found;
}

}  // namespace vedrix
