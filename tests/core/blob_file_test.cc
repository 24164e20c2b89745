// The BLOB file: header and block bytes against fixtures from the format
// tables, chains across blocks, compressed values, block transfer limits,
// damaged blocks, the open checks, and header verification and repair.
#include "engine/core/blob_file.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "table_files_fixture.h"

namespace vedrix {
namespace {

using namespace table_files_testing;

class BlobFileTest : public TTableFilesTest {
 protected:
  BlobFileTest() {
    std::vector<TFieldDefinition> fields = Laid({Field("Id", dtINTEGER), Field("Memo", dtBLOB)});
    // Set before the file is created, so the level is stored in it and comes back with the
    // definition read through data_.
    fields[1].Compression = 6;
    CreateDataFile(data_path_, fields, 1);  // BLOB block size 512
    data_.SetFileName(data_path_);
    data_.OpenFile();
  }

  // The order matters: the file must exist before its header can be written, and the block buffers
  // are set up last.
  std::unique_ptr<TBlobFile> CreateBlob() {
    auto blob = std::make_unique<TBlobFile>(&table_, data_);
    blob->SetFileName(blob_path_);
    blob->CreateFile();
    blob->WriteHeader(true);
    blob->InitializeBuffers();
    return blob;
  }
  std::unique_ptr<TBlobFile> OpenBlob() {
    auto blob = std::make_unique<TBlobFile>(&table_, data_);
    blob->SetFileName(blob_path_);
    blob->OpenFile();
    return blob;
  }

  // Stores `value` as a new chain at the end of the file, as a cursor writes
  // one; returns its first block.
  std::int32_t WriteChain(TBlobFile& blob, const std::vector<std::uint8_t>& value,
                          std::int32_t signature) {
    // Blocks are numbered from 1, so 0 can mean "no block", both in the links and in `first`.
    const std::size_t data = static_cast<std::size_t>(blob.BlockDataSize());
    std::int32_t first = 0;
    TBlock* previous = nullptr;
    std::size_t done = 0;
    // The loop body runs at least once, so an empty value would still get a block of its own.
    do {
      const std::int32_t n = blob.IOBlocksUsed() + 1;
      TBuffer* b = nullptr;
      EXPECT_TRUE(blob.GetBuffer(nullptr, 0, n, TReadRequest{}, b));
      auto* block = static_cast<TBlock*>(b);
      // A value of 900 bytes is cut into pieces of 494 and 406.
      const std::size_t piece = std::min(data, value.size() - done);
      block->PutBlockData(0, static_cast<std::int32_t>(piece), value.data() + done);
      // Signature and total length go into the first block alone; later blocks of the chain keep
      // zeros there.
      if (first == 0) {
        first = n;
        block->SetSignature(signature);
        block->SetTotalLength(static_cast<std::int32_t>(value.size()));
      }
      // A block can be linked forward only when its successor's number is known, so the previous
      // buffer is held for one round, then linked and given back.
      if (previous != nullptr) {
        block->SetPrevNumber(previous->Number());
        previous->SetNextNumber(n);
        blob.PutBuffer(previous);
      }
      previous = block;
      done += piece;
    } while (done < value.size());
    // The last block is given back without a next number, and that zero ends the chain.
    blob.PutBuffer(previous);
    return first;
  }

  // Reads a chain back, checking every block on the way.
  std::vector<std::uint8_t> ReadChain(TBlobFile& blob, std::int32_t first, std::int32_t signature) {
    std::vector<std::uint8_t> value;
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(blob.BlockDataSize()));
    std::int32_t total = -1;
    for (std::int32_t n = first; n != 0;) {
      TBuffer* b = nullptr;
      EXPECT_TRUE(blob.GetBuffer(nullptr, 0, n, TReadRequest{}, b));
      auto* block = static_cast<TBlock*>(b);
      // Checked before the length or the next number is used, so a damaged block raises here
      // instead of steering the loop.
      blob.CheckBlock(*block);
      EXPECT_EQ(block->Size(), block->Length()) << "the buffer's size follows the used length";
      // A negative total marks the first round; it is the one block that carries signature and
      // total.
      if (total < 0) {
        EXPECT_EQ(block->Signature(), signature);
        total = block->TotalLength();
      }
      const std::uint16_t got = block->GetBlockData(0, blob.BlockDataSize(), piece.data());
      value.insert(value.end(), piece.begin(), piece.begin() + got);
      // Taken before the buffer is given back, since the block must not be touched afterwards.
      n = block->NextNumber();
      blob.PutBuffer(block);
    }
    EXPECT_EQ(static_cast<std::int32_t>(value.size()), total);
    return value;
  }

