// The registry and the shared file objects: one object per name, handle and
// sharing rules, in-memory file storage, byte-range locks, and the raising
// user-level handle.
#include "engine/core/file_registry.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <fstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/engine.h"
#include "engine/core/engine_file.h"
#include "engine/core/memory_file.h"
#include "engine/lib/engine_error.h"
#include "child_process.h"
#include "file_test_util.h"
#include "format_test_util.h"
#include "platform/sync.h"

namespace vedrix {
namespace {

using format_testing::RaisedCode;
using testing_files::TScratchDir;

// The text goes out through a plain stream, not the registry, so the file exists on disk while the
// registry knows nothing of it. The stream's destructor flushes and closes it on return, so
// callers can open the file at once.
void WriteDiskFile(const std::string& name, const std::string& contents) {
  std::ofstream out(name, std::ios::binary);
  out << contents;
}

// registry_ refers into engine_, so engine_ has to be declared before it: members are initialised
// in declaration order. Each test gets a fixture of its own, and with it a new engine and scratch
// directory.
class FileRegistryTest : public ::testing::Test {
 protected:
  TDataEngine engine_;
  TFileRegistry& registry_ = engine_.FileRegistry();
  TScratchDir dir_;

  // Returns a positive handle or a negated error code. read_only works both ways: the caller puts
  // its wish in and finds there what was granted, so a variable reused for a second open carries
  // the first answer in as the new wish. The marked-read-only flag is dropped here; a test that
  // needs it calls OpenFile itself.
  std::int32_t Open(const std::string& name, bool memory, TBaseFile*& file, bool& read_only,
                    bool exclusive = false) {
    bool marked = false;
    return registry_.OpenFile(name, memory, file, marked, read_only, exclusive, false, false);
  }
};

TEST_F(FileRegistryTest, NamesDifferingInCaseBlanksAndSeparatorsShareOneObject) {
  for (bool memory : {true, false}) {
    std::string base = memory ? std::string("C:\\Data\\Table.dat") : dir_.File("Table.dat");
    // The in-memory spelling changes case, separators and the blanks at both ends; the disk
    // spelling changes the case of the file part and adds blanks.
    std::string other = memory ? std::string(" c:/data/TABLE.DAT\t") : " " + dir_.File("TABLE.DAT") + " ";
    TBaseFile* created = nullptr;
    std::int32_t h1 = registry_.CreateFile(base, memory, created, false, false);
    ASSERT_GT(h1, 0);
    // The creating handle goes first, so that the use count checked below covers just the two
    // opens and comes to 2.
    registry_.CloseFile(created, memory, h1);

    TBaseFile* first = nullptr;
    TBaseFile* second = nullptr;
    bool ro = false;
    std::int32_t a = Open(base, memory, first, ro);
    std::int32_t b = Open(other, memory, second, ro);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // The two opens give different handles but the same object, so whatever belongs to one opener
    // has to be kept by handle inside the object.
    EXPECT_NE(a, b);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->UseCount(), 2);
    EXPECT_EQ(registry_.Count(memory), 1u);
    EXPECT_EQ(registry_.CloseFile(first, memory, a), 0);
    EXPECT_EQ(registry_.CloseFile(first, memory, b), 0);
    // A disk file object goes with its last handle; an in-memory one stays.
    EXPECT_EQ(registry_.Count(memory), memory ? 1u : 0u);
  }
}

TEST_F(FileRegistryTest, SharingRulesForFilesInUse) {
  for (bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "memory" : "disk");
    std::string name = memory ? std::string("mem/share.dat") : dir_.File("share.dat");
    std::string other = memory ? std::string("mem/other.dat") : dir_.File("other.dat");
    TBaseFile* file = nullptr;
    std::int32_t h = registry_.CreateFile(name, memory, file, false, false);
    ASSERT_GT(h, 0);
    registry_.CloseFile(file, memory, h);

    bool ro = false;
    TBaseFile* f1 = nullptr;
    TBaseFile* f2 = nullptr;
    std::int32_t h1 = Open(name, memory, f1, ro);
    ASSERT_GT(h1, 0);
    std::int32_t h2 = Open(name, memory, f2, ro);
    EXPECT_GT(h2, 0) << "second shared open";
    TBaseFile* f3 = nullptr;
    // Both shared handles are still open here, and stay open through the create, delete and rename
    // attempts that follow. f3 starts as null, so the check after this one shows that a refused
    // open hands out no object.
    EXPECT_EQ(Open(name, memory, f3, ro, true), -VEDRIX_OSEACCES) << "exclusive open of a file in use";
    EXPECT_EQ(f3, nullptr);
    EXPECT_EQ(registry_.CreateFile(name, memory, f3, false, false), -VEDRIX_OSEACCES);
    EXPECT_EQ(registry_.DeleteFile(name, memory), -VEDRIX_OSEACCES);
    EXPECT_EQ(registry_.RenameFile(name, memory, other), -VEDRIX_OSEACCES);

    // A name in use is not a rename target either.
    TBaseFile* o = nullptr;
    std::int32_t oh = registry_.CreateFile(other, memory, o, false, false);
    ASSERT_GT(oh, 0);
    // The source does not exist, yet the answer is the access error and not the one for a missing
    // file: use of the target is found before absence of the source.
    EXPECT_EQ(registry_.RenameFile("never.dat", memory, other), -VEDRIX_OSEACCES);
    registry_.CloseFile(o, memory, oh);

    registry_.CloseFile(f1, memory, h1);
    registry_.CloseFile(f2, memory, h2);

    // A file held exclusively refuses every other open.
    std::int32_t hx = Open(name, memory, f1, ro, true);
    ASSERT_GT(hx, 0);
    EXPECT_EQ(Open(name, memory, f2, ro), -VEDRIX_OSEACCES);
    registry_.CloseFile(f1, memory, hx);
    EXPECT_EQ(registry_.CloseFile(f1, memory, hx), -VEDRIX_OSENOENT)
        << "closing a file without handles";
  }
}

