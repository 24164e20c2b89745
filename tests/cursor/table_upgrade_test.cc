// UpgradeTable: tables of the older versions written by the test's own
// writer of the old layouts (old_table_writer.h) and one hand-made byte
// fixture come out as current tables whose records, BLOBs, indexes and
// counters read back; damaged or enciphered old tables are refused with the
// old files untouched and nothing left behind.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "old_table_writer.h"
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/core/engine_file.h"
#include "engine/lib/error_codes.h"
#include "platform/bcd.h"
#include "platform/canonical_text.h"
#include "platform/date_utils.h"
#include "platform/file_ops.h"
#include "platform/format_settings.h"
#include "tests/child_process.h"
#include "long_tests.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::FileBytes;
using namespace old_tables;

// Type codes as the old data files store them. The hand-made table further down writes the same 1
// and 8 as byte 84 of its two field definitions.
constexpr std::uint8_t kString = 1, kDate = 2, kBlob = 3, kInteger = 6, kBcd = 8;

// Encodes a date into the number an old date field holds. The check does not end the test: a date
// that cannot be encoded fails the expectation, and the function still returns.
std::int32_t Day(std::int32_t year, std::int32_t month, std::int32_t day) {
  std::int32_t date = 0;
  EXPECT_TRUE(TryEncodeDate(year, month, day, date));
  return date;
}

// A table of every kind of value the conversion treats apart: a string, an
// integer, a BCD value, a memo, an auto-increment field and a date with a
// minimum written as the German locale writes dates.
TOldTable StandardTable(std::uint8_t version) {
  // The fields differ by version only where the old layouts do: the notation of the minimum, the
  // form of the BCD value and the default primary index. What the tests expect after the upgrade
  // is the same for every version.
  TOldTable t;
  t.Version = version;
  t.LocaleID = 0x0407;
  t.Description = "Alte Tabelle";
  t.UserMajorVersion = 2;
  t.UserMinorVersion = 7;
  t.LastID = 3;
  // The free chain starts at position 2, the record with Status 1 below. The upgrade reports 3
  // records because it counts this position too, while the open table shows 2.
  t.NextFreeRecord = 2;
  // Up to version 4 the minimum is text in the notation of the table's locale, in version 5 it is
  // canonical. Both must come out as 2000-01-01.
  const std::string minimum = version <= 4 ? "01.01.2000" : "2000-01-01";
  t.Fields = {{.Name = "Name", .Type = kString, .Length = 20},
              {.Name = "Count", .Type = kInteger},
              {.Name = "Price", .Type = kBcd, .Decimals = 2},
              {.Name = "Notes", .Type = kBlob, .SubType = 22},
              {.Name = "Serial", .Type = kInteger, .SubType = 29},
              {.Name = "Day", .Type = kDate, .Minimum = minimum}};
  Bytes price;
  if (version <= 4) {
    price = Int64(521);  // the legacy form: 52 with 1 decimal
  } else {
    // Version 5 holds a 34-byte BCD value. Currency counts ten-thousandths, so 52000 is 5.2, the
    // same price as the legacy 521.
    price.assign(34, 0);
    CurrToBCDValue(2, 52000, price.data());
  }
  // 103 bytes do not fit into one 60-byte block, so the memo becomes a chain of three and the
  // upgrade has block links to follow.
  const Bytes memo = Text(std::string(100, 'm') + "end", 103);
  // Berta stands before Anton in the file, so reading Anton first proves that the secondary index
  // is used and not the physical order. Anton's empty price and memo test blank values, and his
  // Serial 11, the largest, is the LastAutoIncID expected later.
  t.Records = {
      {.ID = 1,
       .Values = {Text("Berta", 21), Int32(2), price, memo, Int32(10), Int32(Day(2024, 3, 1))}},
      {.Status = 1, .Number = 0, .ID = 2, .Values = {Text("Gone", 21)}},
      {.ID = 3, .Values = {Text("Anton", 21), Int32(1), std::nullopt, std::nullopt, Int32(11)}}};
  t.DefaultPrimary = version > 2;
  t.Secondary = {{.Name = "ByName", .Fields = {1}}};
  return t;
}

