// Data-definition and maintenance statements run end to end: the tables
// they create and change open with the cursor and their index trees verify.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/cursor/record_layout.h"
#include "sql/execution_fixture.h"
#include "engine/cursor/local_cursor_test_access.h"

namespace vedrix::sql_testing {
namespace {

// Runs definition and maintenance statements against tables in a scratch folder and checks what
// they leave in the layout, the indexes, the rows and the files. A typical test creates its table
// with Run, changes it, reopens it with Open or OpenLocal to read the definitions, compares Rows
// and lets ExpectIndexesVerify check the index trees. Fail is the counterpart for statements that
// must be refused and hands back the code and message. Callbacks reach a statement through
// prepare_hook_, which stays in force over several Run calls, so a test clears it once later
// statements should run without it. Cursors are closed by reset or by scope before the next
// statement changes the table.
class DefinitionExecutionTest : public TExecutionTest {};

TEST_F(DefinitionExecutionTest, CreateTableBuildsTheFieldsAndIndexesItNames) {
  Run("CREATE TABLE people (id INTEGER, name VARCHAR(20) DESCRIPTION 'who' NOT NULL DEFAULT 'x', "
      "born DATE, price DECIMAL(10,2), code CHAR(4) UNIQUE, "
      "PRIMARY KEY (id DESC) COMPRESS FULL DESCRIPTION 'staff' INDEX PAGE SIZE 8192 "
      "USER MAJOR VERSION 3 LAST AUTOINC 40)");
  auto cursor = Open("people");
  ASSERT_EQ(cursor->Layout().FieldCount(), 5);
  // Positions count from 1, so 2 is the second column of the statement.
  const TFieldDefinition& name = *cursor->Layout().GetFieldDefinitionByPos(2);
  EXPECT_EQ(name.FieldName, "name");
  EXPECT_EQ(name.DataType, dtSTRING);
  EXPECT_EQ(name.Length, 20);
  EXPECT_TRUE(name.Required);
  EXPECT_EQ(name.Default, "x");
  EXPECT_EQ(name.Description, "who");
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(4)->DataType, dtBCD);
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(4)->Decimals, 2);
  // Slot 0 holds the primary index. IndexCount leaves it out, which is why the count below is 1
  // for a table that has a primary key and one unique column, and why the secondary index sits in
  // slot 1.
  const TIndexDefinition& primary = cursor->GetIndexDefinition(0);
  EXPECT_EQ(primary.KeyFields[0], 1);
  EXPECT_TRUE(primary.KeyDescending);
  EXPECT_EQ(primary.KeyCompressionType, 3);
  ASSERT_EQ(cursor->IndexCount(), 1);
  const TIndexDefinition& code = cursor->GetIndexDefinition(1);
  // The UNIQUE written on the column creates an index that takes the column's own name.
  EXPECT_EQ(code.IndexName, "code");
  EXPECT_TRUE(code.KeyUnique);
  EXPECT_EQ(code.KeyFields[0], 5);
  EXPECT_EQ(cursor->Description(), "staff");
  EXPECT_EQ(cursor->IndexPageSize(), 8192);
  EXPECT_EQ(cursor->UserMajorVersion(), 3);
  EXPECT_EQ(cursor->LastAutoIncID(), 40);
  cursor.reset();

  // The codes c1 to c40 are all different, as the unique index requires. The column name is left
  // out of the insert, so its default 'x' has to fill it or NOT NULL would refuse the row.
  for (int i = 1; i <= 40; ++i)
    Run("INSERT INTO people (id, code) VALUES (?, ?)", {i, "c" + std::to_string(i)});
  ExpectIndexesVerify("people");
  EXPECT_EQ(Rows("people").front(), "40|x|NULL|NULL|c40");  // descending primary key
}

TEST_F(DefinitionExecutionTest, TheTextIndexTakesTheWordRulesOfTheStatement) {
  // The two stop word literals join to "the and". The blank at the end of the first keeps them two
  // words; without it they would run together as "theand".
  Run("CREATE TABLE t (a INTEGER, notes VARCHAR(80), TEXT INDEX (notes) STOP WORDS 'the ' + 'and' "
      "SPACE CHARS ' ;')");
  {
    auto cursor = OpenLocal("t");
    // The text index has a slot of its own, apart from the numbered secondary indexes, and its key
    // field is column 2, notes.
    const TIndexDefinition& text = cursor->GetIndexDefinition(kTextIndexSlot);
    EXPECT_EQ(text.IndexName, kTextIndexName);
    EXPECT_EQ(text.KeyFields[0], 2);
    EXPECT_TRUE(TLocalCursorTestAccess(*cursor).IsTextStopWord("and"));
    EXPECT_FALSE(TLocalCursorTestAccess(*cursor).IsTextStopWord("or"));
    EXPECT_TRUE(cursor->TextSpaceChars().test(';'));
  }
  // The semicolon is one of the space characters, so this value holds cats and dogs as separate
  // words, and "and" is a stop word. The row gives the alter below text to carry over and index
  // again.
  Run("INSERT INTO t VALUES (1, 'cats;dogs and birds')");
  // An alter without word rules keeps the table's.
  Run("ALTER TABLE t ADD b INTEGER");
  auto cursor = OpenLocal("t");
  EXPECT_TRUE(TLocalCursorTestAccess(*cursor).IsTextStopWord("the"));
  EXPECT_TRUE(cursor->TextSpaceChars().test(';'));
  cursor.reset();
  ExpectIndexesVerify("t");
}

