// Table creation through the cursor: every refusal of a bad structure with
// its code and message (and the order in which the checks run), the
// normalisation of what is accepted, the files it writes as the format
// checks see them, GetMaxPageSize, and deleting and renaming tables.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/core/data_header_check.h"
#include "engine/btree/btree.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "long_tests.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using cursor_testing::PeopleFields;

// One structure to create: the good one of the fixture, changed by a case.
struct TStructure {
  // A default-constructed value passes the create, so a case sets just the parameter it is about.
  TTableParams params;
  // Four fields numbered 1 to 4: Name (string), Number (integer), a third the boolean case uses,
  // and the BLOB Notes. Vector positions run one behind field numbers, so fields[1] is field 2.
  std::vector<TFieldDefinition> fields = PeopleFields();
  // Counts the secondary indexes alone. Slot 0 holds the primary index and kTextIndexSlot the
  // full-text one, and neither adds to this number.
  std::uint8_t index_count = 1;
  // Slot 0 stays default-constructed, which asks for the automatic primary index on the RecordID.
  // Slot 1 is a unique key on field number 2, not on fields[2].
  TIndexSlots indexes = [] {
    TIndexSlots slots;
    slots[1] = Index("ByNumber", {2}, true);
    return slots;
  }();
};

// One row of the refusal table. The change is applied to a fresh good structure, so the expected
// code can be traced to what the row altered.
struct TBadCase {
  const char* what;
  std::function<void(TStructure&)> change;
  std::int32_t code;
  // May be null. The row then checks the code alone, usually because a neighbouring row with the
  // same code already checks the text.
  const char* message;
};

// Cases build a TStructure, alter it and pass it to Create, which turns the outcome into a code, 0
// for success. The structure goes in by reference and comes back normalised, so a later call with
// the same object sends the adjusted definitions, not the ones first written down.
class TableDefinitionsTest : public CursorTest {
 protected:
  // The code and message of creating table "T" from `s`.
  std::int32_t Create(TStructure& s, std::string* message = nullptr,
                      TCreateTableOptions options = {}, bool exclusive = true) {
    // A new cursor for each attempt, so an earlier result cannot carry over. Exclusive is the
    // default because a create through a shared cursor is refused before the structure is looked
    // at.
    std::unique_ptr<TCursorInterface> cursor(NewCursor("T", exclusive));
    return CodeOf([&] { cursor->CreateTable(s.params, s.fields, s.index_count, s.indexes, options); },
                  message);
  }
};

