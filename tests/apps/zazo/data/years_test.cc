// The year commands: creating next year from a year with three employees
// and pictures (the copies, the calendar of the confirmed state, the day
// tables, the old year open again), the refusals that change nothing (an
// existing folder, a second program holding the year, the user's No), the
// list of year folders and the switch to another year.
#include "apps/zazo/data/years.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/day_tables.h"
#include "child_process.h"
#include "other_session.h"
#include "process_side_fixture.h"
#include "platform/db/data_link.h"
#include "platform/file_names.h"
#include "zazo_data_fixture.h"

namespace zazo::testing {
namespace {

namespace fs = std::filesystem;
using vedrix::qt::mrNo;
using vedrix::qt::mrOk;
using vedrix::qt::mrYes;

// Runs the year commands on real table files in a scratch folder and compares the result on disk
// with what the data module shows. SetUp fills the year 2024 with three employees and side files
// that should or should not be copied. A test calls Open first, then queues the prompt's answers
// before it runs CreateYear or ChangeYear, because the scripted prompt answers from that queue.
// Afterwards FolderTable and FilesOf look into the year folders by path, and ExpectOldYearOpen
// checks that the settings record and the data module both still stand on 2024.
class YearsTest : public ZazoDataTest {
 protected:
  void SetUp() override {
    // The base class makes root_ and the engine globals, so it runs before Build writes tables
    // there.
    ZazoDataTest::SetUp();
    // Schleswig-Holstein stored: the one state without All Saints' Day.
    Build({.Year = 2024, .Employees = 3, .BLand = 14});
    // One picture has a lower-case and one an upper-case name and extension; both are expected in
    // the new year, so the choice of pictures must not depend on case.
    std::ofstream(root_ + "2024/Bilder/ma1.jpg") << "bild eins";
    std::ofstream(root_ + "2024/Bilder/MA2.JPG") << "bild zwei";
    // A subfolder of the pictures. The copy is expected to hold the two pictures and nothing else,
    // so "alt" must stay behind.
    fs::create_directories(root_ + "2024/Bilder/alt");
    std::ofstream(root_ + "2024/Bilder/alt/ma3.jpg") << "alt";
    // DB.TXT shares its base name with the db table and goes along into the new year; notiz.txt
    // belongs to no table and stays.
    std::ofstream(root_ + "2024/DB.TXT") << "notiz zur db";
    std::ofstream(root_ + "2024/notiz.txt") << "bleibt";
  }
  void Open() {
    // A fatal assertion in a helper leaves just that helper. The macro notices it here, so tblCurr
    // is not examined after a failed start.
    ASSERT_NO_FATAL_FAILURE(StartWithUserFile());
    ASSERT_TRUE(Dm().tblCurr.Active());
  }
  // A table of `folder` by path, open.
  std::unique_ptr<vedrix::TVEDRIXTable> FolderTable(const std::string& folder, const std::string& name) {
    auto table = std::make_unique<vedrix::TVEDRIXTable>();
    table->SetSessionName(std::string(kSessionName));
    // The database name is a folder path, not the data module's database, so a table can be read
    // from either year whichever one is open.
    table->SetDatabaseName(folder);
    table->SetTableName(name);
    table->Open();
    return table;
  }
  std::vector<std::string> FilesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order. Sorting goes by bytes, so upper case comes first:
    // "MA2.JPG" stands before "ma1.jpg".
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Read(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so a comparison with its expected
    // text fails instead of throwing.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void ExpectOldYearOpen() {
    EXPECT_EQ(defs_.App.Jahrgang, "2024");
    EXPECT_EQ(defs_.App.DirDB, root_ + "2024/");
    EXPECT_TRUE(Dm().DBDatabase.Connected());
    // The directory may be written with other separators or without the last one; both sides are
    // brought to one form before they are compared.
    EXPECT_EQ(WithDelimiter(vedrix::NormalizeSeparators(Dm().DBDatabase.Directory())), root_ + "2024/");
    EXPECT_TRUE(Dm().tblMA.Active());
    EXPECT_TRUE(Dm().tblCurr.Active());
    // An employee's day table with a one-digit number has this prefix, as in "Y00001". The
    // template "Y0" does not match, so it cannot pass for the user's table.
    EXPECT_TRUE(Dm().tblCurr.TableName().starts_with("Y0000"));
    // Open tables are not enough: the scroll handler of the employee table must be attached as
    // well when the command is over.
    EXPECT_TRUE(static_cast<bool>(Dm().tblMA.AfterScroll));
  }
};

TEST_F(YearsTest, CreatingNextYearCopiesTheYearAndBuildsTheConfirmedStatesCalendar) {
  Open();
  prompt_.AnswerConfirm(mrYes);    // "Kalender für dieses Bundesland berechnen: Sachsen? "
  prompt_.AnswerTaskDialog(mrOk);  // the template's announcement
  prompt_.AnswerMessage();         // "Erstellung beendet."
  // Collects the calls of all four view callbacks in one list, so their order relative to each
  // other is checked too.
  std::vector<std::string> progress;
  TYearCreationView view;
  view.ShowProgress = [&](int maximum) { progress.push_back("max " + std::to_string(maximum)); };
  view.StepProgress = [&](int position) { progress.push_back(std::to_string(position)); };
  view.HideProgress = [&] { progress.push_back("hide"); };
  view.RefillYears = [&] { progress.push_back("refill"); };

  // The combo shows Sachsen (12) while the stored row still says 14.
  EXPECT_EQ(CreateYear(Dm(), 2025, 12, view), TCreateYearResult::Created);
  // Nothing left in the queue means that each of the three prepared prompts was really asked.
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  ASSERT_GE(prompt_.Asked().size(), 1u);
  EXPECT_EQ(prompt_.Asked()[0].Text.toStdString(), "Kalender für dieses Bundesland berechnen: Sachsen? ");
  EXPECT_EQ(Messages(), std::vector<std::string>{"Erstellung beendet."});
  // The maximum 3 matches the three employees of SetUp. The progress display is hidden before the
  // list of years is refilled.
  EXPECT_EQ(progress, (std::vector<std::string>{"max 3", "1", "2", "3", "hide", "refill"}));

  const std::string year = root_ + "2025/";
  const std::vector<std::string> files = FilesOf(year);
  // This asks just that these names are present; other files may lie beside them. The one that
  // must not be there is checked separately below.
  for (const char* expected : {"mitarbeiter.dat", "mitarbeiter.idx", "modell.dat", "db.dat", "DB.TXT", "Y0.dat",
                               "Y00001.dat", "Y00002.dat", "Y00003.dat", "Bilder"}) {
    EXPECT_NE(std::find(files.begin(), files.end(), expected), files.end()) << expected;
  }
  EXPECT_EQ(std::find(files.begin(), files.end(), "notiz.txt"), files.end());
  // Compares the whole listing, so a copied "alt" folder would fail here.
  EXPECT_EQ(FilesOf(year + "Bilder"), (std::vector<std::string>{"MA2.JPG", "ma1.jpg"}));
  EXPECT_EQ(Read(year + "Bilder/ma1.jpg"), "bild eins");
  EXPECT_EQ(Read(year + "DB.TXT"), "notiz zur db");

  // The confirmed state was stored first and went into the copy.
  EXPECT_EQ(FolderTable(year, "db")->FieldByName("BLand").AsInteger(), 12);
  EXPECT_EQ(FolderTable(root_ + "2024/", "db")->FieldByName("BLand").AsInteger(), 12);
  EXPECT_EQ(FolderTable(year, "mitarbeiter")->RecordCount(), 3);

  // Y0: 365 days with the holidays of Sachsen, and every employee's table.
  for (const std::string& name : {std::string("Y0"), DayTableName(1), DayTableName(2), DayTableName(3)}) {
    SCOPED_TRACE(name);
    auto table = FolderTable(year, name);
    EXPECT_EQ(table->RecordCount(), 365);
    // Locate moves the table's cursor to the wanted day, and TagName is then read from that row.
    // The lookup must therefore come before the field is read.
    const auto day = [&](unsigned month, unsigned d) {
      const TDate date{std::chrono::year{2025}, std::chrono::month{month}, std::chrono::day{d}};
      EXPECT_TRUE(table->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0));
      return table->FieldByName("TagName").AsString();
    };
    // The field holds ANSI text while this source is UTF-8, so a name with umlauts is converted
    // before it is compared.
    EXPECT_EQ(day(11, 19), Ansi("Buß- und Bettag"));
    EXPECT_EQ(day(11, 1), "Allerheiligen");
    EXPECT_EQ(day(10, 31), "Reformationstag");
    EXPECT_EQ(day(10, 3), "Tag der Dt. Einheit");
    // Y0 carries the employee current while it was built, as every template.
    if (name != "Y0") {
      // The number follows the first letter: "Y00002" gives "00002" and so 2.
      EXPECT_EQ(table->FieldByName("MaID").AsInteger(), std::stoi(name.substr(1)));
    }
  }
  ExpectOldYearOpen();

