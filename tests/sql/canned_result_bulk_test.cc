// A canned result filled in bulk against the same result filled by ordinary
// inserts: the private result table of a statement takes the bulk road, the
// named table of SELECT ... INTO (other users may open it) the ordinary
// one. Both must hold the same records in the same slots, the same keys in
// every index and the same BLOB values, and the bulk result's trees must
// pass the tree check. The named table stores every record's hash; the
// private result stores the same hashes where DISTINCT or a merge reads
// them, and none (zeros) elsewhere.
#include "engine/cursor/record_layout.h"
#include "sql/select_test_util.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/core/data_table.h"
#include "engine/core/record_buffer.h"

namespace vedrix::select_testing {
namespace {

class CannedResultBulk : public SelectTest {
 protected:
  CannedResultBulk() {
    // items: 700 rows of about 60 bytes, more than one page of any result.
    CreateTable("items", {{"id"}, {"name", 12}, {"grp"}, {"note", 30}}, {{3}}, {1});
    std::vector<TValues> rows;
    for (int id = 1; id <= 700; ++id) {
      const int grp = (id * 7) % 11;
      rows.push_back({std::to_string(id), "n" + std::to_string((id * 37) % 101),
                      id % 13 == 0 ? std::nullopt : std::optional<std::string>(std::to_string(grp)),
                      "note " + std::to_string(id % 5)});
    }
    Insert("items", rows);
    CreateTable("groups", {{"grp"}, {"label", 10}}, {}, {1});
    std::vector<TValues> groups;
    for (int grp = 0; grp < 9; ++grp) groups.push_back({std::to_string(grp), "g" + std::to_string(8 - grp)});
    Insert("groups", groups);
    Sql("CREATE TABLE docs (id INTEGER, body MEMO, PRIMARY KEY (id))");
    TLocalDataCursor cursor(*directory_);
    cursor.SetTableName("docs");
    cursor.OpenCursor();
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
    for (int id = 1; id <= 12; ++id) {
      cursor.InitRecord(record.data());
      std::uint8_t v[4];
      EncodeInt32(v, id);
      cursor.Layout().PutField(1, record.data(), v);
      if (id % 4 != 0) {
        std::string body;
        for (int i = 0; i < id * 40; ++i) body += "word" + std::to_string(id) + " ";
        cursor.OpenBlob(2, record.data(), 2);
        cursor.PutBlob(2, record.data(), 0, body.data(), static_cast<std::int32_t>(body.size()));
      }
      cursor.AppendRecord(record.data());
    }
  }

  void Sql(const std::string& sql) {
    TQueryStatement statement(*directory_, execution_);
    statement.PrepareStatement(sql);
    TDataCursorBase* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, TStatementParameters{}, false, plan);
  }

  static TLocalDataCursor* Run(TQueryStatement& statement, const std::string& sql) {
    statement.SetWantLiveResult(false);
    statement.PrepareStatement(sql);
    TDataCursorBase* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, TStatementParameters{}, false, plan);
    return dynamic_cast<TLocalDataCursor*>(result);
  }

  // Each record of the index at `pos`, in its order: the slot number, the
  // stored image and the values of its BLOB fields.
  // `WithHash` false: the record's hash bytes are taken as zeros.
  static std::vector<std::string> Walk(TLocalDataCursor& cursor, std::uint8_t pos, bool WithHash = true) {
    std::vector<std::string> out;
    cursor.SetIndexPos(pos);
    cursor.SetToBegin();
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
    while (cursor.GetNextRecord(record.data()) == 0) {
      if (!WithHash) std::fill_n(record.begin() + kRecordHashOffset, kMD5DigestSize, 0);
      std::string line = std::to_string(cursor.PhysicalRecordNumber()) + ":";
      line.append(reinterpret_cast<const char*>(record.data()), cursor.DataTable()->Headers().RecordSize());
      for (std::int32_t f = 1; f <= cursor.Layout().FieldCount(); ++f) {
        const TFieldDefinition* d = cursor.Layout().GetFieldDefinitionByPos(f);
        if (d->DataType != dtBLOB) continue;
        bool blank = true;
        cursor.Layout().GetField(f, record.data(), nullptr, blank);
        if (blank) {
          line += "|null";
          continue;
        }
        const std::int32_t size = cursor.OpenBlob(static_cast<std::uint16_t>(f), record.data(), 1);
        std::string value(static_cast<std::size_t>(size), '\0');
        cursor.GetBlob(static_cast<std::uint16_t>(f), record.data(), 0, value.data(), size);
        cursor.FreeBlob(static_cast<std::uint16_t>(f), record.data());
        line += "|" + value;
      }
      out.push_back(line);
    }
    return out;
  }

