// Windows-1252 names at the file-system boundary: conversion, case folding,
// case-insensitive resolution, wildcard masks and full path names.
#include "platform/file_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/ansi_text.h"
#include "platform/file_ops.h"
#include "platform/system_info.h"
#include "platform_test_helper.h"

namespace vedrix {
namespace {

using test::TScratchFolder;

TEST(AnsiTextTest, EveryByteRoundTripsThroughUtf8) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string back;
  ASSERT_TRUE(Utf8ToAnsi(AnsiToUtf8(all), back));
  EXPECT_EQ(back, all);
  EXPECT_EQ(AnsiToUtf8("\x80"), "\xE2\x82\xAC");  // euro sign
  EXPECT_EQ(AnsiToUtf8("\xDC"), "\xC3\x9C");      // U umlaut
  EXPECT_EQ(AnsiToUtf8("\x9F"), "\xC5\xB8");      // Y diaeresis
}

TEST(AnsiTextTest, Utf8WithoutAWindows1252FormIsRejected) {
  std::string out;
  for (const char* bad : {"\xE4\xB8\xAD",  // a CJK character
                          "\xC3",          // truncated
                          "\xC0\x80",      // overlong NUL
                          "\xFF",          // not UTF-8 at all
                          "a\xE2\x82"}) {  // truncated euro sign
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    EXPECT_FALSE(Utf8ToAnsi(bad, out));
  }
  // What was convertible stays; each character or malformed sequence that
  // was not becomes one replacement.
  EXPECT_FALSE(Utf8ToAnsi("a\xE2\x82\xAC\xE4\xB8\xAD\xFF!", out));
  EXPECT_EQ(out, "a\x80?" "?!");  // split: "??!" would read as a trigraph
}

TEST(AnsiTextTest, UpperCaseFolding) {
  struct Case {
    char in, out;
  };
  const Case cases[] = {{'a', 'A'},       {'z', 'Z'},       {'A', 'A'},       {'1', '1'},
                        {'\xE4', '\xC4'}, {'\xFE', '\xDE'}, {'\xF7', '\xF7'}, {'\xDF', '\xDF'},
                        {'\x9A', '\x8A'}, {'\x9C', '\x8C'}, {'\x9E', '\x8E'}, {'\xFF', '\x9F'},
                        {'\xB5', '\xB5'}};
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiUpperChar(c.in), c.out) << static_cast<int>(static_cast<unsigned char>(c.in));
  }
  EXPECT_EQ(AnsiUpperText("m\xFCller \xFF\xDF\xB5"), "M\xDCLLER \x9F\xDF\xB5");
  EXPECT_TRUE(AnsiSameText("\xC4rger.DAT", "\xE4RGER.dat"));
  EXPECT_FALSE(AnsiSameText("abc", "abcd"));
  EXPECT_LT(AnsiCompareText("abc", "ABD"), 0);
  EXPECT_GT(AnsiCompareText("b", "A"), 0);
}

TEST(FileMaskTest, MasksMatchWithoutRegardToCase) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  };
  const Case cases[] = {
      {"Y00001.dat", "*.*", true},
      {"README", "*.*", true},
      {"Y00001.dat", "Y*.dat", true},
      {"y00001.DAT", "Y*.dat", true},
      {"X00001.dat", "Y*.dat", false},
      {"Y00001.dat.bak", "Y*.dat", false},
      {"table.dbk", "*.?bk", true},
      {"table.IBK", "*.?bk", true},
      {"table.bk", "*.?bk", false},
      {"table.dbkx", "*.?bk", false},
      {"Y00001", "Y*.*", true},
      {"X00001", "Y*.*", false},
      {"a.b.c", "*.c", true},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"", "*", true},
      {"\xC4rger.dat", "\xE4*.DAT", true},
      {"anything", "*", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesFileMask(c.name, c.mask), c.match) << c.name << " / " << c.mask;
  }
}

