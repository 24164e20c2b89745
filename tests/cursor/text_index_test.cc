// The full-text index: word splitting and the engine's hooks, the stored
// word rules, word keys following every insert, modify and delete (string
// and memo fields), TEXTSEARCH and TEXTOCCURS, and the filter's index path
// against evaluating TEXTSEARCH record by record.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/btree/btree.h"
#include "engine/cursor/filter_expression.h"
#include "engine/cursor/record_layout.h"
#include "engine/cursor/text_index.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "platform/file_ops.h"
#include "long_tests.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using Record = std::vector<std::uint8_t>;

// ---- word splitting ----------------------------------------------------------------

std::vector<std::string> Split(TDataEngine& engine, std::string_view text, bool partial = false,
                               bool occurrences = false, std::vector<std::int64_t>* objects = nullptr) {
  // The list orders the words without regard to case and keeps one entry per word, which is why
  // the results below come back sorted rather than in text order.
  TLocaleStringList list;
  engine.BuildWordList("T", "F", text, list, TDataEngine::GetDefaultTextIndexSpaceChars(),
                       TDataEngine::GetDefaultTextIndexIncludeChars(), occurrences, partial);
  // Objects are read by the same index as Texts, so entry i of both vectors describes the same
  // word. What the number means depends on the occurrences flag: an offset when it is false, a
  // count when it is true.
  if (objects != nullptr) {
    objects->clear();
    for (std::int32_t i = 0; i < list.Count(); ++i) objects->push_back(list.Objects(i));
  }
  return list.Texts();
}

