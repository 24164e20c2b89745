// Copies, listings and deletions of files by case-insensitive wildcard
// masks.
#include "platform/file_masks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "scratch_folder.h"

namespace vedrix {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

using test_files::ReadFile;
using test_files::TScratchFolder;
using test_files::WriteFile;

// A year folder as the programs see it: tables in mixed case, backup copies
// of an optimise run, a picture folder and a few other files.
class FileListingTest : public testing::Test {
 protected:
  void SetUp() override {
    // Most names are there as near misses. "a.bk" has nothing for the '?' of "*.?bk" to match,
    // "modell.dat.txt" contains ".dat" but does not end with it, "README" has no dot at all, and
    // ".hidden.dat" begins with one. Adding a name here changes the expected "*.*" lists in
    // several tests.
    for (const char* name :
         {"Y00001.DAT", "y00002.dat", "Y00001.idx", "mitarbeiter.Dat", "modell.dat.txt", "old.DBK",
          "old.ibk", "OLD.Bbk", "a.bk", "README", "notes.txt", ".hidden.dat"}) {
      WriteFile(folder_ / name, name);
    }
    fs::create_directory(folder_ / "Bilder");
    fs::create_directory(folder_ / "Archiv.dat");  // a folder whose name matches "*.dat"
    WriteFile(folder_ / "Bilder/Y00001.jpg", "jpg");
    WriteFile(folder_ / "Bilder/inner.DAT", "inner");
    fs::create_directory(folder_ / "Bilder/Alt");
    WriteFile(folder_ / "Bilder/Alt/deep.dat", "deep");
  }

  // GoogleTest builds a new fixture for each test, so files deleted in one test are present again
  // in the next.
  TScratchFolder folder_;
};

TEST_F(FileListingTest, ListFilesMatchesMasksWithoutRegardToCase) {
  const struct {
    const char* mask;
    Names expected;
  } cases[] = {
      {"*.dat", {".hidden.dat", "Archiv.dat", "mitarbeiter.Dat", "Y00001.DAT", "y00002.dat"}},
      {"Y*.dat", {"Y00001.DAT", "y00002.dat"}},
      {"y0000?.DAT", {"Y00001.DAT", "y00002.dat"}},
      {"*.?bk", {"OLD.Bbk", "old.DBK", "old.ibk"}},
      {"*.*",
       {".hidden.dat", "a.bk", "Archiv.dat", "Bilder", "mitarbeiter.Dat", "modell.dat.txt",
        "notes.txt", "OLD.Bbk", "old.DBK", "old.ibk", "README", "Y00001.DAT", "Y00001.idx",
        "y00002.dat"}},
      {"readme", {"README"}},
      {"Bilder/*.dat", {"inner.DAT"}},
  };
  // The lists are compared as sequences, so the order counts too: it ignores case, and "OLD.Bbk"
  // comes before "old.DBK" because B precedes D. Folders are listed like files, which is why
  // "Archiv.dat" and "Bilder" appear.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    Names list;
    ListFiles(folder_.Path(), c.mask, list);
    EXPECT_EQ(list, c.expected);
  }
}

TEST_F(FileListingTest, ListFilesOptionsAndFolderNames) {
  Names list{"kept"};
  ListFiles(folder_.Path(), "Y*.dat", list, {.KeepEntries = true});
  EXPECT_EQ(list, (Names{"kept", "Y00001.DAT", "y00002.dat"}));

  // without the trailing delimiter, with "\" separators and in other case
  std::string folder = folder_.Path();
  // Path() ends with the delimiter. Once it is cut off, ListFiles has to put one back between
  // folder and name, as the expected "/OLD" shows.
  folder.pop_back();
  list.clear();
  ListFiles(folder, "*.?BK", list, {.WithFolder = true, .NameOnly = true});
  // NameOnly drops the extension, so "old.DBK" and "old.ibk" both become "old"; equal results are
  // not merged.
  EXPECT_EQ(list, (Names{folder + "/OLD", folder + "/old", folder + "/old"}));

  list.clear();
  ListFiles(folder_ / "BILDER\\", "*.JPG", list, {.WithFolder = true});
  // The folder part comes back just as the caller spelled it, "BILDER\" included, while the file
  // name has the case stored on disk.
  EXPECT_EQ(list, (Names{folder_ / "BILDER\\Y00001.jpg"}));
}

TEST_F(FileListingTest, ListFilesLeavesTheListAloneWhenNothingMatches) {
  Names list{"old entry"};
  ListFiles(folder_.Path(), "*.xyz", list);
  EXPECT_EQ(list, Names{"old entry"});
  // A missing folder is treated like a mask without a match. A caller that passes a filled list
  // therefore cannot tell from its size whether anything was found; only a match replaces the old
  // entries, as the "*.idx" call does.
  ListFiles(folder_ / "missing", "*.*", list);
  EXPECT_EQ(list, Names{"old entry"});
  ListFiles(folder_.Path(), "*.idx", list);
  EXPECT_EQ(list, Names{"Y00001.idx"});
}

