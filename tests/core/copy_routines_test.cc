// The copy routines: raw and compressed items, several items framed in one
// file and read or skipped back exactly, progress reports, damaged items and
// failing writes.
#include "engine/core/copy_routines.h"

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <random>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/engine.h"
#include "engine/core/engine_file.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/crypto/md5.h"
#include "file_test_util.h"
#include "format_test_util.h"

namespace vedrix {
namespace {

using format_testing::RaisedCode;
using testing_files::TFailingWrites;
using testing_files::TScratchDir;

// The generator is seeded, so equal n and seed give equal bytes and a test can build its
// expectation again. Indexes 0 to 999 run through 'a' to 'g', 1000 to 1999 take the low byte of a
// random number, 2000 to 2999 are text again.
std::vector<std::uint8_t> SampleBytes(std::size_t n, unsigned seed) {
  // Half compressible text, half noise, so chunks differ in size.
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) {
    bytes[i] = (i / 1000) % 2 == 0 ? static_cast<std::uint8_t>('a' + i % 7)
                                   : static_cast<std::uint8_t>(gen());
  }
  return bytes;
}

class CopyRoutinesTest : public ::testing::Test {
 protected:
  TDataEngine engine_;
  TScratchDir dir_;

  // A new open in-memory file holding `bytes`.
  std::unique_ptr<TEngineFile> MemoryFile(const std::string& name,
                                          const std::vector<std::uint8_t>& bytes = {}) {
    auto file = std::make_unique<TEngineFile>();
    file->SetInMemory(true);
    file->SetFileName(name);
    file->CreateFile();
    // An empty vector may hand out a null data pointer, so an empty file is made without any
    // write.
    if (!bytes.empty()) file->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    // The write left the position at the end. The rewind matters to callers that read an item from
    // the current position, as CopyFrom does.
    file->Seek(0, kSeekFromStart);
    return file;
  }
  // Reads the whole file whatever its position was, and leaves the position at the end. A caller
  // in the middle of reading the same file would lose its place.
  static std::vector<std::uint8_t> Contents(TEngineFile& file) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.GetSize()));
    file.Seek(0, kSeekFromStart);
    if (!bytes.empty()) file.Read(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
    return bytes;
  }
  // The stored lengths of the chunks of a compressed item starting at `at`.
  static std::vector<std::int32_t> ChunkLengths(const std::vector<std::uint8_t>& item) {
    std::vector<std::int32_t> lengths;
    std::size_t at = kCompressedPreambleSize;
    while (at + 4 <= item.size()) {
      // The length is stored low byte first: 00 00 10 00 reads as 0x00100000, which is 1048576.
      // The top byte is widened to unsigned before the shift so that a value of 128 or more does
      // not run into the sign bit of an int.
      std::int32_t n = static_cast<std::int32_t>(item[at] | item[at + 1] << 8 | item[at + 2] << 16 |
                                                 static_cast<std::uint32_t>(item[at + 3]) << 24);
      lengths.push_back(n);
      at += 4 + static_cast<std::size_t>(n);
    }
    // A tail of one to three bytes ends the loop with `at` below the size, and a length reaching
    // past the end leaves it above. Both show up here.
    EXPECT_EQ(at, item.size()) << "chunks fill the item exactly";
    return lengths;
  }
};

TEST_F(CopyRoutinesTest, CompressedCopiesHoldOneChunkPer64KBPiece) {
  TMD5Digest tag;
  MD5DigestString("VEDRIX_COMP", tag);
  struct TCase {
    std::size_t size;
    std::size_t chunks;
  };
  // Each started piece of 65536 bytes gives one chunk: 65537 bytes make a full piece and one of a
  // single byte, 200000 make three full ones (196608) and one of 3392. The empty source leaves a
  // preamble without chunks.
  for (TCase c : {TCase{0, 0}, TCase{65536, 1}, TCase{65537, 2}, TCase{200000, 4}}) {
    SCOPED_TRACE(c.size);
    auto bytes = SampleBytes(c.size, 1);
    auto source = MemoryFile("m/src.dat", bytes);
    source->CopyToFile("m/copy.vbk", 6, nullptr, nullptr, 10);
    TEngineFile copy;
    copy.SetInMemory(true);
    copy.SetFileName("m/copy.vbk");
    copy.OpenFile();
    auto stored = Contents(copy);
    // Stops the test here if the preamble is short, because the next lines read 16 tag bytes and
    // the level at index 16.
    ASSERT_GE(stored.size(), 17u);
    EXPECT_EQ(std::memcmp(stored.data(), tag.data(), 16), 0);
    EXPECT_EQ(stored[16], 6);
    auto lengths = ChunkLengths(stored);
    EXPECT_EQ(lengths.size(), c.chunks);
    // CopyFromFile opens the stored file exclusively, so this handle has to be closed before the
    // copy back or it would be refused with VEDRIX_OSEACCES.
    copy.CloseFile();

    auto target = MemoryFile("m/back.dat");
    target->CopyFromFile("m/copy.vbk", nullptr, nullptr, 10);
    EXPECT_EQ(Contents(*target), bytes);
    target->CloseFile();
    source->CloseFile();
    // An in-memory file outlives its handles, so closing the target is not enough to remove it. It
    // is deleted by name before the next size is tried.
    GetFileRegistry().DeleteFile("m/back.dat", true);
  }
}

