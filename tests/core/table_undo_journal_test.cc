// The undo journal of a table's flushes: a whole journal puts every saved
// range and every file size back, a journal cut short or damaged anywhere
// rolls nothing back, a committed one is empty, and an empty journal leaves
// the folder with the last user of the table. With a commit point (the data
// header, a flush's last write) a journal whose flush wrote it is done.
#include "engine/core/table_undo_journal.h"

#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/engine.h"
#include "engine/core/engine_file.h"
#include "engine/lib/engine_error.h"
#include "file_test_util.h"

namespace vedrix {
namespace {

using testing_files::TScratchDir;
using Bytes = std::vector<std::uint8_t>;
using TRange = TTableUndoJournal::TRange;

Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

class TableUndoJournalTest : public ::testing::Test {
 protected:
  TableUndoJournalTest() {
    data_ = Make("t.dat", Pattern(20000, 1));
    index_ = Make("t.idx", Pattern(9000, 2));
  }

  std::unique_ptr<TEngineFile> Make(const std::string& name, const Bytes& contents) {
    auto file = std::make_unique<TEngineFile>();
    file->SetFileName(dir_.File(name));
    file->CreateFile();
    file->WriteAt(0, contents.data(), static_cast<std::int32_t>(contents.size()));
    file->CloseFile();
    file->OpenFile();
    return file;
  }

  static Bytes Contents(TEngineFile& file) {
    Bytes bytes(static_cast<std::size_t>(file.GetSize()));
    if (!bytes.empty()) file.ReadAt(0, bytes.data(), static_cast<std::int32_t>(bytes.size()), true);
    return bytes;
  }

  std::vector<TEngineFile*> Files() { return {data_.get(), index_.get(), nullptr}; }

