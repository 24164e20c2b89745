// The data file: bytes of a created file against a fixture written from the
// format tables, the record length rules, the open checks with their codes,
// definitions and counters, records through the cache, the update stamp and
// byte locks seen by another process, and the remote table info.
#include "engine/core/data_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "engine/core/session_transport.h"
#include "reply_transport_util.h"
#include "child_process.h"
#include "table_files_fixture.h"

namespace vedrix {
namespace {

using namespace table_files_testing;

class DataFileTest : public TTableFilesTest {
 protected:
  // The scratch folder belongs to the base class and so exists before this initializer uses it.
  std::string path_ = dir_.File("orders.dat");

  // Each call makes a new object that reads the file from disk and shares no header or cache with
  // earlier ones. If the open throws, the unique_ptr frees the object, which lets tests call this
  // inside RaisedCode.
  std::unique_ptr<TDataFile> Open() {
    auto file = std::make_unique<TDataFile>(&table_);
    file->SetFileName(path_);
    file->OpenFile();
    return file;
  }
  std::vector<TFieldDefinition> ThreeFields() {
    return Laid({Field("Name", dtSTRING, 9), Field("Qty", dtINTEGER), Field("Price", dtFLOAT)});
  }
};

TEST_F(DataFileTest, CreatedFileEqualsHandWrittenFixture) {
  TFieldDefinition f = Field("Customer", dtSTRING, 20);
  f.FieldNum = 1;
  f.Offset = 25;
  f.Description = "Who ordered";
  f.Required = true;
  f.CharCase = 2;
  f.Minimum = "A";
  f.Maximum = "Z";
  f.Default = "M";
  f.FieldOrigin = "Orders.Customer";
  f.OriginFieldNum = 1;
  f.FieldPos = 1;
  f.FieldDatabaseOrigin = "/data";
  // A live expression tree in memory: bytes 481 to 484 must stay zero.
  int tree_stand_in = 0;
  f.ExpressionTokens = reinterpret_cast<TExpToken*>(&tree_stand_in);
  {
    TClockedDataFile file(&table_);
    file.SetFileName(path_);
    file.CreateFile();
    file.AssignFieldDefinitions(std::vector<TFieldDefinition>{f});
    file.UpdateHeader(0x0407, 3, 4, false, TMD5Digest{}, "Test table", 4096, 512, 7);
    ASSERT_TRUE(file.WriteHeader(false));
    ASSERT_TRUE(file.WriteFieldDefinitions());
    EXPECT_FALSE(file.WriteFieldDefinitions()) << "nothing changed since";
  }
  // A header of 512 bytes and one definition of 768, all zero at first. The whole file is
  // compared, so any byte not set below, gaps included, has to be zero on disk.
  std::vector<std::uint8_t> expected(512 + 768, 0);
  Put32(expected, 0, 1);  // UpdateStamp after one write
  expected[8] = 6;
  const std::uint8_t sig[16] = {0xa9, 0xd8, 0xfc, 0x75, 0x47, 0x8c, 0xa0, 0xef,
                                0xaa, 0xfb, 0x70, 0xc1, 0x6f, 0xdb, 0x43, 0xec};
  std::memcpy(expected.data() + 9, sig, 16);  // MD5 of "VEDRIX_SIG"
  Put32(expected, 29, 1);                     // NextEndingRecord
  Put32(expected, 37, 7);                     // LastAutoIncID
  Put16(expected, 45, 48);                    // 25 + 21 + 1 rounded up to 8
  Put16(expected, 47, 1);
  Put32(expected, 51, 512);
  Put32(expected, 59, 4096);
  const std::uint8_t last_updated[8] = {0x00, 0x00, 0x00, 0x00, 0xdc, 0xc8, 0x23, 0xc1};
  std::memcpy(expected.data() + 63, last_updated, 8);  // -648302.0
  PutText(expected, 71, "Test table");
  Put32(expected, 189, 0x0407);
  Put16(expected, 193, 3);
  Put16(expected, 195, 4);
  expected[197] = 1;  // the in-memory dirty flag at the moment of writing
  const std::size_t d = 512;
  Put16(expected, d + 0, 1);
  PutText(expected, d + 2, "Customer");
  PutText(expected, d + 63, "Who ordered");
  expected[d + 164] = 1;
  Put16(expected, d + 166, 20);
  // A string of length 20 occupies 21 bytes of value, one more than its declared length.
  Put16(expected, d + 169, 21);
  Put16(expected, d + 172, 25);
  expected[d + 174] = 1;
  expected[d + 175] = 2;
  PutText(expected, d + 176, "A");
  PutText(expected, d + 277, "Z");
  PutText(expected, d + 378, "M");
  PutText(expected, d + 486, "Orders.Customer");
  Put16(expected, d + 587, 1);
  Put16(expected, d + 589, 1);
  PutText(expected, d + 591, "/data");
  EXPECT_EQ(ReadAll(path_), expected);

  auto file = Open();
  // The file holds -648302.0 while the object gives 45292.0. The stored form lies 693594 lower
  // than the one in memory, so writing subtracts that number and reading adds it.
  EXPECT_DOUBLE_EQ(file->LastUpdated(), 45292.0);
  EXPECT_FALSE(file->HeaderIsDirty()) << "the stored dirty byte is not taken over";
  const TFieldDefinition* read = file->GetFieldDefinitionByPos(1);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->FieldName, "Customer");
  EXPECT_EQ(read->Description, "Who ordered");
  EXPECT_EQ(read->FieldDatabaseOrigin, "/data");
  EXPECT_TRUE(read->Required);
  EXPECT_EQ(read->ExpressionTokens, nullptr);
}

TEST_F(DataFileTest, RecordLengthOfTheWorkedExample) {
  std::vector<TFieldDefinition> fields = ThreeFields();
  // A string of length 9 takes 10 bytes.
  ASSERT_EQ(fields[0].DataSize, 10);
  // The value is preceded by one flag byte, so each field takes its data size plus one. Name
  // starts at 25 behind the fixed part of the record and Qty follows at 25 + 1 + 10 = 36, then
  // Price at 36 + 1 + 4 = 41.
  EXPECT_EQ(fields[1].Offset, 36);
  EXPECT_EQ(fields[2].Offset, 41);
  TDataFile file(&table_);
  file.AssignFieldDefinitions(fields);
  // Price ends at 41 + 1 + 8 = 50, and the record is rounded up to the next multiple of 8.
  EXPECT_EQ(file.RecordLength(), 56);
  EXPECT_EQ(file.HeaderSize(), 512 + 3 * 768);
  EXPECT_TRUE(file.FieldsAreDirty());
  EXPECT_TRUE(file.HeaderIsDirty());

  fields.push_back(Field("Total", dtFLOAT));
  fields.back().ExpressionField = true;
  file.AssignFieldDefinitions(fields);
  // Counted like the others, the field would add 9 bytes: 59, rounded up to 64.
  EXPECT_EQ(file.RecordLength(), 56) << "a computed field takes no room";
}

TEST_F(DataFileTest, LimitsOfBlobFieldsAndRecordLength) {
  struct TCase {
    const char* what;
    std::vector<TFieldDefinition> fields;
    TEngineErrorCode code;
  };
  // 128 BLOB fields need only 25 + 128 x 9 = 1177 bytes, so these cases meet the limit on their
  // number and not the one on the record length.
  auto blobs = [](int n) {
    std::vector<TFieldDefinition> f;
    for (int i = 0; i < n; ++i) f.push_back(Field("B" + std::to_string(i), dtBLOB));
    return f;
  };
  // Lengths are rounded up to 8, so the largest record is 65,528 bytes:
  // 25 + (65495 + 1) + 7 = 65528; one more byte rounds up to 65,536.
  auto bytes = [](std::uint16_t value_size) {
    std::vector<TFieldDefinition> f{Field("Raw", dtBYTES, value_size)};
    f.push_back(Field("Pad", dtBYTES, 6));
    return f;
  };
  const TCase cases[] = {
      {"128 BLOB fields", blobs(128), 0},
      {"129 BLOB fields", blobs(129), VEDRIX_BLOBLIMIT},
      {"record length 65528", bytes(65495), 0},
      {"record length 65529 rounded to 65536", bytes(65496), VEDRIX_RECTOOBIG},
  };
  for (const TCase& c : cases) {
    TDataFile file(&table_);
    // Gives the file a layout of one field first. After a refusal FieldCount must still be 1,
    // which shows that the limits are checked before anything is taken over.
    file.AssignFieldDefinitions(Laid({Field("Keep", dtINTEGER)}));
    EXPECT_EQ(RaisedCode([&] { file.AssignFieldDefinitions(c.fields); }), c.code) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(file.FieldCount(), 1) << c.what << ": nothing changed";
    }
  }
  TDataFile file(&table_);
  file.AssignFieldDefinitions(bytes(65495));
  EXPECT_EQ(file.RecordLength(), 65528);
  // Replaces the largest allowed layout in the same object, so nothing of the old one may count
  // towards the new.
  file.AssignFieldDefinitions(blobs(128));
  EXPECT_EQ(file.BlobFieldCount(), 128);
}

