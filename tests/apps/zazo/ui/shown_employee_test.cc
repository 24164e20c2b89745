// The shown employee across the main window: the year plan and the login
// page's picture follow the employee switch at once and the plan writes
// only into the table it shows; the pages let go of the tables they opened
// for themselves, so that a new year can be made after every page and
// dialog was visited; a restore of an older employee table leaves an
// existing employee shown with his day table and balances; and the switch
// offers only the employees another program left.
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/other_program.h"
#include "apps/zazo/service/backup.h"
#include "apps/zazo/ui/backup_dialog.h"
#include "apps/zazo/ui/employee_header.h"
#include "apps/zazo/ui/employees_page.h"
#include "apps/zazo/ui/options_commands.h"
#include "apps/zazo/ui/print_page.h"
#include "apps/zazo/ui/time_page.h"
#include "apps/zazo/ui/year_controls.h"
#include "apps/zazo/ui/year_page.h"
#include "zazo_ui_fixture.h"

namespace zazo::ui::testing {
namespace {

using vedrix::qt::mrOk;
using vedrix::qt::mrYes;

class ShownEmployeeTest : public ZazoUiTest {
 protected:
  void LoginAdministrator() {
    Open();
    Show();
    TypeLogin("ma1", "chef");
    ASSERT_EQ(PageStates(), "EEEEEE");
  }
  // The header's switch, as an administrator uses it: a click on the name,
  // then the employee chosen with the keys.
  void SwitchTo(int employee) {
    TEmployeeHeader& header = *window_->EmployeeHeader();
    const auto shown = [this] { return Dm().tblMA.FieldByName("MitarbeiterID").AsInteger(); };
    // One step of the list per choice, as the arrow keys go.
    for (int step = 0; step < 8 && shown() != employee; ++step) {
      QTest::mouseClick(header.NameLabel(), Qt::LeftButton);
      QComboBox& list = *header.EmployeeSwitch();
      ASSERT_TRUE(list.isVisible());
      const int at = list.findData(employee);
      ASSERT_GE(at, 0);
      QTest::keyClick(&list, at > list.currentIndex() ? Qt::Key_Down : Qt::Key_Up);
      ASSERT_FALSE(list.isVisible());
    }
    ASSERT_EQ(shown(), employee);
  }
  // The options page's commands (the row of "Datensicherung").
  TOptionsCommands* Commands() {
    for (QPushButton* button : window_->Page(tabOptions)->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("Datensicherung")) {
        return dynamic_cast<TOptionsCommands*>(button->parentWidget());
      }
    }
    return nullptr;
  }
  TYearPage& Year() { return *static_cast<TYearPage*>(window_->Page(tabYear)); }
  // The stored Urlaubstag of day `tag_id` in `table` (0 when null).
  int Leave(const std::string& table, int tag_id) {
    auto t = YearTable(table);
    t->Open();
    EXPECT_TRUE(t->Locate("TagID", vedrix::TVariant(tag_id), 0));
    return t->FieldByName("Urlaubstag").IsNull() ? 0 : t->FieldByName("Urlaubstag").AsInteger();
  }
};

// Another program on the same data root, started before this window, renames
// and deletes employees: the switch offers the employees there are now,
// under their names now; one deleted while the list was open is refused
// with a word, and the shown employee stays.
TEST_F(ShownEmployeeTest, TheSwitchOffersOnlyTheEmployeesThereAreNow) {
  BuildRoot({.Employees = 4});
  // The other program makes its own engine objects: fork before this
  // process has any.
  globals_.reset();
  const std::string home = home_;
  const TDate today = clock_.Today();
  auto other = std::make_unique<vedrix::test::TChildProcess>(
      [home, today](vedrix::test::TChildChannel& parent) { return zazo::testing::OtherProgram(parent, home, today); });
  globals_ = std::make_unique<vedrix::TVEDRIXGlobals>();
  other->Send('g');
  ASSERT_EQ(other->Receive(), 's');
  const auto command = [&other](char what, int number) {
    other->Send(what);
    other->Send(static_cast<char>(number));
    return other->Receive() == 'k';
  };
  OpenWindow(4);
  Show();
  TypeLogin("ma1", "chef");
  ASSERT_EQ(PageStates(), "EEEEEE");
  SwitchTo(2);
  TEmployeeHeader& header = *window_->EmployeeHeader();
  QComboBox& list = *header.EmployeeSwitch();
  const auto entries = [&list] {
    std::vector<std::pair<QString, int>> all;
    for (int i = 0; i < list.count(); ++i) all.emplace_back(list.itemText(i), list.itemData(i).toInt());
    return all;
  };

  ASSERT_TRUE(command(zazo::testing::kRenameEmployee, 3));
  ASSERT_TRUE(command(zazo::testing::kDeleteEmployee, 4));
  QTest::mouseClick(header.NameLabel(), Qt::LeftButton);
  ASSERT_TRUE(list.isVisible());
  const std::vector<std::pair<QString, int>> now = {{"Mitarbeiter 1", 1}, {"Mitarbeiter 2", 2}, {"Umbenannt", 3}};
  EXPECT_EQ(entries(), now);
  EXPECT_EQ(list.currentData().toInt(), 2);
  header.ChooseEmployee(list.currentIndex());
  EXPECT_FALSE(list.isVisible());

  // Deleted while the list is open: chosen, he is not shown.
  QTest::mouseClick(header.NameLabel(), Qt::LeftButton);
  ASSERT_TRUE(list.isVisible());
  ASSERT_TRUE(command(zazo::testing::kDeleteEmployee, 3));
  prompt_.AnswerMessage();
  header.ChooseEmployee(list.findData(3));
  EXPECT_FALSE(list.isVisible());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "Diesen Mitarbeiter gibt es nicht mehr, er wurde inzwischen gelöscht.");
  EXPECT_EQ(Dm().tblMA.FieldByName("MitarbeiterID").AsInteger(), 2);
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00002");
  QTest::mouseClick(header.NameLabel(), Qt::LeftButton);
  EXPECT_EQ(entries(), (std::vector<std::pair<QString, int>>{{"Mitarbeiter 1", 1}, {"Mitarbeiter 2", 2}}));
  header.ChooseEmployee(list.currentIndex());