// The hooks get the fixture as their data pointer and append to log_ and progress_. Upgrade() does
// not clear either list, so a test that upgrades twice and looks at the whole log clears log_ in
// between.
class TableUpgradeTest : public CursorTest {
 protected:
  static void CollectLog(void* data, const std::string& text) {
    static_cast<TableUpgradeTest*>(data)->log_.push_back(text);
  }
  // Joins step and percentage into one entry, such as "Upgrading records for T3 100", so that a
  // test can search for a finished step with a plain string compare.
  static void CollectProgress(void* data, const std::string& step, std::uint16_t percent) {
    static_cast<TableUpgradeTest*>(data)->progress_.push_back(step + " " + std::to_string(percent));
  }
  // Runs the upgrade on a cursor of its own and returns the engine's error code, 0 for success.
  // The cursor is gone when the function returns, so the caller can read or replace the files
  // afterwards. A table that needs no upgrade also gives 0; only the log tells the two apart.
  std::int32_t Upgrade(const std::string& name, std::string* message = nullptr) {
    std::unique_ptr<TLocalDataCursor> cursor(NewCursor(name, true));
    cursor->SetLogCallback(this, CollectLog);
    cursor->SetSteppedProgressCallback(this, CollectProgress);
    return CodeOf([&] { cursor->UpgradeTable(false, false); }, message);
  }
  // Every file of the folder with its bytes.
  std::map<std::string, std::string> Folder() const {
    // Comparing two of these maps finds changed bytes as well as files that were added or have
    // vanished, which is how the tests prove that a refused upgrade left nothing behind. The lock
    // file is part of the map.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      files[entry.path().filename().string()] = FileBytes(entry.path().string());
    }
    return files;
  }
  // Compares whole lines, so a log line with other text before or after it does not count.
  bool Logged(const std::string& line) const {
    return std::find(log_.begin(), log_.end(), line) != log_.end();
  }
  std::string LogText() const {
    std::string all;
    for (const std::string& line : log_) all += line + "\n";
    return all;
  }
  // The raw record `number` of the current data file `name`.
  Bytes StoredRecord(const std::string& name, std::int32_t number) const {
    // Reads the file directly, past the cursor, to reach bytes the cursor does not show. The casts
    // to unsigned keep a byte above 127 from being sign-extended when the two-byte values are put
    // together.
    const std::string file = FileBytes(FilePath(name + ".dat"));
    const auto length = static_cast<std::uint8_t>(file[45]) | static_cast<std::uint8_t>(file[46]) << 8;
    const auto fields = static_cast<std::uint8_t>(file[47]) | static_cast<std::uint8_t>(file[48]) << 8;
    // The records follow a 512-byte header and 768 bytes for each field definition, and `number`
    // is a physical position counted from 1. With 3 fields, record 3 starts at 512 + 2304 + 2 *
    // length.
    const std::size_t at = 512 + 768 * fields + static_cast<std::size_t>(number - 1) * length;
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                 file.begin() + static_cast<std::ptrdiff_t>(at + length));
  }

  std::vector<std::string> log_;
  std::vector<std::string> progress_;
};

// Each version gets its own table, T0 to T5, in the same folder. The checks go from the log to the
// kept old files, then to the closed table and last to the values read through the opened one.
TEST_F(TableUpgradeTest, EveryOldVersionComesOutCurrentWithItsRecordsBlobsAndIndexes) {
  for (std::uint8_t version = 0; version <= 5; ++version) {
    SCOPED_TRACE(static_cast<int>(version));
    const std::string name = "T" + std::to_string(version);
    const TOldFiles old = WriteOldTable(dir_.Path(), name, StandardTable(version));
    // The lists still hold the lines of the previous version's run.
    log_.clear();
    progress_.clear();
    ASSERT_EQ(Upgrade(name), 0) << LogText();
    EXPECT_TRUE(Logged("3 records of " + name + " upgraded to latest table version 4.00"))
        << LogText();
    EXPECT_TRUE(Logged("3 BLOB blocks of " + name + " upgraded to latest table version 4.00"));
    // rfind with position 0 tests for a prefix; the rest of the line is the time of completion and
    // differs from run to run.
    EXPECT_EQ(log_.back().rfind("Upgrade of table " + name + " to version 4.00 completed at ", 0), 0u)
        << log_.back();
    for (const char* step : {"Upgrading field definitions for ", "Upgrading records for ",
                             "Upgrading index definitions for ", "Upgrading BLOB blocks for "}) {
      EXPECT_NE(std::find(progress_.begin(), progress_.end(), step + name + " 100"), progress_.end())
          << step;
    }

    // The old files stay as they were under the upgrade extensions.
    const auto folder = Folder();
    // The writer returns the exact bytes it wrote, so this compares the renamed files with the
    // originals. at() throws when a copy is missing, which fails the test as well.
    EXPECT_EQ(folder.at(name + ".dup"), std::string(old.Data.begin(), old.Data.end()));
    EXPECT_EQ(folder.at(name + ".iup"), std::string(old.Index.begin(), old.Index.end()));
    EXPECT_EQ(folder.at(name + ".bup"), std::string(old.Blob.begin(), old.Blob.end()));

    std::unique_ptr<TLocalDataCursor> cursor(NewCursor(name, true));
    // A healthy table: verify finds nothing.
    EXPECT_TRUE(cursor->RepairTable(true, false, false, false, false, false));
    EXPECT_EQ(cursor->VersionNum(), "4.00");
    EXPECT_EQ(cursor->Description(), "Alte Tabelle");
    EXPECT_EQ(cursor->UserMinorVersion(), 7);
    EXPECT_EQ(cursor->LocaleID(), 0x0407);
    // The old table sets no such counter itself: 11 is the highest Serial among its records.
    EXPECT_EQ(cursor->LastAutoIncID(), 11);
    // Blocks are copied one for one: their size stays, so the chains' blocks
    // stay full.
    EXPECT_EQ(cursor->BlobBlockSize(), 60);
    // -5 is a marker no header read here is expected to hold. If it is still there after the call
    // on the closed cursor, the call wrote nothing into the structure.
    TIndexHeader index_header;
    index_header.UpdateStamp = -5;
    TBlobHeader blob_header;
    blob_header.UpdateStamp = -5;
    TLocalCursorTestAccess(*cursor).GetIndexHeader(index_header);  // closed: nothing
    TLocalCursorTestAccess(*cursor).GetBlobHeader(blob_header);
    EXPECT_EQ(index_header.UpdateStamp, -5);
    EXPECT_EQ(blob_header.UpdateStamp, -5);
    cursor->OpenCursor();
    TLocalCursorTestAccess(*cursor).GetIndexHeader(index_header);
    TLocalCursorTestAccess(*cursor).GetBlobHeader(blob_header);
    EXPECT_EQ(index_header.VersionNum, 6);
    EXPECT_EQ(index_header.IndexCount, 1);
    EXPECT_EQ(blob_header.VersionNum, 6);
    // The memo's three blocks are numbers 1 to 3, so the next block at the end of the file is 4.
    EXPECT_EQ(blob_header.NextEndingBlock, 4);
    EXPECT_EQ(cursor->TotalRecordCount(), 2);
    EXPECT_EQ(cursor->Layout().GetFieldDefinitionByName("Day")->Minimum, "2000-01-01");

    // In the order of the secondary index, with every value.
    cursor->SetIndexPos(1);
    cursor->SetToBegin();
    std::vector<std::uint8_t> record(cursor->Layout().RecordSize());
    char text[21] = {};
    bool blank = false;
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    cursor->Layout().GetField(1, record.data(), text, blank);
    EXPECT_STREQ(text, "Anton");
    // No value buffer is passed: only the blank flag matters for Anton's missing price and memo.
    cursor->Layout().GetField(3, record.data(), nullptr, blank);
    EXPECT_TRUE(blank);
    cursor->Layout().GetField(4, record.data(), nullptr, blank);
    EXPECT_TRUE(blank);
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    cursor->Layout().GetField(1, record.data(), text, blank);
    EXPECT_STREQ(text, "Berta");
    std::uint8_t bcd[34];
    cursor->Layout().GetField(3, record.data(), bcd, blank);
    // Versions up to 4 stored 521 and version 5 stored a BCD value; both have to arrive at the
    // same amount.
    EXPECT_EQ(BCDToCurrValue(bcd), 52000);  // 5.2
    std::int32_t serial = 0;
    cursor->Layout().GetField(5, record.data(), &serial, blank);
    EXPECT_EQ(serial, 10);
    // OpenBlob returns the BLOB's length. Reading all 103 bytes crosses the block borders, so a
    // wrong link or a wrong fill length would show in the text.
    ASSERT_EQ(cursor->OpenBlob(4, record.data(), 1), 103);
    std::string memo(103, '\0');
    EXPECT_EQ(cursor->GetBlob(4, record.data(), 0, memo.data(), 103), 103);
    EXPECT_EQ(memo, std::string(100, 'm') + "end");
    cursor->FreeBlob(4, record.data());
    EXPECT_EQ(cursor->GetNextRecord(record.data()), VEDRIX_EOF);
  }
}

