// BLOB access through the cursor: open, read, write, truncate and free;
// values written by record changes read back equal across block boundaries,
// with and without compression; chains stay with their record slots; a
// failed change leaves the BLOB file as it was; damaged chains are refused.
#include <cstring>
#include <fstream>
#include <numeric>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/core/data_table.h"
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
using Record = std::vector<std::uint8_t>;

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

// Docs: 1 Name (string 20, unique primary key), 2 Body (binary BLOB),
// 3 Packed (binary BLOB stored compressed). BLOB blocks of 64 bytes (46 of
// data) so that small values span several blocks.
class BlobAccessTest : public CursorTest {
 protected:
  static constexpr std::uint16_t kBody = 2;
  static constexpr std::uint16_t kPacked = 3;

  void SetUp() override {
    std::vector<TFieldDefinition> fields = Numbered(
        {Field("Name", dtSTRING, 20), Field("Body", dtBLOB, 0, stGRAPHIC),
         Field("Packed", dtBLOB, 0, stGRAPHIC)});
    fields[2].Compression = 6;
    TIndexSlots indexes{};
    indexes[0] = Index("", {1}, true);
    TTableParams params;
    params.BlobBlockSize = 64;
    CreateTable("Docs", fields, 0, indexes, params);
    cursor_.reset(NewCursor("Docs"));
    cursor_->OpenCursor();
  }

