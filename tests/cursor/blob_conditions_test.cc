// Memos and BLOBs in expressions over a cursor's records: filters whose
// conditions read them (IS NULL, LENGTH, comparisons), the field reader the
// SQL engine evaluates rows with, and computed fields of a mapping that read
// them - for every BLOB kind: memo, binary, graphic, and compressed memo
// and binary, values that span several BLOB blocks among them. In the
// remote run the cursor is a client of a loopback server: filters are
// evaluated there, the field reader and the computed fields read through
// the remote cursor.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter_expression.h"
#include "engine/cursor/record_layout.h"
#include "engine/expr/builder.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/operators.h"
#include "engine/expr/parser.h"
#include "engine/expr/verifier.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using Record = std::vector<std::uint8_t>;

constexpr std::uint16_t kId = 1, kNote = 2, kBin = 3, kPic = 4, kNoteZ = 5, kBinZ = 6;

// A value with zero bytes inside, longer than one block.
std::string Bytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = (i % 7 == 3) ? '\0' : static_cast<char>('A' + (x >> 16) % 26);
  }
  return bytes;
}

// One row of People; nullopt leaves a BLOB null.
struct TRow {
  std::int32_t Id = 0;
  std::optional<std::string> Note, Bin, Pic, NoteZ, BinZ;
};

const std::string kLongNote = std::string(300, 'z') + "end";

// Row 1 sets every BLOB (values over several 64-byte blocks), row 2 none,
// row 3 short values whose binary and graphic are equal.
const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = {
      {1, "hello world", Bytes(200, 1), "GIF89a picture", kLongNote, Bytes(500, 2)},
      {2, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {3, "other", "same", "same", "short", "x"},
  };
  return rows;
}

// People: Id (integer, primary key), Note (memo), Bin (binary), Pic
// (graphic), NoteZ (memo, compressed), BinZ (binary, compressed); BLOB
// blocks of 64 bytes.
class BlobConditionsTest : public CursorTest {
 protected:
  void SetUp() override {
    std::vector<TFieldDefinition> fields =
        Numbered({Field("Id", dtINTEGER), Field("Note", dtBLOB, 0, stMEMO), Field("Bin", dtBLOB, 0, stNONE),
                  Field("Pic", dtBLOB, 0, stGRAPHIC), Field("NoteZ", dtBLOB, 0, stMEMO),
                  Field("BinZ", dtBLOB, 0, stNONE)});
    fields[kNoteZ - 1].Compression = 6;
    fields[kBinZ - 1].Compression = 6;
    TIndexSlots indexes{};
    indexes[0] = Index("", {kId}, true);
    TTableParams params;
    params.BlobBlockSize = 64;
    CreateTable("People", fields, 0, indexes, params);
    cursor_.reset(NewCursor("People"));
    cursor_->OpenCursor();
    for (const TRow& row : Rows()) {
      Record r(cursor_->Layout().RecordSize(), 0);
      cursor_->InitRecord(r.data());
      cursor_->Layout().PutField(kId, r.data(), &row.Id);
      const std::pair<std::uint16_t, const std::optional<std::string>*> blobs[] = {
          {kNote, &row.Note}, {kBin, &row.Bin}, {kPic, &row.Pic}, {kNoteZ, &row.NoteZ}, {kBinZ, &row.BinZ}};
      for (const auto& [field, value] : blobs) {
        if (!value->has_value()) continue;
        cursor_->OpenBlob(field, r.data(), 2);
        cursor_->PutBlob(field, r.data(), 0, (*value)->data(), static_cast<std::int32_t>((*value)->size()));
      }
      cursor_->AppendRecord(r.data());
    }
  }

  std::vector<std::int32_t> VisibleIds() {
    std::vector<std::int32_t> ids;
    Record r(cursor_->Layout().RecordSize(), 0);
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(r.data()) == 0) ids.push_back(DecodeInt32(r.data() + 1 + FieldOffset(kId)));
    return ids;
  }
  std::int32_t FieldOffset(std::uint16_t field) { return cursor_->Layout().GetFieldDefinitionByPos(field)->Offset; }

  // The Ids a filter of `text` keeps.
  std::vector<std::int32_t> FilteredIds(const std::string& text) {
    TAddFilterParams params;
    params.FilterExpr = text;
    TFilter* filter = cursor_->AddFilter(params);
    cursor_->ActivateFilter(filter);
    std::vector<std::int32_t> ids = VisibleIds();
    cursor_->DropFilter(filter);
    return ids;
  }

  // `text` parsed, checked and built against the cursor's fields, its
  // columns read by the filters' field reader.
  TExpTokenPtr Tree(const std::string& text) {
    TExpressionParser parser;
    parser.SetExpression(text, 1, 1);
    parser.NextToken();
    TExpTokenPtr parsed = parser.ParseWholeExpression(kFilterParseOptions);
    TExpressionVerifier verifier;
    verifier.SetFieldCallback(dynamic_cast<TDataCursor*>(cursor_.get()), ResolveFilterField);
    verifier.VerifyExpression(parsed.get(), true, true);
    return BuildEvaluationTree(parsed.get(), cursor_.get(), GetFilterFieldValue, 0, false, false);
  }

  std::unique_ptr<TCursorInterface> cursor_;
};

