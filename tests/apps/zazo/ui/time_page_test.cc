// The time page: its grid over the day table, the enable rule, the balance
// captions, and each command on a fixture week (11-17 March 2024) of ma2,
// whose model works Monday to Friday 08:00-16:30 with 30 minutes' pause (8
// hours): what is stored after the post is what the day rule makes of it.
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyleOptionHeader>

#include "apps/zazo/ui/employee_header.h"
#include "apps/zazo/ui/time_grid.h"
#include "time_page_fixture.h"

namespace zazo::ui::testing {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

TEST_F(TimePageTest, TheGridShowsTheDayTableWithItsHeadersInGermanForm) {
  LoginAndShowTimes();
  QAbstractItemModel& model = *Time().Grid()->model();
  ASSERT_EQ(model.columnCount(), 17);
  QStringList headers;
  for (int c = 0; c < 17; ++c) headers << model.headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(headers.join("|"),
            "Tag|Datum|KW|Feiertag Sondertag|Tag Bezeichnung|Urlaubs-/ Krankentage|Arbeits Beginn|1. Pause|2. "
            "Pause|Abwesend Beginn|Abwesend Ende|Abwesend Arbeit|Arbeits Ende|Tages Arbeit|Tages Soll|Tages "
            "Saldo|Anrechnung");
  EXPECT_EQ(model.rowCount(), 366);  // the table's records, a leap year
  EXPECT_EQ(Time().Grid()->currentIndex().row(), 74);  // today, 15 March
  ClickDay(Day(13));
  Click("Standardeingabe");
  const auto text = [&](int row, int column) { return model.index(row, column).data().toString(); };
  EXPECT_EQ(text(72, 0), "Mi");
  EXPECT_EQ(text(72, 1), "13.03.2024");
  EXPECT_EQ(text(72, 6), "08:00");
  EXPECT_EQ(text(72, 12), "16:30");
  EXPECT_EQ(text(72, 13), "8,00");
  EXPECT_EQ(text(72, 15), "0,00");
  EXPECT_EQ(text(0, 3), "Feiertag");  // New Year
  // The row being edited shows its edit buffer, drawn in the same forms.
  Time().tpBeginn()->setTime(QTime(7, 45));
  QTest::keyClick(Time().tpBeginn(), Qt::Key_Return);  // the editor commits
  EXPECT_TRUE(Editing());
  EXPECT_EQ(TimeGridCellText(6, text(72, 6)), "07:45");
  EXPECT_EQ(TimeGridCellText(13, text(72, 13)), "8,00");
  EXPECT_EQ(TimeGridCellText(15, "-0,5"), "-0,50");
  EXPECT_EQ(TimeGridCellText(4, "08:00:00"), "08:00:00");  // not a time column
  QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbCancel), Qt::LeftButton);
  EXPECT_EQ(text(72, 6), "08:00");
  // Colours: weekend days, holidays, leave and sick days; begin and end on
  // the tooltip background.
  const TApp& app = defs_.App;
  EXPECT_EQ(TimeGridCellStyle(app, 0, "Sa", "Sa").Font, app.ColorWE);
  EXPECT_EQ(TimeGridCellStyle(app, 1, "so", "17.03.2024").Font, app.ColorWE);
  EXPECT_FALSE(TimeGridCellStyle(app, 2, "Sa", "11").Font);
  EXPECT_EQ(TimeGridCellStyle(app, 3, "Mo", "FEIERTAG").Font, app.ColorFeiertag);
  EXPECT_EQ(TimeGridCellStyle(app, 3, "Mo", "Sondertag").Font, app.ColorSondertag);
  EXPECT_EQ(TimeGridCellStyle(app, 5, "Mo", "Tarifurlaub").Font, app.ColorUrlaub);
  EXPECT_EQ(TimeGridCellStyle(app, 5, "Mo", "krank").Font, app.ColorKrank);
  EXPECT_FALSE(TimeGridCellStyle(app, 5, "Mo", "Sonderurlaub").Font);
  EXPECT_TRUE(TimeGridCellStyle(app, 6, "Mo", "").InfoBackground);
  EXPECT_TRUE(TimeGridCellStyle(app, 12, "Mo", "").InfoBackground);
  EXPECT_FALSE(TimeGridCellStyle(app, 13, "Mo", "").InfoBackground);
}