  Record Make(const std::string& name) {
    Record r(cursor_->Layout().RecordSize(), 0);
    cursor_->InitRecord(r.data());
    cursor_->Layout().PutField(1, r.data(), name.c_str());
    return r;
  }
  void SetBlob(Record& r, std::uint16_t field, const std::vector<std::uint8_t>& value) {
    cursor_->OpenBlob(field, r.data(), 2);
    cursor_->TruncateBlob(field, r.data(), 0);
    cursor_->PutBlob(field, r.data(), 0, value.data(), static_cast<std::int32_t>(value.size()));
  }
  std::vector<std::uint8_t> ReadBlob(Record& r, std::uint16_t field) {
    const std::int32_t size = cursor_->OpenBlob(field, r.data(), 1);
    std::vector<std::uint8_t> value(static_cast<std::size_t>(size));
    EXPECT_EQ(cursor_->GetBlob(field, r.data(), 0, value.data(), size), size);
    cursor_->FreeBlob(field, r.data());
    return value;
  }
  Record Current(std::int32_t number) {
    cursor_->SetCurrentRecordForChange(number);
    Record r(cursor_->Layout().RecordSize(), 0);
    cursor_->BeginEdit(r.data(), false);
    return r;
  }
  std::int32_t FirstBlock(const Record& r, std::uint16_t field) {
    return DecodeInt32(r.data() + cursor_->Layout().GetFieldDefinitionByPos(field)->Offset + 1);
  }
  // The BLOB file's header as the cursor's table holds it. A remote
  // cursor's table is the server's: a shared one is read through a local
  // twin, an exclusive one (which no twin may open) from the file, which
  // holds it after a forced flush.
  TBlobHeader BlobHeader() {
    TBlobHeader h;
    if (!Remote()) {
      Local(*cursor_).DataTable()->Headers().GetBlobHeader(h);
    } else if (cursor_->Exclusive()) {
      const std::string bytes = FileBytes(FilePath("Docs.blb"));
      h.DecodeFrom(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    } else {
      TLocalDataCursor& twin = LocalTwin(*cursor_);
      const cursor_testing::TReadHold hold(*twin.DataTable());
      twin.DataTable()->Headers().GetBlobHeader(h);
    }
    return h;
  }
  // The open BLOB buffers and their invariants are the local cursor's own;
  // a remote cursor's buffers are its server cursor's.
  void ExpectOpenBlobs(std::int32_t count, const std::string& what = "") {
    if (!Remote()) {
      EXPECT_EQ(TLocalCursorTestAccess(Local(*cursor_)).OpenBlobCount(), count) << what;
    }
  }
  void ExpectBlobInvariants(const std::string& what = "") {
    if (!Remote()) {
      EXPECT_EQ(TLocalCursorTestAccess(Local(*cursor_)).CheckBlobInvariants(), "") << what;
    }
  }

  std::unique_ptr<TCursorInterface> cursor_;
};

TEST_F(BlobAccessTest, ValuesOfEverySizeReadBackEqualWithAndWithoutCompression) {
  // 1 byte, one block exactly, across a boundary, 1 MB.
  const std::size_t sizes[] = {1, 46, 47, 1000, 1 << 20};
  std::uint32_t seed = 1;
  for (const std::size_t size : sizes) {
    const std::vector<std::uint8_t> plain = Pattern(size, seed++);
    const std::vector<std::uint8_t> packable = [&] {
      std::vector<std::uint8_t> v(size);
      std::iota(v.begin(), v.end(), 0);
      return v;
    }();
    Record r = Make("doc" + std::to_string(size));
    SetBlob(r, kBody, plain);
    SetBlob(r, kPacked, packable);
    cursor_->AppendRecord(r.data());
    ExpectOpenBlobs(0, "the change freed the buffers it wrote");
    ExpectBlobInvariants();
    EXPECT_EQ(r[cursor_->Layout().GetFieldDefinitionByPos(kBody)->Offset], 1);

    // Read back through a fresh cursor, from the files.
    std::unique_ptr<TCursorInterface> reader(NewCursor("Docs"));
    reader->OpenCursor();
    reader->SetCurrentRecordForChange(TRecordLayout::GetRecordNo(r.data()));
    Record stored(reader->Layout().RecordSize(), 0);
    reader->BeginEdit(stored.data(), false);
    for (const auto& [field, expected] : {std::pair{kBody, &plain}, std::pair{kPacked, &packable}}) {
      const std::int32_t got_size = reader->OpenBlob(field, stored.data(), 1);
      ASSERT_EQ(got_size, static_cast<std::int32_t>(size)) << size;
      std::vector<std::uint8_t> got(size);
      reader->GetBlob(field, stored.data(), 0, got.data(), got_size);
      EXPECT_EQ(got, *expected) << "size " << size << " field " << field;
      reader->FreeBlob(field, stored.data());
    }
  }
  // The compressible 1 MB value took far fewer blocks than its size.
  EXPECT_LT(BlobHeader().NextEndingBlock, 2 * (1 << 20) / 46);
}

TEST_F(BlobAccessTest, BufferOperationsFollowTheirModesAndUseCounts) {
  Record r = Make("a");
  EXPECT_EQ(cursor_->OpenBlob(kBody, r.data(), 2), 0);
  EXPECT_EQ(cursor_->OpenBlob(kBody, r.data(), 2), 0) << "second open: same buffer";
  ExpectOpenBlobs(1);
  ExpectBlobInvariants();
  const char text[] = "hello";
  cursor_->PutBlob(kBody, r.data(), 100, text, 5);
  EXPECT_EQ(cursor_->GetBlobSize(kBody, r.data()), 105);
  char out[10] = {};
  EXPECT_EQ(cursor_->GetBlob(kBody, r.data(), 100, out, 10), 5);
  EXPECT_EQ(std::string(out, 5), "hello");
  EXPECT_EQ(cursor_->GetBlob(kBody, r.data(), 105, out, 10), 0);
  cursor_->FreeBlob(kBody, r.data());
  EXPECT_TRUE(cursor_->ValidBlobHandle(kBody, r.data())) << "one use left";
  cursor_->TruncateBlob(kBody, r.data(), 0);
  EXPECT_EQ(r[cursor_->Layout().GetFieldDefinitionByPos(kBody)->Offset], 0) << "size 0 is null";
  cursor_->FreeBlob(kBody, r.data());
  EXPECT_FALSE(cursor_->ValidBlobHandle(kBody, r.data()));
  EXPECT_EQ(CodeOf([&] { cursor_->FreeBlob(kBody, r.data()); }), VEDRIX_INVALIDBLOBHANDLE);

  // A read-only open ignores writes.
  cursor_->OpenBlob(kBody, r.data(), 1);
  cursor_->PutBlob(kBody, r.data(), 0, text, 5);
  EXPECT_EQ(cursor_->GetBlobSize(kBody, r.data()), 0);
  cursor_->FreeBlob(kBody, r.data());

  // A negated handle of no buffer of this cursor is refused.
  std::unique_ptr<TCursorInterface> other(NewCursor("Docs"));
  other->OpenCursor();
  Record foreign = Make("b");
  other->OpenBlob(kBody, foreign.data(), 2);
  EXPECT_EQ(CodeOf([&] { cursor_->OpenBlob(kBody, foreign.data(), 1); }), VEDRIX_INVALIDBLOBOFFSET);
  EXPECT_EQ(CodeOf([&] { cursor_->GetBlobSize(kBody, foreign.data()); }), VEDRIX_INVALIDBLOBHANDLE);

  // At most 128 open BLOBs.
  std::vector<Record> many(129, Make("m"));
  for (int i = 0; i < 128; ++i) cursor_->OpenBlob(kBody, many[i].data(), 1);
  EXPECT_EQ(CodeOf([&] { cursor_->OpenBlob(kBody, many[128].data(), 1); }), VEDRIX_OPENBLOBLIMIT);
  if (!Remote()) {
    Local(*cursor_).FreeAllBlobs(true);  // the local cursor's own
  } else {
    for (int i = 0; i < 128; ++i) cursor_->FreeBlob(kBody, many[i].data());
  }
  ExpectOpenBlobs(0);
}

TEST_F(BlobAccessTest, ModifyRewritesTheRecordsOwnChainAndDeleteKeepsItForTheSlot) {
  Record r = Make("a");
  SetBlob(r, kBody, Pattern(46 * 4, 7));  // four blocks
  cursor_->AppendRecord(r.data());
  const std::int32_t chain = FirstBlock(r, kBody);
  const std::int32_t blocks = BlobHeader().NextEndingBlock;

  Record edit = Current(1);
  SetBlob(edit, kBody, Pattern(100, 8));
  cursor_->ModifyRecord(edit.data());
  EXPECT_EQ(FirstBlock(edit, kBody), chain);
  EXPECT_EQ(BlobHeader().NextEndingBlock, blocks) << "the shorter value reused the chain";
  Record again = Current(1);
  EXPECT_EQ(ReadBlob(again, kBody), Pattern(100, 8));

  // Delete: the chain stays with the slot; the next insert takes the slot
  // and writes its two-block value into the same chain.
  Record gone = Current(1);
  cursor_->DeleteRecord(gone.data());
  Record next = Make("b");
  SetBlob(next, kBody, Pattern(80, 9));
  cursor_->AppendRecord(next.data());
  EXPECT_EQ(TRecordLayout::GetRecordNo(next.data()), 1);
  EXPECT_EQ(FirstBlock(next, kBody), chain);
  EXPECT_EQ(BlobHeader().NextEndingBlock, blocks);
  Record back = Current(1);
  EXPECT_EQ(ReadBlob(back, kBody), Pattern(80, 9));

  // A null value in a slot with a chain reads as empty.
  Record gone2 = Current(1);
  cursor_->DeleteRecord(gone2.data());
  cursor_->AppendRecord(Make("c").data());
  Record empty = Current(1);
  EXPECT_EQ(FirstBlock(empty, kBody), chain);
  EXPECT_TRUE(ReadBlob(empty, kBody).empty());
}

// Another user rewrote the record's BLOB after this cursor read it: the
// stale chain in the edit buffer (which carries no record number) no longer
// matches, and the open takes the stored record's chain instead.
TEST_F(BlobAccessTest, AStaleEditBufferReadsTheValueAnotherUserStored) {
  Record r = Make("a");
  SetBlob(r, kBody, Pattern(46 * 3, 1));
  cursor_->AppendRecord(r.data());
  Record edit = Current(1);
  ASSERT_EQ(TRecordLayout::GetRecordNo(edit.data()), 0);

  std::unique_ptr<TCursorInterface> other(NewCursor("Docs"));
  other->OpenCursor();
  other->SetCurrentRecordForChange(1);
  Record theirs(other->Layout().RecordSize(), 0);
  other->BeginEdit(theirs.data(), false);
  const std::vector<std::uint8_t> value = Pattern(46 * 5, 2);
  other->OpenBlob(kBody, theirs.data(), 2);
  other->TruncateBlob(kBody, theirs.data(), 0);
  other->PutBlob(kBody, theirs.data(), 0, value.data(), static_cast<std::int32_t>(value.size()));
  other->ModifyRecord(theirs.data());

  EXPECT_EQ(ReadBlob(edit, kBody), value);
  // The buffer now refers to the stored chain: a later open reads it alike.
  EXPECT_EQ(ReadBlob(edit, kBody), value);
}

TEST_F(BlobAccessTest, AKeyViolationLeavesEveryFileAndTheBuffersAsTheyWere) {
  Record first = Make("same");
  SetBlob(first, kBody, Pattern(300, 1));
  cursor_->AppendRecord(first.data());
  // A second record whose unique key collides only at the index step is
  // refused before any block is written; force the late failure by an
  // exclusive cursor skipping the early check.
  cursor_.reset();
  cursor_.reset(NewCursor("Docs", true));
  cursor_->OpenCursor();
  cursor_->FlushBuffers(TCursorFlushOptions{.ForceFlush = true,
                                            .ForceDataHeader = true,
                                            .ForceIndexHeader = true,
                                            .ForceBlobHeader = true});
  const std::string data = FileBytes(FilePath("Docs.dat")), blob = FileBytes(FilePath("Docs.blb"));
  const TBlobHeader before = BlobHeader();
  Record dup = Make("same");
  SetBlob(dup, kBody, Pattern(500, 2));
  TCursorInterface::TAppendOptions options;
  options.SkipKeyChecks = true;
  EXPECT_EQ(CodeOf([&] { cursor_->AppendRecord(dup.data(), options); }), VEDRIX_KEYVIOL);
  EXPECT_EQ(cursor_->GetBlobSize(kBody, dup.data()), 500) << "the value is still open";
  ExpectBlobInvariants("the failed change wrote nothing it keeps");
  cursor_->FlushBuffers(TCursorFlushOptions{.ForceFlush = true});
  EXPECT_EQ(BlobHeader().NextEndingBlock, before.NextEndingBlock);
  EXPECT_EQ(BlobHeader().NextFreeBlock, before.NextFreeBlock);
  EXPECT_EQ(FileBytes(FilePath("Docs.dat")), data);
  EXPECT_EQ(FileBytes(FilePath("Docs.blb")), blob);

  // The same value under a free key now goes in, from the kept buffer.
  cursor_->Layout().PutField(1, dup.data(), "other");
  cursor_->AppendRecord(dup.data());
  Record back = Current(TRecordLayout::GetRecordNo(dup.data()));
  EXPECT_EQ(ReadBlob(back, kBody), Pattern(500, 2));
}

// A BLOB file that cannot grow (table full) stops a write halfway through
// its chain: the change fails and the files, the BLOB counters and the
// buffer stay as they were, on a shared and on an exclusive cursor.
TEST_F(BlobAccessTest, ATableFullHalfwayThroughAChainLeavesEverythingAsItWas) {
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    cursor_.reset(NewCursor("Docs", exclusive));
    cursor_->OpenCursor();
    Record first = Make(exclusive ? "x1" : "s1");
    SetBlob(first, kBody, Pattern(46 * 80, 11));
    cursor_->AppendRecord(first.data());
    cursor_->FlushBuffers(TCursorFlushOptions{.ForceFlush = true,
                                              .ForceDataHeader = true,
                                              .ForceIndexHeader = true,
                                              .ForceBlobHeader = true});
    const std::string data = FileBytes(FilePath("Docs.dat"));
    const std::string blob = FileBytes(FilePath("Docs.blb"));
    const TBlobHeader before = BlobHeader();
    const std::int64_t room = engine_.Settings()->MaximumFileSize;
    engine_.ChangeSettings([&](TEngineSettings& s) {
      s.MaximumFileSize = static_cast<std::int64_t>(blob.size()) + 20 * 64;
    });
    ASSERT_LT(data.size() + 2 * 1024, static_cast<std::size_t>(engine_.Settings()->MaximumFileSize))
        << "the data file must still have room: the BLOB file is the one to fill";

    Record big = Make(exclusive ? "x2" : "s2");
    SetBlob(big, kBody, Pattern(46 * 100, 12));  // 100 blocks: far more than fit
    EXPECT_EQ(CodeOf([&] { cursor_->AppendRecord(big.data()); }), VEDRIX_TABLEFULL);
    EXPECT_EQ(cursor_->GetBlobSize(kBody, big.data()), 46 * 100) << "the value is still open";
    ExpectBlobInvariants("the failed change wrote nothing it keeps");
    cursor_->FlushBuffers(TCursorFlushOptions{.ForceFlush = true});
    EXPECT_EQ(BlobHeader().NextEndingBlock, before.NextEndingBlock);
    EXPECT_EQ(BlobHeader().NextFreeBlock, before.NextFreeBlock);
    EXPECT_EQ(FileBytes(FilePath("Docs.dat")), data);
    EXPECT_EQ(FileBytes(FilePath("Docs.blb")), blob);

    // With room again the same buffer goes in and reads back.
    engine_.ChangeSettings([&](TEngineSettings& s) { s.MaximumFileSize = room; });
    cursor_->AppendRecord(big.data());
    Record back = Current(TRecordLayout::GetRecordNo(big.data()));
    EXPECT_EQ(ReadBlob(back, kBody), Pattern(46 * 100, 12));
    cursor_.reset();
    twins_.clear();  // the exclusive round needs the table to itself
  }
}

