// A table for the filter tests: Id (integer, primary key), I (integer,
// ascending index), W (smallint, descending index), S (string 10,
// case-sensitive index), U (string 10, case-insensitive index), F (float,
// ascending index; zeros stored as 0.0 and as -0.0), B (boolean, no index).
// Rows are inserted through the cursor; NULLs everywhere but Id. The
// reference for a filter is a callback filter that evaluates the same text
// on every record; a local cursor on the same table (the tested cursor
// itself in the local run) evaluates it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cursor_fixture.h"
#include "engine/cursor/filter_expression.h"
#include "engine/cursor/record_layout.h"
#include "engine/expr/builder.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/operators.h"
#include "engine/expr/parser.h"
#include "engine/expr/verifier.h"

namespace vedrix::filter_testing {

using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;

inline constexpr std::uint16_t kId = 1, kI = 2, kW = 3, kS = 4, kU = 5, kF = 6, kB = 7;

// Texts with shared prefixes, umlauts and case variants (Windows-1252).
inline const std::vector<std::string>& SampleTexts() {
  static const std::vector<std::string> texts = {
      "Ab", "Abc", "abc", "ABC", "Abd", "Abz", "B", "b", "Ba", "M\xFCller", "Muller", "Mueller",
      "M\xDC" "LLER", "\xC4rger", "Arger", "Zo\xEB", "zz", "Ab_", "A%c", "a b"};
  return texts;
}

class FilterTest : public CursorTest {
 protected:
  void CreateFilterTable(const std::string& name, std::int32_t locale) {
    TIndexSlots slots;
    slots[0] = Index("", {kId}, true);
    slots[1] = Index("ByI", {kI});
    slots[2] = Index("ByW", {kW});
    slots[2].KeyDescendingFields[0] = true;
    slots[2].KeyDescending = true;
    slots[3] = Index("ByS", {kS});
    slots[4] = Index("ByU", {kU});
    slots[4].KeyCaseInsensitive = true;
    slots[5] = Index("ByF", {kF});
    TTableParams params;
    params.LocaleID = locale;
    params.IndexPageSize = 1024;
    CreateTable(name,
                Numbered({Field("Id", dtINTEGER), Field("I", dtINTEGER), Field("W", dtSMALLINT),
                          Field("S", dtSTRING, 10), Field("U", dtSTRING, 10), Field("F", dtFLOAT),
                          Field("B", dtBOOLEAN)}),
                5, slots, params);
    cursor_.reset(NewCursor(name));
    cursor_->OpenCursor();
    record_.assign(cursor_->Layout().RecordSize(), 0);
  }

  // A random row; every field but Id NULL now and then.
  void FillRandomRow(std::mt19937& rng, std::int32_t id) {
    cursor_->ClearRecord(record_.data());
    cursor_->Layout().PutField(kId, record_.data(), &id);
    auto maybe = [&](int percent) { return static_cast<int>(rng() % 100) >= percent; };
    if (maybe(10)) {
      std::int32_t i = static_cast<std::int32_t>(rng() % 41) - 20;
      if (rng() % 50 == 0) i = (rng() % 2) ? 2147483647 : -2147483647 - 1;
      cursor_->Layout().PutField(kI, record_.data(), &i);
    }
    if (maybe(10)) {
      std::int16_t w = static_cast<std::int16_t>(static_cast<int>(rng() % 21) - 10);
      cursor_->Layout().PutField(kW, record_.data(), &w);
    }
    const auto& texts = SampleTexts();
    if (maybe(10)) cursor_->Layout().PutField(kS, record_.data(), texts[rng() % texts.size()].c_str());
    if (maybe(10)) cursor_->Layout().PutField(kU, record_.data(), texts[rng() % texts.size()].c_str());
    if (maybe(10)) {
      double f = static_cast<double>(static_cast<int>(rng() % 200) - 100) / 4.0;
      if (f == 0.0 && id % 2 == 1) f = -0.0;  // both zeros, one key
      cursor_->Layout().PutField(kF, record_.data(), &f);
    }
    if (maybe(10)) {
      std::int16_t b = static_cast<std::int16_t>(rng() % 2);
      cursor_->Layout().PutField(kB, record_.data(), &b);
    }
  }

