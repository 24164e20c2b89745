// Whole-file writes through a temporary file beside the target.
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
#include <string>
#include <vector>

#include "../../../platform/scratch_folder.h"

namespace zazo {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

using vedrix::test_files::ReadFile;
using vedrix::test_files::TScratchFolder;
using vedrix::test_files::WriteFile;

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
