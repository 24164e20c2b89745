// The binary table stream: its layout, round trips in modes 0 and 1
// between tables whose fields differ in order and type, the signature and
// version rules, damaged and truncated streams (refused with 11312 without
// reading beyond the buffer, the records before the damage kept), and
// positioning on another cursor's record.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "engine/cursor/table_stream.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "platform/bcd.h"
#include "long_tests.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using Record = std::vector<std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

// One row of the Src table, its members in field order. Notes uses the empty string for null on
// both sides: Append then leaves the memo untouched, and Blob returns "" for a blank memo, so a
// row compares equal after a round trip.
struct TRow {
  std::string Name;
  std::int32_t Count = 0;
  double Ratio = 0;
  std::string Notes;  // empty: null
  std::int32_t Born = 0;
};

// The helpers take a TCursorInterface, so one test body serves local and remote cursors; only
// Physical and the Remote() checks tell the two apart. A typical test goes through MakeSource,
// Save, CreateTable, Open, Load and Physical, then compares the records with Rows().
class TableStreamTest : public CursorTest {
 protected:
  // Src: 1 Name (string 20, primary key), 2 Count (integer), 3 Ratio
  // (float), 4 Notes (memo), 5 Born (date).
  std::unique_ptr<TCursorInterface> MakeSource(const std::vector<TRow>& rows) {
    TIndexSlots indexes{};
    // Slot 0 holds the primary index, here over field number 1. The count passed to CreateTable
    // leaves this slot out: it is 0 here, and 1 where a test adds a single index in slot 1.
    indexes[0] = Index("", {1}, true);
    CreateTable("Src",
                Numbered({Field("Name", dtSTRING, 20), Field("Count", dtINTEGER),
                          Field("Ratio", dtFLOAT), Field("Notes", dtBLOB, 0, stMEMO),
                          Field("Born", dtDATE)}),
                0, indexes);
    auto cursor = Open("Src");
    for (const TRow& row : rows) Append(*cursor, row);
    return cursor;
  }
  // The caller owns the cursor. Tests that verify a table afterwards keep it in an inner block, so
  // that it is destroyed before an exclusive cursor opens the same table.
  std::unique_ptr<TCursorInterface> Open(const std::string& name, bool exclusive = false) {
    std::unique_ptr<TCursorInterface> cursor(NewCursor(name, exclusive));
    cursor->OpenCursor();
    return cursor;
  }
  // Builds the record in a buffer and appends it. InitRecord has to come first, since the fields
  // are put into the buffer it prepares, and the memo has to be written before AppendRecord so
  // that the stored record refers to it.
  static void Append(TCursorInterface& c, const TRow& row) {
    Record r(c.Layout().RecordSize());
    c.InitRecord(r.data());
    c.Layout().PutField(1, r.data(), row.Name.c_str());
    c.Layout().PutField(2, r.data(), &row.Count);
    c.Layout().PutField(3, r.data(), &row.Ratio);
    if (!row.Notes.empty()) {
      // Mode 2 opens the blob for writing; Blob below uses mode 1 to read.
      c.OpenBlob(4, r.data(), 2);
      c.PutBlob(4, r.data(), 0, row.Notes.data(), static_cast<std::int32_t>(row.Notes.size()));
    }
    c.Layout().PutField(5, r.data(), &row.Born);
    c.AppendRecord(r.data());
  }
  // The names ascend in the order of appending, so primary index order and physical order agree.
  // The ratios are exact both in binary and with two decimals, so the trip through a BCD field
  // loses nothing and can be compared with ==. One memo is null and one is 3000 bytes long.
  static std::vector<TRow> Rows() {
    return {{"alpha", 1, 0.5, "first note", 700000},
            {"beta", -20, 2.25, "", 700001},
            {"gamma", 300, -1.75, std::string(3000, 'g'), 700002}};
  }
  static Bytes Save(TCursorInterface& c, std::uint8_t mode) {
    Bytes stream;
    c.SaveToStream(stream, mode, false);
    return stream;
  }
  // The stream's header holds a digest, a version and the field definitions but no mode, so the
  // caller has to pass a mode that fits the way the stream was saved. Modes 1 and 2 read the same
  // layout, with an identity before each record; mode 0 expects the values alone.
  static void Load(TCursorInterface& c, const Bytes& stream, std::uint8_t mode) {
    c.LoadFromStream(stream.data(), static_cast<std::int32_t>(stream.size()), mode, false, false);
  }
  // Reads a string field by name. GetField wants a position, so the loop walks the positions until
  // it meets the very definition object the name lookup returned. The field has to exist in the
  // cursor's table, because its definition is dereferenced for the size.
  static std::string Text(TCursorInterface& c, const Record& r, const std::string& field) {
    const TFieldDefinition* d = c.Layout().GetFieldDefinitionByName(field);
    std::int32_t pos = 1;
    while (c.Layout().GetFieldDefinitionByPos(pos) != d) ++pos;
    // DataSize of a string already counts its terminator (a string of 3 has size 4). The extra
    // zero byte ends the text even when all of DataSize is filled.
    std::vector<char> value(d->DataSize + 1, 0);
    bool blank = true;
    c.Layout().GetField(pos, r.data(), value.data(), blank);
    return blank ? std::string("<null>") : std::string(value.data());
  }
  // T has to have the width of the stored field, for instance std::int64_t for dtLARGEINT, as
  // GetField writes straight into it. The null flag is dropped, so the result alone does not tell
  // a null from a value.
  template <typename T>
  static T Value(TCursorInterface& c, const Record& r, std::uint16_t pos) {
    T value{};
    bool blank = true;
    c.Layout().GetField(pos, r.data(), &value, blank);
    return value;
  }
  static std::string Blob(TCursorInterface& c, Record& r, std::uint16_t pos) {
    bool blank = true;
    // Without a value buffer the call only answers whether the memo is null. That is asked first,
    // so a null memo is never opened.
    c.Layout().GetField(pos, r.data(), nullptr, blank);
    if (blank) return "";
    // OpenBlob returns the length, which sizes the string for a single GetBlob from offset 0.
    // FreeBlob then releases what the open attached to the record, so it comes after the copy.
    const std::int32_t size = c.OpenBlob(pos, r.data(), 1);
    std::string value(static_cast<std::size_t>(size), '\0');
    c.GetBlob(pos, r.data(), 0, value.data(), size);
    c.FreeBlob(pos, r.data());
    return value;
  }
  // The records in physical order. A remote cursor names indexes only: its
  // records are read in index order and put in the order of their numbers.
  static std::vector<Record> Physical(TCursorInterface& cursor) {
    if (auto* local = dynamic_cast<TLocalDataCursor*>(&cursor)) return PhysicalOf(*local);
    std::vector<Record> records;
    Record r(cursor.Layout().RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(r.data()) == 0) records.push_back(r);
    // Record numbers give a remote cursor's records the order a local cursor reads with
    // kPhysicalOrder, so that tests can compare records by position for both kinds.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
      return TRecordLayout::GetRecordNo(a.data()) < TRecordLayout::GetRecordNo(b.data());
    });
    return records;
  }
  // Switches to physical order for the read and puts the caller's index back afterwards. The read
  // itself moves the cursor, so a test that needs its current record has to position again.
  static std::vector<Record> PhysicalOf(TLocalDataCursor& c) {
    const std::uint8_t saved = c.IndexPos();
    c.SetIndexPos(kPhysicalOrder);
    std::vector<Record> records;
    Record r(c.Layout().RecordSize());
    c.SetToBegin();
    while (c.GetNextRecord(r.data()) == 0) records.push_back(r);
    c.SetIndexPos(saved);
    return records;
  }
};