// The headers wrap between their words: every word fits the label area the
// style leaves inside its column, also in the bold font of the sections
// over the current row.
TEST_F(TimePageTest, EveryWordOfTheGridsHeadersFitsItsColumn) {
  LoginAndShowTimes();
  QHeaderView& header = *Time().Grid()->horizontalHeader();
  QFont bold = header.font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  for (int c = 0; c < header.count(); ++c) {
    QStyleOptionHeader option;
    option.initFrom(&header);
    option.rect = QRect(0, 0, header.sectionSize(c), header.height());
    option.section = c;
    option.text = header.model()->headerData(c, Qt::Horizontal).toString();
    const QRect label = header.style()->subElementRect(QStyle::SE_HeaderLabel, &option, &header);
    for (const QString& word : option.text.split(QLatin1Char(' '))) {
      EXPECT_LE(metrics.horizontalAdvance(word), label.width())
          << word.toStdString() << " in column " << c << " of " << header.sectionSize(c) << " pixels";
    }
  }
}

TEST_F(TimePageTest, EachCommandStoresWhatTheDayRuleMakesOfIt) {
  LoginAndShowTimes();
  // Standardeingabe on a working day of the model.
  ClickDay(Day(13));
  Click("Standardeingabe");
  TStored s = Stored(Day(13));
  EXPECT_EQ(s.Record.Arbeitsbeginn, hours(8));
  EXPECT_EQ(s.Record.Arbeitsende, hours(16) + minutes(30));
  EXPECT_EQ(s.Record.Pause1, 30);
  EXPECT_EQ(s.Record.SollArbeitszeit, 8.0);
  EXPECT_EQ(s.Ist, 8.0);
  ExpectRuleResult(s);
  // On a free day of the model nothing changes.
  ClickDay(Day(16));
  Click("Standardeingabe");
  EXPECT_FALSE(Editing());
  EXPECT_FALSE(Stored(Day(16)).Record.Arbeitsbeginn);
  // Tarifurlaub on an empty day: no target, no hours, one leave day more.
  ClickDay(Day(12));
  Click("Tarifurlaub");
  s = Stored(Day(12));
  EXPECT_EQ(s.Record.TagKategorie, "Tarifurlaub");
  EXPECT_EQ(s.Urlaubstag, 1);
  EXPECT_DOUBLE_EQ(s.Saldo, 0);
  ExpectRuleResult(s);
  EXPECT_TRUE(Label("JahrGesamt").endsWith("Urlaubstage eingetragen: <B>1</B>"));
  // Sonderurlaub on a day of 8 target hours: 8 hours missing.
  ClickDay(Day(11));
  Click("Sonderurlaub");
  s = Stored(Day(11));
  EXPECT_EQ(s.Record.TagKategorie, "Sonderurlaub");
  EXPECT_DOUBLE_EQ(s.Saldo, -8);
  ExpectRuleResult(s);
  EXPECT_EQ(Label("SaldoWoche"), "-8,00");
  // Krankentag.
  ClickDay(Day(14));
  Click("Krankentag");
  s = Stored(Day(14));
  EXPECT_EQ(s.Record.TagKategorie, "Krank");
  ExpectRuleResult(s);
  EXPECT_EQ(Label("Krank"), "Krankentage im Jahr: <B>1</B>");
  // Feiertag and Sondertag ask for the day's name, prefilled with the last.
  ClickDay(Day(15));
  prompt_.AnswerInput(QString::fromUtf8("Betriebsfeier"));
  Click("Feiertag");
  s = Stored(Day(15));
  EXPECT_EQ(s.Record.TagArt, "Feiertag");
  EXPECT_EQ(s.TagName, "Betriebsfeier");
  ExpectRuleResult(s);
  ClickDay(Day(17));
  prompt_.AnswerInput(QString::fromUtf8("Inventur"));
  Click("Sondertag");
  EXPECT_EQ(prompt_.Asked().back().Title, "Tag-Bezeichnung");
  EXPECT_EQ(prompt_.Asked().back().Text, "Geben Sie eine Tag-Bezeichnung an:");
  EXPECT_EQ(Stored(Day(17)).Record.TagArt, "Sondertag");
  EXPECT_EQ(defs_.User.Tagname, "Inventur");
  // A cancelled name changes nothing.
  ClickDay(Day(18));
  prompt_.CancelInput();
  Click("Feiertag");
  EXPECT_TRUE(Stored(Day(18)).Record.TagArt.empty());
  // Abwesenheit rücksetzen: No keeps, Yes clears the absence.
  ClickDay(Day(13));
  Dm().tblCurr.Edit();
  Dm().tblCurr.FieldByName("AbwesendBeginn").SetAsDateTime(10.0 / 24);
  Dm().tblCurr.FieldByName("AbwesendEnde").SetAsDateTime(11.0 / 24);
  Dm().tblCurr.Post();
  EXPECT_DOUBLE_EQ(Stored(Day(13)).Saldo, -1);
  prompt_.AnswerConfirm(mrNo);
  Click("Abwesenheit rücksetzen");
  EXPECT_TRUE(Stored(Day(13)).Record.AbwesendBeginn);
  prompt_.AnswerConfirm(mrYes);
  Click("Abwesenheit rücksetzen");
  EXPECT_EQ(prompt_.Asked().back().Text, "Abwesenheit zurücksetzen?");
  s = Stored(Day(13));
  EXPECT_FALSE(s.Record.AbwesendBeginn);
  EXPECT_FALSE(s.Record.AbwesendEnde);
  EXPECT_DOUBLE_EQ(s.Saldo, 0);
  ExpectRuleResult(s);
  // Rücksetzen clears everything but the credit factor.
  ClickDay(Day(12));
  prompt_.AnswerConfirm(mrYes);
  Click("Rücksetzen");
  EXPECT_EQ(prompt_.Asked().back().Text, "Tag zurücksetzen? Alle Eintragungen des Tages werden gelöscht.");
  s = Stored(Day(12));
  EXPECT_TRUE(s.Record.TagKategorie.empty());
  EXPECT_FALSE(s.Urlaubstag);
  EXPECT_DOUBLE_EQ(s.Anrechnung, 100);
  ExpectRuleResult(s);
  EXPECT_TRUE(Time().Command("Tarifurlaub")->isEnabled());
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

TEST_F(TimePageTest, EingabeWieVortagCopiesThePreviousDayAndItsMissingTargetAsZero) {
  LoginAndShowTimes();
  ClickDay(Day(18));
  Click("Standardeingabe");
  ClickDay(Day(19));
  Click("Eingabe wie Vortag");
  TStored s = Stored(Day(19));
  EXPECT_EQ(s.Record.Arbeitsbeginn, hours(8));
  EXPECT_EQ(s.Record.Arbeitsende, hours(16) + minutes(30));
  EXPECT_EQ(s.Record.Pause1, 30);
  EXPECT_EQ(s.Record.SollArbeitszeit, 8.0);
  ExpectRuleResult(s);
  // 20 March has no target: the copy carries 0, so the 21st does not get
  // the model's 8 hours (nor their balance of -8).
  ClickDay(Day(21));
  Click("Eingabe wie Vortag");
  EXPECT_EQ(Time().Commands().Vortag().SollArbeit, 0.0);
  s = Stored(Day(21));
  EXPECT_NE(s.Record.SollArbeitszeit, 8.0);
  EXPECT_DOUBLE_EQ(s.Saldo, 0);
  EXPECT_FALSE(s.Record.Arbeitsbeginn);
  ExpectRuleResult(s);
  EXPECT_EQ(CurrentDay(Dm()), Day(21));
  // The first day of the year has nothing before it.
  ClickDay(Day(1, std::chrono::January));
  Click("Eingabe wie Vortag");
  EXPECT_EQ(CurrentDay(Dm()), Day(1, std::chrono::January));
  EXPECT_FALSE(Stored(Day(1, std::chrono::January)).Record.SollArbeitszeit);
}

TEST_F(TimePageTest, HeuteAndTheWeekMovesStayInTheOpenYear) {
  LoginAndShowTimes();
  ClickDay(Day(1, std::chrono::February));
  Click("Heute");
  EXPECT_EQ(CurrentDay(Dm()), Day(15));
  EXPECT_EQ(Time().Grid()->currentIndex().row(), 74);  // the grid follows
  EXPECT_EQ(Label("Woche"), "Wochensaldo KW 11:");
  Click("Woche zurück");
  EXPECT_EQ(CurrentDay(Dm()), Day(7));  // Thursday of the week before
  EXPECT_EQ(Label("Woche"), "Wochensaldo KW 10:");
  Click("Woche vor");
  EXPECT_EQ(CurrentDay(Dm()), Day(14));
  ClickDay(Day(28, std::chrono::December));
  Click("Woche vor");
  EXPECT_EQ(CurrentDay(Dm()), Day(30, std::chrono::December));  // the Monday: its Thursday is next year
  Click("Woche vor");
  EXPECT_EQ(CurrentDay(Dm()), Day(30, std::chrono::December));
  ClickDay(Day(3, std::chrono::January));
  Click("Woche zurück");  // that week's Monday lies in the previous year
  EXPECT_EQ(CurrentDay(Dm()), Day(3, std::chrono::January));
  // Heute while the clock is in another year: the error, and no move.
  clock_.Set(Day(2, std::chrono::January, 2025));
  prompt_.AnswerTaskDialog(mrOk);
  Click("Heute");
  const auto& dialog = prompt_.Asked().back().TaskDialog;
  EXPECT_EQ(dialog.Title, "Fehler");
  EXPECT_EQ(dialog.Instruction, "Das aktuelle Datum liegt nicht in diesem Jahrgang.");
  EXPECT_EQ(dialog.Content, "Anzeige ist nicht möglich.");
  EXPECT_EQ(dialog.Icon, vedrix::qt::TTaskDialogIcon::tdiError);
  EXPECT_EQ(CurrentDay(Dm()), Day(3, std::chrono::January));
}

// "Woche vor" from the last days of the year finds no row in the next year:
// nothing moves, and the captions still tell the day that stays current.
TEST_F(TimePageTest, WocheVorWithoutARowAheadLeavesTheDayAndItsCaptions) {
  LoginAndShowTimes();
  for (const unsigned last : {31u, 30u}) {
    SCOPED_TRACE(last);
    ClickDay(Day(last, std::chrono::December));
    const QString woche = Label("Woche"), monat = Label("Monat"), arbeitstage = Label("Arbeitstage");
    EXPECT_EQ(woche, "Wochensaldo KW 1:");
    EXPECT_EQ(monat, "Monatssaldo Dezember:");
    EXPECT_TRUE(arbeitstage.startsWith("Arbeitstage im Dezember: <B>")) << arbeitstage.toStdString();
    Click("Woche vor");
    EXPECT_EQ(CurrentDay(Dm()), Day(last, std::chrono::December));
    EXPECT_EQ(Label("Woche"), woche);
    EXPECT_EQ(Label("Monat"), monat);
    EXPECT_EQ(Label("Arbeitstage"), arbeitstage);
    EXPECT_EQ(Label("Jahr"), "Jahressaldo 2024:");
  }
}

// Every row shows its credit factor with " %" and its absence flag as "ja"
// or "nein", the row being edited as well.
TEST_F(TimePageTest, TheGridShowsTheCreditFactorInPercentAndTheAbsenceFlagAsJaOrNein) {
  LoginAndShowTimes("ma1", "chef");
  QAbstractItemModel& model = *Time().Grid()->model();
  const auto text = [&](int row, int column) { return TimeGridCellText(column, model.index(row, column).data().toString()); };
  for (int row : {0, 72, 200, 365}) {
    EXPECT_EQ(text(row, 16), "100 %") << row;
    EXPECT_EQ(text(row, 11), "nein") << row;
  }
  ClickDay(Day(13));
  // On the box itself (a wide check box takes clicks on box and text only).
  QTest::mouseClick(Time().cbAbwesendArbeit(), Qt::LeftButton, {}, QPoint(6, Time().cbAbwesendArbeit()->height() / 2));
  ASSERT_TRUE(Editing());
  EXPECT_EQ(text(72, 11), "ja");
  EXPECT_EQ(text(73, 11), "nein");
  EXPECT_EQ(text(72, 16), "100 %");
  QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbPost), Qt::LeftButton);
  ASSERT_FALSE(Editing());
  EXPECT_EQ(text(72, 11), "ja");
  EXPECT_EQ(text(71, 11), "nein");
  // The cell texts of an edited row's own fields.
  EXPECT_EQ(TimeGridCellText(16, "100"), "100 %");
  EXPECT_EQ(TimeGridCellText(16, "87,4"), "87 %");
  EXPECT_EQ(TimeGridCellText(11, "Falsch"), "nein");
  EXPECT_EQ(TimeGridCellText(11, "Wahr"), "ja");
}