// A table always needs something in slot 0, so without a PRIMARY KEY clause the key is the record
// ID. The zero in the second entry shows that nothing follows it, and the secondary count stays 0.
TEST_F(DefinitionExecutionTest, CreateTableWithoutPrimaryKeyGetsTheRecordIdIndex) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
  auto cursor = Open("t");
  const TIndexDefinition& primary = cursor->GetIndexDefinition(0);
  EXPECT_EQ(primary.KeyFields[0], kKeyFieldRecordID);
  EXPECT_EQ(primary.KeyFields[1], 0);
  EXPECT_EQ(cursor->IndexCount(), 0);
}

TEST_F(DefinitionExecutionTest, CreateTableRefusesAnIndexOnAnUnknownColumn) {
  TFailure f = Fail("CREATE TABLE t (a INTEGER, PRIMARY KEY (b))");
  EXPECT_EQ(f.Code, VEDRIX_SQLPARSE);
  EXPECT_NE(f.Message.find("column name"), std::string::npos) << f.Message;
  // The refusal must come before anything is created, so no table t may be left behind by the
  // failed statement.
  EXPECT_FALSE(directory_->DataTableExists("t", false, false));
}

TEST_F(DefinitionExecutionTest, IfExistsAndIfNotExistsSkipTheStatement) {
  Run("CREATE TABLE t (a INTEGER)");
  Run("INSERT INTO t VALUES (1)");
  // The existing table and its row stay.
  EXPECT_EQ(Run("CREATE TABLE IF NOT EXISTS t (b VARCHAR(5))"), 0);
  // A row of 1 shows that the INTEGER column a is still there and that the VARCHAR definition of
  // the skipped statement was not applied.
  EXPECT_EQ(Rows("t"), std::vector<std::string>{"1"});
  EXPECT_EQ(Fail("CREATE TABLE t (b INTEGER)").Code, VEDRIX_TABLEEXISTS);

  // Seven of these name a table that does not exist and must pass quietly. The CREATE INDEX is the
  // exception: t exists and has no index i yet, so that statement has real work to do.
  for (const char* sql : {"DROP TABLE IF EXISTS missing", "RENAME TABLE IF EXISTS missing TO m2",
                          "CREATE INDEX IF NOT EXISTS i ON t (a)", "EMPTY TABLE IF EXISTS missing",
                          "OPTIMIZE TABLE IF EXISTS missing", "VERIFY TABLE IF EXISTS missing",
                          "ALTER TABLE IF EXISTS missing ADD c INTEGER",
                          "DROP INDEX IF EXISTS missing.i"}) {
    EXPECT_NO_THROW(Run(sql)) << sql;
  }
  // The same statement without the clause must fail, which shows that IF EXISTS is what let it
  // pass in the loop.
  EXPECT_NE(Fail("DROP TABLE missing").Code, 0);
}

TEST_F(DefinitionExecutionTest, DropAndRenameTable) {
  // The MEMO column gives the table a blob file, so both the rename and the drop have more than
  // the data file to deal with.
  Run("CREATE TABLE t (a INTEGER, b MEMO)");
  Run("INSERT INTO t VALUES (7, 'memo text')");
  Run("RENAME TABLE t TO u");
  EXPECT_FALSE(directory_->DataTableExists("t", false, false));
  EXPECT_EQ(Rows("u"), std::vector<std::string>{"7|memo text"});
  // A rename cannot move a table into another folder. The refused statement must leave u in place,
  // because the DROP below still has to find it.
  TFailure moved = Fail("RENAME TABLE u TO \"other/v\"");
  EXPECT_EQ(moved.Code, VEDRIX_SQLEXEC);
  Run("DROP TABLE u");
  EXPECT_FALSE(directory_->DataTableExists("u", false, false));
  // The blob file has followed the rename to u, and it must go with the table rather than stay
  // behind as an orphan.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("u.blb")));
}

