// Tests of the path and file-name routines with both delimiters.
#include "engine/lib/text/path_utils.h"

#include <gtest/gtest.h>

namespace vedrix {
namespace {

// Runs hand-worked paths through the routines for delimiters, directory parts, extensions and
// table names and compares the returned texts. "/" and "\" both count as delimiters, and the rows
// mix them with empty, blank and dotted names, where the rules are easiest to break. The routines
// share no state here, so the tests do not depend on their order.
TEST(PathUtilsTest, NormalizeWritesSlashes) {
  EXPECT_EQ(NormalizePathDelimiters("C:\\data\\sub/table"), "C:/data/sub/table");
  EXPECT_EQ(NormalizePathDelimiters("/srv/data"), "/srv/data");
  EXPECT_EQ(NormalizePathDelimiters(""), "");
}

// Each row gives one path and the results of six routines. The singular names take off at most one
// delimiter and the plural ones all at that end: "//srv//" becomes "//srv/" or "//srv".
TEST(PathUtilsTest, TrailingAndLeadingDelimiters) {
  struct Case {
    const char* path;
    const char* add_trailing;
    const char* remove_trailing;
    const char* remove_leading;
    const char* remove_all_trailing;
    const char* remove_all_leading;
    const char* trim;
  };
  const Case cases[] = {
      {"/srv/data", "/srv/data/", "/srv/data", "srv/data", "/srv/data", "srv/data", "srv/data"},
      {"/srv/data/", "/srv/data/", "/srv/data", "srv/data/", "/srv/data", "srv/data/", "srv/data"},
      {"\\srv\\data\\", "\\srv\\data\\", "\\srv\\data", "srv\\data\\", "\\srv\\data",
       "srv\\data\\", "srv\\data"},
      {"//srv//", "//srv//", "//srv/", "/srv//", "//srv", "srv//", "srv"},
      {"\\/mixed/\\", "\\/mixed/\\", "\\/mixed/", "/mixed/\\", "\\/mixed", "mixed/\\", "mixed"},
      {"  /srv/data  ", "/srv/data/", "/srv/data", "srv/data", "/srv/data", "srv/data",
       "  /srv/data  "},
      {"", "", "", "", "", "", ""},
      {"   ", "", "", "", "", "", "   "},
      {"/", "/", "", "", "", "", ""},
      {"data", "data/", "data", "data", "data", "data", "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("path '") + c.path + "'");
    // A delimiter of either kind at the end is enough, so none is doubled. An empty or blank path
    // stays empty instead of turning into the root "/".
    EXPECT_EQ(AddTrailingBackslash(c.path), c.add_trailing);
    EXPECT_EQ(RemoveTrailingBackslash(c.path), c.remove_trailing);
    EXPECT_EQ(RemoveLeadingBackslash(c.path), c.remove_leading);
    EXPECT_EQ(RemoveTrailingBackslashes(c.path), c.remove_all_trailing);
    EXPECT_EQ(RemoveLeadingBackslashes(c.path), c.remove_all_leading);
    // This routine strips both ends but leaves blanks alone, unlike the five above: "  /srv/data
    // " comes back unchanged because its ends are blanks.
    EXPECT_EQ(TrimBackslashes(c.path), c.trim);
  }
}

TEST(PathUtilsTest, DirectoryPartsAndTheMemoryDirectory) {
  EXPECT_TRUE(HasDirectoryPart("/srv/data"));
  EXPECT_TRUE(HasDirectoryPart("data\\table"));
  // The colon of a drive counts as a directory part even without a delimiter.
  EXPECT_TRUE(HasDirectoryPart("C:table"));
  EXPECT_FALSE(HasDirectoryPart("customer"));
  EXPECT_FALSE(HasDirectoryPart("customer.dat"));

  // Case and delimiters around the name are ignored. A leading blank, a longer name or a directory
  // in front makes it an ordinary path.
  for (const char* name : {"Memory", "memory", "\\memory\\", "/MEMORY/", "//Memory"}) {
    EXPECT_TRUE(IsMemoryDirectory(name)) << name;
  }
  for (const char* name : {"Memory2", "/data/Memory", "Mem", "", " Memory"}) {
    EXPECT_FALSE(IsMemoryDirectory(name)) << name;
  }
}

// An empty extension means whatever follows the last dot of the file name, so "archive.tar.gz"
// loses only ".gz". A given extension is compared without regard to case.
TEST(PathUtilsTest, RemoveFileExtension) {
  struct Case {
    const char* file_name;
    const char* extension;
    const char* expected;
  };
  const Case cases[] = {
      {"table.DAT", ".dat", "table"},
      {"table.dat", "", "table"},
      {"table.idx", ".dat", "table.idx"},       // only the given extension goes
      {"table", ".dat", "table"},
      {"C:\\data.x\\table", ".dat", "C:\\data.x\\table"},  // the dot belongs to a directory
      {"/srv/data.x/table", "", "/srv/data.x/table"},
      {"/srv/data.x/table.dat", "", "/srv/data.x/table"},
      {"archive.tar.gz", "", "archive.tar"},
      {"table.", "", "table"},
      {".dat", ".dat", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RemoveFileExtension(c.file_name, c.extension), c.expected)
        << c.file_name << " without " << c.extension;
  }
}

// The old extension is replaced only if it is the given one; otherwise the new one is appended, as
// in "table.idx.dbk". Blanks around the name are dropped.
TEST(PathUtilsTest, ForceFileExtension) {
  struct Case {
    const char* file_name;
    const char* extension;
    const char* new_extension;
    const char* expected;
  };
  const Case cases[] = {
      {"table.dat", ".dat", ".dbk", "table.dbk"},
      {"TABLE.DAT", ".dat", ".dbk", "TABLE.dbk"},
      {"table", ".dat", ".dbk", "table.dbk"},
      {"quorve", "", ".scf", "quorve.scf"},
      {"  table.dat  ", ".dat", ".dup", "table.dup"},
      {"table.idx", ".dat", ".dbk", "table.idx.dbk"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ForceFileExtension(c.file_name, c.extension, c.new_extension), c.expected)
        << c.file_name;
  }
}

// The directory goes first, then the given extension in any case. Another extension stays as part
// of the name, and the letters keep their case.
TEST(PathUtilsTest, TableNameFromFileName) {
  EXPECT_EQ(TableNameFromFileName("/srv/data/customer.dat", ".dat"), "customer");
  EXPECT_EQ(TableNameFromFileName("C:\\data\\Customer.DAT", ".dat"), "Customer");
  EXPECT_EQ(TableNameFromFileName("customer.dat", ".dat"), "customer");
  EXPECT_EQ(TableNameFromFileName("/srv/data/customer.idx", ".dat"), "customer.idx");
  EXPECT_EQ(TableNameFromFileName("/srv/data.x/customer", ".dat"), "customer");
}

}  // namespace
}  // namespace vedrix