TEST_F(TimePageTest, ARefusedPostKeepsTheRowInEditAndLeavingThePagePostsAPendingEdit) {
  LoginAndShowTimes();
  ClickDay(Day(13));
  Time().tpBeginn()->setTime(QTime(9, 15));  // as typed: begin without end
  EXPECT_TRUE(Editing());
  EXPECT_TRUE(Time().Navigator()->ButtonVisible(TNavigateBtn::nbPost));
  EXPECT_FALSE(Time().Navigator()->ButtonVisible(TNavigateBtn::nbRefresh));
  prompt_.AnswerTaskDialog(mrOk);
  QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbPost), Qt::LeftButton);
  EXPECT_EQ(prompt_.Asked().back().TaskDialog.Title, "Unvollständige Eingabe");
  EXPECT_TRUE(Editing());
  EXPECT_EQ(Time().tpBeginn()->time(), QTime(9, 15));
  EXPECT_EQ(TimeOfField(Dm().tblCurr.FieldByName("Arbeitsbeginn")), hours(9) + minutes(15));
  // Leaving the page tries the post again: refused, the page stays.
  prompt_.AnswerTaskDialog(mrOk);
  GoToPage(tabYear);
  EXPECT_EQ(window_->PageControl()->currentIndex(), tabZeiten);
  EXPECT_TRUE(Editing());
  // With an end the row is complete: leaving posts it.
  Time().tpEnde()->setTime(QTime(17, 45));
  GoToPage(tabYear);
  EXPECT_EQ(window_->PageControl()->currentIndex(), tabYear);
  EXPECT_FALSE(Editing());
  const TStored s = Stored(Day(13));
  EXPECT_EQ(s.Record.Arbeitsbeginn, hours(9) + minutes(15));
  EXPECT_EQ(s.Record.Arbeitsende, hours(17) + minutes(45));
  EXPECT_EQ(s.Ist, 8.5);
  ExpectRuleResult(s);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