TEST_F(DefinitionExecutionTest, CreateIndexBuildsAVerifiedIndex) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
  // The values of b repeat as n0 to n6 while a stays distinct, so the index on (b, a) has to order
  // equal names by its second field.
  for (int i = 0; i < 30; ++i) Run("INSERT INTO t VALUES (?, ?)", {i, "n" + std::to_string(i % 7)});
  std::vector<std::uint16_t> percents;
  // The callback is a plain function with a void pointer, so the vector is passed as its data
  // argument and cast back inside. The vector is a local of this test and must outlive each
  // statement the hook is applied to.
  prepare_hook_ = [&percents](TStatementInterface& s) {
    s.SetProgressCallback(&percents, [](void* data, std::uint16_t percent) {
      static_cast<std::vector<std::uint16_t>*>(data)->push_back(percent);
    });
  };
  Run("CREATE NOCASE INDEX byname ON t (b DESC, a)");
  // Cleared so that the statements below do not add to percents, whose last entry is expected to
  // be the 100 of the index build.
  prepare_hook_ = nullptr;
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  auto cursor = Open("t");
  ASSERT_EQ(cursor->IndexCount(), 1);
  const TIndexDefinition& index = cursor->GetIndexDefinition(1);
  EXPECT_EQ(index.IndexName, "byname");
  EXPECT_TRUE(index.KeyCaseInsensitive);
  EXPECT_TRUE(index.KeyDescendingFields[0]);
  // KeyFields lists field numbers in key order, not in table order: b is field 2 and comes first,
  // then a as field 1. KeyDescendingFields runs parallel to it, so entry 0 is the DESC of b.
  EXPECT_EQ(index.KeyFields[0], 2);
  EXPECT_EQ(index.KeyFields[1], 1);
  cursor.reset();
  ExpectIndexesVerify("t");
  // A second index of the name is refused; IF NOT EXISTS leaves it.
  EXPECT_NE(Fail("CREATE INDEX byname ON t (a)").Code, 0);
  EXPECT_NO_THROW(Run("CREATE INDEX IF NOT EXISTS byname ON t (a)"));
  EXPECT_EQ(Open("t")->IndexCount(), 1);
}

TEST_F(DefinitionExecutionTest, UniqueIndexOverRepeatedKeysFailsAndDropsNoRow) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  // With b = i % 3 the values run 0, 1, 2, 0, so the fourth row already repeats a key and the
  // unique index cannot be built.
  for (int i = 0; i < 10; ++i) Run("INSERT INTO t VALUES (?, ?)", {i, i % 3});
  TFailure f = Fail("CREATE UNIQUE INDEX ub ON t (b)");
  EXPECT_EQ(f.Code, VEDRIX_KEYVIOL);
  EXPECT_EQ(Rows("t").size(), 10u);
  // The failed build must leave no half-made index registered, and the ten rows must all survive,
  // including those whose key was repeated.
  EXPECT_EQ(Open("t")->IndexCount(), 0);
  ExpectIndexesVerify("t");
}

TEST_F(DefinitionExecutionTest, ExportAndImportRoundTrip) {
  Run("CREATE TABLE src (id INTEGER, name VARCHAR(20), born DATE, amount FLOAT, PRIMARY KEY (id))");
  // The name holds a comma and double quotes, so the text file has to quote and escape it for the
  // import to read back the same value. The next row does the same for NULL in a string and a date
  // column.
  Run("INSERT INTO src VALUES (1, 'Anna, \"A.\"', '1990-02-03', 1.5)");
  Run("INSERT INTO src VALUES (2, NULL, NULL, -2.25)");
  Run("INSERT INTO src VALUES (3, 'Bo', '2001-12-31', 0)");
  const std::string file = dir_.File("src.txt");
  // The statement's result is the number of rows written, 3, and the header line is not counted.
  // The import must name the same delimiter and WITH HEADERS, or the header would be read as data.
  EXPECT_EQ(Run("EXPORT TABLE src TO \"" + file + "\" DELIMITER ';' WITH HEADERS"), 3);
  Run("CREATE TABLE dst (id INTEGER, name VARCHAR(20), born DATE, amount FLOAT, PRIMARY KEY (id))");
  EXPECT_EQ(Run("IMPORT TABLE dst FROM \"" + file + "\" DELIMITER ';' WITH HEADERS"), 3);
  EXPECT_EQ(Rows("dst"), Rows("src"));
  ExpectIndexesVerify("dst");

  // A COLUMNS list exchanges those columns in its order.
  const std::string part = dir_.File("part.txt");
  // No delimiter is given here, so the default comma applies, and the comma inside the first name
  // is now the delimiter itself. The file holds name before id, and the import repeats the list to
  // put each value back in its column.
  EXPECT_EQ(Run("EXPORT TABLE src TO \"" + part + "\" COLUMNS (name, id)"), 3);
  Run("CREATE TABLE names (id INTEGER, name VARCHAR(20))");
  EXPECT_EQ(Run("IMPORT TABLE names FROM \"" + part + "\" COLUMNS (name, id)"), 3);
  EXPECT_EQ(Rows("names"), (std::vector<std::string>{"1|Anna, \"A.\"", "2|NULL", "3|Bo"}));
  EXPECT_NE(Fail("EXPORT TABLE src TO \"" + part + "\" COLUMNS (nothere)").Code, 0);
}

