// Altering a table's structure: fields added, dropped and redefined with
// every record kept or reported through the data-lost callback, index sets
// rebuilt in place, encryption and locale changed by a full copy, header
// changes written in place, and an alter that changes nothing writing
// nothing.

#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "engine/cursor/record_layout.h"
#include "maintenance_fixture.h"
#include "engine/lib/error_codes.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::Field;
using cursor_testing::FileBytes;
using cursor_testing::Index;
using cursor_testing::MaintenanceTest;
using cursor_testing::TTableImage;

// A table's structure as AlterTable takes it.
struct TStructure {
  TTableParams Params;
  std::vector<TFieldDefinition> Fields;
  std::uint8_t IndexCount = 0;
  TIndexSlots Indexes{};

  TFieldDefinition& FieldNamed(const std::string& name) {
    return *std::find_if(Fields.begin(), Fields.end(),
                         [&](const TFieldDefinition& f) { return f.FieldName == name; });
  }
  void DropField(const std::string& name) {
    Fields.erase(std::find_if(Fields.begin(), Fields.end(),
                              [&](const TFieldDefinition& f) { return f.FieldName == name; }));
  }
  void DropIndex(std::uint8_t slot) {
    for (std::uint8_t s = slot; s < IndexCount; ++s) Indexes[s] = Indexes[s + 1];
    Indexes[IndexCount] = TIndexDefinition{};
    --IndexCount;
  }
};

struct TAnswers {
  int stop_at = 0;           // clear Continue on this question (0: never)
  bool stop_asking = false;  // set StopAsking on the first question
  std::vector<std::string> questions;  // "cause:context"
};

void Answer(void* data, std::uint8_t cause, const std::string& context, bool& keep_going,
            bool& stop_asking) {
  auto* answers = static_cast<TAnswers*>(data);
  answers->questions.push_back(std::to_string(cause) + ":" + context);
  if (static_cast<int>(answers->questions.size()) == answers->stop_at) keep_going = false;
  if (answers->stop_asking) stop_asking = true;
}

// Per RecordID, per field name: the flag byte and value bytes as stored, or
// the content of a BLOB field.
using TValues = std::map<std::int32_t, std::map<std::string, std::string>>;

class AlterTest : public MaintenanceTest {
 protected:
  void SetUp() override { MakeStock("Stock", 60); }  // 40 live records

  TStructure Current() {
    std::unique_ptr<TCursorInterface> cursor(NewCursor("Stock"));
    cursor->OpenCursor();
    TStructure s;
    TDataHeader header;
    s.Params.Password = cursor->GetDataHeader(header);
    s.Params.LocaleID = header.LocaleID;
    s.Params.UserMajorVersion = header.UserMajorVersion;
    s.Params.UserMinorVersion = header.UserMinorVersion;
    s.Params.Encrypted = header.Encrypted;
    s.Params.Description = header.Description;
    s.Params.IndexPageSize = header.IndexPageSize;
    s.Params.BlobBlockSize = header.BlobBlockSize;
    s.Params.LastAutoIncID = header.LastAutoIncID;
    for (const TFieldDefinition* f : cursor->StoredFieldDefinitions()) s.Fields.push_back(*f);
    s.IndexCount = cursor->IndexCount();
    for (std::uint8_t slot = 0; slot <= s.IndexCount; ++slot) {
      s.Indexes[slot] = cursor->GetIndexDefinition(slot);
    }
    s.Indexes[kTextIndexSlot] = cursor->GetIndexDefinition(kTextIndexSlot);
    return s;
  }

  void Alter(TStructure s, TAnswers* answers = nullptr, TAlterTableOptions options = {}) {
    std::unique_ptr<TCursorInterface> cursor(NewCursor("Stock", true));
    if (answers != nullptr) cursor->SetDataLostCallback(answers, Answer);
    cursor->AlterTable(s.Params, s.Fields, s.IndexCount, s.Indexes, options);
  }

