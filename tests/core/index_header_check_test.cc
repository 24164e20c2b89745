// Index header verification and repair: crafted broken headers and slots
// give exactly the listed verify and repair lines in order, the strict check
// refuses each with 8961, verify changes nothing, and repair leaves the
// fixed slots (and removes unusable ones with compaction).
#include "engine/core/index_header_check.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "engine/core/data_header_check.h"
#include "index_test_util.h"

namespace vedrix {
namespace {

using index_testing::Bytes;
using index_testing::Index;
using index_testing::RaisedCode;
using index_testing::ReadAll;
using index_testing::WriteAll;

using index_testing::TLines;

// Runs the strict CheckHeader and both modes of RepairHeader (true verifies, false repairs) on an
// index file that starts healthy and is then damaged. Damage goes either straight into the open
// file's definitions or, in the random test, into the bytes on disk before the file is reopened.
// The strict check and verify run before repair, because repair changes the same in-memory slots
// they judge. Byte snapshots of memory and of the file show which step changed what.
class IndexHeaderCheckTest : public index_testing::TIndexFileTest {
 protected:
  // Slot 1 ByAmount (unique, INTEGER, key 5), slot 2 ByCode (non-unique,
  // CHAR(10) and INTEGER, key 12 + 5 + 4), slot 31 on Name and Notes.
  void CreateHealthy() {
    CreateIndexFile({Index("ByAmount", {2}), Index("ByCode", {3, 6}, false, kCompressFull)});
    // The text slot is set after the file was created, so the definitions and the header are
    // written again below. The random test depends on this, as it starts from the bytes on disk.
    index_file_->SetIndexDefinition(kTextIndexSlot, index_testing::TextIndex({1, 4}));
    index_file_->WriteIndexDefinitions(true);
    index_file_->WriteHeader(true);
  }

  // Everything the checks look at, as bytes.
  Bytes Snapshot() const {
    // Layout: the encoded header, then the slots in order, then two bytes for the dirty flags.
    // Slot i starts at kIndexHeaderSize + i * kIndexDefinitionSize, which the healthy-file test
    // uses to pick single slots out of a snapshot.
    Bytes out(kIndexHeaderSize + kIndexSlotCount * kIndexDefinitionSize + 2);
    index_file_->Header().EncodeTo(out.data());
    for (std::uint8_t i = 0; i < kIndexSlotCount; ++i) {
      index_file_->GetIndexDefinition(i).EncodeTo(out.data() + kIndexHeaderSize + i * kIndexDefinitionSize);
    }
    // The dirty flags are part of the comparison, so a verify that changed no field but marked the
    // file for writing would still fail.
    out[out.size() - 2] = index_file_->HeaderIsDirty();
    out[out.size() - 1] = index_file_->IndexesAreDirty();
    return out;
  }