TEST_F(BlobAccessTest, DamagedChainsAreRefused) {
  Record r = Make("a");
  SetBlob(r, kBody, Pattern(200, 3));
  cursor_->AppendRecord(r.data());
  const std::int32_t chain = FirstBlock(r, kBody);
  cursor_.reset();

  struct TCase {
    const char* what;
    std::int32_t header_offset;  // in the first block
    std::int32_t value;
    std::int32_t code;
  };
  const TCase cases[] = {
      {"next link outside the file", 4, 100000, VEDRIX_MEMOCORRUPT},
      {"total length beyond the file", 14, 1 << 30, VEDRIX_MEMOCORRUPT},
      {"chain shorter than its length", 4, 0, VEDRIX_ENDOFBLOB},
  };
  const std::string path = FilePath("Docs.blb");
  const std::string original = FileBytes(path);
  for (const TCase& c : cases) {
    std::string bytes = original;
    const std::size_t at = 512 + static_cast<std::size_t>(chain - 1) * 64 + c.header_offset;
    EncodeInt32(reinterpret_cast<std::uint8_t*>(bytes.data()) + at, c.value);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    cursor_.reset(NewCursor("Docs"));
    cursor_->OpenCursor();
    Record stored = Current(1);
    EXPECT_EQ(CodeOf([&] { cursor_->OpenBlob(kBody, stored.data(), 1); }), c.code) << c.what;
    ExpectOpenBlobs(0, c.what);
    cursor_.reset();
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << original;
}

}  // namespace
}  // namespace vedrix