TEST(TextWordsTest, SpaceCharactersEndWordsOtherCharactersAreDropped) {
  TDataEngine engine;
  struct TCase {
    std::string text;
    std::vector<std::string> words;
  };
  // A repeated word keeps its first spelling: "The ... the" gives "The" and "cat ... CAT!" gives
  // "cat". Characters such as the apostrophe, the zero byte and 0xFF vanish without ending the
  // word, so "don't" becomes "dont". The zero byte case passes its length explicitly because a
  // plain literal would end there, and the literals with 0xDF are split so that the following "e"
  // is not read as part of the hex escape.
  const TCase cases[] = {
      {"The-cat-flap, the CAT!", {"cat", "flap", "The"}},
      {"don't stop", {"dont", "stop"}},
      {"a.b/c:d;e<f=g>h\\i`j+k*l", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}},
      {std::string("x\0y z", 5), {"xy", "z"}},
      {"", {}},
      {" ,;- ", {}},
      {"Stra\xDF" "e_1 \xE9t\xE9", {"Stra\xDF" "e_1", "\xE9t\xE9"}},
      {"\xFFword", {"word"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Split(engine, c.text), c.words) << c.text;
  // 70 letters keep their first 61.
  EXPECT_EQ(Split(engine, std::string(70, 'q')), std::vector<std::string>{std::string(61, 'q')});
}

TEST(TextWordsTest, PositionsOccurrencesAndPartialWords) {
  TDataEngine engine;
  std::vector<std::int64_t> objects;
  // The offsets follow the sorted words, not the text: "blue" starts at byte 13 and "red" at byte
  // 0, while the later spellings at 5 and 9 leave no trace.
  EXPECT_EQ(Split(engine, "red ,Red;RED blue", false, false, &objects), (std::vector<std::string>{"blue", "red"}));
  EXPECT_EQ(objects, (std::vector<std::int64_t>{13, 0})) << "offsets of the first occurrence";
  EXPECT_EQ(Split(engine, "red ,Red;RED blue", false, true, &objects), (std::vector<std::string>{"blue", "red"}));
  // With occurrences on, the objects are counts: "blue" once, and "red" three times because Red
  // and RED fall together with it.
  EXPECT_EQ(objects, (std::vector<std::int64_t>{1, 3}));
  // With partial on, the asterisk belongs to the word, as a search pattern needs. With it off, the
  // same character is a space character and cuts "x*y" into two words.
  EXPECT_EQ(Split(engine, "gre* x*y", true), (std::vector<std::string>{"gre*", "x*y"}));
  EXPECT_EQ(Split(engine, "gre* x*y", false), (std::vector<std::string>{"gre", "x", "y"}));
}

// Both hooks receive a pointer to this struct as their client, so one test object steers what they
// do and sees how often they ran. The call count is not reset between the two hooks.
struct THookState {
  std::string drop;
  bool raise = false;
  int calls = 0;
};

// The hook counts the call before it may throw, and it only ever turns include off, so words it
// does not name keep whatever the engine preset.
void TokenHook(void* client, const std::string&, const std::string&, const std::string& token, bool& include) {
  auto* state = static_cast<THookState*>(client);
  ++state->calls;
  if (state->raise) throw std::runtime_error("host failure");
  if (token == state->drop) include = false;
}

// Changes the text in place. The throw comes before the append, so a raising call has not altered
// the string when it leaves.
void TextHook(void* client, const std::string&, const std::string&, std::string& text) {
  auto* state = static_cast<THookState*>(client);
  ++state->calls;
  if (state->raise) throw std::runtime_error("host failure");
  text += " extra";
}

TEST(TextWordsTest, HostHooksMayDropWordsAndRewriteTextsButNeverRaise) {
  TDataEngine engine;
  THookState state{.drop = "two"};
  engine.SetTextIndexTokenFilterCallback(&state, TokenHook);
  EXPECT_EQ(Split(engine, "one two three"), (std::vector<std::string>{"one", "three"}));
  // One call per word: the hook is asked about "two" as well, and the word is dropped afterwards.
  EXPECT_EQ(state.calls, 3);
  state.raise = true;
  // The hook throws before it compares the token, so even "two", the word it would otherwise drop,
  // stays in the list.
  EXPECT_EQ(Split(engine, "one two"), (std::vector<std::string>{"one", "two"})) << "a raising hook keeps the word";
  engine.SetTextIndexTokenFilterCallback(nullptr, nullptr);

  std::string out = "untouched";
  // A false result means that out was not written and the caller has to go on with its own input.
  // The marker text in out makes an unwanted write visible.
  EXPECT_FALSE(engine.TextIndexFilter("T", "F", "abc", out)) << "no hook: the input itself";
  engine.SetTextIndexFilterCallback(&state, TextHook);
  // The raise flag is still set from the token hook part above, so this call goes through the
  // throwing branch of TextHook.
  EXPECT_FALSE(engine.TextIndexFilter("T", "F", "abc", out)) << "a raising hook leaves the text";
  EXPECT_EQ(out, "untouched");
  state.raise = false;
  EXPECT_TRUE(engine.TextIndexFilter("T", "F", "abc", out));
  EXPECT_EQ(out, "abc extra");
}

TEST(TextWordsTest, DefaultRules) {
  TLocaleStringList stop;
  TCharSet space;
  TCharSet include;
  TDataEngine::GetDefaultTextIndexParams(stop, space, include);
  EXPECT_EQ(stop.Count(), 22);
  for (const char* w : {"A", "and", "The", "which", "WILL"}) EXPECT_GE(stop.IndexOf(w), 0) << w;
  EXPECT_LT(stop.IndexOf("cat"), 0);
  EXPECT_EQ(space.count(), 32u + 13u);
  for (unsigned char c : {'\x01', ' ', '*', '`', '\\', '='}) EXPECT_TRUE(space.test(c)) << int{c};
  // Digits, upper case letters, the underscore, lower case letters, and the 127 codes from 0x80 to
  // 0xFE.
  EXPECT_EQ(include.count(), 10u + 26u + 1u + 26u + 127u);
  for (unsigned char c : {'0', 'Z', '_', 'a', '\x80', '\xFE'}) EXPECT_TRUE(include.test(c)) << int{c};
  // Characters in neither set are the ones dropped from inside a word without splitting it.
  for (unsigned char c : {'!', '\'', '?', '\0', '\xFF'}) EXPECT_FALSE(include.test(c) || space.test(c)) << int{c};
}

// ---- the cursor's full-text index ---------------------------------------------------

// Docs: 1 Id (integer, primary key), 2 Title (string 60), 3 Body (memo),
// 4 Other (string 20, not indexed); full-text index on Title and Body.
class TextIndexTest : public CursorTest {
 protected:
  // Creates the table afresh and leaves cursor_ open on it. LocaleID and IndexPageSize are
  // overwritten in the given params, so a caller can only influence the other settings through
  // them.
  void MakeTable(std::int32_t locale = 0, TTableParams params = {}) {
    TIndexSlots slots{};
    slots[0] = Index("", {1}, true);
    // The full-text index has a slot of its own, and its key fields name the indexed columns by
    // field number: 2 is Title and 3 is Body.
    slots[kTextIndexSlot].KeyFields[0] = 2;
    slots[kTextIndexSlot].KeyFields[1] = 3;
    params.LocaleID = locale;
    // Small index pages let a few thousand bytes of stop words already fill a chain of several
    // pages.
    params.IndexPageSize = 1024;
    // The cursor and the twins are let go first, so that none of them still holds the former table
    // when it is replaced.
    cursor_.reset();
    twins_.clear();
    // Title takes 100 characters, so a word of 70 letters reaches the word splitting uncut and the
    // limit of 61 is the one being tested.
    std::vector<TFieldDefinition> fields =
        Numbered({Field("Id", dtINTEGER), Field("Title", dtSTRING, 100), Field("Body", dtBLOB, 0, stMEMO),
                  Field("Other", dtSTRING, 20)});
    std::unique_ptr<TCursorInterface> creator(NewCursor("Docs", true));
    creator->CreateTable(params, fields, 0, slots, {.ReplaceExisting = true});
    // The creator is opened exclusively and has to be gone before Reopen opens the table for
    // shared use.
    creator.reset();
    Reopen();
  }
  void Reopen() {
    // The new cursor object exists before reset destroys the old one, but the old one is gone
    // before OpenCursor runs, so the table is opened anew.
    cursor_.reset(NewCursor("Docs"));
    cursor_->OpenCursor();
  }

  // Builds a record buffer without storing it. An empty title or body is left as InitRecord set
  // it, which gives blank fields rather than empty strings. Other gets the same text in every
  // record, which the unique index test below relies on.
  Record Make(std::int32_t id, const std::string& title, const std::string& body = "") {
    Record r(cursor_->Layout().RecordSize(), 0);
    cursor_->InitRecord(r.data());
    cursor_->Layout().PutField(1, r.data(), &id);
    if (!title.empty()) cursor_->Layout().PutField(2, r.data(), title.c_str());
    cursor_->Layout().PutField(4, r.data(), "other words");
    if (!body.empty()) {
      // The memo has to be opened against this very buffer before it is written, and the same
      // buffer must then go to AppendRecord. Mode 2 is the one used for writing here; the reading
      // code further down passes 1.
      cursor_->OpenBlob(3, r.data(), 2);
      cursor_->PutBlob(3, r.data(), 0, body.data(), static_cast<std::int32_t>(body.size()));
    }
    return r;
  }
  std::int32_t Insert(std::int32_t id, const std::string& title, const std::string& body = "") {
    Record r = Make(id, title, body);
    cursor_->AppendRecord(r.data());
    // AppendRecord leaves the number of the slot it used in the buffer. Tests keep this number,
    // because it is what the index keys point to and what Edit expects.
    return TRecordLayout::GetRecordNo(r.data());
  }
  // Begins an edit; a delete needs no record lock of an edit.
  Record Edit(std::int32_t number, bool lock = true) {
    // The record must be current before BeginEdit, which then fills the buffer with its present
    // content. Changes are made in the returned buffer and take effect with ModifyRecord or
    // DeleteRecord.
    cursor_->SetCurrentRecordForChange(number);
    Record r(cursor_->Layout().RecordSize(), 0);
    cursor_->BeginEdit(r.data(), lock);
    return r;
  }
  void SetBody(Record& r, const std::string& body) {
    cursor_->OpenBlob(3, r.data(), 2);
    // Without the truncation a shorter text would leave the tail of the old one: 5 bytes written
    // over "red green" would still be followed by its last 4.
    cursor_->TruncateBlob(3, r.data(), 0);
    cursor_->PutBlob(3, r.data(), 0, body.data(), static_cast<std::int32_t>(body.size()));
  }

  // The index's keys as "field:WORD>record number", sorted.
  std::vector<std::string> IndexWords() {
    std::vector<std::string> words;
    TLocalDataCursor& twin = Twin();
    // The hold covers the whole walk through the index, so that no change by another cursor moves
    // keys between two pages being read.
    const cursor_testing::TReadHold hold(*twin.DataTable());
    for (const auto& [key, number] : TTextIndex(twin).AllKeys()) words.push_back(Describe(key, number));
    std::sort(words.begin(), words.end());
    return words;
  }
  // The stored live records with their numbers.
  std::vector<std::pair<std::int32_t, Record>> LiveRecords() {
    std::vector<std::pair<std::int32_t, Record>> live;
    // Walks the physical slots from 1 upwards instead of using an index, so the result does not
    // depend on the index under test. Slots that cannot be read and records with a status other
    // than 0 are left out.
    TDataTable& table = *Twin().DataTable();
    const cursor_testing::TReadHold hold(table);
    for (std::int32_t n = 1; n <= table.Headers().PhysicalRecordsUsed(); ++n) {
      TRecordPin pin;
      if (!table.Blocks().GetRecord(nullptr, n, TReadRequest{}, pin)) continue;
      Record r(pin->Buffer(), pin->Buffer() + table.Headers().RecordSize());
      pin.Release();
      // The stored record may be shorter than the buffer the cursor works with, so the rest is
      // filled with zeros before layout functions see it.
      r.resize(cursor_->Layout().RecordSize(), 0);
      if (TRecordLayout::GetRecordStatus(r.data()) == 0) live.emplace_back(n, std::move(r));
    }
    return live;
  }
  // The keys every live record produces, in the same form.
  std::vector<std::string> ExpectedWords() {
    std::vector<std::string> words;
    // The words are computed from the stored records by the same RecordKeys that the index is
    // checked against, so this shows whether the index follows the records, not whether the
    // splitting is right.
    for (const auto& [n, r] : LiveRecords()) {
      for (const auto& key : TTextIndex(Twin()).RecordKeys(r.data())) words.push_back(Describe(key, n));
    }
    std::sort(words.begin(), words.end());
    return words;
  }
  static std::string Describe(const TTextWordKey& key, std::int32_t number) {
    // strnlen stops at kTextKeyWordSize, so the read stays inside the word part of the key whether
    // or not a zero byte follows the word. The byte at position 2 of the key is the field number.
    const std::string word(reinterpret_cast<const char*>(key.data() + kTextKeyWordOffset),
                           ::strnlen(reinterpret_cast<const char*>(key.data() + kTextKeyWordOffset),
                                     kTextKeyWordSize));
    return std::to_string(key[2]) + ":" + word + ">" + std::to_string(number);
  }
  // The index holds exactly the keys the live records produce. Keys are
  // compared as the index compares them: under a collation a word may be
  // kept in the spelling of an earlier value that sorts equal to the new one.
  void ExpectIndexMatchesRecords() {
    // Collected before the hold below is taken, because LiveRecords takes and releases a hold of
    // its own.
    const auto live = LiveRecords();
    TLocalDataCursor& twin = Twin();
    const cursor_testing::TReadHold hold(*twin.DataTable());
    TIndexTree tree(*twin.DataTable(), kTextIndexSlot, &twin);
    std::vector<std::pair<TTextWordKey, std::int32_t>> expected;
    for (const auto& [n, r] : live) {
      for (auto& key : TTextIndex(twin).RecordKeys(r.data())) expected.emplace_back(key, n);
    }
    auto actual = TTextIndex(twin).AllKeys();
    // Keys that compare equal are ordered by record number. Otherwise a word shared by several
    // records could come out in a different order in the two lists and look like a difference.
    auto order = [&](const auto& a, const auto& b) {
      const int c = tree.CompareKeys(a.first.data(), b.first.data());
      return c != 0 ? c < 0 : a.second < b.second;
    };
    std::sort(expected.begin(), expected.end(), order);
    std::sort(actual.begin(), actual.end(), order);
    // The sizes are compared first, and the loop stops at the first difference, so actual is not
    // read beyond its end.
    bool same = expected.size() == actual.size();
    for (std::size_t i = 0; same && i < expected.size(); ++i) {
      same = tree.CompareKeys(expected[i].first.data(), actual[i].first.data()) == 0 &&
             expected[i].second == actual[i].second;
    }
    EXPECT_TRUE(same) << ::testing::PrintToString(IndexWords()) << " against "
                      << ::testing::PrintToString(ExpectedWords());
  }
  void ExpectTextTreeVerifies() {
    TLocalDataCursor& twin = Twin();
    const cursor_testing::TReadHold hold(*twin.DataTable());
    TIndexTree tree(*twin.DataTable(), kTextIndexSlot, &twin);
    EXPECT_TRUE(tree.VerifyTree(-1));
  }
  // The cursor itself locally; in the remote run a local twin on the same
  // table, for the word keys, trees and word rules the server keeps.
  TLocalDataCursor& Twin() { return LocalTwin(*cursor_); }

  std::unique_ptr<TCursorInterface> cursor_;
};

TEST_F(TextIndexTest, KeysFollowInsertModifyAndDelete) {
  MakeTable();
  const std::int32_t first = Insert(1, "The-cat-flap, the CAT!");
  EXPECT_EQ(IndexWords(), (std::vector<std::string>{"2:CAT>1", "2:FLAP>1"})) << "stop word and repeat dropped";

  const std::int32_t second = Insert(2, std::string(70, 'w'), "red green");
  // The 70 letters arrive in the index as 61, in upper case like the other words. Field 3 sorts
  // behind field 2, so the memo words come last.
  EXPECT_EQ(IndexWords(), (std::vector<std::string>{"2:CAT>1", "2:FLAP>1", "2:" + std::string(61, 'W') + ">2",
                                                    "3:GREEN>2", "3:RED>2"}));

  // A memo change from red green to green blue touches red and blue only.
  Record e = Edit(second);
  SetBody(e, "green blue");
  cursor_->ModifyRecord(e.data());
  EXPECT_EQ(IndexWords(), (std::vector<std::string>{"2:CAT>1", "2:FLAP>1", "2:" + std::string(61, 'W') + ">2",
                                                    "3:BLUE>2", "3:GREEN>2"}));
  // A string change, and a change of a field outside the index.
  e = Edit(first);
  cursor_->Layout().PutField(2, e.data(), "dog flap");
  cursor_->ModifyRecord(e.data());
  e = Edit(first);
  // "cat" is a word that record 1 has just lost from its title. If changes to Other reached the
  // index, CAT would show up again here.
  cursor_->Layout().PutField(4, e.data(), "cat");
  cursor_->ModifyRecord(e.data());
  EXPECT_EQ(IndexWords(), ExpectedWords());
  EXPECT_EQ(IndexWords()[0], "2:DOG>1");

  e = Edit(second, false);
  cursor_->DeleteRecord(e.data());
  EXPECT_EQ(IndexWords(), (std::vector<std::string>{"2:DOG>1", "2:FLAP>1"}));
  // A new record in the freed slot takes over its chains, not its words.
  Insert(3, "", "fresh body");
  EXPECT_EQ(IndexWords(), ExpectedWords());
  ExpectTextTreeVerifies();

  // Another cursor sees the same keys from the files.
  Reopen();
  EXPECT_EQ(IndexWords(), ExpectedWords());
  EXPECT_EQ(IndexWords().size(), 4u);
}

TEST_F(TextIndexTest, AMissingWordKeyIsRepairedByTheNextChangeAndReportedOnce) {
  MakeTable();
  std::vector<std::string> log;
  cursor_->SetLogCallback(&log, [](void* client, const std::string& text) {
    static_cast<std::vector<std::string>*>(client)->push_back(text);
  });
  const std::int32_t a = Insert(1, "alpha beta");
  const std::int32_t b = Insert(2, "gamma delta");
  // Damage: the word keys of alpha and gamma disappear.
  {
    TLocalDataCursor& twin = Twin();
    TDataTable& table = *twin.DataTable();
    // The tree is changed directly, past the cursor's own record changes, so the table lock and
    // the flush that a record change would bring must be done by hand here.
    table.Locks().WriteLockTable();
    TIndexTree tree(table, kTextIndexSlot, &twin);
    for (std::int32_t number : {a, b}) {
      // RemoveIndexKey is given just the key, so the twin is first placed on the record the key
      // belongs to.
      twin.SetCurrentRecordForChange(number);
      const auto keys = TTextIndex(twin).RecordKeys(twin.CurrentRecord().data());
      tree.RemoveIndexKey(keys[0].data());
    }
    // Flushed while the lock is still held, so that the cursor under test, which may sit on
    // another side of the files, finds the damaged tree and not an older one.
    table.Blocks().FlushBuffers(TFlushOptions{.ForceIndexHeader = true});
    table.Locks().WriteUnlockTable();
  }
  // The first two changes each miss a key, and the third meets a record whose keys are whole
  // again. All three must succeed, and the miss in b adds no second log entry.
  for (std::int32_t number : {a, b, a}) {
    Record e = Edit(number);
    cursor_->Layout().PutField(2, e.data(), number == a ? "omega" : "zeta");
    EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(e.data()); }), 0);
  }
  EXPECT_EQ(IndexWords(), (std::vector<std::string>{"2:OMEGA>1", "2:ZETA>2"}));
  EXPECT_EQ(log.size(), 1u) << "reported once";
  // A delete of a record whose keys are gone goes through as well.
  {
    // Repeats the damage for b alone, whose one remaining key is ZETA, so that the delete finds
    // none of the record's keys.
    TLocalDataCursor& twin = Twin();
    TDataTable& table = *twin.DataTable();
    table.Locks().WriteLockTable();
    TIndexTree tree(table, kTextIndexSlot, &twin);
    twin.SetCurrentRecordForChange(b);
    tree.RemoveIndexKey(TTextIndex(twin).RecordKeys(twin.CurrentRecord().data())[0].data());
    table.Blocks().FlushBuffers(TFlushOptions{.ForceIndexHeader = true});
    table.Locks().WriteUnlockTable();
  }
  Record e = Edit(b, false);
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteRecord(e.data()); }), 0);
  EXPECT_EQ(IndexWords(), (std::vector<std::string>{"2:OMEGA>1"}));
}