TEST_F(TimePageTest, ADayWithACategoryCanOnlyBeReset) {
  LoginAndShowTimes();
  EXPECT_FALSE(Time().seAnrechnung()->isEnabled());  // an employee
  EXPECT_FALSE(Time().seTagesSoll()->isEnabled());
  ClickDay(Day(12));
  Click("Krankentag");
  for (const char* caption : {"Standardeingabe", "Tarifurlaub", "Eingabe wie Vortag", "Sonderurlaub", "Krankentag",
                              "Abwesenheit rücksetzen"}) {
    EXPECT_FALSE(Time().Command(QString::fromUtf8(caption))->isEnabled()) << caption;
  }
  for (QWidget* control : std::initializer_list<QWidget*>{Time().tpBeginn(), Time().tpEnde(), Time().tpAbwesendBeginn(),
                                                          Time().tpAbwesendEnde(), Time().sePause1(), Time().sePause2(),
                                                          Time().edBemerkung(), Time().cbAbwesendArbeit()}) {
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  }
  for (const char* caption : {"Rücksetzen", "Heute", "Woche vor", "Feiertag"}) {
    EXPECT_TRUE(Time().Command(QString::fromUtf8(caption))->isEnabled()) << caption;
  }
  ClickDay(Day(13));
  EXPECT_TRUE(Time().tpBeginn()->isEnabled());
  EXPECT_TRUE(Time().Command("Standardeingabe")->isEnabled());
}

