// The full-text part of the cursor on its own: the invariant checks must
// notice word rules and change lists that would leave word keys behind or
// missing, and the word-key step of a change must keep shared keys, mend a
// damaged index in place with one report, and undo exactly what it did.
#include "engine/cursor/cursor_text_index.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/text_index.h"
#include "engine/lib/error_codes.h"

namespace vedrix {
namespace {

using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using TWordKeys = TCursorTextIndex::TWordKeys;

constexpr std::int32_t kGerman = 1031;

// "Äpfel" sorts before "Zebra" under the German collation, after it by byte
// value (locale 0).
TLocaleStringList GermanSorted() {
  TLocaleStringList words;
  words.SetLocaleID(kGerman);
  words.Add("Zebra");
  words.Add("\xC4pfel");
  return words;
}

TEST(CursorTextIndexRulesTest, InvariantCheckNoticesStopWordsOutOfTheTablesOrder) {
  TCursorTextIndex part;
  EXPECT_EQ(part.CheckInvariants(kGerman), "") << "no rules loaded yet";

  part.TakeStoredRules(GermanSorted(), TCharSet{}, TCharSet{});
  EXPECT_EQ(part.CheckInvariants(kGerman), "");
  EXPECT_TRUE(part.IsStopWord("\xE4PFEL")) << "found case-insensitively";

  // Read under one locale, used under another.
  EXPECT_NE(part.CheckInvariants(0).find("locale 1031"), std::string::npos);

  // A list whose locale was changed without sorting it again: the binary
  // search of the stop-word test misses an entry it holds.
  TLocaleStringList relabelled = GermanSorted();
  relabelled.SetLocaleID(0);
  part.TakeStoredRules(relabelled, TCharSet{}, TCharSet{});
  EXPECT_NE(part.CheckInvariants(0).find("not sorted"), std::string::npos);

  // Rules set anew are sorted under the locale they are set for.
  const std::vector<std::string> stop = {"Zebra", "\xC4pfel", "and*"};
  part.SetRules(0, &stop, TCharSet{}, TCharSet{});
  EXPECT_EQ(part.CheckInvariants(0), "");
  EXPECT_TRUE(part.RulesDirty());
  EXPECT_TRUE(part.IsStopWord("android")) << "a \"*\" entry stops the words it begins";
  part.Reset();
  EXPECT_FALSE(part.RulesLoaded());
  EXPECT_FALSE(part.RulesDirty());
}

// A table with a full-text index on Title, open on a cursor.
class CursorTextIndexTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    TIndexSlots slots{};
    slots[0] = Index("", {1}, true);
    slots[kTextIndexSlot].KeyFields[0] = 2;
    std::vector<TFieldDefinition> fields = Numbered({Field("Id", dtINTEGER), Field("Title", dtSTRING, 60)});
    std::unique_ptr<TLocalDataCursor> creator(NewCursor("Docs", true));
    creator->CreateTable(TTableParams{}, fields, 0, slots, {.ReplaceExisting = true});
    creator.reset();
    cursor_.reset(NewCursor("Docs"));
    cursor_->OpenCursor();
    tree_ = std::make_shared<TIndexTree>(*cursor_->DataTable(), kTextIndexSlot, cursor_.get());
  }
  void TearDown() override {
    tree_.reset();
    cursor_.reset();
    CursorTest::TearDown();
  }

  // The keys of `words` for record 1 (RecordID 1), sorted in the tree's order.
  TWordKeys Keys(std::initializer_list<const char*> words) const {
    TWordKeys keys;
    for (const char* word : words) keys.push_back(BuildTextWordKey(0, 2, word, 1));
    std::sort(keys.begin(), keys.end(),
              [&](const auto& a, const auto& b) { return tree_->CompareKeys(a.data(), b.data()) < 0; });
    return keys;
  }
  // The words in the index, in index order.
  std::vector<std::string> Words() {
    std::vector<std::string> words;
    for (const auto& [key, number] : TTextIndex(*cursor_).AllKeys()) {
      words.emplace_back(reinterpret_cast<const char*>(key.data() + kTextKeyWordOffset));
    }
    return words;
  }

  std::unique_ptr<TLocalDataCursor> cursor_;
  std::shared_ptr<TIndexTree> tree_;
};