// Checks two results that a plain read through the cursor would not show clearly: the signatures
// given to BLOBs that had none, and the new name of a field whose old name is now reserved.
TEST_F(TableUpgradeTest, OraclesOfTheOldLayouts) {
  // A version 1.08 table with two BLOB fields: the record in physical
  // position 3 gets the signatures 5 and 6.
  TOldTable two_blobs;
  two_blobs.Version = 3;
  two_blobs.Fields = {{.Name = "RecordHash", .Type = kInteger},
                      {.Name = "A", .Type = kBlob},
                      {.Name = "B", .Type = kBlob, .SubType = 26}};
  // Every record has both BLOBs, so positions 1 and 2 account for the signatures 1 to 4 and
  // position 3 is left with 5 and 6.
  for (std::int32_t id = 1; id <= 3; ++id) {
    two_blobs.Records.push_back({.ID = id, .Values = {Int32(id), Text("x", 1), Text("yz", 2)}});
  }
  two_blobs.LastID = 3;
  WriteOldTable(dir_.Path(), "Sig", two_blobs);
  ASSERT_EQ(Upgrade("Sig"), 0) << LogText();
  EXPECT_TRUE(Logged("Field name 'RecordHash' is a reserved field name and has been changed to "
                     "'_RecordHash'"));
  std::unique_ptr<TLocalDataCursor> cursor(NewCursor("Sig", true));
  cursor->OpenCursor();
  // Copied by value, because the cursor is closed before the offsets are used on the raw record.
  const TFieldDefinition a = *cursor->Layout().GetFieldDefinitionByName("A");
  const TFieldDefinition b = *cursor->Layout().GetFieldDefinitionByName("B");
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(1)->FieldName, "_RecordHash");
  EXPECT_EQ(b.SubType, 26);
  cursor->CloseCursor(false);
  const Bytes third = StoredRecord("Sig", 3);
  const auto signature = [&](const TFieldDefinition& f) {
    std::int32_t s = 0;
    // The signature lies 5 bytes into the BLOB field. memcpy is used because the field can start
    // at any byte, so the address need not be aligned for an integer.
    std::memcpy(&s, third.data() + f.Offset + 5, 4);
    return s;
  };
  EXPECT_EQ(signature(a), 5);
  EXPECT_EQ(signature(b), 6);
  // A BLOB of version 1.08 never had a subtype other than memo or graphic.
  EXPECT_TRUE(cursor->RepairTable(true, false, false, false, false, false));
}