  void InsertRandomRows(std::mt19937& rng, std::int32_t count) {
    for (std::int32_t n = 0; n < count; ++n) {
      FillRandomRow(rng, next_id_++);
      cursor_->AppendRecord(record_.data());
    }
  }

  std::int32_t IdOf(const std::uint8_t* record) {
    std::int32_t id = 0;
    bool blank = true;
    cursor_->Layout().GetField(kId, record, &id, blank);
    return blank ? -1 : id;
  }

  // The Ids `cursor` (cursor_ unless given) shows, in index order.
  std::vector<std::int32_t> VisibleIds(TCursorInterface* cursor = nullptr) {
    if (cursor == nullptr) cursor = cursor_.get();
    std::vector<std::int32_t> ids;
    std::vector<std::uint8_t> buffer(cursor->Layout().RecordSize(), 0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0) ids.push_back(IdOf(buffer.data()));
    return ids;
  }

  // The filter text evaluated on every record by a callback filter.
  struct TReference {
    TExpTokenPtr Tree;
    TLocalDataCursor* Cursor = nullptr;
    std::int32_t Locale = 0;
  };
  static bool ResolveField(void* client, TExpToken* token) {
    auto* cursor = static_cast<TLocalDataCursor*>(client);
    const TFieldDefinition* d = cursor->Layout().GetPhysicalFieldDefinitionByName(token->FFieldName);
    if (d == nullptr) return false;
    token->FFieldNumber = d->FieldNum;
    token->FDataType = d->DataType;
    token->FSubType = d->SubType;
    token->SetDataSize(d->DataSize);
    token->FDataDecimals = d->DataDecimals;
    return true;
  }
  static bool EvaluateReference(void* client, std::int32_t, const std::uint8_t* record, std::int32_t) {
    auto* ref = static_cast<TReference*>(client);
    EvaluateExpToken(ref->Tree.get(), record, static_cast<TCursorInterface*>(ref->Cursor), GetFilterFieldValue, ref->Locale);
    return ExpTokenIsTrue(*ref->Tree);
  }
  std::unique_ptr<TReference> MakeReference(const std::string& text, bool case_insensitive = false) {
    auto ref = std::make_unique<TReference>();
    ref->Cursor = &LocalTwin(*cursor_);
    ref->Locale = ref->Cursor->DataTable()->Headers().LocaleID();
    TExpressionParser parser;
    parser.SetExpression(text, 1, 1);
    parser.NextToken();
    TExpTokenPtr parsed = parser.ParseWholeExpression(kFilterParseOptions);
    TExpressionVerifier verifier;
    verifier.SetFieldCallback(ref->Cursor, ResolveField);
    verifier.VerifyExpression(parsed.get(), true, true);
    ref->Tree = BuildEvaluationTree(parsed.get(), static_cast<TCursorInterface*>(ref->Cursor), GetFilterFieldValue, ref->Locale,
                                    case_insensitive, false);
    return ref;
  }

  // The Ids that the reference keeps (every other filter dropped).
  std::vector<std::int32_t> ReferenceIds(const std::string& text, bool case_insensitive = false) {
    auto ref = MakeReference(text, case_insensitive);
    TLocalDataCursor& local = *ref->Cursor;
    if (&local == cursor_.get()) {
      TFilter* f = local.AddFilter(ref.get(), EvaluateReference);
      local.ActivateFilter(f);
      std::vector<std::int32_t> ids = VisibleIds();
      local.DropFilter(f);
      return ids;
    }
    // The twin walks in cursor_'s index, with cursor_'s other filters gone.
    local.SetIndexPos(cursor_->IndexPos());
    TFilter* f = local.AddFilter(ref.get(), EvaluateReference);
    local.ActivateFilter(f);
    std::vector<std::int32_t> ids = VisibleIds(&local);
    local.DropFilter(f);
    return ids;
  }

  std::unique_ptr<TCursorInterface> cursor_;
  std::vector<std::uint8_t> record_;
  std::int32_t next_id_ = 1;
};

}  // namespace vedrix::filter_testing
