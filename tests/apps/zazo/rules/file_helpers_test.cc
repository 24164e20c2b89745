// Copies, listings and deletions by case-insensitive wildcard masks.
#include "apps/zazo/rules/file_helpers.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace zazo {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// A fresh folder under the temporary folder, removed with its contents.
class TScratchFolder {
 public:
  TScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "zazo-files-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TScratchFolder() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  // The folder with a trailing "/".
  std::string Path() const { return path_.string() + "/"; }
  std::string operator/(const std::string& name) const { return Path() + name; }

 private:
  fs::path path_;
};

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A year folder as the programs see it: tables in mixed case, backup copies
// of an optimise run, a picture folder and a few other files.
class FileListingTest : public testing::Test {
 protected:
  void SetUp() override {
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
  folder.pop_back();
  list.clear();
  ListFiles(folder, "*.?BK", list, {.WithFolder = true, .NameOnly = true});
  EXPECT_EQ(list, (Names{folder + "/OLD", folder + "/old", folder + "/old"}));

  list.clear();
  ListFiles(folder_ / "BILDER\\", "*.JPG", list, {.WithFolder = true});
  EXPECT_EQ(list, (Names{folder_ / "BILDER\\Y00001.jpg"}));
}

TEST_F(FileListingTest, ListFilesLeavesTheListAloneWhenNothingMatches) {
  Names list{"old entry"};
  ListFiles(folder_.Path(), "*.xyz", list);
  EXPECT_EQ(list, Names{"old entry"});
  ListFiles(folder_ / "missing", "*.*", list);
  EXPECT_EQ(list, Names{"old entry"});
  ListFiles(folder_.Path(), "*.idx", list);
  EXPECT_EQ(list, Names{"Y00001.idx"});
}

TEST_F(FileListingTest, FindFilesListsFilesOfTheTree) {
  Names list{"stale"};
  FindFiles(folder_.Path(), "*.dat", list, /*clear=*/true, /*recursive=*/false);
  EXPECT_EQ(list, (Names{folder_ / ".hidden.dat", folder_ / "mitarbeiter.Dat",
                         folder_ / "Y00001.DAT", folder_ / "y00002.dat"}));

  list.clear();
  FindFiles(folder_.Path(), "*.DAT", list, /*clear=*/false, /*recursive=*/true);
  EXPECT_EQ(list, (Names{folder_ / ".hidden.dat", folder_ / "mitarbeiter.Dat",
                         folder_ / "Y00001.DAT", folder_ / "y00002.dat",
                         folder_ / "Bilder/inner.DAT", folder_ / "Bilder/Alt/deep.dat"}));

  list = {"kept"};
  FindFiles(folder_ / "Bilder", "*.jpg", list, /*clear=*/false, /*recursive=*/true);
  EXPECT_EQ(list, (Names{"kept", folder_ / "Bilder/Y00001.jpg"}));

  list = {"gone"};
  FindFiles("", "*.*", list, /*clear=*/true, /*recursive=*/true);
  EXPECT_TRUE(list.empty());
}

TEST_F(FileListingTest, FindFilesDoesNotFollowLinkedFolders) {
  // a link back to the top would make the walk endless
  fs::create_directory_symlink(folder_.Path(), folder_ / "Bilder/loop");
  Names list;
  FindFiles(folder_.Path(), "deep.dat", list, true, true);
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
  EXPECT_TRUE(fs::exists(folder_ / "Bilder/inner.DAT"));
}

TEST_F(FileListingTest, DeleteFilesSkipsAFileThatIsOpen) {
  const vedrix::TOSHandle handle =
      vedrix::OpenFileHandle(folder_ / "old.ibk", false, false, false, false);
  ASSERT_NE(handle, vedrix::INVALID_OS_HANDLE);
  DeleteFiles(folder_.Path(), "*.?bk");
  EXPECT_TRUE(fs::exists(folder_ / "old.ibk"));
  EXPECT_FALSE(fs::exists(folder_ / "old.DBK"));
  EXPECT_FALSE(fs::exists(folder_ / "OLD.Bbk"));
  EXPECT_TRUE(vedrix::CloseFileHandle(handle));
}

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
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>(i * 7 % 251));
  WriteFile(folder_ / "Y0.dat", big);
  WriteFile(folder_ / "Y00007.dat", "older and longer contents that must go entirely");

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
  EXPECT_EQ(ReadFile(folder_ / "source.dat"), "source");

  // a destination open elsewhere is left as it is
  WriteFile(folder_ / "busy.dat", "busy");
  const vedrix::TOSHandle handle =
      vedrix::OpenFileHandle(folder_ / "busy.dat", true, false, false, false);
  ASSERT_NE(handle, vedrix::INVALID_OS_HANDLE);
  EXPECT_FALSE(CopyFileTo(folder_ / "source.dat", folder_ / "busy.dat"));
  EXPECT_TRUE(vedrix::CloseFileHandle(handle));
  EXPECT_EQ(ReadFile(folder_ / "busy.dat"), "busy");
}

