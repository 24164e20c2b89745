// TEXTSEARCH and TEXTOCCURS: per value (the evaluator asks the cursor
// through TExpTableFunctionSource) and, for a filter condition
// TEXTSEARCH(words IN field) on a field of the full-text index, through the
// index's word keys. Both paths split the search text and the value under
// the same word rules and skip stop words on both sides, so that they give
// the same records.
#include <algorithm>
#include <cstring>

#include "engine/core/data_table.h"
#include "engine/cursor/filter_evaluation.h"
#include "engine/cursor/full_text.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/text_index.h"
#include "engine/expr/operators.h"

namespace vedrix {

namespace {

bool IsPrefixWord(const std::string& word) { return !word.empty() && word.back() == '*'; }

// The text of a constant node: empty for NULL, else up to its zero byte.
std::string ConstantText(const TExpToken& node) {
  if (node.FIsNull || node.Value() == nullptr) return {};
  const auto* text = reinterpret_cast<const char*>(node.Value());
  return std::string(text, ::strnlen(text, static_cast<std::size_t>(std::max(node.ValueBufferSize(), 0))));
}

}  // namespace

// ---------------------------------------------------------------------------
// One value

bool TFullText::Search(const std::string& FieldName, std::string_view SearchWords, std::string_view Value) {
  TLocaleStringList search;
  BuildWordList(FieldName, true, false, search, SearchWords);
  TLocaleStringList words;
  TTextIndex(cursor_).FieldWords(FieldName, Value, words);
  return cursor_.text_.ContainsAll(search, words);
}

std::int32_t TFullText::Occurs(const std::string& FieldName, std::string_view SearchWords, std::string_view Value) {
  TLocaleStringList search;
  BuildWordList(FieldName, true, false, search, SearchWords);
  TLocaleStringList words;
  TTextIndex(cursor_).FieldWords(FieldName, Value, words, true);
  return cursor_.text_.CountOccurrences(search, words);
}

bool TLocalDataCursor::ExpTextSearch(std::uint16_t /*field_number*/, const std::string& field_name,
                                     std::string_view words, std::string_view value) {
  return FDataTable != nullptr && TFullText(*this).Search(field_name, words, value);
}

std::uint16_t TLocalDataCursor::ExpTextOccurs(std::uint16_t /*field_number*/, const std::string& field_name,
                                              std::string_view words, std::string_view value) {
  if (FDataTable == nullptr) return 0;
  return static_cast<std::uint16_t>(std::min(TFullText(*this).Occurs(field_name, words, value), 65535));
}

// ---------------------------------------------------------------------------
// Filter conditions through the index

bool TFilterEvaluation::AnalyzeTextSearch(const TExpToken& node, const TFieldDefinition*& field,
                                          std::string& words) {
  // TEXTSEARCH(...) = TRUE, the form a bare TEXTSEARCH condition takes; a
  // TEXTSEARCH compared any other way is evaluated record by record.
  if (node.FTokenType != etBINARY || node.FTokenOperator != eoEQ) return false;
  const TExpToken* call = node.LeftExpToken();
  const TExpToken* truth = node.RightExpToken();
  if (call == nullptr || truth == nullptr || call->FTokenType != etFUNC ||
      call->FTokenOperator != eoTEXTSEARCH) {
    return false;
  }
  if (truth->FTokenType != etCONST || truth->FDataType != dtBOOLEAN || truth->FIsNull ||
      !ExpTokenIsTrue(*truth)) {
    return false;
  }
  const TExpToken* search = call->GetArgumentExpToken(0);
  const TExpToken* column = call->GetArgumentExpToken(1);
  if (search == nullptr || column == nullptr || search->FTokenType != etCONST || column->FTokenType != etFIELD) {
    return false;
  }
  field = cursor_.Layout().GetPhysicalFieldDefinitionByNumber(column->FFieldNumber);
  if (field == nullptr || field->ExpressionField || !TFullText(cursor_).FieldHasIndex(field->FieldNum)) return false;
  words = ConstantText(*search);
  return true;
}

namespace {

// The key range of one search word in field `field`: the word's keys, or
// with a trailing "*" the keys of every word it begins.
void WordRange(const TIndexTree& tree, std::int32_t locale, std::uint16_t field, const std::string& word,
               std::vector<std::uint8_t>& begin, std::vector<std::uint8_t>& end) {
  const bool prefix = IsPrefixWord(word);
  const std::string text = prefix ? word.substr(0, word.size() - 1) : word;
  begin = BuildTextWordKey(locale, field, text, 0);
  const std::int32_t length =
      prefix ? kTextKeyWordOffset + std::min<std::int32_t>(static_cast<std::int32_t>(text.size()), kTextKeyWordSize)
             : kTextKeyRecordIDOffset;
  end = begin;
  tree.FillKeyLow(begin.data(), length);
  tree.FillKeyHigh(end.data(), length);
}

}  // namespace

void TFilterEvaluation::SetBitmapForTextSearch(TDataBitmap& bitmap, const TFieldDefinition& field,
                                               std::string_view words, TExpToken& node) {
  TDataTable& table = *cursor_.FDataTable;
  TFullText full_text(cursor_);
  TLocaleStringList search;
  full_text.BuildWordList(field.FieldName, true, false, search, words);
  TIndexTree tree(table, kTextIndexSlot, &cursor_);
  bool first = true;
  bool prefixes = false;
  for (const std::string& word : search.Texts()) {
    if (full_text.IsStopWord(word)) continue;
    prefixes = prefixes || IsPrefixWord(word);
    std::vector<std::uint8_t> begin;
    std::vector<std::uint8_t> end;
    WordRange(tree, table.Headers().LocaleID(), field.FieldNum, word, begin, end);
    TDataBitmap marked;
    marked.SetBitCount(bitmap.BitCount());
    tree.SetBitsUpToKey(begin.data(), end.data(), marked);
    if (first) {
      bitmap.Assign(marked);
      first = false;
    } else {
      bitmap.AndBits(marked);
    }
  }
  if (first) {
    // No word left to search for: true for every record.
    MarkLiveRecords(bitmap);
    return;
  }
  // Under a collation a prefix range may hold words that a prefix compare
  // of the value's words does not accept (characters that sort as two):
  // the candidates are checked record by record.
  if (prefixes && table.Headers().LocaleID() != 0) ScanIntoBitmap(bitmap, node, true);
}

std::int32_t TFilterEvaluation::GetTextSearchOptimizationCount(const TFieldDefinition& field,
                                                               std::string_view words) {
  TDataTable& table = *cursor_.FDataTable;
  TIndexTree tree(table, kTextIndexSlot, &cursor_);
  // The full-text index keeps no key statistics: nothing to count.
  if (tree.NoKeyStatistics()) return 0;
  TFullText full_text(cursor_);
  TLocaleStringList search;
  full_text.BuildWordList(field.FieldName, true, false, search, words);
  std::int32_t smallest = -1;
  for (const std::string& word : search.Texts()) {
    if (full_text.IsStopWord(word)) continue;
    std::vector<std::uint8_t> begin;
    std::vector<std::uint8_t> end;
    WordRange(tree, table.Headers().LocaleID(), field.FieldNum, word, begin, end);
    std::int32_t count = 0;
    if (tree.CompareKeys(begin.data(), end.data()) <= 0) {
      tree.SetBeginKey(begin.data());
      tree.SetEndKey(end.data());
      tree.ActivateRange();
      tree.CalculateRangeSequenceNumbers();
      count = tree.RangeRecordCount();
      tree.ClearRange();
    }
    smallest = smallest < 0 ? count : std::min(smallest, count);
  }
  return std::max(smallest, 0);
}

}  // namespace vedrix
