// Field access on record buffers: what PutField stores (trailing blanks,
// character case, empty text as null, booleans, BLOB slots, nulls), what
// GetField reads back, the pseudo-fields, values that reach the file and
// come back, and damaged definitions that are refused before any byte
// outside the record is touched.
#include <cstring>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/expr/token.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::Numbered;

// Fields: 1 Name (string 8), 2 Code (fixed string 6), 3 Lower (string 10,
// lower case), 4 Upper (string 10, upper case), 5 Flag (boolean), 6 Memo,
// 7 Count (integer), 8 Wide (wide string 5, upper case).
class FieldAccessTest : public CursorTest {
 protected:
  // Each test starts with an open cursor on an empty table and one zeroed record buffer in memory.
  // A zero flag byte means null, so every field starts as null.
  void SetUp() override {
    std::vector<TFieldDefinition> fields =
        Numbered({Field("Name", dtSTRING, 8), Field("Code", dtSTRING, 6, stFIXED),
                  Field("Lower", dtSTRING, 10), Field("Upper", dtSTRING, 10),
                  Field("Flag", dtBOOLEAN), Field("Memo", dtBLOB, 0, stMEMO),
                  Field("Count", dtINTEGER), Field("Wide", dtSTRING, 5, stWIDE)});
    // Positions count from 1 and the vector from 0, so these are fields 3, 4 and 8.
    fields[2].CharCase = 1;
    fields[3].CharCase = 2;
    fields[7].CharCase = 2;
    CreateTable("Items", fields);
    cursor_.reset(NewCursor("Items"));
    cursor_->OpenCursor();
    record_.assign(cursor_->Layout().RecordSize(), 0);
  }

  // Reads a field as text and answers "<null>" for a null, so a null can be told from any stored
  // text. The buffer is filled with a non-zero byte, so characters that GetField did not write
  // cannot pass for the end of the text.
  std::string Text(std::int32_t field) {
    std::vector<char> value(600, '\x7f');
    bool blank = true;
    cursor_->Layout().GetField(field, record_.data(), value.data(), blank);
    return blank ? std::string("<null>") : std::string(value.data());
  }
  void Put(std::int32_t field, const char* text) { cursor_->Layout().PutField(field, record_.data(), text); }
  // A field starts with its flag byte at Offset, 0 for null and 1 for a value; the value itself
  // follows at Offset + 1.
  std::uint8_t FlagOf(std::int32_t field) {
    return record_[cursor_->Layout().GetFieldDefinitionByPos(field)->Offset];
  }

  std::unique_ptr<TCursorInterface> cursor_;
  // Must be as long as the current layout's record. A test that changes the field mapping has to
  // size it again before the next access.
  std::vector<std::uint8_t> record_;
};

