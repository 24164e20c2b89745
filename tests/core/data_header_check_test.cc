// Header verification and repair of the data file on crafted damaged files:
// the strict check raises at each kind of fault, and verify and repair write
// exactly the listed lines in order, repair makes the listed fixes, and
// verify changes nothing.
#include "engine/core/data_header_check.h"

#include <gtest/gtest.h>

#include "table_files_fixture.h"

namespace vedrix {
namespace {

using namespace table_files_testing;

using TLineList = std::vector<std::string>;

class DataHeaderCheckTest : public TTableFilesTest {
 protected:
  std::string path_ = dir_.File("orders.dat");

  // Name STRING(9) at 25, Qty INTEGER at 36, Price FLOAT at 41; records of
  // 56 bytes; two records.
  void CreateHealthy(std::vector<TFieldDefinition> fields = {}) {
    if (fields.empty()) {
      fields = Laid({Field("Name", dtSTRING, 9), Field("Qty", dtINTEGER), Field("Price", dtFLOAT)});
    }
    CreateDataFile(path_, fields, 2);
  }
  // Byte position of a member of definition `field` (from 1).
  static std::size_t Def(int field, std::size_t member) { return 512 + (field - 1) * 768 + member; }
  static std::vector<std::uint8_t> Text(const std::string& text) {
    std::vector<std::uint8_t> b{static_cast<std::uint8_t>(text.size())};
    b.insert(b.end(), text.begin(), text.end());
    return b;
  }
  std::unique_ptr<TDataFile> Open() {
    auto file = std::make_unique<TDataFile>(&table_);
    file->SetFileName(path_);
    file->OpenFile();
    return file;
  }
  // Runs verify, then repair on a fresh open, and returns both logs.
  std::pair<TLineList, TLineList> VerifyThenRepair(bool* verify_result = nullptr,
                                                   bool* repair_result = nullptr) {
    TLines verify, repair;
    {
      auto file = Open();
      bool result = file->RepairHeader(&verify, true);
      if (verify_result != nullptr) *verify_result = result;
    }
    auto file = Open();
    bool result = file->RepairHeader(&repair, false);
    if (repair_result != nullptr) *repair_result = result;
    return {verify.lines, repair.lines};
  }
};

TEST_F(DataHeaderCheckTest, StrictCheckRaisesAtEachFault) {
  struct TCase {
    const char* what;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
    TEngineErrorCode code;
  };
  std::vector<std::uint8_t> long_name{61};
  long_name.insert(long_name.end(), 60, 'L');
  const TCase cases[] = {
      {"healthy", 0, {}, 0},
      {"German locale", 189, {0x07, 0x04, 0, 0}, 0},
      {"unknown locale", 189, {0x39, 0x30, 0, 0}, VEDRIX_CANNOTLOADLDDRV},
      {"blank name", Def(2, 2), {0}, VEDRIX_HEADERCORRUPT},
      {"name starting with a digit", Def(2, 2), Text("1ty"), VEDRIX_HEADERCORRUPT},
      {"name of 61 characters", Def(2, 2), long_name, VEDRIX_HEADERCORRUPT},
      {"name equal to another's trimmed name", Def(2, 2), Text("name "), VEDRIX_HEADERCORRUPT},
      {"field number used twice", Def(3, 0), {2, 0}, VEDRIX_HEADERCORRUPT},
      {"data type 0", Def(2, 164), {0}, VEDRIX_HEADERCORRUPT},
      {"string of 513 characters", Def(1, 166), {0x01, 0x02}, VEDRIX_HEADERCORRUPT},
      {"wide string of 257 characters", Def(1, 165), {32, 0x01, 0x01}, VEDRIX_HEADERCORRUPT},
      {"integer with a length", Def(2, 166), {3, 0}, VEDRIX_HEADERCORRUPT},
      {"invalid default", Def(2, 378), Text("abc"), VEDRIX_HEADERCORRUPT},
      {"invalid minimum", Def(3, 176), Text("x"), VEDRIX_HEADERCORRUPT},
      {"invalid maximum", Def(3, 277), Text("1.5.5"), VEDRIX_HEADERCORRUPT},
      {"decimals on an integer", Def(2, 168), {2}, VEDRIX_HEADERCORRUPT},
      {"second field at offset 40", Def(2, 172), {40, 0}, VEDRIX_HEADERCORRUPT},
      {"field number not the position", Def(3, 0), {5, 0}, VEDRIX_HEADERCORRUPT},
      {"record length 64", 45, {64, 0}, VEDRIX_HEADERCORRUPT},
      {"record count one too many", 29, {4, 0, 0, 0}, VEDRIX_HEADERCORRUPT},
      {"record count 0", 29, {0, 0, 0, 0}, VEDRIX_HEADERCORRUPT},
      {"negative record count", 29, {0xFF, 0xFF, 0xFF, 0xFF}, VEDRIX_HEADERCORRUPT},
      // Records beyond the count were written by an append whose header
      // never followed (a writer killed in between): not part of the table.
      {"one uncommitted record", 29, {2, 0, 0, 0}, 0},
      {"only uncommitted records", 29, {1, 0, 0, 0}, 0},
      {"free record beyond the file", 25, {3, 0, 0, 0}, VEDRIX_HEADERCORRUPT},
      {"free record on an uncommitted record", 25, {2, 0, 0, 0, 2, 0, 0, 0}, VEDRIX_HEADERCORRUPT},
      {"negative free record", 25, {0xFF, 0xFF, 0xFF, 0xFF}, VEDRIX_HEADERCORRUPT},
      {"free record on the last record", 25, {2, 0, 0, 0}, 0},
  };
  for (const TCase& c : cases) {
    CreateHealthy();
    if (!c.bytes.empty()) Patch(path_, c.at, c.bytes);
    auto file = Open();
    EXPECT_EQ(RaisedCode([&] { file->CheckHeader(); }), c.code) << c.what;
  }
}

// What a writer killed in the middle of an append leaves: whole records the
// header does not count, and possibly part of one at the end. The strict
// check of every open accepts them (they were never committed), a damaged
// count still fails, and verify reports them with the usual lines.
TEST_F(DataHeaderCheckTest, UncommittedRecordsPassTheStrictCheckButNotVerify) {
  struct TCase {
    const char* what;
    std::int32_t next_ending;     // patched into the header
    std::size_t whole_added;      // 56-byte records appended to the file
    std::size_t partial_added;    // bytes of one more record
    TEngineErrorCode code;
    TLineList verify;
  };
  const std::string aligned = "Physical records not aligned on even record size boundaries";
  const std::string count = "Physical record count not correct";
  const TCase cases[] = {
      {"partial record", 3, 0, 3, 0, {aligned}},
      {"two whole records", 3, 2, 0, 0, {count}},
      {"whole and partial records", 3, 1, 55, 0, {aligned, count}},
      {"empty table, partial record", 1, 0, 1, 0, {aligned}},
      {"count beyond the whole records", 4, 0, 55, VEDRIX_HEADERCORRUPT, {aligned, count}},
  };
  for (const TCase& c : cases) {
    CreateHealthy();
    std::vector<std::uint8_t> all = ReadAll(path_);
    if (c.next_ending == 1) all.resize(all.size() - 2 * 56);
    all.insert(all.end(), c.whole_added * 56 + c.partial_added, 0x5A);
    WriteAll(path_, all);
    Patch(path_, 29, {static_cast<std::uint8_t>(c.next_ending), 0, 0, 0});
    const std::vector<std::uint8_t> before = ReadAll(path_);
    auto file = Open();
    EXPECT_EQ(RaisedCode([&] { file->CheckHeader(); }), c.code) << c.what;
    EXPECT_EQ(file->NextEndingRecord(), c.next_ending) << c.what;
    TLines verify;
    EXPECT_FALSE(file->RepairHeader(&verify, true)) << c.what;
    EXPECT_EQ(verify.lines, c.verify) << c.what;
    EXPECT_EQ(ReadAll(path_), before) << c.what << ": neither the check nor verify writes";
  }
}

TEST_F(DataHeaderCheckTest, MisplacedFieldIsLoggedAndMoved) {
  CreateHealthy();
  Patch(path_, Def(2, 172), {40, 0});
  bool verified = true, repaired = true;
  auto [verify, repair] = VerifyThenRepair(&verified, &repaired);
  EXPECT_FALSE(verified);
  EXPECT_FALSE(repaired);
  EXPECT_EQ(verify, TLineList{"Invalid field offset for field Qty in table header"});
  EXPECT_EQ(repair, TLineList{"Invalid field offset for field Qty in table header, error fixed"});
  auto file = Open();
  file->RepairHeader(nullptr, false);
  EXPECT_EQ(file->GetFieldDefinitionByPos(2)->Offset, 36);
  EXPECT_TRUE(file->FieldsAreDirty());
  EXPECT_EQ(RaisedCode([&] { file->CheckHeader(); }), 0);
}

TEST_F(DataHeaderCheckTest, NameRepairsKeepTheStoredCase) {
  struct TCase {
    const char* what;
    std::vector<TFieldDefinition> fields;
    TLineList verify;
    TLineList repair;
    std::vector<std::string> names_after;
  };
  const TCase cases[] = {
      {"leading digit",
       Laid({Field("1Amount", dtINTEGER)}),
       {"Invalid field name (first character) for field 1Amount in table header"},
       {"Invalid field name (first character) for field 1Amount in table header, error fixed"},
       {"_1Amount"}},
      {"duplicates in different case",
       Laid({Field("Name", dtSTRING, 9), Field("NAME", dtINTEGER)}),
       {"Invalid field name (duplicate) for field Name in table header",
        "Invalid field name (duplicate) for field NAME in table header"},
       {"Invalid field name (duplicate) for field Name in table header, error fixed"},
       // The number goes at the end: "1Name" would be a name verify refuses.
       {"Name_1", "NAME"}},
      {"blank name",
       Laid({Field("Id", dtINTEGER), Field("", dtINTEGER)}),
       {"Invalid field name (blank) for field # 2 in table header",
        "Invalid field name (first character) for field  in table header"},
       {"Invalid field name (blank) for field # 2 in table header, error fixed",
        "Invalid field name (first character) for field Repaired_Fld2 in table header, error fixed"},
       {"Id", "_Repaired_Fld2"}},
  };
  for (const TCase& c : cases) {
    CreateHealthy(c.fields);
    auto [verify, repair] = VerifyThenRepair();
    EXPECT_EQ(verify, c.verify) << c.what;
    EXPECT_EQ(repair, c.repair) << c.what;
    auto file = Open();
    file->RepairHeader(nullptr, false);
    for (std::size_t i = 0; i < c.names_after.size(); ++i) {
      EXPECT_EQ(file->GetFieldDefinitionByPos(static_cast<std::int32_t>(i + 1))->FieldName,
                c.names_after[i])
          << c.what;
    }
  }
  // A name whose length byte claims more than 60 characters is cut.
  CreateHealthy();
  std::vector<std::uint8_t> long_name{62};
  long_name.insert(long_name.end(), 60, 'L');
  Patch(path_, Def(3, 2), long_name);
  auto file = Open();
  TLines lines;
  EXPECT_FALSE(file->RepairHeader(&lines, false));
  ASSERT_EQ(lines.lines.size(), 1u);
  EXPECT_EQ(lines.lines[0].rfind("Invalid field name (too long) for field LLLL", 0), 0u);
  EXPECT_EQ(file->GetFieldDefinitionByPos(3)->FieldName, std::string(60, 'L'));
}

TEST_F(DataHeaderCheckTest, PartialRecordIsReportedThenCut) {
  CreateHealthy();
  std::vector<std::uint8_t> all = ReadAll(path_);
  all.insert(all.end(), {1, 2, 3});
  WriteAll(path_, all);
  TLines verify;
  {
    auto file = Open();
    EXPECT_FALSE(file->RepairHeader(&verify, true));
    EXPECT_FALSE(file->HeaderIsDirty());
    EXPECT_FALSE(file->FieldsAreDirty());
  }
  EXPECT_EQ(verify.lines, TLineList{"Physical records not aligned on even record size boundaries"});
  EXPECT_EQ(ReadAll(path_), all) << "verify never writes";
  TLines repair;
  auto file = Open();
  EXPECT_FALSE(file->RepairHeader(&repair, false));
  EXPECT_EQ(repair.lines,
            TLineList{"Physical records not aligned on even record size boundaries, error fixed"});
  EXPECT_EQ(ReadAll(path_).size(), all.size() - 3);
  EXPECT_EQ(file->NextEndingRecord(), 3);
}

TEST_F(DataHeaderCheckTest, DefinitionsNeedingAnImpossibleRecordAreNotForcedIntoTheHeader) {
  // 130 one-character strings (3 bytes each, records of 416 bytes), then
  // every length damaged to 512: the definitions now need 25 + 130 x 514
  // bytes, more than a record can hold and more than the 16-bit record
  // length and field offsets can say. Nothing may be cut from the file on
  // the strength of such a length, and nothing wrapped into the header.
  std::vector<TFieldDefinition> fields;
  for (int i = 1; i <= 130; ++i) fields.push_back(Field("F" + std::to_string(i), dtSTRING, 1));
  CreateHealthy(Laid(fields));
  const std::vector<std::uint8_t> before_patch = ReadAll(path_);
  for (int i = 1; i <= 130; ++i) Patch(path_, Def(i, 166), {0x00, 0x02});
  const std::vector<std::uint8_t> damaged = ReadAll(path_);
  ASSERT_EQ(damaged.size(), before_patch.size());

  auto [verify, repair] = VerifyThenRepair();
  const std::string length_line = "Invalid physical record length in table header";
  ASSERT_EQ(verify.size(), 130u) << "offsets of fields 2 to 130 and the record length";
  EXPECT_EQ(verify.front(), "Invalid field offset for field F2 in table header");
  EXPECT_EQ(verify.back(), length_line);
  ASSERT_EQ(repair.size(), 130u);
  EXPECT_EQ(repair[0], "Invalid field offset for field F2 in table header, error fixed");
  EXPECT_EQ(repair[126], "Invalid field offset for field F128 in table header, error fixed");
  EXPECT_EQ(repair[127], "Invalid field offset for field F129 in table header, error cannot be fixed");
  EXPECT_EQ(repair[128], "Invalid field offset for field F130 in table header, error cannot be fixed");
  EXPECT_EQ(repair[129], length_line + ", error cannot be fixed");

  EXPECT_EQ(ReadAll(path_), damaged) << "no record cut off";
  // A finding that cannot be fixed stops the repair: nothing changes, in
  // memory or in the file (no offset is wrapped into the header either).
  auto file = Open();
  EXPECT_FALSE(file->RepairHeader(nullptr, false));
  EXPECT_EQ(file->RecordLength(), 416) << "the stored length stays";
  EXPECT_EQ(file->NextEndingRecord(), 3);
  EXPECT_EQ(file->GetFieldDefinitionByPos(128)->Offset, 25 + 127 * 3);
  EXPECT_EQ(file->GetFieldDefinitionByPos(129)->Offset, 25 + 128 * 3) << "not a wrapped offset";
}

TEST_F(DataHeaderCheckTest, RepairOfAHealthyFileStillResetsVersionAndFreeChain) {
  CreateHealthy();
  Patch(path_, 25, {1, 0, 0, 0});  // a valid free chain head
  auto file = Open();
  TLines lines;
  EXPECT_TRUE(file->RepairHeader(&lines, false));
  EXPECT_TRUE(lines.lines.empty());
  EXPECT_EQ(file->VersionNum(), 6);
  EXPECT_EQ(file->Header().NextFreeRecord, 0);
  EXPECT_TRUE(file->HeaderIsDirty());
  EXPECT_TRUE(file->FieldsAreDirty());
}

TEST_F(DataHeaderCheckTest, ManyFaultsGiveTheListedLinesInOrder) {
  CreateHealthy();
  Patch(path_, Def(1, 166), {0x58, 0x02});  // Name: length 600
  Patch(path_, Def(2, 168), {3});           // Qty: decimals 3
  Patch(path_, Def(2, 378), Text("zz"));    // Qty: default "zz"
  Patch(path_, Def(3, 164), {0});           // Price: data type 0
  Patch(path_, 25, {7, 0, 0, 0});           // next free record 7
  Patch(path_, 49, {3, 0});                 // BLOB field count 3
  const std::vector<std::uint8_t> before = ReadAll(path_);
  bool verified = true, repaired = true;
  auto [verify, repair] = VerifyThenRepair(&verified, &repaired);
  EXPECT_EQ(verify, (TLineList{
                        "Invalid field length for field Name in table header (600)",
                        "Invalid default value for field Qty in table header",
                        "Invalid field decimals for field Qty in table header",
                        "Invalid field offset for field Qty in table header",
                        "Invalid field data type (Unknown) for field Price in table header",
                        "Invalid field offset for field Price in table header",
                        "Invalid physical record length in table header",
                        "Physical records not aligned on even record size boundaries",
                        "Physical record count not correct",
                        "Invalid next free record pointer",
                        "Invalid BLOB field count in table header",
                    }));
  EXPECT_EQ(repair, (TLineList{
                        "Invalid field length for field Name in table header (600), error fixed",
                        "Invalid default value for field Qty in table header, error fixed",
                        "Invalid field decimals for field Qty in table header, error fixed",
                        "Invalid field offset for field Qty in table header, error fixed",
                        "Invalid field data type (Unknown) for field Price in table header, error cannot be fixed",
                        "Invalid field offset for field Price in table header, error fixed",
                        "Invalid physical record length in table header, error fixed",
                        "Physical records not aligned on even record size boundaries, error fixed",
                        "Physical record count not correct, error fixed",
                        "Invalid next free record pointer, error fixed",
                        "Invalid BLOB field count in table header, error fixed",
                    }));
  EXPECT_FALSE(verified);
  EXPECT_FALSE(repaired);
  // Price's type cannot be fixed: the repair stopped with the file and the
  // definitions as they were.
  EXPECT_EQ(ReadAll(path_), before);
  {
    auto stopped = Open();
    EXPECT_FALSE(stopped->RepairHeader(nullptr, false));
    EXPECT_EQ(stopped->GetFieldDefinitionByPos(1)->Length, 600);
    EXPECT_EQ(stopped->GetFieldDefinitionByPos(2)->Decimals, 3);
  }
  EXPECT_EQ(ReadAll(path_), before);

  // With Price a float again every other finding is fixed; the repair cuts
  // the two 56-byte records, which no longer fit the corrected length.
  WriteAll(path_, before);
  Patch(path_, Def(3, 164), {dtFLOAT});
  auto file = Open();
  file->RepairHeader(nullptr, false);
  EXPECT_EQ(ReadAll(path_).size(), before.size() - 112);
  const TFieldDefinition* name = file->GetFieldDefinitionByPos(1);
  EXPECT_EQ(name->Length, 512);
  EXPECT_EQ(name->DataSize, 513);
  const TFieldDefinition* qty = file->GetFieldDefinitionByPos(2);
  EXPECT_EQ(qty->Default, "");
  EXPECT_EQ(qty->Decimals, 0);
  EXPECT_EQ(qty->Offset, 539);
  EXPECT_EQ(file->GetFieldDefinitionByPos(3)->Offset, 544);
  EXPECT_EQ(file->RecordLength(), 560);
  EXPECT_EQ(file->NextEndingRecord(), 1);
  EXPECT_EQ(file->BlobFieldCount(), 0);
  EXPECT_EQ(file->Header().NextFreeRecord, 0);
}

// Random damage anywhere in the header's counters and the definitions: every
// step either succeeds or raises an engine error, and after a repair the
// strict check finds at most what a repair cannot fix.
TEST_F(DataHeaderCheckTest, RandomDamageNeverLeavesTheEngineErrors) {
  CreateHealthy();
  const std::vector<std::uint8_t> healthy = ReadAll(path_);
  std::uint32_t x = 2024;
  auto next = [&] {
    x = x * 1103515245u + 12345u;
    return x >> 8;
  };
  int repaired = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint8_t> damaged = healthy;
    const int hits = 1 + static_cast<int>(next() % 8);
    for (int h = 0; h < hits; ++h) {
      // Header bytes after the signature (the enciphered flag excepted) or
      // any definition byte.
      std::size_t at = 25 + next() % (healthy.size() - 112 - 25);
      if (at == 172) continue;
      damaged[at] = static_cast<std::uint8_t>(next());
    }
    if (next() % 4 == 0) damaged.resize(damaged.size() - next() % 60);
    WriteAll(path_, damaged);
    auto raised = [&](const std::function<void()>& step) {
      try {
        step();
      } catch (const EVEDRIXEngineError& e) {
        return e.ErrorCode();
      }
      return TEngineErrorCode{0};
    };
    TDataFile file(&table_);
    file.SetFileName(path_);
    const TEngineErrorCode opened = raised([&] { file.OpenFile(); });
    if (opened != 0) {
      EXPECT_EQ(opened, VEDRIX_HEADERCORRUPT) << "round " << round;
      continue;
    }
    const TEngineErrorCode checked = raised([&] { file.CheckHeader(); });
    EXPECT_TRUE(checked == 0 || checked == VEDRIX_HEADERCORRUPT || checked == VEDRIX_CANNOTLOADLDDRV)
        << "round " << round << ": " << checked;
    TLines verify, repair;
    const std::vector<std::uint8_t> before = ReadAll(path_);
    bool verified = true;
    EXPECT_EQ(raised([&] { verified = file.RepairHeader(&verify, true); }), 0) << "round " << round;
    EXPECT_EQ(ReadAll(path_), before) << "round " << round;
    EXPECT_EQ(verified, verify.lines.empty()) << "round " << round;
    EXPECT_EQ(raised([&] { file.RepairHeader(&repair, false); }), 0) << "round " << round;
    if (verify.lines.empty()) {
      EXPECT_TRUE(repair.lines.empty()) << "round " << round;
    }
    ++repaired;
    const TEngineErrorCode after = raised([&] { file.CheckHeader(); });
    bool unfixable = false;
    for (const std::string& line : repair.lines) {
      unfixable = unfixable || line.find("cannot be fixed") != std::string::npos;
    }
    if (!unfixable && after != VEDRIX_CANNOTLOADLDDRV) {
      EXPECT_EQ(after, 0) << "round " << round;
    }
  }
  EXPECT_GT(repaired, 100) << "most damaged files still open and reach the repair";
}

}  // namespace
}  // namespace vedrix
