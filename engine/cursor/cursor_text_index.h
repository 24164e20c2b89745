// TCursorTextIndex: the cursor's side of its table's full-text index. It
// owns the table's word rules as the cursor loaded or set them (stop words,
// space and include characters, whether they still have to be written), the
// rule-based word tests the index and the searches share, the match of
// search words against a value's words (TEXTSEARCH, TEXTOCCURS), and the
// full-text step of a record change: removing and adding word keys in the
// tree of slot 31, with the undo the change journal runs and the one report
// per open of a key the index lacked or held already.
//
// Reading and writing the rules' page chain needs the table's page cache and
// stays with the cursor (text_index_params.cc); the word keys themselves and
// the maintenance passes over them are TTextIndex's (text_index.h).
//
// Invariants (CheckInvariants), given the table's locale:
// - rules waiting to be written have been loaded or set (never the empty
//   rules of a cursor that read none);
// - the stop-word list is sorted, each entry once, under the table's
//   locale: the stop-word test is a binary search, and a list out of order
//   would call a word a stop word on one change and not on the next,
//   leaving word keys behind or missing.
// And of a change's key lists (CheckChangeLists): each list is sorted in the
// tree's order with every key once and kTextKeySize bytes long, since the
// change finds the keys both images share by binary search.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/lib/text/locale_string_list.h"
#include "platform/string_utils.h"

namespace vedrix {

class TCursorTextIndex {
 public:
  using TWordKeys = std::vector<std::vector<std::uint8_t>>;
  // Hears, in words, of a key the index lacked or held already.
  using TFaultReport = std::function<void(const std::string& What)>;

  // ---- the word rules ----
  bool RulesLoaded() const { return loaded_; }
  bool RulesDirty() const { return dirty_; }
  // The rules as stored (or the engine's defaults): loaded, nothing to
  // write.
  void TakeStoredRules(TLocaleStringList StopWords, const TCharSet& SpaceChars, const TCharSet& IncludeChars);
  // New rules: the stop words (nullptr: none) sorted under LocaleID; they
  // are marked to be written.
  void SetRules(std::int32_t LocaleID, const std::vector<std::string>* StopWords, const TCharSet& SpaceChars,
                const TCharSet& IncludeChars);
  void MarkRulesWritten() { dirty_ = false; }
  // Forgets the rules (the next use loads them again) and that a fault was
  // reported: at a close, and when the index file comes back from a backup.
  void Reset();
  // REQUIRES: RulesLoaded().
  const TLocaleStringList& StopWords() const { return stop_words_; }
  const TCharSet& SpaceChars() const { return space_chars_; }
  const TCharSet& IncludeChars() const { return include_chars_; }
  // Whether Word is a stop word (entries ending in "*" stop every word they
  // begin).
  bool IsStopWord(std::string_view Word) const;

  // ---- search ----
  // Search: the search text's words (a word ending in "*" a prefix); Words:
  // the value's words without stop words, each with its count as object
  // when counting. Stop words among the search words are skipped.
  // Whether the value holds every search word; true when none is left.
  bool ContainsAll(const TLocaleStringList& Search, const TLocaleStringList& Words) const;
  // The occurrences of the search words (a "*" word counts every word it
  // begins), at most the largest Int32.
  std::int32_t CountOccurrences(const TLocaleStringList& Search, const TLocaleStringList& Words) const;

  // ---- upkeep on record changes ----
  // Remove and Add: the sorted word keys of the old and the new image; keys
  // in both stay. A key to remove that Tree lacks, or one to add that it
  // holds already, is left as it is and reported through Report once per
  // open (the index is mended in place instead of blocking every later
  // change). Undo reverses what was done; a failure undoes it at once and
  // raises. Answers whether the index changed.
  bool ChangeWords(std::shared_ptr<TIndexTree> Tree, const TWordKeys& Remove, const TWordKeys& Add,
                   std::int32_t RecordNumber, std::function<void()>& Undo, const TFaultReport& Report);

  // ---- invariants ----
  // The first broken invariant in words, empty when all hold.
  std::string CheckInvariants(std::int32_t TableLocaleID) const;
  static std::string CheckChangeLists(const TIndexTree& Tree, const TWordKeys& Remove, const TWordKeys& Add);

 private:
  void ReportOnce(const TFaultReport& Report, const std::string& What);

  // The stop-word list sorted under the table locale.
  TLocaleStringList stop_words_;
  TCharSet space_chars_;
  TCharSet include_chars_;
  bool loaded_ = false;
  bool dirty_ = false;
  bool fault_reported_ = false;
};

}  // namespace vedrix