TEST_F(TimePageTest, TheBalanceCaptionsFollowTheCurrentDay) {
  LoginAndShowTimes();
  EXPECT_EQ(Label("Woche"), "Wochensaldo KW 11:");
  EXPECT_EQ(Label("Monat"), QString::fromUtf8("Monatssaldo März:"));
  EXPECT_EQ(Label("Jahr"), "Jahressaldo 2024:");
  EXPECT_EQ(Label("SaldoJahr"), "0,00");
  ClickDay(Day(2, std::chrono::May));
  EXPECT_EQ(Label("Woche"), "Wochensaldo KW 18:");
  EXPECT_EQ(Label("Monat"), "Monatssaldo Mai:");
  // May 2024 has 23 weekdays; Labour Day, Ascension, Whit Monday and
  // Corpus Christi are holidays of the fixture's calendar.
  EXPECT_EQ(Label("Arbeitstage"), "Arbeitstage im Mai: <B>19</B>");
}

TEST_F(TimePageTest, TypingXClearsATimeAndACommaTypesAColon) {
  LoginAndShowTimes();
  ClickDay(Day(13));
  Click("Standardeingabe");
  QTest::keyClick(Time().tpBeginn(), Qt::Key_X, Qt::NoModifier);
  EXPECT_TRUE(Editing());
  EXPECT_TRUE(Dm().tblCurr.FieldByName("Arbeitsbeginn").IsNull());
  EXPECT_FALSE(Dm().tblCurr.FieldByName("Arbeitsende").IsNull());
  QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbCancel), Qt::LeftButton);
  EXPECT_FALSE(Editing());
  EXPECT_FALSE(Time().Navigator()->ButtonVisible(TNavigateBtn::nbCancel));
  EXPECT_TRUE(Stored(Day(13)).Record.Arbeitsbeginn);
  // "9,45" reads as 9:45 (the comma moves on to the minutes).
  QTimeEdit& end = *Time().tpEnde();
  end.setSelectedSection(QDateTimeEdit::HourSection);
  QTest::keyClicks(&end, "9,45");
  // The shared editors keep a millisecond below what they show (so that
  // midnight is a time, not an empty editor): compare what is shown.
  EXPECT_EQ(end.time().toString("hh:mm"), "09:45");
  EXPECT_TRUE(Editing());
}

