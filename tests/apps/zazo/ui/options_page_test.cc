// The options page: entering shows the settings row, leaving stores it
// (changed or not), the state combo's empty choice, and the minimum password
// length held to what a password field can take.
#include <QApplication>
#include <QComboBox>
#include <QLayout>

#include "apps/zazo/ui/options_commands.h"
#include "apps/zazo/ui/options_page.h"
#include "apps/zazo/data/other_session.h"
#include "pages_fixture.h"

namespace zazo::testing {
namespace {

class OptionsPageTest : public ZazoPagesTest {
 protected:
  ui::TOptionsPage& Page() {
    if (!page_) {
      page_ = std::make_unique<ui::TOptionsPage>(Context());
      page_->resize(800, 560);
      page_->show();
    }
    return *page_;
  }
  void TearDown() override {
    page_.reset();
    ZazoPagesTest::TearDown();
  }
  void SetDb(const char* field, std::int32_t value) {
    Dm().tblDB.Edit();
    Dm().tblDB.FieldByName(field).SetAsInteger(value);
    Dm().tblDB.Post();
  }
  template <typename Read>
  void StoredDb(Read read) {
    auto table = YearTable("db");
    table->Open();
    read(*table);
  }

  std::unique_ptr<ui::TOptionsPage> page_;
};

TEST_F(OptionsPageTest, LeavingStoresTheRowAsTheControlsShowIt) {
  StartYear({.BLand = 8});
  Page().PageEnter();
  EXPECT_EQ(Page().ColorBox(0)->currentText(), "Silber");
  EXPECT_EQ(Page().ColorBox(1)->currentText(), "Rot");
  EXPECT_EQ(Page().State()->count(), 16);
  EXPECT_EQ(Page().State()->currentText(), "Niedersachsen");
  EXPECT_TRUE(Page().ExportAllowed()->isChecked());
  EXPECT_FALSE(Page().LoginSkip()->isChecked());
  EXPECT_EQ(Page().LoginSimple()->text(), "Einfache Anmeldung  erlauben");
  // The year box is filled by the year part; the command row holds the
  // service commands.
  EXPECT_EQ(Page().YearBox()->title(), "Jahrgänge");
  ASSERT_EQ(Page().CommandRow()->layout()->count(), 1);
  auto* commands = dynamic_cast<ui::TOptionsCommands*>(Page().CommandRow()->layout()->itemAt(0)->widget());
  ASSERT_NE(commands, nullptr);
  // After a restore the page shows the stored settings again.
  const int stored = Page().MinPassLength()->value();
  Page().MinPassLength()->setValue(stored + 3);
  ASSERT_TRUE(commands->OnRestored);
  commands->OnRestored();
  EXPECT_EQ(Page().MinPassLength()->value(), stored);

  Page().ColorBox(0)->setCurrentIndex(Page().ColorBox(0)->findText("Gelb"));
  Page().MinPassLength()->setValue(6);
  // On the boxes themselves (a wide check box takes clicks on box and text only).
  for (QCheckBox* box : {Page().ExportAllowed(), Page().LoginSimple()}) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  }
  Page().State()->setCurrentIndex(-1);
  EXPECT_TRUE(Page().PageLeave());
  EXPECT_EQ(defs_.App.ColorWE, 0x00FFFFu);
  EXPECT_EQ(defs_.App.MinPassLength, 6);
  EXPECT_FALSE(defs_.App.ExportAllowed);
  EXPECT_TRUE(defs_.App.LoginSimple);
  StoredDb([](auto& db) {
    EXPECT_EQ(db.FieldByName("ColorWE").AsString(), "clYellow");
    EXPECT_EQ(db.FieldByName("ColorKrank").AsString(), "clRed");
    EXPECT_EQ(db.FieldByName("MinPassLength").AsInteger(), 6);
    EXPECT_EQ(db.FieldByName("BLand").AsInteger(), -1);
    EXPECT_FALSE(db.FieldByName("ExportAllowed").AsBoolean());
    EXPECT_FALSE(db.FieldByName("LoginSkip").AsBoolean());
    EXPECT_TRUE(db.FieldByName("LoginSimple").AsBoolean());
  });
  // -1 shows no state; leaving unchanged stores the same values.
  Page().PageEnter();
  EXPECT_EQ(Page().State()->currentIndex(), -1);
  EXPECT_TRUE(Page().PageLeave());
  StoredDb([](auto& db) {
    EXPECT_EQ(db.FieldByName("BLand").AsInteger(), -1);
    EXPECT_EQ(db.FieldByName("ColorWE").AsString(), "clYellow");
  });
  EXPECT_EQ(prompt_.Asked().size(), 0u);
}

// Every colour box is wide enough for its longest name with its swatch,
// also on a narrow page.
TEST_F(OptionsPageTest, TheColourBoxesShowTheirLongestNameWhole) {
  StartYear({.BLand = 8});
  Page().PageEnter();
  Page().resize(640, 480);
  QApplication::processEvents();
  for (int i = 0; i < 6; ++i) {
    QComboBox* box = Page().ColorBox(i);
    box->setCurrentIndex(box->findText("Kastanienbraun"));
    ASSERT_EQ(box->currentText(), "Kastanienbraun");
    EXPECT_GE(box->width(), box->iconSize().width() + box->fontMetrics().horizontalAdvance("Kastanienbraun") + 20) << i;
    EXPECT_GE(box->width(), box->sizeHint().width()) << i;
  }
}

TEST_F(OptionsPageTest, ANullStateShowsAndStoresTheFirstAColourWithoutNameKeepsItsNumber) {
  StartYear({.ColorSondertag = "$00123456"});
  ASSERT_TRUE(Dm().tblDB.FieldByName("BLand").IsNull());
  Page().PageEnter();
  EXPECT_EQ(Page().State()->currentText(), "Baden-Württemberg");
  EXPECT_EQ(Page().ColorBox(5)->Selected(), 0x00123456u);
  EXPECT_TRUE(Page().PageLeave());
  StoredDb([](auto& db) {
    EXPECT_EQ(db.FieldByName("BLand").AsInteger(), 0);
    EXPECT_EQ(db.FieldByName("ColorSondertag").AsString(), ColorToText(0x00123456));
  });
}

// Another program changed the settings row while this one was running: the
// page shows the row as it is now, and leaving it unchanged keeps the other
// program's values instead of writing back what this program read at start.
TEST_F(OptionsPageTest, EnteringShowsWhatAnotherProgramStoredAndLeavingKeepsIt) {
  StartYear({.BLand = 8});
  TOtherSession other(temp_.Path(), YearFolder());
  other.Change("db", "id", 1, [](vedrix::TVEDRIXTable& db) {
    db.FieldByName("MinPassLength").SetAsInteger(7);
    db.FieldByName("BLand").SetAsInteger(2);
    db.FieldByName("ColorKrank").SetAsString("clBlue");
    db.FieldByName("LoginSimple").SetAsBoolean(true);
  });

  Page().PageEnter();
  EXPECT_EQ(Page().MinPassLength()->value(), 7);
  EXPECT_EQ(Page().State()->currentText(), "Berlin");
  EXPECT_EQ(Page().ColorBox(1)->currentText(), "Blau");
  EXPECT_TRUE(Page().LoginSimple()->isChecked());
  // What the other program stored counts for this one too.
  EXPECT_EQ(defs_.App.MinPassLength, 7);
  EXPECT_TRUE(defs_.App.LoginSimple);
  EXPECT_TRUE(Page().PageLeave());
  StoredDb([](auto& db) {
    EXPECT_EQ(db.FieldByName("MinPassLength").AsInteger(), 7);
    EXPECT_EQ(db.FieldByName("BLand").AsInteger(), 2);
    EXPECT_EQ(db.FieldByName("ColorKrank").AsString(), "clBlue");
    EXPECT_TRUE(db.FieldByName("LoginSimple").AsBoolean());
  });
  EXPECT_EQ(prompt_.Asked().size(), 0u);
}

TEST_F(OptionsPageTest, TheMinimumPasswordLengthStopsAtThePasswordFieldsSize) {
  StartYear();
  SetDb("MinPassLength", 40);
  defs_.App.MinPassLength = 40;
  Page().PageEnter();
  EXPECT_EQ(Page().MinPassLength()->maximum(), 15);
  EXPECT_EQ(Page().MinPassLength()->value(), 15);
  Page().MinPassLength()->setFocus();
  Page().MinPassLength()->selectAll();
  QTest::keyClicks(Page().MinPassLength(), "30");
  EXPECT_LE(Page().MinPassLength()->value(), 15);
  Page().MinPassLength()->setValue(99);
  EXPECT_EQ(Page().MinPassLength()->value(), 15);
  EXPECT_TRUE(Page().PageLeave());
  EXPECT_EQ(defs_.App.MinPassLength, 15);
  StoredDb([](auto& db) { EXPECT_EQ(db.FieldByName("MinPassLength").AsInteger(), 15); });
}

}  // namespace
}  // namespace zazo::testing