TEST_F(CopyRoutinesTest, RawCopiesAndSourcesThatOnlyLookCompressed) {
  auto bytes = SampleBytes(150000, 2);
  // A source whose first bytes are almost the tag is still raw.
  TMD5Digest tag;
  MD5DigestString("VEDRIX_COMP", tag);
  // Only 15 of the 16 tag bytes match. Byte 15 keeps the sample's 'b' ('a' + 15 % 7), so a
  // comparison over fewer than 16 bytes would take this source for a compressed one.
  std::memcpy(bytes.data(), tag.data(), 15);
  auto source = MemoryFile("m/raw.dat", bytes);
  source->CopyToFile("m/raw.copy", 0, nullptr, nullptr, 10);
  auto target = MemoryFile("m/raw.back");
  target->CopyFromFile("m/raw.copy", nullptr, nullptr, 10);
  EXPECT_EQ(Contents(*target), bytes);

  // The target is written from its start, not cut.
  auto longer = MemoryFile("m/longer.dat", std::vector<std::uint8_t>(200000, 0xEE));
  longer->CopyFromFile("m/raw.copy", nullptr, nullptr, 10);
  auto result = Contents(*longer);
  // The copy covers bytes 0 to 149999 of a file of 200000, so the length has to stay and the tail
  // has to keep its old filling.
  ASSERT_EQ(result.size(), 200000u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), result.begin()));
  // Index 150000 is the first byte behind the copied data, where a write of one byte too many
  // would show.
  EXPECT_EQ(result[150000], 0xEE);
}

// A target that offers no room of its own: every byte comes through Write.
class TCollectingTarget : public TCopyTarget {
 public:
  void Write(const void* buffer, std::int32_t count) override {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // Appending in call order makes the result independent of how the copy cuts its output into
    // calls, so it can be compared with a file as a whole.
    collected.insert(collected.end(), bytes, bytes + count);
  }
  std::vector<std::uint8_t> collected;
};

// Copies into a target, collected as they come or through an aligned piece
// writer that starts at an odd position (pieces read in place, framing
// written in between), hold exactly the bytes a copy into a file handle
// holds; the writer hands them on in pieces ending at 64 KB boundaries.
TEST_F(CopyRoutinesTest, CopiesIntoATargetMatchCopiesIntoAFile) {
  // The sizes give no piece, one short piece, exactly one full piece, and three full pieces with a
  // rest of 3393 bytes.
  for (std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{65536},
                           std::size_t{200001}}) {
    for (std::uint8_t level : {0, 6}) {
      SCOPED_TRACE(std::to_string(size) + " level " + std::to_string(level));
      auto source = MemoryFile("m/t" + std::to_string(size) + ".dat", SampleBytes(size, 4));
      auto expected = MemoryFile("m/expected.dat");
      source->CopyTo(*expected, level, nullptr, nullptr, 10);

      TCollectingTarget collecting;
      // The same source is copied three times in a round without a rewind between. The results can
      // only agree if each CopyTo reads the source from its first byte.
      source->CopyTo(collecting, level, nullptr, nullptr, 10);
      EXPECT_EQ(collecting.collected, Contents(*expected));

      const std::vector<std::uint8_t> framing = {1, 2, 3, 4, 5, 6, 7};
      // The 100 bytes stand for data already in the destination, matching the start position given
      // to the writer. The sizes noted in `ends` are therefore absolute positions, and the first
      // full piece is only 65436 bytes long.
      std::vector<std::uint8_t> written(100, 0xAA);
      std::vector<std::int64_t> ends;
      TAlignedPieceWriter writer(
          [&](const std::uint8_t* bytes, std::int32_t count) {
            written.insert(written.end(), bytes, bytes + count);
            ends.push_back(static_cast<std::int64_t>(written.size()));
          },
          100);
      // Seven bytes of framing move the start of the item to position 107, so its own pieces do
      // not line up with the writer's boundaries.
      writer.Write(framing.data(), static_cast<std::int32_t>(framing.size()));
      source->CopyTo(writer, level, nullptr, nullptr, 10);
      writer.Write(framing.data(), static_cast<std::int32_t>(framing.size()));
      // The comparison below runs while the writer still exists, so the last, partly filled piece
      // has to be handed on now.
      writer.Flush();
      std::vector<std::uint8_t> want(100, 0xAA);
      want.insert(want.end(), framing.begin(), framing.end());
      const std::vector<std::uint8_t> item = Contents(*expected);
      want.insert(want.end(), item.begin(), item.end());
      want.insert(want.end(), framing.begin(), framing.end());
      EXPECT_EQ(written, want);
      // The last end is left out because Flush may stop anywhere. For 200001 bytes at level 0 the
      // total is 100 + 7 + 200001 + 7 = 200115, which is no boundary. Writing the test as i + 1 <
      // size also holds for an empty list, where size - 1 would wrap around.
      for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
        EXPECT_EQ(ends[i] % kCopyPieceSize, 0) << "piece " << i;
      }
    }
  }
}

