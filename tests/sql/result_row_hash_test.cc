// The result-row hash: equal visible values hash alike whatever bytes lie
// behind a string's terminator or in hidden columns, the hash is the one the
// result cursor stores, and a BLOB column is refused.
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/cursor/record_layout.h"
#include "engine/sql/result_row_hash.h"

#include "engine/core/record_buffer.h"
#include "engine/lib/error_codes.h"
#include "engine/sql/data_query.h"
#include "sql/select_test_util.h"

namespace vedrix {
namespace {

using select_testing::SelectTest;

class ResultRowHashTest : public SelectTest {
 protected:
  // A result-set table: n INTEGER, s STRING(10), a hidden INTEGER and,
  // with `blob`, a memo.
  std::unique_ptr<TLocalDataCursor> ResultTable(const std::string& name, bool blob) {
    std::vector<TFieldDefinition> fields(blob ? 4 : 3);
    fields[0].FieldName = "n";
    fields[0].DataType = dtINTEGER;
    fields[1].FieldName = "s";
    fields[1].DataType = dtSTRING;
    fields[1].Length = 10;
    fields[2].FieldName = "h";
    fields[2].DataType = dtINTEGER;
    fields[2].Hidden = true;
    if (blob) {
      fields[3].FieldName = "m";
      fields[3].DataType = dtBLOB;
      fields[3].SubType = stMEMO;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
    TIndexSlots slots{};
    auto cursor = std::make_unique<TLocalDataCursor>(*directory_);
    cursor->SetTableName(name);
    cursor->SetExclusive(true);
    cursor->SetResultSet(true);
    cursor->CreateTable(TTableParams{}, fields, 0, slots, TCreateTableOptions{.OpenAfterCreate = true});
    return cursor;
  }

  std::vector<std::uint8_t> Row(TLocalDataCursor& cursor, std::int32_t n, const char* s, std::int32_t h) {
    std::vector<std::uint8_t> row(cursor.Layout().RecordSize());
    cursor.InitRecord(row.data());
    std::uint8_t value[16] = {};
    EncodeInt32(value, n);
    cursor.Layout().PutField(1, row.data(), value);
    cursor.Layout().PutField(2, row.data(), s);
    EncodeInt32(value, h);
    cursor.Layout().PutField(3, row.data(), value);
    return row;
  }
};

TEST_F(ResultRowHashTest, EqualVisibleValuesHashAlikeAndMatchTheStoredHash) {
  auto cursor = ResultTable("r", false);
  TDataQuery query(&Local());
  TResultRowHasher hasher(query, *cursor, "DISTINCT");
  std::vector<std::uint8_t> a = Row(*cursor, 7, "abc", 1);
  std::vector<std::uint8_t> b = Row(*cursor, 7, "abc", 99);
  // Bytes after the terminator are left over from an earlier longer value.
  const TFieldDefinition& s = *cursor->Layout().GetFieldDefinitionByPos(2);
  b[s.Offset + 1 + 5] = 'x';
  std::vector<std::uint8_t> c = Row(*cursor, 7, "abd", 1);
  std::vector<std::uint8_t> d = Row(*cursor, 8, "abc", 1);
  EXPECT_EQ(hasher.Hash(a.data()), hasher.Hash(b.data()));
  EXPECT_NE(hasher.Hash(a.data()), hasher.Hash(c.data()));
  EXPECT_NE(hasher.Hash(a.data()), hasher.Hash(d.data()));
  // A NULL differs from a value whose bytes are zeros.
  std::vector<std::uint8_t> zero_n = Row(*cursor, 0, "abc", 1);
  std::vector<std::uint8_t> null_n = Row(*cursor, 0, "abc", 1);
  cursor->Layout().PutField(1, null_n.data(), nullptr);
  EXPECT_NE(hasher.Hash(null_n.data()), hasher.Hash(zero_n.data()));

  const TMD5Digest expected = hasher.Hash(b.data());
  hasher.Store(b.data());
  EXPECT_EQ(0, std::memcmp(b.data() + kRecordHashOffset, expected.data(), kMD5DigestSize));
  cursor->AppendRecord(b.data());
  EXPECT_EQ(0, std::memcmp(TLocalCursorTestAccess(*cursor).CurrentRecordBuffer() + kRecordHashOffset, expected.data(),
                           kMD5DigestSize));
}

TEST_F(ResultRowHashTest, AVisibleBlobColumnIsRefused) {
  auto cursor = ResultTable("b", true);
  TDataQuery query(&Local());
  try {
    TResultRowHasher hasher(query, *cursor, "UNION");
    ADD_FAILURE() << "a BLOB column was accepted";
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VEDRIX_SQLEXEC);
    EXPECT_NE(e.ErrorMessage().find("BLOB column m cannot be compared for UNION"), std::string::npos)
        << e.ErrorMessage();
  }
}

}  // namespace
}  // namespace vedrix