  // The bytes repeat after 256, not after 494, so swapped or shifted pieces show up: byte 0 is 3,
  // byte 494 is 133.
  static std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return v;
  }

  // These initialisers run before the constructor body above, which already uses the paths and
  // data_.
  std::string data_path_ = dir_.File("orders.dat");
  std::string blob_path_ = dir_.File("orders.blb");
  TDataFile data_{&table_};
};

TEST_F(BlobFileTest, HeaderEqualsHandWrittenFixture) {
  CreateBlob();
  // The header fills 512 bytes, so block n starts at n * 512. Whatever is not set below must be
  // zero, including NextFreeBlock at 25.
  std::vector<std::uint8_t> expected(512, 0);
  Put32(expected, 0, 1);
  // The version byte, the same offset the open checks patch.
  expected[8] = 6;
  const std::uint8_t sig[16] = {0xa9, 0xd8, 0xfc, 0x75, 0x47, 0x8c, 0xa0, 0xef,
                                0xaa, 0xfb, 0x70, 0xc1, 0x6f, 0xdb, 0x43, 0xec};
  std::memcpy(expected.data() + 9, sig, 16);
  Put32(expected, 29, 1);  // NextEndingBlock
  expected[33] = 1;        // dirty at the moment of writing
  EXPECT_EQ(ReadAll(blob_path_), expected);
  auto blob = OpenBlob();
  // The dirty byte on disk is 1, yet a freshly opened file does not count as changed.
  EXPECT_FALSE(blob->HeaderIsDirty());
  EXPECT_EQ(blob->NextEndingBlock(), 1);
  // With no free block in the header, the next block to use is the one at the end of the file.
  EXPECT_EQ(blob->GetNextFreeBlockNumber(), 1);
}

TEST_F(BlobFileTest, ValueOf900BytesTakesTwoLinkedBlocks) {
  const std::vector<std::uint8_t> value = Pattern(900);
  {
    auto blob = CreateBlob();
    EXPECT_EQ(WriteChain(*blob, value, 77), 1);
    // The first chain took blocks 1 and 2, so this one starts at 3. An exact fit must not leave an
    // empty block behind it.
    EXPECT_EQ(WriteChain(*blob, Pattern(494), 78), 3) << "494 bytes fill exactly one block";
    // Blocks and header are both written, and the file object is gone at the end of the scope,
    // before the raw bytes are read.
    blob->FlushBuffers();
    blob->WriteHeader(false);
  }
  std::vector<std::uint8_t> disk = ReadAll(blob_path_);
  ASSERT_EQ(disk.size(), 512u + 3 * 512);
  struct TExpectedBlock {
    std::int32_t prev, next;
    std::uint16_t length;
    std::int32_t signature, total;
  };
  // The links run 1 to 2 and back; the 900 is stored once, in block 1, next to that block's own
  // length of 494.
  const TExpectedBlock blocks[] = {{0, 2, 494, 77, 900}, {1, 0, 406, 0, 0}, {0, 0, 494, 78, 494}};
  for (int i = 0; i < 3; ++i) {
    // Block header layout: previous at 0, next at 4, used length at 8, signature at 10, total at
    // 14, and data from 18.
    const std::size_t at = 512 + static_cast<std::size_t>(i) * 512;
    EXPECT_EQ(Get32(disk, at + 0), static_cast<std::uint32_t>(blocks[i].prev)) << i;
    EXPECT_EQ(Get32(disk, at + 4), static_cast<std::uint32_t>(blocks[i].next)) << i;
    EXPECT_EQ(Get16(disk, at + 8), blocks[i].length) << i;
    EXPECT_EQ(Get32(disk, at + 10), static_cast<std::uint32_t>(blocks[i].signature)) << i;
    EXPECT_EQ(Get32(disk, at + 14), static_cast<std::uint32_t>(blocks[i].total)) << i;
  }
  EXPECT_TRUE(std::equal(value.begin(), value.begin() + 494, disk.begin() + 512 + 18));
  EXPECT_TRUE(std::equal(value.begin() + 494, value.end(), disk.begin() + 1024 + 18));
  auto blob = OpenBlob();
  // Three blocks are in use, so the next one at the end is 4, now read from the stored header.
  EXPECT_EQ(blob->NextEndingBlock(), 4);
  EXPECT_EQ(ReadChain(*blob, 1, 77), value);
}