TEST_F(CopyRoutinesTest, ItemsFramedInOneFileAreReadAndSkippedExactly) {
  struct TItem {
    std::size_t size;
    std::uint8_t compression;
  };
  // Even indexes are read and odd ones skipped, so both ways meet raw, compressed and empty items.
  // Item 3 is raw and empty: the bytes at its start are already the framing string, and looking
  // for the tag there must not use them up.
  const std::vector<TItem> items = {{100000, 0}, {65537, 9}, {0, 1}, {0, 0}, {70000, 5}, {1234, 0}};
  auto backup = MemoryFile("m/backup.vbk");
  std::vector<std::vector<std::uint8_t>> originals;
  for (std::size_t i = 0; i < items.size(); ++i) {
    originals.push_back(SampleBytes(items[i].size, static_cast<unsigned>(i)));
    auto source = MemoryFile("m/item" + std::to_string(i), originals.back());
    // CopyTo writes at the current position of the backup and leaves it behind the item, which is
    // why the framing string can follow directly.
    source->CopyTo(*backup, items[i].compression, nullptr, nullptr, 10);
    backup->WriteString("end of item " + std::to_string(i));  // the caller's own framing
  }

  // Read every other item, skip the rest; the framing must follow each one.
  backup->Seek(0, kSeekFromStart);
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    // This is the original size, not the stored one. A raw item carries no length of its own, so
    // the caller has to know where it ends.
    std::int64_t total = static_cast<std::int64_t>(items[i].size);
    if (i % 2 == 0) {
      auto target = MemoryFile("m/out" + std::to_string(i));
      target->CopyFrom(*backup, total, nullptr, nullptr, 10);
      EXPECT_EQ(Contents(*target), originals[i]);
    } else {
      backup->SkipFrom(*backup, total);
    }
    std::string framing;
    backup->ReadString(framing, false);
    EXPECT_EQ(framing, "end of item " + std::to_string(i));
  }
  // Every byte written was either read or skipped, with nothing left over behind the last framing
  // string.
  EXPECT_EQ(backup->GetPos(), backup->GetSize());
}