// Runs one table of faults through Create. Most rows break a single thing; the last four break two
// at once, and the code that comes back tells which check ran first.
TEST_F(TableDefinitionsTest, EveryBadStructureIsRefusedWithItsCodeAndMessage) {
  const std::string db = directory_->ProperDataDirectoryName();
  // Many rows sit just past a limit that another test shows accepted: BLOB compression 10 against
  // 9, a string of 513 against 512. Moving a limit in the engine means changing both places.
  const std::vector<TBadCase> cases = {
      {"empty password", [](TStructure& s) { s.params.Encrypted = true; }, VEDRIX_INVALIDPASSWORD,
       "Password provided for the table 'T' is invalid"},
      {"password of blanks and controls",
       [](TStructure& s) {
         s.params.Encrypted = true;
         // Not empty as written, yet refused with the same code as an empty password: blanks and
         // control characters do not count as content.
         s.params.Password = " \t\r\n ";
       },
       VEDRIX_INVALIDPASSWORD, nullptr},
      {"password of 129 characters",
       [](TStructure& s) {
         s.params.Encrypted = true;
         s.params.Password = std::string(129, 'p');
       },
       VEDRIX_INVALIDPASSWORD, nullptr},
      {"unknown locale", [](TStructure& s) { s.params.LocaleID = 0x7777; }, VEDRIX_CANNOTLOADLDDRV,
       "The locale support for the table 'T' is not available or installed"},
      {"no fields", [](TStructure& s) { s.fields.clear(); }, VEDRIX_FLDLIMIT,
       "Maximum or minimum limits on number of fields exceeded in the table 'T'"},
      {"1025 fields",
       [](TStructure& s) {
         s.fields.clear();
         for (int i = 1; i <= 1025; ++i) s.fields.push_back(Field("F" + std::to_string(i), dtSMALLINT));
         // Field leaves the field number to be set, so a list that was rebuilt or extended goes
         // through Numbered. Without it the row could fail on its numbering instead of its length.
         s.fields = Numbered(s.fields);
       },
       VEDRIX_FLDLIMIT, nullptr},
      {"page size 1000", [](TStructure& s) { s.params.IndexPageSize = 1000; }, VEDRIX_INDEXLIMIT,
       "Maximum or minimum limits on the index page size, the number of indexes, or the number "
       "of fields in an index exceeded in the table 'T'"},
      {"page size 16388 rounds to 16392", [](TStructure& s) { s.params.IndexPageSize = 16388; },
       VEDRIX_INDEXLIMIT, nullptr},
      {"31 secondary indexes", [](TStructure& s) { s.index_count = 31; }, VEDRIX_INDEXLIMIT, nullptr},
      {"BLOB block of 56 bytes", [](TStructure& s) { s.params.BlobBlockSize = 56; }, VEDRIX_BLOBLIMIT,
       "Too many BLOB fields or invalid BLOB block size specified for the table 'T'"},
      {"BLOB block of 65537 bytes", [](TStructure& s) { s.params.BlobBlockSize = 65537; },
       VEDRIX_BLOBLIMIT, nullptr},
      {"empty field name", [](TStructure& s) { s.fields[1].FieldName = "   "; },
       VEDRIX_INVALIDFIELDNAME, "Invalid or duplicate field name '' specified for the table 'T'"},
      {"field called recordId", [](TStructure& s) { s.fields[1].FieldName = "recordId"; },
       VEDRIX_INVALIDFIELDNAME,
       "Invalid or duplicate field name 'recordId' specified for the table 'T'"},
      {"field called RECORDHASH", [](TStructure& s) { s.fields[1].FieldName = "RECORDHASH"; },
       VEDRIX_INVALIDFIELDNAME, nullptr},
      {"name starting with a digit", [](TStructure& s) { s.fields[1].FieldName = "1st"; },
       VEDRIX_INVALIDFIELDNAME, nullptr},
      {"names differing in case only", [](TStructure& s) { s.fields[1].FieldName = " NAME"; },
       VEDRIX_INVALIDFIELDNAME,
       "Invalid or duplicate field name 'Name' specified for the table 'T'"},
      {"two fields numbered 1", [](TStructure& s) { s.fields[2].FieldNum = 1; },
       VEDRIX_INVALIDFLDTYPE,
       "Invalid field definition specified for the field 'Name' in the table 'T'"},
      {"type 0", [](TStructure& s) { s.fields[2].DataType = dtUNKNOWN; }, VEDRIX_INVALIDFLDTYPE,
       nullptr},
      {"type code outside the engine's types", [](TStructure& s) { s.fields[2].DataType = 13; },
       VEDRIX_INVALIDFLDTYPE, nullptr},
      {"string of length 0", [](TStructure& s) { s.fields[0].Length = 0; }, VEDRIX_INVALIDFLDTYPE,
       nullptr},
      {"string of length 513", [](TStructure& s) { s.fields[0].Length = 513; },
       VEDRIX_INVALIDFLDTYPE, nullptr},
      {"wide string of length 257",
       [](TStructure& s) {
         s.fields[0].SubType = stWIDE;
         // A wide character takes two bytes: 257 of them need 514, past the 512 a string may hold.
         // 256 wide characters are accepted in the normalisation test below.
         s.fields[0].Length = 257;
       },
       VEDRIX_INVALIDFLDTYPE, nullptr},
      {"bytes of length 513", [](TStructure& s) { s.fields.push_back(Field("B", dtBYTES, 513)); s.fields = Numbered(s.fields); },
       VEDRIX_INVALIDFLDTYPE, nullptr},
      {"integer default that is no number", [](TStructure& s) { s.fields[1].Default = "ten"; },
       VEDRIX_INVALIDVCHKSTRUCT,
       "Invalid default expression or min/max constraint specified for the field 'Number' in "
       "the table 'T'"},
      {"boolean minimum", [](TStructure& s) { s.fields[2].Minimum = "maybe"; },
       VEDRIX_INVALIDVCHKSTRUCT, nullptr},
      {"date maximum", [](TStructure& s) { s.fields.push_back(Field("D", dtDATE)); s.fields.back().Maximum = "2024-13-40"; s.fields = Numbered(s.fields); },
       VEDRIX_INVALIDVCHKSTRUCT, nullptr},
      {"compressed string", [](TStructure& s) { s.fields[0].Compression = 1; },
       VEDRIX_INVALIDFLDTYPE, nullptr},
      {"BLOB compression 10", [](TStructure& s) { s.fields[3].Compression = 10; },
       VEDRIX_INVALIDFLDTYPE, nullptr},
      {"computed field", [](TStructure& s) { s.fields[1].ExpressionField = true; },
       VEDRIX_INVALIDFLDTYPE, nullptr},
      {"index name starting with a digit", [](TStructure& s) { s.indexes[1].IndexName = "9th"; },
       VEDRIX_INVALIDINDEXNAME,
       "Invalid secondary index name '9th' specified for the table 'T'"},
      {"index without a name", [](TStructure& s) { s.indexes[1].IndexName = "  "; },
       VEDRIX_INVALIDINDEXNAME, nullptr},
      {"two indexes of one name",
       [](TStructure& s) {
         // Slot 2 is looked at only when the count covers it; with the count left at 1 the
         // duplicate name would go unnoticed.
         s.index_count = 2;
         // Differs from ByNumber in case and in the blanks around it, so the row also shows that
         // index names are trimmed and compared without regard to case.
         s.indexes[2] = Index(" bynumber ", {1});
       },
       VEDRIX_INDEXEXISTS, "The secondary index 'ByNumber' already exists for the table 'T'"},
      {"secondary key on an unknown field", [](TStructure& s) { s.indexes[1].KeyFields[1] = 99; },
       VEDRIX_INVALIDIDXDESC,
       "Invalid field number '99' specified in the index 'ByNumber' for the table 'T'"},
      {"primary key on an unknown field", [](TStructure& s) { s.indexes[0] = Index("", {7}); },
       VEDRIX_INVALIDIDXDESC,
       "Invalid field number '7' specified in the index 'Primary' for the table 'T'"},
      {"gap in the key fields", [](TStructure& s) { s.indexes[1].KeyFields[2] = 1; },
       VEDRIX_INVALIDIDXDESC, nullptr},
      {"key on a BLOB field", [](TStructure& s) { s.indexes[1].KeyFields[0] = 4; },
       VEDRIX_SEARCHCOLREQD,
       "Invalid field 'Notes' specified for the index 'ByNumber' in the table 'T'"},
      {"full-text index on an integer", [](TStructure& s) { s.indexes[kTextIndexSlot].KeyFields[0] = 2; },
       VEDRIX_SEARCHCOLREQD, "Invalid field 'Number' specified for the index 'Sys Text' in the table 'T'"},
      {"full-text index on an unknown field",
       [](TStructure& s) { s.indexes[kTextIndexSlot].KeyFields[0] = 50; }, VEDRIX_INVALIDIDXDESC,
       nullptr},
      {"key of 338 bytes on 1024-byte pages",
       [](TStructure& s) {
         s.params.IndexPageSize = 1024;
         // The key is the length plus 2 bytes, 336 + 2 = 338. The longest key on this page size is
         // (1024 - 13) / 3 = 337, so this is one byte too many.
         s.fields[0].Length = 336;
         s.indexes[0] = Index("", {1});
       },
       VEDRIX_INVALIDKEY, "Invalid key size specified in the index 'Primary' for the table 'T'"},
      {"non-unique key of 4103 bytes that cannot hold its RecordID",
       [](TStructure& s) {
         // The largest page allows (16384 - 13) / 3 = 5457 key bytes, well above this key. That
         // leaves the key buffer of 4106 bytes as the limit the row runs into.
         s.params.IndexPageSize = 16384;
         s.fields = Numbered({Field("A", dtSTRING, 512), Field("B", dtSTRING, 512),
                              Field("C", dtSTRING, 512), Field("D", dtSTRING, 512),
                              Field("E", dtSTRING, 512), Field("F", dtSTRING, 512),
                              Field("G", dtSTRING, 512), Field("H", dtSTRING, 512),
                              Field("I", dtINTEGER)});
         // 7 x 514 + 500 + 5: the fields sum to 4103 bytes, their key with the
         // RecordID to 4107, one more than any key buffer holds.
         s.fields[7].Length = 498;
         // Index makes a non-unique key unless told otherwise. Uniqueness matters here: without
         // the 4 bytes of the RecordID the 4103 bytes would fit the buffer.
         s.indexes[1] = Index("Wide", {1, 2, 3, 4, 5, 6, 7, 8, 9});
       },
       VEDRIX_INVALIDKEY, nullptr},
      // The order of the checks decides the code.
      {"bad password before no fields",
       [](TStructure& s) {
         // Two faults at once, an empty password and an empty field list. VEDRIX_INVALIDPASSWORD
         // has to win over VEDRIX_FLDLIMIT.
         s.params.Encrypted = true;
         s.fields.clear();
       },
       VEDRIX_INVALIDPASSWORD, nullptr},
      {"page size before BLOB block size",
       [](TStructure& s) {
         s.params.IndexPageSize = 100;
         s.params.BlobBlockSize = 1;
       },
       VEDRIX_INDEXLIMIT, nullptr},
      {"field name before field type",
       [](TStructure& s) {
         // Both faults are in the same field, so the row fixes the order of the checks within one
         // field definition and not just between groups of checks.
         s.fields[1].FieldName = "RecordID";
         s.fields[1].DataType = dtUNKNOWN;
       },
       VEDRIX_INVALIDFIELDNAME, nullptr},
      {"fields before indexes",
       [](TStructure& s) {
         s.fields[1].Default = "x";
         s.indexes[1].IndexName = "9";
       },
       VEDRIX_INVALIDVCHKSTRUCT, nullptr},
  };
  for (const TBadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row. Reusing one structure would pile up the faults, and the first of
    // them would decide every later code.
    TStructure s;
    c.change(s);
    std::string message;
    EXPECT_EQ(Create(s, &message), c.code);
    if (c.message != nullptr) {
      // Searched for as a part of the text, so wording around the expected sentence does not break
      // the row. The whole message is printed on a mismatch.
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // Nothing is left behind by a refused structure.
    EXPECT_FALSE(std::filesystem::exists(FilePath("T.dat")));
  }
}

// Passes a structure with no fields to cursors that may not create at all. Getting the access code
// instead of VEDRIX_FLDLIMIT proves that the guards run first; a valid structure could not show
// that order.
TEST_F(TableDefinitionsTest, GuardsComeBeforeTheStructure) {
  TStructure bad;
  bad.fields.clear();
  EXPECT_EQ(Create(bad, nullptr, {}, false), VEDRIX_NEEDEXCLACCESS);
  std::unique_ptr<TCursorInterface> cursor(NewCursor("T", true));
  // The cursor is exclusive, so the previous guard is satisfied and the read-only one is what
  // answers.
  cursor->SetReadOnly(true);
  std::string message;
  EXPECT_EQ(CodeOf([&] { cursor->CreateTable(bad.params, bad.fields, 0, bad.indexes); }, &message),
            VEDRIX_OSEACCES);
  EXPECT_NE(message.find("Access denied to table or backup file 'T'"), std::string::npos);

  TStructure good;
  ASSERT_EQ(Create(good), 0);
  std::string exists;
  // The structure has been normalised by the first create and would be accepted again; the
  // existing table is the one reason left for a refusal.
  EXPECT_EQ(Create(good, &exists), VEDRIX_TABLEEXISTS);
  EXPECT_NE(exists.find("The table 'T' already exists"), std::string::npos);
  good.fields.push_back(Field("Extra", dtFLOAT));
  good.fields = Numbered(good.fields);
  // Replacing has to be asked for. The added field makes the new table tell itself apart from the
  // old one: the reader below counts 5 fields instead of 4.
  ASSERT_EQ(Create(good, nullptr, {.ReplaceExisting = true}), 0);
  // Opened as "t" although it was created as "T": table names are matched without regard to case.
  std::unique_ptr<TCursorInterface> reader(NewCursor("t", true));
  reader->OpenCursor();
  EXPECT_EQ(reader->Layout().FieldCount(), 5);
  // An open cursor cannot create (it would lose its own table).
  EXPECT_EQ(CodeOf([&] { reader->CreateTable(good.params, good.fields, 1, good.indexes); }),
            VEDRIX_TABLEOPEN);
}

// Creates one table from values that need adjusting, then checks the result twice: in the
// structure that CreateTable wrote back, and in the headers read from the files. A difference
// between the two would mean that callers see another definition than the one stored.
TEST_F(TableDefinitionsTest, AcceptedStructuresAreStoredNormalised) {
  TStructure s;
  s.params.IndexPageSize = 1020;  // rounds to 1024
  s.params.BlobBlockSize = 500;   // rounds to 504
  s.params.Description = "People of the firm";
  // Each field carries something to normalise or a size at its limit: blanks and a tab around a
  // name, a length on an integer, 512 plain and 256 wide characters, and decimals on two numeric
  // types.
  s.fields = Numbered({Field("  Name\t", dtSTRING, 512), Field("Number", dtINTEGER, 33),
                       Field("Wide", dtSTRING, 256, stWIDE), Field("Notes", dtBLOB, 0, stMEMO),
                       Field("Amount", dtBCD), Field("Price", dtFLOAT)});
  // The highest BLOB compression accepted; 10 is refused in the table of bad structures.
  s.fields[3].Compression = 9;
  s.fields[4].Decimals = 2;
  s.fields[5].Decimals = 3;  // only BCD keeps decimals
  s.index_count = 1;
  s.indexes[0] = TIndexDefinition{};  // automatic primary index
  s.indexes[1] = Index("ByNumber", {2});
  // Just the key fields are filled in for the full-text slot. Its name, key size and field count
  // are worked out by the create and checked below.
  s.indexes[kTextIndexSlot].KeyFields[0] = 4;  // full text on the memo
  s.indexes[kTextIndexSlot].KeyFields[1] = 1;
  ASSERT_EQ(Create(s), 0);

  EXPECT_EQ(s.fields[0].FieldName, "Name");
  // The length of 33 given for the integer is dropped, not refused: a fixed-size type has no use
  // for it.
  EXPECT_EQ(s.fields[1].Length, 0);
  // 512 characters and a terminator. The wide field reaches the same size with 256 x 2 + 1.
  EXPECT_EQ(s.fields[0].DataSize, 513);
  EXPECT_EQ(s.fields[2].DataSize, 513);
  EXPECT_EQ(s.fields[4].DataSize, 34);
  EXPECT_EQ(s.fields[5].Decimals, 0);
  EXPECT_EQ(s.fields[0].Offset, 25);
  // An offset points at the field's flag byte, with the value after it. Name therefore takes 1 +
  // 513 = 514 bytes, and the integer that follows takes 1 + 4 = 5.
  EXPECT_EQ(s.fields[1].Offset, 25 + 514);
  EXPECT_EQ(s.fields[2].Offset, 25 + 514 + 5);
  // A RecordID of 4 bytes and its flag byte. The default-constructed slot 0 has been turned into
  // this definition, with kKeyFieldRecordID as its key field.
  EXPECT_EQ(s.indexes[0].KeySize, 5);
  EXPECT_EQ(s.indexes[0].KeyFields[0], kKeyFieldRecordID);
  EXPECT_EQ(s.indexes[1].KeySize, 9);  // 4 + flag + RecordID
  // The RecordID that a non-unique key carries adds to the key size but is not counted as a key
  // field.
  EXPECT_EQ(s.indexes[1].KeyFieldCount, 1);
  EXPECT_EQ(s.indexes[kTextIndexSlot].IndexName, "Sys Text");
  EXPECT_EQ(s.indexes[kTextIndexSlot].KeySize, 68);
  EXPECT_EQ(s.indexes[kTextIndexSlot].KeyFieldCount, 2);

  // The files as the table object reads and strictly checks them.
  TDataTable* table = directory_->OpenDataTable("T", {}, TOpenTableOptions{});
  TDataHeader header;
  table->Headers().GetDataHeader(header);
  EXPECT_EQ(header.IndexPageSize, 1024);
  EXPECT_EQ(header.BlobBlockSize, 504);
  EXPECT_EQ(header.Description, "People of the firm");
  EXPECT_EQ(header.BlobFieldCount, 1);
  // The header keeps the fact that the primary index was made by the engine, apart from the
  // definition it was given.
  EXPECT_TRUE(table->Headers().AutoPrimaryIndex());
  EXPECT_EQ(table->Headers().IndexCount(), 1);
  EXPECT_EQ(table->Headers().GetIndexDefinition(1).KeySize, 9);
  EXPECT_EQ(table->Headers().GetIndexDefinition(kTextIndexSlot).KeyFieldCount, 2);
  EXPECT_EQ(table->Headers().GetFieldDefinitionByPos(4)->Compression, 9);
  EXPECT_TRUE(table->DataFile().RepairHeader(static_cast<THeaderRepairLog*>(nullptr), true));
  EXPECT_TRUE(table->IndexFile().RepairHeader(static_cast<THeaderRepairLog*>(nullptr), true));
  directory_->CloseDataTable(table, TCloseTableOptions{});
}

// The accepting side of the limits that the table of bad structures tests from outside: a key of
// 337 bytes where 338 fails, and a BLOB block of 64 bytes where 56 fails.
TEST_F(TableDefinitionsTest, LimitsAtTheirEdgesAreAccepted) {
  // 337 = (1024 - 13) div 3 is the longest key on 1024-byte pages.
  TStructure s;
  s.params.IndexPageSize = 1024;
  // 335 + 2 = 337 key bytes, exactly the limit for this page size.
  s.fields[0].Length = 335;
  s.indexes[0] = Index("", {1});
  s.params.BlobBlockSize = 64;
  ASSERT_EQ(Create(s), 0);
  std::unique_ptr<TCursorInterface> cursor(NewCursor("T"));
  cursor->OpenCursor();
  EXPECT_EQ(cursor->IndexDescription().KeySize, 337);
  // The index was handed over without the unique flag. A primary index is made unique regardless,
  // which is also why its key stays at 337 bytes with no RecordID added.
  EXPECT_TRUE(cursor->IndexDescription().KeyUnique);
}

// String fields whose keys (length + 2 bytes each) sum to `key_bytes`.
std::vector<std::uint16_t> StringLengthsForKey(std::int32_t key_bytes) {
  // Cuts the key into parts of at most 514 bytes, the key of a 512-character string, and returns
  // the string lengths. The result is empty for 0; other values must be at least 3, the key of a
  // one-character string.
  std::vector<std::uint16_t> lengths;
  while (key_bytes > 0) {
    std::int32_t part = std::min(key_bytes, 514);
    // A rest of 1 or 2 bytes is too short for a string key, so this part gives up a little to
    // leave 3. For 515 bytes the parts are 512 and 3 instead of 514 and 1, which gives lengths 510
    // and 1.
    if (key_bytes - part > 0 && key_bytes - part < 3) part = key_bytes - 3;
    lengths.push_back(static_cast<std::uint16_t>(part - 2));
    key_bytes -= part;
  }
  return lengths;
}

// At every page size, unique and non-unique: the longest key a create
// accepts is a third of the page's entry room or the 4106 bytes of the key
// buffers (the next longer one is refused), and it works in the tree, where
// a page may hold only two such keys (on 1024-byte pages 337 key bytes, 341
// with the record ID of a non-unique key: two entries per branch and leaf). 600 records
// (10,000 with VEDRIX_LONG_TESTS=1; every value twice in the non-unique
// index) are inserted and deleted in random orders, and the index verifies
// after the inserts, half the deletes and all of them.
TEST_F(TableDefinitionsTest, TheLongestAcceptedKeyWorksAtEveryPageSize) {
  // For each page size and kind of index the test finds the longest accepted key by bisection,
  // compares it with the formula, and then fills and empties a table whose index uses that key.
  // The formula alone would not show that the tree can split and merge pages holding so few
  // entries.
  const bool long_run = vedrix::test::LongTestsWanted();
  const std::int32_t records = long_run ? 10000 : 600;
  int table_number = 0;
  for (const std::int32_t page_size : {1024, 2048, 4096, 8192, 16384}) {
    for (const bool unique : {true, false}) {
      SCOPED_TRACE(std::to_string(page_size) + (unique ? " unique" : " non-unique"));
      // The structure with a key of `key_bytes`, created as table `name`.
      const auto create = [&](const std::string& name, std::int32_t key_bytes) {
        TStructure s;
        s.params.IndexPageSize = page_size;
        std::vector<TFieldDefinition> fields;
        std::vector<std::uint16_t> key;
        for (const std::uint16_t length : StringLengthsForKey(key_bytes)) {
          fields.push_back(Field("S" + std::to_string(fields.size() + 1), dtSTRING, length));
          // Read after the push, so the size is the number of the field just added. The index thus
          // spans all the fields in order.
          key.push_back(static_cast<std::uint16_t>(fields.size()));
        }
        s.fields = Numbered(fields);
        // Clears the fixture's ByNumber index and leaves slot 0 on the automatic primary index.
        // The count stays at its default of 1, which covers the index set next.
        s.indexes = {};
        s.indexes[1] = Index("Wide", key, unique);
        std::unique_ptr<TCursorInterface> cursor(NewCursor(name, true));
        return CodeOf([&] { cursor->CreateTable(s.params, s.fields, s.index_count, s.indexes, {}); });
      };
      // The longest accepted key, searched for by creating tables.
      std::int32_t accepted = 3;
      std::int32_t refused = 4200;
      // The bounds keep their meaning while they close in, and the loop ends when they are
      // neighbours. On 1024-byte pages it tries 2101, 1052, 527 and 265, and stops with 337
      // accepted and 338 refused.
      while (refused - accepted > 1) {
        const std::int32_t middle = (accepted + refused) / 2;
        const std::string probe = "P" + std::to_string(++table_number);
        const std::int32_t code = create(probe, middle);
        // Any other error would be taken for a key that is too long and would steer the search to
        // a wrong limit.
        ASSERT_TRUE(code == 0 || code == VEDRIX_INVALIDKEY) << code;
        (code == 0 ? accepted : refused) = middle;
        // A refused create leaves no table behind, so there is something to delete only after a
        // success.
        if (code == 0) directory_->DeleteDataTable(probe);
      }
      const std::string name = "W" + std::to_string(++table_number);
      ASSERT_EQ(create(name, accepted), 0);
      EXPECT_EQ(create(name + "X", accepted + 1), VEDRIX_INVALIDKEY);
      // The page decides up to 8192 bytes, where (8192 - 13) / 3 = 2726. At 16384 the page would
      // allow 5457, so the key buffer decides: 4106 bytes, or 4102 when 4 more are needed for the
      // RecordID.
      EXPECT_EQ(accepted, std::min((page_size - 13) / 3, unique ? 4106 : 4102));

      std::unique_ptr<TCursorInterface> cursor(NewCursor(name, true));
      cursor->OpenCursor();
      // Must be the same split the table was created with, since the loop below fills field f + 1
      // with a text of lengths[f].
      const std::vector<std::uint16_t> lengths = StringLengthsForKey(accepted);
      std::vector<std::int32_t> order(static_cast<std::size_t>(records));
      std::iota(order.begin(), order.end(), 0);
      // The seed depends on the case alone, so a failing case meets the same insert and delete
      // orders when it is run again.
      std::mt19937 random(static_cast<std::uint32_t>(page_size) + (unique ? 1u : 0u));
      std::shuffle(order.begin(), order.end(), random);
      std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
      std::vector<std::int32_t> numbers;
      for (const std::int32_t n : order) {
        // For the non-unique index 0 and 1 both give 0, 2 and 3 both give 1, and so on. The two
        // records of a pair have equal field values and differ in the key by their RecordID.
        const std::int32_t value = unique ? n : n / 2;
        cursor->InitRecord(r.data());
        for (std::size_t f = 0; f < lengths.size(); ++f) {
          std::string text(lengths[f], static_cast<char>('a' + f % 26));
          // Adding 100000 keeps the text at six digits for all values used, up to 109999 in the
          // long run, so the digits line up at the end of each key.
          const std::string digits = std::to_string(100000 + value);
          // The value's digits at the end of the last field: keys share
          // their long front and differ only at their ends.
          if (f + 1 == lengths.size()) text.replace(text.size() - std::min(text.size(), digits.size()), digits.size(), digits.substr(0, text.size()));
          cursor->Layout().PutField(static_cast<std::int32_t>(f + 1), r.data(), text.c_str());
        }
        cursor->AppendRecord(r.data());
        // The append puts the new record's number into the buffer. It is kept because the deletes
        // address the records by number.
        numbers.push_back(TRecordLayout::GetRecordNo(r.data()));
      }
      // The trees are checked where the table is this process's own: a
      // remote cursor has no table object (its server checks its trees).
      TDataTable* table = dynamic_cast<TDataCursor&>(*cursor).DataTable();
      // Returns true without looking when there is no local table, so on a remote cursor these
      // checks pass and the inserts and deletes themselves are what is tested. Locally the tree
      // must hold exactly the given number of records.
      const auto tree_sound = [&](std::int32_t records) {
        return table == nullptr ||
               TIndexTree(*table, 1, dynamic_cast<TBufferCursor*>(cursor.get())).VerifyTree(records);
      };
      EXPECT_TRUE(tree_sound(table != nullptr ? table->Headers().RecordCount() : 0)) << "after inserts";
      // A second shuffle makes the delete order independent of the insert order, so pages empty in
      // another pattern than they filled.
      std::shuffle(numbers.begin(), numbers.end(), random);
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        cursor->SetCurrentRecordForChange(numbers[i]);
        // Loads the current record into the buffer, from which the delete then works. The record
        // has to be made current first.
        cursor->BeginEdit(r.data(), false);
        cursor->DeleteRecord(r.data());
        // Hit once, after 300 of 600 deletes: a tree with many half-empty pages is checked as well
        // as the full and the empty one.
        if (i + 1 == numbers.size() / 2) {
          EXPECT_TRUE(tree_sound(table != nullptr ? table->Headers().RecordCount() : 0)) << "after half the deletes";
        }
      }
      if (table != nullptr) {
        EXPECT_EQ(table->Headers().RecordCount(), 0);
      }
      EXPECT_TRUE(tree_sound(0));
      // An open table cannot be deleted, so the cursor goes first. The table pointer and
      // tree_sound must not be used after this.
      cursor.reset();
      directory_->DeleteDataTable(name);
    }
  }
}