  // The time page's list of employees, too, after a rename there.
  ASSERT_TRUE(command(zazo::testing::kRenameEmployee, 1));
  GoToPage(tabZeiten);
  TTimePage& times = *static_cast<TTimePage*>(window_->Page(tabZeiten));
  times.ShowEmployeePopup(window_->mapToGlobal(QPoint(300, 300)));
  QAbstractItemModel* popup = times.EmployeeList()->model();
  ASSERT_NE(popup, nullptr);
  QStringList names;
  for (int row = 0; row < popup->rowCount(); ++row) names << popup->index(row, 0).data().toString();
  EXPECT_EQ(names, (QStringList{"Mitarbeiter 2", "Umbenannt"}));
  times.EmployeePopup()->hide();
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  window_.reset();
  other->Send('q');
  EXPECT_EQ(other->Wait(), 0);
}

TEST_F(ShownEmployeeTest, TheYearPlanFollowsTheSwitchAndWritesOnlyWhatItShows) {
  LoginAdministrator();
  // ma3 has leave on 5 August, ma1 none.
  {
    auto t = YearTable("Y00003");
    t->Open();
    ASSERT_TRUE(t->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(TDate{std::chrono::year{2024} /
                                                                                std::chrono::August / 5})),
                          0));
    t->Edit();
    t->FieldByName("Urlaubstag").SetAsInteger(1);
    t->FieldByName("TagKategorie").SetAsString("Tarifurlaub");
    t->Post();
  }
  GoToPage(tabYear);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabYear);
  EXPECT_EQ(Year().Plan().Cells[7][4].Kind, TDayKind::Normal);
  SwitchTo(3);
  QCoreApplication::processEvents();
  EXPECT_EQ(Year().Plan().Cells[7][4].Kind, TDayKind::Tarifurlaub);
  // A double-click on 6 August marks leave in the table shown.
  QTableWidget& grid = *Year().Grid();
  const QRect cell = grid.visualItemRect(grid.item(7, 5));
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
  const int id = Year().Plan().Cells[7][5].TagID;
  EXPECT_EQ(Leave("Y00003", id), 1);
  EXPECT_EQ(Leave("Y00001", id), 0);
  EXPECT_EQ(Year().Plan().Cells[7][5].Kind, TDayKind::Tarifurlaub);
  // Switched while another page shows, the plan is filled when entered.
  GoToPage(tabZeiten);
  SwitchTo(2);
  GoToPage(tabYear);
  EXPECT_EQ(Year().Plan().Cells[7][4].Kind, TDayKind::Normal);
}