// Every write of a change fails in turn: the word keys read back from the
// files afterwards are those of the table before the change.
TEST_F(TextIndexTest, AFailedChangeLeavesTheWordKeysAsBefore) {
  MakeTable();
  for (int i = 1; i <= 12; ++i) Insert(i, "word" + std::to_string(i) + " common", "body" + std::to_string(i));
  // The inserts above run with normal file operations. The scoped object is declared after the
  // failing one and is therefore destroyed first, while the object it was given still exists.
  testing_files::TFailingWrites failing;
  TScopedFileOperations scoped(failing);
  const std::function<void()> changes[] = {
      [&] { Insert(100, "brand new", "new body"); },
      [&] {
        Record e = Edit(5);
        cursor_->Layout().PutField(2, e.data(), "changed title");
        SetBody(e, "changed body");
        cursor_->ModifyRecord(e.data());
      },
      [&] {
        Record e = Edit(6, false);
        cursor_->DeleteRecord(e.data());
      },
  };
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    // The loop raises the failing write by one per pass and ends when the change gets through. A
    // change with 5 writes would fail in passes 1 to 5 and succeed in pass 6, so the number of
    // writes need not be known.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(nth);
      // Taken anew in each pass, because the changes that succeeded for the earlier kinds have
      // altered the words.
      const std::vector<std::string> before = IndexWords();
      failing.FailFrom(nth);
      std::string message;
      const std::int32_t code = CodeOf(changes[kind], &message);
      // Writing has to work again before the clean-up, since the cancel, the flush and the
      // reopening below must not fail themselves.
      failing.Heal();
      // A different error is reported with its message here, as the code alone would not tell what
      // went wrong.
      if (code != 0 && code != VEDRIX_WRITEERR) ADD_FAILURE() << message;
      cursor_->CancelRecord();
      if (code == 0) break;
      EXPECT_EQ(code, VEDRIX_WRITEERR);
      if (!Remote()) Local(*cursor_).FreeAllBlobs(true);  // a remote cursor's go with it
      // Everything still buffered is forced out and the table opened again, so that the comparison
      // sees the files and not pages left over in memory.
      cursor_->FlushBuffers(TCursorFlushOptions{.ForceFlush = true,
                                                .ForceDataHeader = true,
                                                .ForceIndexHeader = true});
      Reopen();
      EXPECT_EQ(IndexWords(), before);
      ExpectIndexMatchesRecords();
    }
  }
  EXPECT_EQ(IndexWords(), ExpectedWords());
  ExpectTextTreeVerifies();
}