TEST_F(CopyRoutinesTest, ProgressStartsAtZeroStepsAndEndsAtOneHundred) {
  struct TLog {
    std::vector<std::uint16_t> percents;
    std::vector<std::string> names;
  } log;
  // The lambda captures nothing, so it converts to a plain function pointer. The log reaches it
  // through the data argument instead.
  pCopyFileCallback callback = [](void* data, const std::string& name, std::uint16_t percent) {
    static_cast<TLog*>(data)->percents.push_back(percent);
    static_cast<TLog*>(data)->names.push_back(name);
    return true;
  };
  // The source has 40 pieces of 65536 bytes, 2.5 percent each. With a step of 10 that leaves room
  // for about eleven reports, from 0 by tens to 100.
  auto source = MemoryFile("m/progress.dat", SampleBytes(40 * 65536, 3));
  source->CopyToFile("m/progress.copy", 1, &log, callback, 10);
  ASSERT_GE(log.percents.size(), 3u);
  EXPECT_EQ(log.percents.front(), 0);
  EXPECT_EQ(log.percents.back(), 100);
  // The final report is left out of the step check, since 100 is reported at the end however close
  // the step before it was.
  for (std::size_t i = 1; i + 1 < log.percents.size(); ++i) {
    EXPECT_GE(log.percents[i] - log.percents[i - 1], 10) << i;
  }
  EXPECT_LE(log.percents.size(), 12u);
  EXPECT_EQ(log.names.front(), "m/progress.dat") << "copying out names the source";
  // Reaching 100 by a regular step and finishing the copy must not both report it.
  EXPECT_EQ(std::count(log.percents.begin(), log.percents.end(), 100), 1);

  // Emptied so that the first entries below belong to the copy back and not to the copy out.
  log = {};
  auto target = MemoryFile("m/progress.back");
  target->CopyFromFile("m/progress.copy", &log, callback, 25);
  EXPECT_EQ(log.percents.front(), 0);
  EXPECT_EQ(log.percents.back(), 100);
  EXPECT_EQ(log.names.front(), "m/progress.back") << "copying in names the target";
}

TEST_F(CopyRoutinesTest, DamagedItemsAreRefused) {
  auto source = MemoryFile("m/damage.dat", SampleBytes(70000, 4));
  auto stored = MemoryFile("m/damage.vbk");
  source->CopyTo(*stored, 6, nullptr, nullptr, 10);
  auto good = Contents(*stored);
  const std::size_t first_length = kCompressedPreambleSize;

  struct TCase {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  };
  const std::vector<TCase> cases = {
      {"length beyond the chunk buffer",
       [&](std::vector<std::uint8_t>& b) {
         // 131073 is 2 x 65536 + 1 and is stored low byte first as 01 00 02 00.
         std::uint32_t n = 131073;
         for (int i = 0; i < 4; ++i) b[first_length + i] = static_cast<std::uint8_t>(n >> (8 * i));
       }},
      {"length larger than the data left",
       [&](std::vector<std::uint8_t>& b) {
         // The length field stays as it was, but only ten bytes of the chunk remain behind it.
         b.resize(first_length + 4 + 10);
       }},
      {"chunk bytes that are no compressed data",
       [&](std::vector<std::uint8_t>& b) {
         // The length in front still fits, so the damage can only be noticed from the chunk's
         // content.
         std::memset(b.data() + first_length + 4, 0x5A, 16);
       }},
      {"item ends before its size", [&](std::vector<std::uint8_t>& b) { b.resize(first_length); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = good;
    c.damage(bytes);
    auto damaged = MemoryFile("m/damaged.vbk", bytes);
    auto target = MemoryFile("m/target.dat");
    EXPECT_EQ(RaisedCode([&] { target->CopyFrom(*damaged, 70000, nullptr, nullptr, 10); }),
              VEDRIX_UNCOMPRESS);
    damaged->Seek(0, kSeekFromStart);
    // Skipping has to raise the same code in all four cases, also for spoilt chunk content.
    // Stepping over the stored lengths alone would let that case through.
    EXPECT_EQ(RaisedCode([&] { damaged->SkipFrom(*damaged, 70000); }), VEDRIX_UNCOMPRESS);
    target->CloseFile();
    damaged->CloseFile();
  }

  // A raw item shorter than its size is a read error, not a short file.
  auto raw = MemoryFile("m/raw-short.vbk", SampleBytes(1000, 5));
  auto target = MemoryFile("m/raw-target.dat");
  // The sample begins with plain text and not with the tag, so it is read as a raw item. It has
  // 1000 of the 5000 bytes asked for.
  EXPECT_EQ(RaisedCode([&] { target->CopyFrom(*raw, 5000, nullptr, nullptr, 10); }), VEDRIX_READERR);
}

TEST_F(CopyRoutinesTest, TargetsInUseAndFailingWritesAreReported) {
  auto source = MemoryFile("m/busy.dat", SampleBytes(1000, 6));
  auto busy = MemoryFile("m/busy.copy");
  EXPECT_EQ(RaisedCode([&] { source->CopyToFile("m/busy.copy", 0, nullptr, nullptr, 10); }),
            VEDRIX_OSEACCES);
  EXPECT_EQ(RaisedCode([&] { source->CopyFromFile("m/none.copy", nullptr, nullptr, 10); }),
            VEDRIX_OSENOENT);
  busy->CloseFile();
  // A stored file is read exclusively: one that somebody holds open is refused.
  TEngineFile reader;
  reader.SetInMemory(true);
  reader.SetFileName("m/busy.copy");
  reader.OpenFile();
  EXPECT_EQ(RaisedCode([&] { source->CopyFromFile("m/busy.copy", nullptr, nullptr, 10); }),
            VEDRIX_OSEACCES);
  reader.CloseFile();
  // A stored file that turns out damaged is closed again on the way out.
  std::vector<std::uint8_t> damaged(kCompressedPreambleSize + 4 + 64, 0x5A);
  TMD5Digest tag;
  MD5DigestString("VEDRIX_COMP", tag);
  std::memcpy(damaged.data(), tag.data(), 16);
  damaged[16] = 6;
  const std::uint8_t length[4] = {0x00, 0x00, 0x10, 0x00};  // 1 MB, beyond the chunk buffer
  std::memcpy(damaged.data() + kCompressedPreambleSize, length, 4);
  MemoryFile("m/damaged.copy", damaged)->CloseFile();
  // The second round would get VEDRIX_OSEACCES instead if the first had left its exclusive handle
  // open.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(RaisedCode([&] { source->CopyFromFile("m/damaged.copy", nullptr, nullptr, 10); }),
              VEDRIX_UNCOMPRESS);
  }
  EXPECT_EQ(GetFileRegistry().DeleteFile("m/damaged.copy", true), 0) << "no handle left behind";

  TFailingWrites failing;
  // Declared after `failing`, which it refers to, so it is destroyed first. The disk files below
  // are declared later still and go before both.
  TScopedFileOperations scoped(failing);
  // A disk source copies to a disk file.
  auto big = std::make_unique<TEngineFile>();
  big->SetFileName(dir_.File("big.dat"));
  big->CreateFile();
  auto sample = SampleBytes(300000, 7);
  big->Write(sample.data(), static_cast<std::int32_t>(sample.size()));
  for (std::uint8_t compression : {0, 6}) {
    SCOPED_TRACE(static_cast<int>(compression));
    // Set only now, after the source has been written in full, so the failure strikes the copy and
    // not its input.
    failing.FailFrom(3);
    EXPECT_EQ(RaisedCode([&] {
                big->CopyToFile(dir_.File("full.copy"), compression, nullptr, nullptr, 10);
              }),
              VEDRIX_WRITEERR);
    failing.Heal();
    // The target was closed again: it can be replaced.
    big->CopyToFile(dir_.File("full.copy"), compression, nullptr, nullptr, 10);
    TEngineFile back;  // copies in from a file of its own kind: disk
    back.SetFileName(dir_.File("big.back"));
    back.CreateFile();
    back.CopyFromFile(dir_.File("full.copy"), nullptr, nullptr, 10);
    EXPECT_EQ(Contents(back), sample);
  }
}