  // The stored values, read from the files.
  TValues Values() {
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Stock"));
    cursor->OpenCursor();
    cursor->SetIndexPos(kPhysicalOrder);
    TValues values;
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(r.data()) == 0) {
      auto& record = values[TRecordLayout::GetRecordID(r.data())];
      for (std::uint16_t pos = 1; pos <= cursor->Layout().FieldCount(); ++pos) {
        const TFieldDefinition& f = *cursor->Layout().GetFieldDefinitionByPos(pos);
        std::string value;
        if (f.DataType == dtBLOB) {
          if (r[f.Offset] != 0) {
            const std::int32_t size = cursor->OpenBlob(pos, r.data(), 1);
            value.resize(static_cast<std::size_t>(size));
            cursor->GetBlob(pos, r.data(), 0, value.data(), size);
            cursor->FreeBlob(pos, r.data());
          }
        } else {
          value.assign(reinterpret_cast<const char*>(r.data()) + f.Offset, f.DataSize + 1u);
        }
        record[f.FieldName] = value;
      }
    }
    return values;
  }

  // The files of the folder apart from the lock file: name, size and a
  // hash of the content (short enough to print when they differ).
  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      const std::string name = entry.path().filename().string();
      const std::string bytes = FileBytes(entry.path().string());
      if (name != "vedrix.lck") {
        files[name] = std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
      }
    }
    return files;
  }
  bool Exists(const std::string& file) { return std::filesystem::exists(FilePath(file)); }

  // The stored value bytes of an integer.
  static std::string IntValue(std::int32_t v) {
    std::string s(5, '\1');
    EncodeInt32(reinterpret_cast<std::uint8_t*>(s.data()) + 1, v);
    return s;
  }
};

TEST_F(AlterTest, AddingAFieldInTheMiddleKeepsEveryRecordAndRenumbers) {
  const TValues before = Values();
  TStructure s = Current();
  TFieldDefinition price = Field("Price", dtINTEGER);
  price.FieldNum = 100;  // no stored field has it: a new field
  price.Default = "15";
  s.Fields.insert(s.Fields.begin() + 1, price);
  TAnswers answers;
  Alter(s, &answers);
  EXPECT_TRUE(answers.questions.empty());

  const TValues after = Values();
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [id, fields] : before) {
    ASSERT_EQ(after.count(id), 1u) << id;
    for (const auto& [name, value] : fields) EXPECT_EQ(after.at(id).at(name), value) << name;
    EXPECT_EQ(after.at(id).at("Price"), IntValue(15));
  }
  EXPECT_TRUE(Exists("Stock.dbk") && Exists("Stock.ibk") && Exists("Stock.bbk"));

  std::unique_ptr<TCursorInterface> cursor(NewCursor("Stock", true));
  cursor->OpenCursor();
  for (std::uint16_t pos = 1; pos <= 5; ++pos) {
    EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(pos)->FieldNum, pos);
  }
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(2)->FieldName, "Price");
  EXPECT_EQ(cursor->GetIndexDefinition(0).KeyFields[0], 3);  // Number
  EXPECT_EQ(cursor->GetIndexDefinition(2).KeyFields[0], 4);  // Code
  // The unique keys still hold under their new numbers.
  std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
  cursor->InitRecord(r.data());
  std::int32_t number = 1;
  cursor->Layout().PutField(3, r.data(), &number);
  EXPECT_EQ(CodeOf([&] { cursor->AppendRecord(r.data()); }), VEDRIX_KEYVIOL);
  cursor.reset();
  WithLocal("Stock", [](TLocalDataCursor& local) { EXPECT_EQ(local.DataTable()->Headers().GetLastRecordID(), 60); });
  ExpectTreesVerify("Stock");
}