  // Returns a reference into the open file, so an assignment through it damages the definition in
  // memory while the disk keeps the old bytes.
  TIndexDefinition& Slot(std::uint8_t n) { return index_file_->GetIndexDefinition(n); }
};

// Joins each finding with its repair suffix into the full line that repair should log, keeping the
// order of the findings.
std::vector<std::string> WithSuffixes(const std::vector<std::pair<std::string, std::string>>& lines) {
  std::vector<std::string> out;
  for (const auto& [text, suffix] : lines) out.push_back(text + suffix);
  return out;
}

TEST_F(IndexHeaderCheckTest, AHealthyFilePassesAndRepairOnlyMarksItForWriting) {
  CreateHealthy();
  EXPECT_EQ(RaisedCode([&] { index_file_->CheckHeader(); }), 0);

  const Bytes before = Snapshot();
  TLines verify;
  EXPECT_TRUE(index_file_->RepairHeader(&verify, true));
  EXPECT_TRUE(verify.lines.empty());
  EXPECT_EQ(Snapshot(), before);

  TLines repair;
  // True means that nothing was found, not that nothing was changed: both dirty flags are set
  // below even for a healthy file.
  EXPECT_TRUE(index_file_->RepairHeader(&repair, false));
  EXPECT_TRUE(repair.lines.empty());
  EXPECT_EQ(index_file_->Header().VersionNum, 6);
  EXPECT_TRUE(index_file_->HeaderIsDirty());
  EXPECT_TRUE(index_file_->IndexesAreDirty());
  // Repair sets the dirty flags, so the whole snapshot can no longer be compared. The slots are
  // compared one at a time instead, which also names the slot that differs.
  for (std::uint8_t i = 0; i < kIndexSlotCount; ++i) {
    Bytes was(kIndexDefinitionSize), now(kIndexDefinitionSize);
    std::memcpy(was.data(), before.data() + kIndexHeaderSize + i * kIndexDefinitionSize, kIndexDefinitionSize);
    index_file_->GetIndexDefinition(i).EncodeTo(now.data());
    EXPECT_EQ(now, was) << "slot " << int(i);
  }
}

// One row of the table: damage is applied to a healthy file, then come the lines expected from
// verify and from repair, then after_repair inspects the slots in memory. The two lists are
// separate because a repair made early can make later findings disappear.
struct TBrokenCase {
  const char* name;
  std::function<void(IndexHeaderCheckTest&, TIndexFile&)> damage;
  // Each finding: its verify text and what repair appends to it.
  std::vector<std::pair<std::string, std::string>> verify_lines;
  std::vector<std::pair<std::string, std::string>> repair_lines;
  std::function<void(TIndexFile&)> after_repair;
};

const std::string kFixed = ", error fixed";
const std::string kFieldRemoved = ", error fixed and field removed from index";
const std::string kIndexRemoved = ", error fixed and index removed";

TEST_F(IndexHeaderCheckTest, BrokenHeadersGiveTheListedLinesInOrder) {
  const std::string long_name(70, 'L');
  const std::vector<TBrokenCase> cases = {
      {"a gap in the key fields",
       [](auto&, TIndexFile& f) {
         TIndexDefinition& d = f.GetIndexDefinition(1);
         // The key fields become 2, 0, 6 with a count of 3. Field 6 has to move down over the gap,
         // and the count drops to 2. KeySize 10 is already right for two INTEGER fields of 5 bytes
         // in a unique key, so no key size line is expected.
         d.KeyFields = {};
         d.KeyFields[0] = 2;
         d.KeyFields[2] = 6;
         d.KeyFieldCount = 3;
         d.KeySize = 10;
       },
       {{"Invalid field number 0 in index ByAmount", kFieldRemoved},
        {"Invalid key field count of 3 for index ByAmount", kFixed}},
       {{"Invalid field number 0 in index ByAmount", kFieldRemoved},
        {"Invalid key field count of 3 for index ByAmount", kFixed}},
       [](TIndexFile& f) {
         const TIndexDefinition& d = f.GetIndexDefinition(1);
         EXPECT_EQ(d.KeyFields[0], 2);
         EXPECT_EQ(d.KeyFields[1], 6);
         EXPECT_EQ(d.KeyFields[2], 0);
         EXPECT_EQ(d.KeyFieldCount, 2);
         EXPECT_EQ(d.KeySize, 10);
       }},
      {"a non-unique key without room for the record ID",
       [](auto&, TIndexFile& f) { f.GetIndexDefinition(1).KeyUnique = false; },
       {{"Invalid key size of 5 for index ByAmount", kFixed}},
       {{"Invalid key size of 5 for index ByAmount", kFixed}},
       [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(1).KeySize, 9); }},
      {"a full-text slot under another name",
       [](auto&, TIndexFile& f) {
         // Name and key size are both wrong, yet one line covers them: the full-text definition is
         // judged as a whole and gets back its fixed name and the size 68.
         f.GetIndexDefinition(31).IndexName = "Text";
         f.GetIndexDefinition(31).KeySize = 40;
       },
       {{"Invalid index definition for index Text", kFixed}},
       {{"Invalid index definition for index Text", kFixed}},
       [](TIndexFile& f) {
         EXPECT_EQ(f.GetIndexDefinition(31).IndexName, "Sys Text");
         EXPECT_EQ(f.GetIndexDefinition(31).KeySize, 68);
       }},
      {"two secondary indexes of one name",
       [](auto&, TIndexFile& f) { f.GetIndexDefinition(2).IndexName = "byamount"; },
       {{"Duplicate index name for index ByAmount", kFixed}, {"Duplicate index name for index byamount", kFixed}},
       {{"Duplicate index name for index ByAmount", kFixed}},
       [](TIndexFile& f) {
         // Names are compared without regard to case. Verify leaves both names alone and so
         // reports both slots. Repair prefixes slot 1 with an underscore first, after which slot 2
         // has no duplicate left and gives no line.
         EXPECT_EQ(f.GetIndexDefinition(1).IndexName, "_ByAmount");
         EXPECT_EQ(f.GetIndexDefinition(2).IndexName, "byamount");
       }},
      {"a name starting with a digit",
       [](auto&, TIndexFile& f) { f.GetIndexDefinition(1).IndexName = "1Amount"; },
       {{"Invalid index name for index 1Amount", kFixed}}, {{"Invalid index name for index 1Amount", kFixed}},
       [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(1).IndexName, "_1Amount"); }},
      {"a name of 70 characters",
       [&](auto&, TIndexFile& f) { f.GetIndexDefinition(1).IndexName = long_name; },
       {{"Invalid index name (too long) for index " + long_name, kFixed}},
       {{"Invalid index name (too long) for index " + long_name, kFixed}},
       [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(1).IndexName, std::string(60, 'L')); }},
      {"a named primary index",
       [](auto&, TIndexFile& f) { f.GetIndexDefinition(0).IndexName = "Primary"; },
       {{"Invalid primary index definition", kFixed}}, {{"Invalid primary index definition", kFixed}},
       [](TIndexFile& f) {
         // Only the name was wrong. With it cleared, the slot counts as the automatic primary
         // index again.
         EXPECT_EQ(f.GetIndexDefinition(0).IndexName, "");
         EXPECT_TRUE(f.AutoPrimaryIndex());
       }},
      {"a primary index without key fields",
       [](auto&, TIndexFile& f) {
         // Verify leaves the slot broken and therefore goes on to report its size and field count
         // too. Repair puts back the whole automatic definition at the first finding, so the later
         // checks pass and only one line appears. The index name is empty, hence the lines that
         // end in a blank.
         f.GetIndexDefinition(0).KeyFields[0] = 0;
         f.GetIndexDefinition(0).KeyUnique = false;
       },
       {{"Invalid primary index definition", kFixed},
        {"Invalid key size of 0 for index ", kIndexRemoved},
        {"Invalid key field count of 1 for index ", kFixed}},
       {{"Invalid primary index definition", kFixed}},
       [](TIndexFile& f) {
         const TIndexDefinition& d = f.GetIndexDefinition(0);
         EXPECT_TRUE(f.AutoPrimaryIndex());
         EXPECT_TRUE(d.KeyUnique);
         EXPECT_EQ(d.KeySize, 5);
         EXPECT_EQ(d.KeyFieldCount, 1);
       }},
      {"a field number the table does not have",
       [](auto&, TIndexFile& f) { f.GetIndexDefinition(2).KeyFields[1] = 99; },
       {{"Invalid field number 99 in index ByCode", kFieldRemoved},
        {"Invalid key size of 21 for index ByCode", kFixed},
        {"Invalid key field count of 2 for index ByCode", kFixed}},
       {{"Invalid field number 99 in index ByCode", kFieldRemoved},
        {"Invalid key size of 21 for index ByCode", kFixed},
        {"Invalid key field count of 2 for index ByCode", kFixed}},
       [](TIndexFile& f) {
         // Without field 99 the key holds CHAR(10) with 12 bytes plus 4 for the record ID, 16 in
         // all. The lines quote the stored values, 21 and 2, not the corrected ones.
         const TIndexDefinition& d = f.GetIndexDefinition(2);
         EXPECT_EQ(d.KeyFields[0], 3);
         EXPECT_EQ(d.KeyFields[1], 0);
         EXPECT_EQ(d.KeySize, 12 + 4);
         EXPECT_EQ(d.KeyFieldCount, 1);
       }},
      {"a BLOB key field",
       [](auto&, TIndexFile& f) { f.GetIndexDefinition(2).KeyFields[1] = 5; },
       {{"Invalid field number 5 in index ByCode", kFieldRemoved},
        {"Invalid key size of 21 for index ByCode", kFixed},
        {"Invalid key field count of 2 for index ByCode", kFixed}},
       {{"Invalid field number 5 in index ByCode", kFieldRemoved},
        {"Invalid key size of 21 for index ByCode", kFixed},
        {"Invalid key field count of 2 for index ByCode", kFixed}},
       [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(2).KeyFields[1], 0); }},
      {"a key longer than a third of the page",
       [](auto&, TIndexFile& f) {
         // 62 x 22 bytes = 1,364 > 4,083 div 3 = 1,361.
         TIndexDefinition& d = f.GetIndexDefinition(1);
         // KeySize is set to match the 62 fields, and the key is unique, so no record ID is added.
         // That leaves the page limit as the only thing broken; 61 fields would give 1,342 and
         // still fit.
         for (std::size_t i = 0; i < 62; ++i) d.KeyFields[i] = 1;
         d.KeyFieldCount = 62;
         d.KeySize = 1364;
       },
       {{"Invalid key size of 1364 for index ByAmount", kIndexRemoved}},
       {{"Invalid key size of 1364 for index ByAmount", kIndexRemoved}},
       [](TIndexFile& f) {
         // Removed, and ByCode moved down into its slot with its root.
         EXPECT_EQ(f.IndexCount(), 1);
         // The slots in use must stay contiguous behind the primary index, so removing slot 1
         // shifts ByCode from 2 to 1 and empties slot 2.
         EXPECT_EQ(f.GetIndexDefinition(1).IndexName, "ByCode");
         EXPECT_EQ(f.GetIndexDefinition(2).IndexName, "");
       }},
      {"page pointers beyond the file",
       [](auto&, TIndexFile& f) {
         f.SetNextFreePageNumber(3);
         f.SetRootPageNumber(2, 5);
         f.SetDataRootPageNumber(31, -1);
       },
       {{"Invalid free index page pointer", kFixed},
        {"Invalid root page pointer for index ByCode", kFixed},
        {"Invalid data root page pointer for index Sys Text", kFixed}},
       {{"Invalid free index page pointer", kFixed},
        {"Invalid root page pointer for index ByCode", kFixed},
        {"Invalid data root page pointer for index Sys Text", kFixed}},
       [](TIndexFile& f) {
         // Left for the index rebuild of the table repair.
         EXPECT_EQ(f.Header().NextFreePage, 3);
         EXPECT_EQ(f.GetRootPageNumber(2), 5);
       }},
      {"full-text fields of the wrong types",
       [](auto&, TIndexFile& f) {
         TIndexDefinition& d = f.GetIndexDefinition(31);
         // The fields become 1, 2, 5, 4. The INTEGER and GRAPHIC ones are dropped and 4 moves up
         // beside 1. Unlike the secondary indexes, the full-text slot names the field's type in
         // the line instead of its number.
         d.KeyFields[1] = 2;
         d.KeyFields[2] = 5;
         d.KeyFields[3] = 4;
         d.KeyFieldCount = 4;
       },
       {{"Invalid field type INTEGER in index Sys Text", kFieldRemoved},
        {"Invalid field type GRAPHIC in index Sys Text", kFieldRemoved},
        {"Invalid key field count of 4 for index Sys Text", kFixed}},
       {{"Invalid field type INTEGER in index Sys Text", kFieldRemoved},
        {"Invalid field type GRAPHIC in index Sys Text", kFieldRemoved},
        {"Invalid key field count of 4 for index Sys Text", kFixed}},
       [](TIndexFile& f) {
         const TIndexDefinition& d = f.GetIndexDefinition(31);
         EXPECT_EQ(d.KeyFields[0], 1);
         EXPECT_EQ(d.KeyFields[1], 4);
         EXPECT_EQ(d.KeyFields[2], 0);
         EXPECT_EQ(d.KeyFieldCount, 2);
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new file, closed again at the end of the loop body, so damage from one case
    // can't reach the next.
    CreateHealthy();
    c.damage(*this, *index_file_);
    EXPECT_EQ(RaisedCode([&] { index_file_->CheckHeader(); }), VEDRIX_HEADERCORRUPT);

    // Both snapshots are taken after the damage and after the strict check, so a difference below
    // can only come from verify.
    const Bytes before = Snapshot();
    const Bytes file_before = ReadAll(Path());
    TLines verify;
    EXPECT_FALSE(index_file_->RepairHeader(&verify, true));
    std::vector<std::string> expected_verify;
    // Verify logs the bare text, so only the first half of each pair is compared here.
    for (const auto& line : c.verify_lines) expected_verify.push_back(line.first);
    EXPECT_EQ(verify.lines, expected_verify);
    EXPECT_EQ(Snapshot(), before);  // verify changes nothing in memory
    EXPECT_EQ(ReadAll(Path()), file_before);  // nor on disk

    TLines repair;
    // Repair returns false although it fixed the findings: the result tells whether the header was
    // sound on entry.
    EXPECT_FALSE(index_file_->RepairHeader(&repair, false));
    EXPECT_EQ(repair.lines, WithSuffixes(c.repair_lines));
    EXPECT_TRUE(index_file_->HeaderIsDirty());
    EXPECT_TRUE(index_file_->IndexesAreDirty());
    c.after_repair(*index_file_);

    // Whatever repair could not fix in the slots is left to the index rebuild
    // (page pointers); everything else now passes.
    TLines again;
    index_file_->RepairHeader(&again, true);
    for (const auto& line : again.lines) {
      EXPECT_NE(line.find("page pointer"), std::string::npos) << line;
    }
    index_file_->CloseFile();
  }
}