// A database server serves "db" from the scratch folder.
void ServeScratchFolder(void* folder, const std::string&, std::string& path) {
  // The data pointer is the folder string registered with SetGetPathCallback. The database name is
  // ignored, so each name resolves to the same folder.
  path = *static_cast<const std::string*>(folder);
}

TEST_F(DefinitionExecutionTest, OnAServerExportAndImportStayInsideTheDatabaseFolder) {
  Run("CREATE TABLE t (a INTEGER)");
  Run("INSERT INTO t VALUES (5)");
  // A second scratch folder stands for the rest of the disk: whatever appears in it was written
  // outside the database folder.
  testing_files::TScratchDir outside;
  std::filesystem::create_symlink(outside.Path(), dir_.File("out_link"));
  // The target of this link does not exist yet. An export that merely opened the link would create
  // gone.txt outside, so a check that looks only at existing files is not enough.
  std::filesystem::create_symlink(outside.File("gone.txt"), dir_.File("dangling.txt"));
  std::filesystem::create_directory(dir_.File("sub"));
  { std::ofstream(outside.File("secret.txt")) << "5\r\n"; }
  std::filesystem::create_symlink(outside.File("secret.txt"), dir_.File("secret_link.txt"));

  engine_.SetIsServer(true);
  // The session keeps only a pointer to this string, so it has to stay alive while the statements
  // below resolve the database folder.
  std::string folder = dir_.Path();
  session_->SetGetPathCallback(&folder, ServeScratchFolder);
  // A ".." in a name is not refused as such. What counts is where the path ends, and
  // sub/../inside.txt ends in the folder itself.
  EXPECT_EQ(Run("EXPORT TABLE t TO \"sub/../inside.txt\""), 1);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("inside.txt")));
  // The file was written as inside.txt, so names are matched without regard to case. This import
  // adds one row, making two, and the one through the link below makes three.
  EXPECT_EQ(Run("IMPORT TABLE t FROM \"INSIDE.TXT\""), 1);
  // A link that stays inside the folder is followed.
  std::filesystem::create_symlink(dir_.File("inside.txt"), dir_.File("sub/link.txt"));
  EXPECT_EQ(Run("IMPORT TABLE t FROM \"sub/link.txt\""), 1);
  const std::string absolute = outside.File("abs.txt");
  // Each name leaves the folder in a different way: by "..", by going down and up once too often,
  // by a linked folder in either case, by the dangling link, by a linked file to read, and by
  // backslashes used as separators.
  for (const char* sql : {"EXPORT TABLE t TO \"../escape.txt\"", "EXPORT TABLE t TO \"sub/../../escape.txt\"",
                          "EXPORT TABLE t TO \"out_link/escape.txt\"", "EXPORT TABLE t TO \"OUT_LINK/escape.txt\"",
                          "EXPORT TABLE t TO \"dangling.txt\"", "IMPORT TABLE t FROM \"secret_link.txt\"",
                          "EXPORT TABLE t TO \"sub\\..\\..\\escape.txt\""}) {
    EXPECT_EQ(Fail(sql).Code, VEDRIX_REMOTENOTAUTH) << sql;
  }
  EXPECT_EQ(Fail("EXPORT TABLE t TO \"" + absolute + "\"").Code, VEDRIX_REMOTENOTAUTH);
  // The code alone is not enough; the refusal has to come before a file is opened for writing, so
  // nothing may have appeared outside.
  EXPECT_FALSE(std::filesystem::exists(outside.File("escape.txt")));
  EXPECT_FALSE(std::filesystem::exists(outside.File("gone.txt")));
  EXPECT_FALSE(std::filesystem::exists(absolute));
  // One inserted row and two permitted imports give 3. A fourth row would mean that the 5 in
  // secret.txt had been read through its link.
  EXPECT_EQ(Rows("t").size(), 3u);
  // An absolute name is taken when it stays inside the folder.
  EXPECT_EQ(Run("EXPORT TABLE t TO \"" + dir_.File("sub/../absolute.txt") + "\""), 3);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("absolute.txt")));
  // The name begins with the database folder, yet the link in it leads out, so comparing the start
  // of the path would not catch it.
  EXPECT_EQ(Fail("EXPORT TABLE t TO \"" + dir_.File("out_link/escape.txt") + "\"").Code, VEDRIX_REMOTENOTAUTH);
  EXPECT_FALSE(std::filesystem::exists(outside.File("escape.txt")));

  // A local session keeps the names as given; the session of a database
  // server confines them whatever the engine's flag says.
  engine_.SetIsServer(false);
  if (::vedrix::test::RemoteSuite()) {
    EXPECT_EQ(Fail("EXPORT TABLE t TO \"" + absolute + "\"").Code, VEDRIX_REMOTENOTAUTH);
    EXPECT_FALSE(std::filesystem::exists(absolute));
  } else {
    EXPECT_EQ(Run("EXPORT TABLE t TO \"" + absolute + "\""), 3);
    EXPECT_TRUE(std::filesystem::exists(absolute));
  }
}