TEST_F(FileRegistryTest, RenameAndDeleteOfFilesWithoutHandles) {
  TBaseFile* file = nullptr;
  std::int32_t h = registry_.CreateFile("m/a.dat", true, file, false, false);
  const char text[] = "contents";
  // Eight bytes leave out the terminating zero of text, which is why the comparison further down
  // uses memcmp over 8 bytes.
  file->Write(h, text, 8);
  registry_.CloseFile(file, true, h);
  // The source is spelled in another case than at creation, and the later open uses a third
  // spelling, so renaming goes by the same name matching as opening. The contents have to move
  // along with the name.
  EXPECT_EQ(registry_.RenameFile("M/A.DAT", true, "m/b.dat"), 0);
  EXPECT_FALSE(registry_.FileExists("m/a.dat", true, false));
  bool ro = false;
  std::int32_t h2 = Open("m/B.dat", true, file, ro);
  ASSERT_GT(h2, 0);
  char back[8] = {};
  EXPECT_EQ(file->Read(h2, back, 8), 8);
  EXPECT_EQ(std::memcmp(back, text, 8), 0);
  registry_.CloseFile(file, true, h2);
  EXPECT_EQ(registry_.DeleteFile("m/b.dat", true), 0);
  // Deleting twice tells a missing file (OSENOENT) from one in use (OSEACCES); callers can rely on
  // the difference.
  EXPECT_EQ(registry_.DeleteFile("m/b.dat", true), -VEDRIX_OSENOENT);
  EXPECT_EQ(registry_.RenameFile("m/b.dat", true, "m/c.dat"), -VEDRIX_OSENOENT);
  EXPECT_EQ(Open("m/never.dat", true, file, ro), -VEDRIX_OSENOENT);

  // Disk files that are not open go through the operating system.
  WriteDiskFile(dir_.File("x.dat"), "x");
  EXPECT_EQ(registry_.RenameFile(dir_.File("x.dat"), false, dir_.File("y.dat")), 0);
  EXPECT_TRUE(registry_.FileExists(dir_.File("Y.DAT"), false, false));
  WriteDiskFile(dir_.File("z.dat"), "z");
  // Neither file is open, so the mere existence of z.dat causes the refusal. A bare POSIX rename
  // would silently replace it, so the target has to be checked beforehand. The successful delete
  // of y.dat that follows shows the source was left in place.
  EXPECT_EQ(registry_.RenameFile(dir_.File("y.dat"), false, dir_.File("z.dat")), -VEDRIX_OSEACCES)
      << "an existing target is never replaced";
  EXPECT_EQ(registry_.DeleteFile(dir_.File("y.dat"), false), 0);
  EXPECT_EQ(registry_.DeleteFile(dir_.File("y.dat"), false), -VEDRIX_OSENOENT);
  EXPECT_EQ(Open(dir_.File("missing.dat"), false, file, ro), -VEDRIX_OSENOENT);
}

// Every opener learns what its own handle may do, and a later wish never
// changes what an earlier handle was granted. A disk file is opened by the
// operating system once, by its first opener: a writer arriving after a
// read-only first opener gets a read-only handle and is told so. An in-memory
// file has no such open, so each handle is what its opener asked for.
TEST_F(FileRegistryTest, EachHandleReportsWhatItMayDo) {
  // The first three fields set the case up and the last two are the expected grants. For example,
  // {false, true, false, true, true} is a disk file whose first opener asks for reading and whose
  // second asks for writing: both end up read-only. The same wishes in memory give true, false.
  struct TCase {
    bool memory;
    bool first_read_only;
    bool second_read_only;
    bool first_granted_read_only;
    bool second_granted_read_only;
  } cases[] = {
      {true, false, true, false, true},   {false, false, true, false, true},
      {true, true, false, true, false},   {false, true, false, true, true},
      {true, false, false, false, false}, {false, false, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.memory ? "memory" : "disk") << " first "
                                      << c.first_read_only << " second " << c.second_read_only);
    std::string name = c.memory ? std::string("m/ro.dat") : dir_.File("ro.dat");
    TBaseFile* file = nullptr;
    std::int32_t h = registry_.CreateFile(name, c.memory, file, false, false);
    ASSERT_GT(h, 0);
    registry_.CloseFile(file, c.memory, h);
    // Both variables go in as wishes and are overwritten with the grants, which the checks below
    // compare.
    bool ro1 = c.first_read_only;
    bool ro2 = c.second_read_only;
    std::int32_t first = Open(name, c.memory, file, ro1);
    std::int32_t second = Open(name, c.memory, file, ro2);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(ro1, c.first_granted_read_only);
    EXPECT_EQ(ro2, c.second_granted_read_only);
    // The write attempts check that the reported grant is the one enforced: 2 bytes written, or
    // the negated access error on a read-only handle.
    EXPECT_EQ(file->Write(first, "ab", 2), c.first_granted_read_only ? -VEDRIX_OSEACCES : 2);
    EXPECT_EQ(file->Write(second, "ab", 2), c.second_granted_read_only ? -VEDRIX_OSEACCES : 2);
    registry_.CloseFile(file, c.memory, first);
    registry_.CloseFile(file, c.memory, second);
    // Rows share a name, so the file is removed before the next one. Success also shows that both
    // closes released their handles, since a file in use cannot be deleted.
    EXPECT_EQ(registry_.DeleteFile(name, c.memory), 0);
  }
}