TEST_F(IndexHeaderCheckTest, TheStrictCheckAlsoRefusesAWrongKeySizeOrFieldCount) {
  CreateHealthy();
  // 12 + 5 = 17 covers the two fields; the 4 bytes of the record ID bring the right size to 21.
  Slot(2).KeySize = 17;  // the record ID of the non-unique key forgotten
  EXPECT_EQ(RaisedCode([&] { index_file_->CheckHeader(); }), VEDRIX_HEADERCORRUPT);
  // The size is put right before the count is broken, so each refusal comes from one wrong value
  // alone. The last check shows that nothing else was left damaged.
  Slot(2).KeySize = 21;
  Slot(2).KeyFieldCount = 3;
  EXPECT_EQ(RaisedCode([&] { index_file_->CheckHeader(); }), VEDRIX_HEADERCORRUPT);
  Slot(2).KeyFieldCount = 2;
  EXPECT_EQ(RaisedCode([&] { index_file_->CheckHeader(); }), 0);
}

TEST_F(IndexHeaderCheckTest, TheStrictCheckNamesTheTable) {
  CreateHealthy();
  // An empty name in a slot that is in use is enough for the strict check to raise its error.
  Slot(1).IndexName = "";
  try {
    index_file_->CheckHeader();
    FAIL() << "no error";
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VEDRIX_HEADERCORRUPT);
    EXPECT_EQ(e.ErrorTableName(), "Orders");
    EXPECT_EQ(e.ErrorDatabaseName(), "/data");
  }
}

