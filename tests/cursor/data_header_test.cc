// The data header of a table through the cursor: from the open table, from
// the file of a closed table in the current layout, rebuilt from the
// 127-byte header of the older versions, and refused for files that are not
// tables of a known version.
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "../core/format_test_util.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::PeopleFields;

// The tests put hand-made bytes on disk under a table name and ask an unopened cursor for the
// header, so no table has to be created first. What the cursor answers then depends only on the
// bytes of the file.
class DataHeaderTest : public CursorTest {
 protected:
  // Takes the file name with its extension, while the cursors take the bare table name. An
  // existing file is replaced, so a test can reuse a name, and the stream's destructor closes the
  // file before the caller reads it.
  void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(FilePath(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The first 127 bytes of a table of an older version.
  static std::vector<std::uint8_t> OldHeader(std::uint8_t version) {
    // The file goes on for 265 bytes past the header, 392 in all. The zero fill counts as data
    // too: byte 86, for one, must stay 0 for the header to be accepted.
    std::vector<std::uint8_t> b(127 + 265, 0);
    EncodeInt32(b.data() + 0, 17);      // update stamp
    EncodeInt32(b.data() + 4, 300);     // BLOB block size
    b[8] = version;
    EncodeInt32(b.data() + 9, 4);       // next free record
    EncodeInt32(b.data() + 13, 11);     // next ending record
    EncodeInt32(b.data() + 17, 42);     // last ID
    EncodeFixed16(b.data() + 21, 60);   // record length
    EncodeFixed16(b.data() + 23, 1);    // fields
    EncodeFixed16(b.data() + 25, 2);    // BLOB fields
    EncodeDouble(b.data() + 27, 45000.5);
    // A length byte comes before the text: 3, then the three characters from offset 36 on.
    b[35] = 3;
    std::memcpy(b.data() + 36, "Alt", 3);
    // The locale is split into two 16-bit halves, the low one first: 0x0407 and 0x0001 read back
    // as 0x10407. The next two values are the user's major and minor version.
    EncodeFixed16(b.data() + 103, 0x0407);
    EncodeFixed16(b.data() + 105, 0x0001);
    EncodeFixed16(b.data() + 107, 3);
    EncodeFixed16(b.data() + 109, 9);
    // Written for every version, so that a reader which takes it from versions 0 or 3 is caught.
    // Those must give 2 * 10 = 20 instead: 2 BLOB fields times the 10 records before next ending
    // record 11.
    EncodeInt32(b.data() + 112, 555);   // last BLOB signature (versions 4, 5)
    return b;
  }
  // Answers 0 when the header could be read. The cursor is new for each call and is not opened, so
  // nothing read from an earlier file of the same name is kept in it.
  std::int32_t HeaderCode(const std::string& table, TDataHeader& header) {
    std::unique_ptr<TLocalDataCursor> cursor(NewCursor(table));
    return CodeOf([&] { cursor->GetDataHeader(header); });
  }
};

TEST_F(DataHeaderTest, ClosedAndOpenTablesGiveTheSameHeader) {
  TTableParams params;
  params.Description = "Staff";
  params.UserMajorVersion = 2;
  params.UserMinorVersion = 5;
  params.LocaleID = 0x0407;
  params.IndexPageSize = 2048;
  CreateTable("People", PeopleFields(), 0, {}, params);
  std::unique_ptr<TLocalDataCursor> cursor(NewCursor("People"));
  TDataHeader closed;
  EXPECT_EQ(cursor->GetDataHeader(closed), "");
  EXPECT_EQ(closed.VersionNum, 6);
  EXPECT_EQ(closed.Description, "Staff");
  EXPECT_EQ(closed.LocaleID, 0x0407);
  EXPECT_EQ(closed.UserMajorVersion, 2);
  EXPECT_EQ(closed.UserMinorVersion, 5);
  EXPECT_EQ(closed.IndexPageSize, 2048);
  EXPECT_EQ(closed.FieldCount, 4);
  // From here on the header comes from the open table. The update stamp must be the same as
  // before, so opening alone may not count as a change.
  cursor->OpenCursor();
  TDataHeader open;
  cursor->GetDataHeader(open);
  EXPECT_EQ(open.UpdateStamp, closed.UpdateStamp);
  EXPECT_EQ(open.RecordLength, closed.RecordLength);
  EXPECT_EQ(open.Description, closed.Description);
  EXPECT_EQ(open.FileSignature, closed.FileSignature);
}

TEST_F(DataHeaderTest, TableFactsOfAClosedCursorComeFromTheFile) {
  TTableParams params;
  params.Description = "Staff";
  params.UserMajorVersion = 2;
  params.UserMinorVersion = 5;
  params.LocaleID = 0x0407;
  params.BlobBlockSize = 512;
  params.LastAutoIncID = 99;
  params.Encrypted = true;
  params.Password = "pw";
  CreateTable("People", PeopleFields(), 0, {}, params);
  std::unique_ptr<TLocalDataCursor> cursor(NewCursor("People"));
  struct TFacts {
    std::int32_t locale;
    std::uint16_t major, minor;
    std::string version;
    std::int32_t blob_buffer, page_buffer, auto_inc;
    std::string description;
    double last_updated;
    bool encrypted;
    std::string password;
    // Compares every member, the date-time exactly. A member added here joins the comparison by
    // itself, but the initialiser below must list its value in the order of declaration.
    bool operator==(const TFacts&) const = default;
  };
  // Holds the cursor by reference, so the same calls can run once before and once after
  // OpenCursor.
  const auto facts = [&] {
    return TFacts{cursor->LocaleID(),          cursor->UserMajorVersion(),
                  cursor->UserMinorVersion(),  cursor->VersionNum(),
                  cursor->BlobBlockBufferSize(), cursor->IndexPageBufferSize(),
                  cursor->LastAutoIncID(),     cursor->Description(),
                  cursor->LastUpdated(),       cursor->Encrypted(),
                  cursor->Password()};
  };
  const TFacts closed = facts();
  EXPECT_EQ(closed.locale, 0x0407);
  // The cursor answers the version as text, the header as a number: 6 there is "4.00" here, and
  // the 3 of the old table below is "1.08".
  EXPECT_EQ(closed.version, "4.00");
  // The buffer is smaller than the block that holds it: 512 bytes set above leave 494.
  EXPECT_EQ(closed.blob_buffer, 494);
  EXPECT_EQ(closed.page_buffer, 4083);
  EXPECT_EQ(closed.auto_inc, 99);
  EXPECT_EQ(closed.password, "pw");
  EXPECT_GT(closed.last_updated, 40000.0);  // a date-time of this century
  cursor->OpenCursor();
  EXPECT_TRUE(facts() == closed);

  WriteFile("Old.dat", OldHeader(3));
  std::unique_ptr<TLocalDataCursor> old(NewCursor("Old"));
  EXPECT_EQ(old->VersionNum(), "1.08");
  EXPECT_EQ(old->IndexPageSize(), 4096);
}

TEST_F(DataHeaderTest, OlderVersionsAreRebuiltInTheCurrentLayout) {
  // Versions 0 and 3 stand on one side of the BLOB signature rule checked below, 4 and 5 on the
  // other.
  for (std::uint8_t version : {0, 3, 4, 5}) {
    SCOPED_TRACE(static_cast<int>(version));
    WriteFile("Old.dat", OldHeader(version));
    TDataHeader h;
    ASSERT_EQ(HeaderCode("Old", h), 0);
    EXPECT_EQ(h.VersionNum, version);
    EXPECT_EQ(h.UpdateStamp, 17);
    EXPECT_EQ(h.BlobBlockSize, 300);  // not rounded when only read
    EXPECT_EQ(h.NextFreeRecord, 4);
    EXPECT_EQ(h.NextEndingRecord, 11);
    EXPECT_EQ(h.LastRecordID, 42);
    // The old header has a single ID counter, at offset 17, which fills both of these fields.
    EXPECT_EQ(h.LastAutoIncID, 42);
    EXPECT_EQ(h.RecordLength, 60);
    EXPECT_EQ(h.FieldCount, 1);
    EXPECT_EQ(h.BlobFieldCount, 2);
    EXPECT_DOUBLE_EQ(h.LastUpdated, 45000.5);
    EXPECT_EQ(h.Description, "Alt");
    EXPECT_EQ(h.LocaleID, 0x10407);
    EXPECT_EQ(h.UserMajorVersion, 3);
    EXPECT_EQ(h.UserMinorVersion, 9);
    // The old bytes hold no index page size, record count or file signature, so these values come
    // from the rebuild.
    EXPECT_EQ(h.IndexPageSize, 4096);
    EXPECT_EQ(h.RecordCount, 0);
    EXPECT_EQ(h.FileSignature, engine_.SignatureDigest());
    // Versions up to 1.08 kept no BLOB signature counter.
    EXPECT_EQ(h.LastBlobSignature, version <= 3 ? 2 * 10 : 555);
    EXPECT_FALSE(h.Encrypted);
  }
}

TEST_F(DataHeaderTest, FilesThatAreNoReadableTablesAreRefused) {
  TDataHeader h;
  std::vector<std::uint8_t> encrypted = OldHeader(4);
  // Byte 86 marks an old table as encrypted. With a 0 there the same header is read, so this byte
  // alone leads to the refusal, which has its own code and names the table.
  encrypted[86] = 1;
  WriteFile("Scrambled.dat", encrypted);
  std::unique_ptr<TLocalDataCursor> cursor(NewCursor("Scrambled"));
  std::string message;
  EXPECT_EQ(CodeOf([&] { cursor->GetDataHeader(h); }, &message), VEDRIX_OLDVERSION);
  EXPECT_NE(message.find("'Scrambled'"), std::string::npos) << message;

  // One past the current version 6; the rest of the header is the one accepted above for the older
  // versions.
  WriteFile("Future.dat", OldHeader(7));
  EXPECT_EQ(HeaderCode("Future", h), VEDRIX_BADSIGNATURE);
  // Byte 8 is 0, a version accepted above, so the length must decide: 100 bytes are fewer than the
  // 127 of the old header.
  WriteFile("Short.dat", std::vector<std::uint8_t>(100, 0));
  EXPECT_EQ(HeaderCode("Short", h), VEDRIX_BADSIGNATURE);
  WriteFile("Empty.dat", {});
  EXPECT_EQ(HeaderCode("Empty", h), VEDRIX_BADSIGNATURE);

  CreateTable("People", PeopleFields());
  std::vector<std::uint8_t> bytes = format_testing::ReadAll(FilePath("People.dat"));
  // XOR with 0xFF changes the byte whatever its value, and a second XOR restores it.
  bytes[12] ^= 0xFF;  // inside the signature digest
  WriteFile("Foreign.dat", bytes);
  EXPECT_EQ(HeaderCode("Foreign", h), VEDRIX_BADSIGNATURE);
  bytes.resize(300);  // a current header cut short
  // The digest is whole again, so the missing end is all that is left to refuse.
  bytes[12] ^= 0xFF;
  WriteFile("Cut.dat", bytes);
  EXPECT_EQ(HeaderCode("Cut", h), VEDRIX_BADSIGNATURE);
  // A file that does not exist gives the code of the operating system's error, not the one for a
  // bad signature.
  EXPECT_EQ(HeaderCode("Missing", h), VEDRIX_OSENOENT);
}

}  // namespace
}  // namespace vedrix