// Takes the password out of the session in two ways, singly and all at once, and expects the
// delete to be refused each time with the files still there.
TEST_F(TableDefinitionsTest, EncryptedTableIsCreatedAndNeedsItsPasswordToBeDeleted) {
  TStructure s;
  s.params.Encrypted = true;
  s.params.Password = "  geheim ";
  ASSERT_EQ(Create(s), 0);
  std::unique_ptr<TCursorInterface> cursor(NewCursor("T"));
  TDataHeader header;
  // Stored without the blanks around it. The header can be read here with no AddPassword call in
  // the test, so the create has made the password known to the session.
  EXPECT_EQ(cursor->GetDataHeader(header), "geheim");
  EXPECT_TRUE(header.Encrypted);

  CursorDirectory().DataSession()->DeletePassword("geheim");
  std::string message;
  EXPECT_EQ(CodeOf([&] { cursor->DeleteTable(); }, &message), VEDRIX_NOTSUFFTABLERIGHTS);
  EXPECT_TRUE(std::filesystem::exists(FilePath("T.dat")));
  // Put back first, so that DeleteAllPasswords has a password to forget; otherwise the next
  // refusal would just repeat the previous one.
  CursorDirectory().DataSession()->AddPassword("geheim");
  // Forgetting every password forgets this one too, also on the server.
  CursorDirectory().DataSession()->DeleteAllPasswords();
  EXPECT_EQ(CodeOf([&] { cursor->DeleteTable(); }), VEDRIX_NOTSUFFTABLERIGHTS);
  EXPECT_TRUE(std::filesystem::exists(FilePath("T.dat")));
  CursorDirectory().DataSession()->AddPassword("geheim");
  cursor->DeleteTable();
  EXPECT_FALSE(std::filesystem::exists(FilePath("T.dat")));
  EXPECT_FALSE(std::filesystem::exists(FilePath("T.idx")));
  EXPECT_FALSE(std::filesystem::exists(FilePath("T.blb")));
}