TEST_F(FileListingTest, FindFilesListsFilesOfTheTree) {
  Names list{"stale"};
  FindFiles(folder_.Path(), "*.dat", list, /*clear=*/true, /*recursive=*/false);
  // Unlike ListFiles, FindFiles leaves out the folder "Archiv.dat" although its name matches, and
  // each entry carries its folder.
  EXPECT_EQ(list, (Names{folder_ / ".hidden.dat", folder_ / "mitarbeiter.Dat",
                         folder_ / "Y00001.DAT", folder_ / "y00002.dat"}));

  list.clear();
  FindFiles(folder_.Path(), "*.DAT", list, /*clear=*/false, /*recursive=*/true);
  // The files of a folder come before those of its subfolders, so "Y00001.DAT" at the top precedes
  // "inner.DAT", and "deep.dat" two levels down is last.
  EXPECT_EQ(list, (Names{folder_ / ".hidden.dat", folder_ / "mitarbeiter.Dat",
                         folder_ / "Y00001.DAT", folder_ / "y00002.dat",
                         folder_ / "Bilder/inner.DAT", folder_ / "Bilder/Alt/deep.dat"}));

  list = {"kept"};
  FindFiles(folder_ / "Bilder", "*.jpg", list, /*clear=*/false, /*recursive=*/true);
  EXPECT_EQ(list, (Names{"kept", folder_ / "Bilder/Y00001.jpg"}));

  list = {"gone"};
  // An empty folder name finds nothing, yet the list is still cleared, whereas ListFiles keeps old
  // entries when nothing matches.
  FindFiles("", "*.*", list, /*clear=*/true, /*recursive=*/true);
  EXPECT_TRUE(list.empty());
}

TEST_F(FileListingTest, FindFilesDoesNotFollowLinkedFolders) {
  // a link back to the top would make the walk endless
  fs::create_directory_symlink(folder_.Path(), folder_ / "Bilder/loop");
  Names list;
  FindFiles(folder_.Path(), "deep.dat", list, true, true);
  // Following the link would also report the file as "Bilder/loop/Bilder/Alt/deep.dat", so the
  // single entry shows that the walk stayed out of it.
  EXPECT_EQ(list, Names{folder_ / "Bilder/Alt/deep.dat"});
}

TEST_F(FileListingTest, DeleteFilesRemovesTheBackupCopiesOnly) {
  DeleteFiles(folder_.Path(), "*.?bk");
  Names left;
  ListFiles(folder_.Path(), "*.*", left);
  EXPECT_EQ(left, (Names{".hidden.dat", "a.bk", "Archiv.dat", "Bilder", "mitarbeiter.Dat",
                         "modell.dat.txt", "notes.txt", "README", "Y00001.DAT", "Y00001.idx",
                         "y00002.dat"}));

  // a matching folder is not deleted, and the files beside it still are
  DeleteFiles(folder_.Path(), "*.DAT");
  left.clear();
  ListFiles(folder_.Path(), "*.*", left);
  EXPECT_EQ(left, (Names{"a.bk", "Archiv.dat", "Bilder", "modell.dat.txt", "notes.txt", "README",
                         "Y00001.idx"}));
  // Deleting does not descend into subfolders, even where a name there matches the mask.
  EXPECT_TRUE(fs::exists(folder_ / "Bilder/inner.DAT"));
}

TEST_F(FileListingTest, DeleteFilesSkipsAFileThatIsOpen) {
  // A shared, non-exclusive handle is enough to keep the file from being deleted. The other two
  // backup copies must still go, so one refused file does not end the run.
  const TOSHandle handle =
      OpenFileHandle(folder_ / "old.ibk", false, false, false, false);
  ASSERT_NE(handle, INVALID_OS_HANDLE);
  DeleteFiles(folder_.Path(), "*.?bk");
  EXPECT_TRUE(fs::exists(folder_ / "old.ibk"));
  EXPECT_FALSE(fs::exists(folder_ / "old.DBK"));
  EXPECT_FALSE(fs::exists(folder_ / "OLD.Bbk"));
  EXPECT_TRUE(CloseFileHandle(handle));
}

// Both '/' and '\' end the folder part, and only the last extension is cut. The dot is looked for
// after the last separator, otherwise "folder.d/README" would lose its name.
TEST(FileNameOnlyTest, StripsFolderAndExtension) {
  EXPECT_EQ(FileNameOnly("C:\\Daten\\2024\\Y00001.dat"), "Y00001");
  EXPECT_EQ(FileNameOnly("/data/2024/mv-zazo.dat"), "mv-zazo");
  EXPECT_EQ(FileNameOnly("archive.tar.gz"), "archive.tar");
  EXPECT_EQ(FileNameOnly("README"), "README");
  EXPECT_EQ(FileNameOnly("folder.d/README"), "README");
  EXPECT_EQ(FileNameOnly(""), "");
}

