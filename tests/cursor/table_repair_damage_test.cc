// Repair of damage a user meets with tables copied or kept badly: garbled
// field values in a record, a missing BLOB file, a truncated index file and
// table files that cannot be written. Each case: what opening and reading
// say, what verify reports, what repair fixes and logs, and that the table
// verifies clean afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/filter_expression.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::FileBytes;
using cursor_testing::Index;
using cursor_testing::Numbered;
using Lines = std::vector<std::string>;

void CollectLog(void* client, const std::string& text) { static_cast<Lines*>(client)->push_back(text); }

void PatchFile(const std::string& path, std::int64_t at, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(at);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Ledger: 1 Name (string 10, primary index), 2 Amount (BCD), 3 Day (date),
// 4 Clock (time), 5 Stamp (timestamp), 6 Rate (float), 7 Notes (memo);
// three records, each with a note.
class RepairDamageTest : public CursorTest {
 protected:
  static constexpr std::int32_t kRecords = 3;

  void SetUp() override {
    TIndexSlots indexes{};
    indexes[0] = Index("", {1}, true);
    CreateTable("Ledger",
                Numbered({Field("Name", dtSTRING, 10), Field("Amount", dtBCD), Field("Day", dtDATE),
                          Field("Clock", dtTIME), Field("Stamp", dtTIMESTAMP), Field("Rate", dtFLOAT),
                          Field("Notes", dtBLOB, 0, stMEMO)}),
                0, indexes);
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Ledger"));
    cursor->OpenCursor();
    for (const char* name : {"Ann", "Bob", "Cid"}) {
      std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
      cursor->InitRecord(r.data());
      cursor->Layout().PutField(1, r.data(), name);
      const std::int32_t day = 738000;
      cursor->Layout().PutField(3, r.data(), &day);
      const std::string note = std::string("note of ") + name;
      cursor->OpenBlob(7, r.data(), 2);
      cursor->PutBlob(7, r.data(), 0, note.data(), static_cast<std::int32_t>(note.size()));
      cursor->AppendRecord(r.data());
    }
    sizes_.push_back(0);
    for (std::uint16_t n = 1; n <= 7; ++n) {
      const TFieldDefinition* field = cursor->DataTable()->Headers().GetFieldDefinitionByNumber(n);
      offsets_.push_back(field->Offset);
      sizes_.push_back(field->DataSize);
    }
    record_length_ = static_cast<std::size_t>(cursor->DataTable()->Headers().RecordSize());
  }

  Lines Run(bool verify_only, bool& result) {
    Lines log;
    std::unique_ptr<TCursorInterface> cursor(NewCursor("Ledger", true));
    cursor->SetLogCallback(&log, CollectLog);
    result = cursor->RepairTable(verify_only, false, false, false, false, false);
    return Lines(log.begin() + 1, log.end() - 1);
  }

  // File offset of field `field`'s flag byte in physical record `number`.
  std::int64_t FieldAt(std::int32_t number, std::uint16_t field) {
    const std::size_t size = FileBytes(FilePath("Ledger.dat")).size();
    const std::size_t first = size - kRecords * record_length_;
    return static_cast<std::int64_t>(first + (number - 1) * record_length_ + offsets_[field - 1]);
  }

  // Name and the NULL state of fields 2-6 of every record, read in full.
  Lines ReadAll() {
    std::unique_ptr<TCursorInterface> cursor(NewCursor("Ledger"));
    cursor->OpenCursor();
    Lines rows;
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(r.data()) == 0) {
      char name[16] = {};
      bool blank = false;
      cursor->Layout().GetField(1, r.data(), name, blank);
      std::string row = blank ? "NULL" : name;
      for (std::uint16_t n = 2; n <= 7; ++n) {
        cursor->Layout().GetField(n, r.data(), nullptr, blank);
        row += blank ? "-" : "+";
      }
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<std::uint16_t> offsets_;
  std::vector<std::uint16_t> sizes_;
  std::size_t record_length_ = 0;
};

std::string Bytes(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

TEST_F(RepairDamageTest, InvalidFieldValuesAreReportedAndMadeNull) {
  // Record 2 ("Bob") garbled: every checked kind once.
  const std::string flag("\x01", 1);
  PatchFile(FilePath("Ledger.dat"), FieldAt(2, 1), flag + std::string(sizes_[1], 'x'));  // no terminator
  PatchFile(FilePath("Ledger.dat"), FieldAt(2, 2), flag + std::string(sizes_[2], '\xEE'));  // BCD nibbles
  std::uint8_t int_bytes[4];
  EncodeInt32(int_bytes, -5);
  PatchFile(FilePath("Ledger.dat"), FieldAt(2, 3), flag + Bytes(int_bytes, 4));
  EncodeInt32(int_bytes, 90000000);
  PatchFile(FilePath("Ledger.dat"), FieldAt(2, 4), flag + Bytes(int_bytes, 4));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  PatchFile(FilePath("Ledger.dat"), FieldAt(2, 5), flag + Bytes(&nan, 8));
  PatchFile(FilePath("Ledger.dat"), FieldAt(2, 6), flag + Bytes(&inf, 8));

  const std::string before = FileBytes(FilePath("Ledger.dat"));
  bool result = true;
  const Lines verify = Run(true, result);
  EXPECT_FALSE(result);
  const char* fields[] = {"Name", "Amount", "Day", "Clock", "Stamp", "Rate"};
  Lines expected;
  for (const char* f : fields) {
    expected.push_back(std::string("Invalid value in field '") + f + "' for physical record # 2 (logical record ID of 2)");
  }
  ASSERT_GE(verify.size(), expected.size());
  EXPECT_EQ(Lines(verify.begin(), verify.begin() + 6), expected);
  EXPECT_EQ(FileBytes(FilePath("Ledger.dat")), before) << "verify wrote";

  const Lines repair = Run(false, result);
  EXPECT_FALSE(result);
  ASSERT_GE(repair.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(repair[i], expected[i] + ", error fixed");
  Run(true, result);
  EXPECT_TRUE(result);
  // Every record reads in full; Bob's damaged fields are NULL (his name too,
  // so he sorts first), his note is kept.
  EXPECT_EQ(ReadAll(), (Lines{"NULL-----+", "Ann-+---+", "Cid-+---+"}));
}

TEST_F(RepairDamageTest, AMissingBlobFileIsNamedAndRepairMakesAnEmptyOne) {
  ASSERT_EQ(std::remove(FilePath("Ledger.blb").c_str()), 0);
  std::string message;
  EXPECT_EQ(CodeOf([&] { ReadAll(); }, &message), VEDRIX_OSENOENT);
  EXPECT_NE(message.find("Ledger.blb"), std::string::npos) << message;
  // Verify never writes: it fails the same way and makes no file.
  bool result = true;
  EXPECT_EQ(CodeOf([&] { Run(true, result); }), VEDRIX_OSENOENT);
  EXPECT_FALSE(std::filesystem::exists(FilePath("Ledger.blb")));

  const Lines repair = Run(false, result);
  EXPECT_FALSE(result);
  EXPECT_TRUE(std::filesystem::exists(FilePath("Ledger.blb")));
  EXPECT_NE(std::find(repair.begin(), repair.end(),
                      "The BLOB file of table Ledger is missing, error fixed, an empty BLOB file was created"),
            repair.end())
      << ::testing::PrintToString(repair);
  EXPECT_NE(std::find(repair.begin(), repair.end(),
                      "3 BLOB values were lost with the missing BLOB file, their fields are now empty"),
            repair.end())
      << ::testing::PrintToString(repair);
  Run(true, result);
  EXPECT_TRUE(result);
  EXPECT_EQ(ReadAll(), (Lines{"Ann-+----", "Bob-+----", "Cid-+----"}));
}

// Files the process may not write: repair fails with the reason before it
// logs any finding, and the files stay as they were; verify still runs.
TEST_F(RepairDamageTest, ARepairThatCannotWriteFailsWithTheReason) {
  // A damaged record count, which a repair would fix.
  PatchFile(FilePath("Ledger.dat"), 41, std::string("\x09\x00\x00\x00", 4));
  const std::string before = FileBytes(FilePath("Ledger.dat"));
  ASSERT_EQ(::chmod(FilePath("Ledger.dat").c_str(), 0444), 0);
  bool result = true;
  std::string message;
  EXPECT_EQ(CodeOf([&] { Run(false, result); }, &message), VEDRIX_OSEACCES);
  EXPECT_NE(message.find("Ledger"), std::string::npos) << message;
  EXPECT_EQ(FileBytes(FilePath("Ledger.dat")), before);
  Run(true, result);
  EXPECT_FALSE(result);
  ASSERT_EQ(::chmod(FilePath("Ledger.dat").c_str(), 0644), 0);
  Run(false, result);
  Run(true, result);
  EXPECT_TRUE(result);
}

// An index file cut short (a copy that stopped, a full disk) is rebuilt by
// repair as a missing one is.
TEST_F(RepairDamageTest, ATruncatedIndexFileIsRebuiltByRepair) {
  // Half the file, its first 100 bytes, and all but the end of its last
  // page (the header whole, a page cut).
  for (const int cut : {0, 1, 2}) {
    SCOPED_TRACE(cut);
    const std::uintmax_t size = std::filesystem::file_size(FilePath("Ledger.idx"));
    std::filesystem::resize_file(FilePath("Ledger.idx"), cut == 0 ? size / 2 : cut == 1 ? 100 : size - 100);
    bool result = true;
    std::string message;
    const std::int32_t code = CodeOf([&] { Run(false, result); }, &message);
    EXPECT_EQ(code, 0) << message;
    Run(true, result);
    EXPECT_TRUE(result);
    EXPECT_EQ(ReadAll(), (Lines{"Ann-+---+", "Bob-+---+", "Cid-+---+"}));
  }
}

// A live record count below zero or above the records the file commits
// (INT32_MIN read from a damaged header made a filtered read trip over its
// own checks): opening refuses the table as damaged, verify reports the
// count, repair sets it from the records, and the table then opens and
// reads through a filter.
TEST_F(RepairDamageTest, ARecordCountTheRecordsCannotHaveIsRefusedAtOpenAndRepaired) {
  const std::string pristine = FileBytes(FilePath("Ledger.dat"));
  for (const std::int32_t count : {std::numeric_limits<std::int32_t>::min(), -1, kRecords + 1,
                                   std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(count);
    { std::ofstream(FilePath("Ledger.dat"), std::ios::binary | std::ios::trunc) << pristine; }
    std::uint8_t bytes[4];
    EncodeInt32(bytes, count);
    PatchFile(FilePath("Ledger.dat"), 41, Bytes(bytes, 4));
    std::string message;
    EXPECT_EQ(CodeOf([&] { ReadAll(); }, &message), VEDRIX_HEADERCORRUPT) << message;
    bool result = true;
    const Lines verify = Run(true, result);
    EXPECT_FALSE(result);
    EXPECT_NE(std::find(verify.begin(), verify.end(), "Invalid total record count of " + std::to_string(count)),
              verify.end())
        << ::testing::PrintToString(verify);
    Run(false, result);
    Run(true, result);
    EXPECT_TRUE(result);
    std::unique_ptr<TCursorInterface> cursor(NewCursor("Ledger"));
    cursor->OpenCursor();
    EXPECT_EQ(cursor->TotalRecordCount(), kRecords);
    cursor->ActivateFilter(cursor->AddFilter(TAddFilterParams{.FilterExpr = "Name > 'Ann'"}));
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    int seen = 0;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(r.data()) == 0) ++seen;
    EXPECT_EQ(seen, 2);
  }
}

// Field names as a damaged header may hold them, in field 2's definition:
// each first byte, blank, too long (the length byte reaching into the
// description), duplicates (in another case, with a blank after them), and
// bytes no first character may be elsewhere in the name. Whatever opening
// says, verify says the same; a name opening refuses is one repair renames,
// after which the table opens and verifies clean.
TEST_F(RepairDamageTest, VerifyAndRepairAgreeWithOpenOnEveryDamagedFieldName) {
  const std::string pristine = FileBytes(FilePath("Ledger.dat"));
  const std::int64_t definition = 512 + 768;  // field 2's definition
  std::vector<std::string> names;
  for (int b = 0; b < 256; ++b) names.push_back(std::string(1, static_cast<char>(b)) + "mount");
  names.insert(names.end(), {"", "NAME", "Name ", " Name", "name", std::string(60, 'A'), std::string(61, 'A'),
                             std::string(63, 'B'), "Am\xFFunt", std::string("Am\0unt", 6), "\xFF", "\xDF" "a"});
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    { std::ofstream(FilePath("Ledger.dat"), std::ios::binary | std::ios::trunc) << pristine; }
    std::string patch(1, static_cast<char>(name.size()));
    patch += name;
    PatchFile(FilePath("Ledger.dat"), definition + 2, patch);
    std::string message;
    const bool opens = CodeOf([&] { ReadAll(); }, &message) == 0;
    bool clean = false;
    Run(true, clean);
    EXPECT_EQ(opens, clean) << (opens ? "verify refused a table that opens" : "verify accepted a table open refuses: " + message);
    if (opens) continue;
    bool repaired = false;
    Run(false, repaired);
    EXPECT_EQ(CodeOf([&] { ReadAll(); }, &message), 0) << "the repaired table does not open: " << message;
    Run(true, clean);
    EXPECT_TRUE(clean);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace vedrix