TEST_F(CursorTextIndexTest, ChangeListCheckNoticesEachKindOfDamage) {
  struct Case {
    const char* Damage;
    TWordKeys Remove;
    TWordKeys Add;
    const char* Expected;  // part of the message, empty when sound
  };
  TWordKeys reversed = Keys({"apple", "pear"});
  std::reverse(reversed.begin(), reversed.end());
  TWordKeys short_key = Keys({"apple"});
  short_key[0].resize(kTextKeySize - 1);
  const Case cases[] = {
      {"sound lists", Keys({"apple", "pear"}), Keys({"fig", "pear"}), ""},
      {"empty lists", {}, {}, ""},
      {"the remove list out of order", reversed, {}, "remove list is not sorted"},
      {"the add list out of order", {}, reversed, "add list is not sorted"},
      {"a key twice", Keys({"apple", "apple"}), {}, "each key once"},
      {"a key cut short", {}, short_key, "67 bytes"},
  };
  for (const Case& c : cases) {
    const std::string found = TCursorTextIndex::CheckChangeLists(*tree_, c.Remove, c.Add);
    if (std::string(c.Expected).empty()) {
      EXPECT_EQ(found, "") << c.Damage;
    } else {
      EXPECT_NE(found.find(c.Expected), std::string::npos) << c.Damage << ": " << found;
    }
  }
}

TEST_F(CursorTextIndexTest, AChangeKeepsSharedKeysMendsFaultsOnceAndUndoesWhatItDid) {
  TCursorTextIndex part;
  std::vector<std::string> reports;
  const TCursorTextIndex::TFaultReport report = [&](const std::string& what) { reports.push_back(what); };
  TDataTable& table = *cursor_->DataTable();
  table.Locks().WriteLockTable();
  std::function<void()> undo;

  ASSERT_TRUE(part.ChangeWords(tree_, {}, Keys({"apple", "pear"}), 1, undo, report));
  EXPECT_EQ(Words(), (std::vector<std::string>{"APPLE", "PEAR"}));

  // pear is in both images and stays; fig is new; plum was never there and
  // kiwi is there already: both are mended in place and reported once.
  tree_->AddIndexKey(Keys({"kiwi"})[0].data(), 1);
  ASSERT_TRUE(part.ChangeWords(tree_, Keys({"apple", "pear", "plum"}), Keys({"fig", "kiwi", "pear"}), 1, undo, report));
  EXPECT_EQ(Words(), (std::vector<std::string>{"FIG", "KIWI", "PEAR"}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("lacked a word key"), std::string::npos);

  // The undo takes back only what the change did: apple returns, fig goes,
  // kiwi (added by no change) stays.
  undo();
  EXPECT_EQ(Words(), (std::vector<std::string>{"APPLE", "KIWI", "PEAR"}));

  // Nothing to do answers false; a later fault of the same open is not
  // reported again, one after Reset is.
  EXPECT_FALSE(part.ChangeWords(tree_, Keys({"pear"}), Keys({"pear"}), 1, undo, report));
  EXPECT_FALSE(part.ChangeWords(tree_, Keys({"plum"}), {}, 1, undo, report));
  EXPECT_EQ(reports.size(), 1u);
  part.Reset();
  EXPECT_FALSE(part.ChangeWords(tree_, Keys({"plum"}), {}, 1, undo, report));
  EXPECT_EQ(reports.size(), 2u);
  table.Locks().WriteUnlockTable();
}

#ifndef NDEBUG
TEST_F(CursorTextIndexTest, ADebugBuildRefusesAChangeWithListsOutOfOrder) {
  TCursorTextIndex part;
  TDataTable& table = *cursor_->DataTable();
  table.Locks().WriteLockTable();
  std::function<void()> undo;
  TWordKeys reversed = Keys({"apple", "pear"});
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(cursor_testing::CodeOf([&] { part.ChangeWords(tree_, {}, reversed, 1, undo, nullptr); }),
            VEDRIX_INDEXCORRUPT);
  EXPECT_EQ(Words(), std::vector<std::string>{}) << "nothing was added";
  table.Locks().WriteUnlockTable();
}
#endif

}  // namespace
}  // namespace vedrix