// First the refusals while a cursor has the table open, then a rename that succeeds, then one
// whose target name is taken.
TEST_F(TableDefinitionsTest, RenameMovesEveryFileAndRefusesOpenTables) {
  TStructure s;
  ASSERT_EQ(Create(s), 0);
  std::unique_ptr<TCursorInterface> user(NewCursor("T"));
  user->OpenCursor();
  std::unique_ptr<TCursorInterface> cursor(NewCursor("T"));
  // Another cursor's open table gives VEDRIX_OSEACCES. The cursor that has the table open itself
  // gets VEDRIX_TABLEOPEN two lines below, so the codes tell the two situations apart.
  EXPECT_EQ(CodeOf([&] { cursor->RenameTable("U"); }), VEDRIX_OSEACCES);
  EXPECT_EQ(CodeOf([&] { cursor->DeleteTable(); }), VEDRIX_OSEACCES);
  EXPECT_EQ(CodeOf([&] { user->RenameTable("U"); }), VEDRIX_TABLEOPEN);
  user->CloseCursor(false);
  cursor->RenameTable("U");
  for (const char* f : {"U.dat", "U.idx", "U.blb"}) {
    EXPECT_TRUE(std::filesystem::exists(FilePath(f))) << f;
  }
  for (const char* f : {"T.dat", "T.idx", "T.blb"}) {
    EXPECT_FALSE(std::filesystem::exists(FilePath(f))) << f;
  }
  std::unique_ptr<TCursorInterface> renamed(NewCursor("U"));
  renamed->OpenCursor();
  EXPECT_EQ(renamed->Layout().FieldCount(), 4);
  // Closed here because the same cursor is to attempt a rename further down, and an open one would
  // be refused for that reason instead.
  renamed->CloseCursor(false);

  // A rename never replaces another table; both stay whole.
  TStructure other;
  // Removes Notes, the one BLOB field. The new T has no .blb file, so U.blb would find its target
  // name free; that it stays put shows that the refused rename did not move part of the files.
  other.fields.pop_back();  // no BLOB file
  ASSERT_EQ(Create(other), 0);
  // The test asks for a failure of some kind and does not fix the code.
  EXPECT_NE(CodeOf([&] { renamed->RenameTable("T"); }), 0);
  for (const char* f : {"U.dat", "U.idx", "U.blb", "T.dat", "T.idx"}) {
    EXPECT_TRUE(std::filesystem::exists(FilePath(f))) << f;
  }
  renamed->OpenCursor();
  // 4 fields identify the original table; the other one has 3.
  EXPECT_EQ(renamed->Layout().FieldCount(), 4);
}