TEST_F(DefinitionExecutionTest, AlterTablePreparesTheNewStructure) {
  VEDRIX_LOCAL_ONLY("it reads the query model a local statement prepared");
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), c DATE, PRIMARY KEY (a))");
  TQueryStatement statement(*directory_, execution_);
  // The statement is prepared but not run, so t keeps its columns a, b and c, and the refusals
  // further down are judged against that structure.
  statement.PrepareStatement(
      "ALTER TABLE t ADD d INTEGER AT 1, DROP c, REDEFINE b bb VARCHAR(30) NOT NULL, "
      "ADD IF NOT EXISTS a INTEGER");
  const TDataQuery& q = *statement.DataQuery();
  ASSERT_EQ(q.Prepared().FFieldDefinitions.size(), 3u);
  EXPECT_EQ(q.Prepared().FFieldDefinitions[0].FieldName, "d");
  // A field number identifies a column's data and does not follow its position. The column d comes
  // first through AT 1 but takes number 4, while a moves to second place and keeps 1.
  EXPECT_EQ(q.Prepared().FFieldDefinitions[0].FieldNum, 4);  // after the highest number, 3
  EXPECT_EQ(q.Prepared().FFieldDefinitions[1].FieldName, "a");
  EXPECT_EQ(q.Prepared().FFieldDefinitions[1].FieldNum, 1);
  EXPECT_EQ(q.Prepared().FFieldDefinitions[2].FieldName, "bb");
  // The renamed column keeps number 2, which is what ties bb to the values stored under b.
  EXPECT_EQ(q.Prepared().FFieldDefinitions[2].FieldNum, 2);
  EXPECT_EQ(q.Prepared().FFieldDefinitions[2].Length, 30);
  EXPECT_TRUE(q.Prepared().FFieldDefinitions[2].Required);
  // The key also refers to field numbers, so it still reads 1 although a is now the second column.
  EXPECT_EQ(q.Prepared().FIndexDefinitions[0].KeyFields[0], 1);
  EXPECT_TRUE(q.Prepared().FStructureAltered);
  EXPECT_EQ(q.Prepared().FTableParams.IndexPageSize, 4096);  // the table's, not given

  ExpectRefused("ALTER TABLE t ADD b INTEGER", VEDRIX_SQLPARSE, "Duplicate b column not allowed");
  ExpectRefused("ALTER TABLE t ADD PRIMARY KEY (b)", VEDRIX_SQLPARSE,
                "Cannot REDEFINE an existing primary index using the ADD keyword");
  ExpectRefused("ALTER TABLE t DROP zz", VEDRIX_SQLPARSE, "column name");
  ExpectRefused("ALTER TABLE t REDEFINE zz INTEGER", VEDRIX_SQLPARSE, "column name");
  TQueryStatement again(*directory_, execution_);
  // The ADD is accepted here because the same statement drops the old key first, and the unknown
  // zz is passed over by its IF EXISTS. The new key points to field 2, b.
  again.PrepareStatement("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (b), DROP IF EXISTS zz");
  EXPECT_EQ(again.DataQuery()->Prepared().FIndexDefinitions[0].KeyFields[0], 2);
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> FolderBytes(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // Keyed by file name, so comparing two snapshots reveals a changed file as well as one that
    // was added or removed.
    files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

TEST_F(DefinitionExecutionTest, AlterTableAddsAUniqueColumnWithItsIndex) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), PRIMARY KEY (a))");
  Run("CREATE INDEX byb ON t (b)");
  Run("INSERT INTO t VALUES (1, 'one')");
  Run("ALTER TABLE t ADD c INTEGER UNIQUE, ADD d INTEGER");
  {
    auto cursor = Open("t");
    ASSERT_EQ(cursor->Layout().FieldCount(), 4);
    EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(3)->FieldName, "c");
    // The existing index keeps slot 1 and the new one is appended in slot 2, under the column's
    // name.
    ASSERT_EQ(cursor->IndexCount(), 2);
    EXPECT_EQ(cursor->GetIndexDefinition(1).IndexName, "byb");
    const TIndexDefinition& c = cursor->GetIndexDefinition(2);
    EXPECT_EQ(c.IndexName, "c");
    EXPECT_TRUE(c.KeyUnique);
    EXPECT_EQ(c.KeyFieldCount, 1);
    EXPECT_EQ(c.KeyFields[0], 3);
  }
  EXPECT_EQ(Rows("t"), std::vector<std::string>{"1|one|NULL|NULL"});
  Run("INSERT INTO t VALUES (2, 'two', 7, 0)");
  // The value 7 in c is already taken by row 2. The refusal shows that the index added by the
  // alter is enforced on later inserts and not just listed.
  EXPECT_EQ(Fail("INSERT INTO t VALUES (3, 'three', 7, 0)").Code, VEDRIX_KEYVIOL);
  ExpectIndexesVerify("t");
  // REDEFINE ... UNIQUE (the name written twice: a word after the type
  // is a new name) adds the column's unique index, and replaces it when
  // the column has one.
  Run("ALTER TABLE t REDEFINE d d INTEGER UNIQUE");
  // The three are byb, c and d. Column d holds NULL and 0 at this point, so its unique index can
  // be built; the second REDEFINE must replace it and leave the count at 3.
  EXPECT_EQ(Open("t")->IndexCount(), 3);
  Run("ALTER TABLE t REDEFINE d d INTEGER UNIQUE");
  EXPECT_EQ(Open("t")->IndexCount(), 3);
  ExpectIndexesVerify("t");
  // ADD of a column whose name an index has already is refused.
  ExpectRefused("ALTER TABLE t ADD byb INTEGER UNIQUE", VEDRIX_INDEXEXISTS, "");
}