  // The new year is in the list and can be switched to.
  EXPECT_EQ(AvailableYears(defs_.App), (std::vector<std::string>{"2024", "2025"}));
  // First the refusal: with No, ChangeYear returns false and 2024 must still be open. The same
  // call with Yes then makes the switch.
  prompt_.AnswerConfirm(mrNo);
  EXPECT_FALSE(ChangeYear(Dm(), "2025"));
  ExpectOldYearOpen();
  prompt_.AnswerConfirm(mrYes);
  EXPECT_TRUE(ChangeYear(Dm(), "2025"));
  EXPECT_EQ(prompt_.Asked().back().Text.toStdString(),
            "Nach dem Wechsel müssen Sie sich neu anmelden. Wechsel durchführen?");
  EXPECT_EQ(defs_.App.Jahrgang, "2025");
  // `year` already ends with a slash, as DirDB does, so the two can be compared directly.
  EXPECT_EQ(defs_.App.DirDB, year);
  EXPECT_EQ(defs_.App.DirBilder, year + "Bilder/");
  EXPECT_TRUE(Dm().tblMA.Active());
}

// A grid's second view of the employee table, following it open and
// closed as the pages' views do.
class TFollowingView : public vedrix::TDataLink {
 public:
  explicit TFollowingView(TZazoTable& table) : table_(table), source_(&table) {
    // Session, database and table name are taken from the followed table, so view_ is a second
    // handle on the same table within the same session.
    view_.SetSessionName(table.SessionName());
    view_.SetDatabaseName(table.DatabaseName());
    view_.SetTableName(table.TableName());
    view_.SetReadOnly(true);
    SetDataSource(&source_);
    // The table may already be open when the view is made, so the state is taken over once by
    // hand. Should SetDataSource have reported it already, the check for an active view_ keeps the
    // count at one.
    ActiveChanged();
  }
  // Detaches while source_ still lives: members are destroyed before the base class, which would
  // otherwise be left with a link to a dead source.
  ~TFollowingView() override { SetDataSource(nullptr); }
  int Opens() const { return opens_; }