// Starts a transaction before a rename, a delete and a create in turn, and checks after each that
// none is running any more. A caller therefore cannot roll back work done before such an
// operation.
TEST_F(TableDefinitionsTest, TableOperationsCommitARunningTransactionFirst) {
  TStructure s;
  ASSERT_EQ(Create(s), 0);
  CursorDirectory().StartTransaction(false, nullptr);
  ASSERT_TRUE(CursorDirectory().InTransaction());
  std::unique_ptr<TCursorInterface> cursor(NewCursor("T"));
  cursor->RenameTable("U");
  EXPECT_FALSE(CursorDirectory().InTransaction());
  CursorDirectory().StartTransaction(false, nullptr);
  // Renaming the table does not change the name the cursor holds, so it has to be pointed at U
  // before it can delete it.
  cursor->SetTableName("U");
  cursor->DeleteTable();
  EXPECT_FALSE(CursorDirectory().InTransaction());
  CursorDirectory().StartTransaction(false, nullptr);
  EXPECT_EQ(Create(s), 0);
  EXPECT_FALSE(CursorDirectory().InTransaction());
}

TEST_F(TableDefinitionsTest, CreateCanLeaveTheCursorOpenOnTheNewTable) {
  TStructure s;
  std::unique_ptr<TCursorInterface> cursor(NewCursor("T", true));
  cursor->CreateTable(s.params, s.fields, s.index_count, s.indexes, {.OpenAfterCreate = true});
  EXPECT_TRUE(cursor->IsOpen());
  EXPECT_EQ(cursor->Layout().FieldCount(), 4);
  EXPECT_EQ(cursor->IndexPos(), 0);
  EXPECT_EQ(cursor->IndexCount(), 1);
  cursor->CloseCursor(false);
  // The cursor was the sole user of the table, so closing it must also release the directory's
  // table object; a count above 0 would mean a reference leaked by the create.
  EXPECT_EQ(directory_->DataTableCount(), 0u);
}