// Fails every write after the first, as a full disk would.
class TDiskFullAfterOneWrite : public vedrix::TFileOperationsWrapper {
 public:
  using TFileOperationsWrapper::TFileOperationsWrapper;
  std::int32_t WriteFileHandle(vedrix::TOSHandle handle, const void* buffer,
                               std::int32_t count) override {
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
  WriteFile(folder_ / "Y0.dat", std::string(300000, 'x'));
  {
    TDiskFullAfterOneWrite failing(vedrix::PosixFileOperations());
    vedrix::TScopedFileOperations scope(failing);
    EXPECT_FALSE(CopyFileTo(folder_ / "Y0.dat", folder_ / "Y00009.dat"));
  }
  EXPECT_FALSE(fs::exists(folder_ / "Y00009.dat"));
  EXPECT_EQ(fs::file_size(folder_ / "Y0.dat"), 300000u);
}

// Every file the program writes goes through TFileReplacement: the target
// is replaced whole or not at all.
class FileWritingTest : public testing::Test {
 protected:
  // The names in the folder, to see that no temporary file stays.
  Names Entries() const {
    Names names;
    for (const auto& entry : fs::directory_iterator(folder_.Path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  TScratchFolder folder_;
};

TEST_F(FileWritingTest, ReplacesTheWholeFileAndKeepsItsRights) {
  const std::string path = folder_ / "zazo.ini";
  EXPECT_EQ(WriteWholeFile(path, "[Main]\r\nPath=/a/\r\n"), "");
  EXPECT_EQ(ReadFile(path), "[Main]\r\nPath=/a/\r\n");
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(WriteWholeFile(path, "kurz"), "");
  EXPECT_EQ(ReadFile(path), "kurz");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(Entries(), Names{"zazo.ini"});

  // Without Commit nothing changes and the temporary file goes.
  {
    TFileReplacement file(path);
    ASSERT_TRUE(file.Ok());
    EXPECT_TRUE(fs::exists(file.TemporaryPath()));
    EXPECT_NE(file.TemporaryPath(), path);
    EXPECT_TRUE(file.Write("verworfen"));
  }
  EXPECT_EQ(ReadFile(path), "kurz");
  EXPECT_EQ(Entries(), Names{"zazo.ini"});

  // A writer that takes the file name writes the temporary file itself.
  {
    TFileReplacement file(path);
    WriteFile(file.TemporaryPath(), "%PDF-1.7");
    EXPECT_TRUE(file.Commit());
  }
  EXPECT_EQ(ReadFile(path), "%PDF-1.7");
  EXPECT_EQ(Entries(), Names{"zazo.ini"});
}

TEST_F(FileWritingTest, ALinkAtTheTargetIsReplacedNeverFollowed) {
  TScratchFolder elsewhere;
  const std::string outside = elsewhere / "fremd.txt";
  WriteFile(outside, "fremd");
  const std::string path = folder_ / "Abfrage.SVC";
  fs::create_symlink(outside, path);
  EXPECT_EQ(WriteWholeFile(path, "eigen"), "");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(ReadFile(path), "eigen");
  EXPECT_EQ(ReadFile(outside), "fremd");
}

TEST_F(FileWritingTest, AFailureIsToldAndLeavesTheOldFileWhole) {
  const std::string missing = folder_ / "fehlt/zazo.ini";
  const std::string error = WriteWholeFile(missing, "x");
  EXPECT_EQ(error, "Die Datei \"" + missing + "\" konnte nicht geschrieben werden. Der Ordner existiert nicht.");
  EXPECT_FALSE(fs::exists(missing));

  // A disk that fills up half-way (a file size limit in a process of its
  // own): the old contents stay, no temporary file is left.
  const std::string path = folder_ / "zazo.ini";
  const std::string old_contents = "[Main]\r\nPath=/daten/\r\n";
  WriteFile(path, old_contents);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string told = WriteWholeFile(path, std::string(100000, 'x'));
    ::_exit(told.find("Der Datenträger ist voll.") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure was not told";
  EXPECT_EQ(ReadFile(path), old_contents);
  EXPECT_EQ(Entries(), Names{"zazo.ini"});
}

}  // namespace
}  // namespace zazo