  // New bytes for the data file's start: a header whose first four bytes,
  // its update stamp, are the stamp the file holds plus one.
  Bytes NextHeader(std::size_t size) {
    Bytes fresh = Pattern(size, 99);
    std::uint8_t stamp[4] = {};
    data_->ReadAt(0, stamp, 4, true);
    std::uint32_t value = stamp[0] | stamp[1] << 8 | stamp[2] << 16 | static_cast<std::uint32_t>(stamp[3]) << 24;
    ++value;
    for (int i = 0; i < 4; ++i) fresh[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return fresh;
  }

  // Saves a flush's journal, then writes what that flush would: over the
  // saved ranges (one of them reaching past the data file's end), and
  // appended blocks to both files.
  void SaveAndWrite(TTableUndoJournal& journal) {
    const std::vector<std::vector<TRange>> ranges = {
        {{0, 512}, {4096, 1024}, {6000, 100}, {19500, 1000}}, {{0, 256}, {8192, 808}}, {}};
    journal.Save(Files(), ranges, false);
    const Bytes fresh = NextHeader(1024);
    data_->WriteAt(0, fresh.data(), 512);
    data_->WriteAt(4096, fresh.data(), 1024);
    data_->WriteAt(6000, fresh.data(), 100);
    data_->WriteAt(19500, fresh.data(), 1000);
    data_->WriteAt(30000, fresh.data(), 1024);
    index_->WriteAt(0, fresh.data(), 256);
    index_->WriteAt(8192, fresh.data(), 1024);
  }

  TDataEngine engine_;
  TScratchDir dir_;
  std::unique_ptr<TEngineFile> data_;
  std::unique_ptr<TEngineFile> index_;
};

TEST_F(TableUndoJournalTest, AWholeJournalPutsTheBytesAndSizesBack) {
  const Bytes data = Contents(*data_);
  const Bytes index = Contents(*index_);
  TTableUndoJournal journal(dir_.File("t.und"));
  SaveAndWrite(journal);
  ASSERT_NE(Contents(*data_), data);
  EXPECT_TRUE(journal.Pending());
  EXPECT_TRUE(journal.RollBack(Files(), false));
  EXPECT_EQ(Contents(*data_), data);
  EXPECT_EQ(Contents(*index_), index);
  EXPECT_FALSE(journal.Pending());
  EXPECT_FALSE(journal.RollBack(Files(), false)) << "a journal is rolled back once";
}

TEST_F(TableUndoJournalTest, AJournalLeftByADeadWriterIsFoundByTheNextOpener) {
  const Bytes data = Contents(*data_);
  {
    TTableUndoJournal writer(dir_.File("t.und"));
    SaveAndWrite(writer);
  }
  TTableUndoJournal opener(dir_.File("t.und"));
  EXPECT_TRUE(opener.RollBack(Files(), false));
  EXPECT_EQ(Contents(*data_), data);
}

TEST_F(TableUndoJournalTest, AJournalCutShortOrDamagedRollsNothingBack) {
  TTableUndoJournal journal(dir_.File("t.und"));
  SaveAndWrite(journal);
  journal.Close();
  const std::string path = dir_.File("t.und");
  const auto whole = static_cast<std::int64_t>(std::filesystem::file_size(path));
  const Bytes written_data = Contents(*data_);
  const Bytes written_index = Contents(*index_);
  TEngineFile raw;
  raw.SetFileName(path);
  raw.OpenFile();
  Bytes image(static_cast<std::size_t>(whole));
  raw.ReadAt(0, image.data(), static_cast<std::int32_t>(whole), false);
  raw.CloseFile();

  // A kill while the journal was written leaves any prefix of it; a torn
  // or damaged write any byte changed.
  struct TCase {
    const char* What;
    std::int64_t Keep;  // bytes kept
    std::int64_t Flip;  // byte changed, -1 for none
  };
  const TCase cases[] = {{"start mark only", 8, -1},
                         {"sizes, no entries", 40, -1},
                         {"half the entries", whole / 2, -1},
                         {"all but the end mark", whole - 8, -1},
                         {"one byte short", whole - 1, -1},
                         {"a saved byte changed", whole, whole / 2},
                         {"the end mark changed", whole, whole - 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Bytes damaged(image.begin(), image.begin() + c.Keep);
    if (c.Flip >= 0) damaged[static_cast<std::size_t>(c.Flip)] ^= 0x40;
    raw.OpenFile();
    raw.WriteAt(0, nullptr, 0);
    raw.WriteAt(0, damaged.data(), static_cast<std::int32_t>(damaged.size()));
    raw.CloseFile();
    TTableUndoJournal opener(path);
    EXPECT_TRUE(opener.Pending());
    opener.RollBack(Files(), false);
    EXPECT_EQ(Contents(*data_), written_data);
    EXPECT_EQ(Contents(*index_), written_index);
    EXPECT_FALSE(opener.Pending()) << "the useless journal is emptied";
  }
}

TEST_F(TableUndoJournalTest, ACommittedFlushStaysAndTheEmptyJournalGoesWithTheLastUser) {
  const std::string path = dir_.File("t.und");
  TTableUndoJournal journal(path);
  SaveAndWrite(journal);
  const Bytes written = Contents(*data_);
  journal.Commit(false);
  EXPECT_FALSE(journal.Pending());
  EXPECT_FALSE(journal.RollBack(Files(), false));
  EXPECT_EQ(Contents(*data_), written);

  // Another user of the table holds the journal open: it stays.
  TTableUndoJournal other(path);
  ASSERT_FALSE(other.Pending());
  journal.Release();
  EXPECT_TRUE(std::filesystem::exists(path));
  other.Release();
  EXPECT_FALSE(std::filesystem::exists(path));

  // A journal of a flush that did not finish is never taken away.
  TTableUndoJournal unfinished(path);
  SaveAndWrite(unfinished);
  unfinished.Release();
  ASSERT_TRUE(std::filesystem::exists(path));
  TTableUndoJournal opener(path);
  EXPECT_TRUE(opener.Pending());
}

// A flush that wrote its commit point (the first bytes of file 0) finished:
// its journal rolls nothing back and leaves with the last user; one that
// stopped before it is rolled back whole, and so are the writer's own failed
// flush and a syncing flush (ended only by its commit) even past it.
TEST_F(TableUndoJournalTest, AJournalWhoseFlushWroteTheCommitPointRollsNothingBack) {
  const std::string path = dir_.File("t.und");
  const Bytes data = Contents(*data_);
  const Bytes index = Contents(*index_);
  struct TCase {
    const char* What;
    // The header's bytes the flush wrote from this one on (its first byte
    // goes last and alone); -1: none.
    int HeaderFrom;
    bool Regardless;
    bool Sync;
    bool RolledBack;
  };
  const TCase cases[] = {{"stopped before the header", -1, false, false, true},
                         {"the header written", 0, false, false, false},
                         {"the header but its first byte written", 1, false, false, true},
                         {"the header cut short", 200, false, false, true},
                         {"the writer's own failed flush", 0, true, false, true},
                         {"a syncing flush", 0, false, true, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTableUndoJournal journal(path);
    journal.SetCommitPoint(512);
    const std::vector<std::vector<TRange>> ranges = {{{0, 512}, {4096, 1024}}, {{8192, 808}}, {}};
    journal.Save(Files(), ranges, c.Sync);
    const Bytes fresh = NextHeader(1024);
    data_->WriteAt(4096, fresh.data(), 1024);
    data_->WriteAt(30000, fresh.data(), 1024);
    index_->WriteAt(8192, fresh.data(), 1024);
    if (c.HeaderFrom >= 0) data_->WriteAt(c.HeaderFrom, fresh.data() + c.HeaderFrom, 512 - c.HeaderFrom);
    const Bytes written_data = Contents(*data_);
    const Bytes written_index = Contents(*index_);
    EXPECT_TRUE(journal.Pending()) << "not emptied by a write";
    EXPECT_EQ(journal.Unfinished(data_.get(), nullptr), c.RolledBack && !c.Regardless);
    EXPECT_EQ(journal.Unfinished(data_.get(), data.data()), true) << "what the caller says the file holds";
    EXPECT_EQ(journal.RollBack(Files(), false, c.Regardless), c.RolledBack);
    EXPECT_EQ(Contents(*data_), c.RolledBack ? data : written_data);
    EXPECT_EQ(Contents(*index_), c.RolledBack ? index : written_index);
    EXPECT_FALSE(journal.Pending());
    // Back to the start for the next case.
    data_->WriteAt(0, nullptr, 0);
    data_->WriteAt(0, data.data(), static_cast<std::int32_t>(data.size()));
    index_->WriteAt(0, nullptr, 0);
    index_->WriteAt(0, index.data(), static_cast<std::int32_t>(index.size()));
  }

  // A finished flush's journal goes with the last user, an unfinished one stays.
  for (const bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "finished" : "unfinished");
    TTableUndoJournal journal(path);
    journal.SetCommitPoint(512);
    const std::vector<std::vector<TRange>> ranges = {{{0, 512}}, {}, {}};
    journal.Save(Files(), ranges, false);
    if (finished) {
      const Bytes fresh = Pattern(512, 77);
      data_->WriteAt(0, fresh.data(), 512);
    }
    journal.Release(data_.get());
    EXPECT_EQ(std::filesystem::exists(path), !finished);
    data_->WriteAt(0, data.data(), 512);
  }
}

// A rollback whose writes fail (a full disk that refuses writes in place)
// cuts no file to its old size and keeps its journal whole; the next try,
// once the writes pass, puts everything back.
TEST_F(TableUndoJournalTest, ARollbackThatCannotWriteLeavesEverythingForItsNextTry) {
  const Bytes data = Contents(*data_);
  const Bytes index = Contents(*index_);
  TTableUndoJournal journal(dir_.File("t.und"));
  journal.SetCommitPoint(512);
  SaveAndWrite(journal);
  // The flush failed before its header's first byte.
  data_->WriteAt(0, data.data(), 1);
  const Bytes written_data = Contents(*data_);
  const Bytes written_index = Contents(*index_);
  {
    testing_files::TFailingWrites failing;
    TScopedFileOperations scoped(failing);
    failing.FailFrom(1);
    EXPECT_THROW(journal.RollBack(Files(), false, true), EVEDRIXEngineError);
    EXPECT_GT(failing.Writes(), 0);
  }
  EXPECT_EQ(Contents(*data_), written_data) << "the data file was cut or changed";
  EXPECT_EQ(Contents(*index_), written_index) << "the index file was cut or changed";
  EXPECT_TRUE(journal.Pending());
  EXPECT_TRUE(journal.Unfinished(data_.get(), nullptr));
  EXPECT_TRUE(journal.RollBack(Files(), false));
  EXPECT_EQ(Contents(*data_), data);
  EXPECT_EQ(Contents(*index_), index);
  EXPECT_FALSE(journal.Pending());
}

// Ranges that carry their bytes are saved as given, without a read: the
// rollback writes those bytes; the others are read from the file.
TEST_F(TableUndoJournalTest, RangesGivenWithTheirBytesAreSavedAsGiven) {
  const Bytes data = Contents(*data_);
  const Bytes given = Pattern(100, 200);
  TTableUndoJournal journal(dir_.File("t.und"));
  journal.SetCommitPoint(512);
  // The header given, a block given, a block read.
  const std::vector<std::vector<TRange>> ranges = {
      {{0, 512, data.data()}, {1000, 100, given.data()}, {3000, 100}}, {}, {}};
  journal.Save(Files(), ranges, false);
  const Bytes fresh = Pattern(512, 99);
  data_->WriteAt(1000, fresh.data(), 100);
  data_->WriteAt(3000, fresh.data(), 100);
  ASSERT_TRUE(journal.Unfinished(data_.get(), nullptr));
  ASSERT_TRUE(journal.RollBack(Files(), false));
  Bytes expected = data;
  std::copy(given.begin(), given.end(), expected.begin() + 1000);
  EXPECT_EQ(Contents(*data_), expected);
}

}  // namespace
}  // namespace vedrix
