// Verify and repair: a clean table verifies true with only its start and
// completion lines and without writing; every kind of damage the checks
// name is reported by verify (false, files untouched), fixed by repair with
// its log lines, and verifies clean afterwards with the live records kept;
// deleted records come back only in repair, without pushing live records
// out of unique indexes and without dangling BLOB chains.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/core/data_table.h"
#include "engine/btree/btree.h"
#include "engine/cursor/record_layout.h"
#include "engine/cursor/text_index.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "platform/format_settings.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::FileBytes;
using cursor_testing::Index;
using cursor_testing::Numbered;
using Lines = std::vector<std::string>;

// What one RepairTable call reported.
struct TRunReport {
  // RepairTable's own return value. The tests below expect true when there was nothing to find and
  // false when repair found damage, even damage it fixed.
  bool Result = false;
  Lines Log;
  // Progress calls in the order they came, each as step text and percentage; a step that reports
  // several percentages appears several times in a row.
  std::vector<std::pair<std::string, std::uint16_t>> Steps;
  // The log without its first (start) and last (completion) line.
  Lines Findings() const {
    // A log of fewer than two lines yields no findings, because Begin + 1 and End - 1 would not
    // form a valid range on an empty log. The full log stays available in Log for runs that end
    // without a completion line.
    return Log.size() < 2 ? Lines{} : Lines(Log.begin() + 1, Log.end() - 1);
  }
};

// Switches for one Run call, all off by default, so that a test names only what it changes.
// DataLostClient is handed back to DataLost untouched and matters only when DataLost is set.
struct TRunOptions {
  bool FixBlobSignatures = false;
  bool ForceIndexRebuild = false;
  bool RecoverDeletedRecords = false;
  TDataLostCallback DataLost = nullptr;
  void* DataLostClient = nullptr;
};

// Run registers the address of its TRunReport as the client, so the cast back must name exactly
// that type. Registering another object with this callback would corrupt memory without a compile
// error.
void CollectLog(void* client, const std::string& text) {
  static_cast<TRunReport*>(client)->Log.push_back(text);
}
void CollectStep(void* client, const std::string& text, std::uint16_t percent) {
  static_cast<TRunReport*>(client)->Steps.emplace_back(text, percent);
}

// Staff: 1 Name (string 20, unique primary index), 2 Code (integer, unique
// index ByCode), 3 Serial (auto-increment, non-unique index BySerial),
// 4 Notes (memo); Name and Notes in the full-text index. BLOB blocks of 64 bytes (46 of data), so that a note of
// 150 bytes takes four blocks: 46, 46, 46 and 12 bytes.
class RepairTest : public CursorTest {
 protected:
  static constexpr std::int32_t kLongNote = 150;

  // Builds the same six live records for each test: physical records 1 to 6 with record IDs 1 to
  // 6, codes 10 to 60 and serials 1 to 6. The tests address records by these numbers, so the order
  // of the names and of the appends must not change.
  void SetUp() override {
    std::vector<TFieldDefinition> fields =
        Numbered({Field("Name", dtSTRING, 20), Field("Code", dtINTEGER),
                  Field("Serial", dtINTEGER, 0, stAUTOINC), Field("Notes", dtBLOB, 0, stMEMO)});
    // Value initialization zeroes every slot first, so the slots not filled below hold no key
    // fields.
    TIndexSlots indexes{};
    indexes[0] = Index("", {1}, true);
    indexes[1] = Index("ByCode", {2}, true);
    indexes[2] = Index("BySerial", {3});
    // The text index has its own fixed slot and takes the two fields directly: 1 is Name and 4 is
    // Notes. Damage to a note can therefore also show up as an index finding.
    indexes[kTextIndexSlot].KeyFields[0] = 1;
    indexes[kTextIndexSlot].KeyFields[1] = 4;
    TTableParams params;
    params.BlobBlockSize = 64;
    CreateTable("Staff", fields, 2, indexes, params);
    const char* names[] = {"Ann", "Bob", "Cid", "Dan", "Eve", "Fay"};
    for (int i = 0; i < 6; ++i) {
      // Ann gets the 150-byte note, Bob, Dan and Fay (odd i) get the five bytes of "short", and
      // Cid and Eve get none. That gives the sizes 150, 5, 0, 5, 0, 5 in all_records_.
      Append(names[i], (i + 1) * 10, i == 0 ? std::string(kLongNote, 'n') : i % 2 == 1 ? "short" : "");
    }
  }

  // Opens a cursor of its own and lets it go at the end, so the table is closed again when the
  // caller goes on to Run or Damage, both of which need it exclusively.
  void Append(const std::string& name, std::int32_t code, const std::string& notes) {
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Staff"));
    cursor->OpenCursor();
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    cursor->InitRecord(r.data());
    cursor->Layout().PutField(1, r.data(), name.c_str());
    cursor->Layout().PutField(2, r.data(), &code);
    // Without notes the BLOB field is left as InitRecord made it and no block is allocated;
    // LiveRecords then shows size 0.
    if (!notes.empty()) {
      // The BLOB has to be opened for writing (mode 2) before PutBlob, and both must come before
      // AppendRecord, which stores the record together with its BLOB.
      cursor->OpenBlob(4, r.data(), 2);
      cursor->PutBlob(4, r.data(), 0, notes.data(), static_cast<std::int32_t>(notes.size()));
    }
    cursor->AppendRecord(r.data());
  }

  // Deletes physical record `number`.
  void Delete(std::int32_t number) {
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Staff"));
    cursor->OpenCursor();
    cursor->SetCurrentRecordForChange(number);
    // Works on a copy of the current record, since DeleteRecord takes a writable buffer.
    std::vector<std::uint8_t> r = cursor->CurrentRecord();
    cursor->DeleteRecord(r.data());
  }

  // Runs one verify or repair of Staff through a new exclusive cursor and collects what it
  // reports. The callbacks are set before RepairTable, so the start line and the first progress
  // call are caught too. Nothing else may hold Staff open at this point.
  TRunReport Run(bool verify_only, TRunOptions options = {}) {
    TRunReport report;
    std::unique_ptr<TCursorInterface> cursor(NewCursor("Staff", true));
    cursor->SetLogCallback(&report, CollectLog);
    cursor->SetSteppedProgressCallback(&report, CollectStep);
    if (options.DataLost != nullptr) cursor->SetDataLostCallback(options.DataLostClient, options.DataLost);
    report.Result =
        cursor->RepairTable(verify_only, options.FixBlobSignatures, false, false,
                            options.ForceIndexRebuild, options.RecoverDeletedRecords);
    // RepairTable opens the table itself, so it also has to close it and leave the repairing
    // state, whatever it found. These checks run for every call made through Run.
    EXPECT_FALSE(cursor->IsOpen());
    EXPECT_FALSE(dynamic_cast<TDataCursor&>(*cursor).Repairing());
    return report;
  }

  // The three files, byte for byte.
  std::vector<std::string> Files() {
    // Whole contents rather than sizes or times, so that even a single changed header byte counts
    // as a write. All three files must exist.
    return {FileBytes(FilePath("Staff.dat")), FileBytes(FilePath("Staff.idx")),
            FileBytes(FilePath("Staff.blb"))};
  }