TEST_F(TextIndexTest, StoredRulesAreReadBackAlsoOverSeveralPages) {
  VEDRIX_LOCAL_ONLY("sets and reads the word rules through the local cursor's own members");
  MakeTable();
  EXPECT_EQ(Local(*cursor_).TextStopWords().Count(), 22) << "no stored rules: the defaults";
  // Root page 0 for the slot means that no rule chain has been written.
  EXPECT_EQ(Local(*cursor_).DataTable()->Headers().GetDataRootPageNumber(kTextIndexSlot), 0);
  // 200 stop words of 20 letters need several 1024-byte pages.
  std::vector<std::string> stop;
  // Each word has 4 + 12 + 4 = 20 letters, and starting the number at 1000 keeps it at four
  // digits. 200 words make 4000 bytes of text, more than three pages of 1024 can take.
  for (int i = 0; i < 200; ++i) stop.push_back("stop" + std::string(12, static_cast<char>('a' + i % 26)) + std::to_string(1000 + i));
  stop.push_back("pre*");
  TCharSet space = TDataEngine::GetDefaultTextIndexSpaceChars();
  // The exclamation mark is normally dropped and now separates words, and the underscore is
  // normally kept and now dropped. Both changes show in the insert below.
  space.set('!');
  TCharSet include = TDataEngine::GetDefaultTextIndexIncludeChars();
  include.reset('_');
  cursor_.reset();
  cursor_.reset(NewCursor("Docs", true));
  cursor_->OpenCursor();
  TLocalCursorTestAccess(Local(*cursor_)).SetTextIndexParams(&stop, space, include);
  cursor_.reset();  // closing writes them
  Reopen();
  // The words were given in an order that starts over at "a" after every 26, so the expected list
  // is sorted by the same list class before comparing.
  EXPECT_EQ(Local(*cursor_).TextStopWords().Texts(), [&] {
    TLocaleStringList sorted;
    for (const auto& w : stop) sorted.Add(w);
    return sorted.Texts();
  }());
  EXPECT_EQ(Local(*cursor_).TextSpaceChars(), space);
  EXPECT_EQ(Local(*cursor_).TextIncludeChars(), include);
  EXPECT_TRUE(TLocalCursorTestAccess(Local(*cursor_)).IsTextStopWord("PREFIXED"))
      << "a stop word ending in * stops the words it begins";
  // With the default characters "a!b_c" would be the single word "ab_c"; with the stored ones it
  // is "a" and "bc". "a" is indexed because the stored list replaces the default stop words, and
  // "prefixed" is stopped by "pre*".
  Insert(1, "a!b_c prefixed kept");
  EXPECT_EQ(IndexWords(), (std::vector<std::string>{"2:A>1", "2:BC>1", "2:KEPT>1"}));

  // Rules given at create time are stored with the table.
  TTableParams params;
  params.TextStopWords = std::vector<std::string>{"kept"};
  MakeTable(0, params);
  EXPECT_EQ(Local(*cursor_).TextStopWords().Texts(), std::vector<std::string>{"kept"});
  // Giving stop words alone leaves the character sets at their defaults.
  EXPECT_EQ(Local(*cursor_).TextSpaceChars(), TDataEngine::GetDefaultTextIndexSpaceChars());
}