TEST_F(TableUpgradeTest, ValueTextsAreReadInTheFormatsOfTheTablesLocale) {
  // Taken before the first upgrade. The conversion reads texts with the table's own separators,
  // and the last check shows that this did not leak into the process, which the German table with
  // its decimal comma would reveal.
  const char separator_before = CurrentDecimalSeparator();
  struct TCase {
    std::int32_t locale;
    const char* minimum;  // a date as that locale writes it
  };
  // The same day in three notations; all must end as 2023-12-24. Locale 0 stands for a table whose
  // date is already written year first.
  for (const TCase& c : {TCase{0x0409, "12/24/2023"}, TCase{0, "2023-12-24"},
                         TCase{0x0407, "24.12.2023"}}) {
    SCOPED_TRACE(c.locale);
    TOldTable t;
    t.Version = 4;
    t.LocaleID = c.locale;
    t.Fields = {{.Name = "Day", .Type = kDate, .Minimum = c.minimum, .Default = "Date"},
                {.Name = "Rate", .Type = 7, .Default = c.locale == 0x0407 ? "2,5" : "2.5"}};
    // The locale is printed in decimal, so 0x0407 gives the table L1031 and each case has files of
    // its own. The tables have no records: only the definitions are of interest here.
    const std::string name = "L" + std::to_string(c.locale);
    WriteOldTable(dir_.Path(), name, t);
    ASSERT_EQ(Upgrade(name), 0) << LogText();
    std::unique_ptr<TLocalDataCursor> cursor(NewCursor(name));
    cursor->OpenCursor();
    EXPECT_EQ(cursor->Layout().GetFieldDefinitionByName("Day")->Minimum, "2023-12-24");
    EXPECT_EQ(cursor->Layout().GetFieldDefinitionByName("Day")->Default, "CURRENT_DATE");
    EXPECT_EQ(cursor->Layout().GetFieldDefinitionByName("Rate")->Default, "2.5");
  }
  // The process's own settings are back.
  EXPECT_EQ(CurrentDecimalSeparator(), separator_before);
}