// Counts the operating-system opens and creates of files.
class TCountingOpens : public TFileOperationsWrapper {
 public:
  TCountingOpens() : TFileOperationsWrapper(PosixFileOperations()) {}
  // The count goes up before the call is passed on, so a refused open would count too. The real
  // open still happens through inner_.
  TOSHandle OpenFileHandle(const std::string& FileName, bool ReadOnly, bool Exclusive, bool Hidden,
                           bool Temporary) override {
    ++opens;
    return inner_.OpenFileHandle(FileName, ReadOnly, Exclusive, Hidden, Temporary);
  }
  int opens = 0;
};

TEST_F(FileRegistryTest, ADiskFileIsOpenedOnceAndItsHandlesKeepTheirOwnPositions) {
  std::string name = dir_.File("Pos.dat");
  WriteDiskFile(name, "0123456789");
  TCountingOpens counting;
  // counting is declared before scoped and so outlives it; the replaced operations are in force
  // until the end of the test.
  TScopedFileOperations scoped(counting);
  TBaseFile* file = nullptr;
  TBaseFile* same = nullptr;
  bool ro = false;
  std::int32_t a = Open(name, false, file, ro);
  std::int32_t b = Open(" " + dir_.File("POS.DAT") + " ", false, same, ro);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(file, same);
  EXPECT_EQ(counting.opens, 1) << "one operating-system open for both handles";
  char ca[4] = {};
  char cb[4] = {};
  // An operating-system descriptor has one position, but two handles share it here, so each handle
  // needs a position of its own. Moving a to 6 must leave b at 0: b reads "012" and a reads "678".
  // The arrays have a fourth, zeroed byte that ends the strings.
  EXPECT_EQ(file->Seek(a, 6, kSeekFromStart), 6);
  EXPECT_EQ(file->Read(b, cb, 3), 3);
  EXPECT_EQ(file->Read(a, ca, 3), 3);
  EXPECT_STREQ(cb, "012");
  EXPECT_STREQ(ca, "678");
  // A seek by 0 from the current place reports the position without moving it; b has read 3 bytes.
  EXPECT_EQ(file->Seek(b, 0, kSeekFromCurrent), 3);
  registry_.CloseFile(file, false, a);
  registry_.CloseFile(file, false, b);
  a = Open(name, false, file, ro);
  ASSERT_GT(a, 0);
  EXPECT_EQ(counting.opens, 2) << "reopened after the last handle closed";
  registry_.CloseFile(file, false, a);
}

