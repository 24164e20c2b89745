// Locate under German collation (1031): through an index it finds what the
// scan finds, with partial keys and case-insensitive searches, where the
// collation makes the key range of the sought text inexact ('Ba' matches
// "Bar" while "bär" sorts between; 'Größe' equals "GRÖSSE" when case is
// ignored). The same rows stand in a table with indexes and in one
// without, whose Locate scans.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/text/collation.h"
#include "platform/cp1252.h"

namespace vedrix {
namespace {

using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;

constexpr std::int32_t kGerman = 1031;

// The Windows-1252 form of a text written here in UTF-8.
std::string A(std::string_view utf8) { return Utf8ToCp1252(utf8); }
constexpr std::uint16_t kName = 1;
constexpr std::uint16_t kNumber = 2;

class LocateCollationTest : public CursorTest {
 protected:
  // "Indexed" with a case-sensitive and a case-insensitive index on Name,
  // "Plain" without: both hold `names` in this order.
  void Make(const std::vector<std::string>& names) {
    TTableParams params;
    params.LocaleID = kGerman;
    params.IndexPageSize = 1024;
    const auto fields = Numbered({Field("Name", dtSTRING, 20), Field("Number", dtINTEGER)});
    TIndexSlots slots;
    slots[1] = Index("ByName", {kName});
    slots[2] = Index("ByNameCI", {kName});
    slots[2].KeyCaseInsensitive = true;
    CreateTable("Indexed", fields, 2, slots, params);
    CreateTable("Plain", fields, 0, {}, params);
    indexed_.reset(NewCursor("Indexed"));
    plain_.reset(NewCursor("Plain"));
    for (TCursorInterface* cursor : {indexed_.get(), plain_.get()}) {
      cursor->OpenCursor();
      std::int32_t number = 0;
      for (const std::string& name : names) {
        std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
        cursor->InitRecord(r.data());
        cursor->Layout().PutField(kName, r.data(), name.c_str());
        ++number;
        cursor->Layout().PutField(kNumber, r.data(), &number);
        cursor->AppendRecord(r.data());
      }
    }
  }

  // Locate of `text` on Name; the name found, or "-" when none.
  static std::string Locate(TCursorInterface& cursor, const std::string& text, bool case_insensitive,
                            std::uint16_t partial) {
    std::vector<std::uint8_t> r(cursor.Layout().RecordSize(), 0);
    cursor.InitRecord(r.data());
    cursor.Layout().PutField(kName, r.data(), text.c_str());
    const std::uint16_t fields[] = {kName};
    std::vector<std::uint8_t> got(cursor.Layout().RecordSize(), 0);
    if (!cursor.Locate(1, fields, r.data(), case_insensitive, partial, got.data())) return "-";
    char name[32] = {};
    bool blank = true;
    cursor.Layout().GetField(kName, got.data(), name, blank);
    return blank ? "" : name;
  }

  std::unique_ptr<TCursorInterface> indexed_;
  std::unique_ptr<TCursorInterface> plain_;
};

TEST_F(LocateCollationTest, ThePartialKeyAndCaseInsensitiveCasesOfTheReport) {
  Make({A("bär"), "Bar", A("GRÖSSE"), A("Grösse"), "Zeit"});
  // "bär" sorts before "Bar"; 'Ba' still finds "Bar".
  EXPECT_EQ(Locate(*plain_, "Ba", false, 2), "Bar");
  EXPECT_EQ(Locate(*indexed_, "Ba", false, 2), "Bar");
  EXPECT_EQ(Locate(*indexed_, A("bä"), false, 2), A("bär"));
  EXPECT_EQ(Locate(*indexed_, "BA", false, 2), "-");
  EXPECT_EQ(Locate(*indexed_, "BA", true, 2), Locate(*plain_, "BA", true, 2));
  // Case and accents ignored, "ß" and "SS" alike.
  EXPECT_EQ(Locate(*plain_, A("Größe"), true, 0), A("GRÖSSE"));
  EXPECT_EQ(Locate(*indexed_, A("Größe"), true, 0), A("GRÖSSE"));
  EXPECT_EQ(Locate(*indexed_, A("grösse"), true, 0), A("GRÖSSE"));
  EXPECT_EQ(Locate(*indexed_, A("Größe"), false, 0), A("Grösse"));
  EXPECT_EQ(Locate(*indexed_, A("Grösse"), false, 0), A("Grösse"));
  EXPECT_EQ(Locate(*indexed_, A("Grö"), true, 3), A("GRÖSSE"));
}

// Random names of letters that collate alike in different ways (case,
// umlauts, "ß" against "ss"): every search answers through the index as
// through the scan: found or not, and the name found matches.
TEST_F(LocateCollationTest, TheIndexAnswersAsTheScanForRandomNames) {
  const std::vector<std::string> letters = {"a", "A", A("ä"), A("Ä"), "b", "B", "s", "S", A("ß"), "o", A("Ö"), "e"};
  std::mt19937 random(1031);
  auto word = [&](int max_length) {
    std::string w;
    const int length = 1 + static_cast<int>(random() % static_cast<unsigned>(max_length));
    for (int i = 0; i < length; ++i) w += letters[random() % letters.size()];
    return w;
  };
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back(word(5));
  Make(names);
  for (int i = 0; i < 400; ++i) {
    const std::string sought = word(3);
    const bool case_insensitive = i % 2 == 0;
    const std::uint16_t partial = i % 3 == 0 ? 0 : static_cast<std::uint16_t>(sought.size());
    SCOPED_TRACE(sought + (case_insensitive ? " ci" : " cs") + " partial " + std::to_string(partial));
    const std::string by_scan = Locate(*plain_, sought, case_insensitive, partial);
    const std::string by_index = Locate(*indexed_, sought, case_insensitive, partial);
    EXPECT_EQ(by_index == "-", by_scan == "-") << by_index << " / " << by_scan;
    if (by_index != "-") {
      EXPECT_EQ(CompareLocaleStrings(kGerman, by_index, sought, case_insensitive, partial), 0) << by_index;
    }
  }
}

}  // namespace
}  // namespace vedrix