TEST_F(IndexHeaderCheckTest, TheVerdictComesWithOrWithoutALog) {
  CreateHealthy();
  Slot(1).IndexName = "9Lives";
  TLines log;
  EXPECT_FALSE(index_file_->RepairHeader(&log, true));
  EXPECT_EQ(log.lines, std::vector<std::string>{"Invalid index name for index 9Lives"});
  // Without a log the findings only decide the result.
  EXPECT_FALSE(index_file_->RepairHeader(nullptr, true));
}

TEST_F(IndexHeaderCheckTest, RepairedSlotsAreWrittenByTheNextFlush) {
  CreateHealthy();
  // The names differ only in case and already start with an underscore. Slot 1 gets one more, and
  // "__dup" no longer matches "_Dup", so slot 2 keeps its name.
  Slot(2).IndexName = "_Dup";
  Slot(1).IndexName = "_dup";
  TLines log;
  EXPECT_FALSE(index_file_->RepairHeader(&log, false));
  EXPECT_TRUE(index_file_->WriteIndexDefinitions(false));
  EXPECT_TRUE(index_file_->WriteHeader(false));
  index_file_->CloseFile();
  // Reading through a newly opened file shows that the repaired names reached the disk and not
  // just the memory of the closed object.
  auto file = Reopen();
  EXPECT_EQ(file->GetIndexDefinition(1).IndexName, "__dup");
  EXPECT_EQ(file->GetIndexDefinition(2).IndexName, "_Dup");
  EXPECT_EQ(RaisedCode([&] { file->CheckHeader(); }), 0);
}