// Pins the byte layout with the smallest useful table, then loads the same bytes back in modes 0
// and 1. The offsets written out here are the ones the damage tests below build on.
TEST_F(TableStreamTest, LayoutOfTwoFieldsAndOneRecord) {
  CreateTable("Two", Numbered({Field("Id", dtINTEGER), Field("Tag", dtSTRING, 3)}));
  auto source = Open("Two");
  Record r(source->Layout().RecordSize());
  source->InitRecord(r.data());
  // Four different bytes, so a value stored in the wrong byte order could not compare equal.
  const std::int32_t id = 0x01020304;
  source->Layout().PutField(1, r.data(), &id);
  source->Layout().PutField(2, r.data(), "ab");
  source->AppendRecord(r.data());
  // The stored record with its RecordID and hash (a remote insert answers
  // with the position only).
  ASSERT_EQ(source->GetCurrentRecord(r.data()), 0);

  const Bytes stream = Save(*source, kStreamValues);
  // Header: digest, version, count; entries: type, size (2), decimals,
  // name length, name.
  const std::size_t header = 16 + 8 + 2 + (1 + 2 + 1 + 1 + 2) + (1 + 2 + 1 + 1 + 3);
  // The header is 16 + 8 + 2 + 7 + 8 = 41 bytes. Each value follows one leading byte: 1 + 4 for
  // Id, and 1 + 4 for Tag, whose 3 characters carry a terminator. The whole stream is 51 bytes.
  ASSERT_EQ(stream.size(), header + (1 + 4) + (1 + 4));
  EXPECT_EQ(0, std::memcmp(stream.data(), engine_.SignatureDigest().data(), 16));
  EXPECT_EQ(DecodeFixed64(stream.data() + 16), 43100u);
  EXPECT_EQ(DecodeFixed16(stream.data() + 24), 2);
  // The first field entry starts at 26: type at 26, size at 27 and 28, decimals at 29, name length
  // at 30, and the name from 31.
  EXPECT_EQ(stream[26], dtINTEGER);
  EXPECT_EQ(DecodeFixed16(stream.data() + 27), 4);
  EXPECT_EQ(std::string(stream.begin() + 31, stream.begin() + 33), "Id");
  // The leading byte is 1 when a value follows. Id's flag is at 41 and its value at 42; Tag's flag
  // is at 46 and its text at 47, which is header + 6.
  EXPECT_EQ(stream[header], 1);
  EXPECT_EQ(DecodeInt32(stream.data() + header + 1), id);
  EXPECT_EQ(std::string(stream.begin() + header + 6, stream.begin() + header + 9), std::string("ab\0", 3));

  // Mode 1 adds the identity: number, RecordID, hash, status.
  const Bytes with_identity = Save(*source, kStreamRecords);
  // The identity is 25 bytes and stands before the record's values: number at header, RecordID at
  // header + 4, hash at header + 8 and status at header + 24.
  ASSERT_EQ(with_identity.size(), stream.size() + 4 + 4 + 16 + 1);
  EXPECT_EQ(DecodeInt32(with_identity.data() + header), 1);
  EXPECT_EQ(DecodeInt32(with_identity.data() + header + 4), TRecordLayout::GetRecordID(r.data()));
  EXPECT_EQ(0, std::memcmp(with_identity.data() + header + 8, r.data() + kRecordHashOffset, 16));

  // Loaded into empty tables of the same fields: mode 0 gives a new
  // RecordID, mode 1 keeps it.
  for (const std::uint8_t mode : {kStreamValues, kStreamRecords}) {
    const std::string name = "Copy" + std::to_string(mode);
    CreateTable(name, Numbered({Field("Id", dtINTEGER), Field("Tag", dtSTRING, 3)}));
    auto copy = Open(name);
    // The copy's RecordIDs start later than the source's.
    Record filler(copy->Layout().RecordSize());
    // A fresh table numbers its RecordIDs from 1, as the source did. Without these appended and
    // deleted records the ID mode 0 assigns would equal the source's, and the EXPECT_NE below
    // could not tell a new ID from a kept one.
    for (int i = 0; i < 5; ++i) {
      copy->InitRecord(filler.data());
      copy->AppendRecord(filler.data());
      // DeleteRecord works from the buffer of the current record, so the record is first selected
      // for change and then read into the buffer.
      copy->SetCurrentRecordForChange(copy->PhysicalRecordNumber());
      ASSERT_EQ(copy->GetCurrentRecord(filler.data()), 0);
      copy->DeleteRecord(filler.data());
    }
    Load(*copy, mode == kStreamValues ? stream : with_identity, mode);
    const std::vector<Record> records = Physical(*copy);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Value<std::int32_t>(*copy, records[0], 1), id);
    EXPECT_EQ(Text(*copy, records[0], "Tag"), "ab");
    if (mode == kStreamValues) {
      EXPECT_NE(TRecordLayout::GetRecordID(records[0].data()), TRecordLayout::GetRecordID(r.data()));
    } else {
      EXPECT_EQ(TRecordLayout::GetRecordID(records[0].data()), TRecordLayout::GetRecordID(r.data()));
      EXPECT_EQ(0, std::memcmp(records[0].data() + kRecordHashOffset, r.data() + kRecordHashOffset, 16));
    }
  }
}