TEST_F(TableDefinitionsTest, MaintenanceRenamesKeepBackupsAndPutRebuiltTablesInPlace) {
  VEDRIX_LOCAL_ONLY("drives the local cursor's own backup and restore steps of maintenance");
  TStructure s;
  ASSERT_EQ(Create(s), 0);
  // An older backup is replaced.
  { std::ofstream(FilePath("T.dbk")) << "old"; }
  std::unique_ptr<TLocalDataCursor> cursor(NewCursor("T", true));
  // The backup is a rename: the three files take their backup extensions and T.dat is gone
  // afterwards, which leaves the name free for the rebuilt copy.
  TLocalCursorTestAccess(*cursor).InternalBackupTable();
  for (const char* f : {"T.dbk", "T.ibk", "T.bbk"}) {
    EXPECT_TRUE(std::filesystem::exists(FilePath(f))) << f;
  }
  // The planted backup is 3 bytes long, so a larger file proves that it was replaced.
  EXPECT_GT(std::filesystem::file_size(FilePath("T.dbk")), 3u);
  EXPECT_FALSE(std::filesystem::exists(FilePath("T.dat")));

  // A rebuilt copy under another name takes the table's place.
  TStructure rebuilt;
  std::unique_ptr<TLocalDataCursor> builder(NewCursor("Rebuilt", true));
  builder->CreateTable(rebuilt.params, rebuilt.fields, rebuilt.index_count, rebuilt.indexes);
  // Called on the cursor named Rebuilt with the target name as argument: its files are renamed to
  // T, and none stay under the old name.
  TLocalCursorTestAccess(*builder).InternalRestoreTable(*directory_, "T");
  EXPECT_TRUE(std::filesystem::exists(FilePath("T.dat")));
  EXPECT_FALSE(std::filesystem::exists(FilePath("Rebuilt.dat")));

  // The index backup of an open table, restored over a changed index file.
  cursor->OpenCursor();
  // The builder is exclusive but not open, and the index backup needs an open table held
  // exclusively. It is refused here, while the opened cursor succeeds on the next line.
  EXPECT_EQ(CodeOf([&] { TLocalCursorTestAccess(*builder).InternalBackupIndex(*directory_); }), VEDRIX_NEEDEXCLACCESS);
  TLocalCursorTestAccess(*cursor).InternalBackupIndex(*directory_);
  EXPECT_TRUE(std::filesystem::exists(FilePath("T.ibk")));
  // Makes the current header differ from the backup, so that the name ByNumber after the restore
  // can come from nowhere but the backup.
  cursor->DataTable()->Headers().SetIndexDefinition(1, Index("Changed", {1}));
  TLocalCursorTestAccess(*cursor).InternalRestoreIndex(*directory_, false, true);
  EXPECT_EQ(cursor->DataTable()->Headers().GetIndexDefinition(1).IndexName, "ByNumber");
  // The restore uses the backup up; after it there is no second copy to go back to.
  EXPECT_FALSE(std::filesystem::exists(FilePath("T.ibk")));
  EXPECT_FALSE(TLocalCursorTestAccess(*cursor).PerformChangeDetection());
}