TEST_F(DefinitionExecutionTest, AlterTableAddUniqueOverRepeatedValuesLeavesTheTableAsItWas) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
  for (int i = 0; i < 5; ++i) Run("INSERT INTO t VALUES (?, 'x')", {i});
  // Every row gets the same value in the new column (its default).
  for (const char* sql : {"ALTER TABLE t ADD c INTEGER UNIQUE DEFAULT 5", "ALTER TABLE t ADD c INTEGER UNIQUE",
                          "ALTER TABLE t REDEFINE b b VARCHAR(10) UNIQUE"}) {
    // Taken anew for each statement, so that each is compared with the folder just before it ran.
    const auto before = FolderBytes(dir_.Path());
    const TFailure f = Fail(sql);
    // The three cases repeat a 5 from the default, a NULL where there is no default, and the 'x'
    // already stored in b. Five NULLs count as repeated keys just as equal values do.
    EXPECT_EQ(f.Code, VEDRIX_KEYVIOL) << sql << ": " << f.Message;
    // Compared inside EXPECT_TRUE so that a mismatch prints the statement and not the bytes of
    // whole files.
    EXPECT_TRUE(FolderBytes(dir_.Path()) == before) << sql;
  }
  EXPECT_EQ(Rows("t").size(), 5u);
  EXPECT_EQ(Open("t")->Layout().FieldCount(), 2);
  ExpectIndexesVerify("t");
}

TEST_F(DefinitionExecutionTest, AlterTableAddIfNotExistsOfAPresentColumnChangesNothing) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
  Run("INSERT INTO t VALUES (1, 'one')");
  const auto before = std::filesystem::last_write_time(dir_.File("t.dat"));
  EXPECT_NO_THROW(Run("ALTER TABLE t ADD IF NOT EXISTS b VARCHAR(99)"));
  // An unchanged write time shows that the data file was not rewritten, which equal rows alone
  // would not prove. The length below stays 10 and does not become 99.
  EXPECT_EQ(std::filesystem::last_write_time(dir_.File("t.dat")), before);
  EXPECT_EQ(Open("t")->Layout().GetFieldDefinitionByPos(2)->Length, 10);
  EXPECT_EQ(Rows("t"), std::vector<std::string>{"1|one"});
}

TEST_F(DefinitionExecutionTest, AlterTableLastAutoIncAloneSetsTheCounter) {
  Run("CREATE TABLE t (id AUTOINC, b VARCHAR(10))");
  Run("INSERT INTO t (b) VALUES ('one')");
  Run("ALTER TABLE t LAST AUTOINC 40");
  EXPECT_EQ(Open("t")->LastAutoIncID(), 40);
  Run("INSERT INTO t (b) VALUES ('two')");
  // The counter holds the last number given out, so setting it to 40 makes the next row 41, while
  // the first row keeps its 1.
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|one", "41|two"}));
  ExpectIndexesVerify("t");
}