TEST_F(BlobFileTest, CompressedValueIsStoredShortAndReadBackWhole) {
  // Positions count from 1, so 2 is Memo.
  const TFieldDefinition* memo = data_.GetFieldDefinitionByPos(2);
  ASSERT_EQ(memo->Compression, 6);
  TBlobBuffer buffer(nullptr, kNoHandle);
  // The buffer takes its compression from the field definition; without one, compressing leaves it
  // as it is.
  buffer.SetFieldDefinition(memo);
  buffer.SetSize(10000);
  std::memset(buffer.Buffer(), 'x', 10000);
  buffer.CompressBuffer();
  ASSERT_LT(buffer.Size(), 200);
  std::vector<std::uint8_t> stored(buffer.Buffer(), buffer.Buffer() + buffer.Size());
  std::int32_t first;
  {
    auto blob = CreateBlob();
    first = WriteChain(*blob, stored, 5);
    blob->FlushBuffers();
    blob->WriteHeader(false);
  }
  auto blob = OpenBlob();
  TBlobBuffer read(nullptr, kNoHandle);
  read.SetFieldDefinition(memo);
  std::vector<std::uint8_t> chain = ReadChain(*blob, first, 5);
  // The size comes first, because the copy below needs the room.
  read.SetSize(static_cast<std::int32_t>(chain.size()));
  std::memcpy(read.Buffer(), chain.data(), chain.size());
  read.DecompressBuffer();
  ASSERT_EQ(read.Size(), 10000);
  EXPECT_TRUE(std::all_of(read.Buffer(), read.Buffer() + 10000, [](std::uint8_t c) { return c == 'x'; }));

  // A damaged stored value fails to inflate with the engine's code.
  TBlobBuffer damaged(nullptr, kNoHandle);
  damaged.SetFieldDefinition(memo);
  damaged.SetSize(static_cast<std::int32_t>(chain.size()));
  std::memcpy(damaged.Buffer(), chain.data(), chain.size());
  // The length stays right and just two bytes are inverted, so the error has to come from
  // inflating.
  damaged.Buffer()[2] ^= 0xFF;
  damaged.Buffer()[3] ^= 0xFF;
  EXPECT_EQ(RaisedCode([&] { damaged.DecompressBuffer(); }), VEDRIX_UNCOMPRESS);
}

TEST_F(BlobFileTest, BlobBufferSizesAndUseCount) {
  TBlobBuffer buffer(nullptr, kNoHandle);
  EXPECT_TRUE(TSafeObject::IsObject(buffer.Handle(), THandleType::BlobBuffer));
  buffer.SetSize(0);
  EXPECT_FALSE(buffer.IsDirty()) << "an unchanged size";
  buffer.SetSize(3);
  EXPECT_TRUE(buffer.IsDirty());
  buffer.Buffer()[0] = 9;
  // Saving copies the current size and bytes into the old ones, which later changes leave alone.
  buffer.SaveBuffer();
  EXPECT_EQ(buffer.OldSize(), 3);
  EXPECT_EQ(buffer.OldBuffer()[0], 9);
  // A negative size is taken as 0.
  buffer.SetSize(-4);
  EXPECT_EQ(buffer.Size(), 0);
  // The use count stops at 0, so one release too many does not turn it negative.
  buffer.DecUseCount();
  EXPECT_EQ(buffer.UseCount(), 0);
  buffer.IncUseCount();
  buffer.IncUseCount();
  buffer.DecUseCount();
  EXPECT_EQ(buffer.UseCount(), 1);
  buffer.CompressBuffer();  // no field: stays as it is
  EXPECT_EQ(buffer.Size(), 0);
}

