// The grid exports' writers: the classification of displayed texts, the CSV
// bytes, the Excel workbook read back by an independent reader (xlrd), and
// storing a file under its final name only once it is whole.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "apps/zazo/export/csv_writer.h"
#include "apps/zazo/export/export_sheet.h"
#include "apps/zazo/export/xls_writer.h"

namespace zazo::exporting {
namespace {

// Follows an export from the texts of a grid to the stored file. ClassifyDisplayText turns each
// text into a typed cell, CsvBytes and XlsBytes build the complete file in memory, and
// WriteFileReplacing puts the bytes under their final name. FixtureWeek supplies the sheet for
// both formats, and the workbook is read back by a Python script, so that writer and reader share
// no code. The remaining tests make storing fail and check that the old file survives. Each test
// works in its own folder dir_, whose path ends with a slash.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zazo_export_XXXXXX").string();
    // mkdtemp writes the unique name into the buffer it is given, so the pattern has to be a
    // string that can be changed.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern + "/";
  }
  void TearDown() override {
    std::error_code ec;
    // Removing entries needs write access to the folder that holds them, so the owner's rights are
    // added before the removal. Errors go into `ec`, because a failed cleanup should not throw.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  static std::string Read(const std::string& path) {
    // Binary, so that the line ends in a comparison are the bytes on disk.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Every cell of the first sheet as xlrd reads it, one line per cell:
  // "row col type value" (type: xlrd's cell type number; dates as
  // yyyy-mm-dd, numbers with repr, texts as UTF-8).
  std::string ReadWithXlrd(const std::string& path) {
    const std::string script = dir_ + "read.py";
    // The stream is a temporary and closes at the end of this statement; the script is therefore
    // complete on disk before Python starts. Its output goes through stdout.buffer, which leaves
    // line ends inside cells as they are.
    std::ofstream(script) << "import sys, xlrd\n"
                             "book = xlrd.open_workbook(sys.argv[1])\n"
                             "sheet = book.sheet_by_index(0)\n"
                             "out = [sheet.name]\n"
                             "for r in range(sheet.nrows):\n"
                             "    for c in range(sheet.ncols):\n"
                             "        cell = sheet.cell(r, c)\n"
                             "        if cell.ctype == xlrd.XL_CELL_DATE:\n"
                             "            v = xlrd.xldate.xldate_as_datetime(cell.value, book.datemode)"
                             ".strftime('%Y-%m-%d')\n"
                             "        elif cell.ctype == xlrd.XL_CELL_NUMBER:\n"
                             "            v = repr(cell.value)\n"
                             "        else:\n"
                             "            v = cell.value\n"
                             "        out.append('%d %d %d %s' % (r, c, cell.ctype, v))\n"
                             "sys.stdout.buffer.write('\\n'.join(out).encode('utf-8'))\n";
    // Debian's interpreter, which has python3-xlrd; another python3 may
    // come first on the path.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // Error output is merged into the result, so a Python traceback shows up in the failed
    // comparison instead of getting lost.
    const std::string command = python + " " + script + " " + path + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    // The exit status is not looked at: if the script fails, its output does not match the
    // expected cells.
    return output;
  }
  std::string dir_;
};

TExportSheet FixtureWeek() {
  TExportSheet sheet;
  // The rows cover what the writers must tell apart: empty cells, negative and grouped numbers,
  // percentages that stay text, a separator and quotes within a text, a line break, and characters
  // beyond ASCII.
  const std::vector<std::vector<std::string>> texts = {
      {"Tag", "Datum", "KW", "Feiertag Sondertag", "Tag Bezeichnung", "Tages Arbeit", "Anrechnung", "Bemerkung"},
      {"Mo", "30.09.2024", "40", "", "", "8,00", "100 %", ""},
      {"Di", "01.10.2024", "40", "", "", "-1,25", "100 %", "Arzt; danach \"Büro\""},
      {"Mi", "02.10.2024", "40", "", "", "", "100 %", "zwei\r\nZeilen"},
      {"Do", "03.10.2024", "40", "Feiertag", "Tag der Dt. Einheit", "0,00", "150 %", ""},
      {"Fr", "04.10.2024", "40", "", "", "1.234,50", "100 %", "Größe €"},
  };
  for (const auto& row : texts) {
    TExportRow cells;
    // The header goes through the same classification as the days; its words simply come out as
    // text.
    for (const std::string& text : row) cells.push_back(ClassifyDisplayText(text));
    sheet.Rows.push_back(cells);
  }
  return sheet;
}

TEST_F(ExportTest, DisplayedTextsAreClassifiedByTheGermanFormats) {
  struct TCase {
    const char* text;
    TCellKind kind;
    double value;
  };
  // Dates are expected as Excel's day numbers: 29.02.2024 is 45351, and 217 days later 03.10.2024
  // is 45568. A date needs two-digit days and a day that exists. A point in a number must separate
  // groups of three digits, so "1.23" stays text, and a comma needs digits on both sides.
  const TCase cases[] = {
      {"", TCellKind::Empty, 0},
      {"03.10.2024", TCellKind::Date, 45568},
      {"29.02.2024", TCellKind::Date, 45351},
      {"30.02.2024", TCellKind::Text, 0},
      {"3.10.2024", TCellKind::Text, 0},
      {"12", TCellKind::Number, 12},
      {"-8,50", TCellKind::Number, -8.5},
      {"1.234,5", TCellKind::Number, 1234.5},
      {"1.23", TCellKind::Text, 0},
      {"1234.567", TCellKind::Text, 0},
      {"100 %", TCellKind::Text, 0},
      {"08:00", TCellKind::Text, 0},
      {"-", TCellKind::Text, 0},
      {"8,", TCellKind::Text, 0},
      {",5", TCellKind::Text, 0},
      {"Mo", TCellKind::Text, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const TExportCell cell = ClassifyDisplayText(c.text);
    EXPECT_EQ(cell.Kind, c.kind);
    // Exact comparison works here because values such as -8.5 and 1234.5 have an exact binary
    // form.
    EXPECT_EQ(cell.Value, c.value);
    // The displayed text is kept for every kind, also where a number or date was recognized; the
    // CSV shows "1.234,50" as in the grid.
    EXPECT_EQ(cell.Text, c.text);
  }
}

TEST_F(ExportTest, TheCsvOfAFixtureWeekHasExactlyTheseBytes) {
  // Characters are single Windows-1252 bytes: ü is FC, ö F6, ß DF and € 80. Fields with a
  // semicolon, quote or line break are quoted and inner quotes doubled. The literal is split after
  // \xDF because the following "e" would be read as another hex digit.
  const std::string expected =
      "Tag;Datum;KW;Feiertag Sondertag;Tag Bezeichnung;Tages Arbeit;Anrechnung;Bemerkung\r\n"
      "Mo;30.09.2024;40;;;8,00;100 %;\r\n"
      "Di;01.10.2024;40;;;-1,25;100 %;\"Arzt; danach \"\"B\xFCro\"\"\"\r\n"
      "Mi;02.10.2024;40;;;;100 %;\"zwei\r\nZeilen\"\r\n"
      "Do;03.10.2024;40;Feiertag;Tag der Dt. Einheit;0,00;150 %;\r\n"
      "Fr;04.10.2024;40;;;1.234,50;100 %;Gr\xF6\xDF"
      "e \x80\r\n";
  EXPECT_EQ(CsvBytes(FixtureWeek()), expected);
}

TEST_F(ExportTest, XlrdReadsEveryCellWithTheTypeAndValueOfTheGrid) {
  const TExportSheet sheet = FixtureWeek();
  const std::string path = dir_ + "woche.xls";
  WriteFileReplacing(path, XlsBytes(sheet, "Zeiten"));
  std::string expected = "Zeiten";
  for (std::size_t r = 0; r < sheet.Rows.size(); ++r) {
    for (std::size_t c = 0; c < sheet.Rows[r].size(); ++c) {
      const TExportCell& cell = sheet.Rows[r][c];
      std::string line = std::to_string(r) + " " + std::to_string(c) + " ";
      switch (cell.Kind) {
        case TCellKind::Empty:
          // An empty cell has type 0 and an empty value, so its line ends with the blank after the
          // type.
          line += "0 ";
          break;
        case TCellKind::Text:
          line += "1 " + cell.Text;
          break;
        case TCellKind::Number: {
          std::ostringstream number;
          // The stream drops trailing zeros while Python's repr keeps a decimal point: 40 is
          // printed as "40" and becomes "40.0", whereas 1234.5 already matches.
          number << cell.Value;
          std::string repr = number.str();
          if (repr.find('.') == std::string::npos) repr += ".0";
          line += "2 " + repr;
          break;
        }
        case TCellKind::Date:
          line += "3 ";
          break;
      }
      if (cell.Kind == TCellKind::Date) {
        // Turns the German order around by position: from "30.09.2024" come "2024", "09" and "30",
        // giving "2024-09-30" as the script prints it.
        line += cell.Text.substr(6, 4) + "-" + cell.Text.substr(3, 2) + "-" + cell.Text.substr(0, 2);
      }
      expected += "\n" + line;
    }
  }
  // One comparison of the whole text also catches surplus rows or columns, which would appear as
  // extra lines.
  EXPECT_EQ(ReadWithXlrd(path), expected);
}

TEST_F(ExportTest, AWorkbookLargerThanOneFatSectorReadsBack) {
  // 2000 rows of texts and numbers: a workbook stream of several hundred
  // sectors, more than one sector of the allocation table.
  TExportSheet sheet;
  sheet.Rows.push_back({ClassifyDisplayText("Nr"), ClassifyDisplayText("Text")});
  for (int i = 1; i <= 2000; ++i) {
    // The running number makes each text different, so equal strings cannot be shared and the
    // stream really grows with the rows.
    sheet.Rows.push_back({ClassifyDisplayText(std::to_string(i)),
                          ClassifyDisplayText("Zeile " + std::to_string(i) + " mit etwas mehr Text darin")});
  }
  const std::string path = dir_ + "gross.xls";
  const std::string bytes = XlsBytes(sheet);
  // An allocation sector has 128 entries of 4 bytes and so describes 128 sectors of 512 bytes.
  // With the header sector that makes 129; a file beyond 66048 bytes needs a second allocation
  // sector.
  ASSERT_GT(bytes.size(), 512u * 129u);
  WriteFileReplacing(path, bytes);
  const std::string read = ReadWithXlrd(path);
  // Row 0 is the header, so number 2000 stands in row 2000. The last row lies near the end of the
  // data, where a broken sector chain would show.
  EXPECT_NE(read.find("\n2000 0 2 2000.0\n2000 1 1 Zeile 2000 mit etwas mehr Text darin"), std::string::npos)
      << read.substr(0, 300);
  // Without a name argument the sheet is called "Tabelle1"; with the line break that makes nine
  // characters.
  EXPECT_EQ(read.substr(0, 9), "Tabelle1\n");
}

TEST_F(ExportTest, AnExistingFileIsReplacedWhole) {
  const std::string path = dir_ + "export.csv";
  // The old content is far longer than the new, so writing over it without cutting it off would
  // leave some of the x's behind.
  std::ofstream(path) << std::string(10000, 'x');
  WriteFileReplacing(path, "neu\r\n");
  EXPECT_EQ(Read(path), "neu\r\n");
  // No temporary file stays behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    (void)entry;
    ++files;
  }
  // The folder was empty before, so exactly the exported file may be in it.
  EXPECT_EQ(files, 1);
}

TEST_F(ExportTest, AFileThatCannotBeWrittenLeavesNothingUnderItsName) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const std::string folder = dir_ + "gesperrt/";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "export.xls";
  // The old file is written while the folder is still writable. Afterwards the folder denies new
  // entries, which a file stored under a temporary name first would need.
  std::ofstream(path) << "alt";
  ::chmod(folder.c_str(), 0555);
  try {
    WriteFileReplacing(path, "neu");
    FAIL() << "no error";
  } catch (const EExportError& error) {
    // The message must give the reason and the full path, as the user sees nothing else of the
    // failure.
    EXPECT_NE(std::string(error.what()).find("keine Berechtigung"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
  }
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(Read(path), "alt");
}

TEST_F(ExportTest, AFullDiskLeavesTheOldFileAndNoTemporaryFile) {
  // A child process whose file size limit is 100 bytes: every write beyond
  // it fails as on a full disk.
  const std::string path = dir_ + "export.csv";
  std::ofstream(path) << "alt";
  // The limit is set in a child because a lowered hard limit cannot be raised again without
  // privileges, and it would hinder the tests that follow.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 100 bytes. With SIGXFSZ ignored, a write beyond them returns an
    // error instead of ending the process.
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      WriteFileReplacing(path, std::string(10000, 'x'));
    } catch (const EExportError& error) {
      // Exit code 7 stands for the expected message, 2 for another export error and 1 for no error
      // at all. _Exit ends the child at once, so it never reaches TearDown and the shared folder
      // stays for the parent.
      std::_Exit(std::string(error.what()).find("konnte nicht geschrieben werden") != std::string::npos ? 7 : 2);
    }
    std::_Exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // False if a signal ended the child; its exit code would then mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(Read(path), "alt");
  // One entry is left, the old file: the partly written temporary file was removed after the
  // error.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);

  // A folder that does not exist: a clear message, no file.
  const std::string missing = dir_ + "fehlt/export.csv";
  try {
    WriteFileReplacing(missing, "x");
    FAIL() << "no error";
  } catch (const EExportError& error) {
    EXPECT_NE(std::string(error.what()).find("der Ordner existiert nicht"), std::string::npos) << error.what();
  }
  // The export does not create the absent folder or the file on its own.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ExportTest, ASheetBeyondBiff8LimitsIsRefused) {
  TExportSheet sheet;
  // BIFF8 has 256 columns, 0 to 255, so a row of 257 cells is one too wide.
  sheet.Rows.push_back(TExportRow(257, ClassifyDisplayText("x")));
  EXPECT_THROW(XlsBytes(sheet), EExportError);
}

}  // namespace
}  // namespace zazo::exporting