// Fields are matched by name and without regard to case ("count", "NAME"), not by position. Each
// mode loads into a reordered table with other types, and that table is then saved and loaded into
// the source's layout, so every conversion runs in both directions.
TEST_F(TableStreamTest, RoundTripsBetweenTablesOfOtherFieldOrderAndTypes) {
  auto source = MakeSource(Rows());
  for (const std::uint8_t mode : {kStreamValues, kStreamRecords}) {
    SCOPED_TRACE(int{mode});
    const std::string name = "Dst" + std::to_string(mode);
    // Another order; Count as a 64-bit integer, Ratio as BCD, a longer
    // Name, and a field of its own with a default.
    auto fields = Numbered({Field("Born", dtDATE), Field("Notes", dtBLOB, 0, stMEMO),
                            Field("Extra", dtINTEGER), Field("Ratio", dtBCD),
                            Field("count", dtLARGEINT), Field("NAME", dtSTRING, 40)});
    fields[2].Default = "7";
    fields[3].Decimals = 2;
    CreateTable(name, fields);
    auto dest = Open(name);
    Load(*dest, Save(*source, mode), mode);

    std::vector<Record> records = Physical(*dest);
    const std::vector<TRow> rows = Rows();
    ASSERT_EQ(records.size(), rows.size());
    const std::vector<Record> sources = Physical(*source);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Record& r = records[i];
      EXPECT_EQ(Text(*dest, r, "NAME"), rows[i].Name);
      // The negative count, -20, also shows that widening to 64 bits keeps the sign.
      EXPECT_EQ(Value<std::int64_t>(*dest, r, 5), rows[i].Count);
      Currency ratio = 0;
      // The BCD value starts one byte after the field's Offset, past the leading flag byte.
      // Currency counts ten-thousandths, so 2.25 has to come out as 22500 and -1.75 as -17500.
      ASSERT_TRUE(TryBCDToCurrValue(r.data() + dest->Layout().GetFieldDefinitionByPos(4)->Offset + 1, ratio));
      EXPECT_EQ(ratio, static_cast<Currency>(rows[i].Ratio * 10000));
      EXPECT_EQ(Blob(*dest, r, 2), rows[i].Notes);
      EXPECT_EQ(Value<std::int32_t>(*dest, r, 1), rows[i].Born);
      EXPECT_EQ(Value<std::int32_t>(*dest, r, 3), 7) << "a field the stream lacks keeps its default";
      if (mode == kStreamRecords) {
        // Index i means the same row on both sides because both lists are in physical order and
        // the load appends in stream order.
        EXPECT_EQ(TRecordLayout::GetRecordID(r.data()), TRecordLayout::GetRecordID(sources[i].data()));
      }
    }
    // And back again into the source's layout, through the conversions.
    CreateTable("Back" + std::to_string(mode),
                Numbered({Field("Name", dtSTRING, 20), Field("Count", dtINTEGER),
                          Field("Ratio", dtFLOAT), Field("Notes", dtBLOB, 0, stMEMO),
                          Field("Born", dtDATE), Field("Extra", dtINTEGER)}));
    // Back declares Extra without a default, so the 7 expected below can only have come through
    // the stream. The save uses mode 0 in both passes, which leaves the identity out of this
    // second trip.
    auto back = Open("Back" + std::to_string(mode));
    Load(*back, Save(*dest, kStreamValues), kStreamValues);
    std::vector<Record> again = Physical(*back);
    ASSERT_EQ(again.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(Text(*back, again[i], "Name"), rows[i].Name);
      EXPECT_EQ(Value<std::int32_t>(*back, again[i], 2), rows[i].Count);
      EXPECT_EQ(Value<double>(*back, again[i], 3), rows[i].Ratio);
      EXPECT_EQ(Blob(*back, again[i], 4), rows[i].Notes);
      EXPECT_EQ(Value<std::int32_t>(*back, again[i], 6), 7);
      // Back's fields differ in order and type from those of the table that wrote the stream, so
      // the stored hash has to belong to the converted record. Computing it again from the loaded
      // record checks that.
      const TMD5Digest hash = back->CalcRecordHash(again[i].data());
      EXPECT_EQ(0, std::memcmp(again[i].data() + kRecordHashOffset, hash.data(), 16));
    }
  }
}