TEST_F(DefinitionExecutionTest, AlterTableKeepsTheDataOfEachFieldByItsNumber) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), c DATE, PRIMARY KEY (a))");
  Run("INSERT INTO t VALUES (1, 'one', '2020-01-01')");
  Run("INSERT INTO t VALUES (2, 'two', NULL)");
  std::vector<std::uint16_t> percents;
  prepare_hook_ = [&percents](TStatementInterface& s) {
    s.SetProgressCallback(&percents, [](void* data, std::uint16_t percent) {
      static_cast<std::vector<std::uint16_t>*>(data)->push_back(percent);
    });
  };
  // The columns become d, a, bb, e. The copy has to follow field numbers, since by position the
  // old a would land in d.
  Run("ALTER TABLE t ADD d INTEGER AT 1, DROP c, REDEFINE b bb VARCHAR(30) DEFAULT 'z', "
      "ADD e VARCHAR(5) DESCRIPTION 'new'");
  prepare_hook_ = nullptr;
  EXPECT_FALSE(percents.empty());
  auto cursor = Open("t");
  ASSERT_EQ(cursor->Layout().FieldCount(), 4);
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(1)->FieldName, "d");
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(3)->FieldName, "bb");
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(3)->Length, 30);
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(4)->Description, "new");
  cursor.reset();
  // The added columns are NULL in the old rows, and bb keeps one and two: its new default applies
  // to later inserts and does not overwrite stored values.
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"NULL|1|one|NULL", "NULL|2|two|NULL"}));
  ExpectIndexesVerify("t");
  EXPECT_TRUE(std::filesystem::exists(dir_.File("t.dbk")));

  // The primary key moves to another column; the values stay with their
  // columns.
  Run("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (bb DESC), DESCRIPTION 'moved' NOBACKUP");
  // The rows now come in descending order of bb, so two stands before one.
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"NULL|2|two|NULL", "NULL|1|one|NULL"}));
  EXPECT_EQ(Open("t")->Description(), "moved");
  ExpectIndexesVerify("t");
  Run("INSERT INTO t (a) VALUES (3)");
  // The insert leaves bb out, so it gets the default 'z', which sorts ahead of two in the
  // descending key and puts the new row first.
  EXPECT_EQ(Rows("t").front(), "NULL|3|z|NULL");
}

TEST_F(DefinitionExecutionTest, AlterTableAsksTheStatementBeforeDataIsLost) {
  Run("CREATE TABLE t (a INTEGER, c VARCHAR(10))");
  Run("INSERT INTO t VALUES (1, 'kept')");
  // Continue is what the callback answers. It starts as false, so the first ALTER is told to stop.
  struct Answer {
    bool Continue = false;
    std::vector<std::string> Questions;
  } answer;
  prepare_hook_ = [&answer](TStatementInterface& s) {
    s.SetDataLostCallback(&answer, [](void* data, std::uint8_t cause, const std::string& context,
                                      bool& go_on, bool&) {
      auto& a = *static_cast<Answer*>(data);
      a.Questions.push_back(std::to_string(cause) + ":" + context);
      // The reply goes back through the reference parameter; the statement reads it to decide
      // whether to go on.
      go_on = a.Continue;
    });
  };
  Run("ALTER TABLE t DROP c");
  ASSERT_FALSE(answer.Questions.empty());
  // The question carries the cause number and the name of the column whose data would be lost.
  EXPECT_EQ(answer.Questions.front(), "3:c");
  // Stopped: the column and its value stay.
  EXPECT_EQ(Rows("t"), std::vector<std::string>{"1|kept"});
  // The hook refers to the same object, so changing the answer is enough and the callback need not
  // be set again.
  answer.Continue = true;
  Run("ALTER TABLE t DROP c");
  prepare_hook_ = nullptr;
  EXPECT_EQ(Rows("t"), std::vector<std::string>{"1"});
  ExpectIndexesVerify("t");
}

TEST_F(DefinitionExecutionTest, UpgradeOfACurrentTableIsOnlyLogged) {
  Run("CREATE TABLE t (a INTEGER)");
  std::vector<std::string> log;
  prepare_hook_ = [&log](TStatementInterface& s) {
    s.SetLogCallback(&log, [](void* data, const std::string& line) {
      static_cast<std::vector<std::string>*>(data)->push_back(line);
    });
  };
  Run("UPGRADE TABLE t");
  prepare_hook_ = nullptr;
  EXPECT_FALSE(log.empty());
  ExpectIndexesVerify("t");
}

// Table t: 25 rows (a = 24 .. 0 inserted in that order, b = a mod 5), a
// secondary index on b.
class MaintenanceTest : public TExecutionTest {
 protected:
  // Inserting from 24 down to 0 stores the rows against the primary key order, and b then runs 4,
  // 3, 2, 1, 0 over and over. A test on record order therefore cannot pass by accident. The index
  // on b is built over rows already present.
  MaintenanceTest() {
    Run("CREATE TABLE t (a INTEGER, b INTEGER, c MEMO, PRIMARY KEY (a))");
    for (int a = 24; a >= 0; --a) Run("INSERT INTO t VALUES (?, ?, ?)", {a, a % 5, "memo " + std::to_string(a)});
    Run("CREATE INDEX byb ON t (b)");
  }
};

