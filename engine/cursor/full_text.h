// TFullText: the steps of a local cursor's full-text work that reach its
// table. The word rules as loaded or set, the stop-word test and the word
// match live in the cursor's TCursorTextIndex part, the word keys and the
// passes over them in TTextIndex (text_index.h); these steps read and write
// the rules' page chain of slot 31 (text_index_params.cc), split texts
// under the rules, match search words against one value (TEXTSEARCH,
// TEXTOCCURS; text_search.cc), and run the word-key step of a record change
// (full_text.cc). A TFullText holds nothing of its own and lives for one
// call of the cursor.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/text/locale_string_list.h"
#include "platform/string_utils.h"

namespace vedrix {

class TLocalDataCursor;

class TFullText {
 public:
  explicit TFullText(TLocalDataCursor& Cursor) : cursor_(Cursor) {}

  // ---- the word rules ----
  // Loads the rules unless the cursor holds them already.
  void LoadRules();
  // Reads the stored rules, or takes the defaults without a stored chain.
  // 8965 for a damaged chain, 8709 on a closed cursor.
  void ReadRules();
  // Replaces the cursor's rules and marks them to be written; StopWords
  // nullptr: an empty stop-word list.
  void SetRules(const std::vector<std::string>* StopWords, const TCharSet& SpaceChars,
                const TCharSet& IncludeChars);
  // Writes rules marked to be written into slot 31's page chain (taking
  // pages from the free chain as needed). Needs the table write lock or
  // exclusive use like every change.
  void WriteRules();
  // Whether Word is a stop word (entries ending in "*" stop every word they
  // begin); loads the rules first.
  bool IsStopWord(std::string_view Word);
  // The words of Text under the cursor's rules (TDataEngine::BuildWordList).
  void BuildWordList(const std::string& FieldName, bool PartialWords, bool Occurrences,
                     TLocaleStringList& WordList, std::string_view Text);

  // ---- one value ----
  // Whether Value (the text of field FieldNum) contains every search word:
  // a word ending in "*" as a prefix, stop words skipped; true when no word
  // is left to search for.
  bool Search(const std::string& FieldName, std::string_view SearchWords, std::string_view Value);
  // The occurrences in Value of the search words (a "*" word counts every
  // word it begins; stop words count nothing).
  std::int32_t Occurs(const std::string& FieldName, std::string_view SearchWords, std::string_view Value);

  // ---- the word keys ----
  // Whether field FieldNum is a key field of the full-text index (false on
  // a closed cursor).
  bool FieldHasIndex(std::uint16_t FieldNum);
  // The full-text step of a record change (TCursorTextIndex::ChangeWords on
  // the tree of slot 31; a fault goes to the engine's log and the cursor's
  // log callback).
  bool ChangeWords(const std::vector<std::vector<std::uint8_t>>& Remove,
                   const std::vector<std::vector<std::uint8_t>>& Add, std::int32_t RecordNumber,
                   std::function<void()>& Undo);
  // Maintenance: the word keys of a stored record added (repair rebuild,
  // alter), and checked (verify); 8709 on a closed cursor.
  void AddStoredRecordWords(const std::uint8_t* RecordBuffer, std::int32_t RecordNumber);
  bool VerifyRecordWords(const std::uint8_t* RecordBuffer, std::int32_t RecordNumber);

 private:
  TLocalDataCursor& cursor_;
};

}  // namespace vedrix