// Loads a stream with one unusable RecordID and one wrong hash into a table that already holds the
// stream's other RecordIDs, then looks at the IDs and hashes that were stored.
TEST_F(TableStreamTest, ModeOneGivesAZeroOrTakenRecordIDAFreshOneAndStoresTheTrueHash) {
  auto source = MakeSource(Rows());
  Bytes stream = Save(*source, kStreamRecords);
  // The first record's identity follows the header (signature, version,
  // field count) and the five field definitions: RecordID 0, hash damaged.
  const std::size_t identity = 16 + 8 + 2 + (5 * 5 + 4 + 5 + 5 + 5 + 4);
  // The identity starts at 26 + 25 + 23 = 74, so the RecordID is at 78 and the hash at 82. Finding
  // the known ID 1 there proves the offset before anything is overwritten.
  ASSERT_EQ(DecodeInt32(stream.data() + identity + 4), 1);
  EncodeInt32(stream.data() + identity + 4, 0);
  stream[identity + 8] ^= 0x5A;
  // Dst already holds RecordIDs 1 .. 3.
  CreateTable("Dst", Numbered({Field("Name", dtSTRING, 20), Field("Count", dtINTEGER),
                               Field("Ratio", dtFLOAT), Field("Notes", dtBLOB, 0, stMEMO),
                               Field("Born", dtDATE)}));
  {
    auto dest = Open("Dst");
    Load(*dest, Save(*source, kStreamValues), kStreamValues);
    // The first load took RecordIDs 1, 2 and 3. Here the first record carries 0 and gets 4; the
    // other two carry 2 and 3, which are taken, and get 5 and 6.
    Load(*dest, stream, kStreamRecords);
    std::vector<std::int32_t> ids;
    for (const Record& r : Physical(*dest)) {
      ids.push_back(TRecordLayout::GetRecordID(r.data()));
      const TMD5Digest hash = dest->CalcRecordHash(r.data());
      EXPECT_EQ(0, std::memcmp(r.data() + kRecordHashOffset, hash.data(), 16));
    }
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  }
  // Opened only after the block above has destroyed dest, since this cursor asks for the table
  // exclusively.
  std::unique_ptr<TCursorInterface> verifier(NewCursor("Dst", true));
  EXPECT_TRUE(verifier->RepairTable(true, false, false, false, false, false));
}

// Saves through a cursor with an index and a lower bound set, and expects just the records that
// cursor shows, in its order.
TEST_F(TableStreamTest, ModeOneFollowsTheCursorsOrderRangeAndFilter) {
  auto source = MakeSource(Rows());
  // Primary index order: alpha, beta, gamma; a range from "beta".
  source->SetIndexPos(0);
  Record low(source->Layout().RecordSize());
  source->InitRecord(low.data());
  source->Layout().PutField(1, low.data(), "beta");
  // The bound is a record buffer with its key field filled, followed by the number of key fields
  // used. A null buffer with a count of 0 leaves the upper end open, so "beta" and "gamma" are in
  // range and "alpha" is not.
  source->SetRange(false, low.data(), 1, nullptr, 0);
  const Bytes stream = Save(*source, kStreamRecords);
  CreateTable("Part2", Numbered({Field("Name", dtSTRING, 20), Field("Count", dtINTEGER),
                                 Field("Ratio", dtFLOAT), Field("Notes", dtBLOB, 0, stMEMO),
                                 Field("Born", dtDATE)}));
  auto full = Open("Part2");
  Load(*full, stream, kStreamRecords);
  const std::vector<Record> records = Physical(*full);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Text(*full, records[0], "Name"), "beta");
  EXPECT_EQ(Text(*full, records[1], "Name"), "gamma");
}