TEST_F(DataFileTest, OpenChecksInOrderWithTheirCodes) {
  struct TCase {
    const char* what;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
    TEngineErrorCode code;
  };
  std::vector<std::uint8_t> foreign(16, 0x5A);
  // Multi-byte values are stored low byte first: 01 04 is 0x0401, or 1025 fields. With 4
  // definitions the header would need 512 + 4 x 768 = 3584 bytes, but the file has only 512 + 3 x
  // 768 + 2 x 56 = 2928. Where version and signature are both wrong, the version is reported,
  // which pins the order of the checks.
  const TCase cases[] = {
      {"version 5", 8, {5}, VEDRIX_OLDVERSION},
      {"version 0", 8, {0}, VEDRIX_OLDVERSION},
      {"version 7", 8, {7}, VEDRIX_BADSIGNATURE},
      {"version 255", 8, {255}, VEDRIX_BADSIGNATURE},
      {"version before signature", 8, {5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       VEDRIX_OLDVERSION},
      {"foreign signature", 9, foreign, VEDRIX_BADSIGNATURE},
      {"1025 fields", 47, {0x01, 0x04}, VEDRIX_HEADERCORRUPT},
      {"record length 0", 45, {0, 0}, VEDRIX_HEADERCORRUPT},
      {"more definitions than the file holds", 47, {4, 0}, VEDRIX_HEADERCORRUPT},
      {"enciphered without a password", 172, {1}, VEDRIX_NOTSUFFTABLERIGHTS},
  };
  for (const TCase& c : cases) {
    // Written anew for each case, so that one patch does not add to another.
    CreateDataFile(path_, ThreeFields(), 2);
    Patch(path_, c.at, c.bytes);
    TDataFile file(&table_);
    file.SetFileName(path_);
    EXPECT_EQ(RaisedCode([&] { file.OpenFile(); }), c.code) << c.what;
    // A refused open must not leave the file open, although its header had to be read to refuse
    // it.
    EXPECT_FALSE(file.IsOpen()) << c.what;
  }
  // Truncated headers never read past the file.
  for (std::size_t size : {0, 100, 511}) {
    // 511 is one byte short of a header. All three sizes must end in the code for a corrupt header
    // and not in a read error.
    CreateDataFile(path_, ThreeFields(), 2);
    std::vector<std::uint8_t> all = ReadAll(path_);
    all.resize(size);
    WriteAll(path_, all);
    TDataFile file(&table_);
    file.SetFileName(path_);
    EXPECT_EQ(RaisedCode([&] { file.OpenFile(); }), VEDRIX_HEADERCORRUPT) << size;
  }
  // Errors name the table and its directory.
  CreateDataFile(path_, ThreeFields(), 2);
  Patch(path_, 8, {5});
  TDataFile old(&table_);
  old.SetFileName(path_);
  try {
    // Caught by hand because the names inside the exception are checked, not only its code.
    old.OpenFile();
    ADD_FAILURE() << "an old version opened";
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.ErrorTableName(), "Orders");
    EXPECT_EQ(e.ErrorDatabaseName(), "/data");
  }
  TDataFile missing(&table_);
  missing.SetFileName(dir_.File("nothere.dat"));
  EXPECT_EQ(RaisedCode([&] { missing.OpenFile(); }), 11010);
}