// Another process with a registry of its own meets the same sharing rules
// through the operating system: a child reports each answer it got (shared
// open, exclusive open, delete, rename, create), and the file survives them.
TEST_F(FileRegistryTest, SharingRulesHoldAcrossProcesses) {
  std::string name = dir_.File("proc.dat");
  std::string other = dir_.File("proc2.dat");
  WriteDiskFile(name, "data");
  // Runs the probe in a child process and brings its five answers back through a pipe. The parent
  // receives before it waits, and the number received has to match the number sent.
  auto child_answers = [&](auto&& probe) {
    test::TPipe answers_pipe;
    test::TChildProcess child([&] {
      std::int32_t answers[5] = {};
      {
        TFileRegistry own;  // none of the parent's bookkeeping
        probe(own, answers);
      }
      for (std::int32_t answer : answers) answers_pipe.Send(answer);
      return 0;
    });
    std::vector<std::int32_t> got(5, 0);
    for (std::int32_t& answer : got) answer = answers_pipe.Receive();
    EXPECT_EQ(child.Wait(), 0);
    return got;
  };
  // Answers stand in the order shared open, exclusive open, delete, rename, create. A handle's
  // value does not matter, so success becomes 1 while a refusal keeps its negative code. Each
  // handle is closed before the next attempt; otherwise the child would be refused because of its
  // own handle and the answer would say nothing about the parent's.
  auto probe = [&](TFileRegistry& own, std::int32_t* answers) {
    TBaseFile* f = nullptr;
    bool marked = false;
    bool ro = false;
    std::int32_t shared = own.OpenFile(name, false, f, marked, ro, false, false, false);
    answers[0] = shared > 0 ? 1 : shared;
    if (shared > 0) own.CloseFile(f, false, shared);
    std::int32_t exclusive = own.OpenFile(name, false, f, marked, ro, true, false, false);
    answers[1] = exclusive > 0 ? 1 : exclusive;
    if (exclusive > 0) own.CloseFile(f, false, exclusive);
    answers[2] = own.DeleteFile(name, false);
    answers[3] = own.RenameFile(name, false, other);
    std::int32_t created = own.CreateFile(name, false, f, false, false);
    answers[4] = created > 0 ? 1 : created;
    if (created > 0) own.CloseFile(f, false, created);
  };

  TBaseFile* file = nullptr;
  bool ro = false;
  std::int32_t h = Open(name, false, file, ro);
  ASSERT_GT(h, 0);
  // While the parent shares the file, another process may join it with a shared open, and the
  // other four attempts are refused.
  EXPECT_THAT(child_answers(probe),
              ::testing::ElementsAre(1, -VEDRIX_OSEACCES, -VEDRIX_OSEACCES, -VEDRIX_OSEACCES,
                                     -VEDRIX_OSEACCES))
      << "held shared here";
  registry_.CloseFile(file, false, h);

  h = Open(name, false, file, ro, true);
  ASSERT_GT(h, 0);
  // With an exclusive holder even the shared open fails, so the first answer changes from 1 to the
  // access error.
  EXPECT_THAT(child_answers(probe),
              ::testing::ElementsAre(-VEDRIX_OSEACCES, -VEDRIX_OSEACCES, -VEDRIX_OSEACCES,
                                     -VEDRIX_OSEACCES, -VEDRIX_OSEACCES))
      << "held exclusively here";
  registry_.CloseFile(file, false, h);
  // The 4 bytes of "data" are still there, so the refused creates did not truncate the file, and
  // the missing proc2.dat shows the refused renames had no effect.
  EXPECT_EQ(std::filesystem::file_size(name), 4u) << "nothing of the file was lost";
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(FileRegistryTest, AFileMarkedReadOnlyOpensForReadingOnly) {
  std::string name = dir_.File("marked.dat");
  WriteDiskFile(name, "data");
  chmod(name.c_str(), 0444);
  TBaseFile* file = nullptr;
  bool marked = false;
  bool ro = false;
  std::int32_t h = registry_.OpenFile(name, false, file, marked, ro, false, false, false);
  // The opener asked for writing (ro went in as false). The open still succeeds, but it is
  // downgraded: ro comes back true, and marked gives the file's own mark as the reason.
  ASSERT_GT(h, 0);
  EXPECT_TRUE(marked);
  EXPECT_TRUE(ro);
  EXPECT_LT(file->Write(h, "x", 1), 0);
  registry_.CloseFile(file, false, h);
}

TEST_F(FileRegistryTest, InMemoryFileStorage) {
  TBaseFile* file = nullptr;
  std::int32_t h = registry_.CreateFile("m/data.dat", true, file, false, false);
  // The buffer size is not reached through the base class here, so the test needs the concrete
  // type; the cast also proves that memory == true yields a TMemoryFile.
  auto* memory = dynamic_cast<TMemoryFile*>(file);
  ASSERT_NE(memory, nullptr);

  // Data written across a 64 KB block end reads back contiguous.
  std::vector<std::uint8_t> pattern(1000);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7);
  // The write starts at 65236, so 300 bytes fill the first block and 700 go into the second. The
  // file is then 66236 bytes long while its buffer takes two whole blocks, 131072 bytes.
  EXPECT_EQ(file->Seek(h, 65536 - 300, kSeekFromStart), 65536 - 300);
  EXPECT_EQ(file->Write(h, pattern.data(), 1000), 1000);
  EXPECT_EQ(file->GetFileSize(), 65536 - 300 + 1000);
  EXPECT_EQ(memory->FileBufferSize(), 2 * 65536);
  std::vector<std::uint8_t> back(1000);
  file->Seek(h, 65536 - 300, kSeekFromStart);
  EXPECT_EQ(file->Read(h, back.data(), 1000), 1000);
  EXPECT_EQ(back, pattern);
  // The gap before the data reads as zeros.
  std::vector<std::uint8_t> gap(100, 0xFF);
  file->Seek(h, 1000, kSeekFromStart);
  EXPECT_EQ(file->Read(h, gap.data(), 100), 100);
  EXPECT_EQ(gap, std::vector<std::uint8_t>(100, 0));

  // Reads at and beyond the end give nothing; a read up to the end is cut.
  std::int64_t size = file->GetFileSize();
  file->Seek(h, size, kSeekFromStart);
  EXPECT_EQ(file->Read(h, back.data(), 10), 0);
  file->Seek(h, size + 50, kSeekFromStart);
  EXPECT_EQ(file->Read(h, back.data(), 10), 0);
  file->Seek(h, size - 4, kSeekFromStart);
  EXPECT_EQ(file->Read(h, back.data(), 10), 4);

  // Positions are 64-bit: one beyond 4 GB is kept whole, and reading there
  // gives nothing without moving it.
  const std::int64_t far = (std::int64_t{1} << 32) + 12345;
  EXPECT_EQ(file->Seek(h, far, kSeekFromStart), far);
  EXPECT_EQ(file->Read(h, back.data(), 10), 0);
  EXPECT_EQ(file->Seek(h, 0, kSeekFromCurrent), far);

  // Seeking from the end and before the start.
  EXPECT_EQ(file->Seek(h, -5, kSeekFromEnd), size - 5);
  // This would land at -1. The failure has its own result, kSeekFailed, and the next check shows
  // the position from the seek before it is kept.
  EXPECT_EQ(file->Seek(h, -size - 1, kSeekFromEnd), kSeekFailed);
  EXPECT_EQ(file->Seek(h, 0, kSeekFromCurrent), size - 5) << "a failed seek keeps the position";
  // An unknown handle yields 0, not kSeekFailed, so a result of 0 alone does not prove that a seek
  // worked.
  EXPECT_EQ(file->Seek(9999, 0, kSeekFromStart), 0) << "unknown handle";
  // Adding 4 to this position would exceed INT64_MAX, so the end of the write has to be tested
  // without overflowing, and before the size is touched.
  file->Seek(h, INT64_MAX - 2, kSeekFromStart);
  EXPECT_EQ(file->Write(h, "abcd", 4), -VEDRIX_OSENOMEM) << "an end beyond every offset";
  EXPECT_EQ(file->GetFileSize(), size);

  // Writing no bytes at position 10 ends the file there; growing it again
  // shows zeros, not the old bytes.
  std::vector<std::uint8_t> hundred(100, 0xAB);
  file->Seek(h, 0, kSeekFromStart);
  // Overwriting the first 100 bytes does not shorten the file; the cut comes from the empty write
  // at position 10.
  file->Write(h, hundred.data(), 100);
  file->Seek(h, 10, kSeekFromStart);
  EXPECT_EQ(file->Write(h, nullptr, 0), 0);
  EXPECT_EQ(file->GetFileSize(), 10);
  // Writing one byte at 99 grows the file from 10 to 100 bytes. Bytes 0 to 9 keep 0xAB, 10 to 98
  // must read as zero although they held 0xAB before the cut, and 99 is the 'z'. Without clearing
  // on the cut or on growth, old data would reappear.
  file->Seek(h, 99, kSeekFromStart);
  file->Write(h, "z", 1);
  std::vector<std::uint8_t> regrown(100);
  file->Seek(h, 0, kSeekFromStart);
  ASSERT_EQ(file->Read(h, regrown.data(), 100), 100);
  EXPECT_EQ(regrown[9], 0xAB);
  EXPECT_EQ(regrown[10], 0);
  EXPECT_EQ(regrown[98], 0);
  EXPECT_EQ(regrown[99], 'z');
  file->Seek(h, 0, kSeekFromStart);
  // An empty write at position 0 cuts the file to nothing, and the blocks are given up with it.
  file->Write(h, nullptr, 0);
  EXPECT_EQ(memory->FileBufferSize(), 0);
  registry_.CloseFile(file, true, h);
}

