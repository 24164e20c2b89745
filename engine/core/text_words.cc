// The engine's side of the full-text index: splitting a text into words
// under a table's word rules, the default rules, and the two host hooks that
// may rewrite a text before it is split or drop single words. A hook that
// raises never stops the split: the text stays as it was, the word stays in
// the list.
#include <algorithm>
#include <array>

#include "engine/core/engine.h"
#include "engine/core/text_index_defaults.h"

namespace vedrix {

namespace {

// The default stop words, in the order the engine has always listed them.
constexpr std::array<const char*, 22> kDefaultStopWords = {
    "A",  "AN",   "AND", "BE",   "FOR",  "HOW",  "IN",   "IS",    "IT",  "OF",  "ON",
    "OR", "THAT", "THE", "THIS", "TO",   "WAS",  "WHAT", "WHEN",  "WHICH", "WHY", "WILL"};

}  // namespace

void TDataEngine::SetTextIndexFilterCallback(void* ClientData, TTextIndexFilterCallback Callback) {
  text_index_filter_hook_ = {ClientData, Callback};
}

void TDataEngine::SetTextIndexTokenFilterCallback(void* ClientData,
                                                  TTextIndexTokenFilterCallback Callback) {
  text_index_token_filter_hook_ = {ClientData, Callback};
}

bool TDataEngine::TextIndexFilter(const std::string& TableName, const std::string& FieldName,
                                  std::string_view InText, std::string& OutText) {
  if (text_index_filter_hook_.Procedure == nullptr) return false;
  std::string text(InText);
  try {
    text_index_filter_hook_.Procedure(text_index_filter_hook_.ClientData, TableName, FieldName, text);
  } catch (...) {
    // A failing host filter leaves the text as it was.
    return false;
  }
  OutText = std::move(text);
  return true;
}

bool TDataEngine::TextIndexTokenFilter(const std::string& TableName, const std::string& FieldName,
                                       const std::string& TextIndexToken) {
  if (text_index_token_filter_hook_.Procedure == nullptr) return true;
  bool include = true;
  try {
    text_index_token_filter_hook_.Procedure(text_index_token_filter_hook_.ClientData, TableName,
                                            FieldName, TextIndexToken, include);
  } catch (...) {
    // A failing host filter keeps the word.
    return true;
  }
  return include;
}

void TDataEngine::BuildWordList(const std::string& TableName, const std::string& FieldName,
                                std::string_view WordBuffer, TLocaleStringList& WordList,
                                const TCharSet& SpaceChars, const TCharSet& IncludeChars,
                                bool Occurrences, bool PartialWords) {
  WordList.Clear();
  std::string word;
  std::size_t word_offset = 0;
  auto finish = [&] {
    if (word.empty()) return;
    if (TextIndexTokenFilter(TableName, FieldName, word)) {
      std::int32_t index = 0;
      if (WordList.Find(word, index)) {
        if (Occurrences) {
          WordList.SetObject(index, std::min(WordList.Objects(index) + 1, kMaxTextWordOccurrences));
        }
      } else {
        WordList.AddObject(word, Occurrences ? 1 : static_cast<std::int64_t>(word_offset));
      }
    }
    word.clear();
  };
  for (std::size_t i = 0; i < WordBuffer.size(); ++i) {
    const char c = WordBuffer[i];
    const auto code = static_cast<unsigned char>(c);
    const bool star = PartialWords && c == '*';
    if (SpaceChars.test(code) && !star) {
      finish();
      continue;
    }
    if ((IncludeChars.test(code) || star) && word.size() < kMaxTextWordLength) {
      if (word.empty()) word_offset = i;
      word.push_back(c);
    }
  }
  finish();
}

void DefaultTextIndexParams(TLocaleStringList& StopWordsList, TCharSet& TextSpaceChars,
                            TCharSet& TextIncludeChars) {
  StopWordsList.Clear();
  for (const char* word : kDefaultStopWords) StopWordsList.Add(word);
  TextSpaceChars = DefaultTextIndexSpaceChars();
  TextIncludeChars = DefaultTextIndexIncludeChars();
}

TCharSet DefaultTextIndexSpaceChars() {
  TCharSet set;
  for (int c = 1; c <= 32; ++c) set.set(static_cast<std::size_t>(c));
  for (int c = 33; c < 256; ++c) {
    if (IsWordBreakChar(static_cast<char>(c))) set.set(static_cast<std::size_t>(c));
  }
  return set;
}

TCharSet DefaultTextIndexIncludeChars() {
  TCharSet set;
  for (int c = 33; c < 256; ++c) {
    if (IsIdentChar(static_cast<char>(c))) set.set(static_cast<std::size_t>(c));
  }
  return set;
}

void TDataEngine::GetDefaultTextIndexParams(TLocaleStringList& StopWordsList, TCharSet& TextSpaceChars,
                                            TCharSet& TextIncludeChars) {
  DefaultTextIndexParams(StopWordsList, TextSpaceChars, TextIncludeChars);
}

TCharSet TDataEngine::GetDefaultTextIndexSpaceChars() { return DefaultTextIndexSpaceChars(); }

TCharSet TDataEngine::GetDefaultTextIndexIncludeChars() { return DefaultTextIndexIncludeChars(); }

}  // namespace vedrix