// The credit factor and the day's target: an employee can never edit them,
// whatever re-runs the editors' enable rule (commands, row moves, edits,
// cancels, page changes, logins); an administrator can.
TEST_F(TimePageTest, OnlyAnAdministratorEverEditsTheTargetAndTheCreditFactor) {
  const auto locked = [this](const char* step) {
    SCOPED_TRACE(step);
    EXPECT_FALSE(Time().seTagesSoll()->isEnabled());
    EXPECT_FALSE(Time().seAnrechnung()->isEnabled());
  };
  LoginAndShowTimes();
  locked("fresh row");
  ClickDay(Day(13));
  locked("row change");
  Click("Standardeingabe");
  locked("command");
  // Both typed over and posted as a user would: nothing of it is stored and
  // the week's balance stays.
  const QString week = Label("SaldoWoche");
  const double credit = Stored(Day(13)).Anrechnung;
  for (QDoubleSpinBox* editor : {Time().seTagesSoll(), Time().seAnrechnung()}) {
    editor->selectAll();
    QTest::keyClicks(editor, "6");
    QTest::keyClick(editor, Qt::Key_Return);
  }
  EXPECT_FALSE(Editing());
  QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbPost), Qt::LeftButton);
  EXPECT_EQ(Stored(Day(13)).Record.SollArbeitszeit, 8.0);
  EXPECT_EQ(Stored(Day(13)).Anrechnung, credit);
  EXPECT_EQ(Label("SaldoWoche"), week);
  QTest::keyClick(Time().tpBeginn(), Qt::Key_X);  // an edit of another field
  EXPECT_TRUE(Editing());
  locked("edit");
  QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbCancel), Qt::LeftButton);
  locked("cancel");
  ClickDay(Day(12));
  Click("Tarifurlaub");
  prompt_.AnswerConfirm(mrYes);
  Click("Rücksetzen");
  locked("reset");
  GoToPage(tabYear);
  GoToPage(tabZeiten);
  locked("page change");
  EXPECT_EQ(Stored(Day(13)).Record.SollArbeitszeit, 8.0);  // the model's, not the typed 6
  GoToPage(tabLogin);
  ClickLogout();
  // An administrator edits both; the next employee can no longer.
  LoginAndShowTimes("ma1", "chef");
  ClickDay(Day(13));
  Click("Standardeingabe");
  ASSERT_TRUE(Time().seTagesSoll()->isEnabled());
  EXPECT_TRUE(Time().seAnrechnung()->isEnabled());
  Time().seTagesSoll()->selectAll();
  QTest::keyClicks(Time().seTagesSoll(), "6");
  QTest::keyClick(Time().seTagesSoll(), Qt::Key_Return);
  QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbPost), Qt::LeftButton);
  EXPECT_EQ(Stored(Day(13)).Record.SollArbeitszeit, 6.0);
  GoToPage(tabLogin);
  ClickLogout();
  LoginAndShowTimes();
  locked("employee after an administrator");
  Click("Heute");
  locked("Heute");
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