TEST_F(AlterTest, DroppingAFieldIsReportedPerRecordUntilStopAsking) {
  const TValues before = Values();
  for (bool stop_asking : {false, true}) {
    SCOPED_TRACE(stop_asking);
    if (stop_asking) MakeStock("Stock", 60);
    TStructure s = Current();
    s.DropField("Code");
    s.DropIndex(2);  // ByCode
    TAnswers answers;
    answers.stop_asking = stop_asking;
    Alter(s, &answers, {.SuppressBackups = true});
    EXPECT_EQ(answers.questions.size(), stop_asking ? 1u : 40u);
    EXPECT_EQ(answers.questions.front(), "3:Code");
    const TValues after = Values();
    ASSERT_EQ(after.size(), 40u);
    for (const auto& [id, fields] : after) {
      EXPECT_EQ(fields.size(), 3u);
      EXPECT_EQ(fields.at("Notes"), before.at(id).at("Notes"));
      EXPECT_EQ(fields.at("Number"), before.at(id).at("Number"));
    }
    EXPECT_FALSE(Exists("Stock.dbk"));
    ExpectTreesVerify("Stock");
  }
}

TEST_F(AlterTest, AMissingCallbackCountsAsContinue) {
  TStructure s = Current();
  s.DropField("Notes");
  Alter(s);
  const TValues after = Values();
  EXPECT_EQ(after.size(), 40u);
  EXPECT_FALSE(Exists("Stock.blb"));
  ExpectTreesVerify("Stock");
}

TEST_F(AlterTest, RedefiningATypeReportsValuesThatDoNotConvert) {
  const TValues before = Values();
  TStructure s = Current();
  // Names ("item 37") do not convert to integers; Codes become text.
  TFieldDefinition& name = s.FieldNamed("Name");
  name.DataType = dtINTEGER;
  name.Length = 0;
  name.Default = "-1";
  s.Indexes[1] = Index("ByName", {1});
  TFieldDefinition& code = s.FieldNamed("Code");
  code.DataType = dtSTRING;
  code.Length = 6;
  TAnswers answers;
  Alter(s, &answers);
  ASSERT_EQ(answers.questions.size(), 40u);
  EXPECT_EQ(answers.questions.front(), "4:Name");
  const TValues after = Values();
  ASSERT_EQ(after.size(), 40u);
  for (const auto& [id, fields] : after) {
    EXPECT_EQ(fields.at("Name"), IntValue(-1));
    std::int32_t code_before = DecodeInt32(reinterpret_cast<const std::uint8_t*>(before.at(id).at("Code").data()) + 1);
    EXPECT_EQ(fields.at("Code").substr(1, 4), std::to_string(code_before) + std::string(1, '\0'));
  }
  ExpectTreesVerify("Stock");
}

TEST_F(AlterTest, AStoppedFullCopyLeavesTheTableByteForByte) {
  const auto files = Files();
  TStructure s = Current();
  s.FieldNamed("Name").DataType = dtINTEGER;
  s.FieldNamed("Name").Length = 0;
  TAnswers answers;
  answers.stop_at = 3;
  Alter(s, &answers);
  EXPECT_EQ(answers.questions.size(), 3u);
  EXPECT_EQ(Files(), files);
}

TEST_F(AlterTest, AFullCopyReportsKeyAndValidityLosses) {
  TStructure s = Current();
  // A new maximum: the records above it fail their validity check.
  s.FieldNamed("Number").Maximum = "50";
  TAnswers answers;
  Alter(s, &answers);
  // Live Numbers above 50: 52, 53, 55, 56, 58, 59 (51, 54, 57, 60 deleted).
  EXPECT_EQ(answers.questions.size(), 6u);
  EXPECT_EQ(answers.questions.front(), "2:Number");
  EXPECT_EQ(Values().size(), 34u);
  ExpectTreesVerify("Stock");

  MakeStock("Stock", 60);
  s = Current();
  // A type change takes the full road; a new unique index on Name meets
  // two records made to share their name.
  s.FieldNamed("Code").DataType = dtSMALLINT;
  s.Indexes[++s.IndexCount] = Index("ByNameUnique", {1}, true);
  {
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Stock", true));
    cursor->OpenCursor();
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    cursor->SetCurrentRecordForChange(2);
    cursor->BeginEdit(r.data(), false);
    cursor->Layout().PutField(kName, r.data(), "twin");
    cursor->ModifyRecord(r.data());
    cursor->SetCurrentRecordForChange(4);
    cursor->BeginEdit(r.data(), false);
    cursor->Layout().PutField(kName, r.data(), "twin");
    cursor->ModifyRecord(r.data());
  }
  answers = {};
  Alter(s, &answers, {.SuppressBackups = true});
  EXPECT_EQ(answers.questions, std::vector<std::string>{"1:ByNameUnique"});
  EXPECT_EQ(Values().size(), 39u);
  ExpectTreesVerify("Stock");
}