  // Runs `select` as a canned result and as SELECT ... INTO `copy` and
  // compares the two tables.
  void ExpectSameAsOrdinaryFill(const std::string& select, const std::string& into, bool empty, bool hashed) {
    SCOPED_TRACE(select);
    TQueryStatement ordinary(*directory_, execution_);
    TLocalDataCursor& reference = *Run(ordinary, into);
    TQueryStatement bulk(*directory_, execution_);
    // The second execution fills the result table its first one emptied.
    Run(bulk, select);
    TLocalDataCursor& result = *Run(bulk, select);
    ASSERT_TRUE(result.DataTable()->Temporary());
    ASSERT_FALSE(reference.DataTable()->Temporary());
    const std::int32_t rows = reference.RecordCount();
    EXPECT_EQ(result.RecordCount(), rows);
    EXPECT_EQ(rows == 0, empty);
    ASSERT_EQ(result.IndexCount(), reference.IndexCount());
    EXPECT_EQ(result.DataTable()->Headers().GetLastRecordID(), reference.DataTable()->Headers().GetLastRecordID());
    for (std::uint8_t pos = 0; pos <= result.IndexCount(); ++pos) {
      EXPECT_EQ(Walk(result, pos), Walk(reference, pos, hashed)) << "index " << int(pos);
      TIndexTree tree(*result.DataTable(), pos);
      EXPECT_TRUE(tree.VerifyTree(rows)) << "index " << int(pos);
    }
    EXPECT_EQ(Walk(result, kPhysicalOrder), Walk(reference, kPhysicalOrder, hashed));
  }
};

struct TShape {
  const char* Columns;  // the select list
  const char* Rest;     // FROM and what follows
  bool Empty = false;
  bool Hashed = false;  // the private result stores its rows' hashes
};

TEST_F(CannedResultBulk, EveryShapeMatchesTheOrdinaryFill) {
  const TShape shapes[] = {
      {"*", "FROM items WHERE grp < 3"},
      {"*", "FROM items"},  // more than a page of result rows
      {"*", "FROM items WHERE id < 0", true, false},
      {"id, name", "FROM items ORDER BY name DESC, id"},
      {"id, name, grp", "FROM items ORDER BY grp, name"},
      {"DISTINCT grp, note", "FROM items", false, true},
      {"grp, COUNT(*), SUM(id), MAX(name)", "FROM items GROUP BY grp"},
      {"COUNT(*), AVG(id)", "FROM items WHERE grp = 4"},
      {"i.id, g.label", "FROM items i, groups g WHERE i.grp = g.grp ORDER BY g.label, i.id"},
      {"i.id, g.label", "FROM items i LEFT OUTER JOIN groups g ON i.grp = g.grp"},
      {"id", "FROM items WHERE grp IN (SELECT grp FROM groups WHERE label < 'g4')"},
      {"id, note", "FROM items WHERE grp = 1 UNION SELECT id, note FROM items WHERE grp < 3", false, true},
      {"grp", "FROM items UNION ALL SELECT grp FROM groups", false, true},
      {"grp", "FROM items INTERSECT SELECT grp FROM groups", false, true},
      {"id, name", "FROM items ORDER BY name TOP 5"},
      {"id, body", "FROM docs"},
      {"id, body", "FROM docs WHERE id > 2 ORDER BY id DESC"},
      {"d.id, d.body, g.label", "FROM docs d, groups g WHERE d.id = g.grp"},
  };
  int n = 0;
  for (const TShape& s : shapes) {
    const std::string columns = s.Columns;
    const std::string rest = s.Rest;
    const std::string copy = "copy" + std::to_string(++n);
    ExpectSameAsOrdinaryFill("SELECT " + columns + " " + rest, "SELECT " + columns + " INTO " + copy + " " + rest,
                             s.Empty, s.Hashed);
  }
}

}  // namespace
}  // namespace vedrix::select_testing