TEST_F(FieldAccessTest, StringsAreNormalisedWhenStored) {
  struct TCase {
    std::int32_t field;
    const char* put;
    const char* stored;
  };
  const std::vector<TCase> cases = {
      {1, "abc   ", "abc"},          // trailing blanks go
      {1, "  abc", "  abc"},         // leading blanks stay
      {2, "ab   ", "ab   "},         // a fixed string keeps them
      {1, "abcdefghijk", "abcdefgh"},  // cut to the declared length
      {3, "MiXeD \xC4\xD6", "mixed \xE4\xF6"},  // CharCase 1: lower case
      {4, "MiXeD \xE4\xF6", "MIXED \xC4\xD6"},  // CharCase 2: upper case
      {1, "", "<null>"},             // empty text is null
      {1, "    ", "<null>"},         // so is text of blanks only
      {2, "", "<null>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.put);
    // A longer value goes in first, so that its remains would show if the second put did not clear
    // them: "abc" over "previous" must not read as "abcvious".
    Put(c.field, "previous value");
    Put(c.field, c.put);
    EXPECT_EQ(Text(c.field), c.stored);
  }
  // A null leaves no bytes of the value behind.
  Put(1, "abcdefgh");
  // A null pointer as the value stores a null.
  cursor_->Layout().PutField(1, record_.data(), nullptr);
  const TFieldDefinition& name = *cursor_->Layout().GetFieldDefinitionByPos(1);
  // The bound is inclusive because the flag byte comes before the DataSize bytes of the value.
  for (std::uint16_t i = 0; i <= name.DataSize; ++i) EXPECT_EQ(record_[name.Offset + i], 0) << i;
}

TEST_F(FieldAccessTest, WideStringsAreNormalisedByCodeUnits) {
  const std::u16string put = u"ab\u00e4  ";
  std::vector<std::uint8_t> bytes;
  // Each code unit is stored low byte first, written out here so that the test does not depend on
  // the byte order of the machine.
  for (char16_t unit : put) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  // Two zero bytes, since the terminator is a whole code unit.
  bytes.push_back(0);
  bytes.push_back(0);
  cursor_->Layout().PutField(8, record_.data(), bytes.data());
  // The fill shows that GetField writes all 11 bytes: three units take 6, and the other 5 must
  // come back as zero, including the places of the two blanks that were cut.
  std::vector<std::uint8_t> got(11, 0xEE);
  bool blank = true;
  cursor_->Layout().GetField(8, record_.data(), got.data(), blank);
  EXPECT_FALSE(blank);
  const std::vector<std::uint8_t> expected = {'A', 0, 'B', 0, 0xC4, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(got, expected);
  const std::uint8_t blanks[] = {' ', 0, ' ', 0, 0, 0};
  cursor_->Layout().PutField(8, record_.data(), blanks);
  // A null pointer for the value asks only whether the field is null.
  cursor_->Layout().GetField(8, record_.data(), nullptr, blank);
  EXPECT_TRUE(blank);
}

TEST_F(FieldAccessTest, OtherTypesStoreTheirValue) {
  // Any non-zero input is stored as 1, so 5 and 0xFFFF both read back as 1. Zero is the value
  // false and not a null, so blank must be false for it too.
  for (std::uint16_t in : {std::uint16_t{5}, std::uint16_t{0xFFFF}, std::uint16_t{1}, std::uint16_t{0}}) {
    cursor_->Layout().PutField(5, record_.data(), &in);
    std::uint16_t out = 77;
    bool blank = true;
    cursor_->Layout().GetField(5, record_.data(), &out, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(out, in != 0 ? 1 : 0) << in;
  }
  const std::int32_t count = -123456;
  cursor_->Layout().PutField(7, record_.data(), &count);
  std::int32_t back = 0;
  bool blank = true;
  cursor_->Layout().GetField(7, record_.data(), &back, blank);
  EXPECT_EQ(back, count);
  EXPECT_FALSE(blank);
  cursor_->Layout().PutField(7, record_.data(), nullptr);
  // Reading a null also clears the caller's variable, which still held -123456.
  cursor_->Layout().GetField(7, record_.data(), &back, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(back, 0);
}

TEST_F(FieldAccessTest, BlobSlotsTakeHandlesAndKeepTheirFlag) {
  // A negative number is the handle of an open BLOB, a positive one a block number. Only with a
  // handle does BlobEmpty decide the flag.
  const std::int32_t open_handle = -7;
  cursor_->Layout().PutField(6, record_.data(), &open_handle, false, /*BlobEmpty=*/true);
  EXPECT_EQ(FlagOf(6), 0);
  cursor_->Layout().PutField(6, record_.data(), &open_handle, false, /*BlobEmpty=*/false);
  EXPECT_EQ(FlagOf(6), 1);
  // A block number leaves the flag as it was.
  const std::int32_t block = 12;
  // BlobEmpty is true here as in the first call, which cleared the flag; with block 12 it has no
  // effect and the flag stays 1.
  cursor_->Layout().PutField(6, record_.data(), &block, false, true);
  EXPECT_EQ(FlagOf(6), 1);
  std::int32_t read = 0;
  bool blank = true;
  cursor_->Layout().GetField(6, record_.data(), &read, blank);
  EXPECT_EQ(read, 12);
  // Nulling a BLOB field keeps its slot (the chain is the BLOB layer's).
  const std::int32_t signature = 99;
  // The slot holds the flag byte, then the four-byte handle or block number, then the signature,
  // hence Offset + 5.
  std::memcpy(record_.data() + cursor_->Layout().GetFieldDefinitionByPos(6)->Offset + 5, &signature, 4);
  cursor_->Layout().PutField(6, record_.data(), nullptr);
  EXPECT_EQ(FlagOf(6), 0);
  // Unlike a null integer, which reads as 0, the null BLOB field still hands out its block number.
  cursor_->Layout().GetField(6, record_.data(), &read, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(read, 12);
}

TEST_F(FieldAccessTest, PseudoFieldsReadThePrefixAndAreNeverWritten) {
  // The prefix of a record holds its ID in bytes 5 to 8 and its hash in bytes 9 to 24.
  EncodeInt32(record_.data() + 5, 4711);
  for (int i = 0; i < 16; ++i) record_[9 + i] = static_cast<std::uint8_t>(i + 1);
  std::int32_t id = 0;
  bool blank = true;
  cursor_->Layout().GetField(kRecordIDFieldPos, record_.data(), &id, blank);
  EXPECT_EQ(id, 4711);
  EXPECT_FALSE(blank);
  std::uint8_t hash[16] = {};
  cursor_->Layout().GetField(kRecordHashFieldPos, record_.data(), hash, blank);
  // The bytes count up from 1, so a 16 at the end proves that the copy began at the right place
  // and ran the full length.
  EXPECT_EQ(hash[15], 16);
  const std::int32_t other = 1;
  // The write is dropped without an error, so a caller gets no sign that nothing was stored.
  cursor_->Layout().PutField(kRecordIDFieldPos, record_.data(), &other);
  EXPECT_EQ(DecodeInt32(record_.data() + 5), 4711);
}

TEST_F(FieldAccessTest, ComputedFieldsAreWrittenOnlyOnRequest) {
  std::vector<TFieldDefinition> mapping =
      Numbered({Field("Name", dtSTRING, 8), Field("Total", dtINTEGER)});
  // A mapped field finds its value through the offset of the table's own field, so it has to be
  // copied over. The computed field has no place in the file.
  mapping[0].Offset = cursor_->Layout().GetFieldDefinitionByPos(1)->Offset;
  mapping[1].ExpressionField = true;
  cursor_->SetFieldMapping(mapping);
  record_.assign(cursor_->Layout().RecordSize(), 0);
  const std::int32_t total = 42;
  // Without WriteToExpressions the put is ignored silently and the field stays null.
  cursor_->Layout().PutField(2, record_.data(), &total);
  bool blank = false;
  cursor_->Layout().GetField(2, record_.data(), nullptr, blank);
  EXPECT_TRUE(blank);
  cursor_->Layout().PutField(2, record_.data(), &total, /*WriteToExpressions=*/true);
  std::int32_t read = 0;
  cursor_->Layout().GetField(2, record_.data(), &read, blank);
  EXPECT_EQ(read, 42);
}

TEST_F(FieldAccessTest, ComputedFieldsFollowTheFieldsTheyRead) {
  // Twice = Count + Count; Echo = Twice (an earlier computed field);
  // Label = Name.
  auto column = [](std::uint16_t number, TEngineDataType type) {
    auto node = std::make_unique<TExpToken>();
    node->FTokenType = etFIELD;
    node->FTokenOperator = eoFIELD;
    node->FFieldNumber = number;
    node->FDataType = type;
    return node;
  };
  TExpToken twice;
  twice.FTokenType = etBINARY;
  twice.FTokenOperator = eoADD;
  twice.FDataType = dtINTEGER;
  twice.SetLeftExpToken(column(7, dtINTEGER));
  twice.SetRightExpToken(column(7, dtINTEGER));
  // Field 9 is Twice, so Echo depends on a field that is itself computed and has to come before it
  // in the mapping.
  std::unique_ptr<TExpToken> echo = column(9, dtINTEGER);
  std::unique_ptr<TExpToken> label = column(1, dtSTRING);

  std::vector<TFieldDefinition> mapping;
  // The eight real fields are copied whole, so they keep their offsets and positions, and the
  // computed ones follow as 9 to 11.
  for (std::int32_t pos = 1; pos <= 8; ++pos) mapping.push_back(*cursor_->Layout().GetFieldDefinitionByPos(pos));
  mapping.push_back(Field("Twice", dtINTEGER));
  mapping.push_back(Field("Echo", dtINTEGER));
  mapping.push_back(Field("Label", dtSTRING, 8));
  for (std::size_t i = 8; i < mapping.size(); ++i) {
    mapping[i].FieldNum = static_cast<std::uint16_t>(i + 1);
    mapping[i].ExpressionField = true;
  }
  // The definitions hold plain pointers, so the tokens must live as long as the cursor evaluates
  // this mapping.
  mapping[8].ExpressionTokens = &twice;
  mapping[9].ExpressionTokens = echo.get();
  mapping[10].ExpressionTokens = label.get();
  cursor_->SetFieldMapping(mapping);
  record_.assign(cursor_->Layout().RecordSize(), 0);

  const std::int32_t count = 21;
  cursor_->Layout().PutField(7, record_.data(), &count);
  std::int32_t value = 0;
  bool blank = true;
  // No call to recompute stands between the put and this read: 21 + 21 must be there at once.
  cursor_->Layout().GetField(9, record_.data(), &value, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(value, 42);
  cursor_->Layout().GetField(10, record_.data(), &value, blank);
  EXPECT_EQ(value, 42);  // Echo reads Twice as just computed
  Put(1, "Box  ");
  EXPECT_EQ(Text(11), "Box");
  // A null operand makes the sum null, so clearing Count clears Twice.
  cursor_->Layout().PutField(7, record_.data(), nullptr);
  cursor_->Layout().GetField(9, record_.data(), nullptr, blank);
  EXPECT_TRUE(blank);
  Put(1, "");
  EXPECT_EQ(Text(11), "<null>");
}

TEST_F(FieldAccessTest, ValuesReachTheFileAndComeBack) {
  // No mapping is set here, so the physical positions are the same as the mapped ones, and a name
  // stored through one can be read through the other. The two trailing blanks must be gone when it
  // comes back.
  AppendRecords("Items", 3, [&](std::int32_t n, std::uint8_t* record) {
    const std::string name = "Item " + std::to_string(n) + "  ";
    cursor_->Layout().PutPhysicalField(1, record, name.c_str());
    cursor_->Layout().PutPhysicalField(7, record, &n);
  });
  // A fresh cursor reads what reached the file.
  cursor_->CloseCursor(false);
  cursor_->OpenCursor();
  cursor_->SetIndexPos(kPhysicalOrder);
  for (std::int32_t n = 1; n <= 3; ++n) {
    std::vector<std::uint8_t> copy(cursor_->Layout().RecordSize(), 0);
    ASSERT_TRUE(cursor_->SetToRecordNumber(n));
    ASSERT_EQ(cursor_->GetCurrentRecord(copy.data()), 0);
    // Eight characters and the terminator.
    std::vector<char> name(9, 0);
    bool blank = true;
    cursor_->Layout().GetField(1, copy.data(), name.data(), blank);
    EXPECT_EQ(std::string(name.data()), "Item " + std::to_string(n));
    std::int32_t count = 0;
    cursor_->Layout().GetPhysicalField(7, copy.data(), &count, blank);
    EXPECT_EQ(count, n);
    // The memo was not put in any of the records, so it must come back as null.
    cursor_->Layout().GetField(6, copy.data(), nullptr, blank);
    EXPECT_TRUE(blank);
  }
}

TEST_F(FieldAccessTest, DamagedDefinitionsAreRefusedBeforeAnyAccess) {
  // The buffer is exactly one record long: a read or write past it would
  // be caught by the address sanitizer even if the check were missing.
  const TFieldDefinition original = *cursor_->Layout().GetFieldDefinitionByPos(7);
  struct TDamage {
    const char* what;
    std::function<void(TFieldDefinition&)> change;
  };
  // An integer takes 5 bytes with its flag, so an offset 2 bytes before the end already runs 3
  // bytes over. A size of 0xFFFF added to the offset gives an end that no longer fits in 16 bits.
  const std::vector<TDamage> damages = {
      {"offset at the end", [&](TFieldDefinition& d) { d.Offset = cursor_->Layout().RecordSize() - 2; }},
      {"offset past the end", [&](TFieldDefinition& d) { d.Offset = 0xFFF0; }},
      {"offset inside the prefix", [](TFieldDefinition& d) { d.Offset = 3; }},
      {"size past the end", [](TFieldDefinition& d) { d.DataSize = 0xFFFF; }},
      {"size 0", [](TFieldDefinition& d) { d.DataSize = 0; }},
  };
  std::vector<std::uint8_t> before = record_;
  for (const TDamage& damage : damages) {
    SCOPED_TRACE(damage.what);
    // Starts from the good definition each time, so each round has just one kind of damage.
    TFieldDefinition bad = original;
    damage.change(bad);
    // Changes the layout the cursor is using, so the good definition has to be put back after the
    // loop.
    cursor_->Layout().UpdateFieldDefinitionByPos(7, bad);
    // Larger than the largest size a definition can claim, so only the record buffer can be too
    // short.
    std::vector<std::uint8_t> value(0x10000, 0);
    bool blank = false;
    std::string message;
    EXPECT_EQ(CodeOf([&] { cursor_->Layout().GetField(7, record_.data(), value.data(), blank); }, &message),
              VEDRIX_FILECORRUPT);
    EXPECT_NE(message.find("Data record buffers corrupt in the table 'Items'"), std::string::npos);
    EXPECT_EQ(CodeOf([&] { cursor_->Layout().PutField(7, record_.data(), value.data()); }),
              VEDRIX_FILECORRUPT);
    // The refused put may not have changed even the flag byte.
    EXPECT_EQ(record_, before);
  }
  cursor_->Layout().UpdateFieldDefinitionByPos(7, original);
  const std::int32_t count = 3;
  // Works again with the good definition, so the refusals came from the damage alone and left
  // nothing behind in the layout.
  cursor_->Layout().PutField(7, record_.data(), &count);
}

}  // namespace
}  // namespace vedrix