TEST_F(BlobFileTest, BlockTransfersAreBoundedByTheDataPart) {
  auto blob = CreateBlob();
  TBuffer* b = nullptr;
  ASSERT_TRUE(blob->GetBuffer(nullptr, 0, 1, TReadRequest{}, b));
  auto* block = static_cast<TBlock*>(b);
  std::vector<std::uint8_t> bytes = Pattern(600);
  ASSERT_EQ(block->PutBlockData(0, 100, bytes.data()), 100);
  EXPECT_EQ(block->Length(), 100);
  EXPECT_EQ(block->Size(), 100);
  std::vector<std::uint8_t> out(600, 0);
  // Asking for more than is stored is allowed as long as the request fits the data part: 300 is
  // within 494, and 100 bytes come back.
  EXPECT_EQ(block->GetBlockData(0, 300, out.data()), 100) << "capped at the used length";
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 100, out.begin()));
  struct TCase {
    const char* what;
    std::function<void()> call;
  };
  // The limit applies to offset plus length: 450 + 100 and 400 + 100 both pass 494, though each
  // number alone would fit. Truncating needs an offset inside the data part, so 494 itself is
  // refused.
  const TCase cases[] = {
      {"get above the data part", [&] { block->GetBlockData(0, 495, out.data()); }},
      {"get at a negative offset", [&] { block->GetBlockData(-1, 10, out.data()); }},
      {"get running past the data part", [&] { block->GetBlockData(450, 100, out.data()); }},
      {"put above the data part", [&] { block->PutBlockData(0, 495, bytes.data()); }},
      {"put running past the data part", [&] { block->PutBlockData(400, 100, bytes.data()); }},
      {"truncate at the data part", [&] { block->TruncateBlockData(494); }},
      {"truncate at a negative offset", [&] { block->TruncateBlockData(-1); }},
  };
  for (const TCase& c : cases) EXPECT_EQ(RaisedCode(c.call), VEDRIX_INVALIDBLOBLEN) << c.what;
  EXPECT_EQ(block->Length(), 100) << "refused transfers change nothing";
  block->TruncateBlockData(10);
  EXPECT_EQ(block->Length(), 10);
  EXPECT_EQ(block->Buffer()[10], 0);
  // Ends exactly at 394 + 100 = 494. The used length follows the end of the write, so it jumps
  // from 10 to 494.
  EXPECT_EQ(block->PutBlockData(394, 100, bytes.data()), 100);
  EXPECT_EQ(block->Length(), 494);
  blob->PutBuffer(block);
}

TEST_F(BlobFileTest, DamagedBlocksAreCorruption) {
  {
    auto blob = CreateBlob();
    WriteChain(*blob, Pattern(900), 77);
    blob->FlushBuffers();
    blob->WriteHeader(false);
  }
  const std::vector<std::uint8_t> healthy = ReadAll(blob_path_);
  struct TCase {
    const char* what;
    std::size_t at;  // inside block 1's header
    std::vector<std::uint8_t> bytes;
  };
  // Each case damages a single header field. The file holds blocks 1 and 2, so a next number of 3
  // already points past it.
  const TCase cases[] = {
      {"used length beyond the data part", 8, {0xEF, 0x01}},  // 495
      {"used length 65535", 8, {0xFF, 0xFF}},
      {"next block beyond the file", 4, {3, 0, 0, 0}},
      {"negative next block", 4, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"negative previous block", 0, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"block linked to itself", 4, {1, 0, 0, 0}},
      {"negative total length", 14, {0, 0, 0, 0x80}},
  };
  for (const TCase& c : cases) {
    // Starts from the healthy bytes again, so the damage of one case does not carry into the next.
    WriteAll(blob_path_, healthy);
    Patch(blob_path_, 512 + c.at, c.bytes);
    auto blob = OpenBlob();
    TBuffer* b = nullptr;
    // Fetching a damaged block succeeds; the check afterwards is what refuses it.
    ASSERT_TRUE(blob->GetBuffer(nullptr, 0, 1, TReadRequest{}, b));
    auto* block = static_cast<TBlock*>(b);
    EXPECT_EQ(RaisedCode([&] { blob->CheckBlock(*block); }), VEDRIX_MEMOCORRUPT) << c.what;
    blob->PutBuffer(block);
  }
  WriteAll(blob_path_, healthy);
  Patch(blob_path_, 512 + 8, {0xEF, 0x01});
  auto blob = OpenBlob();
  TBuffer* b = nullptr;
  ASSERT_TRUE(blob->GetBuffer(nullptr, 0, 1, TReadRequest{}, b));
  std::vector<std::uint8_t> out(494);
  // Reading guards itself even when CheckBlock was not called. The request of 494 is legal and the
  // stored length of 495 is at fault, hence the corruption code and not the one for a bad transfer
  // length.
  EXPECT_EQ(RaisedCode([&] { static_cast<TBlock*>(b)->GetBlockData(0, 494, out.data()); }),
            VEDRIX_MEMOCORRUPT);
  blob->PutBuffer(b);
}