TEST_F(DataFileTest, SignatureOfTheEngineOrTheDefaultIsAccepted) {
  // The engine's signature at the time of creation is stored in the file, so it has to be set
  // before the file is made.
  engine_.SetSignature("MYAPP");
  CreateDataFile(path_, ThreeFields());  // carries MD5("MYAPP")
  EXPECT_EQ(RaisedCode([&] { Open(); }), 0);

  std::vector<std::uint8_t> vedrix_sig = {0xa9, 0xd8, 0xfc, 0x75, 0x47, 0x8c, 0xa0, 0xef,
                                          0xaa, 0xfb, 0x70, 0xc1, 0x6f, 0xdb, 0x43, 0xec};
  // Replaces the stored MD5 at offset 9 with the default one while the engine still uses "MYAPP".
  Patch(path_, 9, vedrix_sig);
  EXPECT_EQ(RaisedCode([&] { Open(); }), 0) << "the default signature opens under any engine";

  engine_.SetSignature("OTHERAPP");
  CreateDataFile(path_, ThreeFields());
  // The file now carries the MD5 of "OTHERAPP", which is neither the engine's own signature nor
  // the default, so the open is refused.
  engine_.SetSignature("MYAPP");
  EXPECT_EQ(RaisedCode([&] { Open(); }), VEDRIX_BADSIGNATURE);
}