// Random damage to the header's counters, page pointers and the slots in use:
// opening refuses only with 8961; the strict check passes exactly when
// verify finds nothing; verify changes nothing in memory or on disk; repair
// raises nothing, removes what it marked, and leaves at most the findings it
// does not fix itself (page pointers for the index rebuild, a name that a
// cut to 60 characters made equal to another).
TEST_F(IndexHeaderCheckTest, RandomDamageIsJudgedAlikeByCheckAndVerifyAndRepairedInMemory) {
  CreateHealthy();
  index_file_->CloseFile();
  const Bytes healthy = ReadAll(Path());
  // Same layout as Snapshot(), but for a file passed in: index_file_ is closed here and each round
  // opens its own.
  auto snapshot = [](const TIndexFile& file) {
    Bytes out(kIndexHeaderSize + kIndexSlotCount * kIndexDefinitionSize + 2);
    file.Header().EncodeTo(out.data());
    for (std::uint8_t i = 0; i < kIndexSlotCount; ++i) {
      file.GetIndexDefinition(i).EncodeTo(out.data() + kIndexHeaderSize + i * kIndexDefinitionSize);
    }
    out[out.size() - 2] = file.HeaderIsDirty();
    out[out.size() - 1] = file.IndexesAreDirty();
    return out;
  };
  auto left_for_later = [](const std::string& line) {
    for (const char* start : {"Invalid free index page pointer", "Invalid root page pointer",
                              "Invalid data root page pointer", "Duplicate index name", "Invalid index name"}) {
      // rfind with position 0 matches only at the start of the line. The prefix "Invalid index
      // name" therefore also covers the "(too long)" form.
      if (line.rfind(start, 0) == 0) return true;
    }
    return false;
  };
  // The fixed seed makes every run produce the same damage, so a failing round number can be
  // reproduced.
  std::mt19937 rng(31);
  const std::uint8_t slots[] = {0, 1, 2, 3, kTextIndexSlot};
  int repaired = 0;
  int with_findings = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    // Starts again from the healthy bytes, so damage doesn't pile up. One to six bytes are hit,
    // and a random value may equal the old one, so a round can end with a healthy file.
    Bytes damaged = healthy;
    const int hits = 1 + static_cast<int>(rng() % 6);
    for (int h = 0; h < hits; ++h) {
      // Header bytes behind the signature, or a byte of a slot in use,
      // mostly one the checks read: name, key size, flags, field count,
      // the first key fields.
      const std::size_t slot_at = kIndexHeaderSize + slots[rng() % 5] * kIndexDefinitionSize;
      const std::size_t read_bytes[] = {0, 1, 2, 61, 62, 128, 129, 130, 259, 260, 261, 262, 263, 264, 515};
      std::size_t at;
      switch (rng() % 4) {
        case 0:
          at = 25 + rng() % (kIndexHeaderSize - 25);
          break;
        case 1:
          at = slot_at + rng() % 518;
          break;
        // Two of the four outcomes land here, so about half the hits go to the listed offsets.
        // Evenly spread hits would seldom touch them.
        default:
          at = slot_at + read_bytes[rng() % std::size(read_bytes)];
      }
      damaged[at] = static_cast<std::uint8_t>(rng());
    }
    // About one round in ten also cuts the file short, possibly down to zero bytes.
    if (rng() % 10 == 0) damaged.resize(rng() % damaged.size());
    WriteAll(Path(), damaged);

    std::unique_ptr<TIndexFile> file;
    const TEngineErrorCode opened = RaisedCode([&] { file = Reopen(); });
    if (opened != 0) {
      EXPECT_EQ(opened, VEDRIX_HEADERCORRUPT);
      // When opening fails, file is still null and there is nothing to check.
      continue;
    }
    const TEngineErrorCode checked = RaisedCode([&] { file->CheckHeader(); });
    EXPECT_TRUE(checked == 0 || checked == VEDRIX_HEADERCORRUPT) << checked;

    const Bytes before = snapshot(*file);
    TLines verify;
    bool verified = false;
    EXPECT_EQ(RaisedCode([&] { verified = file->RepairHeader(&verify, true); }), 0);
    EXPECT_EQ(snapshot(*file), before);
    EXPECT_EQ(ReadAll(Path()), damaged);
    EXPECT_EQ(verified, verify.lines.empty());
    // The central rule: the strict check and verify must agree in every round, whatever the damage
    // was.
    EXPECT_EQ(checked == 0, verified);
    if (!verified) ++with_findings;

    TLines repair;
    bool clean = false;
    EXPECT_EQ(RaisedCode([&] { clean = file->RepairHeader(&repair, false); }), 0);
    EXPECT_EQ(clean, verified);
    EXPECT_EQ(ReadAll(Path()), damaged) << "the index repair changes only memory";
    // This is an ASSERT because the loop below uses the count as a slot limit. The loop runs up to
    // and including IndexCount(), since slot 0 holds the primary index and the secondary ones
    // start at 1.
    ASSERT_LE(file->IndexCount(), kMaxSecondaryIndexes);
    for (std::uint8_t i = 0; i <= file->IndexCount(); ++i) {
      EXPECT_FALSE(file->GetIndexDefinition(i).RemoveIndex) << "slot " << int(i);
    }
    TLines again;
    // The result is ignored, because some findings may remain; only their kind is checked.
    file->RepairHeader(&again, true);
    for (const std::string& line : again.lines) EXPECT_TRUE(left_for_later(line)) << line;
    ++repaired;
  }
  // These two minimums keep the test from passing without testing anything, for instance if almost
  // every damaged file were refused on opening or the damage missed the bytes that are checked.
  EXPECT_GT(repaired, 200) << "most damaged files still open and reach the repair";
  EXPECT_GT(with_findings, 100) << "the damage reaches the checks";
}

}  // namespace
}  // namespace vedrix