  // Name, code and notes of every live record in primary-index order, read
  // through a fresh cursor (its open checks the headers).
  Lines LiveRecords() {
    std::unique_ptr<TCursorInterface> cursor(NewCursor("Staff"));
    cursor->OpenCursor();
    Lines rows;
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(r.data()) == 0) {
      // Twenty characters of the string field plus the terminating zero.
      char name[21] = {};
      std::int32_t code = 0;
      bool blank = false;
      cursor->Layout().GetField(1, r.data(), name, blank);
      cursor->Layout().GetField(2, r.data(), &code, blank);
      // A null buffer asks just for the blank flag; the note's bytes are read through the BLOB
      // calls below.
      cursor->Layout().GetField(4, r.data(), nullptr, blank);
      std::string notes;
      if (!blank) {
        // Mode 1 opens the BLOB for reading and returns its size in bytes, which sizes the buffer
        // for GetBlob. FreeBlob afterwards releases it before the record buffer is reused for the
        // next row.
        const std::int32_t size = cursor->OpenBlob(4, r.data(), 1);
        notes.resize(static_cast<std::size_t>(size));
        cursor->GetBlob(4, r.data(), 0, notes.data(), size);
        cursor->FreeBlob(4, r.data());
      }
      rows.push_back(std::string(name) + "/" + std::to_string(code) + "/" +
                     std::to_string(notes.size()));
    }
    // Compares the header's record count with the rows reached by walking the index, so a wrong
    // count or a missing primary key fails here as well.
    EXPECT_EQ(static_cast<std::size_t>(cursor->TotalRecordCount()), rows.size());
    return rows;
  }

  // Runs `change` on the table object with nothing else open, flushing the
  // headers afterwards: damage made behind every cursor's back.
  void Damage(const std::function<void(TDataTable&)>& change) {
    // The exclusive open fails if a cursor is still open on Staff, so callers must let theirs go
    // first.
    TDataTable* table = directory_->OpenDataTable("Staff", {}, TOpenTableOptions{.IsExclusive = true});
    change(*table);
    // All three headers are forced out, because a change may touch only a header field, such as
    // the record count, and must still reach the file before the next cursor reads it.
    table->Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true,
                                      .ForceBlobHeader = true});
    directory_->CloseDataTable(table, TCloseTableOptions{});
  }

  // Changes record `number` and gives it the hash of its new contents.
  void ChangeRecord(std::int32_t number, const std::function<void(std::uint8_t*)>& change) {
    Damage([&](TDataTable& table) {
      TRecordPin record;
      // A failed assertion leaves only this lambda; Damage still flushes and closes the table. The
      // pin is released at the end of the lambda too, before the flush.
      ASSERT_TRUE(table.Blocks().GetRecord(nullptr, number, TReadRequest{}, record));
      change(record->Buffer());
      record->SetHash(CalcRecordHash(record->Buffer(), table.Headers().RecordSize(),
                                     table.DataFile().FieldDefinitions(), false));
      // Without the dirty mark the changed buffer would not be written back.
      record->SetIsDirty(true);
    });
  }

  // Patches the BLOB file directly: the Int32 at `at` in block `block`.
  void PatchBlock(std::int32_t block, std::int32_t at, std::int32_t value) {
    const std::string path = FilePath("Staff.blb");
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::uint8_t bytes[4];
    EncodeInt32(bytes, value);
    // Blocks count from 1 and follow a 512-byte file header, so block 3 starts at 512 + 2 * 64 =
    // 640. Within a block the tests use offset 4 for the link to the next block, 8 for the used
    // length (two bytes), 10 for the signature and 18 for the first data byte.
    file.seekp(512 + (block - 1) * 64 + at);
    file.write(reinterpret_cast<const char*>(bytes), 4);
  }
  // Reads the link to the next block straight from the file, so the table must have been flushed
  // and closed before.
  std::int32_t BlockLink(std::int32_t block) {
    const std::string blob = FileBytes(FilePath("Staff.blb"));
    return DecodeInt32(reinterpret_cast<const std::uint8_t*>(blob.data()) + 512 + (block - 1) * 64 + 4);
  }
  // The first block of record `number`'s note.
  std::int32_t FirstNoteBlock(std::int32_t number = 1) {
    std::int32_t first = 0;
    // Damage is used here merely to get at the table object; the record is read and not marked
    // dirty.
    Damage([&](TDataTable& table) {
      TRecordPin record;
      ASSERT_TRUE(table.Blocks().GetRecord(nullptr, number, TReadRequest{}, record));
      const TFieldDefinition* notes = table.Headers().GetFieldDefinitionByPos(4);
      // The slot begins with a flag byte, which is why the block number is read one byte after the
      // field's offset.
      first = DecodeInt32(record->Buffer() + notes->Offset + 1);
    });
    return first;
  }

  // Checks the first and last log lines as whole lines, verb and time format included. It does not
  // fit runs that stop early, whose last line is an error message. A failed size assertion returns
  // from this function only, and the calling test goes on.
  static void ExpectFrame(const TRunReport& report, const std::string& verb) {
    ASSERT_GE(report.Log.size(), 2u);
    // Date and time in the format settings' short date and long time form.
    const std::regex start(verb + " of table Staff started at \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d");
    const std::regex done(verb + " of table Staff completed at \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d");
    EXPECT_TRUE(std::regex_match(report.Log.front(), start)) << report.Log.front();
    EXPECT_TRUE(std::regex_match(report.Log.back(), done)) << report.Log.back();
  }

  // Rows as LiveRecords writes them: name, code and note size. The primary index on Name gives the
  // alphabetical order.
  const Lines all_records_ = {"Ann/10/150", "Bob/20/5", "Cid/30/0", "Dan/40/5", "Eve/50/0", "Fay/60/5"};
};

// Covers the clean table in both modes. Only verify is held to leave the files byte for byte the
// same; repair is checked by its result, its log and the records that remain.
TEST_F(RepairTest, ACleanTableVerifiesTrueWithTheFrameLinesOnlyAndWritesNothing) {
  const std::vector<std::string> before = Files();
  const TRunReport verify = Run(true);
  EXPECT_TRUE(verify.Result);
  ExpectFrame(verify, "Verification");
  EXPECT_EQ(verify.Findings(), Lines{});
  EXPECT_EQ(Files(), before);
  // Every step ends at 100, in order.
  std::vector<std::string> step_order;
  for (const auto& [text, percent] : verify.Steps) {
    // Runs of the same step text collapse into one entry, so a step that came back later would
    // show up twice and fail the comparison.
    if (step_order.empty() || step_order.back() != text) step_order.push_back(text);
  }
  EXPECT_EQ(step_order, (Lines{"Verifying headers", "Verifying record, index, and BLOB data",
                               "Verifying index data"}));
  EXPECT_EQ(verify.Steps.front(), std::make_pair(std::string("Verifying headers"), std::uint16_t{0}));
  EXPECT_EQ(verify.Steps.back().second, 100);

  const TRunReport repair = Run(false);
  EXPECT_TRUE(repair.Result);
  ExpectFrame(repair, "Repair");
  EXPECT_EQ(repair.Findings(), Lines{});
  EXPECT_EQ(LiveRecords(), all_records_);
}

// Sets unusual separators, so that a date or time formatted from anywhere but the format settings
// cannot match by chance.
TEST_F(RepairTest, TheDateTimeFollowsTheFormatSettingsNotTheProcessLocale) {
  // A copy, not the pointer, because SetFormatSettings is about to change the settings it would
  // point to.
  const TFormatSettings saved = *GetFormatSettings();
  TFormatSettings iso = GermanFormatSettings();
  iso.ShortDateFormat = "yyyy/mm/dd";
  iso.LongTimeFormat = "hh-nn-ss";
  SetFormatSettings(iso);
  const TRunReport verify = Run(true);
  // The settings are shared by the whole process, so they are put back before the assertions,
  // which may end the test early.
  SetFormatSettings(saved);
  ASSERT_EQ(verify.Log.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      verify.Log.front(),
      std::regex("Verification of table Staff started at \\d{4}/\\d\\d/\\d\\d \\d\\d-\\d\\d-\\d\\d")))
      << verify.Log.front();
}