TEST_F(TextIndexTest, ADamagedRuleChainRaises8965) {
  VEDRIX_LOCAL_ONLY("damages the rule chain's page in the index file");
  MakeTable();
  std::vector<std::string> stop{"one"};
  cursor_.reset();
  cursor_.reset(NewCursor("Docs", true));
  cursor_->OpenCursor();
  TLocalCursorTestAccess(Local(*cursor_)).SetTextIndexParams(&stop, TDataEngine::GetDefaultTextIndexSpaceChars(),
                              TDataEngine::GetDefaultTextIndexIncludeChars());
  // Written at once instead of on closing, so that the pages can be damaged while this cursor is
  // still open.
  TLocalCursorTestAccess(Local(*cursor_)).WriteTextIndexParams();
  TDataTable& table = *Local(*cursor_).DataTable();
  const std::int32_t root = table.Headers().GetDataRootPageNumber(kTextIndexSlot);
  ASSERT_GT(root, 0);
  {
    TPagePin page;
    ASSERT_TRUE(table.Blocks().GetPage(&Local(*cursor_), kTextIndexSlot, root, page));
    // The chain begins with the number of stop words in four bytes, followed by the length of the
    // first word in the next four. The first damage hits the number.
    EncodeFixed32(page->Buffer(), 0x7FFFFFF0u);  // a stop-word count no chain can hold
    page->SetIsDirty(true);
  }
  EXPECT_EQ(CodeOf([&] { TLocalCursorTestAccess(Local(*cursor_)).ReadTextIndexParams(); }), VEDRIX_INDEXCORRUPT);
  {
    TPagePin page;
    ASSERT_TRUE(table.Blocks().GetPage(&Local(*cursor_), kTextIndexSlot, root, page));
    // The count is made plausible again so that reading gets past it and fails on the word length.
    EncodeFixed32(page->Buffer(), 1);
    EncodeFixed32(page->Buffer() + 4, 5000);  // a word longer than a page
    // The page is marked as changed and its pin given back at the end of the block, before the
    // rules are read from it again.
    page->SetIsDirty(true);
  }
  EXPECT_EQ(CodeOf([&] { TLocalCursorTestAccess(Local(*cursor_)).ReadTextIndexParams(); }), VEDRIX_INDEXCORRUPT);
}