// A load leaves the loading cursor as its caller set it up: its index,
// range and filter show the loaded records as any others.
TEST_F(TableStreamTest, ALoadKeepsTheCursorsIndexRangeAndFilter) {
  auto source = MakeSource(Rows());
  const Bytes stream = Save(*source, kStreamValues);
  TIndexSlots indexes{};
  // Only slot 1 is filled, and the count of 1 covers it; this table has no primary index of its
  // own. The load has to leave IndexPos at this slot.
  indexes[1] = Index("ByCount", {2});
  CreateTable("Dest",
              Numbered({Field("Name", dtSTRING, 20), Field("Count", dtINTEGER), Field("Ratio", dtFLOAT),
                        Field("Notes", dtBLOB, 0, stMEMO), Field("Born", dtDATE)}),
              1, indexes);
  auto dest = Open("Dest");
  dest->SetIndexName("ByCount");
  Record low(dest->Layout().RecordSize(), 0);
  const std::int32_t from = 0;
  dest->Layout().PutField(2, low.data(), &from);
  dest->SetRange(false, low.data(), 1, nullptr, 0);
  TAddFilterParams params;
  params.FilterExpr = "Name <> 'gamma'";
  // AddFilter only registers the filter; it takes effect with ActivateFilter. The pointer is kept
  // because DropFilter needs it below.
  TFilter* filter = dest->AddFilter(params);
  dest->ActivateFilter(filter);
  Load(*dest, stream, kStreamValues);
  EXPECT_EQ(dest->IndexPos(), 1);
  EXPECT_TRUE(dest->RangeInEffect());
  EXPECT_TRUE(dest->FiltersInEffect());
  // The counts are 1, -20 and 300 with a range from 0. That leaves alpha and gamma, and the filter
  // takes gamma out. Dropping the filter gives 2, and resetting the range gives all 3, which shows
  // that the hidden records were loaded too.
  EXPECT_EQ(dest->RecordCount(), 1);  // alpha: beta is below the range, gamma filtered
  dest->DropFilter(filter);
  EXPECT_EQ(dest->RecordCount(), 2);
  dest->ResetRange();
  EXPECT_EQ(dest->RecordCount(), 3);
}

TEST_F(TableStreamTest, AFieldTheTableLacksIsRefusedWith9985) {
  auto source = MakeSource(Rows());
  CreateTable("Narrow", Numbered({Field("Name", dtSTRING, 20), Field("Count", dtINTEGER)}));
  auto dest = Open("Narrow");
  std::string message;
  // Ratio is the first field in the stream's order that Narrow lacks, so it is the one the message
  // names. Name and Count do match, yet no record goes in.
  EXPECT_EQ(CodeOf([&] { Load(*dest, Save(*source, kStreamValues), kStreamValues); }, &message),
            VEDRIX_OUTOFRANGE);
  EXPECT_NE(message.find("Ratio"), std::string::npos) << message;
  EXPECT_EQ(dest->TotalRecordCount(), 0);
}

TEST_F(TableStreamTest, SignatureRulesAndAnEmptyBuffer) {
  auto source = MakeSource(Rows());
  Bytes stream = Save(*source, kStreamRecords);
  CreateTable("Sig", Numbered({Field("Name", dtSTRING, 20), Field("Count", dtINTEGER),
                               Field("Ratio", dtFLOAT), Field("Notes", dtBLOB, 0, stMEMO),
                               Field("Born", dtDATE)}));
  // Exclusive because the test empties the table between loads; the truncation and byte flip tests
  // open theirs the same way for the same use.
  auto dest = Open("Sig", true);

  // Written under "VEDRIX_SIG", read by an engine with another signature.
  engine_.SetSignature("OTHER_SIG");
  // The load succeeds although the engine's own signature now differs, so a digest of the default
  // signature is accepted as well.
  Load(*dest, stream, kStreamRecords);
  EXPECT_EQ(dest->TotalRecordCount(), 3);

  // A digest of neither signature.
  dest->EmptyTable();
  // Byte 3 lies within the 16 digest bytes. One changed bit makes the digest match neither
  // signature, while the rest of the stream stays valid.
  stream[3] ^= 0x40;
  std::string message;
  EXPECT_EQ(CodeOf([&] { Load(*dest, stream, kStreamRecords); }, &message), VEDRIX_LOADSTREAMERROR);
  EXPECT_NE(message.find("Invalid signature in stream data"), std::string::npos) << message;
  // The engine is shared with the rest of the fixture, so its signature is put back before the
  // test goes on.
  engine_.SetSignature(std::string(kDefaultSignature));

  // An empty buffer changes nothing and reports 100.
  std::vector<std::uint16_t> progress;
  // The lambda captures nothing so that it can serve as a plain callback; the vector reaches it
  // through the data pointer given at registration.
  dest->SetProgressCallback(&progress, [](void* data, std::uint16_t percent) {
    static_cast<std::vector<std::uint16_t>*>(data)->push_back(percent);
  });
  dest->LoadFromStream(nullptr, 0, kStreamRecords, false, false);
  EXPECT_EQ(dest->TotalRecordCount(), 0);
  // Exactly one call is expected: 100 once, with no steps before it.
  EXPECT_EQ(progress, std::vector<std::uint16_t>{100});
}