TEST_F(AlterTest, ChangingTheIndexSetRebuildsInPlace) {
  // Names repeat every 101 records: make duplicates to collide.
  MakeStock("Stock", 240);  // 160 live
  const TValues before = Values();
  TStructure s = Current();
  s.Indexes[++s.IndexCount] = Index("UniqueName", {1}, true);
  TAnswers answers;
  answers.stop_at = 2;
  const auto files = Files();
  Alter(s, &answers);
  EXPECT_EQ(answers.questions.size(), 2u);
  EXPECT_EQ(answers.questions.front(), "1:UniqueName");
  // Stopped: the index file is back and no record went.
  EXPECT_FALSE(Exists("Stock.ibk"));
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(Values(), before);
  ExpectTreesVerify("Stock");

  // Going on drops the later duplicates; the index backup stays, no table
  // backup is made.
  answers = {};
  Alter(s, &answers);
  const std::size_t reported = answers.questions.size();
  EXPECT_GT(reported, 0u);
  EXPECT_EQ(Values().size(), 160u - reported);
  EXPECT_TRUE(Exists("Stock.ibk"));
  EXPECT_FALSE(Exists("Stock.dbk"));
  std::unique_ptr<TCursorInterface> cursor(NewCursor("Stock"));
  cursor->OpenCursor();
  EXPECT_EQ(cursor->IndexCount(), 3);
  ExpectTreesVerifyOf(*cursor);
  cursor.reset();

  // Dropping an index and suppressing the backup.
  std::filesystem::remove(FilePath("Stock.ibk"));
  s = Current();
  s.DropIndex(1);
  Alter(s, nullptr, {.SuppressBackups = true});
  EXPECT_FALSE(Exists("Stock.ibk"));
  cursor.reset(NewCursor("Stock"));
  cursor->OpenCursor();
  EXPECT_EQ(cursor->IndexCount(), 2);
  EXPECT_EQ(cursor->GetIndexDefinition(1).IndexName, "ByCode");
  ExpectTreesVerifyOf(*cursor);
}

// Turning a key field around changes the key order: the index is rebuilt
// in place.
TEST_F(AlterTest, ADescendingKeyFieldRebuildsTheIndex) {
  TStructure s = Current();
  s.Indexes[1].KeyDescendingFields[0] = true;
  Alter(s, nullptr, {.SuppressBackups = true});
  EXPECT_FALSE(Exists("Stock.dbk"));
  std::unique_ptr<TCursorInterface> cursor(NewCursor("Stock"));
  cursor->OpenCursor();
  EXPECT_TRUE(cursor->GetIndexDefinition(1).KeyDescendingFields[0]);
  ExpectTreesVerifyOf(*cursor);
  cursor->SetIndexPos(1);
  std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
  std::vector<std::string> names;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(r.data()) == 0) {
    char name[21] = {};
    bool blank = true;
    cursor->Layout().GetField(kName, r.data(), name, blank);
    names.emplace_back(name);
  }
  ASSERT_EQ(names.size(), 40u);
  EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend()));
}