TEST_F(FileRegistryTest, InMemoryPositionsArePerHandle) {
  TBaseFile* file = nullptr;
  std::int32_t w = registry_.CreateFile("m/pos.dat", true, file, false, false);
  file->Write(w, "0123456789", 10);
  registry_.CloseFile(file, true, w);
  bool ro = false;
  std::int32_t a = Open("m/pos.dat", true, file, ro);
  std::int32_t b = Open("m/pos.dat", true, file, ro);
  char ca[4] = {};
  char cb[4] = {};
  // Moving a must not move b, which still reads from the start. Afterwards a stands at 6 + 3 = 9
  // and b at 3.
  file->Seek(a, 6, kSeekFromStart);
  EXPECT_EQ(file->Read(b, cb, 3), 3);
  EXPECT_EQ(file->Read(a, ca, 3), 3);
  EXPECT_STREQ(cb, "012");
  EXPECT_STREQ(ca, "678");
  EXPECT_EQ(file->Seek(a, 0, kSeekFromCurrent), 9);
  EXPECT_EQ(file->Seek(b, 0, kSeekFromCurrent), 3);
  registry_.CloseFile(file, true, a);
  registry_.CloseFile(file, true, b);
}

TEST_F(FileRegistryTest, InMemoryFilesLiveUntilDeletedTemporaryOrReset) {
  TBaseFile* file = nullptr;
  std::int32_t h = registry_.CreateFile("m/keep.dat", true, file, false, false);
  file->Write(h, "kept", 4);
  registry_.CloseFile(file, true, h);
  bool ro = false;
  // No handle was open between the close and this call, so the data was kept by the registry's
  // object alone.
  h = Open("m/keep.dat", true, file, ro);
  char back[5] = {};
  EXPECT_EQ(file->Read(h, back, 4), 4);
  EXPECT_STREQ(back, "kept");
  registry_.CloseFile(file, true, h);

  TBaseFile* temp = nullptr;
  // The fourth argument marks the file as temporary, which makes an in-memory file vanish with its
  // last handle too, unlike keep.dat above.
  std::int32_t t = registry_.CreateFile("m/temp.dat", true, temp, true, false);
  ASSERT_GT(t, 0);
  registry_.CloseFile(temp, true, t);
  EXPECT_FALSE(registry_.FileExists("m/temp.dat", true, false));

  // A temporary disk file is deleted with its last handle.
  t = registry_.CreateFile(dir_.File("temp.dat"), false, temp, true, false);
  ASSERT_GT(t, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("temp.dat")));
  registry_.CloseFile(temp, false, t);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("temp.dat")));

  // Reset drops the in-memory files, but registry_ is used afterwards, so the registry object
  // itself has to survive it.
  engine_.Reset();
  EXPECT_FALSE(registry_.FileExists("m/keep.dat", true, false));
  EXPECT_EQ(registry_.Count(true), 0u);
}