TEST_F(TextIndexTest, ARuleChainThatLoopsBackRaises8965) {
  VEDRIX_LOCAL_ONLY("damages the rule chain's pages in the index file");
  MakeTable();
  // Enough stop words for a chain of more than one page.
  std::vector<std::string> stop;
  for (int i = 0; i < 200; ++i) {
    stop.push_back("stop" + std::string(12, static_cast<char>('a' + i % 26)) + std::to_string(1000 + i));
  }
  cursor_.reset();
  cursor_.reset(NewCursor("Docs", true));
  cursor_->OpenCursor();
  TLocalCursorTestAccess access(Local(*cursor_));
  access.SetTextIndexParams(&stop, TDataEngine::GetDefaultTextIndexSpaceChars(),
                            TDataEngine::GetDefaultTextIndexIncludeChars());
  access.WriteTextIndexParams();
  TDataTable& table = *Local(*cursor_).DataTable();
  const std::int32_t root = table.Headers().GetDataRootPageNumber(kTextIndexSlot);
  ASSERT_GT(root, 0);
  std::int32_t second = 0;
  {
    // A count of words far beyond what the chain holds ...
    TPagePin page;
    ASSERT_TRUE(table.Blocks().GetPage(&Local(*cursor_), kTextIndexSlot, root, page));
    // The link to the second page is taken from the intact chain, before anything is damaged.
    second = page->RightNumber();
    EncodeFixed32(page->Buffer(), 1000000);
    page->SetIsDirty(true);
  }
  ASSERT_GT(second, 0);
  {
    // ... and a second page of empty words that names itself as the next.
    TPagePin page;
    ASSERT_TRUE(table.Blocks().GetPage(&Local(*cursor_), kTextIndexSlot, second, page));
    // Zeros read as words of length 0, which use up four bytes each. The page linked to itself
    // could thus go on supplying words for a very long time, so the error has to come from the
    // reader noticing that the chain does not end.
    std::fill_n(page->Buffer(), table.Headers().IndexPageBufferSize(), std::uint8_t{0});
    page->SetRightNumber(second);
    page->SetIsDirty(true);
  }
  EXPECT_EQ(CodeOf([&] { access.ReadTextIndexParams(); }), VEDRIX_INDEXCORRUPT);
}

TEST_F(TextIndexTest, TextSearchAndTextOccursOfOneValue) {
  MakeTable();
  struct TCase {
    std::string words;
    std::string value;
    bool found;
    std::int32_t occurs;
  };
  // Every search word must occur for a match, while the count adds up what each word finds: "green
  // blue" gives false but 1. Stop words leave both sides: "the" alone leaves no search word, which
  // matches with count 0, whereas "th*" is kept but finds nothing in "the cat" once "the" is gone.
  // "*" needs at least one remaining word, so it matches "the cat" through "cat" and fails on an
  // empty value.
  const TCase cases[] = {
      {"gre*", "the green grass greener", true, 2},
      {"green grass", "the green grass", true, 2},
      {"green blue", "the green grass", false, 1},
      {"red", "red,Red;RED", true, 3},
      {"the", "nothing here", true, 0},
      {"", "anything", true, 0},
      {"th*", "the cat", false, 0},
      {"*", "the cat", true, 1},
      {"*", "", false, 0},
      {"CAT*", "cats catalogue dog", true, 2},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TLocalCursorTestAccess(Twin()).TextSearch(2, "Title", c.words, c.value), c.found)
        << c.words << " in " << c.value;
    EXPECT_EQ(TLocalCursorTestAccess(Twin()).TextOccurs(2, "Title", c.words, c.value), c.occurs)
        << c.words << " in " << c.value;
  }
}

// Returns the Id of each record the filter lets through, in the order in which the cursor visits
// them. The callers compare with ascending lists, so the cursor must run in Id order even when a
// new record has taken a low slot.
std::vector<std::int32_t> FilteredIds(TCursorInterface& cursor, const std::string& text,
                                      TOptimizeLevel* level = nullptr) {
  TAddFilterParams params;
  params.FilterExpr = text;
  TFilter* filter = cursor.AddFilter(params);
  // Read while the filter exists; DropFilter below ends its life and leaves the cursor unfiltered
  // for the next call.
  if (level != nullptr) *level = filter->OptimizeLevel();
  cursor.ActivateFilter(filter);
  std::vector<std::int32_t> ids;
  Record r(cursor.Layout().RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(r.data()) == 0) {
    std::int32_t id = 0;
    bool blank = true;
    cursor.Layout().GetField(1, r.data(), &id, blank);
    ids.push_back(id);
  }
  cursor.DropFilter(filter);
  return ids;
}