TEST_F(TimePageTest, TheModelsWeeklyHoursAndNameFollowTheShownEmployee) {
  // A second model for ma3: 4 hours Monday to Friday.
  TZazoTable& models = Dm().tblModell;
  models.Append();
  models.FieldByName("ModellName").SetAsString("Teilzeit");
  for (const char* day : {"Mo", "Di", "Mi", "Do", "Fr"}) {
    models.FieldByName(std::string(day) + "Begin").SetAsDateTime(8.0 / 24);
    models.FieldByName(std::string(day) + "End").SetAsDateTime(12.0 / 24);
  }
  models.Post();
  const std::int32_t part_time = models.FieldByName("ModellID").AsInteger();
  ASSERT_TRUE(Dm().tblMA.Locate("LoginName", vedrix::TVariant("ma3"), 0));
  Dm().tblMA.Edit();
  Dm().tblMA.FieldByName("Zeitmodell").SetAsInteger(part_time);
  Dm().tblMA.Post();

  LoginAndShowTimes("ma1", "chef");
  EXPECT_EQ(Label("Wochenregelarbeitszeit"), "Wochenregelarbeitszeit: <b> 40,00 </b>");
  EXPECT_EQ(Label("Arbeitszeitmodell"), "Arbeitszeitmodell: <b> Vollzeit </b>");
  // The header's switch, as an administrator uses it.
  TEmployeeHeader& header = *window_->EmployeeHeader();
  QTest::mouseClick(header.NameLabel(), Qt::LeftButton);
  ASSERT_TRUE(header.EmployeeSwitch()->isVisible());
  QTest::keyClick(header.EmployeeSwitch(), Qt::Key_End);  // Mitarbeiter 3
  ASSERT_EQ(Dm().tblCurr.TableName(), "Y00003");
  EXPECT_EQ(Label("Wochenregelarbeitszeit"), "Wochenregelarbeitszeit: <b> 20,00 </b>");
  EXPECT_EQ(Label("Arbeitszeitmodell"), "Arbeitszeitmodell: <b> Teilzeit </b>");
  // Every balance figure of the new employee shows at once.
  EXPECT_EQ(Label("SaldoJahr"), "0,00");
  EXPECT_EQ(Label("SaldoWoche"), "0,00");
  EXPECT_EQ(Label("SaldoMonat"), "0,00");
  EXPECT_EQ(Label("Krank"), "Krankentage im Jahr: <B>0</B>");
  EXPECT_TRUE(Label("JahrGesamt").endsWith("Urlaubstage eingetragen: <B>0</B>"));
  // His table stands on its first day: January's working days.
  EXPECT_TRUE(Label("Arbeitstage").endsWith("<B>22</B>")) << Label("Arbeitstage").toStdString();
  // A leave day entered for him moves his figures.
  ClickDay(Day(13));
  Click("Sonderurlaub");
  EXPECT_EQ(Label("SaldoWoche"), "-4,00");
}