// A stream of an older engine: version 40100 keeps DataSize in one byte and
// writes no record hash; mode 1 then computes the hash.
TEST_F(TableStreamTest, OlderStreamVersionsHaveOneByteSizesAndNoHash) {
  CreateTable("Old", Numbered({Field("Id", dtINTEGER), Field("Tag", dtSTRING, 3)}));
  auto dest = Open("Old");
  // The stream is put together by hand, as Save writes the current version only. The digest still
  // has to match the engine's, because the signature is checked for old versions too.
  const TMD5Digest signature = engine_.SignatureDigest();
  Bytes stream(signature.begin(), signature.end());
  auto put = [&](std::initializer_list<std::uint8_t> bytes) { stream.insert(stream.end(), bytes); };
  Bytes version(8);
  EncodeFixed64(version.data(), 40100);
  stream.insert(stream.end(), version.begin(), version.end());
  put({2, 0});
  // Type, one size byte, decimals, name length, name: 6 bytes here, where the current layout takes
  // 7 for the same field.
  put({dtINTEGER, 4, 0, 2, 'I', 'd'});
  put({dtSTRING, 4, 0, 3, 'T', 'a', 'g'});
  // Record 9, RecordID 77, status 0; Id 5, Tag "xy".
  put({9, 0, 0, 0, 77, 0, 0, 0, 0});
  // Each value follows its leading 1. Tag fills its whole size of 4, so "xy" is padded with two
  // zeros. The identity before it is 9 bytes, 4 + 4 + 1, as the 16 hash bytes are absent.
  put({1, 5, 0, 0, 0, 1, 'x', 'y', 0, 0});
  Load(*dest, stream, kStreamRecords);
  const std::vector<Record> records = Physical(*dest);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(TRecordLayout::GetRecordID(records[0].data()), 77);
  EXPECT_EQ(Text(*dest, records[0], "Tag"), "xy");
  const TMD5Digest hash = dest->CalcRecordHash(records[0].data());
  EXPECT_EQ(0, std::memcmp(records[0].data() + kRecordHashOffset, hash.data(), 16));
}

// Every cut of a small stream: a cut at a record boundary loads the whole
// records before it; any other is refused with 11312 (and the records before
// the cut stay); nothing reads beyond the buffer (the sanitizers watch).
TEST_F(TableStreamTest, EveryTruncationIsRefusedOrEndsAtARecord) {
  // Two short rows keep the stream small enough to try every cut. One memo has 3 bytes and the
  // other is null, so both forms of a memo are cut through.
  auto source = MakeSource({{"a", 1, 1.5, "xyz", 1}, {"bb", 2, 2.5, "", 2}});
  CreateTable("Cut", Numbered({Field("Name", dtSTRING, 20), Field("Count", dtINTEGER),
                               Field("Ratio", dtFLOAT), Field("Notes", dtBLOB, 0, stMEMO),
                               Field("Born", dtDATE)}));
  auto dest = Open("Cut", true);
  for (const std::uint8_t mode : {kStreamValues, kStreamRecords}) {
    const Bytes stream = Save(*source, mode);
    // Field entries: 5 names of 4, 5, 5, 5, 4 characters.
    const std::size_t header = 26 + 5 * 5 + 4 + 5 + 5 + 5 + 4;
    const std::size_t identity = mode == kStreamRecords ? 25 : 0;
    const std::size_t values = (1 + 21) + (1 + 4) + (1 + 8) + 1 + (1 + 4);
    const std::size_t first = header + identity + values + 4 + 3;
    // In mode 0 the header is 74 bytes and the fixed part of a record 42; the first record adds a
    // 4-byte length and 3 memo bytes, so it ends at 123 and the stream at 165. With 25 identity
    // bytes per record, mode 1 gives 148 and 215. A wrong sum stops here, before it could misplace
    // the boundaries below.
    ASSERT_EQ(stream.size(), first + identity + values);
    // Starts at 1 because an empty buffer is a case of its own that is accepted.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
      SCOPED_TRACE(cut);
      dest->EmptyTable();
      // A copy of exactly `cut` bytes, so that reading past it is caught.
      std::unique_ptr<std::uint8_t[]> part(new std::uint8_t[cut]);
      std::memcpy(part.get(), stream.data(), cut);
      std::string message;
      const std::int32_t code = CodeOf(
          [&] { dest->LoadFromStream(part.get(), static_cast<std::int32_t>(cut), mode, false, false); },
          &message);
      // Only two cuts leave a well-formed stream: after the header, with no record, and after the
      // first record. The record layout has no end mark or total count, so a loader cannot tell
      // that more was meant to follow.
      const bool boundary = cut == header || cut == first;
      if (boundary) {
        EXPECT_EQ(code, 0) << message;
      } else {
        EXPECT_EQ(code, VEDRIX_LOADSTREAMERROR) << message;
      }
      // Holds for refused cuts as well: once the first record is complete it stays, and the
      // partial second one adds nothing.
      EXPECT_EQ(dest->TotalRecordCount(), cut >= first ? 1 : 0);
      // At header + identity the identity is complete and the first value is what is missing, so
      // the upper end is excluded.
      if (mode == kStreamRecords && cut > header && cut < header + identity) {
        EXPECT_NE(message.find("Invalid record identity in stream data"), std::string::npos) << message;
      }
    }
  }
}