// The caller asked for the rebuild, so it must not make the result false or add log lines. The
// progress steps are the one place in the report where it shows.
TEST_F(RepairTest, AForcedRebuildOfAHealthyTableIsNoFinding) {
  const TRunReport repair = Run(false, {.ForceIndexRebuild = true});
  EXPECT_TRUE(repair.Result);
  EXPECT_EQ(repair.Findings(), Lines{});
  bool rebuilt = false;
  for (const auto& step : repair.Steps) rebuilt |= step.first == "Rebuilding indexes";
  EXPECT_TRUE(rebuilt);
  EXPECT_TRUE(Run(true).Result);
  EXPECT_EQ(LiveRecords(), all_records_);
}

// Checks the guards in turn: exclusive access is required even for a verify, write access just for
// a repair, and a table held open elsewhere stops the exclusive open.
TEST_F(RepairTest, TheGuardsRefuseAnOpenSharedOrReadOnlyCursor) {
  std::unique_ptr<TCursorInterface> shared(NewCursor("Staff"));
  EXPECT_EQ(CodeOf([&] { shared->RepairTable(true, false, false, false, false, false); }),
            VEDRIX_NEEDEXCLACCESS);
  std::unique_ptr<TCursorInterface> read_only(NewCursor("Staff", true));
  read_only->SetReadOnly(true);
  EXPECT_EQ(CodeOf([&] { read_only->RepairTable(false, false, false, false, false, false); }),
            VEDRIX_OSEACCES);
  // Verify needs no write access.
  EXPECT_TRUE(read_only->RepairTable(true, false, false, false, false, false));
  // A table another cursor holds open cannot be opened exclusively: the
  // failed open leaves the cursor closed and no longer repairing.
  shared->OpenCursor();
  std::unique_ptr<TCursorInterface> repairer(NewCursor("Staff", true));
  // Any engine error code will do here; what matters is the state of the cursor afterwards,
  // checked next.
  EXPECT_NE(CodeOf([&] { repairer->RepairTable(false, false, false, false, false, false); }), 0);
  EXPECT_FALSE(repairer->IsOpen());
  EXPECT_FALSE(dynamic_cast<TDataCursor&>(*repairer).Repairing());
  shared->CloseCursor(false);
  // The same cursor object succeeds once the other one is closed, which shows that the failed
  // attempt left nothing behind in it.
  EXPECT_TRUE(repairer->RepairTable(false, false, false, false, false, false));
}

// One kind of damage (made by MakeDamage): what verify logs between its frame
// lines, what repair logs, and the live records afterwards.
struct TDamageCase {
  // Selects the branch in MakeDamage and also becomes part of the test's name, so it may hold only
  // letters and digits, as gtest requires, and must be unique in the table.
  const char* Name;
  Lines VerifyLines;
  Lines RepairLines;
  // The expected rows of LiveRecords after the repair. Where damage costs data, this states
  // exactly how much may be lost.
  Lines LiveAfter;
};

// The parameter is an index into DamageCases, not the case itself.
class DamagedCopyTest : public RepairTest, public ::testing::WithParamInterface<int> {
 protected:
  void MakeDamage(const std::string& name);
};

// The same rows as RepairTest::all_records_, kept at namespace level because DamageCases is a free
// function without access to a fixture. A change to the records in SetUp has to be made in both.
const Lines kAll = {"Ann/10/150", "Bob/20/5", "Cid/30/0", "Dan/40/5", "Eve/50/0", "Fay/60/5"};