TEST(FullPathTest, AbsoluteNamesAreNormalised) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/data/x.dat", "/data/x.dat"},
      {"\\data\\sub\\..\\x.dat", "/data/x.dat"},
      {"/data//./x.dat", "/data/x.dat"},
      {"/data/sub/", "/data/sub/"},
      {"/..", "/"},
      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetFullPathName(c.in), c.out) << c.in;
  const std::string cwd = GetCurrentDirectoryName();
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(GetFullPathName("a\\b.dat"), (cwd == "/" ? "" : cwd) + "/a/b.dat");
}

class ResolveTest : public ::testing::Test {
 protected:
  TScratchFolder folder_;
};

TEST_F(ResolveTest, ExactNameWinsOverACaseVariant) {
  folder_.WriteFile("Table.dat", "upper T");
  folder_.WriteFile("table.dat", "lower t");
  EXPECT_EQ(ResolveFileName(folder_.File("table.dat")), folder_.File("table.dat"));
  EXPECT_EQ(ResolveFileName(folder_.File("Table.dat")), folder_.File("Table.dat"));
  // neither matches exactly: the choice does not depend on the folder order
  EXPECT_EQ(ResolveFileName(folder_.File("TABLE.DAT")), folder_.File("Table.dat"));
}

TEST_F(ResolveTest, MissingPartsStayAsGiven) {
  ASSERT_EQ(::mkdir(folder_.File("Data").c_str(), 0755), 0);
  EXPECT_EQ(ResolveFileName(folder_.File("DATA/New.Dat")), folder_.File("Data/New.Dat"));
  EXPECT_EQ(ResolveFileName(folder_.File("None\\Sub\\x.dat")), folder_.File("None/Sub/x.dat"));
}

TEST_F(ResolveTest, EveryNameOfAFolderHasOneIdentity) {
  ASSERT_EQ(::mkdir(folder_.File("Data").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(folder_.File("Data").c_str(), folder_.File("Link").c_str()), 0);
  const std::string identity = FolderIdentity(folder_.File("Data"));
  EXPECT_EQ(identity.back(), '/');
  for (const std::string& name : {folder_.File("Data/"), folder_.File("Data//"), folder_.File("./Data/."),
                                  folder_.File("Link"), folder_.File("Link\\"), folder_.File("DATA"),
                                  folder_.File("Link/../Data")}) {
    EXPECT_EQ(FolderIdentity(name), identity) << name;
  }
  EXPECT_NE(FolderIdentity(folder_.File("Other")), identity);
  // A folder that does not exist keeps its full path name.
  EXPECT_EQ(FolderIdentity(folder_.File("None/./Sub")), GetFullPathName(folder_.File("None/Sub/")));
}

TEST_F(ResolveTest, NonAsciiNamesResolveAndOpen) {
  // stored as UTF-8 by another program
  const std::string utf8 = folder_.Path() +
                           "\xC3\x9C"
                           "bung.DAT";
  const int fd = ::open(utf8.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "u", 1), 1);
  ::close(fd);

  const std::string wanted = folder_.File(
      "\xFC"
      "bung.dat");  // Windows-1252 u umlaut
  EXPECT_EQ(ResolveFileName(wanted), folder_.File("\xDC"
                                                  "bung.DAT"));
  const TOSHandle h = OpenFileHandle(wanted, true, false, false, false);
  ASSERT_NE(h, INVALID_OS_HANDLE);
  char c = 0;
  EXPECT_EQ(ReadFileHandle(h, &c, 1), 1);
  EXPECT_EQ(c, 'u');
  CloseFileHandle(h);

  std::vector<std::string> names;
  ASSERT_TRUE(FindFileNames(names, folder_.File("*.dat"), true));
  EXPECT_EQ(names, std::vector<std::string>{"\xDC"
                                            "bung.DAT"});

  // a created name is written as UTF-8
  const TOSHandle created = CreateFileHandle(folder_.File("\x80uro.dat"), false, false);
  ASSERT_NE(created, INVALID_OS_HANDLE);
  CloseFileHandle(created);
  struct stat st;
  EXPECT_EQ(::stat((folder_.Path() + "\xE2\x82\xAC"
                                     "uro.dat")
                       .c_str(),
                   &st),
            0);
}

}  // namespace
}  // namespace vedrix