TEST_F(DataFileTest, DefinitionLookupsAndCounters) {
  CreateDataFile(path_, ThreeFields());
  auto file = Open();
  // The record's own ID and hash can be looked up by name like user fields, again without regard
  // to case. A result of 0 means that there is no such field.
  EXPECT_EQ(file->GetFieldNumber("recordid"), kRecordIDFieldNum);
  EXPECT_EQ(file->GetFieldNumber("RECORDHASH"), kRecordHashFieldNum);
  EXPECT_EQ(file->GetFieldNumber("price"), 3);
  EXPECT_EQ(file->GetFieldNumber("Unknown"), 0);
  // Positions -1 and -2 stand for these two. The ID lies at 5 to 8 and the hash starts right
  // behind it at 9.
  TFieldDefinition* id = file->GetFieldDefinitionByPos(-1);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->Offset, 5);
  EXPECT_EQ(id->DataSize, 4);
  EXPECT_EQ(file->GetFieldDefinitionByPos(-2)->Offset, 9);
  EXPECT_EQ(file->GetFieldDefinitionByPos(-2)->SubType, 100);
  // User fields count from 1, so with three of them 0 and 4 are outside and give null instead of a
  // neighbour.
  EXPECT_EQ(file->GetFieldDefinitionByPos(0), nullptr);
  EXPECT_EQ(file->GetFieldDefinitionByPos(4), nullptr);
  TFieldDefinition* qty = file->GetFieldDefinitionByName("QTY");
  ASSERT_NE(qty, nullptr);
  EXPECT_EQ(qty->FieldPos, 2);
  EXPECT_EQ(file->GetFieldDefinitionByNumber(3)->FieldName, "Price");
  EXPECT_EQ(file->GetFieldDefinitionByNumber(9), nullptr);
  EXPECT_EQ(file->GetFieldDefinitionByName("RecordHash")->FieldNum, kRecordHashFieldNum);

  // A copy is changed and handed in. Writing through `qty` would alter the file's own definition
  // without going through the update.
  TFieldDefinition changed = *qty;
  changed.FieldName = "Quantity";
  changed.DataType = dtFLOAT;  // not taken over: the layout stays
  file->UpdateFieldDefinitionByPos(2, changed);
  // Only the name may change here. A float needs 8 bytes where the integer has 4, so taking over
  // the type would move every later field.
  EXPECT_EQ(file->GetFieldDefinitionByPos(2)->FieldName, "Quantity");
  EXPECT_EQ(file->GetFieldDefinitionByPos(2)->DataType, dtINTEGER);
  EXPECT_TRUE(file->FieldsAreDirty());

  // After 2147483647, the largest signed 32-bit value, the counter starts again at 1. It does not
  // become negative and leaves out 0. The BLOB signature below follows the same rule.
  file->SetLastRecordID(2147483646);
  EXPECT_EQ(file->NextRecordID(), 2147483647);
  EXPECT_EQ(file->NextRecordID(), 1);
  file->SetLastBlobSignature(2147483647);
  EXPECT_EQ(file->NextBlobSignature(), 1);

  EXPECT_EQ(file->GetNextFreeRecordNumber(), 1) << "empty chain: append position";
  file->SetNextFreeRecordNumber(7);
  EXPECT_EQ(file->GetNextFreeRecordNumber(), 7);
}