std::vector<TDamageCase> DamageCases() {
  // The index lines name no particular index, so many kinds of damage share them. They also follow
  // BLOB findings where the damaged or lost note no longer gives the words stored in the text
  // index.
  const Lines index_verify = {"Indexes do not match record data and are invalid"};
  const Lines index_repair = {"Indexes do not match record data and are invalid, starting to fix indexes",
                              "Invalid indexes fixed"};
  // The log lines are compared exactly and in order, so findings in the BLOB data come before the
  // index lines they cause. A new entry also needs a branch in MakeDamage and a higher end of the
  // range where the suite is instantiated.
  return {
      {"WrongRecordCount",
       {"Invalid total record count of 9"},
       {"Invalid total record count of 9, error fixed"},
       kAll},
      {"NextRecordIDBehind",
       {"Invalid next available record ID of 2"},
       {"Invalid next available record ID of 2, error fixed"},
       kAll},
      {"AutoIncrementBehind",
       {"Invalid next available auto-increment value of 1"},
       {"Invalid next available auto-increment value of 1, error fixed"},
       kAll},
      {"MissingIndexKey", index_verify, index_repair, kAll},
      {"DuplicateUniqueKey",
       index_verify,
       {"Indexes do not match record data and are invalid, starting to fix indexes",
        "Error rebuilding index keys for physical record # 4 (logical record ID of 4), error fixed but"
        " physical record deleted",
        "Invalid indexes fixed"},
       {"Ann/10/150", "Bob/20/5", "Cid/30/0", "Eve/50/0", "Fay/60/5"}},
      {"BadHash",
       {"Checksum for physical record # 3 (logical record ID of 3) is invalid and the data is most"
        " likely corrupted"},
       {"Checksum for physical record # 3 (logical record ID of 3) is invalid and the data is most"
        " likely corrupted, error fixed"},
       kAll},
      {"BrokenBlobChain",
       // The memo's words cannot be read from the broken chain; repair cuts
       // the chain first and the note still gives the same word.
       {"Invalid intra-block pointer in BLOB file for physical record # 1 (logical record ID of 1)",
        "BLOB size mismatch in BLOB file for physical record # 1 (logical record ID of 1)",
        "Indexes do not match record data and are invalid"},
       {"Invalid intra-block pointer in BLOB file for physical record # 1 (logical record ID of 1),"
        " error fixed",
        "BLOB size mismatch in BLOB file for physical record # 1 (logical record ID of 1), error fixed"},
       {"Ann/10/92", "Bob/20/5", "Cid/30/0", "Dan/40/5", "Eve/50/0", "Fay/60/5"}},
      {"BlobChainCycle",
       {"Recursive intra-block pointer in BLOB file for physical record # 1 (logical record ID of 1)",
        "BLOB size mismatch in BLOB file for physical record # 1 (logical record ID of 1)"},
       {"Recursive intra-block pointer in BLOB file for physical record # 1 (logical record ID of 1),"
        " error fixed",
        "BLOB size mismatch in BLOB file for physical record # 1 (logical record ID of 1), error fixed"},
       {"Ann/10/138", "Bob/20/5", "Cid/30/0", "Dan/40/5", "Eve/50/0", "Fay/60/5"}},
      {"DuplicateRecordID",
       {"Record ID 2 for physical record # 5 is invalid", "Indexes do not match record data and are invalid"},
       {"Record ID 2 for physical record # 5 is invalid, error fixed",
        "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
       kAll},
      {"DamagedIndexPage", index_verify, index_repair, kAll},
      {"MissingTextKey", index_verify, index_repair, kAll},
      {"DamagedTextRules",
       {"Invalid or corrupt text indexing parameters in index",
        "Indexes do not match record data and are invalid"},
       {"Invalid or corrupt text indexing parameters in index, error fixed",
        "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
       kAll},
      {"BlobBlockLengthOutsideTheBlock",
       {"Invalid block size in BLOB file for physical record # 2 (logical record ID of 2)",
        "Indexes do not match record data and are invalid"},
       {"Invalid block size in BLOB file for physical record # 2 (logical record ID of 2), error fixed",
        "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
       {"Ann/10/150", "Bob/20/0", "Cid/30/0", "Dan/40/5", "Eve/50/0", "Fay/60/5"}},
      // Every record deleted behind the indexes' back: their keys are left
      // over although no record is live.
      {"KeysOfDeletedRecordsOnly", index_verify, index_repair, {}},
      {"BlobSignatureMismatch",
       // The lost note's word key is left over in the full-text index.
       {"Invalid BLOB offset in BLOB file for physical record # 2 (logical record ID of 2)",
        "Indexes do not match record data and are invalid"},
       {"Invalid BLOB offset in BLOB file for physical record # 2 (logical record ID of 2), error fixed",
        "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
       {"Ann/10/150", "Bob/20/0", "Cid/30/0", "Dan/40/5", "Eve/50/0", "Fay/60/5"}},
      {"BlobOffsetOutsideTheFile",
       {"Invalid BLOB offset into BLOB file for physical record # 4 (logical record ID of 4)",
        "Indexes do not match record data and are invalid"},
       {"Invalid BLOB offset into BLOB file for physical record # 4(logical record ID of 4), error fixed",
        "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
       {"Ann/10/150", "Bob/20/5", "Cid/30/0", "Dan/40/0", "Eve/50/0", "Fay/60/5"}},
  };
}

// Makes the damage with the given name on the fresh copy from SetUp. A name without a branch
// changes nothing; the test then fails, because verify returns true.
void DamagedCopyTest::MakeDamage(const std::string& name) {
  if (name == "WrongRecordCount") {
    // Nine is more than the six live records. Just the header field changes, so neither the
    // records nor the indexes give a finding.
    Damage([](TDataTable& table) { table.Headers().SetRecordCount(9); });
  } else if (name == "NextRecordIDBehind") {
    // Record IDs up to 6 are in use, so a last ID of 2 would make the next insert hand out 3
    // again.
    Damage([](TDataTable& table) { table.Headers().SetLastRecordID(2); });
  } else if (name == "AutoIncrementBehind") {
    // The six appends used the serials 1 to 6, so a last value of 1 lies behind them.
    Damage([](TDataTable& table) { table.Headers().SetLastAutoIncID(1); });
  } else if (name == "MissingIndexKey") {
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Staff", true));
    cursor->OpenCursor();
    cursor->SetCurrentRecordForChange(2);
    // The key has to be built from the stored record, as the tree finds the entry to remove by its
    // full key. Index 1 is ByCode, so Bob's record stays in place but can no longer be found by
    // code.
    const std::vector<std::uint8_t> key = cursor->BuildKey(1, cursor->CurrentRecord().data());
    TIndexTree tree(*cursor->DataTable(), 1, cursor.get());
    tree.RemoveIndexKey(key.data());
    // Removing a key changes the index file alone, so its header is the one that has to be forced
    // out.
    cursor->DataTable()->Blocks().FlushBuffers(TFlushOptions{.ForceIndexHeader = true});
  } else if (name == "DuplicateUniqueKey") {
    // Dan takes Bob's code: the later record in physical order goes.
    ChangeRecord(4, [&](std::uint8_t* record) { EncodeInt32(record + 47 + 1, 20); });
  } else if (name == "BadHash") {
    Damage([](TDataTable& table) {
      TRecordPin record;
      ASSERT_TRUE(table.Blocks().GetRecord(nullptr, 3, TReadRequest{}, record));
      // Flips bits in the stored hash and leaves the contents alone, so the repair has nothing but
      // the checksum to correct and every record survives.
      record->Buffer()[kRecordHashOffset] ^= 0x5A;
      record->SetIsDirty(true);
    });
  } else if (name == "BrokenBlobChain") {
    // BlockLink gives Ann's second block, whose link now points far outside the file. Repair cuts
    // the chain there and keeps two full blocks, 46 + 46 = 92 bytes, which is the size expected
    // afterwards. The note still claims 150 bytes, hence the second finding about its size.
    PatchBlock(BlockLink(FirstNoteBlock()), 4, 9999);
  } else if (name == "BlobChainCycle") {
    // The third block links back to the second.
    const std::int32_t second = BlockLink(FirstNoteBlock());
    // The chain now runs first, second, third, second and so on. Repair cuts it at the repeated
    // block and keeps three blocks of 46 bytes, 138 in all. The 12 bytes of the fourth block are
    // lost.
    PatchBlock(BlockLink(second), 4, second);
  } else if (name == "DuplicateRecordID") {
    // Eve repeats Bob's ID 2. The later physical record is the one reported and given a new ID,
    // and since index keys can hold the record ID, the indexes no longer match either.
    ChangeRecord(5, [](std::uint8_t* record) { EncodeInt32(record + kRecordIDOffset, 2); });
  } else if (name == "MissingTextKey") {
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Staff", true));
    cursor->OpenCursor();
    cursor->SetCurrentRecordForChange(2);
    const std::vector<TTextWordKey> keys = TTextIndex(*cursor).RecordKeys(cursor->CurrentRecord().data());
    // Fixes which words the record has before one of them is removed; the other key stays, so the
    // text index is incomplete rather than empty.
    ASSERT_EQ(keys.size(), 2u);  // bob, short
    TIndexTree tree(*cursor->DataTable(), kTextIndexSlot, cursor.get());
    tree.RemoveIndexKey(keys[0].data());
    cursor->DataTable()->Blocks().FlushBuffers(TFlushOptions{.ForceIndexHeader = true});
  } else if (name == "DamagedTextRules") {
    // Stored rules whose stop-word count is negative.
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Staff", true));
    cursor->OpenCursor();
    const std::vector<std::string> words = {"A"};
    // Storing a stop-word list gives the index a page for its rules. A table without such a page
    // would leave nothing to damage.
    TLocalCursorTestAccess(*cursor).SetTextIndexParams(&words, TDataEngine::GetDefaultTextIndexSpaceChars(),
                               TDataEngine::GetDefaultTextIndexIncludeChars());
    cursor->CloseCursor(false);
    std::int32_t page = 0;
    // The page number is read through a fresh exclusive open, which is why the cursor above had to
    // be closed first.
    Damage([&](TDataTable& table) { page = table.Headers().GetDataRootPageNumber(kTextIndexSlot); });
    ASSERT_GT(page, 0);
    std::fstream file(FilePath("Staff.idx"), std::ios::in | std::ios::out | std::ios::binary);
    std::uint8_t count[4];
    EncodeInt32(count, -5);
    // Pages count from 1 and are 4096 bytes long. The stop-word count is the first value after the
    // page header, so the patch leaves the page header itself intact.
    file.seekp(kIndexFileHeaderSize + static_cast<std::int64_t>(page - 1) * 4096 + kPageHeaderSize);
    file.write(reinterpret_cast<const char*>(count), 4);
  } else if (name == "BlobBlockLengthOutsideTheBlock") {
    // Bob's one block claims 60,000 used bytes.
    const std::string path = FilePath("Staff.blb");
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // Little-endian: 0x60, 0xEA reads as 0xEA60, which is 60,000. A block holds 46 data bytes, so
    // a reader that believed the length would run far past it.
    const std::uint8_t length[2] = {0x60, 0xEA};
    file.seekp(512 + (FirstNoteBlock(2) - 1) * 64 + 8);
    file.write(reinterpret_cast<const char*>(length), 2);
  } else if (name == "KeysOfDeletedRecordsOnly") {
    Damage([](TDataTable& table) {
      for (std::int32_t number = 1; number <= table.Headers().PhysicalRecordsUsed(); ++number) {
        TRecordPin record;
        ASSERT_TRUE(table.Blocks().GetRecord(nullptr, number, TReadRequest{}, record));
        // Puts the record on the free chain as a delete would, but without touching the index keys
        // or the BLOB chains.
        table.Blocks().FreeRecordToChain(*record);
        record->SetIsDirty(true);
      }
      // The header count is made to agree with the freed records, so that the leftover keys are
      // the one thing verify reports.
      table.Headers().SetRecordCount(0);
    });
  } else if (name == "BlobSignatureMismatch") {
    // Bob's block no longer carries the signature his record expects, so the chain cannot be taken
    // as his. Repair without FixBlobSignatures empties the note.
    PatchBlock(FirstNoteBlock(2), 10, 123456);
  } else if (name == "BlobOffsetOutsideTheFile") {
    // The note's slot starts at byte 57 with its flag, so 58 holds the number of the first block.
    // Block 5000 would lie far beyond the end of this small file.
    ChangeRecord(4, [](std::uint8_t* record) { EncodeInt32(record + 57 + 1, 5000); });
  } else if (name == "DamagedIndexPage") {
    std::int32_t root = 0;
    Damage([&](TDataTable& table) { root = table.Headers().GetRootPageNumber(1); });
    ASSERT_GT(root, 0);
    const std::string path = FilePath("Staff.idx");
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(64, '\xA5');
    // Sixty-four bytes at the very start of the page overwrite its header, so the root of ByCode
    // cannot be read as a page at all. The last branch works on the closed file, after Damage has
    // returned.
    file.seekp(kIndexFileHeaderSize + static_cast<std::int64_t>(root - 1) * 4096);
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
}

// Takes one damaged copy through verify, repair and verify again. Both first runs must return
// false, the repair too although it fixes everything, and the last one must find nothing.
TEST_P(DamagedCopyTest, VerifyReportsWithoutWritingRepairFixesAndTheNextVerifyIsClean) {
  const TDamageCase c = DamageCases()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(c.Name);
  MakeDamage(c.Name);

  // Taken after the damage and before verify, so any difference later was written by verify
  // itself.
  const std::vector<std::string> damaged = Files();
  const TRunReport verify = Run(true);
  EXPECT_FALSE(verify.Result);
  ExpectFrame(verify, "Verification");
  EXPECT_EQ(verify.Findings(), c.VerifyLines);
  EXPECT_EQ(Files(), damaged) << "verify wrote";

  const TRunReport repair = Run(false);
  EXPECT_FALSE(repair.Result);
  ExpectFrame(repair, "Repair");
  EXPECT_EQ(repair.Findings(), c.RepairLines);

  const TRunReport again = Run(true);
  EXPECT_TRUE(again.Result);
  EXPECT_EQ(again.Findings(), Lines{});
  EXPECT_EQ(LiveRecords(), c.LiveAfter);
}

// The range covers the indexes 0 to 15 of the sixteen entries in DamageCases. A case added there
// does not run until the end value is raised as well.
INSTANTIATE_TEST_SUITE_P(Damage, DamagedCopyTest, ::testing::Range(0, 16),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(DamageCases()[static_cast<std::size_t>(info.param)].Name);
                         });

// The counterpart of the BlobSignatureMismatch case: the same patch, but with the flag the block's
// signature is rewritten and Bob keeps his five bytes. Repair returns true here, so a signature
// mended on request does not count as damage.
TEST_F(RepairTest, FixBlobSignaturesGivesTheChainTheRecordsSignature) {
  PatchBlock(FirstNoteBlock(2), 10, 123456);
  EXPECT_TRUE(Run(false, {.FixBlobSignatures = true}).Result);
  EXPECT_TRUE(Run(true).Result);
  EXPECT_EQ(LiveRecords(), all_records_);
}

// What the data-lost callback was told, and its answer.
struct TDataLostAnswer {
  // The answer given to each question: true lets the record be deleted, false keeps it without
  // index keys.
  bool Continue = true;
  std::vector<std::pair<std::uint8_t, std::string>> Asked;
};

void AnswerDataLost(void* client, std::uint8_t cause, const std::string& context, bool& keep_going,
                    bool& /*stop_asking*/) {
  auto* answer = static_cast<TDataLostAnswer*>(client);
  answer->Asked.emplace_back(cause, context);
  // Only the answer for this record is set; the flag that would end further questions is left as
  // it came.
  keep_going = answer->Continue;
}

// Runs the same damage through both answers, one after the other on the same table. The first
// leaves Dan in place for the second to delete.
TEST_F(RepairTest, TheDataLostCallbackDecidesWhetherARecordWithATakenKeyGoes) {
  VEDRIX_LOCAL_ONLY("the repair request carries no data-lost question: a server's repair answers it itself");
  // Dan takes Bob's code (the damaged-copy case deletes Dan without a
  // callback).
  ChangeRecord(4, [](std::uint8_t* record) { EncodeInt32(record + 48, 20); });
  TDataLostAnswer keep;
  keep.Continue = false;
  const TRunReport repair = Run(false, {.DataLost = AnswerDataLost, .DataLostClient = &keep});
  EXPECT_FALSE(repair.Result);
  // One question for the one record, with cause 1 and the name of the index whose key is taken.
  EXPECT_EQ(keep.Asked, (std::vector<std::pair<std::uint8_t, std::string>>{{1, "ByCode"}}));
  EXPECT_EQ(repair.Findings(),
            (Lines{"Indexes do not match record data and are invalid, starting to fix indexes",
                   "Error rebuilding index keys for physical record # 4 (logical record ID of 4), physical"
                   " record kept without index keys",
                   "Invalid indexes fixed"}));
  // Kept, but still without its keys: verify says so.
  EXPECT_FALSE(Run(true).Result);
  TDataLostAnswer go;
  // The kept record has no keys, so this repair finds the mismatch again, rebuilds and asks a
  // second time. Now the answer lets Dan go, and the verify after it is clean.
  EXPECT_FALSE(Run(false, {.DataLost = AnswerDataLost, .DataLostClient = &go}).Result);
  EXPECT_EQ(go.Asked.size(), 1u);
  EXPECT_TRUE(Run(true).Result);
  EXPECT_EQ(LiveRecords(), (Lines{"Ann/10/150", "Bob/20/5", "Cid/30/0", "Eve/50/0", "Fay/60/5"}));
}

// ---- deleted records ----

TEST_F(RepairTest, VerifyWithRecoverDeletedRecordsWritesNothingAndBringsNothingBack) {
  Delete(2);  // Bob
  const std::vector<std::string> before = Files();
  const TRunReport verify = Run(true, {.RecoverDeletedRecords = true});
  EXPECT_TRUE(verify.Result);
  EXPECT_EQ(verify.Findings(), Lines{});
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(LiveRecords(), (Lines{"Ann/10/150", "Cid/30/0", "Dan/40/5", "Eve/50/0", "Fay/60/5"}));
}

TEST_F(RepairTest, RepairBringsDeletedRecordsBackWithEmptyBlobsInPlaceOfLostChains) {
  VEDRIX_LOCAL_ONLY("the repair request carries no flag to bring deleted records back: a remote cursor refuses such a repair");
  Delete(2);  // Bob
  Delete(3);  // Cid
  const TRunReport repair = Run(false, {.RecoverDeletedRecords = true});
  // Bringing records back changes the table's contents, so the result is false although nothing
  // was damaged.
  EXPECT_FALSE(repair.Result);
  // Bob's note went with the delete; Cid had none.
  EXPECT_EQ(repair.Findings(),
            (Lines{"BLOB data of undeleted physical record # 2 (logical record ID of 2) is lost, its BLOB"
                   " fields are now empty",
                   "Record count adjusted to reflect undeleted records"}));
  // Bob's emptied BLOB field must not point at blocks that the delete has freed; verify would
  // report such a chain.
  EXPECT_TRUE(Run(true).Result);
  EXPECT_EQ(LiveRecords(),
            (Lines{"Ann/10/150", "Bob/20/0", "Cid/30/0", "Dan/40/5", "Eve/50/0", "Fay/60/5"}));
  // The brought-back record's BLOB can be written again.
  std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Staff"));
  cursor->OpenCursor();
  cursor->SetCurrentRecordForChange(2);
  std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
  // BeginEdit fills the buffer with the stored record first, so ModifyRecord writes the name and
  // code back unchanged and only the note is new.
  cursor->BeginEdit(r.data(), true);
  cursor->OpenBlob(4, r.data(), 2);
  cursor->PutBlob(4, r.data(), 0, "again", 5);
  cursor->ModifyRecord(r.data());
  // Closes the table, as the exclusive cursor in Run could not open it otherwise.
  cursor.reset();
  EXPECT_TRUE(Run(true).Result);
}

TEST_F(RepairTest, ALiveRecordKeepsItsUniqueKeyAgainstABroughtBackOne) {
  VEDRIX_LOCAL_ONLY("the repair request carries no flag to bring deleted records back: a remote cursor refuses such a repair");
  // Bob (code 20) and Cid are deleted; Gus takes code 20 and Cid's slot 3.
  Delete(2);  // Bob
  Delete(3);  // Cid
  // The slot freed last is reused first, so Gus lands in slot 3 and just Bob's slot 2 is left to
  // bring back. Cid is gone for good.
  Append("Gus", 20, "");
  const TRunReport repair = Run(false, {.RecoverDeletedRecords = true});
  EXPECT_FALSE(repair.Result);
  // Bob comes back, loses code 20 to Gus and is deleted again. The record count ends where it
  // began, so no line about an adjusted count follows.
  EXPECT_EQ(repair.Findings(),
            (Lines{"BLOB data of undeleted physical record # 2 (logical record ID of 2) is lost, its BLOB"
                   " fields are now empty",
                   "Error rebuilding index keys for physical record # 2 (logical record ID of 2), error fixed"
                   " but physical record deleted"}));
  EXPECT_TRUE(Run(true).Result);
  EXPECT_EQ(LiveRecords(),
            (Lines{"Ann/10/150", "Dan/40/5", "Eve/50/0", "Fay/60/5", "Gus/20/0"}));
}

// Checks by later inserts that the free chain is still whole after a repair: a lost chain would
// make every insert extend the file.
TEST_F(RepairTest, RepairRelinksDeletedRecordsSoThatInsertsReuseThem) {
  Delete(3);  // Cid
  Delete(5);  // Eve
  EXPECT_TRUE(Run(false).Result);
  Append("Hal", 70, "");
  Append("Ida", 80, "");
  Append("Jon", 90, "");
  EXPECT_TRUE(Run(true).Result);
  TDataHeader header;
  std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Staff"));
  cursor->GetDataHeader(header);
  // Two slots reused, one appended.
  EXPECT_EQ(header.NextEndingRecord, 8);
  EXPECT_EQ(header.RecordCount, 7);
}

TEST_F(RepairTest, TheBlobSpaceUsedCountsEveryValueAndTheFreeChain) {
  std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Staff"));
  cursor->OpenCursor();
  // 150 bytes: 4 blocks; three notes of 5 bytes: 1 block each.
  EXPECT_EQ(TLocalCursorTestAccess(*cursor).GetBlobSpaceUsed(), 7 * 64);
}

// ---- damage found by fuzzing ----

// Overwrites bytes of `file` at `at`.
void PatchFile(const std::string& path, std::int64_t at, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(at);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Byte `at` of field `number`'s stored definition.
std::int64_t FieldByte(std::int32_t number, std::int32_t at) {
  return kDataHeaderSize + static_cast<std::int64_t>(number - 1) * kFieldDefinitionSize + at;
}

// Each case restores the data file and patches one value for which repair has no substitute.
// Repair must then give up before writing anything.
TEST_F(RepairTest, AHeaderFindingThatCannotBeFixedStopsRepairWithTheFilesAsTheyWere) {
  struct TCase {
    const char* Name;
    std::int64_t At;
    std::string Bytes;
    const char* Line;  // the verify form
  };
  // The offsets count from the start of the data file. 12345 is 0x3039, stored with its low byte
  // first as 39 30 00 00.
  const TCase cases[] = {
      // Code's type byte becomes 13, a code no field type has.
      {"UnknownType", FieldByte(2, 164), std::string(1, '\x0D'),
       "Invalid field data type (Unknown) for field Code in table header"},
      // A locale ID no locale has (12345).
      {"UnknownLocale", 189, std::string("\x39\x30\x00\x00", 4),
       "Invalid or unavailable locale 12345 in table header"},
  };
  const std::string pristine = FileBytes(FilePath("Staff.dat"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      std::ofstream restore(FilePath("Staff.dat"), std::ios::binary | std::ios::trunc);
      restore.write(pristine.data(), static_cast<std::streamsize>(pristine.size()));
    }
    PatchFile(FilePath("Staff.dat"), c.At, c.Bytes);
    // An ordinary open has to refuse the header as well, not just verify.
    EXPECT_NE(CodeOf([&] { LiveRecords(); }), 0);
    const std::vector<std::string> damaged = Files();
    const TRunReport verify = Run(true);
    EXPECT_FALSE(verify.Result);
    ASSERT_FALSE(verify.Findings().empty());
    EXPECT_EQ(verify.Findings().front(), c.Line);
    const TRunReport repair = Run(false);
    EXPECT_FALSE(repair.Result);
    ASSERT_GE(repair.Log.size(), 2u);
    // Log[1] is the first line after the start line. Findings is no use here, as it drops the last
    // line, and this run ends with an error line instead of a completion line.
    EXPECT_EQ(repair.Log[1], std::string(c.Line) + ", error cannot be fixed");
    EXPECT_NE(repair.Log.back().find("the table header cannot be repaired"), std::string::npos)
        << repair.Log.back();
    EXPECT_EQ(Files(), damaged);
  }
}

TEST_F(RepairTest, AnExpressionFlagOnAStoredFieldIsFoundAndCleared) {
  // Sets the expression flag of Notes, an ordinary stored field. Repair can clear the flag without
  // touching the records, so all of them must survive.
  PatchFile(FilePath("Staff.dat"), FieldByte(4, 480), std::string(1, '\x01'));
  const TRunReport verify = Run(true);
  EXPECT_FALSE(verify.Result);
  EXPECT_EQ(verify.Findings(), Lines{"Invalid expression flag for field Notes in table header"});
  const TRunReport repair = Run(false);
  EXPECT_FALSE(repair.Result);
  EXPECT_EQ(repair.Findings(), Lines{"Invalid expression flag for field Notes in table header, error fixed"});
  EXPECT_TRUE(Run(true).Result);
  EXPECT_EQ(LiveRecords(), all_records_);
}

TEST_F(RepairTest, BlankFieldNamesAreRepairedToNamesVerifyAccepts) {
  // Name and Code lose their names (a short string of length 0).
  PatchFile(FilePath("Staff.dat"), FieldByte(1, 2), std::string(1, '\0'));
  PatchFile(FilePath("Staff.dat"), FieldByte(2, 2), std::string(1, '\0'));
  EXPECT_FALSE(Run(true).Result);
  EXPECT_FALSE(Run(false).Result);
  // Two blank names at once matter: the names repair gives them must differ from each other as
  // well as be non-empty, or this verify would report them. The records are read by field
  // position, so the new names do not affect the check after it.
  const TRunReport again = Run(true);
  EXPECT_TRUE(again.Result) << ::testing::PrintToString(again.Log);
  EXPECT_EQ(LiveRecords(), all_records_);
}

// A table with a compressed BLOB field: damage inside the stored
// (compressed) bytes leaves a chain whose shape is sound.
TEST_F(RepairTest, ACompressedValueThatDoesNotInflateIsFoundAndEmptied) {
  std::vector<TFieldDefinition> fields =
      Numbered({Field("Name", dtSTRING, 10), Field("Picture", dtBLOB, 0, stGRAPHIC)});
  fields[1].Compression = 6;
  TTableParams params;
  params.BlobBlockSize = 64;
  CreateTable("Pics", fields, 0, {}, params);
  {
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Pics"));
    cursor->OpenCursor();
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    for (const char* name : {"one", "two"}) {
      cursor->InitRecord(r.data());
      cursor->Layout().PutField(1, r.data(), name);
      std::string picture;
      // Repeats 13 letters in a fixed pattern, so both records get the same 400 bytes, which
      // compress well.
      for (int i = 0; i < 400; ++i) picture += static_cast<char>(i * 7 % 13 + 'a');
      cursor->OpenBlob(2, r.data(), 2);
      cursor->PutBlob(2, r.data(), 0, picture.data(), static_cast<std::int32_t>(picture.size()));
      cursor->AppendRecord(r.data());
    }
  }
  // The first block's data: the head of the zlib stream of record 1.
  PatchFile(FilePath("Pics.blb"), 512 + 18, std::string(4, '\xFF'));
  // Run works on Staff, so this is its short form for Pics, without progress and data-lost
  // callbacks.
  const auto run = [&](bool verify_only) {
    TRunReport report;
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Pics", true));
    cursor->SetLogCallback(&report, CollectLog);
    report.Result = cursor->RepairTable(verify_only, false, false, false, false, false);
    return report;
  };
  // Returns the size of each record's picture, or -1 for a blank field, which keeps an emptied
  // value apart from one of length zero.
  const auto read_all = [&] {
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Pics"));
    cursor->OpenCursor();
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    std::vector<std::int32_t> sizes;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(r.data()) == 0) {
      bool blank = false;
      cursor->Layout().GetField(2, r.data(), nullptr, blank);
      if (blank) {
        sizes.push_back(-1);
        continue;
      }
      sizes.push_back(cursor->OpenBlob(2, r.data(), 1));
      cursor->FreeBlob(2, r.data());
    }
    return sizes;
  };
  EXPECT_EQ(CodeOf([&] { read_all(); }), VEDRIX_UNCOMPRESS);
  const TRunReport verify = run(true);
  EXPECT_FALSE(verify.Result);
  EXPECT_EQ(verify.Findings(),
            Lines{"Invalid compressed BLOB data in BLOB file for physical record # 1 (logical record ID of 1)"});
  const TRunReport repair = run(false);
  EXPECT_FALSE(repair.Result);
  EXPECT_EQ(repair.Findings(), Lines{"Invalid compressed BLOB data in BLOB file for physical record # 1"
                                     " (logical record ID of 1), error fixed"});
  EXPECT_TRUE(run(true).Result);
  // Only the damaged value is emptied. Its record stays, and the second picture still opens with
  // all 400 bytes.
  EXPECT_EQ(read_all(), (std::vector<std::int32_t>{-1, 400}));
}

// Repair cannot simply hand out the counter's next value: for Eve that would be 7 again, the ID
// Bob keeps as the earlier physical record.
TEST_F(RepairTest, ARepairedRecordIDIsNoneOfTheIDsAlreadyInTheTable) {
  // Bob holds 7, the ID the counter (6) hands out next; Eve repeats it.
  ChangeRecord(2, [](std::uint8_t* record) { EncodeInt32(record + kRecordIDOffset, 7); });
  ChangeRecord(5, [](std::uint8_t* record) { EncodeInt32(record + kRecordIDOffset, 7); });
  const TRunReport verify = Run(true);
  EXPECT_FALSE(verify.Result);
  // Only the first finding is checked, since the changed IDs can lead to further lines about the
  // counter and the indexes.
  EXPECT_EQ(verify.Findings().front(), "Record ID 7 for physical record # 5 is invalid");
  EXPECT_FALSE(Run(false).Result);
  const TRunReport again = Run(true);
  EXPECT_TRUE(again.Result) << ::testing::PrintToString(again.Log);
  EXPECT_EQ(LiveRecords(), all_records_);
}

// A counter set from the largest ID in the table would have no next value left in 32 bits. The
// test checks that such an ID does not decide where numbering goes on.
TEST_F(RepairTest, ARecordIDOfTheLargestIntegerLeavesACounterVerifyAccepts) {
  ChangeRecord(6, [](std::uint8_t* record) {
    EncodeInt32(record + kRecordIDOffset, std::numeric_limits<std::int32_t>::max());
  });
  Damage([](TDataTable& table) { table.Headers().SetLastRecordID(2); });
  const TRunReport repair = Run(false);
  EXPECT_FALSE(repair.Result);
  // (The non-unique index's keys hold the RecordID: they are rebuilt.)
  EXPECT_EQ(repair.Findings().back(), "Invalid next available record ID of 2, error fixed");
  TRunReport again = Run(true);
  EXPECT_TRUE(again.Result) << ::testing::PrintToString(again.Log);
  // The next record goes on after the other IDs.
  Append("Gus", 70, "");
  again = Run(true);
  EXPECT_TRUE(again.Result) << ::testing::PrintToString(again.Log);
  TDataHeader header;
  std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Staff"));
  cursor->GetDataHeader(header);
  // The other records hold the IDs 1 to 5, so Gus got 6, and the ID at the top of the range did
  // not pull the counter up.
  EXPECT_EQ(header.LastRecordID, 6);
}

// Combines a count at the lower limit with a rebuild that deletes a record. Counting down from
// that value would overflow, so the new count has to come from the live records, five in the end.
TEST_F(RepairTest, ARecordCountOfTheSmallestIntegerIsSetFromTheLiveRecords) {
  // Dan takes Bob's code, so that the rebuild deletes a record.
  ChangeRecord(4, [&](std::uint8_t* record) { EncodeInt32(record + 47 + 1, 20); });
  Damage([](TDataTable& table) { table.Headers().SetRecordCount(std::numeric_limits<std::int32_t>::min()); });
  EXPECT_FALSE(Run(true).Result);
  const TRunReport repair = Run(false);
  EXPECT_FALSE(repair.Result);
  // The line quotes the count as it stood in the file, not one already changed by the rebuild.
  EXPECT_EQ(repair.Findings().back(), "Invalid total record count of -2147483648, error fixed");
  EXPECT_TRUE(Run(true).Result);
  EXPECT_EQ(LiveRecords(), (Lines{"Ann/10/150", "Bob/20/5", "Cid/30/0", "Eve/50/0", "Fay/60/5"}));
}

// Feeds limit values to the code that derives sizes and loop bounds from the physical record
// count. An exception of another type, such as a failed allocation, escapes the catch and fails
// the test.
TEST_F(RepairTest, AVerifyOfADamagedPhysicalRecordCountRaisesNoForeignError) {
  // The next ending record (the physical record count + 1) at the header's
  // offset 29, for values below and far beyond the file.
  for (const std::int32_t value : {std::numeric_limits<std::int32_t>::min(), -1, 0, 100000,
                                   std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(value);
    std::uint8_t bytes[4];
    EncodeInt32(bytes, value);
    // Verify does not write, so each value simply replaces the one before and the file needs no
    // restoring.
    PatchFile(FilePath("Staff.dat"), 29, std::string(reinterpret_cast<const char*>(bytes), 4));
    try {
      EXPECT_FALSE(Run(true).Result);
    } catch (const EVEDRIXEngineError&) {
      // An engine error is a fair answer; nothing else is.
    }
  }
}

TEST_F(RepairTest, ACyclicFreeChainIsFoundAndRepairLeavesOneThatInsertsCanUse) {
  Delete(3);  // Cid
  Delete(5);  // Eve: the chain runs 5, 3
  // Cid's link goes back to Eve.
  Damage([](TDataTable& table) {
    TRecordPin record;
    ASSERT_TRUE(table.Blocks().GetRecord(nullptr, 3, TReadRequest{}, record));
    // In a deleted record this field links to the next free one. The chain becomes 5, 3, 5 and so
    // on, and a walk without a bound would not end. Verify names just the chain, so the hash is
    // left as it is.
    EncodeInt32(record->Buffer() + kRecordNumberOffset, 5);
    record->SetIsDirty(true);
  });
  const TRunReport verify = Run(true);
  EXPECT_FALSE(verify.Result);
  EXPECT_EQ(verify.Findings(), Lines{"Invalid free record chain in table"});
  Run(false);
  EXPECT_TRUE(Run(true).Result);
  // Three inserts against two free slots use up the chain and go one beyond it, which would loop
  // or reuse a live slot if the cycle were still there.
  Append("Hal", 70, "");
  Append("Ida", 80, "");
  Append("Jon", 90, "");
  EXPECT_TRUE(Run(true).Result);
}

// The damaged page forces the indexes to be built anew in the same repair that relinks the free
// records. The verify that follows shows that the one does not undo the other.
TEST_F(RepairTest, RepairAfterADamagedIndexPageKeepsTheFreeChainItBuilt) {
  Delete(3);  // Cid
  Delete(5);  // Eve
  std::int32_t root = 0;
  Damage([&](TDataTable& table) { root = table.Headers().GetRootPageNumber(1); });
  ASSERT_GT(root, 0);
  PatchFile(FilePath("Staff.idx"), kIndexFileHeaderSize + static_cast<std::int64_t>(root - 1) * 4096,
            std::string(64, '\xA5'));
  EXPECT_FALSE(Run(false).Result);
  const TRunReport verify = Run(true);
  EXPECT_TRUE(verify.Result) << ::testing::PrintToString(verify.Log);
  // The inserts take the two freed slots, then append.
  Append("Hal", 70, "");
  Append("Ida", 80, "");
  Append("Jon", 90, "");
  EXPECT_TRUE(Run(true).Result);
  // Six records less two deleted, plus three inserted.
  EXPECT_EQ(LiveRecords().size(), 7u);
}

// Two dangers meet here: two records own one chain, and the second owner is deleted in the same
// repair. If Dan's slot still pointed at the chain then, deleting him would free Bob's blocks.
TEST_F(RepairTest, AChainTwoRecordsShareStaysWithTheFirstAndSurvivesTheOthersDelete) {
  // Dan's note slot takes Bob's chain (block and signature), and Dan takes
  // Bob's code, so that the rebuild deletes Dan and empties his BLOBs.
  std::string bob_slot;
  Damage([&](TDataTable& table) {
    TRecordPin record;
    ASSERT_TRUE(table.Blocks().GetRecord(nullptr, 2, TReadRequest{}, record));
    // Nine bytes from offset 57 are the whole slot: the flag, four bytes of block number and four
    // of signature. The signature has to come along, or verify would report a mismatch instead of
    // a shared chain.
    bob_slot.assign(reinterpret_cast<const char*>(record->Buffer()) + 57, 9);
  });
  ChangeRecord(4, [&](std::uint8_t* record) {
    std::memcpy(record + 57, bob_slot.data(), bob_slot.size());
    EncodeInt32(record + 47 + 1, 20);
  });
  const std::vector<std::string> damaged = Files();
  const TRunReport verify = Run(true);
  EXPECT_FALSE(verify.Result);
  // The chain stays with the lower physical record, so the finding names record 4 and not Bob's
  // record 2.
  EXPECT_EQ(verify.Findings().front(),
            "Shared BLOB chain in BLOB file for physical record # 4 (logical record ID of 4)");
  EXPECT_EQ(Files(), damaged);
  const TRunReport repair = Run(false);
  EXPECT_FALSE(repair.Result);
  EXPECT_EQ(repair.Findings().front(),
            "Shared BLOB chain in BLOB file for physical record # 4 (logical record ID of 4), error fixed");
  const TRunReport again = Run(true);
  EXPECT_TRUE(again.Result) << ::testing::PrintToString(again.Log);
  EXPECT_EQ(LiveRecords(), (Lines{"Ann/10/150", "Bob/20/5", "Cid/30/0", "Eve/50/0", "Fay/60/5"}));
}

TEST_F(RepairTest, RecordsBeyondTheHeadersCountAreCutOffByRepair) {
  // The header commits four records (next ending record 5, count 4): Eve
  // and Fay are what an append left before its header write.
  PatchFile(FilePath("Staff.dat"), 29, std::string("\x05\x00\x00\x00", 4));
  PatchFile(FilePath("Staff.dat"), 41, std::string("\x04\x00\x00\x00", 4));
  const std::string data = FileBytes(FilePath("Staff.dat"));
  // The header stores the size of one record at offset 45. Six records of that size are in the
  // file, so whatever remains in front of them is the header part.
  const auto length = static_cast<std::size_t>(DecodeFixed16(reinterpret_cast<const std::uint8_t*>(data.data()) + 45));
  const std::size_t header = data.size() - 6 * length;
  const TRunReport verify = Run(true);
  EXPECT_FALSE(verify.Result);
  EXPECT_EQ(verify.Findings().front(), "Physical record count not correct");
  const TRunReport repair = Run(false);
  EXPECT_FALSE(repair.Result);
  EXPECT_EQ(repair.Findings().front(),
            "Physical record count not correct, error fixed, uncommitted records removed");
  // The file itself has to shrink to four records; correcting a count in the header would not be
  // enough.
  EXPECT_EQ(FileBytes(FilePath("Staff.dat")).size(), header + 4 * length);
  const TRunReport again = Run(true);
  EXPECT_TRUE(again.Result) << ::testing::PrintToString(again.Log);
  EXPECT_EQ(LiveRecords(), (Lines{"Ann/10/150", "Bob/20/5", "Cid/30/0", "Dan/40/5"}));
}

// Opening a table without its index file normally creates one, so verify has to look for the file
// first and report it. The data file must not change either.
TEST_F(RepairTest, VerifyReportsAMissingIndexFileWithoutMakingOne) {
  ASSERT_EQ(std::remove(FilePath("Staff.idx").c_str()), 0);
  const std::string data = FileBytes(FilePath("Staff.dat"));
  const TRunReport verify = Run(true);
  EXPECT_FALSE(verify.Result);
  EXPECT_EQ(verify.Findings(), Lines{"The index file of table Staff is missing"});
  EXPECT_FALSE(std::ifstream(FilePath("Staff.idx")).good()) << "verify made an index file";
  EXPECT_EQ(FileBytes(FilePath("Staff.dat")), data);
}

TEST_F(RepairTest, ARecreatedIndexFileCountsTheLiveRecords) {
  // Five live records of six stored; a count the stored records could hold
  // (opening refuses one beyond them).
  Delete(3);
  // After the delete the right count is 5. Six is wrong but still possible with six stored
  // records, so the open goes through.
  Damage([](TDataTable& table) { table.Headers().SetRecordCount(6); });
  ASSERT_EQ(std::remove(FilePath("Staff.idx").c_str()), 0);
  {
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Staff"));
    // This open makes the missing index file again and counts the live records while doing so,
    // which replaces the wrong 6 with 5.
    cursor->OpenCursor();
    EXPECT_EQ(cursor->TotalRecordCount(), 5);
  }
  // The recreated indexes and the new count have to be in the files by now, as this run uses
  // another cursor.
  const TRunReport verify = Run(true);
  EXPECT_TRUE(verify.Result) << ::testing::PrintToString(verify.Log);
}

}  // namespace
}  // namespace vedrix