TEST_F(BlobFileTest, RandomBlockHeadersAreReadOrRefusedNeverOverrun) {
  {
    auto blob = CreateBlob();
    WriteChain(*blob, Pattern(900), 77);
    blob->FlushBuffers();
    blob->WriteHeader(false);
  }
  const std::vector<std::uint8_t> healthy = ReadAll(blob_path_);
  // A fixed start value gives the same damage on each run, so a failing round can be repeated by
  // its number.
  std::uint32_t x = 99;
  int read = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> damaged = healthy;
    for (std::size_t i = 0; i < 18; ++i) {
      x = x * 1103515245u + 12345u;
      // The top four bits are zero about once in 16 draws, so of the 18 header bytes roughly one
      // changes per round, and some rounds leave the block whole.
      if ((x >> 28) == 0) damaged[512 + i] = static_cast<std::uint8_t>(x >> 16);
    }
    WriteAll(blob_path_, damaged);
    auto blob = OpenBlob();
    TBuffer* b = nullptr;
    ASSERT_TRUE(blob->GetBuffer(nullptr, 0, 1, TReadRequest{}, b));
    auto* block = static_cast<TBlock*>(b);
    std::vector<std::uint8_t> out(494);
    try {
      blob->CheckBlock(*block);
      // A block that passes the check may hold wrong numbers, but must not hand out more than the
      // data part.
      EXPECT_LE(block->GetBlockData(0, 494, out.data()), 494) << round;
      ++read;
    } catch (const EVEDRIXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), VEDRIX_MEMOCORRUPT) << round;
    }
    blob->PutBuffer(block);
  }
  // Without this, a check that refused every block would pass the test.
  EXPECT_GT(read, 0);
}

TEST_F(BlobFileTest, OpenChecksWithTheirCodes) {
  struct TCase {
    const char* what;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
    std::size_t cut;  // file size after the patch, 0 = unchanged
    TEngineErrorCode code;
  };
  const TCase cases[] = {
      {"version 5", 8, {5}, 0, VEDRIX_OLDVERSION},
      {"version 9", 8, {9}, 0, VEDRIX_BADSIGNATURE},
      {"foreign signature", 9, std::vector<std::uint8_t>(16, 1), 0, VEDRIX_BADSIGNATURE},
      {"truncated header", 0, {}, 300, VEDRIX_HEADERCORRUPT},
  };
  for (const TCase& c : cases) {
    // Creates the file anew at the same path, which clears the damage of the case before.
    CreateBlob();
    if (!c.bytes.empty()) Patch(blob_path_, c.at, c.bytes);
    if (c.cut != 0) {
      std::vector<std::uint8_t> all = ReadAll(blob_path_);
      // 300 bytes is less than the 512 of the header.
      all.resize(c.cut);
      WriteAll(blob_path_, all);
    }
    TBlobFile blob(&table_, data_);
    blob.SetFileName(blob_path_);
    EXPECT_EQ(RaisedCode([&] { blob.OpenFile(); }), c.code) << c.what;
    // A refused open must not leave the file half open.
    EXPECT_FALSE(blob.IsOpen()) << c.what;
  }
  // A block size that leaves no data part.
  CreateBlob();
  // The 18 equals the size of the block header, which leaves 0 bytes for data.
  data_.UpdateHeader(0, 1, 2, false, TMD5Digest{}, "Test table", 4096, 18, 0);
  TBlobFile blob(&table_, data_);
  blob.SetFileName(blob_path_);
  EXPECT_EQ(RaisedCode([&] { blob.OpenFile(); }), VEDRIX_HEADERCORRUPT);
}