 protected:
  void ActiveChanged() override {
    if (!table_.Active()) {
      view_.Close();
    } else if (!view_.Active()) {
      view_.Open();
      // Counts real openings and not notifications, so a repeated "active" does not raise the
      // number.
      ++opens_;
    }
  }

 private:
  TZazoTable& table_;
  vedrix::TDataSource source_;
  vedrix::TVEDRIXTable view_;
  int opens_ = 0;
};

TEST_F(YearsTest, AViewOfThisProgramFollowingTheEmployeesIsNoOtherInstance) {
  Open();
  // This holds a second handle on the employee table while CreateYear checks for other users of
  // the year. The result Created shows that a handle of this program does not count as one.
  TFollowingView view(Dm().tblMA);
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerTaskDialog(mrOk);
  prompt_.AnswerMessage();
  EXPECT_EQ(CreateYear(Dm(), 2025, 14), TCreateYearResult::Created);
  // One opening comes from the constructor. The second needs tblMA to have been closed and opened
  // again during the creation.
  EXPECT_GE(view.Opens(), 2);  // it followed the employee table back
  ExpectOldYearOpen();
}

TEST_F(YearsTest, TheQuickFindersFilterLeavesNoEmployeeWithoutDayTable) {
  Open();
  defs_.App.FinderText = "ter 2";
  Dm().tblMA.SetFiltered(true);
  // Makes sure that the filter really hides two of the three employees; without that the test
  // would prove nothing about them.
  ASSERT_EQ(Dm().tblMA.RecordCount(), 1);
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerTaskDialog(mrOk);
  prompt_.AnswerMessage();
  EXPECT_EQ(CreateYear(Dm(), 2025, 14), TCreateYearResult::Created);
  // The employees hidden by the filter need their day tables too, so all three numbers are looked
  // up on disk.
  for (int employee : {1, 2, 3}) EXPECT_TRUE(fs::exists(root_ + "2025/" + DayTableName(employee) + ".dat"));
  // The filter is on again afterwards.
  EXPECT_EQ(Dm().tblMA.RecordCount(), 1);
}

TEST_F(YearsTest, ALeapYearGets366Days) {
  Open();
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerTaskDialog(mrOk);
  prompt_.AnswerMessage();
  // The new year need not follow the open one directly: 2028 is made from 2024.
  EXPECT_EQ(CreateYear(Dm(), 2028, 14), TCreateYearResult::Created);
  auto y0 = FolderTable(root_ + "2028/", "Y0");
  EXPECT_EQ(y0->RecordCount(), 366);
  EXPECT_TRUE(y0->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(TDate{std::chrono::year{2028} / 2 / 29})), 0));
  // Also places the cursor on November 1 for the TagArt check that follows.
  EXPECT_TRUE(y0->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(TDate{std::chrono::year{2028} / 11 / 1})), 0));
  // Schleswig-Holstein: no All Saints' Day.
  EXPECT_TRUE(y0->FieldByName("TagArt").IsNull());
}