// New word rules rebuild the full-text index in place: the stop words'
// keys go, every other record keeps its keys.
TEST_F(AlterTest, NewWordRulesRebuildTheFullTextIndex) {
  TTableParams params;
  params.TextStopWords = std::vector<std::string>{};
  MakeStock("Stock", 60, params);
  std::unique_ptr<TCursorInterface> cursor(NewCursor("Stock"));
  cursor->OpenCursor();
  std::size_t before = 0;
  WithLocalOf(*cursor, [&](TLocalDataCursor& local) { before = TextKeys(local).size(); });
  cursor.reset();
  TStructure s = Current();
  s.Params.TextStopWords = std::vector<std::string>{"COMMON"};
  Alter(s, nullptr, {.SuppressBackups = true});
  EXPECT_FALSE(Exists("Stock.dbk"));
  cursor.reset(NewCursor("Stock"));
  cursor->OpenCursor();
  // 30 live records have a memo with "common" in it.
  WithLocalOf(*cursor, [&](TLocalDataCursor& local) {
    EXPECT_EQ(TextKeys(local).size(), before - 30);
    EXPECT_EQ(local.TextStopWords().Count(), 1);
    ExpectTextKeysInPlace(local);
  });
  ExpectTreesVerifyOf(*cursor);
  cursor.reset();
  // The same rules again change nothing.
  const auto files = Files();
  s = Current();
  Alter(s);
  EXPECT_EQ(Files(), files);
}

TEST_F(AlterTest, EncryptionAndLocaleChangesCopyEveryRecord) {
  const TValues before = Values();
  TStructure s = Current();
  s.Params.Encrypted = true;
  s.Params.Password = "secret";
  Alter(s, nullptr, {.SuppressBackups = true});
  // The local readers of the files need the password too (a server's
  // session knows it from the alter).
  session_->AddPassword("secret");
  EXPECT_EQ(Values(), before);
  ExpectTreesVerify("Stock");
  EXPECT_EQ(FileBytes(FilePath("Stock.dat")).find("item 37"), std::string::npos);

  s = Current();
  EXPECT_EQ(s.Params.Password, "secret");
  s.Params.LocaleID = 0x0407;
  Alter(s);
  EXPECT_EQ(Values(), before);
  EXPECT_TRUE(Exists("Stock.dbk"));
  std::unique_ptr<TCursorInterface> cursor(NewCursor("Stock"));
  cursor->OpenCursor();
  EXPECT_EQ(cursor->LocaleID(), 0x0407);
  EXPECT_TRUE(cursor->Encrypted());
  ExpectTreesVerifyOf(*cursor);
}

TEST_F(AlterTest, HeaderOnlyChangesAreWrittenInPlace) {
  const TTableImage before = ImageOf("Stock");
  const std::string blob = FileBytes(FilePath("Stock.blb"));
  TStructure s = Current();
  s.FieldNamed("Name").FieldName = "Title";
  s.Indexes[1].IndexName = "ByTitle";
  s.Params.Description = "renamed";
  s.Params.UserMajorVersion = 3;
  Alter(s);
  EXPECT_FALSE(Exists("Stock.dbk"));
  EXPECT_FALSE(Exists("Stock.ibk"));
  EXPECT_EQ(FileBytes(FilePath("Stock.blb")), blob);
  EXPECT_EQ(ImageOf("Stock"), before);
  std::unique_ptr<TCursorInterface> cursor(NewCursor("Stock"));
  cursor->OpenCursor();
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(1)->FieldName, "Title");
  EXPECT_EQ(cursor->GetIndexDefinition(1).IndexName, "ByTitle");
  EXPECT_EQ(cursor->Description(), "renamed");
  EXPECT_EQ(cursor->UserMajorVersion(), 3);
  ExpectTreesVerifyOf(*cursor);
}

// What ALTER TABLE ... ADD IF NOT EXISTS hands over for a field the table
// has already: the current structure. Nothing is written.
TEST_F(AlterTest, AnAlterThatChangesNothingLeavesEveryFileByteForByte) {
  const auto files = Files();
  TStructure s = Current();
  s.Params.LastAutoIncID = -1;
  Alter(s);
  EXPECT_EQ(Files(), files);
}