TEST_F(DataFileTest, RecordsRoundTripThroughTheCache) {
  CreateDataFile(path_, ThreeFields(), 3);
  {
    auto file = Open();
    // One block per record: the file was made with three.
    EXPECT_EQ(file->IOBlocksUsed(), 3);
    TBuffer* b = nullptr;
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, 2, TReadRequest{}, b));
    auto* r = static_cast<TRecord*>(b);
    EXPECT_EQ(r->ID(), 2);
    // Byte 25 is the flag in front of Name and its value starts at 26. The 5 bytes copied include
    // the closing zero of "Bolt".
    r->Buffer()[25] = 1;
    std::memcpy(r->Buffer() + 26, "Bolt", 5);
    // The bytes were changed directly in the buffer, so the record has to be told that it needs
    // writing. This comes before PutBuffer gives it back.
    r->SetIsDirty(true);
    file->PutBuffer(r);
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, 4, TReadRequest{}, b));  // append
    static_cast<TRecord*>(b)->SetID(4);
    file->PutBuffer(b);
    // The two calls store different things: the first the changed records, the second the header
    // with the end of the records. Without the header the new open below would not expect record 5
    // as the next one.
    file->FlushBuffers();
    file->WriteHeader(false);
  }
  std::vector<std::uint8_t> disk = ReadAll(path_);
  const std::size_t header_size = 512 + 3 * 768;
  ASSERT_EQ(disk.size(), header_size + 4 * 56);
  // Record n starts at the header size plus (n - 1) x 56, so record 2 is at 2816 + 56 = 2872.
  const std::size_t second = header_size + 56;
  EXPECT_EQ(Get32(disk, second + 5), 2u);
  EXPECT_EQ(disk[second + 25], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(disk.data() + second + 26)), "Bolt");
  EXPECT_EQ(Get32(disk, header_size + 3 * 56 + 5), 4u);
  auto file = Open();
  EXPECT_EQ(file->NextEndingRecord(), 5);
}