// What a picker shows is what the day holds: entering an empty picker sets
// 12:00 in the field, so a post with only an end typed stores noon as the
// begin; "12,00" typed over it keeps 12:00; after a click into a filled
// picker, the digits typed start at its hours.
TEST_F(TimePageTest, ThePickersStoreWhatTheyShowAndAClickedPartIsTypedOver) {
  LoginAndShowTimes();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  ClickDay(Day(13));
  ASSERT_TRUE(Dm().tblCurr.FieldByName("Arbeitsbeginn").IsNull());
  ClickPicker(*Time().tpBeginn(), 1);
  EXPECT_EQ(Time().tpBeginn()->time().toString("hh:mm"), "12:00");
  EXPECT_TRUE(Editing());  // the field takes the 12:00 when the picker is left
  // The end: entered empty (12:00), "12,00" typed over the selected hours.
  QTimeEdit& end = *Time().tpEnde();
  end.setFocus(Qt::TabFocusReason);
  EXPECT_EQ(end.time().toString("hh:mm"), "12:00");
  end.setSelectedSection(QDateTimeEdit::HourSection);
  QTest::keyClicks(&end, "17,30");
  EXPECT_EQ(end.time().toString("hh:mm"), "17:30");
  QTest::keyClick(&end, Qt::Key_Return);
  QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbPost), Qt::LeftButton);
  EXPECT_FALSE(Editing());
  for (const auto& asked : prompt_.Asked()) EXPECT_NE(asked.TaskDialog.Title, "Unvollständige Eingabe");
  TStored s = Stored(Day(13));
  EXPECT_EQ(s.Record.Arbeitsbeginn, hours(12));
  EXPECT_EQ(s.Record.Arbeitsende, hours(17) + minutes(30));

  // A click on the minutes of 17:30, or on its hours: the typing starts at
  // the hours either way, and the comma moves on to the minutes.
  ClickPicker(end, 4);
  EXPECT_EQ(end.currentSection(), QDateTimeEdit::HourSection);
  QTest::keyClicks(&end, "17,45");
  EXPECT_EQ(end.time().toString("hh:mm"), "17:45");
  ClickPicker(end, 1);
  EXPECT_EQ(end.currentSection(), QDateTimeEdit::HourSection);
  QTest::keyClicks(&end, "18");
  EXPECT_EQ(end.time().toString("hh:mm"), "18:45");
  QTest::keyClick(&end, Qt::Key_Return);
  QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbPost), Qt::LeftButton);
  s = Stored(Day(13));
  EXPECT_EQ(s.Record.Arbeitsende, hours(18) + minutes(45));
}

TEST_F(TimePageTest, TheAdministratorsEmployeeListSwitchesTheShownEmployee) {
  // An employee gets no list.
  LoginAndShowTimes();
  Time().ShowEmployeePopup(QPoint(10, 10));
  EXPECT_EQ(Time().EmployeePopup(), nullptr);
  GoToPage(tabLogin);
  ClickLogout();
  LoginAndShowTimes("ma1", "chef");
  EXPECT_TRUE(Time().seAnrechnung()->isEnabled());
  Time().ShowEmployeePopup(QPoint(10, 10));
  ASSERT_NE(Time().EmployeePopup(), nullptr);
  EXPECT_TRUE(Time().EmployeePopup()->isVisible());
  vedrix::qt::TDBGrid& list = *Time().EmployeeList();
  ASSERT_EQ(list.model()->rowCount(), 3);
  EXPECT_EQ(list.model()->index(2, 0).data().toString(), "Mitarbeiter 3");
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(2, 0)).center());
  EXPECT_FALSE(Time().EmployeePopup()->isVisible());
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00003");
  EXPECT_EQ(Time().Grid()->model()->rowCount(), 366);
  EXPECT_EQ(Label("SaldoJahr"), "0,00");  // the balances follow at once
  // Closed, the list lets go of the employee table.
  QCoreApplication::processEvents();
  EXPECT_EQ(Time().EmployeeList()->model(), nullptr);
}

}  // namespace
}  // namespace zazo::ui::testing