TEST_F(YearsTest, AnExistingFolderIsRefusedAndNothingChanges) {
  fs::create_directories(root_ + "2025");
  std::ofstream(root_ + "2025/eigen.txt") << "meins";
  Open();
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerTaskDialog(mrOk);
  EXPECT_EQ(CreateYear(Dm(), 2025, 14), TCreateYearResult::Exists);
  // Both answers are used up, so the folder is refused after the state was confirmed, not before.
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  const vedrix::qt::TTaskDialogRequest& dialog = prompt_.Asked().back().TaskDialog;
  EXPECT_EQ(dialog.Title.toStdString(), "Erstellen nicht möglich");
  EXPECT_EQ(dialog.Instruction.toStdString(), "Eine Datenbank für dieses Jahr existiert bereits!");
  EXPECT_EQ(dialog.Content.toStdString(), "Sie können zu diesem Jahrgang wechseln.");
  // The full listing shows that no table was added to the foreign folder; the next line shows that
  // its file kept its content.
  EXPECT_EQ(FilesOf(root_ + "2025"), std::vector<std::string>{"eigen.txt"});
  EXPECT_EQ(Read(root_ + "2025/eigen.txt"), "meins");
  ExpectOldYearOpen();
}

TEST_F(YearsTest, AFailedCopyRestoresTheOldYearAndRemovesTheHalfMadeFolder) {
  // A settings file that cannot be read: a link to nowhere.
  fs::create_symlink(root_ + "nirgends", root_ + "2024/db.kaputt");
  Open();
  prompt_.AnswerConfirm(mrYes);
  // No answer is queued for the template's announcement, since the copy fails before that point.
  // The closing message still comes, followed by the one naming the file.
  prompt_.AnswerMessage();  // "Erstellung beendet."
  prompt_.AnswerMessage();  // what failed
  EXPECT_EQ(CreateYear(Dm(), 2025, 14), TCreateYearResult::Failed);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Erstellung beendet.");
  EXPECT_NE(messages[1].find("db.kaputt"), std::string::npos) << messages[1];
  EXPECT_FALSE(fs::exists(root_ + "2025"));
  ExpectOldYearOpen();
}

TEST_F(YearsTest, NoAtTheConfirmationChangesNothing) {
  Open();
  prompt_.AnswerConfirm(mrNo);
  // State 3 differs from the stored 14, so the check of BLand below would notice if the choice
  // were stored before the answer.
  EXPECT_EQ(CreateYear(Dm(), 2025, 3), TCreateYearResult::Declined);
  EXPECT_FALSE(fs::exists(root_ + "2025"));
  EXPECT_EQ(FolderTable(root_ + "2024/", "db")->FieldByName("BLand").AsInteger(), 14);
  ExpectOldYearOpen();
}