TEST_F(CopyRoutinesTest, CopiesCrossingBetweenTwoFilesDoNotDeadlock) {
  // Small files and many rounds: the copies take their locks often.
  auto bytes = SampleBytes(100, 8);
  MemoryFile("m/left.dat", bytes)->CloseFile();
  MemoryFile("m/right.dat", bytes)->CloseFile();
  auto copier = [](const char* from, const char* to) {
    TEngineFile source;
    TEngineFile target;
    source.SetInMemory(true);
    target.SetInMemory(true);
    source.SetFileName(from);
    target.SetFileName(to);
    source.OpenFile();
    target.OpenFile();
    for (int i = 0; i < 20000; ++i) {
      // CopyTo leaves the target's position behind the copied bytes. Without this rewind the file
      // would grow by 100 bytes in each of the 20000 rounds.
      target.Seek(0, kSeekFromStart);
      source.CopyTo(target, 0, nullptr, nullptr, 10);
    }
  };
  auto done = std::async(std::launch::async, [&] {
    // The threads copy in opposite directions, so each one's source is the other's target. If a
    // copy locked its source first and then waited for its target, each could hold the lock the
    // other needs.
    std::thread one(copier, "m/left.dat", "m/right.dat");
    std::thread two(copier, "m/right.dat", "m/left.dat");
    one.join();
    two.join();
  });
  if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "the two copies deadlocked";
    // The destructor of a future from std::async waits for its task, so leaving the test normally
    // would hang. _Exit ends the process without running destructors.
    std::_Exit(1);
  }
  done.get();
}

}  // namespace
}  // namespace vedrix