// Checks both sides of each step in key size: up to 256 bytes gives 4096, up to 512 gives 8192,
// and 513 gives 16384. The sizes count the flag byte, the terminator and, for a non-unique index,
// the 4 bytes of the RecordID.
TEST_F(TableDefinitionsTest, MaxPageSizeFollowsTheLongestKey) {
  const auto page_for = [](std::uint16_t string_length, bool unique) {
    std::vector<TFieldDefinition> fields = Numbered({Field("S", dtSTRING, string_length)});
    // Slot 0 stays the automatic primary index with its 5-byte key, so the string index is the
    // longest and decides the result.
    TIndexSlots slots;
    slots[1] = Index("ByS", {1}, unique);
    return GetMaxPageSize(fields, slots, 1);
  };
  // A string of length L keys L + 1 bytes plus its flag byte.
  EXPECT_EQ(page_for(254, true), 4096);   // 256
  EXPECT_EQ(page_for(255, true), 8192);   // 257
  EXPECT_EQ(page_for(250, false), 4096);  // 252 + RecordID = 256
  EXPECT_EQ(page_for(251, false), 8192);  // 257
  EXPECT_EQ(page_for(510, true), 8192);   // 512
  EXPECT_EQ(page_for(511, true), 16384);  // 513
  // Only the automatic primary index: 5 bytes.
  std::vector<TFieldDefinition> fields = Numbered({Field("S", dtSTRING, 400)});
  // The 400-character field is in no index, so its length has no effect. Just the keys count, not
  // the record.
  EXPECT_EQ(GetMaxPageSize(fields, TIndexSlots{}, 0), 4096);
  TIndexSlots bad;
  // The list has one field, so field number 3 does not exist. The function checks the key fields
  // itself and raises the same code as a create.
  bad[0] = Index("", {3});
  EXPECT_EQ(CodeOf([&] { GetMaxPageSize(fields, bad, 0); }), VEDRIX_INVALIDIDXDESC);
}

}  // namespace
}  // namespace vedrix