TEST_F(DataFileTest, RecordWithEveryDataTypeSitsAtItsOffsets) {
  // Types with their value sizes: string 5+1, date 4, BLOB 8, boolean 2,
  // smallint 2, integer 4, float 8, BCD 34, bytes 3, time 4, timestamp 8,
  // word 2, varbytes 7, largeint 8, wide string 2x3+1.
  std::vector<TFieldDefinition> fields = Laid({
      Field("S", dtSTRING, 5), Field("D", dtDATE), Field("B", dtBLOB), Field("L", dtBOOLEAN),
      Field("SI", dtSMALLINT), Field("I", dtINTEGER), Field("F", dtFLOAT), Field("N", dtBCD, 0, stNONE, 2),
      Field("Y", dtBYTES, 3), Field("T", dtTIME), Field("TS", dtTIMESTAMP), Field("W", dtWORD),
      Field("V", dtVARBYTES, 7), Field("LI", dtLARGEINT), Field("WS", dtSTRING, 3, stWIDE),
  });
  // Each offset is the one before plus the flag byte and the value size: 25 + 1 + 6 = 32, then 32
  // + 1 + 4 = 37, and the BLOB with its 8 bytes brings 37 + 1 + 8 = 46.
  const std::uint16_t offsets[] = {25, 32, 37, 46, 49, 52, 57, 66, 101, 105, 110, 119, 122, 130, 139};
  for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].Offset, offsets[i]) << i;
  CreateDataFile(path_, fields, 1);
  {
    auto file = Open();
    EXPECT_EQ(file->RecordLength(), 152);  // 139 + 8 = 147 rounded up
    TBuffer* b = nullptr;
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, 1, TReadRequest{}, b));
    auto* r = static_cast<TRecord*>(b);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      r->Buffer()[fields[i].Offset] = 1;
      // Every field gets its own filling, 0x10 for the first, 0x11 for the second, so a misplaced
      // value can be told by its bytes. The memset starts one byte further to spare the flag.
      std::memset(r->Buffer() + fields[i].Offset + 1, static_cast<int>(i + 0x10), fields[i].DataSize);
    }
    // Comes after all fields are filled, since the hash is taken over their content.
    r->SetHash(CalcRecordHash(r->Buffer(), 152, file->FieldDefinitions(), false));
    file->PutBuffer(r);
    file->FlushBuffers();
  }
  std::vector<std::uint8_t> disk = ReadAll(path_);
  const std::size_t at = 512 + fields.size() * 768;
  ASSERT_EQ(disk.size(), at + 152);
  std::vector<std::uint8_t> expected(152, 0);
  Put32(expected, 5, 1);
  std::size_t pos = 25;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    expected[pos++] = 1;
    for (std::uint16_t k = 0; k < fields[i].DataSize; ++k) expected[pos++] = static_cast<std::uint8_t>(i + 0x10);
  }
  // The last field ends at 147. The five bytes up to 152 are padding and stay zero.
  EXPECT_EQ(pos, 147u);
  std::vector<std::uint8_t> record(disk.begin() + static_cast<std::ptrdiff_t>(at), disk.end());
  // Bytes 9..24 are the hash; the rest must equal the hand-laid record.
  std::vector<std::uint8_t> without_hash = record;
  std::fill(without_hash.begin() + 9, without_hash.begin() + 25, 0);
  EXPECT_EQ(without_hash, expected);
  // A table with a BLOB field hashes the record with the BLOB slot zeroed.
  std::fill(expected.begin() + 37, expected.begin() + 46, 0);
  TMD5Digest hash;
  // Starts at 25, so the ID and the hash itself do not enter the hash. The padding does: 127 bytes
  // in all.
  MD5DigestBuffer(expected.data() + 25, 152 - 25, hash);
  EXPECT_TRUE(std::equal(hash.begin(), hash.end(), record.begin() + 9));
}

TEST_F(DataFileTest, ClearHeaderCutsTheRecordsAndResetsTheCounters) {
  CreateDataFile(path_, ThreeFields(), 5);
  auto file = Open();
  file->SetRecordCount(5);
  file->SetLastRecordID(5);
  file->ClearHeader();
  EXPECT_EQ(file->RecordCount(), 0);
  EXPECT_EQ(file->LastRecordID(), 0);
  EXPECT_EQ(file->NextEndingRecord(), 1);
  EXPECT_TRUE(file->HeaderIsDirty());
  // The five records of 56 bytes are gone from the file itself, while the header and the three
  // definitions stay: 2816 bytes of the former 3096.
  EXPECT_EQ(file->GetSize(), 512 + 3 * 768);
}

TEST_F(DataFileTest, AppendBeyondTheRecordLimitIsRefused) {
  CreateDataFile(path_, ThreeFields(), 2);
  // The limit equals the two records already there, so the first append is the one that goes
  // beyond it.
  engine_.ChangeSettings([&](TEngineSettings& s) { s.MaximumNumRecords = 2; });
  auto file = Open();
  TBuffer* b = nullptr;
  EXPECT_EQ(RaisedCode([&] { file->GetBuffer(nullptr, 0, 3, TReadRequest{}, b); }), VEDRIX_TABLEFULL);
  // Still 3: a refused append does not move the end of the records.
  EXPECT_EQ(file->NextEndingRecord(), 3);
}