TEST_F(MaintenanceTest, EmptyTableReportsTheFormerRowCount) {
  EXPECT_EQ(Run("EMPTY TABLE t"), 25);
  EXPECT_TRUE(Rows("t").empty());
  ExpectIndexesVerify("t");
  // The result is the number of rows removed, so a second run on the empty table gives 0 and is no
  // failure.
  EXPECT_EQ(Run("EMPTY TABLE t"), 0);
  Run("INSERT INTO t VALUES (1, 1, 'again')");
  EXPECT_EQ(Rows("t"), std::vector<std::string>{"1|1|again"});
  ExpectIndexesVerify("t");
}

TEST_F(MaintenanceTest, OptimizeTableOnAnIndexRewritesTheRecordsInItsOrder) {
  EXPECT_EQ(Run("OPTIMIZE TABLE t ON byb"), 25);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("t.dbk")));
  ExpectIndexesVerify("t");
  // Physical order now follows the index on b (read from the data file).
  auto cursor = OpenLocal("t");
  // Reads the records as they lie in the file. Through an index they would come out sorted whether
  // or not OPTIMIZE had moved them.
  cursor->SetIndexPos(kPhysicalOrder);
  std::vector<std::uint8_t> record(cursor->Layout().RecordSize());
  std::vector<std::string> bs;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) bs.push_back(FieldText(*cursor, 2, record.data()));
  ASSERT_EQ(bs.size(), 25u);
  // The values are texts, but each is a single digit from 0 to 4, so text order and number order
  // agree.
  EXPECT_TRUE(std::is_sorted(bs.begin(), bs.end()));
  cursor.reset();
  EXPECT_EQ(Rows("t").front(), "0|0|memo 0");

  // The backup files of the first run are removed, or the check after NOBACKUP would find the old
  // t.dbk.
  std::filesystem::remove(dir_.File("t.dbk"));
  std::filesystem::remove(dir_.File("t.ibk"));
  std::filesystem::remove(dir_.File("t.bbk"));
  EXPECT_EQ(Run("OPTIMIZE TABLE t NOBACKUP"), 25);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("t.dbk")));
  EXPECT_EQ(Fail("OPTIMIZE TABLE t ON nosuch").Code, VEDRIX_INVALIDINDEXNAME);
  EXPECT_EQ(Rows("t").size(), 25u);
}

TEST_F(MaintenanceTest, VerifyAndRepairReportThroughTheStatement) {
  std::vector<std::string> steps;
  std::vector<std::string> log;
  // Each callback gets one data pointer, so both vectors are reached through this struct.
  struct Sinks {
    std::vector<std::string>* steps;
    std::vector<std::string>* log;
  } sinks{&steps, &log};
  prepare_hook_ = [&sinks](TStatementInterface& s) {
    s.SetSteppedProgressCallback(&sinks, [](void* data, const std::string& step, std::uint16_t) {
      static_cast<Sinks*>(data)->steps->push_back(step);
    });
    s.SetLogCallback(&sinks, [](void* data, const std::string& line) {
      static_cast<Sinks*>(data)->log->push_back(line);
    });
  };
  Run("VERIFY TABLE t");
  EXPECT_FALSE(steps.empty());
  const auto before = std::filesystem::last_write_time(dir_.File("t.idx"));
  // Emptied so that the second check sees only steps reported by REPAIR, not those left from
  // VERIFY.
  steps.clear();
  Run("REPAIR TABLE t FORCEINDEXREBUILD");
  EXPECT_FALSE(steps.empty());
  prepare_hook_ = nullptr;
  // The forced rebuild wrote the index file; the table verifies.
  EXPECT_NE(std::filesystem::last_write_time(dir_.File("t.idx")), before);
  ExpectIndexesVerify("t");
  EXPECT_EQ(Rows("t").size(), 25u);
}

TEST_F(MaintenanceTest, DropIndex) {
  Run("DROP INDEX t.byb");
  EXPECT_EQ(Open("t")->IndexCount(), 0);
  EXPECT_EQ(Fail("DROP INDEX t.byb").Code, VEDRIX_INVALIDINDEXNAME);
  EXPECT_NO_THROW(Run("DROP INDEX IF EXISTS t.byb"));
  // Dropping the primary index does not leave the table without one: the automatic index takes its
  // place, and the rows stay.
  Run("DROP INDEX t.PRIMARY");
  EXPECT_TRUE(Open("t")->AutoPrimaryIndex());
  // The automatic primary index is no index to drop.
  EXPECT_NO_THROW(Run("DROP INDEX IF EXISTS t.primary"));
  ExpectIndexesVerify("t");
  EXPECT_EQ(Rows("t").size(), 25u);
}

}  // namespace
}  // namespace vedrix::sql_testing