TEST_F(ShownEmployeeTest, TheLoginPageShowsTheShownEmployeesPicture) {
  Open();
  const std::string pictures = YearFolder() + "Bilder/";
  for (const auto& [login, file, colour] : {std::tuple{"ma1", "rot.png", Qt::red}, {"ma2", "blau.png", Qt::blue}}) {
    QImage image(60, 70, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(pictures + file)));
    ASSERT_TRUE(Dm().tblMA.Locate("LoginName", vedrix::TVariant(login), 0));
    Dm().tblMA.Edit();
    Dm().tblMA.FieldByName("Bilddatei").SetAsString(file);
    Dm().tblMA.Post();
  }
  defs_.App.DirBilder = pictures;
  Show();
  TypeLogin("ma1", "chef");
  const auto centre = [this] {
    const QPixmap picture = window_->LoginPage()->imgPicture()->pixmap();
    if (picture.isNull()) return QColor();
    const QImage image = picture.toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
  };
  EXPECT_EQ(centre(), QColor(Qt::red));
  SwitchTo(2);
  EXPECT_EQ(centre(), QColor(Qt::blue));
  SwitchTo(3);  // without a picture
  EXPECT_FALSE(centre().isValid());
  ClickLogout();
  EXPECT_FALSE(centre().isValid());
}

// Only one zazo runs: once every page and dialog was visited, the
// exclusive check of a new year finds nobody else on the employee table.
TEST_F(ShownEmployeeTest, AYearCanBeMadeAfterEveryPageAndDialogWasVisited) {
  LoginAdministrator();
  for (int page = tabZeiten; page <= tabOptions; ++page) {
    GoToPage(page);
    ASSERT_EQ(window_->PageControl()->currentIndex(), page);
  }
  GoToPage(tabZeiten);
  auto& time = *static_cast<TTimePage*>(window_->Page(tabZeiten));
  time.ShowEmployeePopup(QPoint(10, 10));
  vedrix::qt::TDBGrid& list = *time.EmployeeList();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(1, 0)).center());
  QCoreApplication::processEvents();
  GoToPage(tabPrint);
  auto& print = *static_cast<TPrintPage*>(window_->Page(tabPrint));
  QTest::mouseClick(print.findChild<QRadioButton*>(QStringLiteral("rbAlle")), Qt::LeftButton);
  QTest::mouseClick(print.findChild<QRadioButton*>(QStringLiteral("rbEinzeln")), Qt::LeftButton);
  SwitchTo(3);
  GoToPage(tabMA);
  GoToPage(tabOptions);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabOptions);
  // The backup dialog, opened and closed.
  TOptionsCommands* commands = Commands();
  ASSERT_NE(commands, nullptr);
  commands->ShowModal = [](QDialog& dialog) {
    dialog.show();
    QTest::mouseClick(static_cast<TfrmBackup&>(dialog).btnClose, Qt::LeftButton);
    return 0;
  };
  QTest::mouseClick(commands->btnBackup, Qt::LeftButton);

  prompt_.AnswerConfirm(mrYes);     // the federal state
  prompt_.AnswerTaskDialog(mrOk);   // the calendar is made
  prompt_.AnswerMessage();          // "Erstellung beendet."
  QTest::mouseClick(YearControlsOf(*window_->Page(tabOptions))->CreateButton(), Qt::LeftButton);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  for (const std::string& title : TaskDialogTitles()) EXPECT_NE(title, "Erstellen nicht möglich");
  EXPECT_TRUE(Exists(root_ + "2025/Y00003.dat"));
  // The open year is back with the shown employee.
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00003");
}

