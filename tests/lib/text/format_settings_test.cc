// The process-wide format settings: German defaults, snapshots that stay
// whole while other threads switch the settings, and the decimal separator
// mirror.
#include "platform/format_settings.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vedrix {
namespace {

// The settings outlive a single test, so each test saves a copy of the record and puts it back
// afterwards. Without this, a test that switches them would change what later tests see.
class FormatSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = *GetFormatSettings(); }
  void TearDown() override { SetFormatSettings(saved_); }
  TFormatSettings saved_;
};

TEST_F(FormatSettingsTest, GermanDefaults) {
  const TFormatSettings s = GermanFormatSettings();
  EXPECT_EQ(s.DecimalSeparator, ',');
  EXPECT_EQ(s.ThousandSeparator, '.');
  EXPECT_EQ(s.DateSeparator, '.');
  EXPECT_EQ(s.ShortDateFormat, "dd.mm.yyyy");
  // Index 2 is March because the names count from zero. The hex escape ends before the r, which is
  // no hex digit.
  EXPECT_EQ(s.LongMonthNames[2], "M\xE4rz");  // Windows-1252
  EXPECT_EQ(s.LongDayNames[0], "Sonntag");
  EXPECT_EQ(s.TwoDigitYearCenturyWindow, 50);
  EXPECT_TRUE(s.TimeAMString.empty());
}

TEST_F(FormatSettingsTest, SnapshotsStayUnchangedAndWhileOthersSwitch) {
  TFormatSettings point = GermanFormatSettings();
  point.DecimalSeparator = '.';
  point.ShortDateFormat = "point";
  TFormatSettings comma = GermanFormatSettings();
  comma.ShortDateFormat = "comma";

  SetFormatSettings(point);
  // This keeps the old record alive across the next switch, so setting must publish a new record
  // and not write into the shared one.
  auto before = GetFormatSettings();
  SetFormatSettings(comma);
  EXPECT_EQ(before->DecimalSeparator, '.');
  EXPECT_EQ(GetFormatSettings()->DecimalSeparator, ',');
  EXPECT_EQ(CurrentDecimalSeparator(), ',');

  // Readers always see one of the two records whole, never a mixture.
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto s = GetFormatSettings();
        // The date format serves as a tag: "point" belongs with '.', "comma" with ','. The two
        // tests disagree only if fields of both records were mixed.
        bool is_point = s->ShortDateFormat == "point";
        if (is_point != (s->DecimalSeparator == '.')) torn.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 20000; ++i) SetFormatSettings(i % 2 ? point : comma);
  stop.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace vedrix