TEST_F(TableStreamTest, RandomByteFlipsNeverReadOutOfBounds) {
  auto source = MakeSource(Rows());
  CreateTable("Flip", Numbered({Field("Name", dtSTRING, 20), Field("Count", dtINTEGER),
                                Field("Ratio", dtFLOAT), Field("Notes", dtBLOB, 0, stMEMO),
                                Field("Born", dtDATE)}));
  auto dest = Open("Flip", true);
  const int rounds = vedrix::test::LongTestsWanted() ? 5000 : 300;
  // The fixed seed makes a failing round repeat on the next run. Both modes draw from the same
  // sequence, so changing the number of rounds changes the damage mode 1 sees.
  std::mt19937 random(20261212);
  for (const std::uint8_t mode : {kStreamValues, kStreamRecords}) {
    const Bytes stream = Save(*source, mode);
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
      Bytes damaged = stream;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int f = 0; f < flips; ++f) {
        // The mask is between 1 and 255, never 0, so each flip changes its byte. Two flips of the
        // same byte may still cancel out.
        damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
      }
      dest->EmptyTable();
      // A heap copy of exactly the stream's size, so that a read past the end leaves the
      // allocation and a sanitizer can report it.
      std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[damaged.size()]);
      std::memcpy(exact.get(), damaged.data(), damaged.size());
      const std::int32_t code = CodeOf([&] {
        dest->LoadFromStream(exact.get(), static_cast<std::int32_t>(damaged.size()), mode, false, false);
      });
      // Not every round has to fail: a flip inside a name's text, for example, may still give a
      // valid record. For that reason only a count above zero is asked for, once per mode.
      if (code != 0) ++refused;
      // Whatever went in is a table that still reads.
      EXPECT_NO_THROW(Physical(*dest));
    }
    EXPECT_GT(refused, 0);
  }
}

// Values no read of their field can take (the kind verify reports as
// "Invalid value in field ...") are refused by every load, in each mode and
// for an insert and an update of mode 2, naming the field; nothing of the
// record goes in, and the tables verify clean afterwards.
TEST_F(TableStreamTest, ValuesVerifyWouldCallDamagedAreRefusedByEveryLoad) {
  const auto fields = [] {
    return Numbered({Field("Name", dtSTRING, 8), Field("Stamp", dtTIMESTAMP), Field("Clock", dtTIME),
                     Field("Day", dtDATE), Field("Rate", dtFLOAT)});
  };
  TIndexSlots indexes{};
  indexes[0] = Index("", {1}, true);
  CreateTable("Kinds", fields(), 0, indexes);
  CreateTable("Dest", fields(), 0, indexes);
  // The good values double as search patterns for patched below, so each one's bytes must not turn
  // up earlier in the stream than the value itself.
  const double stamp = 63800000123.0;
  const std::int32_t clock = 45296789;
  const std::int32_t day = 738123;
  const double rate = 1234.5;
  Bytes values_stream;
  Bytes records_stream;
  Record stored;
  {
    auto source = Open("Kinds");
    Record r(source->Layout().RecordSize());
    source->InitRecord(r.data());
    source->Layout().PutField(1, r.data(), "keep");
    source->Layout().PutField(2, r.data(), &stamp);
    source->Layout().PutField(3, r.data(), &clock);
    source->Layout().PutField(4, r.data(), &day);
    source->Layout().PutField(5, r.data(), &rate);
    source->AppendRecord(r.data());
    values_stream = Save(*source, kStreamValues);
    records_stream = Save(*source, kStreamRecords);
    stored = Physical(*source).at(0);
  }
  const auto bytes_of = [](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return Bytes(b, b + n);
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double negative = -1.0;
  // Finite, so a check for NaN and infinity alone would let it through; it has to fail on its
  // range.
  const double far = 1e300;
  const std::int32_t before_midnight = -1;
  // 24 * 60 * 60 * 1000, the first number past the last millisecond of a day.
  const std::int32_t after_midnight = 86400000;
  const std::int32_t no_day = 0;
  struct TCase {
    const char* Field;
    Bytes Good;
    Bytes Bad;
  };
  const std::vector<TCase> cases = {
      {"Stamp", bytes_of(&stamp, 8), bytes_of(&nan, 8)},
      {"Stamp", bytes_of(&stamp, 8), bytes_of(&negative, 8)},
      {"Stamp", bytes_of(&stamp, 8), bytes_of(&far, 8)},
      {"Clock", bytes_of(&clock, 4), bytes_of(&before_midnight, 4)},
      {"Clock", bytes_of(&clock, 4), bytes_of(&after_midnight, 4)},
      {"Day", bytes_of(&day, 4), bytes_of(&no_day, 4)},
      {"Rate", bytes_of(&rate, 8), bytes_of(&inf, 8)},
  };
  // Header: digest, version, field count, and per field type, size (2),
  // decimals, name length and name.
  std::size_t header = 16 + 8 + 2;
  // Five fixed bytes per entry plus the name: 26 + 25 + 21 = 72. A records stream has the first
  // record's number at this offset.
  for (const char* name : {"Name", "Stamp", "Clock", "Day", "Rate"}) header += 5 + std::strlen(name);
  // Finds the value by its bytes rather than by an offset and overwrites it in place. Good and bad
  // have the same length, so everything after the value keeps its position and the value itself is
  // the only damage. The copy taken by value leaves the original stream intact for the next case.
  const auto patched = [](Bytes stream, const Bytes& good, const Bytes& bad) {
    const auto at = std::search(stream.begin(), stream.end(), good.begin(), good.end());
    EXPECT_NE(at, stream.end());
    if (at != stream.end()) std::copy(bad.begin(), bad.end(), at);
    return stream;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field);
    for (int kind = 0; kind < 4; ++kind) {
      SCOPED_TRACE(kind == 0 ? "mode 0" : kind == 1 ? "mode 1" : kind == 2 ? "mode 2 insert" : "mode 2 update");
      Bytes stream = patched(kind == 0 ? values_stream : records_stream, c.Good, c.Bad);
      // Mode 2: record number 0 inserts, the source's own number updates it.
      if (kind == 2) EncodeInt32(stream.data() + header, 0);
      const std::uint8_t mode = kind == 0 ? kStreamValues : kind == 1 ? kStreamRecords : kStreamChanges;
      {
        auto target = Open(kind == 3 ? "Kinds" : "Dest");
        std::int32_t code = 0;
        std::string message;
        std::string field;
        // Caught here rather than through CodeOf because the test also needs the field name the
        // exception carries.
        try {
          Load(*target, stream, mode);
        } catch (const EVEDRIXEngineError& e) {
          code = e.ErrorCode();
          message = e.what();
          field = e.ErrorFieldName();
        }
        EXPECT_EQ(code, VEDRIX_LOADSTREAMERROR) << message;
        EXPECT_NE(message.find("Invalid data value in stream data"), std::string::npos) << message;
        // The error names the field (a remote error carries its message).
        if (!Remote()) {
          EXPECT_EQ(field, c.Field);
        }
        const std::vector<Record> records = Physical(*target);
        if (kind == 3) {
          ASSERT_EQ(records.size(), 1u);
          // Compares the whole record, hash and identity included, so an update that changed some
          // fields before it was refused would show.
          EXPECT_EQ(0, std::memcmp(records[0].data(), stored.data(), stored.size()));
        } else {
          EXPECT_TRUE(records.empty());
        }
      }
      // Runs after target has gone out of scope, since both tables are opened exclusively. Both
      // are verified after every case, so the first load that leaves damage behind is the one
      // reported.
      for (const char* table : {"Kinds", "Dest"}) {
        std::unique_ptr<TCursorInterface> verifier(NewCursor(table, true));
        EXPECT_TRUE(verifier->RepairTable(true, false, false, false, false, false)) << table;
      }
    }
  }
}