TEST_F(FileRegistryTest, InMemoryLocksRefuseOverlaps) {
  // This object is built directly, outside the registry, and its locks are taken without any
  // handle.
  TMemoryFile file("m/locks.dat");
  EXPECT_TRUE(file.Lock(10, 10));    // 10..19
  EXPECT_FALSE(file.Lock(15, 10));   // 15..24 overlaps
  EXPECT_FALSE(file.Lock(10, 1));    // same start
  EXPECT_FALSE(file.Lock(5, 5 + 1)); // 5..10 reaches the start
  // Ranges that merely touch do not overlap: 20..29 begins right after 19, and 0..9 in the next
  // line ends right before 10.
  EXPECT_TRUE(file.Lock(20, 10));    // 20..29
  EXPECT_TRUE(file.Lock(0, 10));     // 0..9
  EXPECT_FALSE(file.Lock(30, 0)) << "a range without bytes";
  // The length 3 differs from the locked 10, yet the whole range goes, because unlocking matches
  // the start alone. That is why the second unlock finds nothing, and why 15..19 can then be
  // locked.
  EXPECT_TRUE(file.Unlock(10, 3)) << "removed by its start";
  EXPECT_FALSE(file.Unlock(10, 10));
  EXPECT_TRUE(file.Lock(15, 5));
  EXPECT_TRUE(file.Lock(std::int64_t{1} << 62, 1)) << "far beyond the end";
}

TEST_F(FileRegistryTest, DiskLocksExcludeSessionsAndProcesses) {
  std::string name = dir_.File("locks.dat");
  WriteDiskFile(name, "data");
  TEngineFile session1;
  TEngineFile session2;
  session1.SetFileName(name);
  session2.SetFileName(name);
  session1.OpenFile();
  session2.OpenFile();
  // Both sessions use one object and one descriptor. The kernel does not see a conflict between
  // locks taken through the same open descriptor, so the refusal of session2 has to come from the
  // object's own list of locks.
  ASSERT_EQ(session1.BaseFile(), session2.BaseFile());
  EXPECT_TRUE(session1.LockRegion(100, 1, true));
  EXPECT_FALSE(session2.LockRegion(100, 1, true)) << "another session of this process";

  // Another process, with a descriptor of its own and none of this
  // process's bookkeeping in the way: the kernel lock itself must refuse.
  EXPECT_EQ(test::RunInChild([&] {
              // These locks belong to the open file description, so the child must open the file
              // afresh; an inherited descriptor would share the parent's lock and be let through.
              // A write lock also needs a descriptor open for writing.
              int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
              auto try_lock = [fd](off_t start) {
                // The zero initialisation matters: F_OFD_SETLK requires l_pid to be 0.
                struct flock fl {};
                fl.l_type = F_WRLCK;
                fl.l_whence = SEEK_SET;
                fl.l_start = start;
                fl.l_len = 1;
                return fcntl(fd, F_OFD_SETLK, &fl) == 0;
              };
              // Byte 100 has to be refused and byte 101 granted. The second half shows that the
              // lock covers one byte, and that the refusal is not simply every lock call failing.
              return fd >= 0 && !try_lock(100) && try_lock(101) ? 0 : 1;
            }),
            0)
      << "the other process was not refused";
  // With false as the last argument the same call releases the region, after which the other
  // session gets it.
  EXPECT_TRUE(session1.LockRegion(100, 1, false));
  EXPECT_TRUE(session2.LockRegion(100, 1, true));
}