// Conditions over every BLOB kind and the Ids (1 all set, 2 all null, 3
// short values) that pass them.
struct TCondition {
  const char* Text;
  std::vector<std::int32_t> Ids;
};
const std::vector<TCondition>& Conditions() {
  static const std::vector<TCondition> conditions = {
      {"Note IS NOT NULL", {1, 3}},
      {"Note IS NULL", {2}},
      {"Bin IS NOT NULL", {1, 3}},
      {"Bin IS NULL", {2}},
      {"Pic IS NOT NULL", {1, 3}},
      {"NoteZ IS NOT NULL", {1, 3}},
      {"BinZ IS NOT NULL", {1, 3}},
      {"BinZ IS NULL", {2}},
      {"LENGTH(Note) = 11", {1}},
      {"LENGTH(NoteZ) = 303", {1}},
      {"LENGTH(NoteZ) < 10", {2, 3}},  // a NULL memo's text is empty
      {"Note = 'other'", {3}},
      {"Note > 'm'", {3}},
      {"Note LIKE 'hello%'", {1}},
      {"NoteZ LIKE '%zend'", {1}},
      {"UPPER(NoteZ) = 'SHORT'", {3}},
      // A binary or graphic value compares with NULL only; NULL equals NULL.
      {"Bin = NULL", {2}},
      {"Pic <> NULL", {1, 3}},
      {"BinZ = NULL OR Id = 1", {1, 2}},
      {"Note IS NOT NULL AND Id > 2", {3}},
      {"Bin IS NULL OR Id = 3", {2, 3}},
      // The conditional functions hand a memo on whole, also beside a
      // string constant longer than the memo's handle (row 2: NULL = NULL).
      {"NULLIF(NoteZ, 'zzzzzzzzzz') = NoteZ", {1, 2, 3}},
      {"LENGTH(NULLIF(NoteZ, 'zzzzzzzzzz')) = 303", {1}},
      {"COALESCE(NoteZ, 'zzzzzzzzzz') = NoteZ", {1, 3}},
      {"LENGTH(IF(Id = 1, NoteZ, 'zzzzzzzzzz')) = 303", {1}},
      {"LENGTH(IFNULL(Note, 'zzzzzzzzzz', NoteZ)) = 303", {1}},
      {"LENGTH(CASE WHEN Id = 3 THEN 'zzzzzzzzzz' ELSE NoteZ END) = 303", {1}},
  };
  return conditions;
}

TEST_F(BlobConditionsTest, FiltersReadEveryBlobKindWhole) {
  for (const TCondition& c : Conditions()) {
    EXPECT_EQ(FilteredIds(c.Text), c.Ids) << c.Text;
  }
  // A filter over a record whose BLOB the cursor holds open sees the
  // value as stored; the open one stays open and unchanged.
  Record r(cursor_->Layout().RecordSize(), 0);
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->GetNextRecord(r.data()), 0);
  const std::int32_t size = cursor_->OpenBlob(kBin, r.data(), 1);
  EXPECT_EQ(FilteredIds("Bin IS NOT NULL AND LENGTH(Note) = 11"), std::vector<std::int32_t>{1});
  std::string value(static_cast<std::size_t>(size), '\0');
  EXPECT_EQ(cursor_->GetBlob(kBin, r.data(), 0, value.data(), size), size);
  EXPECT_EQ(value, *Rows()[0].Bin);
  cursor_->FreeBlob(kBin, r.data());
}

