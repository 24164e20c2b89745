// Reading, writing, positioning and truncating through handles; descriptors
// closed on exec; the file queries; and the seam that lets a test disturb the
// file operations.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>
#include <utime.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/os_error.h"
#include "platform_test_helper.h"

namespace vedrix {
namespace {

using test::TScratchFolder;

// GoogleTest builds a new fixture for each test, so each starts with its own scratch folder object
// and file names can repeat between tests.
class FileIoTest : public ::testing::Test {
 protected:
  TScratchFolder folder_;
};

TEST_F(FileIoTest, TransfersMoveTheHandlesOwnPosition) {
  const TOSHandle h = CreateFileHandle(folder_.File("data.dat"), false, false);
  ASSERT_NE(h, INVALID_OS_HANDLE);
  // larger than any single kernel transfer of a pipe-sized buffer
  std::string block(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats only every 256 bytes, because 31 is odd. A piece that is lost, doubled or
  // shifted by any other distance therefore shows up in the comparison.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
  ASSERT_EQ(WriteFileHandle(h, block.data(), static_cast<std::int32_t>(block.size())),
            static_cast<std::int32_t>(block.size()));
  // Moving by 0 from the current position changes nothing and returns where the handle stands,
  // here just past the written block.
  EXPECT_EQ(SeekFileHandle(h, SEEK_FROM_CURRENT, 0), static_cast<std::int64_t>(block.size()));
  EXPECT_EQ(SeekFileHandle(h, SEEK_FROM_END, 0), static_cast<std::int64_t>(block.size()));

  ASSERT_EQ(SeekFileHandle(h, SEEK_FROM_START, 0), 0);
  std::string back(block.size(), '\0');
  ASSERT_EQ(ReadFileHandle(h, back.data(), static_cast<std::int32_t>(back.size())),
            static_cast<std::int32_t>(back.size()));
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of three megabytes.
  EXPECT_TRUE(back == block);

  // a read across the end returns what is there; at the end it returns 0
  char tail[64];
  ASSERT_EQ(SeekFileHandle(h, SEEK_FROM_END, -10), static_cast<std::int64_t>(block.size()) - 10);
  // 64 bytes are asked for but 10 remain. A short count is a success, so callers must look at the
  // returned number.
  EXPECT_EQ(ReadFileHandle(h, tail, sizeof tail), 10);
  EXPECT_EQ(std::memcmp(tail, block.data() + block.size() - 10, 10), 0);
  EXPECT_EQ(ReadFileHandle(h, tail, sizeof tail), 0);
  EXPECT_TRUE(CloseFileHandle(h));
}

TEST_F(FileIoTest, PositionedTransfersLeaveThePositionAlone) {
  const TOSHandle h = CreateFileHandle(folder_.File("data.dat"), false, false);
  ASSERT_NE(h, INVALID_OS_HANDLE);
  ASSERT_EQ(WriteFileHandle(h, "0123456789", 10), 10);
  // Position 2 is the mark that the positioned calls below must not move.
  ASSERT_EQ(SeekFileHandle(h, SEEK_FROM_START, 2), 2);

  // beyond the end the file grows, with zeros in the gap
  EXPECT_EQ(WriteFileHandleAt(h, 12, "xy", 2), 2);
  EXPECT_EQ(WriteFileHandleAt(h, 4, "AB", 2), 2);
  char buffer[32] = {};
  EXPECT_EQ(ReadFileHandleAt(h, 0, buffer, sizeof buffer), 14);
  // Writing 2 bytes at 12 makes the ten-byte file 14 long, with zeros at 10 and 11. AB replaces
  // the bytes at 4 and 5. The explicit length is needed because a string built from the literal
  // alone would end at the first zero.
  EXPECT_EQ(std::string(buffer, 14), std::string("0123AB6789\0\0xy", 14));
  EXPECT_EQ(ReadFileHandleAt(h, 13, buffer, 4), 1);
  EXPECT_EQ(ReadFileHandleAt(h, 14, buffer, 4), 0);
  EXPECT_EQ(SeekFileHandle(h, SEEK_FROM_CURRENT, 0), 2);
  // the position's own transfers are where they were
  EXPECT_EQ(ReadFileHandle(h, buffer, 3), 3);
  // Reading goes on from 2 and already sees the A that the positioned write put at 4.
  EXPECT_EQ(std::string(buffer, 3), "23A");

  // A negative offset is refused for reading and writing alike.
  EXPECT_EQ(ReadFileHandleAt(h, -1, buffer, 1), -1);
  EXPECT_EQ(WriteFileHandleAt(h, -1, "z", 1), -1);
  EXPECT_TRUE(CloseFileHandle(h));
  EXPECT_EQ(ReadFileHandleAt(h, 0, buffer, 1), -1);

  // The first flag opens the file for reading only. The second, false here, would ask for
  // exclusive use.
  const TOSHandle reader = OpenFileHandle(folder_.File("data.dat"), true, false, false, false);
  ASSERT_NE(reader, INVALID_OS_HANDLE);
  EXPECT_EQ(WriteFileHandleAt(reader, 0, "z", 1), -1);
  // The error has to be read directly after the failed call, before another file operation can
  // replace it.
  EXPECT_EQ(OSErrorToEngineCode(GetLastOSError()), 11013);
  EXPECT_TRUE(CloseFileHandle(reader));
}

TEST_F(FileIoTest, HandlesOfOneFileKeepSeparatePositions) {
  folder_.WriteFile("data.dat", "abcdefghij");
  const TOSHandle a = OpenFileHandle(folder_.File("data.dat"), false, false, false, false);
  const TOSHandle b = OpenFileHandle(folder_.File("data.dat"), true, false, false, false);
  char buffer[4] = {};
  // Only the first handle moves to 6. The second still reads from the start and gets "abc", and
  // that read does not disturb the first one, which gets "ghi".
  ASSERT_EQ(SeekFileHandle(a, SEEK_FROM_START, 6), 6);
  EXPECT_EQ(ReadFileHandle(b, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(ReadFileHandle(a, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "ghi");
  CloseFileHandle(a);
  CloseFileHandle(b);
}

TEST_F(FileIoTest, TruncateAndSeekRules) {
  folder_.WriteFile("data.dat", "0123456789");
  const TOSHandle h = OpenFileHandle(folder_.File("data.dat"), false, false, false, false);
  ASSERT_EQ(SeekFileHandle(h, SEEK_FROM_START, 4), 4);
  // The file is cut at the handle's current position, so the seek to 4 decides what remains.
  ASSERT_TRUE(TruncateFileHandle(h));
  // The content is read by name while the handle is still open, so the cut is visible without a
  // flush or close.
  EXPECT_EQ(folder_.ReadFile("data.dat"), "0123");
  // growing past the end leaves a zero-filled gap
  ASSERT_EQ(SeekFileHandle(h, SEEK_FROM_START, 6), 6);
  ASSERT_EQ(WriteFileHandle(h, "X", 1), 1);
  EXPECT_EQ(folder_.ReadFile("data.dat"), std::string("0123\0\0X", 7));

  // a negative target or an unknown origin fails and keeps the position
  EXPECT_EQ(SeekFileHandle(h, SEEK_FROM_START, -1), -1);
  // The file is 7 bytes long now, so 8 back from the end would be position -1.
  EXPECT_EQ(SeekFileHandle(h, SEEK_FROM_END, -8), -1);
  EXPECT_EQ(SeekFileHandle(h, 7, 0), -1);
  EXPECT_EQ(GetLastOSError(), EINVAL);
  // The write of X at 6 left the position at 7, and none of the three failed seeks moved it.
  EXPECT_EQ(SeekFileHandle(h, SEEK_FROM_CURRENT, 0), 7);
  EXPECT_TRUE(FlushFileHandle(h));
  CloseFileHandle(h);
}

TEST_F(FileIoTest, ReadOnlyAndUnknownHandlesRefuseWithTheirCodes) {
  folder_.WriteFile("data.dat", "0123456789");
  const TOSHandle reader = OpenFileHandle(folder_.File("data.dat"), true, false, false, false);
  EXPECT_EQ(WriteFileHandle(reader, "x", 1), -1);
  EXPECT_EQ(OSErrorToEngineCode(GetLastOSError()), 11013);
  // Cutting changes the file too, so a reading handle refuses it just as it refuses a write.
  EXPECT_FALSE(TruncateFileHandle(reader));
  // an exclusive reader may hold a writable descriptor; it still refuses
  CloseFileHandle(reader);
  const TOSHandle exclusive_reader =
      OpenFileHandle(folder_.File("data.dat"), true, true, false, false);
  ASSERT_NE(exclusive_reader, INVALID_OS_HANDLE);
  EXPECT_EQ(WriteFileHandle(exclusive_reader, "x", 1), -1);
  EXPECT_TRUE(CloseFileHandle(exclusive_reader));
  EXPECT_EQ(folder_.ReadFile("data.dat"), "0123456789");

  char c;
  // A closed handle, zero and the invalid constant must all be treated as unknown: each call fails
  // with EBADF, and a second close fails too.
  for (const TOSHandle stale : {exclusive_reader, TOSHandle{0}, INVALID_OS_HANDLE}) {
    SCOPED_TRACE(stale);
    EXPECT_EQ(ReadFileHandle(stale, &c, 1), -1);
    EXPECT_EQ(GetLastOSError(), EBADF);
    EXPECT_EQ(OSErrorToEngineCode(GetLastOSError()), 11014);
    EXPECT_EQ(WriteFileHandle(stale, &c, 1), -1);
    EXPECT_EQ(SeekFileHandle(stale, SEEK_FROM_START, 0), -1);
    EXPECT_FALSE(CloseFileHandle(stale));
  }
}

TEST_F(FileIoTest, HandleNumbersAreNotReusedAfterClose) {
  folder_.WriteFile("data.dat", "x");
  const TOSHandle first = OpenFileHandle(folder_.File("data.dat"), true, false, false, false);
  // Valid handles are above zero, which leaves 0 free to be an unknown handle.
  ASSERT_GT(first, 0);
  CloseFileHandle(first);
  const TOSHandle second = OpenFileHandle(folder_.File("data.dat"), true, false, false, false);
  // POSIX hands out the lowest free descriptor, so a raw descriptor would very likely come back
  // here. Handle numbers must be different from that, or a stale handle could read a file opened
  // later.
  EXPECT_NE(second, first);
  char c;
  EXPECT_EQ(ReadFileHandle(first, &c, 1), -1) << "a closed handle reached another open file";
  CloseFileHandle(second);
}

// The flags of every descriptor this process holds on `path` (through
// /proc/self/fd), -1 for a descriptor whose flags cannot be read.
std::vector<int> DescriptorFlagsOf(const std::string& path) {
  char real[PATH_MAX];
  // The links in /proc/self/fd show resolved paths, so the path is resolved the same way before
  // comparing. A file that does not exist yields an empty list.
  if (::realpath(path.c_str(), real) == nullptr) return {};
  std::vector<int> flags;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return {};
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != real) continue;
    // F_GETFD reads the flags of the descriptor itself, where FD_CLOEXEC is kept; F_GETFL would
    // return the status flags of the open file.
    flags.push_back(::fcntl(std::atoi(entry->d_name), F_GETFD));
  }
  ::closedir(dir);
  return flags;
}

TEST_F(FileIoTest, EveryDescriptorIsClosedOnExec) {
  // A program the process starts must never inherit a table file: it would
  // keep its locks and its share lock alive.
  folder_.WriteFile("shared.dat", "x");
  folder_.WriteFile("exclusive.dat", "x");
  struct Case {
    const char* name;
    TOSHandle handle;
  };
  // All four handles are open together when the loop starts, so shared.dat is checked with two
  // handles on it. One of them is opened as SHARED.DAT, while the name field keeps the spelling on
  // disk, which realpath needs.
  const Case cases[] = {
      {"created.dat", CreateFileHandle(folder_.File("created.dat"), false, false)},
      {"shared.dat", OpenFileHandle(folder_.File("shared.dat"), false, false, false, false)},
      {"shared.dat", OpenFileHandle(folder_.File("SHARED.DAT"), true, false, false, false)},
      {"exclusive.dat", OpenFileHandle(folder_.File("exclusive.dat"), true, true, false, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.handle, INVALID_OS_HANDLE);
    const std::vector<int> flags = DescriptorFlagsOf(folder_.File(c.name));
    // Without this check an empty list would let the loop below pass without having tested
    // anything.
    ASSERT_FALSE(flags.empty()) << "no descriptor found";
    // The sign is tested first because -1 has all its bits set and would otherwise count as having
    // FD_CLOEXEC.
    for (const int f : flags) EXPECT_TRUE(f >= 0 && (f & FD_CLOEXEC) != 0);
  }
  for (const Case& c : cases) CloseFileHandle(c.handle);
  EXPECT_TRUE(DescriptorFlagsOf(folder_.File("shared.dat")).empty())
      << "a closed handle kept its descriptor";
}

TEST_F(FileIoTest, NamesLongerThanThePathLimitAreRejected) {
  const std::string long_name = folder_.File(std::string(300, 'a'));
  EXPECT_EQ(CreateFileHandle(long_name, false, false), INVALID_OS_HANDLE);
  EXPECT_EQ(GetLastOSError(), ENAMETOOLONG);
  EXPECT_EQ(OpenFileHandle(long_name, true, false, false, false), INVALID_OS_HANDLE);
  EXPECT_FALSE(DeleteFileByName(long_name));
  // A name that is too long gives the same false as a missing file; only the error code tells them
  // apart.
  EXPECT_FALSE(CheckFileExists(long_name));
  EXPECT_EQ(GetLastOSError(), ENAMETOOLONG);
}

TEST_F(FileIoTest, ReadOnlyMarkAndExistence) {
  folder_.WriteFile("plain.dat", "x");
  folder_.WriteFile("marked.dat", "x");
  ASSERT_EQ(::chmod(folder_.File("marked.dat").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(folder_.File("sub").c_str(), 0755), 0);

  // The answer has three values: 0 for a writable file, 1 for a read-only one and -1 if there is
  // no such file, so it cannot be used as a plain boolean.
  EXPECT_EQ(IsFileReadOnly(folder_.File("plain.dat")), 0);
  EXPECT_EQ(IsFileReadOnly(folder_.File("MARKED.dat")), 1);
  // Clearing the error first proves that the code checked below was set by this call and is no
  // leftover.
  SetLastOSError(0);
  EXPECT_EQ(IsFileReadOnly(folder_.File("missing.dat")), -1);
  EXPECT_EQ(OSErrorToEngineCode(GetLastOSError()), 11010);

  EXPECT_TRUE(CheckFileExists(folder_.File("Plain.DAT")));
  EXPECT_FALSE(CheckFileExists(folder_.File("missing.dat")));
  // A folder does not count as an existing file.
  EXPECT_FALSE(CheckFileExists(folder_.File("sub")));
}

TEST_F(FileIoTest, DosDateTimeOfTheLastWriteInLocalTime) {
  folder_.WriteFile("data.dat", "x");
  ASSERT_EQ(::mkdir(folder_.File("sub").c_str(), 0755), 0);
  // 2023-07-14 13:45:58 local time
  struct tm local {};
  // In struct tm years count from 1900 and months from 0, so 6 is July.
  local.tm_year = 2023 - 1900;
  local.tm_mon = 6;
  local.tm_mday = 14;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 58;
  // With -1, mktime works out for itself whether daylight saving time applies on that day.
  local.tm_isdst = -1;
  const time_t when = ::mktime(&local);
  utimbuf times{when, when};
  ASSERT_EQ(::utime(folder_.File("data.dat").c_str(), &times), 0);
  // The date fills the upper 16 bits: 43 years since 1980, month 7 and day 14 give 22254. The time
  // fills the lower 16: hour 13, minute 45 and 29 two-second steps give 28093. An odd second could
  // not be stored exactly.
  const std::uint32_t expected =
      ((2023u - 1980u) << 9 | 7u << 5 | 14u) << 16 | (13u << 11 | 45u << 5 | 58u / 2);
  EXPECT_EQ(static_cast<std::uint32_t>(FileDosDateTime(folder_.File("DATA.dat"))), expected);

  EXPECT_EQ(FileDosDateTime(folder_.File("sub")), -1);
  EXPECT_EQ(FileDosDateTime(folder_.File("missing.dat")), -1);

  // a time before 1980 has no DOS form, but the file still exists
  utimbuf old{86400, 86400};
  ASSERT_EQ(::utime(folder_.File("data.dat").c_str(), &old), 0);
  // A result of -1 therefore does not prove that the file is missing.
  EXPECT_EQ(FileDosDateTime(folder_.File("data.dat")), -1);
  EXPECT_TRUE(CheckFileExists(folder_.File("data.dat")));
}

TEST_F(FileIoTest, FindFileNamesListsMatchingPlainFilesSorted) {
  for (const char* name : {"b.dat", "A.DAT", "c.txt", "Y00001.dat", ".hidden.dat", "noext"}) {
    folder_.WriteFile(name, "x");
  }
  // This folder matches *.dat by name and would appear in the lists below if folders were not left
  // out.
  ASSERT_EQ(::mkdir(folder_.File("sub.dat").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(folder_.File("Tables").c_str(), 0755), 0);
  folder_.WriteFile("Tables/T1.dat", "x");

  // The old entry must vanish, because a search replaces the list and does not append to it.
  std::vector<std::string> names{"stale"};
  ASSERT_TRUE(FindFileNames(names, folder_.File("*.dat"), true));
  // The order ignores case; by plain byte values Y00001.dat would come before b.dat. The file
  // starting with a dot is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"A.DAT", "b.dat", "Y00001.dat"}));
  ASSERT_TRUE(FindFileNames(names, folder_.File("*.DAT"), false));
  // With false as the last argument the names come without their extension.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "Y00001"}));
  ASSERT_TRUE(FindFileNames(names, folder_.File("*.*"), true));
  // The pattern *.* also matches a name without a dot, as under DOS.
  EXPECT_EQ(names, (std::vector<std::string>{"A.DAT", "b.dat", "c.txt", "noext", "Y00001.dat"}));
  // A backslash separates folders as a slash does, and the case of the folder name is ignored too.
  // The results carry no folder part.
  ASSERT_TRUE(FindFileNames(names, folder_.File("tables\\t*.DAT"), true));
  EXPECT_EQ(names, (std::vector<std::string>{"T1.dat"}));

  EXPECT_FALSE(FindFileNames(names, folder_.File("missing/*.*"), true));
  // A failed search empties the list as well, so the T1.dat of the previous search is gone.
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(OSErrorToEngineCode(GetLastOSError()), 11010);
}

// Fails the Nth write as a full disk would; everything else passes through.
class TFailingWrites : public TFileOperationsWrapper {
 public:
  TFailingWrites(TFileOperations& inner, int fail_at)
      : TFileOperationsWrapper(inner), fail_at_(fail_at) {}

  std::int32_t WriteFileHandle(TOSHandle Handle, const void* Buffer, std::int32_t Count) override {
    // Writes are counted from 1 and only the one equal to fail_at_ fails, so later writes succeed
    // again. The error is set before returning -1 because the caller learns the cause from
    // GetLastOSError.
    if (++writes_ == fail_at_) {
      SetLastOSError(ENOSPC);
      return -1;
    }
    return inner_.WriteFileHandle(Handle, Buffer, Count);
  }

 private:
  int fail_at_;
  int writes_ = 0;
};

TEST_F(FileIoTest, AnInstalledWrapperSeesEveryCallUntilRemoved) {
  const std::string name = folder_.File("data.dat");
  // The current operations are fetched before the wrapper is installed. Fetched afterwards, they
  // would be the wrapper itself, and its calls would never reach the real file.
  TFailingWrites failing(GetFileOperations(), 3);
  {
    // The wrapper is active only while this object lives, so the handle is opened and closed
    // inside the block.
    TScopedFileOperations installed(failing);
    const TOSHandle h = CreateFileHandle(name, false, false);
    ASSERT_NE(h, INVALID_OS_HANDLE);
    EXPECT_EQ(WriteFileHandle(h, "aa", 2), 2);
    EXPECT_EQ(WriteFileHandle(h, "bb", 2), 2);
    EXPECT_EQ(WriteFileHandle(h, "cc", 2), -1);
    // The ENOSPC set by the wrapper reaches the caller as the engine's own code.
    EXPECT_EQ(OSErrorToEngineCode(GetLastOSError()), 11047);
    EXPECT_EQ(WriteFileHandle(h, "dd", 2), 2);
    CloseFileHandle(h);
  }
  // The failed write of "cc" never reached the file and did not move the position, so "dd" follows
  // "bb" without a gap.
  EXPECT_EQ(folder_.ReadFile("data.dat"), "aabbdd");
  // Comparing addresses shows that the very same default object is back in place.
  EXPECT_EQ(&GetFileOperations(), &PosixFileOperations());
}

}  // namespace
}  // namespace vedrix