TEST_F(FileRegistryTest, TemporaryNamesAndListings) {
  // A temporary name is made of the first five digits of the thread id, a counter and the
  // extension.
  std::string digits = std::to_string(GetThreadID()).substr(0, 5);
  std::string first = registry_.GetTempFileName("m", ".tmp", true, false);
  EXPECT_EQ(first, "m/" + digits + "0.tmp");
  TBaseFile* file = nullptr;
  std::int32_t h = registry_.CreateFile(first, true, file, false, false);
  // The name ending in 0 is taken by the file just created, so the counter moves to 1. The
  // trailing slash here and its absence above give the same directory part, without a doubled
  // separator.
  EXPECT_EQ(registry_.GetTempFileName("m/", ".tmp", true, false), "m/" + digits + "1.tmp");
  registry_.CloseFile(file, true, h);

  // This file was made outside the registry, so for disk names the search has to look at the
  // directory itself.
  WriteDiskFile(dir_.File(digits + "0.tmp"), "");
  EXPECT_EQ(registry_.GetTempFileName(dir_.Path(), ".tmp", false, false),
            dir_.Path() + "/" + digits + "1.tmp");

  // Two of these match the pattern: z.dat has the wrong start, sub/y3.dat lies a level deeper and
  // y4.dat is in another directory.
  for (const char* n : {"m/Y1.dat", "m/y2.DAT", "m/z.dat", "m/sub/y3.dat", "n/y4.dat"}) {
    h = registry_.CreateFile(n, true, file, false, false);
    registry_.CloseFile(file, true, h);
  }
  std::vector<std::string> names;
  registry_.GetFileNames(true, "M/y*.dat", false, true, names);
  EXPECT_THAT(names, ::testing::ElementsAre("Y1.dat", "y2.DAT"));
  // The third argument removes the extension, and the fourth, true in the call above, removes the
  // directory. The list is replaced and not appended to, or four names would be found here.
  registry_.GetFileNames(true, "m\\y*.dat", true, false, names);
  EXPECT_THAT(names, ::testing::ElementsAre("m/Y1", "m/y2"));

  WriteDiskFile(dir_.File("Y00001.DAT"), "");
  WriteDiskFile(dir_.File("a.txt"), "");
  registry_.GetFileNames(false, dir_.File("y*.dat"), true, false, names);
  // With the same flags as the in-memory listing before it, the disk listing gives the bare name
  // without a directory.
  EXPECT_THAT(names, ::testing::ElementsAre("Y00001"));
}

TEST_F(FileRegistryTest, SessionsOnManyThreadsShareFilesSafely) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 100;
  for (bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "memory" : "disk");
    std::string name = memory ? std::string("m/threads.dat") : dir_.File("threads.dat");
    {
      // The inner block ends the creator's life before any thread starts. A created file is held
      // exclusively, so the threads could not open it otherwise.
      TEngineFile creator;
      creator.SetInMemory(memory);
      creator.SetFileName(name);
      creator.CreateFile();
      std::vector<std::uint8_t> zeros(kThreads * 8, 0);
      creator.Write(zeros.data(), static_cast<std::int32_t>(zeros.size()));
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while threads already run; the rest is
      // shared by reference and outlives them through the joins.
      threads.emplace_back([&, t] {
        for (int round = 1; round <= kRounds; ++round) {
          try {
            TEngineFile file;
            file.SetInMemory(memory);
            file.SetFileName(name);
            file.OpenFile();
            // The upper half names the thread and the lower half the round: thread 3 in round 5
            // writes 0x0000000300000005. A value from another thread or an earlier round is thus
            // recognised.
            std::uint64_t value = static_cast<std::uint64_t>(t) << 32 | static_cast<std::uint64_t>(round);
            std::uint64_t back = 0;
            file.LockFile();
            // Each thread has its own 8 bytes at t * 8, so no thread overwrites another's value.
            // The seek is repeated before the read because the write moved the position.
            file.Seek(t * 8, kSeekFromStart);
            file.Write(&value, 8);
            file.Seek(t * 8, kSeekFromStart);
            file.Read(&back, 8, false);
            file.UnlockFile();
            if (back != value) ++failures;
          } catch (const EVEDRIXEngineError&) {
            ++failures;
          }
        }
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // The sessions were never given an engine, yet they show up in the fixture's registry. After
    // the joins the disk object is gone and the in-memory one remains.
    EXPECT_EQ(registry_.Count(memory), memory ? 1u : 0u);
    TEngineFile check;
    check.SetInMemory(memory);
    check.SetFileName(name);
    check.OpenFile();
    for (int t = 0; t < kThreads; ++t) {
      std::uint64_t back = 0;
      // Reading without seeking walks through the slots in order, 8 bytes at a time; each must
      // hold its thread's last round, 100.
      check.Read(&back, 8, false);
      EXPECT_EQ(back, static_cast<std::uint64_t>(t) << 32 | kRounds);
    }
  }
}

// -------------------------------------------------------------------------
// TEngineFile

class EngineFileTest : public FileRegistryTest {};

TEST_F(EngineFileTest, ShortReadsRaiseUnlessAccepted) {
  for (bool memory : {true, false}) {
    TEngineFile file;
    file.SetInMemory(memory);
    file.SetFileName(memory ? std::string("m/short.dat") : dir_.File("short.dat"));
    file.CreateFile();
    std::vector<std::uint8_t> data(300, 1);
    file.Write(data.data(), 300);
    EXPECT_EQ(file.GetSize(), 300);
    EXPECT_EQ(file.GetPos(), 300) << "GetSize keeps the position";
    std::vector<std::uint8_t> back(512);
    file.Seek(0, kSeekFromStart);
    // The file has 300 of the 512 bytes asked for. The last argument decides whether that raises
    // or returns the smaller count, and the seek before each read puts the position back to the
    // start.
    EXPECT_EQ(RaisedCode([&] { file.Read(back.data(), 512, false); }), VEDRIX_READERR);
    file.Seek(0, kSeekFromStart);
    EXPECT_EQ(file.Read(back.data(), 512, true), 300);
    file.CloseFile();
    EXPECT_FALSE(file.IsOpen());
    // Accepting short reads does not cover a closed file: reading and writing raise, while Seek
    // quietly returns 0.
    EXPECT_EQ(RaisedCode([&] { file.Read(back.data(), 1, true); }), VEDRIX_READERR);
    EXPECT_EQ(RaisedCode([&] { file.Write(back.data(), 1); }), VEDRIX_WRITEERR);
    EXPECT_EQ(file.Seek(5, kSeekFromStart), 0);
  }
}

TEST_F(EngineFileTest, FailuresRaiseTheirCodesWithTheFileName) {
  TEngineFile missing;
  missing.SetFileName(dir_.File("missing.dat"));
  // The exception is caught by hand because the file name it carries is checked along with the
  // code. The registry's negative result appears here as the positive error code.
  try {
    missing.OpenFile();
    FAIL() << "no error";
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VEDRIX_OSENOENT);
    EXPECT_EQ(e.ErrorTableName(), dir_.File("missing.dat"));
  }

  TEngineFile holder;
  holder.SetFileName(dir_.File("held.dat"));
  holder.CreateFile();
  TEngineFile second;
  second.SetFileName(dir_.File("held.dat"));
  EXPECT_EQ(RaisedCode([&] { second.OpenFile(); }), VEDRIX_OSEACCES) << "created files are exclusive";
  EXPECT_EQ(RaisedCode([&] { second.DeleteFile(); }), VEDRIX_OSEACCES);
  // Once the holder has closed, the same open succeeds, so the refusals came from its handle. The
  // rename comes after second's own close, as a file in use cannot be renamed.
  holder.CloseFile();
  second.OpenFile();
  second.CloseFile();
  second.RenameFile(dir_.File("renamed.dat"));
  EXPECT_EQ(second.FileName(), dir_.File("renamed.dat"));
  EXPECT_TRUE(second.Exists());

  TEngineFile reader;
  reader.SetFileName(dir_.File("renamed.dat"));
  reader.SetReadOnly(true);
  reader.OpenFile();
  // The registry's handle reports the access error for such a write; TEngineFile raises its
  // general write error instead.
  EXPECT_EQ(RaisedCode([&] { reader.Write("x", 1); }), VEDRIX_WRITEERR);
}