class CopyFileToTest : public testing::Test {
 protected:
  TScratchFolder folder_;
};

TEST_F(CopyFileToTest, CopiesWholeFilesAndReplacesTheDestination) {
  std::string big;
  // The bytes repeat every 251 positions. As 251 is prime, the pattern never lines up with blocks
  // of a power of two, so a block copied twice or in the wrong place shows up in the comparison.
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>(i * 7 % 251));
  WriteFile(folder_ / "Y0.dat", big);
  WriteFile(folder_ / "Y00007.dat", "older and longer contents that must go entirely");

  // The source is named in another case than on disk and the destination already exists; the next
  // copy covers an exact name and a new destination.
  EXPECT_TRUE(CopyFileTo(folder_ / "y0.DAT", folder_ / "Y00007.dat"));
  EXPECT_EQ(ReadFile(folder_ / "Y00007.dat"), big);
  EXPECT_TRUE(CopyFileTo(folder_ / "Y0.dat", folder_ / "Y00008.dat"));
  EXPECT_EQ(ReadFile(folder_ / "Y00008.dat"), big);

  WriteFile(folder_ / "empty.blb", "");
  EXPECT_TRUE(CopyFileTo(folder_ / "empty.blb", folder_ / "copy.blb"));
  EXPECT_TRUE(fs::exists(folder_ / "copy.blb"));
  EXPECT_EQ(fs::file_size(folder_ / "copy.blb"), 0u);
}

TEST_F(CopyFileToTest, RefusesWithoutHarm) {
  WriteFile(folder_ / "source.dat", "source");
  WriteFile(folder_ / "readonly.dat", "keep me");
  ::chmod((folder_ / "readonly.dat").c_str(), 0444);

  EXPECT_FALSE(CopyFileTo(folder_ / "missing.dat", folder_ / "target.dat"));
  EXPECT_FALSE(fs::exists(folder_ / "target.dat"));

  EXPECT_FALSE(CopyFileTo(folder_ / "source.dat", folder_ / "readonly.dat"));
  EXPECT_EQ(ReadFile(folder_ / "readonly.dat"), "keep me");

  EXPECT_FALSE(CopyFileTo(folder_ / "source.dat", folder_ / "no/such/folder/x.dat"));

  // the source itself as destination: it stays whole
  EXPECT_FALSE(CopyFileTo(folder_ / "source.dat", folder_ / "SOURCE.dat"));
  // Had the destination been truncated before the two names were recognised as one file, the
  // source would now be empty.
  EXPECT_EQ(ReadFile(folder_ / "source.dat"), "source");

  // a destination open elsewhere is left as it is
  WriteFile(folder_ / "busy.dat", "busy");
  // Even a read-only handle on the destination makes the copy fail.
  const TOSHandle handle =
      OpenFileHandle(folder_ / "busy.dat", true, false, false, false);
  ASSERT_NE(handle, INVALID_OS_HANDLE);
  EXPECT_FALSE(CopyFileTo(folder_ / "source.dat", folder_ / "busy.dat"));
  EXPECT_TRUE(CloseFileHandle(handle));
  EXPECT_EQ(ReadFile(folder_ / "busy.dat"), "busy");
}

// Fails every write after the first, as a full disk would.
class TDiskFullAfterOneWrite : public TFileOperationsWrapper {
 public:
  using TFileOperationsWrapper::TFileOperationsWrapper;
  std::int32_t WriteFileHandle(TOSHandle handle, const void* buffer,
                               std::int32_t count) override {
    // The count is tested before it is raised: the first call sees 0 and reaches the real write,
    // the second sees 1 and fails. It runs across all handles for the life of the object, so each
    // test needs a new one.
    if (writes_++ >= 1) {
      errno = ENOSPC;
      return -1;
    }
    return inner_.WriteFileHandle(handle, buffer, count);
  }

 private:
  int writes_ = 0;
};

TEST_F(CopyFileToTest, AFailedCopyLeavesNoPartialNewFile) {
  // The file must be larger than CopyFileTo writes in one call. A single write would succeed, and
  // the failure under test would never happen.
  WriteFile(folder_ / "Y0.dat", std::string(300000, 'x'));
  {
    TDiskFullAfterOneWrite failing(PosixFileOperations());
    // The replacement lasts until the end of this block. The scope is declared after the object it
    // refers to, so it is destroyed first.
    TScopedFileOperations scope(failing);
    EXPECT_FALSE(CopyFileTo(folder_ / "Y0.dat", folder_ / "Y00009.dat"));
  }
  EXPECT_FALSE(fs::exists(folder_ / "Y00009.dat"));
  EXPECT_EQ(fs::file_size(folder_ / "Y0.dat"), 300000u);
}

}  // namespace
}  // namespace vedrix