TEST_F(BlobFileTest, VerifyAndRepairOfAnUnalignedFile) {
  {
    auto blob = CreateBlob();
    WriteChain(*blob, Pattern(900), 77);
    blob->FlushBuffers();
    blob->WriteHeader(false);
  }
  std::vector<std::uint8_t> all = ReadAll(blob_path_);
  // Two whole blocks and 100 stray bytes, the start of a third block that is not there in full.
  all.resize(512 + 2 * 512 + 100, 0xAB);
  WriteAll(blob_path_, all);

  auto blob = OpenBlob();
  // The plain check accepts this file, because the counts in the header are right; the stray tail
  // is found by the repair pass.
  EXPECT_EQ(RaisedCode([&] { blob->CheckHeader(); }), 0);
  TLines verify;
  // With true as second argument the pass just reports; false as result means that something was
  // found.
  EXPECT_FALSE(blob->RepairHeader(&verify, true));
  EXPECT_EQ(verify.lines, std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries"});
  EXPECT_EQ(ReadAll(blob_path_), all) << "verify never writes";
  EXPECT_FALSE(blob->HeaderIsDirty());

  TLines repair;
  // Still false although the error was fixed: the result tells what was found, not what is left.
  EXPECT_FALSE(blob->RepairHeader(&repair, false));
  EXPECT_EQ(repair.lines,
            std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries, error fixed"});
  // The stray tail is cut off, and both whole blocks stay.
  EXPECT_EQ(ReadAll(blob_path_).size(), 512u + 2 * 512);
  EXPECT_EQ(blob->NextEndingBlock(), 3);
  TLines again;
  // A second pass finds nothing, which shows that the repair reached the file itself.
  EXPECT_TRUE(blob->RepairHeader(&again, true));
  EXPECT_TRUE(again.lines.empty());
}

TEST_F(BlobFileTest, VerifyAndRepairOfCountsAndTheFreePointer) {
  {
    auto blob = CreateBlob();
    WriteChain(*blob, Pattern(900), 77);
    blob->FlushBuffers();
    blob->WriteHeader(false);
  }
  // The file has two blocks and no free ones, so the right values are 0 here and 3 for
  // NextEndingBlock.
  Patch(blob_path_, 25, {9, 0, 0, 0});  // NextFreeBlock 9
  Patch(blob_path_, 29, {7, 0, 0, 0});  // NextEndingBlock 7
  Patch(blob_path_, 8, {6});
  // Opening does not compare these counts with the file; CheckHeader does.
  auto blob = OpenBlob();
  EXPECT_EQ(RaisedCode([&] { blob->CheckHeader(); }), VEDRIX_HEADERCORRUPT);
  TLines verify;
  EXPECT_FALSE(blob->RepairHeader(&verify, true));
  EXPECT_EQ(verify.lines, (std::vector<std::string>{"Physical BLOB block count not correct",
                                                    "Invalid free BLOB block pointer in header"}));
  TLines repair;
  EXPECT_FALSE(blob->RepairHeader(&repair, false));
  EXPECT_EQ(repair.lines, (std::vector<std::string>{"Physical BLOB block count not correct, error fixed",
                                                    "Invalid free BLOB block pointer in header, error fixed"}));
  // Recomputed from the file size: two blocks, so the next one is 3.
  EXPECT_EQ(blob->NextEndingBlock(), 3);
  // The pointer is reset to 0, which means no free block.
  EXPECT_EQ(blob->Header().NextFreeBlock, 0);
  // The repair corrected the header in memory, so it still counts as changed and has to be
  // written.
  EXPECT_TRUE(blob->HeaderIsDirty());
  EXPECT_EQ(RaisedCode([&] { blob->CheckHeader(); }), 0);
}

}  // namespace
}  // namespace vedrix
