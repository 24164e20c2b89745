// The record buffer: the prefix accessors and which of them mark a record
// for writing, and the record hash with its BLOB and hidden field rule.
#include "engine/core/record_buffer.h"

#include <cstring>

#include <gtest/gtest.h>

#include "table_files_fixture.h"

namespace vedrix {
namespace {

using namespace table_files_testing;

// Checks a record's fixed prefix and its hash against raw bytes. One test sets prefix values
// through the accessors and compares both the dirty flag and the stored bytes; the others hash
// hand-built byte arrays with CalcRecordHash, using field definitions laid out by a data file.
// Together they pin down which bytes count towards the hash and which are passed over.
class RecordBufferTest : public TTableFilesTest {};

TEST_F(RecordBufferTest, PrefixAccessorsAndTheirDirtyRule) {
  TDataFile file(&table_);
  file.AssignFieldDefinitions(Laid({Field("Qty", dtINTEGER)}));
  TRecord record(file);
  ASSERT_EQ(record.Size(), 32);

  record.SetOriginalNumber(42);
  EXPECT_FALSE(record.IsDirty()) << "the original number is kept in memory only";
  EXPECT_EQ(record.OriginalNumber(), 42);
  EXPECT_EQ(record.NextFreeNumber(), 0) << "a live record is in no free chain";

  struct TSetter {
    const char* what;
    std::function<void()> set;
  };
  const TSetter setters[] = {
      {"Status", [&] { record.SetStatus(kRecordDeleted); }},
      {"NextFreeNumber", [&] { record.SetNextFreeNumber(7); }},
      {"ID", [&] { record.SetID(-5); }},
      {"Hash", [&] { record.SetHash(TMD5Digest{1, 2, 3}); }},
  };
  for (const TSetter& s : setters) {
    // Cleared before each setter, since a flag left over from the previous one would hide a setter
    // that fails to mark the record.
    record.SetIsDirty(false);
    s.set();
    EXPECT_TRUE(record.IsDirty()) << s.what;
  }
  EXPECT_EQ(record.Status(), kRecordDeleted);
  EXPECT_EQ(record.NextFreeNumber(), 7);
  EXPECT_EQ(record.ID(), -5);
  EXPECT_EQ(record.Hash()[2], 3);
  // Byte 0 is the status, bytes 1 to 4 the next free number 7 with its low byte first, bytes 5 to
  // 8 the ID, where -5 is stored as FB FF FF FF, and the hash starts at byte 9.
  const std::uint8_t expected_prefix[] = {1, 7, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF, 1, 2, 3};
  EXPECT_EQ(std::memcmp(record.Buffer(), expected_prefix, sizeof(expected_prefix)), 0);
}

TEST_F(RecordBufferTest, HashOfAPlainRecordIsTheDigestOfItsFields) {
  std::vector<TFieldDefinition> fields = Laid({Field("Qty", dtINTEGER)});
  TDataFile file(&table_);
  file.AssignFieldDefinitions(fields);
  std::vector<std::uint8_t> record(32, 0);
  record[0] = 1;   // the prefix is not hashed
  record[5] = 99;
  // MD5 of 7 zero bytes.
  const std::uint8_t zeros_md5[16] = {0xd3, 0x10, 0xa4, 0x04, 0x83, 0xf9, 0x39, 0x9d,
                                      0xd7, 0xed, 0x17, 0x12, 0xe0, 0xfd, 0xd7, 0x02};
  // The prefix takes 25 of the 32 bytes, so 7 zero bytes are hashed: the field and the padding
  // behind it. Were the bytes set at 0 or 5 included, the digest would differ.
  TMD5Digest hash = CalcRecordHash(record.data(), 32, file.FieldDefinitions(), false);
  EXPECT_EQ(std::memcmp(hash.data(), zeros_md5, 16), 0);
}

TEST_F(RecordBufferTest, BlobAndHiddenFieldsAreLeftOutOnlyWhereTheRuleSays) {
  // Qty at 25 (5 bytes), Memo at 30 (9 bytes), Note at 39 (4 bytes, hidden).
  TFieldDefinition hidden = Field("Note", dtINTEGER);
  hidden.Hidden = true;
  std::vector<TFieldDefinition> with_blob = Laid({Field("Qty", dtINTEGER), Field("Memo", dtBLOB), hidden});
  // A large integer takes as much room as the BLOB slot, so the hidden field lies at the same
  // offset in both tables and byte 40 can stand for it in either.
  std::vector<TFieldDefinition> without_blob =
      Laid({Field("Qty", dtINTEGER), Field("Memo", dtLARGEINT), hidden});
  TDataFile blob_table(&table_), plain_table(&table_);
  blob_table.AssignFieldDefinitions(with_blob);
  plain_table.AssignFieldDefinitions(without_blob);
  ASSERT_EQ(blob_table.RecordLength(), 48);

  std::vector<std::uint8_t> base(48, 0);
  base[25] = 1;
  base[26] = 5;
  auto hash = [&](const TDataFile& table, const std::vector<std::uint8_t>& r, bool result_set) {
    return CalcRecordHash(r.data(), 48, table.FieldDefinitions(), result_set);
  };
  struct TCase {
    const char* what;
    std::size_t byte;  // changed byte
    bool blob_table;
    bool result_set;
    bool hash_changes;
  };
  // The hidden field's byte 40 is tried three ways: it is left out in a BLOB table, counted in a
  // plain table, and left out again once the plain table's record is hashed as a result set. The
  // ordinary field rows guard against a hash that ignores too much.
  const TCase cases[] = {
      {"BLOB slot in a BLOB table", 31, true, false, false},
      {"BLOB flag in a BLOB table", 30, true, false, false},
      {"hidden field in a BLOB table", 40, true, false, false},
      {"ordinary field in a BLOB table", 26, true, false, true},
      {"hidden field in a plain table", 40, false, false, true},
      {"hidden field in a result set", 40, false, true, false},
      {"ordinary field in a result set", 27, false, true, true},
  };
  for (const TCase& c : cases) {
    const TDataFile& table = c.blob_table ? blob_table : plain_table;
    std::vector<std::uint8_t> changed = base;
    // XOR with a nonzero value changes the byte whatever it held: the 5 at byte 26 becomes 0x5F,
    // and a zero becomes 0x5A.
    changed[c.byte] ^= 0x5A;
    EXPECT_EQ(hash(table, base, c.result_set) != hash(table, changed, c.result_set), c.hash_changes)
        << c.what;
  }
  // A definition whose place lies outside the record is left alone.
  TFieldDefinition stray = Field("Stray", dtBLOB);
  // Far beyond the 48 bytes of the record, so using this offset unchecked would touch memory
  // outside the buffer.
  stray.Offset = 60000;
  const TFieldDefinition* fields[] = {&stray};
  EXPECT_NO_FATAL_FAILURE(CalcRecordHash(base.data(), 48, fields, true));
}

}  // namespace
}  // namespace vedrix
