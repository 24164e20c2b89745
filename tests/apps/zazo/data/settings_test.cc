// The settings record's pieces that stand alone: colour names and numbers,
// the table password, folder delimiters and the INI file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/settings.h"
#include "apps/zazo/data/zazo_ini.h"

namespace zazo {
namespace {

TEST(ColorTextTest, NamesAndNumbersReadAsThePlatformReadsThem) {
  struct TCase {
    const char* Text;
    std::optional<TColor> Color;
  };
  // Matching ignores letter case but needs the whole text, so "12abc" and "clRedd" give no colour.
  // A negative decimal stands for its 32-bit pattern: -16777201 + 4294967296 = 4278190095, which
  // is 0xFF00000F. Decimals stop at the signed 32-bit maximum, so 2147483648 is already refused.
  const TCase cases[] = {
      {"clRed", 0x000000FF},    {"CLRED", 0x000000FF},     {"clMoneyGreen", 0x00C0DCC0},
      {"clBtnFace", 0xFF00000F}, {"255", 0x000000FF},       {"16711680", 0x00FF0000},
      {"-16777201", 0xFF00000F}, {"$00FF00", 0x0000FF00},   {"0xFF", 0x000000FF},
      {"Rot", std::nullopt},     {"", std::nullopt},        {"12abc", std::nullopt},
      {"clRedd", std::nullopt},  {"4294967296", std::nullopt}, {"2147483648", std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(ColorFromText(c.Text), c.Color) << c.Text;
}

TEST(ColorTextTest, NamedColoursWriteTheirNameOthersEightHexDigits) {
  EXPECT_EQ(ColorToText(0x000000FF), "clRed");
  EXPECT_EQ(ColorToText(0xFF000018), "clInfoBk");
  EXPECT_EQ(ColorToText(0x00123456), "$00123456");
  // What is written reads back as the same colour.
  for (TColor color : {0x000000FFu, 0x00ABCDEFu, 0xFF00000Fu, 0x1FFFFFFFu}) {
    EXPECT_EQ(ColorFromText(ColorToText(color)), color) << color;
  }
}

TEST(TablePasswordTest, IsTheThirteenDecodedBytes) {
  // The size is asserted before the loop because the loop runs to the password's length and
  // indexes `expected` with it.
  const std::string password = TablePassword();
  ASSERT_EQ(password.size(), 13u);
  const unsigned char expected[] = {0xA5, 0x1E, 0xF0, 0x2E, 0xAD, 0x99, 0x9C, 0x1F,
                                    0x31, 0x4D, 0xDE, 0x0A, 0x7D};
  for (std::size_t i = 0; i < password.size(); ++i) {
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers
    // without the cast.
    EXPECT_EQ(static_cast<unsigned char>(password[i]), expected[i]) << i;
  }
  EXPECT_NE(password.find('\n'), std::string::npos);
  // Malformed input yields an empty string, not the part decoded so far.
  EXPECT_EQ(DecodeBase64("not base64!"), "");
  EXPECT_EQ(DecodeBase64("TWFu"), "Man");
}

TEST(WithDelimiterTest, EndsWithExactlyOneDelimiter) {
  EXPECT_EQ(WithDelimiter("/data/zazo"), "/data/zazo/");
  EXPECT_EQ(WithDelimiter("/data/zazo/"), "/data/zazo/");
  // A trailing backslash is exchanged for the slash while inner backslashes stay. Empty text stays
  // empty, since a lone "/" would name the root folder.
  EXPECT_EQ(WithDelimiter("C:\\zazo\\"), "C:\\zazo/");
  EXPECT_EQ(WithDelimiter(""), "");
}

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters inside `pattern` itself, so afterwards the string holds
    // the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "zazo_ini_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Read() const {
    // Binary mode keeps the CR LF line ends, so that comparisons see the exact bytes.
    std::ifstream in(folder_ + "zazo.ini", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string folder_;
};

TEST_F(IniFileTest, MissingFileReadsDefaults) {
  const TZazoIniStart start = ReadZazoIni(folder_);
  EXPECT_EQ(start.Path, "");
  EXPECT_EQ(start.BLand, -1);
}

TEST_F(IniFileTest, ReadsKeysWithoutRegardToCaseAndWritingKeepsTheRest) {
  {
    std::ofstream out(folder_ + "zazo.ini", std::ios::binary);
    // Section and keys are in lower case, with blanks around the equals sign and after the value;
    // the reads below expect the value without them.
    out << "; Kommentar\r\n[main]\r\npath = /daten/zazo \r\nbland=5\r\n\r\n[Backup]\r\nDefPath=/sicher\r\n";
  }
  TZazoIniStart start = ReadZazoIni(folder_);
  EXPECT_EQ(start.Path, "/daten/zazo");
  EXPECT_EQ(start.BLand, 5);

  // An empty result means success; otherwise it differs from "" and stops the test.
  ASSERT_EQ(WriteZazoIniPath(folder_, "/anders/"), "");
  start = ReadZazoIni(folder_);
  EXPECT_EQ(start.Path, "/anders/");
  EXPECT_EQ(start.BLand, 5);
  const TIniFile ini(folder_ + "zazo.ini");
  EXPECT_EQ(ini.ReadString("Backup", "DefPath", ""), "/sicher");
  EXPECT_NE(Read().find("; Kommentar"), std::string::npos);

  // A key that holds no number reads the default; a new section is added.
  TIniFile edit(folder_ + "zazo.ini");
  ASSERT_TRUE(edit.WriteString("Main", "BLand", "Hessen"));
  ASSERT_TRUE(edit.WriteString("Neu", "Schluessel", "Wert"));
  EXPECT_EQ(ReadZazoIni(folder_).BLand, -1);
  EXPECT_EQ(TIniFile(folder_ + "zazo.ini").ReadString("neu", "SCHLUESSEL", ""), "Wert");
}

// zazo.ini is replaced whole: a disk that fills up while it is written (a
// file size limit in a process of its own) leaves the old file as it was,
// and a link standing at its name is replaced, never written through.
TEST_F(IniFileTest, AFailedWriteLeavesTheOldFileAndALinkIsNotFollowed) {
  const std::string path = folder_ + "zazo.ini";
  {
    std::ofstream out(path, std::ios::binary);
    out << "[Main]\r\nPath=/daten/\r\n";
  }
  // A file size limit holds for the whole process, so it is set in a child and the test process
  // can go on writing.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ ends the process; when it is ignored, the write beyond the limit fails
    // with an error that the code can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // The old file alone is 22 bytes long, so 16 bytes cannot hold even its present text, let
    // alone the added section.
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The child exits with 0 only if WriteString reports failure, and `_exit` keeps it from
    // running the parent's test clean-up.
    TIniFile ini(path);
    ::_exit(ini.WriteString("Backup", "DefPath", "/ein/langer/Sicherungsordner/") ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not told";
  EXPECT_EQ(Read(), "[Main]\r\nPath=/daten/\r\n");

  const std::string outside = folder_ + "fremd.txt";
  // The real file moves aside and a link takes its name, so writing through the link would show up
  // in `outside`.
  std::filesystem::rename(path, outside);
  std::filesystem::create_symlink(outside, path);
  ASSERT_EQ(WriteZazoIniPath(folder_, "/anders/"), "");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(ReadZazoIni(folder_).Path, "/anders/");
  const TIniFile untouched(outside);
  EXPECT_EQ(untouched.ReadString("Main", "Path", ""), "/daten/");
}

TEST(PrivateTempFolderTest, IsOwnedByThisUserAloneAndGoesWithTheObject) {
  std::string path;
  {
    TPrivateTempFolder first, second;
    path = first.Path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), '/');
    EXPECT_NE(first.Path(), second.Path());
    const auto permissions = std::filesystem::status(path).permissions();
    // Masking leaves just the group and other bits, all of which must be clear.
    EXPECT_EQ(permissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    // The temporary stream closes at the end of this statement. The file makes the folder
    // non-empty, so the destructor has to remove contents too.
    std::ofstream(path + "azAll.dat") << "x";
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace zazo