// A flush the disk refuses is a failed write, reported with the OS error.
class FailingFlush : public TFileOperationsWrapper {
 public:
  FailingFlush() : TFileOperationsWrapper(PosixFileOperations()) {}
  bool FlushFileHandle(TOSHandle) override {
    // The error number has to be set before returning, as the boolean carries no reason; the test
    // expects to find EIO in the exception.
    SetLastOSError(EIO);
    return false;
  }
};

TEST_F(EngineFileTest, AFailedFlushRaisesTheWriteError) {
  TEngineFile file;
  file.SetFileName(dir_.File("flush.dat"));
  file.CreateFile();
  file.Write("abc", 3);
  file.Flush();  // the real disk accepts it
  FailingFlush failing;
  // The replacement starts after a flush that worked, so the error can only come from it. It also
  // ends before file is destroyed, since locals go in reverse order, and the file is closed with
  // the real operations.
  TScopedFileOperations scope(failing);
  try {
    file.Flush();
    FAIL() << "no error";
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VEDRIX_WRITEERR);
    EXPECT_EQ(e.OSErrorCode(), EIO);
    EXPECT_EQ(e.ErrorTableName(), dir_.File("flush.dat"));
  }
}

TEST_F(EngineFileTest, StringsCarryALengthByte) {
  TEngineFile file;
  file.SetInMemory(true);
  file.SetFileName("m/strings.dat");
  file.CreateFile();
  file.WriteString("hello");
  // One byte can hold a length up to 255, so the string is cut to 255 characters. Wrapping the
  // length instead would give 300 - 256 = 44 and leave later reads out of step.
  file.WriteString(std::string(300, 'x'));
  file.WriteString("");
  file.Seek(0, kSeekFromStart);
  std::string s;
  EXPECT_EQ(file.ReadString(s, false), 5);
  EXPECT_EQ(s, "hello");
  EXPECT_EQ(file.ReadString(s, false), 255);
  EXPECT_EQ(s, std::string(255, 'x'));
  EXPECT_EQ(file.ReadString(s, false), 0);
  EXPECT_EQ(s, "");
  // Accepting a short read covers the characters but not the length byte, so reading at the very
  // end raises even with true.
  EXPECT_EQ(RaisedCode([&] { file.ReadString(s, true); }), VEDRIX_READERR) << "no length byte left";
  // A length byte promising more than there is.
  file.Seek(0, kSeekFromEnd);
  std::uint8_t len = 10;
  file.Write(&len, 1);
  file.Write("abc", 3);
  // The four bytes just written are the length and "abc", so this returns to the length byte. It
  // promises 10 characters, 3 are there, and the result and the string both follow what was really
  // read.
  file.Seek(-4, kSeekFromEnd);
  EXPECT_EQ(file.ReadString(s, true), 3);
  EXPECT_EQ(s, "abc");
}

}  // namespace
}  // namespace vedrix