TEST_F(TextIndexTest, FiltersAnswerTextSearchFromTheIndex) {
  MakeTable();
  Insert(1, "red green");
  Insert(2, "green blue");
  Insert(3, "grey", "red body");
  Insert(4, "");
  TOptimizeLevel level = olNone;
  EXPECT_EQ(FilteredIds(*cursor_, "TEXTSEARCH('gre*' IN Title)", &level), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(level, olFull);
  EXPECT_EQ(FilteredIds(*cursor_, "TEXTSEARCH('green red' IN Title)"), (std::vector<std::int32_t>{1}));
  // The field number is part of the key, so "red" in the title of record 1 does not answer a
  // search in Body.
  EXPECT_EQ(FilteredIds(*cursor_, "TEXTSEARCH('red' IN Body)"), (std::vector<std::int32_t>{3}));
  EXPECT_EQ(FilteredIds(*cursor_, "TEXTSEARCH('the' IN Title)"), (std::vector<std::int32_t>{1, 2, 3, 4}))
      << "no word left: every record";
  // Record 4 has a blank title and so no keys at all, yet it belongs to the answer of the negated
  // search.
  EXPECT_EQ(FilteredIds(*cursor_, "NOT TEXTSEARCH('green' IN Title)", &level), (std::vector<std::int32_t>{3, 4}));
  EXPECT_EQ(level, olPartial);
  EXPECT_EQ(FilteredIds(*cursor_, "TEXTSEARCH('green' IN Title) = FALSE", &level), (std::vector<std::int32_t>{3, 4}));
  EXPECT_EQ(level, olNone) << "a compared TEXTSEARCH is evaluated record by record";
  // "gre*" and "red" each find one word in "red green", which adds up to 2. Records 2 and 3 reach
  // only 1.
  EXPECT_EQ(FilteredIds(*cursor_, "TEXTOCCURS('gre* red' IN Title) = 2"), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(FilteredIds(*cursor_, "TEXTSEARCH('grey' IN Other)", &level), (std::vector<std::int32_t>{}));
  EXPECT_EQ(level, olNone) << "a field outside the full-text index";
}

// A unique index build drops the records that collide in it (every record
// here has the same Other): a dropped record's word keys leave the
// full-text index too, so that the record that takes its slot later is not
// found by the dropped record's words.
TEST_F(TextIndexTest, ARecordDroppedByAUniqueIndexBuildLosesItsWordKeys) {
  MakeTable();
  Insert(1, "apple pie", "first body");
  const std::int32_t dropped = Insert(2, "banana split", "cherry body");
  Insert(3, "apple tart");
  // The cursor and the twins are released before the exclusive opening, which needs the table to
  // itself.
  cursor_.reset();
  twins_.clear();
  cursor_.reset(NewCursor("Docs", true));
  cursor_->OpenCursor();
  // With the violation suppressed the build goes on and drops records 2 and 3 instead of failing,
  // because record 1 already holds the same Other value.
  cursor_->AddSecondaryIndex(Index("ByOther", {4}, true), {.SuppressKeyViolation = true});
  if (!Remote()) {
    EXPECT_EQ(TLocalCursorTestAccess(Local(*cursor_)).DroppedByLastBuild(), 2);  // the local build's own count
  EXPECT_EQ(cursor_->RecordCount(), 1);
  }
  // The word keys are read beside the table, once the exclusive cursor
  // gave it back.
  Reopen();
  // APPLE was shared by records 1 and 3. The entry of record 1 has to survive while that of record
  // 3 goes, so removal must go by word and record number together.
  EXPECT_EQ(IndexWords(), (std::vector<std::string>{"2:APPLE>1", "2:PIE>1", "3:BODY>1", "3:FIRST>1"}));
  ExpectIndexMatchesRecords();
  ExpectTextTreeVerifies();

  // The freed slot is taken by a new record.
  Record r = Make(4, "kiwi");
  // Make fills Other with the common text, which would collide with record 1 in the new unique
  // index.
  cursor_->Layout().PutField(4, r.data(), "unique value");
  cursor_->AppendRecord(r.data());
  EXPECT_TRUE(TRecordLayout::GetRecordNo(r.data()) == dropped || TRecordLayout::GetRecordNo(r.data()) == 3);
  // If a key of a dropped record had stayed behind, it would now point to the slot of the new
  // record, and the search would return Id 4.
  EXPECT_EQ(FilteredIds(*cursor_, "TEXTSEARCH('banana' IN Title)"), (std::vector<std::int32_t>{}));
  EXPECT_EQ(FilteredIds(*cursor_, "TEXTSEARCH('cherry' IN Body)"), (std::vector<std::int32_t>{}));
  EXPECT_EQ(FilteredIds(*cursor_, "TEXTSEARCH('tart' IN Title)"), (std::vector<std::int32_t>{}));
  EXPECT_EQ(FilteredIds(*cursor_, "TEXTSEARCH('kiwi' IN Title)"), (std::vector<std::int32_t>{4}));
  ExpectIndexMatchesRecords();
}

// Random texts and random searches: the filter's index path gives the
// records that TEXTSEARCH evaluated on every record gives, at activation
// and after the cursor's own changes. VEDRIX_LONG_TESTS=1 runs longer.
class TextSearchDifferentialTest : public TextIndexTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(TextSearchDifferentialTest, IndexPathEqualsEvaluatingEveryRecord) {
  const bool long_run = vedrix::test::LongTestsWanted();
  MakeTable(GetParam());
  // The seed is fixed for each locale, so a failing run can be repeated.
  std::mt19937 rng(77 + GetParam());
  // The words come in groups that differ by case, by accent or by ending, so that prefix searches
  // and the collation have near misses to tell apart. "the" and "and" are stop words.
  static const char* const kWords[] = {"apple", "Apple", "APPLES", "apricot", "banana", "band", "Bandit",
                                       "the", "and", "m\xFCller", "Muller", "M\xDCLLER", "\xE4rger", "arger",
                                       "zoo", "zoom", "x", "it", "caf\xE9", "cafe"};
  // The exclamation mark and the apostrophe do not separate words but join them: "apple!band" is
  // indexed as "appleband".
  static const char* const kGlue[] = {" ", ", ", "-", ";", "!", "  ", "/", "'"};
  // Gives 0 to max_words words, so blank fields occur too. Five words come to at most 5 * 7 + 4 *
  // 2 = 43 characters, which fits Title.
  auto text = [&](int max_words) {
    std::string t;
    const int n = static_cast<int>(rng() % (max_words + 1));
    for (int i = 0; i < n; ++i) {
      if (i > 0) t += kGlue[rng() % std::size(kGlue)];
      t += kWords[rng() % std::size(kWords)];
    }
    return t;
  };
  // The test's own account of the live records. The record number is kept beside the Id because
  // freed slots are used again, and the map's ascending order is the one FilteredIds is compared
  // with.
  std::map<std::int32_t, std::int32_t> numbers;  // id -> record number
  std::int32_t next_id = 1;
  const int rows = long_run ? 400 : 80;
  for (int i = 0; i < rows; ++i) {
    const std::int32_t id = next_id++;
    numbers[id] = Insert(id, text(5), rng() % 3 == 0 ? text(8) : "");
  }
  // Evaluates the search on the stored text of each live record without touching the full-text
  // index, so an error in the index cannot show up on both sides of the comparison.
  auto reference = [&](const std::string& field, const std::string& words) {
    std::vector<std::int32_t> ids;
    TLocalDataCursor& twin = Twin();
    TDataTable& table = *twin.DataTable();
    const std::uint16_t field_num = field == "Title" ? 2 : 3;
    for (const auto& [id, number] : numbers) {
      Record r;
      {
        const cursor_testing::TReadHold hold(table);
        TRecordPin pin;
        EXPECT_TRUE(table.Blocks().GetRecord(nullptr, number, TReadRequest{}, pin));
        r.assign(pin->Buffer(), pin->Buffer() + table.Headers().RecordSize());
        pin.Release();
      }
      r.resize(cursor_->Layout().RecordSize(), 0);
      const TFieldDefinition& d = *cursor_->Layout().GetPhysicalFieldDefinitionByNumber(field_num);
      std::string value;
      // The byte at the field's offset is zero for a blank field, and the data starts one byte
      // later. A blank field is searched as an empty string.
      if (r[d.Offset] != 0) {
        if (field_num == 2) {
          value = reinterpret_cast<const char*>(r.data() + d.Offset + 1);
        } else {
          // The memo is read through cursor_, with the stored record copied into a buffer of its
          // size. It is freed after each record so that open memos do not pile up over the rounds.
          const std::int32_t size = cursor_->OpenBlob(3, r.data(), 1);
          value.resize(static_cast<std::size_t>(size));
          cursor_->GetBlob(3, r.data(), 0, value.data(), size);
          cursor_->FreeBlob(3, r.data());
        }
      }
      if (TLocalCursorTestAccess(twin).TextSearch(field_num, field, words, value)) ids.push_back(id);
    }
    return ids;
  };
  const int rounds = long_run ? 300 : 60;
  for (int round = 0; round < rounds; ++round) {
    const std::string field = rng() % 3 == 0 ? "Body" : "Title";
    std::string words = kWords[rng() % std::size(kWords)];
    // Cuts the word to between one letter and its full length and adds the asterisk, so "band" may
    // become "b*" or "band*".
    if (rng() % 3 == 0) words = words.substr(0, 1 + rng() % words.size()) + "*";
    // The second word stays whole, and both must be found in the same field for a match.
    if (rng() % 3 == 0) words += std::string(" ") + kWords[rng() % std::size(kWords)];
    const std::string filter = "TEXTSEARCH('" + words + "' IN " + field + ")";
    SCOPED_TRACE(filter);
    TOptimizeLevel level = olNone;
    ASSERT_EQ(FilteredIds(*cursor_, filter, &level), reference(field, words));
    // Without this check a filter that fell back to evaluating each record would agree with the
    // reference and prove nothing about the index.
    ASSERT_EQ(level, olFull);
    // Own changes between rounds.
    for (int change = 0; change < 3; ++change) {
      const int kind = static_cast<int>(rng() % 3);
      // Inserting when no record is left also keeps the modulo by numbers.size() below from
      // dividing by zero.
      if (kind == 0 || numbers.empty()) {
        const std::int32_t id = next_id++;
        numbers[id] = Insert(id, text(5), rng() % 2 == 0 ? text(8) : "");
        continue;
      }
      auto it = numbers.begin();
      std::advance(it, static_cast<long>(rng() % numbers.size()));
      Record e = Edit(it->second, kind == 1);
      if (kind == 1) {
        const std::string title = text(5);
        // An empty title is put as a null pointer and not as an empty string, in keeping with
        // Make, which leaves an empty title unset.
        cursor_->Layout().PutField(2, e.data(), title.empty() ? nullptr : title.c_str());
        if (rng() % 2 == 0) SetBody(e, text(8));
        // The record keeps its number when modified, so the map needs no update here, unlike after
        // an insert or a delete.
        cursor_->ModifyRecord(e.data());
      } else {
        cursor_->DeleteRecord(e.data());
        numbers.erase(it);
      }
    }
  }
  // The rounds compare search results, which can miss a surplus key that no search happens to ask
  // for. This final check compares the complete set of keys.
  ExpectIndexMatchesRecords();
  ExpectTextTreeVerifies();
}

// The value becomes the table's LocaleID and also goes into the seed, so the two runs differ in
// their collation and in their random texts.
INSTANTIATE_TEST_SUITE_P(Locales, TextSearchDifferentialTest, ::testing::Values(0, 1031));

}  // namespace
}  // namespace vedrix