TEST_F(AlterTest, RefusalsComeBeforeAnythingIsTouched) {
  const auto files = Files();
  TStructure s = Current();
  s.Fields.push_back(Field("Name", dtINTEGER));
  s.Fields.back().FieldNum = 200;
  EXPECT_EQ(CodeOf([&] { Alter(s); }), VEDRIX_INVALIDFIELDNAME);
  s = Current();
  s.Indexes[1].KeyFields[0] = 77;
  EXPECT_EQ(CodeOf([&] { Alter(s); }), VEDRIX_INVALIDIDXDESC);
  std::unique_ptr<TCursorInterface> shared(NewCursor("Stock"));
  s = Current();
  EXPECT_EQ(CodeOf([&] { shared->AlterTable(s.Params, s.Fields, s.IndexCount, s.Indexes); }),
            VEDRIX_NEEDEXCLACCESS);
  EXPECT_EQ(Files(), files);
}

}  // namespace
}  // namespace vedrix

namespace vedrix {
namespace {

// Two unique indexes come in one alter: a record is lost only for a key
// that a record kept before it holds, so one that collides solely with a
// record lost earlier keeps its place.
TEST_F(AlterTest, ARecordCollidingOnlyWithALostOneIsKept) {
  {
    TIndexSlots indexes{};
    indexes[0] = Index("", {kNumber}, true);
    std::vector<TFieldDefinition> fields = StockFields();
    std::unique_ptr<TLocalDataCursor> creator(NewLocalCursor("Pairs", true));
    creator->CreateTable({}, fields, 0, indexes, {.ReplaceExisting = true});
    creator.reset();
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Pairs", true));
    cursor->OpenCursor();
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    const struct {
      const char* Name;
      std::int32_t Code;
    } rows[] = {{"x", 10}, {"X", 20}, {"y", 20}, {"y", 30}, {"z", 10}};
    std::int32_t number = 0;
    for (const auto& row : rows) {
      ++number;
      cursor->InitRecord(r.data());
      cursor->Layout().PutField(kName, r.data(), row.Name);
      cursor->Layout().PutField(kNumber, r.data(), &number);
      cursor->Layout().PutField(kCode, r.data(), &row.Code);
      cursor->AppendRecord(r.data());
    }
  }
  std::unique_ptr<TCursorInterface> cursor(NewCursor("Pairs", true));
  cursor->OpenCursor();
  TStructure s;
  TDataHeader header;
  s.Params.Password = cursor->GetDataHeader(header);
  s.Params.LocaleID = header.LocaleID;
  s.Params.IndexPageSize = header.IndexPageSize;
  s.Params.BlobBlockSize = header.BlobBlockSize;
  s.Params.LastAutoIncID = header.LastAutoIncID;
  for (const TFieldDefinition* f : cursor->StoredFieldDefinitions()) s.Fields.push_back(*f);
  s.Indexes[0] = cursor->GetIndexDefinition(0);
  s.Indexes[kTextIndexSlot] = cursor->GetIndexDefinition(kTextIndexSlot);
  s.Indexes[1] = Index("UniqueName", {kName}, true);
  s.Indexes[1].KeyCaseInsensitive = true;
  s.Indexes[2] = Index("UniqueCode", {kCode}, true);
  s.IndexCount = 2;
  cursor.reset();
  TAnswers answers;
  cursor.reset(NewCursor("Pairs", true));
  cursor->SetDataLostCallback(&answers, Answer);
  cursor->AlterTable(s.Params, s.Fields, s.IndexCount, s.Indexes, {});
  cursor.reset();
  // "X" collides with "x" (case-insensitive); the first "y" then keeps
  // code 20, the second "y" goes, and "z" collides on code 10 with "x".
  EXPECT_EQ(answers.questions,
            (std::vector<std::string>{"1:UniqueName", "1:UniqueName", "1:UniqueCode"}));
  cursor.reset(NewCursor("Pairs"));
  cursor->OpenCursor();
  std::vector<std::int32_t> kept;
  std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
  cursor->SetIndexPos(1);
  cursor->SetToBegin();
  while (cursor->GetNextRecord(r.data()) == 0) {
    std::int32_t number = 0;
    bool blank = false;
    cursor->Layout().GetField(kNumber, r.data(), &number, blank);
    kept.push_back(number);
  }
  EXPECT_EQ(kept, (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(cursor->RecordCount(), 2);
  ExpectTreesVerifyOf(*cursor);
}

}  // namespace
}  // namespace vedrix