// A restore of "Daten.zip" made before another employee came, while that
// employee is shown: afterwards an existing employee is shown (the
// logged-in one), with his day table and balances, and nothing fails.
TEST_F(ShownEmployeeTest, ARestoreOfAnOlderEmployeeTableShowsAnExistingEmployee) {
  LoginAdministrator();
  const std::string base = scratch_ + "/sicherung/";
  std::filesystem::create_directories(base);
  prompt_.AnswerMessage();
  ASSERT_TRUE(service::TBackup(Dm()).BackUp(base, {.DB = true, .Lists = false, .Reports = false}));
  // A fourth employee, shown.
  TZazoTable& ma = Dm().tblMA;
  ma.Append();
  ma.FieldByName("Name").SetAsString("Neu");
  ma.FieldByName("Vorname").SetAsString("Nora");
  ma.FieldByName("LoginName").SetAsString("ma4");
  ma.FieldByName("Zeitmodell").SetAsInteger(1);
  ma.Post();
  SwitchTo(4);
  // Every page visited once, the employees page last before the options.
  for (int page = tabZeiten; page <= tabOptions; ++page) GoToPage(page);
  GoToPage(tabZeiten);
  GoToPage(tabOptions);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabOptions);

  TOptionsCommands* commands = Commands();
  ASSERT_NE(commands, nullptr);
  const std::string folder = service::BackupFolder(base, clock_.Today());
  commands->ShowModal = [&](QDialog& dialog) {
    auto& backup = static_cast<TfrmBackup&>(dialog);
    dialog.show();
    backup.PageControl->setCurrentIndex(1);
    backup.Edit2->setText(QString::fromStdString(folder));
    for (QCheckBox* box : {backup.ckbBackListen, backup.ckbBackReports}) {
      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }
    QTest::mouseClick(backup.btnBackStart, Qt::LeftButton);
    QTest::mouseClick(backup.btnClose, Qt::LeftButton);
    return 0;
  };
  prompt_.AnswerConfirm(mrYes);  // existing files are overwritten
  prompt_.AnswerMessage();       // the fourth employee's day table set aside
  prompt_.AnswerMessage();       // "Die Bearbeitung ist abgeschlossen."
  QTest::mouseClick(commands->btnBackup, Qt::LeftButton);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  ASSERT_GE(Messages().size(), 2u);
  const std::string set_aside = Messages()[Messages().size() - 2];
  EXPECT_NE(set_aside.find("Y00004"), std::string::npos) << set_aside;
  for (const std::string& text : Messages()) EXPECT_EQ(text.find("geschlossener"), std::string::npos) << text;
  EXPECT_EQ(Messages().back(), "Die Bearbeitung ist abgeschlossen.");

  ASSERT_TRUE(ma.Active());
  EXPECT_EQ(ma.FieldByName("MitarbeiterID").AsInteger(), 1);
  EXPECT_EQ(window_->EmployeeLabel()->text(), "Mitarbeiter 1, Vorname 1 - 2024");
  ASSERT_TRUE(Dm().tblCurr.Active());
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00001");
  GoToPage(tabZeiten);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabZeiten);
  auto& time = *static_cast<TTimePage*>(window_->Page(tabZeiten));
  EXPECT_EQ(time.Grid()->model()->rowCount(), 366);
  EXPECT_EQ(time.BalanceLabel("SaldoJahr")->text(), "0,00");
  EXPECT_TRUE(time.Command(QStringLiteral("Standardeingabe"))->isEnabled());
}