TEST_F(DataFileTest, AnotherProcessSeesHeaderWritesThroughTheStamp) {
  CreateDataFile(path_, ThreeFields(), 1);
  auto file = Open();
  const std::int32_t stamp = file->LastUpdateStamp();
  // The child works with its own table and file object and reports through its exit code, where 0
  // is success. Opening and reading alone must not move the stamp.
  EXPECT_EQ(test::RunInChild([&] {
              TTestTableFiles table;
              TDataFile other(&table);
              other.SetFileName(path_);
              other.OpenFile();  // reading only
              return 0;
            }),
            0);
  EXPECT_FALSE(file->CheckForChanges());
  EXPECT_EQ(test::RunInChild([&] {
              TTestTableFiles table;
              TDataFile other(&table);
              other.SetFileName(path_);
              other.OpenFile();
              other.IncRecordCount();
              // The new count lives only in the child's memory until the header is written. That
              // write also raises the stamp, which is what the parent looks at.
              return other.WriteHeader(false) ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(file->CheckForChanges());
  EXPECT_EQ(file->LastUpdateStamp(), stamp + 1);
  // The check did more than notice the stamp: it read the header again, so the child's count has
  // arrived here.
  EXPECT_EQ(file->RecordCount(), 1);
  EXPECT_FALSE(file->CheckForChanges()) << "the new stamp is the one held now";
  // A check decodes only a moved stamp; a file cut below its header still
  // fails the check instead of passing for unchanged.
  for (std::size_t size : {100, 2}) {
    // With 100 bytes the stamp in the first four is still there and unmoved, and only the header
    // behind it is cut. With 2 bytes the stamp itself is incomplete.
    std::vector<std::uint8_t> all = ReadAll(path_);
    all.resize(size);
    WriteAll(path_, all);
    EXPECT_EQ(RaisedCode([&] { file->CheckForChanges(); }), VEDRIX_HEADERCORRUPT) << size;
  }
}

TEST_F(DataFileTest, RecordTableAndSemaphoreLocksExcludeAnotherProcess) {
  CreateDataFile(path_, ThreeFields(), 3);
  auto file = Open();
  ASSERT_TRUE(file->LockRecord(2));
  ASSERT_TRUE(file->LockSemaphore(1));
  // Records count from 1, and a semaphore number of 1025 is too high. Both are refused though
  // nobody holds such a lock.
  EXPECT_FALSE(file->LockRecord(0));
  EXPECT_FALSE(file->LockSemaphore(1025));
  // Exit code bits: 1 record 2 refused, 2 record 3 granted, 4 table refused,
  // 8 semaphore 1 refused, 16 semaphore 2 granted.
  EXPECT_EQ(test::RunInChild([&] {
              TTestTableFiles table;
              TDataFile other(&table);
              other.SetFileName(path_);
              other.OpenFile();
              int bits = 0;
              if (!other.LockRecord(2)) bits |= 1;
              if (other.LockRecord(3)) bits |= 2;
              // The table lock covers the records, so record 2 held by the parent is enough to
              // refuse it.
              if (!other.LockTable()) bits |= 4;
              if (!other.LockSemaphore(1)) bits |= 8;
              if (other.LockSemaphore(2)) bits |= 16;
              // All five answers together make 1 + 2 + 4 + 8 + 16 = 31, and a missing bit in the
              // exit code tells which one was different.
              return bits;
            }),
            31);
  ASSERT_TRUE(file->UnlockRecord(2));
  ASSERT_TRUE(file->UnlockSemaphore(1));
  // The child did not unlock record 3, but its locks ended with the process. Otherwise the table
  // lock would be refused here.
  EXPECT_TRUE(file->LockTable()) << "the semaphores lie outside the table range";
  EXPECT_TRUE(file->LockSemaphore(1));
  EXPECT_TRUE(file->UnlockTable());
}

using format_testing::TReplyTransport;

TEST_F(DataFileTest, RemoteTableInfoIsTakenFromTheReply) {
  CreateDataFile(path_, ThreeFields(), 0, "Secret");
  std::vector<std::uint8_t> disk = ReadAll(path_);
  TDataPassword plain_pw;
  plain_pw.Initialize("Secret");
  std::vector<std::uint8_t> definitions(disk.begin() + 512, disk.end());
  // With a password the definitions are enciphered on disk, while the reply carries them in plain
  // form. The 512 header bytes are sent as they are in the file.
  plain_pw.Decrypt(definitions.data(), definitions.size());

  TReplyTransport reply;
  // The order is fixed, as the items are read one after the other: the header, the password, then
  // one item for each definition.
  reply.items.emplace_back(disk.begin(), disk.begin() + 512);
  reply.items.emplace_back(std::vector<std::uint8_t>{'S', 'e', 'c', 'r', 'e', 't'});
  for (int i = 0; i < 3; ++i) {
    reply.items.emplace_back(definitions.begin() + i * 768, definitions.begin() + (i + 1) * 768);
  }
  TDataFile remote(&table_);
  TDataPassword password;
  // At 41600 the password item is expected between the header and the definitions. With 41500
  // further down the definitions follow the header at once, so the version decides how the second
  // item is read.
  remote.UnpackStaticTableInfo(reply, 41600, password);
  EXPECT_TRUE(reply.items.empty()) << "every item read";
  EXPECT_EQ(password.Password(), "Secret");
  EXPECT_EQ(remote.FieldCount(), 3);
  EXPECT_EQ(remote.GetFieldDefinitionByPos(3)->FieldName, "Price");

  // A server before 4.16 sends no password; a short definition is refused.
  reply.items.clear();
  reply.items.emplace_back(disk.begin(), disk.begin() + 512);
  // 100 bytes where a definition has 768.
  reply.items.emplace_back(definitions.begin(), definitions.begin() + 100);
  TDataPassword unused;
  EXPECT_EQ(RaisedCode([&] { remote.UnpackStaticTableInfo(reply, 41500, unused); }),
            VEDRIX_HEADERCORRUPT);
  EXPECT_EQ(unused.Password(), "");
  EXPECT_EQ(remote.FieldCount(), 3) << "a refused reply changes nothing";

  std::vector<std::uint8_t> used(4), auto_inc(4), when(8), count(4);
  Put32(used, 0, 10);
  Put32(auto_inc, 0, 77);
  // This time is sent as the object holds it, without the shift by 693594 used in the file.
  const double t = 45292.5;
  std::memcpy(when.data(), &t, 8);
  Put32(count, 0, 9);
  reply.items = {used, auto_inc, when, count};
  remote.UnpackVariableTableInfo(reply);
  EXPECT_TRUE(reply.items.empty()) << "every item read";
  // The first item is the number of records in use, so the next one to append is 10 + 1.
  EXPECT_EQ(remote.NextEndingRecord(), 11);
  EXPECT_EQ(remote.LastAutoIncID(), 77);
  EXPECT_DOUBLE_EQ(remote.LastUpdated(), 45292.5);
  EXPECT_EQ(remote.RecordCount(), 9);

  // The same items from a cursor's saved reply; an item of the wrong length
  // is refused and changes nothing.
  struct TSavedReply : TLocalReplySource {
    std::vector<std::vector<std::uint8_t>> items;
    std::int32_t LocalUnpack(void* buffer, std::int32_t buffer_size) override {
      std::vector<std::uint8_t> item = items.front();
      items.erase(items.begin());
      // Copies no more than the buffer takes but returns the item's full length. The receiver can
      // then tell an item that is too long or too short from a fitting one.
      std::memcpy(buffer, item.data(), std::min<std::size_t>(item.size(), static_cast<std::size_t>(buffer_size)));
      return static_cast<std::int32_t>(item.size());
    }
  };
  Put32(used, 0, 20);
  Put32(count, 0, 19);
  TSavedReply saved;
  saved.items = {used, auto_inc, when, count};
  remote.LocalUnpackVariableTableInfo(saved);
  EXPECT_TRUE(saved.items.empty());
  EXPECT_EQ(remote.NextEndingRecord(), 21);
  EXPECT_EQ(remote.RecordCount(), 19);
  Put32(used, 0, 30);
  // The third item, the time of the last update, has 4 bytes instead of 8. The first is correct
  // and would move the end to 31, so the unchanged 21 shows that nothing is taken over before
  // every length has been checked.
  saved.items = {used, auto_inc, std::vector<std::uint8_t>(4, 0), count};
  EXPECT_EQ(RaisedCode([&] { remote.LocalUnpackVariableTableInfo(saved); }), VEDRIX_HEADERCORRUPT);
  EXPECT_EQ(remote.NextEndingRecord(), 21);
}

}  // namespace
}  // namespace vedrix