TEST_F(BlobConditionsTest, TheFieldReaderGivesTheWholeValueAndLeavesTheRecordAlone) {
  // The reader the SQL engine evaluates rows with, on the cursor's own
  // records (through the remote cursor in the remote run).
  for (const TCondition& c : Conditions()) {
    TExpTokenPtr tree = Tree(c.Text);
    std::vector<std::int32_t> ids;
    Record r(cursor_->Layout().RecordSize(), 0);
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(r.data()) == 0) {
      const Record before = r;
      EvaluateExpToken(tree.get(), r.data(), cursor_.get(), GetFilterFieldValue, 0);
      if (ExpTokenIsTrue(*tree)) ids.push_back(DecodeInt32(r.data() + 1 + FieldOffset(kId)));
      EXPECT_EQ(r, before) << c.Text;
    }
    EXPECT_EQ(ids, c.Ids) << c.Text;
  }
  // The column's node holds the value: a memo as text with its zero, a
  // binary value with its zero bytes, a null memo as an empty text.
  struct TColumnCase {
    std::uint16_t Field;
    std::size_t Row;
    std::optional<std::string> Value;  // nullopt: NULL
    std::int32_t Size;
  };
  const TColumnCase columns[] = {
      {kNote, 0, "hello world", 12},      {kNoteZ, 0, kLongNote, 304},   {kBin, 0, Rows()[0].Bin, 200},
      {kBinZ, 0, Rows()[0].BinZ, 500},    {kPic, 2, "same", 4},           {kNote, 1, std::nullopt, 1},
      {kBin, 1, std::nullopt, 0},
  };
  for (const TColumnCase& c : columns) {
    const TFieldDefinition& d = *cursor_->Layout().GetPhysicalFieldDefinitionByNumber(c.Field);
    TExpToken column;
    column.FTokenType = etFIELD;
    column.FFieldNumber = c.Field;
    column.FDataType = dtBLOB;
    column.FSubType = d.SubType;
    Record r(cursor_->Layout().RecordSize(), 0);
    ASSERT_TRUE(cursor_->SetToRecordNumber(static_cast<std::int32_t>(c.Row) + 1));
    ASSERT_EQ(cursor_->GetCurrentRecord(r.data()), 0);
    ASSERT_TRUE(GetFilterFieldValue(static_cast<TCursorInterface*>(cursor_.get()), r.data(), &column));
    EXPECT_EQ(column.FIsNull, !c.Value.has_value()) << d.FieldName;
    EXPECT_EQ(column.DataSize(), c.Size) << d.FieldName;
    const std::string expected = c.Value.value_or("") + (d.SubType == stMEMO ? std::string(1, '\0') : "");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(column.Value()), expected.size()), expected) << d.FieldName;
  }
}

TEST_F(BlobConditionsTest, ComputedFieldsReadBlobsTheyRefer) {
  // (Through a server, computed fields are those of a live result: the SQL
  // suite's live results read them there and on the client.)
  VEDRIX_LOCAL_ONLY("a mapping of a table cursor is the client's own; the server's cursor keeps the table's records");
  // Id, Note and Bin as stored, and N = LENGTH(Note), Z = LENGTH(NoteZ),
  // HasBin = Bin IS NOT NULL, NoPic = Pic = NULL computed behind the
  // record.
  const TExpTokenPtr trees[] = {Tree("LENGTH(Note)"), Tree("LENGTH(NoteZ)"), Tree("Bin IS NOT NULL"),
                                Tree("Pic = NULL")};
  std::vector<TFieldDefinition> mapping;
  for (std::uint16_t pos : {kId, kNote, kBin}) mapping.push_back(*cursor_->Layout().GetFieldDefinitionByPos(pos));
  mapping.push_back(Field("N", dtINTEGER));
  mapping.push_back(Field("Z", dtINTEGER));
  mapping.push_back(Field("HasBin", dtBOOLEAN));
  mapping.push_back(Field("NoPic", dtBOOLEAN));
  for (std::size_t i = 0; i < mapping.size(); ++i) mapping[i].FieldNum = static_cast<std::uint16_t>(i + 1);
  for (std::size_t i = 3; i < mapping.size(); ++i) {
    mapping[i].ExpressionField = true;
    mapping[i].ExpressionTokens = trees[i - 3].get();
  }
  cursor_->SetFieldMapping(mapping);

  auto text = [&](const Record& r, std::int32_t pos) -> std::string {
    std::uint8_t value[8] = {};
    bool blank = true;
    cursor_->Layout().GetField(pos, r.data(), value, blank);
    if (blank) return "NULL";
    if (cursor_->Layout().GetFieldDefinitionByPos(pos)->DataType == dtBOOLEAN) return value[0] ? "T" : "F";
    return std::to_string(DecodeInt32(value));
  };
  std::vector<std::string> rows;
  Record r(cursor_->Layout().RecordSize(), 0);
  cursor_->SetToBegin();
  while (cursor_->GetNextRecord(r.data()) == 0) {
    // Computed again on the caller's record (what an edit of a stored
    // field does), through the cursor's BLOB access.
    const Record stored = r;
    std::fill(r.begin() + cursor_->TableInfo().RecordSize, r.end(), 0);
    cursor_->Layout().CalculateExpressionFields(r.data());
    EXPECT_TRUE(std::equal(r.begin(), r.begin() + cursor_->TableInfo().RecordSize, stored.begin()));
    rows.push_back(text(r, 1) + "|" + text(r, 4) + "|" + text(r, 5) + "|" + text(r, 6) + "|" + text(r, 7));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"1|11|303|T|F", "2|0|0|F|T", "3|5|5|T|F"}));
}

TEST_F(BlobConditionsTest, FilterErrorsNameTheTableAndThePlace) {
  std::string message;
  EXPECT_EQ(CodeOf([&] { FilteredIds("Id + 1"); }, &message), VEDRIX_INVALIDFILTER);
  EXPECT_NE(message.find("'People'"), std::string::npos) << message;
  EXPECT_NE(message.find("must be a boolean expression"), std::string::npos) << message;
  EXPECT_EQ(message.find("line 0"), std::string::npos) << message;
}

}  // namespace
}  // namespace vedrix