// Covers for an error that the old-table writer and the upgrade might share: the bytes here do not
// come from the writer. The definitions start at 127 and 895, the records at 127 + 2 * 768 = 1663
// and, 24 bytes on, at 1687.
TEST_F(TableUpgradeTest, AHandMadeVersion3TableReadsBackWithoutTheWriter) {
  // Header, two field definitions (768 bytes each) and two 24-byte records,
  // written byte by byte from the old layout tables.
  Bytes file(127 + 2 * 768 + 2 * 24, 0);
  // Overwrites bytes in place and does not grow the vector, so the file has to be given its full
  // size first. Bytes not named stay 0.
  const auto put = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(0, {0x05, 0, 0, 0});        // update stamp
  put(8, {0x03});                 // version 1.08
  // One past the last record: two records are stored, so the next one would be number 3.
  put(13, {0x03, 0, 0, 0});       // next ending record
  put(17, {0x02, 0, 0, 0});       // last ID
  put(21, {0x18, 0x00});          // record length 24
  put(23, {0x02, 0x00});          // two fields
  put(35, {0x03, 'O', 'l', 'd'}); // description
  // Field 1: Code, string of 3 at offset 9.
  put(127, {0x01, 0x00, 0x04, 'C', 'o', 'd', 'e'});
  // The last two bytes are the field's offset in the old record, low byte first. Here it is 9,
  // right after the status byte and two four-byte numbers.
  put(127 + 84, {0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x09, 0x00});
  // Field 2: Amount, BCD with 1 decimal at offset 14.
  put(895, {0x02, 0x00, 0x06, 'A', 'm', 'o', 'u', 'n', 't'});
  // Offset 14 follows the five bytes of Code. The value itself starts one byte later, at 15.
  put(895 + 84, {0x08, 0x00, 0x00, 0x01, 0x00, 0x01, 0x0E, 0x00});
  // Record 1: "xy", 521 (5.2). Record 2: "z", -751 (-7.5).
  put(1663, {0x00, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 'x', 'y', 0, 0, 0x01,
             0x09, 0x02, 0, 0, 0, 0, 0, 0});
  // The amount is a signed eight-byte number, low byte first: -751 is 0xFD11 extended with 0xFF
  // bytes. Its last digit is the count of decimals, so it means -75 with 1 decimal, -7.5.
  put(1687, {0x00, 0x02, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 'z', 0, 0, 0, 0x01,
             0x11, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  {
    // The inner block closes the stream, so the bytes are in the file before the upgrade opens it.
    std::ofstream out(FilePath("Hex.dat"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  ASSERT_EQ(Upgrade("Hex"), 0) << LogText();
  std::unique_ptr<TLocalDataCursor> cursor(NewCursor("Hex"));
  cursor->OpenCursor();
  EXPECT_EQ(cursor->TotalRecordCount(), 2);
  EXPECT_EQ(cursor->Description(), "Old");
  std::vector<std::uint8_t> record(cursor->Layout().RecordSize());
  char code[4] = {};
  std::uint8_t bcd[34];
  bool blank = false;
  const std::pair<const char*, Currency> expected[] = {{"xy", 52000}, {"z", -75000}};
  cursor->SetToBegin();
  for (const auto& [text, amount] : expected) {
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    cursor->Layout().GetField(1, record.data(), code, blank);
    EXPECT_STREQ(code, text);
    cursor->Layout().GetField(2, record.data(), bcd, blank);
    EXPECT_EQ(BCDToCurrValue(bcd), amount);
    // The low six bits of this byte hold the number of decimals; the mask leaves out the upper
    // two.
    EXPECT_EQ(bcd[1] & 0x3F, 1);  // the old decimals
  }
}

TEST_F(TableUpgradeTest, TablesThatNeedNoUpgradeAreOnlyLogged) {
  // Having nothing to do is no error: the code is 0, the log has a single line and the folder
  // stays the same, without upgrade copies.
  CreateTable("Now", cursor_testing::PeopleFields());
  const auto before = Folder();
  EXPECT_EQ(Upgrade("Now"), 0);
  EXPECT_EQ(log_, std::vector<std::string>{
                      "Now is already at the highest table version of 4.00, upgrade aborted"});
  EXPECT_EQ(Folder(), before);

  TOldTable future = StandardTable(5);
  WriteOldTable(dir_.Path(), "Future", future);
  std::string bytes = FileBytes(FilePath("Future.dat"));
  // Byte 8 of the data file is the version. 7 lies above the versions this engine reads, while the
  // rest of the file remains a regular version 5 table.
  bytes[8] = 7;
  std::ofstream(FilePath("Future.dat"), std::ios::binary) << bytes;
  const auto files = Folder();
  // Removes the line about "Now", since the whole log is compared below.
  log_.clear();
  EXPECT_EQ(Upgrade("Future"), 0);
  EXPECT_EQ(log_, std::vector<std::string>{"Future is already at a higher table version then the "
                                           "current engine version, upgrade aborted"});
  EXPECT_EQ(Folder(), files);
}

// The cursor's log and progress hooks serve one conversion: a run that
// converts removes them at its end; one that stops before converting (the
// table needs no upgrade) or fails keeps them for the caller's next call.
TEST_F(TableUpgradeTest, OnlyACompletedConversionRemovesTheCursorsHooks) {
  CreateTable("Now", cursor_testing::PeopleFields());
  std::unique_ptr<TLocalDataCursor> cursor(NewCursor("Now", true));
  cursor->SetLogCallback(this, CollectLog);
  cursor->SetSteppedProgressCallback(this, CollectProgress);
  cursor->UpgradeTable(false, false);
  cursor->UpgradeTable(false, false);
  // Two lines from two calls: the first call, which stopped before converting, left the hook in
  // place.
  EXPECT_EQ(log_, std::vector<std::string>(
                      2, "Now is already at the highest table version of 4.00, upgrade aborted"));

  WriteOldTable(dir_.Path(), "Old", StandardTable(3));
  std::unique_ptr<TLocalDataCursor> old(NewCursor("Old", true));
  old->SetLogCallback(this, CollectLog);
  old->SetSteppedProgressCallback(this, CollectProgress);
  log_.clear();
  old->UpgradeTable(false, false);
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.back().rfind("Upgrade of table Old to version 4.00 completed at ", 0), 0u);
  // The same cursor is used again, because the hooks belong to it. With the log hook still set,
  // the second upgrade would add the line that the table is already at the highest version, and
  // the count would change.
  const std::size_t lines = log_.size();
  const std::size_t steps = progress_.size();
  old->UpgradeTable(false, false);
  old->RepairTable(true, false, false, false, false, false);
  EXPECT_EQ(log_.size(), lines) << "no hook after the conversion";
  EXPECT_EQ(progress_.size(), steps);
}

TEST_F(TableUpgradeTest, AnEncipheredOldTableIsRefusedUntouched) {
  TOldTable t = StandardTable(4);
  t.Encrypted = true;
  WriteOldTable(dir_.Path(), "Secret", t);
  const auto before = Folder();
  std::unique_ptr<TLocalDataCursor> cursor(NewCursor("Secret", true));
  // Catches the exception itself instead of using Upgrade(), because besides the code it also
  // checks the table name in what() and the reason in ErrorMessage().
  try {
    cursor->UpgradeTable(false, false);
    ADD_FAILURE() << "no error";
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VEDRIX_OLDVERSION);
    EXPECT_NE(std::string(e.what()).find("'Secret'"), std::string::npos) << e.what();
    EXPECT_NE(e.ErrorMessage().find("enciphered"), std::string::npos) << e.ErrorMessage();
  }
  EXPECT_EQ(Folder(), before);
}

// Each case damages one spot of an otherwise good version 3 table and expects its own error code.
// Besides the code it matters that the folder is the same before and after, with no new files or
// renamed old ones.
TEST_F(TableUpgradeTest, DamagedOldFilesAreRefusedAndLeaveEverythingAsItWas) {
  const TOldTable table = StandardTable(3);
  const TOldFiles good = BuildOldTable(table);
  // 127 bytes of header and six definitions of 768 bytes put record 1 at 4735.
  const std::size_t records_at = 127 + 6 * 768;
  // Index 3 is Notes, the fourth field, counted from 0. The extra byte skips the one that stands
  // in front of the value.
  const std::size_t notes_at = records_at + good.OldOffsets[3] + 1;  // record 1's BLOB offset
  struct TCase {
    const char* what;
    std::function<void(TOldFiles&)> damage;
    std::int32_t code;
  };
  // Overwrites four bytes in place; memcpy works at any offset, aligned or not.
  const auto put32 = [](Bytes& b, std::size_t at, std::int32_t v) { std::memcpy(b.data() + at, &v, 4); };
  // The offsets are those the hand-made table spells out: byte 23 is the field count, 127 the
  // first definition, and in a definition 2 is the name length, 84 the type and 90 the low byte of
  // the field offset. BLOB blocks start at 512 and are 60 bytes long; with three blocks, 512 + 60
  // * 50 points far past the end.
  const TCase cases[] = {
      {"BLOB offset inside a block", [&](TOldFiles& f) { f.Data[notes_at] += 3; }, VEDRIX_MEMOCORRUPT},
      {"BLOB offset beyond the file", [&](TOldFiles& f) { put32(f.Data, notes_at, 512 + 60 * 50); },
       VEDRIX_MEMOCORRUPT},
      {"block link inside a block", [&](TOldFiles& f) { f.Blob[512 + 4] += 5; }, VEDRIX_MEMOCORRUPT},
      {"BLOB file ends before its last block", [&](TOldFiles& f) { f.Blob.resize(f.Blob.size() - 1); },
       VEDRIX_MEMOCORRUPT},
      {"header cut short", [&](TOldFiles& f) { f.Data.resize(100); }, VEDRIX_HEADERCORRUPT},
      {"definitions cut short", [&](TOldFiles& f) { f.Data.resize(127 + 700); }, VEDRIX_HEADERCORRUPT},
      {"records cut short", [&](TOldFiles& f) { f.Data.resize(f.Data.size() - 5); }, VEDRIX_FILECORRUPT},
      {"no fields", [&](TOldFiles& f) { f.Data[23] = 0; }, VEDRIX_HEADERCORRUPT},
      {"more BLOB fields than fields", [&](TOldFiles& f) { f.Data[25] = 7; }, VEDRIX_HEADERCORRUPT},
      {"free chain head beyond the records", [&](TOldFiles& f) { put32(f.Data, 9, 9); },
       VEDRIX_HEADERCORRUPT},
      {"field name longer than its slot", [&](TOldFiles& f) { f.Data[127 + 2] = 31; },
       VEDRIX_HEADERCORRUPT},
      {"unknown data type", [&](TOldFiles& f) { f.Data[127 + 84] = 13; }, VEDRIX_HEADERCORRUPT},
      {"field beyond the old record", [&](TOldFiles& f) { f.Data[127 + 5 * 768 + 90] = 200; },
       VEDRIX_HEADERCORRUPT},
      {"more than 30 secondary indexes", [&](TOldFiles& f) { f.Index[13] = 31; },
       VEDRIX_HEADERCORRUPT},
      {"index header cut short", [&](TOldFiles& f) { f.Index.resize(3000); }, VEDRIX_HEADERCORRUPT},
      {"key field that names no field", [&](TOldFiles& f) { f.Index[14 + 120 + 54] = 99; },
       VEDRIX_INVALIDIDXDESC},
      {"BLOB header beyond its file", [&](TOldFiles& f) { put32(f.Blob, 13, 512 + 60 * 40); },
       VEDRIX_MEMOCORRUPT},
      {"BLOB file missing", [&](TOldFiles& f) { f.Blob.clear(); }, VEDRIX_OSENOENT},
      {"locale not known", [&](TOldFiles& f) { f.Data[103] = 0x99; }, VEDRIX_CANNOTLOADLDDRV},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      // Everything the previous case left goes, except the lock file, so that the folder holds
      // just this case's files.
      if (entry.path().filename() != "vedrix.lck") std::filesystem::remove(entry.path());
    }
    // A fresh copy for each case, so that damage does not add up from one case to the next.
    TOldFiles files = good;
    c.damage(files);
    for (const auto& [extension, bytes] :
         {std::pair{".dat", &files.Data}, std::pair{".idx", &files.Index}, std::pair{".blb", &files.Blob}}) {
      // An emptied vector means that the file is not written at all. The case with the missing
      // BLOB file relies on this.
      if (bytes->empty()) continue;
      std::ofstream out(FilePath(std::string("Bad") + extension), std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    const auto before = Folder();
    EXPECT_EQ(Upgrade("Bad"), c.code);
    EXPECT_EQ(Folder(), before);
  }
}

TEST_F(TableUpgradeTest, OlderUpgradeCopiesAreReplacedOnlyByNewOnes) {
  const TOldFiles old = WriteOldTable(dir_.Path(), "Kept", StandardTable(2));
  for (const char* extension : {".dup", ".iup", ".bup"}) {
    // Recognisable text in place of real copies. It has to survive the failed upgrade and be gone
    // after the successful one.
    std::ofstream(FilePath(std::string("Kept") + extension)) << "an earlier upgrade copy";
  }
  const auto before = Folder();
  {
    // Another user holds the earlier BLOB copy: the swap cannot finish and
    // puts everything back.
    TEngineFile held;
    // The file stays open until the inner block ends. After that nothing holds it, and the same
    // upgrade goes through.
    held.SetFileName(FilePath("Kept.bup"));
    held.OpenFile();
    // The data and index copies are not held, only the BLOB copy is. The comparison that follows
    // therefore shows that a swap which fails partway also restores the files it could have
    // replaced.
    EXPECT_EQ(Upgrade("Kept"), VEDRIX_OSEACCES);
    EXPECT_EQ(Folder(), before);
  }
  ASSERT_EQ(Upgrade("Kept"), 0) << LogText();
  const auto after = Folder();
  EXPECT_EQ(after.at("Kept.dup"), std::string(old.Data.begin(), old.Data.end()));
  EXPECT_EQ(after.at("Kept.bup"), std::string(old.Blob.begin(), old.Blob.end()));
  // The table's files, the copies and the lock file: nothing else.
  EXPECT_EQ(after.size(), 7u);
}

// Builds the two parameter pages by hand and compares them byte for byte in the new index file,
// then reads the rules through the cursor. The table has no records, so these are the only pages
// in the file.
TEST_F(TableUpgradeTest, Version5KeepsItsTextIndexAndItsParameterPages) {
  TOldTable t;
  t.Version = 5;
  t.Fields = {{.Name = "Body", .Type = kString, .Length = 40}};
  t.TextFields = {1};
  // Word rules that need two pages: 509 stop words fill the first page up to
  // the length of the space set, which moves to the second page with the
  // include set (an item never straddles a page).
  Bytes first;
  const auto put_int = [](Bytes& to, std::int32_t v) {
    for (int i = 0; i < 4; ++i) to.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // The count takes 4 bytes and each word 4 + 4, so 509 words end at 4076 and the set's length at
  // 4080. The page holds 4083 bytes, and the 3 left over cannot take the 32-byte set.
  put_int(first, 509);
  for (int i = 0; i < 509; ++i) {
    // Words run from w000 to w508. Only the four letters are stored, without the terminating zero,
    // since their length stands in front.
    char word[8];
    std::snprintf(word, sizeof word, "w%03d", i);
    put_int(first, 4);
    first.insert(first.end(), word, word + 4);
  }
  put_int(first, 32);
  first.resize(4083, 0);
  Bytes second(32, 0);
  // The set has one bit per character, 256 bits in 32 bytes. The space is 32, so it is bit 0 of
  // byte 4.
  second[' ' / 8] = static_cast<std::uint8_t>(1u << (' ' % 8));
  put_int(second, 32);
  second.resize(second.size() + 32, 0);
  second.resize(4083, 0);
  t.TextParamPages = {first, second};
  WriteOldTable(dir_.Path(), "Words", t);
  ASSERT_EQ(Upgrade("Words"), 0) << LogText();
  const std::string index = FileBytes(FilePath("Words.idx"));
  // The pages follow 25088 bytes of header, so page 1 starts there and page 2 at 29184.
  ASSERT_EQ(index.size(), 25088u + 2 * 4096);
  const auto int32_at = [&](std::size_t at) {
    std::int32_t v = 0;
    std::memcpy(&v, index.data() + at, 4);
    return v;
  };
  EXPECT_EQ(int32_at(162 + 31 * 4), 1);  // slot 31's data root
  EXPECT_EQ(int32_at(29), 3);            // next ending page
  for (std::int32_t page = 1; page <= 2; ++page) {
    const std::size_t at = 25088 + static_cast<std::size_t>(page - 1) * 4096;
    EXPECT_EQ(index[at], 4);
    // The link to the following page: page 1 names 2, and 0 on page 2 ends the chain.
    EXPECT_EQ(int32_at(at + 7), page == 1 ? 2 : 0);
    const Bytes& payload = page == 1 ? first : second;
    // The payload starts after 13 bytes of page header, which leaves 4096 - 13 = 4083 bytes, the
    // size both pages were filled up to.
    EXPECT_EQ(index.compare(at + 13, payload.size(),
                            std::string(payload.begin(), payload.end())), 0);
  }
  std::unique_ptr<TLocalDataCursor> cursor(NewCursor("Words"));
  cursor->OpenCursor();
  const TIndexDefinition& text = cursor->GetIndexDefinition(31);
  EXPECT_EQ(text.IndexName, "Sys Text");
  EXPECT_EQ(text.KeyFieldCount, 1);
  EXPECT_EQ(text.KeyFields[0], 1);
  // The closing repair read the carried-over rules as they were.
  EXPECT_EQ(cursor->TextStopWords().Count(), 509);
  EXPECT_TRUE(cursor->TextSpaceChars().test(' '));
}

// ---------------------------------------------------------------------------
// Killed upgrades

// Counts the changes of files (creates, writes, renames, deletes) and kills
// its own process with SIGKILL just before the `kill_at`-th (0: never).
class TKillAtChange : public TFileOperationsWrapper {
 public:
  explicit TKillAtChange(int kill_at) : TFileOperationsWrapper(PosixFileOperations()), kill_at_(kill_at) {}
  TOSHandle CreateFileHandle(const std::string& name, bool temporary, bool hidden) override {
    // Change() comes before the real operation here and in the other overrides. Killed at n, the
    // process has done n - 1 changes and the n-th has not started. An operation counts even if it
    // then fails.
    Change('c');
    return inner_.CreateFileHandle(name, temporary, hidden);
  }
  std::int32_t WriteFileHandle(TOSHandle handle, const void* buffer, std::int32_t count) override {
    Change('w');
    return inner_.WriteFileHandle(handle, buffer, count);
  }
  std::int32_t WriteFileHandleAt(TOSHandle handle, std::int64_t offset, const void* buffer,
                                 std::int32_t count) override {
    Change('w');
    return inner_.WriteFileHandleAt(handle, offset, buffer, count);
  }
  bool RenameFileByName(const std::string& from, const std::string& to) override {
    Change('r');
    return inner_.RenameFileByName(from, to);
  }
  bool DeleteFileByName(const std::string& name) override {
    Change('d');
    return inner_.DeleteFileByName(name);
  }
  // The kind of every change seen, in order.
  const std::string& Kinds() const { return kinds_; }

 private:
  void Change(char kind) {
    kinds_ += kind;
    // The length of kinds_ is the number of changes so far, at least 1 here, so a kill_at_ of 0
    // never matches. SIGKILL cannot be caught: no destructor or handler gets to tidy up, while
    // what was already written stays in the files.
    if (static_cast<int>(kinds_.size()) == kill_at_) kill(getpid(), SIGKILL);
  }
  int kill_at_;
  std::string kinds_;
};

// An upgrade killed just before one of its file changes: the next open
// finds the old table, byte for byte, or the upgraded table, whole and
// verified, and an upgrade run afterwards ends with the upgraded table.
// Every rename and delete is a kill point in every run, and a few writes
// chosen at random; VEDRIX_LONG_TESTS=1 kills before every change.
TEST_F(TableUpgradeTest, AKilledUpgradeLeavesTheOldOrTheUpgradedTable) {
  // First a full upgrade is run only to record its changes. Then, for each chosen point, a child
  // is killed there, and the parent opens the table, decides which of the two states it is in,
  // checks that state and upgrades again.
  const TOldTable old_table = StandardTable(3);
  // Empties the folder completely, so that no journal, copy or lock file from the last kill
  // reaches the next run, and returns the bytes the old files must still have.
  const auto fresh_old_table = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) std::filesystem::remove(entry.path());
    return WriteOldTable(dir_.Path(), "K", old_table);
  };
  // Cursors are created on a directory, so callers drop theirs before this closes it.
  const auto reopen_directory = [&] {
    session_->CloseDataDirectory(directory_, false);
    directory_ = session_->OpenDataDirectory("db", dir_.Path(), false, false, false);
  };
  fresh_old_table();
  TKillAtChange counter(0);
  {
    // Limits the counting to the upgrade; the operations are put back at the end of the block,
    // before the test goes on with its own files.
    TScopedFileOperations scoped(counter);
    ASSERT_EQ(Upgrade("K"), 0) << LogText();
  }
  const std::string kinds = counter.Kinds();
  ASSERT_NE(kinds.find('r'), std::string::npos);
  const bool long_run = vedrix::test::LongTestsWanted();
  std::set<int> kill_points;
  // The fixed seed makes the random choice repeatable for the same number of changes.
  std::mt19937 random(20261212);
  // Counted from 1, as kill_at is, hence the at - 1 when looking up the kind.
  for (int at = 1; at <= static_cast<int>(kinds.size()); ++at) {
    const char kind = kinds[static_cast<std::size_t>(at - 1)];
    if (long_run || kind == 'r' || kind == 'd') kill_points.insert(at);
  }
  for (int i = 0; i < 3; ++i) {
    // A point drawn twice, or one that is already a rename or delete, simply merges in the set, so
    // fewer than three may be added.
    kill_points.insert(std::uniform_int_distribution<int>(1, static_cast<int>(kinds.size()))(random));
  }

  int seen_old = 0;
  int seen_upgraded = 0;
  for (const int at : kill_points) {
    SCOPED_TRACE(std::to_string(at) + " " + kinds[static_cast<std::size_t>(at - 1)]);
    const TOldFiles old = fresh_old_table();
    // The child's files are its own: nothing is open here across the fork.
    session_->CloseDataDirectory(directory_, false);
    directory_ = nullptr;
    test::TChildProcess child([&] {
      TLocalDataSession* session = StartLocalDataSession(engine_);
      TDataDirectory* directory = session->OpenDataDirectory("db", dir_.Path(), false, false, false);
      TLocalDataCursor cursor(*directory);
      cursor.SetTableName("K");
      cursor.SetExclusive(true);
      // Installed after the directory is open, as in the counting run. Changes made while opening
      // it would otherwise be counted too, and `at` would fall on a different operation.
      TKillAtChange killer(at);
      TScopedFileOperations scoped(killer);
      cursor.UpgradeTable(false, false);
      return 0;
    });
    // The exit status is not looked at: death by SIGKILL is the expected end here.
    child.Wait();
    directory_ = session_->OpenDataDirectory("db", dir_.Path(), false, false, false);

    std::unique_ptr<TLocalDataCursor> cursor(NewCursor("K"));
    std::string message;
    // An old table is refused by the open, so code 0 means the upgraded one. Any other failure
    // also lands in the else branch, where the byte comparison reports it unless the old files are
    // intact.
    const std::int32_t code = CodeOf([&] { cursor->OpenCursor(); }, &message);
    if (code == 0) {
      ++seen_upgraded;
      EXPECT_EQ(cursor->VersionNum(), "4.00");
      EXPECT_EQ(cursor->DataTable()->Headers().RecordCount(), 2);
      cursor.reset(NewCursor("K", true));
      EXPECT_TRUE(cursor->RepairTable(true, false, false, false, false, false)) << "the upgraded table verifies";
    } else {
      ++seen_old;
      // Compared inside EXPECT_TRUE, so that a mismatch prints the message and not two whole
      // binary files.
      EXPECT_TRUE(FileBytes(FilePath("K.dat")) == std::string(old.Data.begin(), old.Data.end()))
          << "K.dat is not the old data file: " << message;
      EXPECT_TRUE(FileBytes(FilePath("K.idx")) == std::string(old.Index.begin(), old.Index.end()))
          << "K.idx is not the old index file";
      EXPECT_TRUE(FileBytes(FilePath("K.blb")) == std::string(old.Blob.begin(), old.Blob.end()))
          << "K.blb is not the old BLOB file";
    }
    cursor.reset();
    reopen_directory();
    log_.clear();
    // Must succeed from either state. From the old table it converts; from the upgraded one it
    // returns 0 after logging that nothing is to be done.
    ASSERT_EQ(Upgrade("K"), 0) << LogText();
    cursor.reset(NewCursor("K", true));
    EXPECT_TRUE(cursor->RepairTable(true, false, false, false, false, false));
    EXPECT_EQ(cursor->VersionNum(), "4.00");
    cursor.reset();
    reopen_directory();
  }
  // Both outcomes have to occur. If one were missing, the kill points would all lie on one side of
  // the swap and half of the checks above would never have run.
  EXPECT_GT(seen_old, 0);
  EXPECT_GT(seen_upgraded, 0);
}

}  // namespace
}  // namespace vedrix