TEST_F(YearsTest, ASecondProgramHoldingTheYearIsRefusedBeforeAnythingChanges) {
  const std::string folder = root_ + "2024/";
  // The child makes its own engine objects: fork before this process has any.
  globals_.reset();
  vedrix::test::TChildProcess child([folder](vedrix::test::TChildChannel& parent) {
    // The child waits for 'g' before it touches the engine. The exit codes 50 and 51 tell which
    // step of the exchange went wrong.
    if (parent.Receive() != 'g') return 50;
    vedrix::TVEDRIXGlobals globals;
    TPrivateTempFolder temp;
    vedrix::TVEDRIXSession session("Other");
    session.SetPrivateDir(temp.Path());
    session.Open();
    session.AddPassword(TablePassword());
    vedrix::TVEDRIXTable table;
    table.SetSessionName("Other");
    table.SetDatabaseName(folder);
    table.SetTableName("mitarbeiter");
    table.Open();
    // Reports 'h' once the employee table is open, then keeps it open until the parent sends 'r'.
    parent.Send('h');
    if (parent.Receive() != 'r') return 51;
    table.Close();
    session.Close();
    return 0;
  });
  globals_ = std::make_unique<vedrix::TVEDRIXGlobals>();
  child.Send('g');
  // Without waiting for 'h', CreateYear could run before the child holds the table and would find
  // the year free.
  ASSERT_EQ(child.Receive(), 'h');
  Open();
  prompt_.AnswerTaskDialog(mrOk);
  EXPECT_EQ(CreateYear(Dm(), 2025, 14), TCreateYearResult::InUse);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  ASSERT_EQ(prompt_.Asked().size(), 1u);  // no confirmation: refused first
  EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Instruction.toStdString(),
            "Die Datenbank ist noch durch eine weitere Instanz von Morvane:Zazo geöffnet!");
  EXPECT_FALSE(fs::exists(root_ + "2025"));
  ExpectOldYearOpen();
  // The child is released after the checks, so the table was held during the whole refusal.
  child.Send('r');
  EXPECT_EQ(child.Wait(), 0);
}

// While the user confirms the new year, the year stays held: another
// program that starts meanwhile cannot open it (and change what is about to
// be copied); once the year is made, it can.
TEST_F(YearsTest, NoOtherProgramOpensTheYearWhileTheNewYearIsConfirmed) {
  THookedPrompt hooked;
  // Sets dm_ before the first Dm(), which then returns this module with the hooked prompt instead
  // of building one with prompt_.
  dm_ = std::make_unique<Tdm>(defs_, hooked, clock_, &updater_);
  Open();
  // Plays the other program by opening and closing the employee table in a session of its own; an
  // exception counts as refused.
  const auto other_opens = [this] {
    try {
      TOtherSession other(temp_.Path(), root_ + "2024/");
      other.Table("mitarbeiter")->Close();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  // Stays empty if the hook never runs, which is different from a refused opening.
  std::optional<bool> opened_while_asked;
  hooked.hook = [&](std::size_t asked_before) {
    // Zero earlier prompts means the first question, the confirmation of the state. Later prompts
    // are not probed.
    if (asked_before == 0) opened_while_asked = other_opens();
  };
  hooked.AnswerConfirm(mrYes);
  hooked.AnswerTaskDialog(mrOk);
  hooked.AnswerMessage();
  EXPECT_EQ(CreateYear(Dm(), 2025, 14), TCreateYearResult::Created);
  ASSERT_TRUE(opened_while_asked.has_value());
  EXPECT_FALSE(*opened_while_asked);
  EXPECT_EQ(hooked.PendingAnswers(), 0u);
  // The same attempt now succeeds, so the refusal during the question came from the held year and
  // not from the helper.
  EXPECT_TRUE(other_opens());
  ExpectOldYearOpen();
  // The module refers to `hooked`, a local of this test, and must be gone before it; TearDown
  // would come too late.
  dm_.reset();
}

TEST_F(YearsTest, TheYearListHoldsOnlyFoldersStartingWithTwo) {
  // The first character decides: "2x-alt" is listed although it is no number, "1999" and "Archiv"
  // are not.
  for (const char* folder : {"2019", "1999", "Archiv", "2x-alt"}) fs::create_directories(root_ + folder);
  // Starts with 2 but is a file, so it must not appear in the list.
  std::ofstream(root_ + "2030.txt") << "keine Jahrgangsdatei";
  Open();
  EXPECT_EQ(AvailableYears(defs_.App), (std::vector<std::string>{"2019", "2024", "2x-alt"}));
  // The choices for 2024 are the year before and the two after; 2024 itself is not offered.
  EXPECT_EQ(NewYearChoices(2024), (std::array<int, 3>{2023, 2025, 2026}));
}

}  // namespace
}  // namespace zazo::testing