// A restore brings back an employee table without the employee stored
// after the backup; the next new employee gets his number. She starts
// with a fresh day table (none of his days in her balances), and his table
// is kept aside with every day.
TEST_F(ShownEmployeeTest, ANewEmployeeAfterARestoreNeverGetsTheDaysOfARemovedOne) {
  LoginAdministrator();
  const std::string base = scratch_ + "/sicherung";
  std::filesystem::create_directories(base);
  const std::string folder = service::BackupFolder(base, clock_.Today());
  auto& employees = *static_cast<TEmployeesPage*>(window_->Page(tabMA));
  auto& time = *static_cast<TTimePage*>(window_->Page(tabZeiten));
  TOptionsCommands* commands = nullptr;
  // "Datensicherung" on the options page, with the year's data only.
  const auto backup_dialog = [&](bool restore) {
    GoToPage(tabOptions);
    commands = Commands();
    ASSERT_NE(commands, nullptr);
    commands->ShowModal = [&, restore](QDialog& dialog) {
      auto& backup = static_cast<TfrmBackup&>(dialog);
      dialog.show();
      backup.PageControl->setCurrentIndex(restore ? 1 : 0);
      QLineEdit* edit = restore ? backup.Edit2 : backup.Edit1;
      edit->clear();
      QTest::keyClicks(edit, QString::fromStdString(restore ? folder : base));
      // Arrays of their own: a list chosen by ?: would outlive its elements.
      const std::vector<QCheckBox*> boxes = restore ? std::vector<QCheckBox*>{backup.ckbBackListen, backup.ckbBackReports}
                                                    : std::vector<QCheckBox*>{backup.ckbLklDB, backup.ckbReports};
      for (QCheckBox* box : boxes) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
      QTest::mouseClick(restore ? backup.btnBackStart : backup.btnStart, Qt::LeftButton);
      QTest::mouseClick(backup.btnClose, Qt::LeftButton);
      return 0;
    };
    QTest::mouseClick(commands->btnBackup, Qt::LeftButton);
  };
  // "Neu" on the employees page, typed and stored with the navigator.
  const auto new_employee = [&](const char* name) {
    GoToPage(tabMA);
    ASSERT_EQ(window_->PageControl()->currentIndex(), tabMA);
    QTest::mouseClick(employees.NewButton(), Qt::LeftButton);
    QTest::keyClicks(employees.NameEdit(), name);
    QTest::keyClicks(employees.LoginNameEdit(), QString::fromLatin1(name).toLower());
    QComboBox& model = *employees.Model();
    model.setFocus();
    QTest::keyClick(&model, Qt::Key_Down);
    QTest::mouseClick(employees.Navigator()->Button(vedrix::qt::TNavigateBtn::nbPost), Qt::LeftButton);
    ASSERT_EQ(Dm().tblMA.State(), vedrix::TDataSetState::dsBrowse);
    ASSERT_EQ(Dm().tblMA.FieldByName("Name").AsString(), name);
  };
  // The time page of the shown employee on 15 March: his table and
  // balances at once, the day's commands alive.
  const auto show_times = [&] {
    GoToPage(tabZeiten);
    ASSERT_EQ(window_->PageControl()->currentIndex(), tabZeiten);
    ASSERT_TRUE(Dm().tblCurr.Active());
    EXPECT_EQ(time.Grid()->model()->rowCount(), 366);
    EXPECT_FALSE(time.BalanceLabel("SaldoJahr")->text().isEmpty());
    EXPECT_TRUE(time.Command(QStringLiteral("Standardeingabe"))->isEnabled());
  };
  const auto click_day = [&](int day) {
    vedrix::qt::TDBGrid& grid = *time.Grid();
    const QModelIndex index = grid.model()->index(31 + 29 + day - 1, 1);
    grid.scrollTo(index);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(index).center());
  };

  prompt_.AnswerMessage();  // "Die Bearbeitung ist abgeschlossen."
  backup_dialog(false);
  ASSERT_TRUE(std::filesystem::exists(folder + "Daten.zip"));

  // Zander, stored after the backup, works on the 13th and is sick on the
  // 14th.
  new_employee("Zander");
  const int zander = Dm().tblMA.FieldByName("MitarbeiterID").AsInteger();
  ASSERT_EQ(zander, 4);
  show_times();
  EXPECT_EQ(time.BalanceLabel("SaldoJahr")->text(), "0,00");
  click_day(13);
  QTest::mouseClick(time.Command(QStringLiteral("Standardeingabe")), Qt::LeftButton);
  click_day(14);
  QTest::mouseClick(time.Command(QStringLiteral("Krankentag")), Qt::LeftButton);
  EXPECT_EQ(time.BalanceLabel("Krank")->text(), "Krankentage im Jahr: <B>1</B>");
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00004");

  // The restore brings back the three employees; Zander's table is moved
  // aside, and the user is told.
  prompt_.AnswerConfirm(mrYes);  // existing files are overwritten
  prompt_.AnswerMessage();       // the table set aside
  prompt_.AnswerMessage();       // "Die Bearbeitung ist abgeschlossen."
  backup_dialog(true);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  ASSERT_GE(Messages().size(), 2u);
  const std::string told = Messages()[Messages().size() - 2];
  EXPECT_NE(told.find("Y00004"), std::string::npos) << told;
  EXPECT_NE(told.find("Tagesdateien ohne Mitarbeiter"), std::string::npos) << told;
  EXPECT_EQ(Dm().tblMA.RecordCount(), 3);
  EXPECT_FALSE(std::filesystem::exists(YearFolder() + "Y00004.dat"));

  // Neumann gets number 4 again, and a day table of her own.
  new_employee("Neumann");
  EXPECT_EQ(Dm().tblMA.FieldByName("MitarbeiterID").AsInteger(), 4);
  show_times();
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00004");
  EXPECT_EQ(time.BalanceLabel("Krank")->text(), "Krankentage im Jahr: <B>0</B>");
  EXPECT_EQ(time.BalanceLabel("SaldoJahr")->text(), "0,00");
  click_day(14);
  EXPECT_TRUE(Dm().tblCurr.FieldByName("TagKategorie").IsNull());
  // She can enter her own day at once.
  click_day(13);
  QTest::mouseClick(time.Command(QStringLiteral("Standardeingabe")), Qt::LeftButton);
  EXPECT_FALSE(Dm().tblCurr.FieldByName("Arbeitsbeginn").IsNull());

  // Zander's days are all kept.
  vedrix::TVEDRIXTable kept;
  kept.SetSessionName(std::string(kSessionName));
  kept.SetTableName(YearFolder() + std::string(kOrphanDayTableFolder) + "/Y00004");
  kept.Open();
  EXPECT_EQ(kept.RecordCount(), 366);
  ASSERT_TRUE(kept.Locate("TagID", vedrix::TVariant(31 + 29 + 14), 0));
  EXPECT_EQ(kept.FieldByName("TagKategorie").AsString(), "Krank");
  ASSERT_TRUE(kept.Locate("TagID", vedrix::TVariant(31 + 29 + 13), 0));
  EXPECT_FALSE(kept.FieldByName("Arbeitsbeginn").IsNull());
  kept.Close();
  // And the three employees the archive holds keep theirs.
  for (int id = 1; id <= 3; ++id) EXPECT_TRUE(std::filesystem::exists(YearFolder() + DayTableName(id) + ".dat"));
}

}  // namespace
}  // namespace zazo::ui::testing