// Positions one cursor on another's current record, first where the record exists, then after it
// was deleted, and last from a cursor that has no current record.
TEST_F(TableStreamTest, SetToDataCursorFindsTheSameRecordOrRaises8710) {
  auto source = MakeSource(Rows());
  auto other = Open("Src");
  Record r(source->Layout().RecordSize());
  source->SetIndexPos(0);
  source->SetToBegin();
  source->GetNextRecord(r.data());
  source->GetNextRecord(r.data());  // beta
  // A remote cursor switches between named indexes only: physical order
  // is the local cursor's.
  std::vector<std::uint8_t> orders = {0};
  if (!Remote()) orders.push_back(kPhysicalOrder);
  for (const std::uint8_t order : orders) {
    SCOPED_TRACE(int{order});
    other->SetIndexPos(order);
    other->SetToBegin();
    // The source stays on the primary index in each pass, so with physical order the two cursors
    // differ in order and still have to meet on the same record.
    other->SetToCursor(*source);
    Record found(other->Layout().RecordSize());
    ASSERT_EQ(other->GetCurrentRecord(found.data()), 0);
    EXPECT_EQ(Text(*other, found, "Name"), "beta");
  }
  // The record is gone.
  source->SetCurrentRecordForChange(source->PhysicalRecordNumber());
  Record current(source->Layout().RecordSize());
  source->GetCurrentRecord(current.data());
  auto third = Open("Src");
  third->SetIndexPos(0);
  third->SetToBegin();
  third->GetNextRecord(r.data());
  third->GetNextRecord(r.data());  // beta as well
  // The delete comes after third was placed on beta, so third now refers to a record that no
  // longer exists. A new cursor, fourth, then has nothing to find.
  source->DeleteRecord(current.data());
  auto fourth = Open("Src");
  EXPECT_EQ(CodeOf([&] { fourth->SetToCursor(*third); }), VEDRIX_RECNOTFOUND);
  // A cursor without a current record has none to give.
  CreateTable("Empty", Numbered({Field("Name", dtSTRING, 20)}));
  auto empty = Open("Empty");
  // In an empty table this leaves the cursor before any record, so there is no position to hand
  // over.
  empty->SetToBegin();
  EXPECT_EQ(CodeOf([&] { other->SetToCursor(*empty); }), VEDRIX_RECNOTFOUND);
}

}  // namespace
}  // namespace vedrix
